// Keys as a keyboard sends them on a real desktop: X key events that Qt composes into text reach the field a sheet
// opened with, as a user types without clicking first.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Look/LineField.h"
#include "App/Services/AppServices.h"
#include "App/VM/SharingViews.h"
#include "DesktopJourneySupport.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class KeyboardJourney : public ::testing::Test {
 protected:
  void TearDown() override { orvek::uitest::appServices().defaults().removeObject("UITestSharing"); }
  orvek::uitest::FixtureLaunch launch_;
};

// The Custom Port sheet opens with its field taking the keys: typed digits replace the port shown, and Set takes them.
TEST_F(KeyboardJourney, TheCustomPortSheetTakesWhatIsTypedAtOnce) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  orvek::uitest::appServices().defaults().set("UITestSharing", true);
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* info = desktopjourney::openVMInfo(app, orvek::uitest::fixtureEnv().alphaVMName());
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return info->model()->share()->info.peek().has_value(); }));
  info->openPortPicker();
  orvek::PortPickerView* picker = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    picker = info->findChild<orvek::PortPickerView*>();
    return picker && picker->isVisible() && picker->isActiveWindow();
  })) << "the sheet never became the active window";
  auto* field = picker->findChild<orvek::LineField*>(QStringLiteral("share-port-custom-field"));
  auto* set = picker->findChild<QPushButton*>(QStringLiteral("share-port-custom-set"));
  ASSERT_TRUE(field && set);
  desktop->typeText(U"4321");
  EXPECT_TRUE(app.waitUntil([&] { return field->text() == QStringLiteral("4321"); }))
      << "the field reads \"" << field->text().toStdString() << "\"";
  EXPECT_TRUE(set->isEnabled());
  picker->reject();
}

}  // namespace

namespace {

// Ctrl+Up and Ctrl+Down (Chat › Scroll to Top and Scroll to Bottom) scroll the conversation while the sidebar's list
// has the keyboard.
TEST_F(KeyboardJourney, ScrollToTopAndBottomReachTheTranscriptFromTheSidebar) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app({"-UITest.MarkdownBodies", "1"});
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  auto* messages = homefeedui::shownMessages(app, "conv-alpha-1", 10, platform::seconds(60));
  ASSERT_NE(messages, nullptr);
  auto* transcript = messages->list();
  auto* sidebar = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(sidebar, nullptr);
  sidebar->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(app.waitUntil([&] { return sidebar->hasFocus() && app.window().isActiveWindow(); }));

  desktop->tapKey(0xff52 /* Up */, {0xffe3 /* Control_L */});
  EXPECT_TRUE(app.waitUntil([&] { return transcript->scrollY() < 1.0; }, platform::seconds(30)))
      << "Ctrl+Up left the transcript at " << transcript->scrollY();
  desktop->tapKey(0xff54 /* Down */, {0xffe3 /* Control_L */});
  EXPECT_TRUE(app.waitUntil([&] { return transcript->isTailing(); }, platform::seconds(30)))
      << "Ctrl+Down left the transcript at " << transcript->scrollY();
  EXPECT_TRUE(sidebar->hasFocus());
}

}  // namespace
