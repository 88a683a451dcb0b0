// The transcript list of a conversation of 10,000 messages in fixture mode, opened from the feed: it opens at the
// bottom, pages up from the keyboard, shows the scroll-to-bottom button away from the end, and the button brings it
// back. Pictures of the conversation with the list are saved in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtWidgets/QToolButton>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class TranscriptListUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::uitest::appServices().defaults().removeObject("UITest.BigConversation"); }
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
