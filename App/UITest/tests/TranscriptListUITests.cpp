// The transcript list of a conversation of 10,000 messages in fixture mode, opened from the feed: it opens at the
// bottom, pages up from the keyboard, shows the scroll-to-bottom button away from the end, and the button brings it
// back. Pictures of the conversation with the list are saved in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QApplication>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class TranscriptListUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    orvek::uitest::appServices().defaults().removeObject("UITest.BigConversation");
    orvek::uitest::appServices().defaults().removeObject("UITest.HugeBodies");
  }
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(TranscriptListUITest, BigConversationPagesAndReturnsToTheBottom) {
  // The fixture's first conversation holds 10,000 messages.
  UITestDriver app({"-UITestBigConversation", "10000"});
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto* sidebar = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(sidebar, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  const std::string conversation = "conv-alpha-1";
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::feedRow(sidebar, conversation) >= 0; }));
  const int row = homefeedui::feedRow(sidebar, conversation);
  sidebar->scrollTo(sidebar->model()->index(row, 0));
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                    sidebar->visualRect(sidebar->model()->index(row, 0)).center());

  orvek::VirtualMessageList* messages = nullptr;
  ASSERT_TRUE(app.waitUntil(
      [&] {
        for (auto* candidate : app.window().findChildren<orvek::VirtualMessageList*>()) {
          if (candidate->isVisible()) messages = candidate;
        }
        return messages && messages->list()->items().size() > 5000 && !messages->list()->isOpenWaiting();
      },
      platform::seconds(600)));
  auto* list = messages->list();
  app.settle();
  EXPECT_TRUE(list->isTailing());
  EXPECT_GE(list->scrollY(), list->bottomOffset() - 0.5);
  EXPECT_FALSE(messages->scrollToBottomButton()->isVisible());
  EXPECT_LT(list->liveRowWidgets(), 2 * std::max(list->visibleRowWidgets(), 1) + 2);
  app.savePicture("transcript-list-bottom");

  // Page Up twice from the keyboard: the list leaves the end and the button shows.
  ASSERT_TRUE(app.key(QStringLiteral("transcript-list"), Qt::Key_PageUp));
  ASSERT_TRUE(app.key(QStringLiteral("transcript-list"), Qt::Key_PageUp));
  ASSERT_TRUE(app.waitUntil([&] { return messages->scrollToBottomButton()->isVisible(); }));
  EXPECT_FALSE(list->isTailing());
  EXPECT_LT(list->scrollY(), list->bottomOffset() - 500);
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const char* scheme : {"light", "dark"}) {
    defaults.set("app.colorScheme", std::string(scheme));
    app.settle();
    app.savePicture(std::string("transcript-list-paged-") + scheme);
  }
  defaults.removeObject("app.colorScheme");
  app.settle();

  // The button goes back to the end and resumes following.
  ASSERT_TRUE(app.click(QStringLiteral("message-scroll-to-bottom")));
  ASSERT_TRUE(app.waitUntil([&] { return !messages->scrollToBottomButton()->isVisible(); }));
  EXPECT_TRUE(list->isTailing());
  EXPECT_GE(list->scrollY(), list->bottomOffset() - 0.5);

  // The Chat menu's Scroll to Top and Scroll to Bottom reach the transcript on screen.
  auto* toTop = app.window().findChild<QAction*>(QStringLiteral("menu-scroll-top"));
  auto* toBottom = app.window().findChild<QAction*>(QStringLiteral("menu-scroll-bottom"));
  ASSERT_NE(toTop, nullptr);
  ASSERT_NE(toBottom, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return toTop->isEnabled() && toBottom->isEnabled(); }));
  toTop->trigger();
  ASSERT_TRUE(app.waitUntil([&] { return list->scrollY() < 1.0; }, platform::seconds(30)));
  EXPECT_FALSE(list->isTailing());
  toBottom->trigger();
  ASSERT_TRUE(app.waitUntil([&] { return list->isTailing(); }, platform::seconds(30)));
  EXPECT_GE(list->scrollY(), list->bottomOffset() - 0.5);
}

}  // namespace

namespace {

// A reply with a whole file in a fenced block: the block shows its first lines on its own ground, with the rest
// behind the show-all line at its foot. Pictures at both window sizes, light and dark.
TEST_F(TranscriptListUITest, ALongCodeBlockShowsItsHeadOnItsGroundAndTheRestBehindShowAll) {
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.HugeBodies", true);
  QWidget* block = homefeedui::openAndFindInRows(app, "conv-alpha-1", [](QWidget* row) -> QWidget* {
    for (auto* found : row->findChildren<QWidget*>(QStringLiteral("markdown-code-block"))) {
      if (found->isVisible() && found->findChild<orvek::ShowAllButton*>(QStringLiteral("show-all-text"))) return found;
    }
    return nullptr;
  });
  ASSERT_NE(block, nullptr);
  auto* showAll = block->findChild<orvek::ShowAllButton*>(QStringLiteral("show-all-text"));
  ASSERT_TRUE(showAll->isVisible());
  // The show-all line stands inside the block, under its last line, as wide as the block's text.
  EXPECT_TRUE(block->rect().contains(showAll->geometry()));
  const auto pieces = qobject_cast<orvek::ChunkedText*>(block)->pieces();
  ASSERT_FALSE(pieces.empty());
  EXPECT_GE(showAll->y(), pieces.back()->geometry().bottom());
  EXPECT_EQ(showAll->x(), pieces.front()->x());
  // Wheeled down to the block's foot, where the show-all line is.
  orvek::VirtualTranscriptList* list = nullptr;
  for (QWidget* w = block; w && !list; w = w->parentWidget()) list = qobject_cast<orvek::VirtualTranscriptList*>(w);
  ASSERT_NE(list, nullptr);
  QWidget* viewport = list->viewport();
  const auto footInView = [&] {
    return showAll->isVisible() &&
           viewport->rect().contains(QRect(showAll->mapTo(viewport, QPoint(0, 0)), showAll->size()));
  };
  for (int i = 0; i < 400 && !footInView(); ++i) {
    const QPointF at = viewport->rect().center();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    app.settle();
  }
  ASSERT_TRUE(footInView());
  homefeedui::saveWindowSizePictures(app, "transcript-long-code-block");
}

}  // namespace

namespace {

// The message at the top of the view stays where it is on screen while the user reads above the end of a long
// conversation of real Markdown replies (paragraphs, lists, code, tables, images) and the window's width changes,
// as a window is dragged narrower and wider: every row above re-wraps and gets new heights in batches.
TEST_F(TranscriptListUITest, TheMessageAtTheTopStaysThroughWidthChanges) {
  UITestDriver app({"-UITest.MarkdownBodies", "1", "-UITestBigConversation", "400"});
  app.window().resize(1280, 800);
  auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 300, platform::seconds(120));
  ASSERT_NE(messages, nullptr);
  auto* list = messages->list();
  ASSERT_TRUE(app.waitUntil([&] { return !list->isOpenWaiting(); }));
  const std::string middle = list->items()[list->items().size() / 2].id;
  list->scrollToRow(middle);
  const auto settled = [&] {
    return app.waitUntil([&] { return !list->isSettlingWidth() && !list->premeasureRunning(); }, platform::seconds(30));
  };
  ASSERT_TRUE(settled());
  app.settle();
  ASSERT_FALSE(list->isTailing());
  for (const int width : {900, 1440, 760, 1100, 1920, 820, 1280}) {
    const auto anchor = list->topAnchor();
    ASSERT_TRUE(anchor.has_value());
    const auto onScreen = [&] { return list->rowTop(list->indexOf(anchor->id)) - list->scrollY(); };
    const double before = onScreen();
    app.window().resize(width, 800);
    ASSERT_TRUE(settled());
    app.settle();
    const auto now = list->topAnchor();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->id, anchor->id) << "at " << width << " px";
    EXPECT_NEAR(onScreen(), before, 1.0) << "at " << width << " px the row at the top (" << anchor->id << ") moved";
    EXPECT_FALSE(list->isTailing());
  }
}

}  // namespace
