// Small chat parts in fixture mode, in a test host beside the window until their screens place them: the link
// menu of formatted text, quick replies, the table of contents popover, medium feed cards with "Show more" and the
// reply sheet; then the feed's own cards in the medium density and the sheet their Reply opens. Pictures are saved
// in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/McpAppContextCenter.h"
#include "App/HomeFeed/ExpandedConversationRow.h"
#include "App/HomeFeed/ExpandedReplySheet.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Networking/API/APIClient.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/ComposerQuickReplies.h"
#include "App/Transcript/ConversationTOC.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "Platform/Scheduler.h"
#include "HomeFeedUITestSupport.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

namespace {

using orvek::uitest::UITestDriver;

// Takes a function instead of a widget, and calls it once for each palette, after that palette is
// in force, so a caller can look its widget up afresh each time. The function must not return
// null, because the result is used at once. The name "chat-link-menu" gives
// chat-link-menu-light.png and then chat-link-menu-dark.png.
void saveChatPartPictures(const std::function<QWidget*()>& widget, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    // Lets the shown widgets handle the palette change before the widget is asked for; the second
    // round below lets the requested update run before the grab.
    QApplication::processEvents();
    const auto path = orvek::uitest::picturesFolder() /
                      (name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light") + ".png");
    // Saving a pixmap does not create missing folders, it just fails, so the folder has to exist
    // first.
    std::filesystem::create_directories(path.parent_path());
    QWidget* w = widget();
    w->update();
    QApplication::processEvents();
    // An EXPECT and not an ASSERT: a picture that cannot be saved fails the test, but the loop
    // goes on and the palette set before it is still put back.
    EXPECT_TRUE(w->grab().save(QString::fromStdString(path.string()))) << path;
  }
  QApplication::setPalette(before);
}

// The launch is a member, so it is set up before the test body and outlives everything local to
// it, the driver included.
class ChatPartsUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// Despite its name it grants nothing: there is no token, no active account and an empty account
// list. It gives the API client below the source it must be built with.
class AllowAll : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return std::nullopt; }
  std::optional<std::string> activeID() const override { return std::nullopt; }
  std::vector<std::string> accountIDs() const override { return {}; }
};

// One long sequence sharing a single launch, feed and markdown cache. Each part closes its menu,
// popover or sheet before the next begins, and the medium card kept in the middle of the test is
// used again for the height comparison and the reply sheet.
TEST_F(ChatPartsUITest, LinkMenuQuickRepliesContentsCardsAndReplySheet) {
  UITestDriver app;
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const auto* services = feed->model().appServices();
  ASSERT_NE(services, nullptr);
  ASSERT_NE(services->conversations.markdownCaches, nullptr);
  orvek::MarkdownCaches &caches = *services->conversations.markdownCaches;

  // The link menu of a web link in formatted text.
  const std::string text = "See the [release notes](https://docs.example/notes) and commit `abc1234`.";
  // The same text and key are passed to the view below; change them together, or the entry
  // prepared here is not the one the view asks for.
  caches.prewarm(text, std::string("ui-link"));
  QWidget host;
  host.resize(520, 120);
  auto* layout = new QVBoxLayout(&host);
  auto* view = new orvek::FormattedTextView(text, std::string("ui-link"), orvek::AppFont::body(), caches);
  layout->addWidget(view);
  auto* replies = new orvek::ComposerQuickReplies;
  replies->setReplies({"Yes, go ahead", "Run the tests first", "Explain the change", "Stop here"}, {});
  layout->addWidget(replies);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  orvek::SelectableTextView* piece = nullptr;
  QPoint onLink;
  // Finds the link by probing, not by a fixed position, so the test does not depend on font
  // widths. It tries x = 1, 3, 5 and so on along the middle of each piece's first line and stops
  // at the first hit, after which the remaining pieces are skipped. Each piece needs at least one
  // laid-out line, and a link that wrapped to a second line would not be found.
  for (auto* p : view->findChildren<orvek::SelectableTextView*>()) {
    const int y = static_cast<int>(p->textLayout().lineAt(0).rect().center().y());
    for (int x = 1; x < p->width() && !piece; x += 2) {
      if (!p->linkAt(QPoint(x, y)).isEmpty()) {
        piece = p;
        // The point is in the piece's own coordinates, which is what the mouse click below
        // expects.
        onLink = QPoint(x, y);
      }
    }
  }
  ASSERT_NE(piece, nullptr);
  // The menu is checked straight after the click, so it has to open without blocking; a menu run
  // in its own event loop would hold the click until it was closed.
  QTest::mouseClick(piece, Qt::RightButton, {}, onLink);
  ASSERT_NE(view->linkMenu(), nullptr);
  saveChatPartPictures([&] { return view->linkMenu(); }, "chat-link-menu");
  view->linkMenu()->close();
  saveChatPartPictures([&] { return &host; }, "chat-quick-replies");

  // The table of contents popover.
  orvek::ConversationTOC toc(
      [] {
        using K = orvek::TOCEntryKind::Case;
        return std::vector<orvek::TOCEntry>{
            {"top", {K::top}, "Top of conversation", "conversation-header"},
            {"user-g1", {K::user}, "Plan - add tests for the sidebar search", "g-g1"},
            {"eot-g2", {K::eot}, "Added the tests; all 14 pass now and the search keeps its place", "g-g2"},
            {"gen-g3", {K::generation, 2}, "New generation (2)", "g-g3"},
            {"user-g4", {K::user}, "Now make the empty state friendlier", "g-g4"},
            {"bottom", {K::bottom}, "End of conversation", "bottom"}};
      },
      26, {});
  toc.move(300, 600);
  toc.show();
  // Without a position the click lands on the centre of the widget.
  QTest::mouseClick(&toc, Qt::LeftButton);
  ASSERT_TRUE(toc.isOpen());
  // The picture is of the top-level window that holds the list, not of the list alone or of the
  // widget that was clicked.
  saveChatPartPictures([&] { return toc.list()->window(); }, "chat-contents-popover");
  toc.setOpen(false);

  // Medium cards: one that overflows and shows "Show more", one short; and the reply sheet.
  std::string longReply = "## Done\n\nThe sidebar search now keeps its place when results change.\n\n";
  // Twelve items under a heading and a paragraph make the body taller than a medium card allows,
  // which the overflow check below relies on.
  for (int i = 1; i <= 12; ++i) longReply += "- Step " + std::to_string(i) + ": checked and tested\n";
  const std::string shortReply = "All set: the build is green.";
  caches.prewarm(longReply, std::string("ui-card-1"));
  caches.prewarm(shortReply, std::string("ui-card-2"));
  QWidget cards;
  cards.resize(460, 420);
  auto* cardLayout = new QVBoxLayout(&cards);
  orvek::McpAppContextCenter notes;
  auto api = std::make_shared<orvek::APIClient>("https://service.example", std::make_shared<AllowAll>());
  orvek::ExpandedConversationRow* first = nullptr;
  // Card 1 is unread, holds the long reply and is dated 3 * 60 = 180 seconds back; card 2 is
  // pinned, holds the short reply and is dated 2 * 3600 = 7200 seconds back. Dating them from the
  // current time keeps their age the same on every run.
  for (int i = 1; i <= 2; ++i) {
    orvek::ExpandedConversationRow::Inputs in;
    in.clock = &orvek::uitest::appServices().scheduler();
    // The id ends up in the names of the card's parts: "c1" is why the button is looked up as
    // "home-expanded-more-c1".
    in.conv.conversationID = "c" + std::to_string(i);
    in.conv.vmName = i == 1 ? "quiet-otter" : "brave-lynx";
    in.conv.title = i == 1 ? "Keep the search place" : "Fix the build";
    in.conv.unread = i == 1;
    in.conv.isPinned = i == 2;
    in.conv.vmIsRunning = true;
    // Updated a few minutes and a couple of hours ago.
    in.conv.updatedAt = platform::Instant::fromReference(
        platform::Scheduler::shared().nowWall().secondsSinceReference - (i == 1 ? 3 * 60 : 2 * 3600));
    in.conv.drevanURL = "https://" + in.conv.vmName + ".example";
    in.api = api;
    in.contextNotes = &notes;
    in.caches = &caches;
    in.openID = "home-row-conv-c" + std::to_string(i);
    in.onTogglePin = [] {};
    in.onEditTags = [] {};
    in.onArchive = [] {};
    auto* card = new orvek::ExpandedConversationRow(std::move(in));
    card->setPreparedBody({i == 1 ? longReply : shortReply, i == 1 ? "ui-card-1" : "ui-card-2", &caches});
    cardLayout->addWidget(card);
    if (i == 1) first = card;
  }
  // The stretch takes the spare height, so the cards keep their own heights instead of being
  // spread over the window.
  cardLayout->addStretch(1);
  cards.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cards));
  QApplication::processEvents();
  EXPECT_TRUE(first->bodyOverflows());
  auto* more = cards.findChild<QWidget*>("home-expanded-more-c1");
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(more->isVisible());
  saveChatPartPictures([&] { return &cards; }, "home-expanded-cards-medium");

  // The full density: the same long reply at its natural height, neither clipped nor faded, without "Show more".
  {
    QWidget fullCards;
    fullCards.resize(460, 900);
    auto* fullLayout = new QVBoxLayout(&fullCards);
    orvek::ExpandedConversationRow::Inputs in;
    in.clock = &orvek::uitest::appServices().scheduler();
    in.conv.conversationID = "c3";
    in.conv.vmName = "quiet-otter";
    in.conv.title = "Keep the search place";
    in.conv.vmIsRunning = true;
    in.conv.updatedAt = platform::Scheduler::shared().nowWall();
    in.conv.drevanURL = "https://quiet-otter.example";
    // This is the setting that turns the fixed medium height off; the two cards above leave it at
    // its default.
    in.fixedHeight = false;
    in.api = api;
    in.contextNotes = &notes;
    in.caches = &caches;
    in.openID = "home-row-conv-c3";
    in.onArchive = [] {};
    auto* full = new orvek::ExpandedConversationRow(std::move(in));
    full->setPreparedBody({longReply, "ui-card-1", &caches});
    fullLayout->addWidget(full);
    fullLayout->addStretch(1);
    fullCards.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fullCards));
    QApplication::processEvents();
    EXPECT_FALSE(full->bodyOverflows());
    // Both cards hold the same long reply at the same window width, so the extra height comes from
    // the density and not from the text.
    EXPECT_GT(full->height(), first->height()) << "the full card was held to the medium height";
    auto* body = fullCards.findChild<QWidget*>("home-expanded-body-c3");
    ASSERT_NE(body, nullptr);
    auto* formatted = body->findChild<orvek::FormattedTextView*>();
    ASSERT_NE(formatted, nullptr);
    // Wrapped text has no single height, so it is asked for the height it needs at the body's
    // actual width; the size hint serves only when the view does not tie height to width.
    const int natural = formatted->hasHeightForWidth() ? formatted->heightForWidth(body->width())
                                                       : formatted->sizeHint().height();
    EXPECT_GE(body->height(), natural) << "the body is cut short";
    auto* fullMore = fullCards.findChild<QWidget*>("home-expanded-more-c3");
    // The button may be absent or merely hidden; both count as not offered.
    EXPECT_TRUE(!fullMore || !fullMore->isVisible());
    saveChatPartPictures([&] { return &fullCards; }, "home-expanded-card-full");
  }

  auto* sheet = first->openReplySheet();
  ASSERT_NE(sheet, nullptr);
  QApplication::processEvents();
  saveChatPartPictures([&] { return sheet; }, "home-expanded-reply-sheet");
  sheet->close();

  // The feed itself in the medium density: its conversation rows are cards, and a card's Reply opens the sheet.
  feed->model().sidebar().sceneModeRaw.set("conversations");
  // This goes to the stored defaults and not just to the view, so the last line of the test sets
  // the density to small.
  feed->model().storedDefaults().setConversationDensity(orvek::ConversationFeedDensity::medium);
  auto* sidebar = feed->window()->findChild<orvek::HomeFeedSidebarView*>();
  ASSERT_NE(sidebar, nullptr);
  orvek::ExpandedConversationRow* feedCard = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    // Cleared on every poll, so a card found earlier and since replaced is never kept. A card
    // counts only once it is visible and its body is prepared; if several qualify, the last one
    // found is used.
    feedCard = nullptr;
    for (auto* shown : sidebar->list()->findChildren<orvek::ExpandedConversationRow*>()) {
      if (shown->isVisible() && shown->preparedBody()) feedCard = shown;
    }
    return feedCard != nullptr;
  }));
  app.settle();
  EXPECT_EQ(homefeedui::misplacedSidebarCards(sidebar->list()), "");
  saveChatPartPictures([&] { return sidebar; }, "home-feed-expanded-cards");
  // Which card was found is known only at run time, so the button's name is built from that card's
  // own conversation id.
  auto* reply = feedCard->findChild<QToolButton*>(
      QString::fromStdString("home-expanded-reply-" + feedCard->conversation().conversationID));
  ASSERT_NE(reply, nullptr);
  reply->click();
  QWidget* feedSheet = nullptr;
  // The sheet is searched for from the sidebar's window, not inside the card, and polled until it
  // is visible, since existing is not enough for a picture.
  ASSERT_TRUE(app.waitUntil([&] {
    feedSheet = sidebar->window()->findChild<orvek::ExpandedReplySheet*>();
    return feedSheet && feedSheet->isVisible();
  }));
  saveChatPartPictures([&] { return feedSheet; }, "home-feed-reply-sheet");
  feedSheet->close();
  feed->model().storedDefaults().setConversationDensity(orvek::ConversationFeedDensity::small);
}

}  // namespace
