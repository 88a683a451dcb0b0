// Conversation cards in the sidebar list: the medium and full densities host a card on each conversation row, the
// card's controls act as the painted row's do, and its Reply opens the reply sheet, whose field follows the palette.

#include <gtest/gtest.h>

#include <algorithm>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>

#include "App/HomeFeed/ExpandedConversationRow.h"
#include "App/HomeFeed/ExpandedReplySheet.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Look/EmojiImages.h"
#include "HomeFeedServerSupport.h"
#include "AppCore/VMEmoji.h"
#include "HomeFeedSidebarScreens.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

class HomeFeedCardRowsTest : public feedtest::HomeFeedFixture {
 protected:
  void SetUp() override {
    sidebartest::useFusion();
    signIn({"a"}, "a");
    server.addVM("dev", tokenOf("a"));
    server.addConversation("dev", {"c1", feedtest::kFeedWireDate, std::string("fix-the-build")});
    server.addConversation("dev", {"c2", feedtest::kFeedWireDate, std::string("tidy-the-docs")});
    model = makeModel("a");
    model->sidebar().sceneModeRaw.set("conversations");
  }

  // The card standing on the row of the conversation now (cards of replaced lists may await their deletion).
  ExpandedConversationRow* card(const std::string& id) {
    auto* list = view->list();
    for (int row = 0; row < list->listModel().rowCount(); ++row) {
      const auto* item = list->listModel().itemAt(row);
      if (!item || !item->asConversation() || item->asConversation()->conversationID != id) continue;
      QWidget* holder = list->cardWidgetAt(row);
      return holder ? holder->findChild<ExpandedConversationRow*>(QString::fromStdString("home-expanded-card-" + id))
                    : nullptr;
    }
    return nullptr;
  }

  bool feedLists(const std::string& id) const {
    const auto& items = model->loading().feed.peek();
    return std::any_of(items.begin(), items.end(), [&](const RecentFeedItem& item) {
      return item.asConversation() && item.asConversation()->conversationID == id;
    });
  }

  void showSidebar(ConversationFeedDensity density) {
    model->storedDefaults().setConversationDensity(density);
    view = std::make_unique<HomeFeedSidebarView>(*model);
    view->resize(360, 640);
    view->show();
    run(model->reload());
    vs.pump();
    QApplication::processEvents();
  }

  std::unique_ptr<HomeFeedModel> model;
  std::unique_ptr<HomeFeedSidebarView> view;
};

TEST_F(HomeFeedCardRowsTest, CardDensitiesHostCardsThatActAsTheRow) {
  struct Case {
    ConversationFeedDensity density;
    bool cards;
    bool fixedHeight;
  };
  for (const Case c : {Case{ConversationFeedDensity::small, false, false},
                       Case{ConversationFeedDensity::medium, true, true},
                       Case{ConversationFeedDensity::full, true, false}}) {
    SCOPED_TRACE(std::string(rawValue(c.density)));
    showSidebar(c.density);
    auto* list = view->list();
    ASSERT_TRUE(settle([&] { return list->rowNamed("conversation-row-0") >= 0; }));
    const int row = list->rowNamed("conversation-row-0");
    EXPECT_EQ(list->listModel().rowAt(row)->expandedCard, c.cards);
    EXPECT_EQ(list->listModel().rowAt(row)->cardFixedHeight, c.fixedHeight);
    const std::string shownID = list->listModel().itemAt(row)->asConversation()->conversationID;
    if (!c.cards) {
      EXPECT_EQ(card(shownID), nullptr);
      EXPECT_EQ(list->cardWidgetAt(row), nullptr);
      view.reset();
      continue;
    }
    // The card stands on its row, the row as tall as the card with its margins; the title carries the row's name.
    QWidget* holder = list->cardWidgetAt(row);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(card(shownID), nullptr);
    EXPECT_TRUE(holder->isAncestorOf(card(shownID)));
    EXPECT_NE(holder->findChild<QWidget*>("conversation-row-0"), nullptr);
    if (c.fixedHeight) {
      EXPECT_EQ(holder->sizeHint().height(), static_cast<int>(ExpandedConversationRow::kMediumCardHeight) + 4 + 12);
    }

    // The body loads (nothing cached, the agent has no reply): the row keeps the card's height.
    QPointer<ExpandedConversationRow> shown = card(shownID);
    EXPECT_TRUE(settle([&] {
      QApplication::processEvents();
      return !shown || shown->preparedBody().has_value();
    }));
    ASSERT_TRUE(shown);
    QApplication::processEvents();
    const QWidget* standing = list->cardWidgetAt(list->rowNamed("conversation-row-0"));
    ASSERT_NE(standing, nullptr);
    EXPECT_EQ(list->visualRect(list->listModel().index(list->rowNamed("conversation-row-0"))).height(),
              standing->sizeHint().height());

    // A click on the title opens the conversation as a click on the row does.
    auto* title = shown->findChild<QWidget*>("conversation-row-0");
    ASSERT_NE(title, nullptr);
    QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
    EXPECT_NE(model->lastSidebarClickLine().find("conv=" + shownID), std::string::npos)
        << model->lastSidebarClickLine();
    // The keyboard goes on from the clicked card, in the list.
    EXPECT_EQ(list->keyboardRow(), list->rowNamed("conversation-row-0"));
    EXPECT_EQ(list->window()->focusWidget(), list);
    vs.pump();

    // The card's archive button archives the conversation on the agent.
    auto* archive = card(shownID) ? card(shownID)->findChild<QToolButton*>(
                                        QString::fromStdString("home-expanded-archive-" + shownID))
                                  : nullptr;
    ASSERT_NE(archive, nullptr);
    archive->click();
    // Archived on the agent, then in the cache: the feed no longer lists it (the next density starts from there).
    EXPECT_TRUE(settle([&] { return server.isArchived("dev", shownID) && !feedLists(shownID); }));
    view.reset();
  }
}

// Cards show the VM's emoji as an image drawn once. The list draws the emoji table for its cards ahead of need, a
// few per event-loop turn once a card shows, so a card that takes a conversation (a search replacing the rows) only
// looks its emoji up.
TEST_F(HomeFeedCardRowsTest, CardsFindEveryVMEmojiDrawnAheadOfNeed) {
  EmojiImages::forgetDrawn();
  showSidebar(ConversationFeedDensity::full);
  auto* list = view->list();
  ASSERT_TRUE(settle([&] { return list->rowNamed("conversation-row-0") >= 0 && list->liveCardCount() > 0; }));
  QPointer<ExpandedConversationRow> shown = card(list->listModel().itemAt(list->rowNamed("conversation-row-0"))
                                                     ->asConversation()
                                                     ->conversationID);
  ASSERT_TRUE(shown);
  // The card shows each emoji of the table in turn; returns how many it had to draw.
  auto showEveryEmoji = [&] {
    const int before = EmojiImages::drawnCount();
    RecentConversation conv = shown->conversation();
    for (const auto emoji : VMEmoji::table()) {
      conv.vmEmoji = std::string(emoji);
      shown->setConversation(conv);
    }
    return EmojiImages::drawnCount() - before;
  };
  ASSERT_TRUE(settle([&] { return !list->emojiPreparedPending(); })) << "the emoji table was never drawn ahead";
  EXPECT_EQ(showEveryEmoji(), 0);
  // Without them drawn ahead, a card draws each emoji it shows first.
  EmojiImages::forgetDrawn();
  EXPECT_GT(showEveryEmoji(), 0);
}

// A card shown, or given another conversation, starts its body's load on the next event-loop turn: a list change
// gives many cards new conversations in one pass, and their loads stay out of the frame that shows them. Asked twice
// before then it loads once, for what it shows then; a card hidden meanwhile does not load.
TEST_F(HomeFeedCardRowsTest, CardsStartTheirLoadsOnTheNextTurn) {
  run(model->reload());
  vs.pump();
  std::vector<RecentConversation> convs;
  for (const auto& item : model->loading().feed.peek()) {
    if (const auto* conv = item.asConversation()) convs.push_back(*conv);
  }
  ASSERT_GE(convs.size(), 2u);
  auto inputs = [&](const RecentConversation& conv) {
    ExpandedConversationRow::Inputs in;
    in.clock = &vs;
    in.conv = conv;
    in.engine = model->accountContext(conv.vmName).syncEngine;
    in.caches = &markdown;
    in.openID = "card-" + conv.conversationID;
    return in;
  };
  ExpandedConversationRow card(inputs(convs[0]));
  card.resize(320, 200);
  card.show();
  EXPECT_EQ(card.loadsStarted(), 0);
  QApplication::processEvents();
  EXPECT_EQ(card.loadsStarted(), 1);

  card.setInputs(inputs(convs[1]));
  card.setInputs(inputs(convs[0]));
  EXPECT_EQ(card.loadsStarted(), 1);
  QApplication::processEvents();
  EXPECT_EQ(card.loadsStarted(), 2);

  card.setInputs(inputs(convs[1]));
  card.hide();
  QApplication::processEvents();
  EXPECT_EQ(card.loadsStarted(), 2);
  // Shown again, it loads what it shows and the body comes.
  card.show();
  QApplication::processEvents();
  EXPECT_EQ(card.loadsStarted(), 3);
  EXPECT_TRUE(settle([&] {
    QApplication::processEvents();
    return card.preparedBody().has_value();
  }));
  EXPECT_EQ(card.conversation().conversationID, convs[1].conversationID);
}

TEST_F(HomeFeedCardRowsTest, ReplyOpensTheSheetWhoseFieldFitsOneLineAndFollowsThePalette) {
  const QPalette before = QApplication::palette();
  showSidebar(ConversationFeedDensity::medium);
  ASSERT_NE(card("c1"), nullptr);
  auto* reply = card("c1")->findChild<QToolButton*>("home-expanded-reply-c1");
  ASSERT_NE(reply, nullptr);
  reply->click();
  QApplication::processEvents();
  auto* sheet = view->window()->findChild<ExpandedReplySheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  auto* field = sheet->findChild<QPlainTextEdit*>("expanded-reply-field");
  ASSERT_NE(field, nullptr);

  // Empty, the field is one line tall; it grows with the lines typed, up to eight.
  const int line = QFontMetrics(field->font()).lineSpacing();
  const int oneLine = field->height();
  EXPECT_EQ(oneLine, sheet->fieldHeight());
  EXPECT_LE(oneLine, line + 24);
  field->setPlainText("one\ntwo\nthree");
  QApplication::processEvents();
  EXPECT_EQ(field->height(), oneLine + 2 * line);
  field->setPlainText(QString("line\n").repeated(20));
  QApplication::processEvents();
  EXPECT_EQ(field->height(), oneLine + 7 * line);
  field->clear();
  QApplication::processEvents();
  EXPECT_EQ(field->height(), oneLine);

  // The capsule is filled with the tertiary background of the scheme in use, light and dark alike.
  for (const auto scheme : {ColorScheme::dark, ColorScheme::light}) {
    QApplication::setPalette(paletteFor(scheme));
    QApplication::processEvents();
    const QImage image = field->grab().toImage();
    const QColor inside = image.pixelColor(image.width() / 2, image.height() / 2);
    const QColor expected = orvek::color(orvek::ColorRole::raisedBackground, paletteFor(scheme));
    EXPECT_NEAR(inside.lightness(), expected.lightness(), 6) << static_cast<int>(scheme);
  }
  QApplication::setPalette(before);

  // While a send is under way a spinner stands on the send button's face in place of the arrow.
  auto* send = sheet->findChild<QToolButton*>("expanded-reply-send");
  auto* spinner = sheet->findChild<QWidget*>("expanded-reply-sending");
  ASSERT_NE(send, nullptr);
  ASSERT_NE(spinner, nullptr);
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_FALSE(send->icon().isNull());
  sheet->model().sending.set(true);
  EXPECT_TRUE(settle([&] { return spinner->isVisible(); }));
  EXPECT_TRUE(send->icon().isNull());
  sheet->model().sending.set(false);
  EXPECT_TRUE(settle([&] { return !spinner->isVisible(); }));
  EXPECT_FALSE(send->icon().isNull());
  sheet->close();
}

}  // namespace
