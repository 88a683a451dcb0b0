// Keys as a keyboard sends them on a real desktop: X key events that Qt composes into text reach the field a sheet
// opened with, as a user types without clicking first.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Look/LineField.h"
#include "App/Services/AppServices.h"
#include "App/VM/SharingViews.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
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
