// Conversation cards of a long feed: only the card rows in or near the view hold live card widgets, a small pool of
// them follows the scrolling, and the other card rows are painted at the height their card last measured.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <string>
#include <vector>

#include "App/HomeFeed/ExpandedConversationRow.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Markdown/MarkdownCaches.h"
#include "HomeFeedSidebarScreens.h"
#include "Platform/Scheduler.h"
#include "TestSupport/Pump.h"

namespace orvek {
namespace {

RecentConversation poolConv(int i, const std::string& title = "") {
  RecentConversation c;
  c.conversationID = "c" + std::to_string(i);
  c.vmName = "vm" + std::to_string(i % 7);
  c.title = title.empty() ? "Conversation " + std::to_string(i) : title;
  return c;
}

// `count` conversations (from the `first`), every row a card of the given kind.
SidebarListContent cardContent(int count, bool fixedHeight, const std::string& titlePrefix = "", int first = 0) {
  SidebarListInputs in;
  in.conversationsMode = true;
  for (int i = first; i < first + count; ++i) in.items.push_back(RecentFeedItem::conversation(poolConv(i, titlePrefix)));
  SidebarListContent content = buildSidebarList(std::move(in));
  for (auto& row : content.rows) {
    if (row.kind != SidebarRow::Kind::feedItem) continue;
    row.expandedCard = true;
    row.cardFixedHeight = fixedHeight;
  }
  return content;
}

class HomeFeedCardPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sidebartest::useFusion();
    list = std::make_unique<HomeFeedSidebarListView>(platform::Scheduler::real());
    list->resize(360, 640);
    list->makeCardWidget = [this](const SidebarRow& row, QWidget* reuse) -> QWidget* {
      const auto* item = list->listModel().content().items().data() + row.itemIndex;
      ExpandedConversationRow::Inputs in;
      in.clock = &platform::Scheduler::real();
      in.conv = *item->asConversation();
      in.fixedHeight = row.cardFixedHeight;
      in.openID = row.key;
      in.onArchive = [] {};
      if (auto* card = qobject_cast<ExpandedConversationRow*>(reuse)) {
        card->setInputs(std::move(in));
        return card;
      }
      ++built;
      return new ExpandedConversationRow(std::move(in));
    };
  }

  ExpandedConversationRow* cardOn(int row) const { return qobject_cast<ExpandedConversationRow*>(list->cardWidgetAt(row)); }

  // Whether a row's rectangle lies within the cards' reach of the view's top and bottom edges.
  bool inReach(const QRect& rect) const {
    return rect.bottom() >= -HomeFeedSidebarListView::kCardReach &&
           rect.top() <= list->viewport()->height() + HomeFeedSidebarListView::kCardReach;
  }

  // Every live card stands on a card row within reach of the view, showing that row's conversation.
  void expectCardsOnlyInReach() const {
    int live = 0;
    for (int row = 0; row < list->listModel().rowCount(); ++row) {
      const QRect rect = list->visualRect(list->listModel().index(row));
      auto* card = cardOn(row);
      EXPECT_EQ(card != nullptr, inReach(rect)) << "row " << row;
      if (!card) continue;
      ++live;
      const auto* conv = list->listModel().itemAt(row)->asConversation();
      EXPECT_EQ(card->conversation().conversationID, conv->conversationID);
      // A reused card shows this row's conversation, not the one it showed before.
      const auto* texts = card->findChild<QWidget*>(QString::fromStdString("home-expanded-meta-texts-" + conv->conversationID));
      ASSERT_NE(texts, nullptr) << "row " << row;
      EXPECT_TRUE(texts->accessibleName().contains(QString::fromStdString(conv->vmName))) << "row " << row;
      EXPECT_EQ(card->geometry(), rect);
      EXPECT_TRUE(card->isVisible());
    }
    EXPECT_EQ(live, list->liveCardCount());
  }

  // The cards' quiet state: every row in reach, and only those, has a visible live card standing on it.
  bool cardsStandOnlyInReach() const {
    int live = 0;
    for (int row = 0; row < list->listModel().rowCount(); ++row) {
      const QRect rect = list->visualRect(list->listModel().index(row));
      auto* card = cardOn(row);
      if ((card != nullptr) != inReach(rect)) return false;
      if (!card) continue;
      ++live;
      if (card->geometry() != rect || !card->isVisible()) return false;
    }
    return live > 0 && live == list->liveCardCount();
  }

  // Rows take their cards' measured heights over a few layout passes: runs them until the cards stand in place.
  bool waitForCardsInPlace() const {
    return testsupport::pumpUntil([&] { return cardsStandOnlyInReach(); });
  }

  // How many card rows can stand in reach at once, by the shortest row.
  int reachCapacity() const {
    int shortest = 1 << 20;
    for (int row = 0; row < list->listModel().rowCount(); ++row) {
      shortest = std::min(shortest, list->visualRect(list->listModel().index(row)).height());
    }
    return (list->viewport()->height() + 2 * HomeFeedSidebarListView::kCardReach) / std::max(shortest, 1) + 2;
  }

  std::unique_ptr<HomeFeedSidebarListView> list;
  int built = 0;
};

TEST_F(HomeFeedCardPoolTest, LongFeedBuildsCardsOnlyForRowsNearTheView) {
  for (const bool fixedHeight : {true, false}) {
    SCOPED_TRACE(fixedHeight ? "medium" : "full");
    SetUp();
    list->setContent(cardContent(5000, fixedHeight));
    list->show();
    ASSERT_TRUE(waitForCardsInPlace()) << "the cards never stood on the rows in reach";
    // A view's worth of cards and their reach, not one per conversation.
    EXPECT_GT(list->liveCardCount(), 0);
    EXPECT_LE(list->liveCardCount(), reachCapacity());
    EXPECT_LE(list->liveCardCount(), 40);
    EXPECT_LE(built, list->liveCardCount() + HomeFeedSidebarListView::kSpareCards);
    expectCardsOnlyInReach();

    // A list change with every conversation still there keeps each live card on its conversation: nothing is
    // built, and the cards show the new values.
    std::vector<QPointer<QWidget>> before;
    for (int row = 0; row < 3; ++row) before.emplace_back(list->cardWidgetAt(row));
    const int builtBefore = built;
    list->setContent(cardContent(5000, fixedHeight, "Renamed"));
    QApplication::processEvents();
    EXPECT_EQ(built, builtBefore);
    for (int row = 0; row < 3; ++row) {
      ASSERT_TRUE(before[static_cast<std::size_t>(row)]);
      EXPECT_EQ(list->cardWidgetAt(row), before[static_cast<std::size_t>(row)].data());
      EXPECT_EQ(cardOn(row)->conversation().title, std::optional<std::string>("Renamed"));
    }
    list.reset();
    built = 0;
  }
}

TEST_F(HomeFeedCardPoolTest, ScrollingReusesThePoolAndRowsKeepTheirMeasuredHeights) {
  list->setContent(cardContent(400, false));
  list->show();
  QApplication::processEvents();
  const int firstLive = list->liveCardCount();
  ASSERT_GT(firstLive, 0);
  // The first row's card measured its height; the row has it.
  const int measured = list->cardWidgetAt(0)->sizeHint().height();
  EXPECT_EQ(list->visualRect(list->listModel().index(0)).height(), measured);

  // Down to the end a view at a time: the cards move along with the rows, never more than the pool.
  auto* bar = list->verticalScrollBar();
  int steps = 0;
  while (bar->value() < bar->maximum() && steps < 2000) {
    bar->setValue(bar->value() + list->viewport()->height());
    QApplication::processEvents();
    ++steps;
    EXPECT_LE(list->liveCardCount(), reachCapacity());
  }
  EXPECT_EQ(bar->value(), bar->maximum());
  expectCardsOnlyInReach();
  EXPECT_NE(cardOn(list->listModel().rowCount() - 1), nullptr);
  EXPECT_EQ(cardOn(0), nullptr);
  // The cards leaving the reach are the ones the rows coming in take: few more than fit at once are ever made.
  EXPECT_LE(built, reachCapacity() + HomeFeedSidebarListView::kSpareCards);

  // Back at the top, the first row still has the height its card measured.
  bar->setValue(0);
  QApplication::processEvents();
  EXPECT_EQ(list->visualRect(list->listModel().index(0)).height(), measured);
  expectCardsOnlyInReach();
}

// Cards whose bodies differ in length measure different heights, which the rows learn only once each card was laid
// out: the rows below a card move by what it measured, and every card stands on its row as the list lays it out now.
class HomeFeedCardPlacementTest : public HomeFeedCardPoolTest {
 protected:
  void SetUp() override {
    HomeFeedCardPoolTest::SetUp();
    auto make = list->makeCardWidget;
    list->makeCardWidget = [this, make](const SidebarRow& row, QWidget* reuse) -> QWidget* {
      QWidget* made = make(row, reuse);
      auto* card = qobject_cast<ExpandedConversationRow*>(made);
      const auto* conv = list->listModel().content().items()[static_cast<std::size_t>(row.itemIndex)].asConversation();
      if (card && conv && bodiesLoaded) card->setPreparedBody(bodyOf(*conv), ExpandedCard::LoadKey::of(*conv));
      return made;
    };
  }

  // From one line to a few wrapping paragraphs, by the conversation's number.
  PreparedBody bodyOf(const RecentConversation& conv) {
    const int n = std::stoi(conv.conversationID.substr(1));
    std::string text = "Reply " + std::to_string(n) + ".";
    for (int p = 0; p < n % 4; ++p) {
      text += "\n\nA paragraph long enough to wrap over a few lines of a narrow sidebar, so that the height of the card "
              "follows its width as well as its length.";
    }
    return PreparedBody{text, "body-" + conv.conversationID, &caches};
  }

  // Layout requests feed one another (a card laid out asks its row for a new height, the row's new place moves the
  // card): a few rounds reach the quiet state.
  static void settle() {
    for (int round = 0; round < 8; ++round) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QApplication::processEvents();
    }
  }

  // The bodies' loads end: each live card shows its body (and measures anew), later cards get theirs at once.
  void loadBodies() {
    bodiesLoaded = true;
    for (int row = 0; row < list->listModel().rowCount(); ++row) {
      auto* card = cardOn(row);
      if (card) card->setPreparedBody(bodyOf(card->conversation()), ExpandedCard::LoadKey::of(card->conversation()));
    }
  }

  MarkdownCaches caches{platform::Scheduler::real()};
  bool bodiesLoaded = false;

  // Rows follow one another without gaps or overlaps; each live card has its own height and stands exactly on its
  // row; no two cards overlap. Returns what is amiss, the first few rows of it.
  std::string misplacedCards() const {
    const auto& model = list->listModel();
    std::string wrong;
    int faults = 0;
    auto fault = [&](int row, const std::string& what) {
      if (++faults <= 4) wrong += "row " + std::to_string(row) + ": " + what + "\n";
    };
    auto text = [](QRect r) {
      return std::to_string(r.y()) + "+" + std::to_string(r.height()) + " (" + std::to_string(r.width()) + " wide)";
    };
    std::vector<QRect> cards;
    for (int row = 0; row < model.rowCount(); ++row) {
      const QRect rect = list->visualRect(model.index(row));
      if (row > 0) {
        const QRect above = list->visualRect(model.index(row - 1));
        if (rect.top() != above.bottom() + 1) {
          fault(row, "at " + text(rect) + " under a row ending at " + std::to_string(above.bottom()));
        }
      }
      QWidget* card = list->cardWidgetAt(row);
      if (!card) continue;
      if (card->geometry() != rect) fault(row, "card at " + text(card->geometry()) + ", row at " + text(rect));
      const int own = std::clamp(card->sizeHint().height(), card->minimumHeight(), card->maximumHeight());
      if (rect.height() != own) fault(row, "card " + std::to_string(own) + " high, row " + text(rect));
      for (const QRect& other : cards) {
        if (other.intersects(card->geometry())) fault(row, "card overlaps the card at " + text(other));
      }
      cards.push_back(card->geometry());
    }
    if (cards.size() < 3) fault(-1, "only " + std::to_string(cards.size()) + " live cards");
    return wrong;
  }
};

TEST_F(HomeFeedCardPlacementTest, LiveCardsStandOnTheirRowsAfterHeightsSettle) {
  list->setContent(cardContent(60, false));
  list->show();
  settle();
  EXPECT_EQ(misplacedCards(), "") << "first layout";
  // Every card measured the placeholder's height; the bodies' loads end later, and the cards grow by theirs.
  loadBodies();
  settle();
  EXPECT_EQ(misplacedCards(), "") << "bodies loaded";
  // Taller: more rows come into reach, and their cards measure.
  list->resize(360, 900);
  settle();
  EXPECT_EQ(misplacedCards(), "") << "taller";
  // Narrower and wider: the bodies wrap anew and every card measures again.
  for (const int width : {240, 460}) {
    list->resize(width, 900);
    settle();
    EXPECT_EQ(misplacedCards(), "") << "width " << width;
  }
  // A new content, the same conversations in another order under a row of controls: rows are renumbered, heights go
  // with the conversations, and the control row is as tall as its widget (not a row of its kind's height).
  struct ControlsRow : QWidget {
    QSize sizeHint() const override { return {200, 90}; }
  };
  list->makeRowWidget = [](const SidebarRow&) -> QWidget* { return new ControlsRow; };
  SidebarListContent reordered = cardContent(60, false);
  std::reverse(reordered.rows.begin(), reordered.rows.end());
  SidebarRow suggestions;
  suggestions.kind = SidebarRow::Kind::suggestions;
  suggestions.key = "suggestions";
  reordered.rows.insert(reordered.rows.begin(), suggestions);
  list->setContent(std::move(reordered));
  settle();
  EXPECT_EQ(misplacedCards(), "") << "reordered";
  EXPECT_EQ(list->visualRect(list->listModel().index(0)).height(), 90);
  // Scrolled into the middle: the cards taken there measure.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
  settle();
  EXPECT_EQ(misplacedCards(), "") << "scrolled";
}

// A content of other conversations (a search that replaced every row): the rows in reach take the cards that stood
// there, which stay shown while they take their new conversations; only cards no row takes are hidden.
TEST_F(HomeFeedCardPoolTest, ReplacedRowsTakeTheShownCardsWithoutHidingThem) {
  list->setContent(cardContent(400, false));
  list->show();
  ASSERT_TRUE(waitForCardsInPlace()) << "the cards never stood on the rows in reach";
  const int live = list->liveCardCount();
  ASSERT_GT(live, 3);
  struct HideCounter : QObject {
    int hides = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Hide) ++hides;
      return false;
    }
  } counter;
  std::vector<QPointer<QWidget>> shown;
  for (int row = 0; row < list->listModel().rowCount(); ++row) {
    if (QWidget* card = list->cardWidgetAt(row)) {
      card->installEventFilter(&counter);
      shown.emplace_back(card);
    }
  }
  const int builtBefore = built;
  list->setContent(cardContent(400, false, "", 1000));
  EXPECT_EQ(counter.hides, 0);
  EXPECT_EQ(built, builtBefore);
  for (const auto& card : shown) {
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
  }
  expectCardsOnlyInReach();

  // Fewer rows than cards: the cards left over are hidden, and every shown card stands on a row.
  list->setContent(cardContent(2, false, "", 2000));
  EXPECT_EQ(list->liveCardCount(), 2);
  int visible = 0;
  for (const auto& card : shown) visible += card && card->isVisible() ? 1 : 0;
  EXPECT_EQ(visible, 2);
  expectCardsOnlyInReach();
}

TEST(ExpandedConversationRowInputs, NewInputsKeepOrResetTheCardsState) {
  sidebartest::useFusion();
  struct Case {
    const char* name;
    std::string nextID;
    bool nextExpanded;
    bool keepsBody;
    bool expandedAfter;
  };
  for (const Case& c : {Case{"same conversation", "c1", false, true, true},
                        Case{"another conversation", "c2", false, false, false},
                        Case{"another, shown expanded", "c2", true, false, true}}) {
    SCOPED_TRACE(c.name);
    ExpandedConversationRow::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.conv = poolConv(1);
    in.openID = "row-1";
    bool expandedSeen = false;
    in.onExpandedChanged = [&](bool expanded) { expandedSeen = expanded; };
    ExpandedConversationRow card(std::move(in));
    card.resize(320, 200);
    card.setPreparedBody(PreparedBody{std::string(40, 'x') + std::string(30, '\n') + "end", "k", nullptr},
                         ExpandedCard::LoadKey::of(card.conversation()));
    card.show();
    QApplication::processEvents();
    auto* more = card.findChild<QToolButton*>("home-expanded-more-c1");
    ASSERT_NE(more, nullptr);
    more->click();
    EXPECT_TRUE(card.isExpanded());
    EXPECT_TRUE(expandedSeen);

    ExpandedConversationRow::Inputs next;
    next.clock = &platform::Scheduler::real();
    next.conv = poolConv(c.nextID == "c1" ? 1 : 2);
    next.openID = "row-next";
    next.expanded = c.nextExpanded;
    card.setInputs(std::move(next));
    EXPECT_EQ(card.preparedBody().has_value(), c.keepsBody);
    EXPECT_EQ(card.isExpanded(), c.expandedAfter);
    // The parts carry the shown conversation's names.
    EXPECT_EQ(card.objectName().toStdString(), "home-expanded-card-" + c.nextID);
    EXPECT_NE(card.findChild<QWidget*>("row-next"), nullptr);
    EXPECT_NE(card.findChild<QWidget*>(QString::fromStdString("home-expanded-body-" + c.nextID)), nullptr);
  }
}

// A body kept from an earlier card of the conversation comes with the inputs: a new card, or a pooled card taking that
// conversation, shows it at once with its load key; a card already on the conversation keeps its own body.
TEST(ExpandedConversationRowInputs, AKeptBodyShowsAtOnceOnlyForANewConversation) {
  sidebartest::useFusion();
  auto inputs = [](int i, std::optional<std::string> kept) {
    ExpandedConversationRow::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.conv = poolConv(i);
    in.openID = "row-" + std::to_string(i);
    if (kept) in.keptBody.emplace(PreparedBody{*kept, "k-" + *kept, nullptr}, ExpandedCard::LoadKey::of(in.conv));
    return in;
  };
  ExpandedConversationRow card(inputs(1, "first"));
  card.resize(320, 200);
  card.show();
  QApplication::processEvents();
  ASSERT_TRUE(card.preparedBody().has_value());
  EXPECT_EQ(card.preparedBody()->text, "first");
  EXPECT_EQ(card.bodyKey(), ExpandedCard::LoadKey::of(poolConv(1)));

  // The same conversation again: its own body stays.
  card.setInputs(inputs(1, "other"));
  EXPECT_EQ(card.preparedBody()->text, "first");
  // Another conversation with a kept body: that body, at once.
  card.setInputs(inputs(2, "second"));
  ASSERT_TRUE(card.preparedBody().has_value());
  EXPECT_EQ(card.preparedBody()->text, "second");
  EXPECT_EQ(card.bodyKey(), ExpandedCard::LoadKey::of(poolConv(2)));
  // Another without one: nothing of the last, and the placeholder until a load ends.
  card.setInputs(inputs(3, std::nullopt));
  EXPECT_FALSE(card.preparedBody().has_value());
  EXPECT_FALSE(card.bodyKey().has_value());
  auto* placeholder = card.findChild<QLabel*>("home-expanded-body-placeholder");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->text(), QStringLiteral("Loading\u2026"));
}

}  // namespace
}  // namespace orvek
