// The home feed's item sheets in fixture mode: a VM row's menu opens the VM tags sheet and the copy-VM sheet, a
// conversation row's menu opens its tags sheet; each shows over the window for the chosen item and, once closed,
// leaves nothing asked for. The account menu's tool sheets show through the window's workspace, one at a time.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>


#include "App/Account/Sheets/AccountSheets.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Root/ContentView.h"
#include "App/UITest/UITestDriver.h"
#include "App/Workspace/WindowWorkspace.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "App/Look/LineField.h"
#include "App/HomeFeed/HomeFeedActionState.h"

namespace {

using orvek::uitest::UITestDriver;

// The launch object is a member, so it exists before a test body creates its driver and outlives
// that driver.
class HomeFeedSheetsUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// The three sheets are opened in turn from the rows' own menus. Each is rejected, and the test
// waits until both the dialog and the model's request for it are gone, so no step starts with a
// sheet left over from the one before.
TEST_F(HomeFeedSheetsUITest, RowMenusOpenTheTagAndCopySheetsForTheirItem) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& model = feed->model();
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  auto* list = sidebar->list();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const QString alphaRow = QString::fromStdString("home-row-vm-" + alpha);

  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  ASSERT_TRUE(app.waitUntil([&] { return list->rowNamed(alphaRow) >= 0; }));

  // The VM's tags: the sheet names the VM and shows its tags as chips.
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, alphaRow, "home-vm-menu-edit-tags-" + alpha));
  QDialog* tags = nullptr;
  // The poll stores the dialog it finds, so the checks below work on the sheet that was actually
  // shown.
  ASSERT_TRUE(app.waitUntil([&] { return (tags = homefeedui::shownDialog(QStringLiteral("edit-vm-tags"))) != nullptr; }));
  auto* vmName = tags->findChild<QLabel*>(QStringLiteral("edit-vm-tags-vm-name"));
  ASSERT_NE(vmName, nullptr);
  EXPECT_EQ(vmName->text().toStdString(), alpha);
  app.settle();
  homefeedui::savePicture(tags, "home-sheets-vm-tags");
  tags->reject();
  // Rejecting the dialog must also clear the item held in the model. Checking only the window
  // would miss a request left set, which could stop or confuse the next opening.
  ASSERT_TRUE(app.waitUntil([&] {
    return !model.actions().vmEditingTags.get() && !homefeedui::shownDialog(QStringLiteral("edit-vm-tags"));
  }));

  // Copying the VM: the sheet offers a fresh name for the copy of this VM.
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, alphaRow, "home-vm-menu-copy-vm-" + alpha));
  QDialog* copy = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (copy = homefeedui::shownDialog(QStringLiteral("copy-vm-sheet"))) != nullptr; }));
  auto* name = copy->findChild<orvek::LineField*>(QStringLiteral("copy-vm-name-field"));
  ASSERT_NE(name, nullptr);
  // The offered name is not fixed by the test; it only has to be there, so that the sheet does not
  // open with an empty field.
  EXPECT_FALSE(name->text().isEmpty());
  app.settle();
  homefeedui::savePicture(copy, "home-sheets-copy-vm");
  copy->reject();
  ASSERT_TRUE(app.waitUntil(
      [&] { return !model.actions().vmCopying.get() && !homefeedui::shownDialog(QStringLiteral("copy-vm-sheet")); }));

  // A conversation's tags, from its row in the conversations list.
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  // The id goes into both lookups: the row is "home-row-conv-conv-alpha-2" and the menu entry
  // "home-conv-menu-tags-conv-alpha-2". A change to the fixture's id has to be followed here.
  const std::string conv = "conv-alpha-2";
  const QString convRow = QString::fromStdString("home-row-conv-" + conv);
  // The same list now shows conversations, so the row is waited for after the change of mode,
  // before its menu is opened.
  ASSERT_TRUE(app.waitUntil([&] { return list->rowNamed(convRow) >= 0; }));
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, convRow, "home-conv-menu-tags-" + conv));
  QDialog* convTags = nullptr;
  ASSERT_TRUE(app.waitUntil(
      [&] { return (convTags = homefeedui::shownDialog(QStringLiteral("conversation-tags-sheet"))) != nullptr; }));
  // The optional is asserted before the next line dereferences it; an expectation would let the
  // test run on into an empty value.
  ASSERT_TRUE(model.actions().convEditingTags.peek().has_value());
  EXPECT_EQ(model.actions().convEditingTags.peek()->id(), conv);
  app.settle();
  homefeedui::savePicture(convTags, "home-sheets-conversation-tags");
  convTags->reject();
  ASSERT_TRUE(app.waitUntil([&] {
    return !model.actions().convEditingTags.get() &&
           !homefeedui::shownDialog(QStringLiteral("conversation-tags-sheet"));
  }));
}

// The account menu's About entry presents the about sheet through the workspace; choosing Profile replaces it, and
// closing the sheet leaves nothing presented.
TEST_F(HomeFeedSheetsUITest, AccountMenuSheetsShowOneAtATimeThroughTheWorkspace) {
  // The bindings are set directly, without opening the menu, so the test covers the path from
  // binding to workspace to sheet.
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& workspace = feed->model().workspace();
  auto menu = feed->model().accountMenuContent();
  ASSERT_TRUE(menu.aboutBinding && menu.profileBinding);

  menu.aboutBinding->set(true);
  QDialog* about = nullptr;
  ASSERT_TRUE(
      app.waitUntil([&] { return (about = homefeedui::shownDialog(QStringLiteral("home-sheet-about"))) != nullptr; }));
  // The dialog on screen and the workspace's own record are checked separately: a sheet shown by
  // some other route would pass the lookup but not this.
  EXPECT_TRUE(workspace.isPresenting(orvek::presentations::about));
  auto* name = about->findChild<QLabel*>(QStringLiteral("about-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_FALSE(name->text().isEmpty());
  app.settle();
  homefeedui::savePicture(about, "home-sheets-about");

  // The about sheet is deliberately left open, so that its disappearance comes from the new
  // request and not from the test. `about` is not used after this point, since its dialog is being
  // replaced.
  menu.profileBinding->set(true);
  // Both conditions have to hold in the same poll. The old sheet gone with nothing in its place,
  // or the two shown together, does not satisfy it.
  ASSERT_TRUE(app.waitUntil([&] {
    return !homefeedui::shownDialog(QStringLiteral("home-sheet-about")) &&
           homefeedui::shownDialog(QStringLiteral("home-sheet-profile")) != nullptr;
  }));
  EXPECT_TRUE(workspace.isPresenting(orvek::presentations::profile));
  homefeedui::shownDialog(QStringLiteral("home-sheet-profile"))->reject();
  // Closing the last sheet has to empty the workspace's presentation too; a value left there would
  // still name a sheet that is no longer shown.
  ASSERT_TRUE(app.waitUntil([&] {
    return !workspace.presentation.get() && !homefeedui::shownDialog(QStringLiteral("home-sheet-profile"));
  }));
}

}  // namespace

// The test never clicks the field or gives it focus, since that would hide the very thing being
// checked: that opening the sheet is enough to start typing.
TEST_F(HomeFeedSheetsUITest, TheEditTagsSheetOpensWithTheKeyboardInItsField) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const QString alphaRow = QString::fromStdString("home-row-vm-" + alpha);
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  ASSERT_TRUE(app.waitUntil([&] { return sidebar->list()->rowNamed(alphaRow) >= 0; }));
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, alphaRow, "home-vm-menu-edit-tags-" + alpha));
  QDialog* tags = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (tags = homefeedui::shownDialog(QStringLiteral("edit-vm-tags"))) != nullptr; }));
  auto* field = tags->findChild<orvek::LineField*>(QStringLiteral("tag-picker-search"));
  ASSERT_NE(field, nullptr);
  // Focus can arrive some time after the dialog becomes visible, so it is polled. The focused
  // widget must be the field itself, not a neighbour or a parent; on failure the message names the
  // widget that has focus, or "none".
  ASSERT_TRUE(app.waitUntil([&] { return QApplication::focusWidget() == field; }))
      << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  // What is typed goes into the field.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("deploy"));
  app.settle();
  // The keys were sent to whatever widget had focus, not to `field` by name, so finding the text
  // here shows that they arrive where the user would expect.
  EXPECT_EQ(field->text(), QStringLiteral("deploy"));
  // Return was not pressed, so "deploy" is still plain text in the search field, and the sheet is
  // dismissed without Save.
  tags->reject();
  app.settle();
}
