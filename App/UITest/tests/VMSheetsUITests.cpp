// The VM screens in fixture mode: the Delete VMs page pushed onto the account sheet, left by its back control,
// then walking through every VM and ending on "All VMs deleted.", and the folder picker of the new-conversation form falling back from a folder that
// is gone, with its notice. Pictures in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>

#include "App/Account/ProfileView.h"
#include "App/Composer/NewConversation.h"
#include "App/Composer/NewConversationSheet.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/DeleteVMsView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "NewConversationUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

// Walks the VM screens the way a user does, by clicking controls found by object name and polling
// until the expected page or dialog shows. The first test goes from the feed to the account sheet,
// into the deletion page, back out, in again and through a full deletion; the second opens the
// new-conversation form and its folder picker. Both switch on a fixture behaviour through the
// app-wide defaults before loading the feed and remove the key at the end. Pages and lists appear
// asynchronously, so pointers are fetched inside the waits.
class VMSheetsUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(VMSheetsUITest, DeleteVMsFromTheAccountSheetWalksToAllDeleted) {
  UITestDriver app;
  // Set before any deletion starts, because the spinner step further down has to catch one still
  // in flight.
  orvek::uitest::appServices().defaults().set("UITest.SlowDeletes", true);
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  QDialog* profile = homefeedui::openProfileSheet(app, feed);
  ASSERT_NE(profile, nullptr);
  QAbstractButton* open = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    open = profile->findChild<QAbstractButton*>(QStringLiteral("profile-delete-vms"));
    return open && open->isVisible();
  }));
  // The dialog may be the ProfileView itself or merely contain it, so the cast is tried first and
  // the search second.
  auto* view = qobject_cast<orvek::ProfileView*>(profile);
  if (!view) view = profile->findChild<orvek::ProfileView*>();
  ASSERT_NE(view, nullptr);
  // The button pushes the deletion page onto the account sheet: no second window.
  open->click();
  QWidget* screen = nullptr;
  // All three conditions are needed: a page is pushed, it is the deletion page, and it is already
  // on screen.
  ASSERT_TRUE(app.waitUntil([&] {
    screen = view->pushedPage();
    return screen && screen->objectName() == QStringLiteral("delete-vms") && screen->isVisible();
  }));
  EXPECT_EQ(homefeedui::shownDialog(QStringLiteral("delete-vms")), nullptr) << "a page of the sheet, not a dialog over it";
  // The button still exists under the pushed page; it is just no longer visible, and it is clicked
  // again later.
  EXPECT_FALSE(open->isVisible());
  auto* back = profile->findChild<QAbstractButton*>(QStringLiteral("profile-back"));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->isVisible());
  EXPECT_EQ(profile->findChild<QLabel*>(QStringLiteral("profile-title"))->text(), QStringLiteral("Delete VMs"));
  auto* list = screen->findChild<QListWidget*>(QStringLiteral("delete-vms-list"));
  ASSERT_NE(list, nullptr);
  // The list widget is there before its rows are, so the picture waits for the first row.
  ASSERT_TRUE(app.waitUntil([&] { return list->count() > 0; }));
  homefeedui::savePalettePictures(profile, "delete-vms-list");

  // The bar's back control returns to the profile, which loads again.
  back->click();
  // Checked straight after click(), which runs its handlers before returning; after a wait the
  // reload might already be over.
  EXPECT_TRUE(view->model().loading.peek()) << "leaving the page reloads the profile";
  ASSERT_TRUE(app.waitUntil([&] { return view->pushedPage() == nullptr && !screen->isVisible(); }));
  // Waits for the reload to finish and for the button to show again, since the next step clicks
  // it.
  ASSERT_TRUE(app.waitUntil([&] { return !view->model().loading.peek() && open->isVisible(); }));
  EXPECT_FALSE(back->isVisible());
  EXPECT_EQ(profile->findChild<QLabel*>(QStringLiteral("profile-title"))->text(), QStringLiteral("Account"));

  open->click();
  ASSERT_TRUE(app.waitUntil([&] {
    screen = view->pushedPage();
    return screen && screen->objectName() == QStringLiteral("delete-vms") && screen->isVisible();
  }));
  // The page was fetched anew after the second push, so its list is looked up again rather than
  // reused from the first visit.
  list = screen->findChild<QListWidget*>(QStringLiteral("delete-vms-list"));
  ASSERT_TRUE(app.waitUntil([&] { return list->count() > 0; }));
  screen->findChild<QAbstractButton*>(QStringLiteral("delete-vms-all"))->click();
  // Looked up without waiting: the click handler has to create the box and return. A box run with
  // exec() would hold up click() itself and the test would never get here.
  auto* confirm = screen->findChild<QMessageBox*>(QStringLiteral("delete-vms-confirm"));
  ASSERT_NE(confirm, nullptr);
  // Only the start of the title is compared, which leaves the rest free to vary with the fixture's
  // VMs.
  EXPECT_TRUE(confirm->windowTitle().startsWith(QStringLiteral("Delete all ")));
  confirm->findChild<QAbstractButton*>(QStringLiteral("delete-vms-confirm-delete"))->click();
  // The first deletion is under way: its row spins and Delete All waits. The picture is taken the moment it shows.
  bool pictured = false;
  // The checks and the picture sit inside the condition because this state is short-lived: once
  // the wait returned, the deletion could be over. The lambda gives false until the deleting set
  // has an entry, then runs the checks once and ends the wait with true.
  EXPECT_TRUE(app.waitUntil([&] {
    auto* page = dynamic_cast<orvek::DeleteVMsView*>(screen);
    if (!page || page->model()->deleting.peek().empty()) return false;
    // EXPECT is required here; ASSERT would not compile in a lambda that returns bool.
    EXPECT_NE(list->findChild<QWidget*>(QStringLiteral("delete-vms-spinner")), nullptr);
    EXPECT_FALSE(screen->findChild<QAbstractButton*>(QStringLiteral("delete-vms-all"))->isEnabled());
    homefeedui::savePalettePictures(profile, "delete-vms-deleting");
    return pictured = true;
  }));
  EXPECT_TRUE(pictured);

  // The done and error widgets can be found whether or not they are shown, so visibility, not
  // existence, tells how the deletion ended.
  auto* done = screen->findChild<QWidget*>(QStringLiteral("delete-vms-done"));
  ASSERT_TRUE(app.waitUntil([&] { return done->isVisible(); }));
  EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("delete-vms-error"))->isVisible());
  homefeedui::savePalettePictures(profile, "delete-vms-done");
  // This is the page's own back control, not the sheet's "profile-back" used earlier; leaving
  // either way must pop the page and reload the profile.
  screen->findChild<QAbstractButton*>(QStringLiteral("delete-vms-back"))->click();
  EXPECT_TRUE(view->model().loading.peek()) << "leaving the page reloads the profile";
  ASSERT_TRUE(app.waitUntil([&] { return view->pushedPage() == nullptr && !screen->isVisible(); }));
  ASSERT_TRUE(app.waitUntil([&] { return !view->model().loading.peek(); }));
  EXPECT_TRUE(profile->isVisible()) << "back on the account sheet";
  profile->reject();
  // The defaults belong to the app services rather than to this test, so the key is taken out
  // again.
  orvek::uitest::appServices().defaults().removeObject("UITest.SlowDeletes");
}

TEST_F(VMSheetsUITest, TheNewConversationPickerFallsBackFromAFolderThatIsGone) {
  UITestDriver app;
  orvek::uitest::appServices().defaults().set("UITest.Directories", true);
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(newconvui::requestOnFirstVM(feed));
  orvek::NewConversationSheet* sheet = nullptr;
  // The sheet stays null until its dialog is shown, and the pill counts only once it is enabled,
  // because it is clicked below.
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = qobject_cast<orvek::NewConversationSheet*>(homefeedui::shownDialog(QStringLiteral("home-sheet-new-conversation")));
    auto* pill = sheet ? sheet->findChild<QWidget*>(QStringLiteral("newconv-dir-picker")) : nullptr;
    return pill && pill->isVisible() && pill->isEnabled();
  }));
  // Sets the folder directly on the form, past the picker, which is how a path that cannot be
  // picked gets in.
  sheet->form().chooseDirectory("/home/orvek/gone/deeper");
  app.settle();
  homefeedui::savePalettePictures(sheet, "newconv-dir-pill");
  ASSERT_TRUE(app.click(QStringLiteral("newconv-dir-picker")));
  QDialog* picker = nullptr;
  // Assigns and tests in one step, so picker holds the dialog as soon as the wait succeeds.
  ASSERT_TRUE(app.waitUntil([&] { return (picker = homefeedui::shownDialog(QStringLiteral("dir-picker-sheet"))) != nullptr; }));
  QLabel* notice = nullptr;
  // Finding the label is not enough: it must be visible and carry the fallback wording.
  ASSERT_TRUE(app.waitUntil([&] {
    notice = picker->findChild<QLabel*>(QStringLiteral("dir-picker-notice"));
    return notice && notice->isVisible() && notice->text().contains(QStringLiteral("no longer available"));
  }));
  // The notice has to name the whole path that was chosen, not just the folder the picker fell
  // back to.
  EXPECT_TRUE(notice->text().contains(QStringLiteral("/home/orvek/gone/deeper"))) << notice->text().toStdString();
  homefeedui::savePalettePictures(picker, "newconv-dir-picker-fallback");
  // Closed from the top down, the picker before the sheet it was opened from.
  picker->reject();
  sheet->reject();
  orvek::uitest::appServices().defaults().removeObject("UITest.Directories");
}

}  // namespace
