// Refused and failed actions in fixture mode: the sheet that asked stays open with one plain sentence and keeps what
// was typed, and what the fixture service accepted shows afterwards as a real service's answer would (tags kept, a
// copy listed, a profile and a feedback send that succeed). Pictures of each sheet in both palettes.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Services/AppServices.h"
#include "App/Shell/Sheets/HelpFeedbackView.h"
#include "App/Account/ProfileView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "App/Look/LineField.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace {

using orvek::uitest::UITestDriver;

// Saves the sheet in the light and the dark palette.
void saveRefusalPictures(UITestDriver& app, QWidget* sheet, const std::string& name) {
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const char* scheme : {"light", "dark"}) {
    // The scheme is switched through the stored setting rather than on the sheet itself, and the
    // events are settled before the grab so the picture is taken after the change has been worked
    // through. A name of "home-profile-loaded" gives "home-profile-loaded-light" and then
    // "home-profile-loaded-dark".
    defaults.set("app.colorScheme", std::string(scheme));
    app.settle();
    homefeedui::savePicture(sheet, name + "-" + scheme);
  }
  // Removing the key, instead of writing a scheme back, leaves no override behind. Without this
  // the steps that follow would go on in the dark scheme, the last one set.
  defaults.removeObject("app.colorScheme");
  app.settle();
}

// GoogleTest builds a new fixture object for each test, so launch_ is in place before the test
// body creates its UITestDriver and is destroyed only after that driver has gone out of scope.
class HomeFeedRefusalsUITest : public ::testing::Test {
 protected:
  // Returns a copy of the tags listed for `vm`, matched by exact name. An empty result means
  // either a VM without tags or a VM that is not listed, so a caller that needs to tell them apart
  // must first wait until the VM is in the list.
  static std::vector<std::string> tagsOf(orvek::HomeFeedModel& model, const std::string& vm) {
    for (const auto& item : model.loading().allVMs.peek()) {
      if (item.vmName == vm) return item.tags;
    }
    return {};
  }

  orvek::uitest::FixtureLaunch launch_;
};

// One window carries all the steps, in order. Sheets are looked up by object name, so each one is
// closed and waited out before the next is asked for; otherwise a later lookup could find the
// sheet of an earlier step. The copy sheet is the exception: it stays open through two refusals
// and is then used for the copy that succeeds.
TEST_F(HomeFeedRefusalsUITest, VMSheetsKeepTheirInputOnRefusalAndTheFixtureKeepsWhatItAccepted) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& model = feed->model();
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  const QString alphaRow = QString::fromStdString("home-row-vm-" + alpha);
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  // A negative row means the list does not show the VM yet. The row menus used further down need
  // the row to exist, so the test goes no further until it does.
  ASSERT_TRUE(app.waitUntil([&] { return sidebar->list()->rowNamed(alphaRow) >= 0; }));

  // New VM with a name already taken: the sheet stays, says why, and keeps the name and the tag picked.
  model.actions().newVMSheet.set(orvek::NewVMSheetRequest::make());
  QDialog* newVM = nullptr;
  // The assignment inside the condition keeps the dialog found by the successful poll, so the
  // pointer used below is the very sheet that was seen.
  ASSERT_TRUE(app.waitUntil([&] { return (newVM = homefeedui::shownDialog(QStringLiteral("home-sheet-new-vm"))) != nullptr; }));
  // The field is emptied through the sheet's own button first, so that the taken name is all it
  // holds. Any text left in front of it would make a different, possibly free name, and no refusal
  // would come.
  ASSERT_TRUE(app.click(QStringLiteral("new-vm-clear-name")));
  ASSERT_TRUE(app.type(QStringLiteral("new-vm-hostname"), QString::fromStdString(alpha)));
  QAbstractButton* option = nullptr;
  // Takes the first visible option whose object name has the picker's prefix, so the test does not
  // depend on which tags the picker offers. Hidden options are passed over.
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* button : newVM->findChildren<QAbstractButton*>()) {
      if (button->objectName().startsWith(QStringLiteral("tag-picker-option-")) && button->isVisible()) {
        option = button;
        return true;
      }
    }
    return false;
  }));
  // The tag is the rest of the object name after the prefix: "tag-picker-option-nightly" would
  // give "nightly". It is read before the click, so nothing here relies on the button outliving
  // its own choice.
  const QString tag = option->objectName().mid(QStringLiteral("tag-picker-option-").size());
  option->click();
  app.settle();
  ASSERT_TRUE(app.click(QStringLiteral("new-vm-create")));
  // The error label is looked up once and then watched for visibility: its mere presence in the
  // sheet says nothing about a refusal.
  auto* newVMError = newVM->findChild<QLabel*>(QStringLiteral("new-vm-hostname-error"));
  ASSERT_NE(newVMError, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return newVMError->isVisible(); }));
  EXPECT_EQ(newVMError->text().toStdString(), "A VM named " + alpha + " already exists.");
  // Comparing pointers shows that the same dialog is still up, not a second one opened under the
  // same name.
  EXPECT_EQ(homefeedui::shownDialog(QStringLiteral("home-sheet-new-vm")), newVM);
  EXPECT_EQ(newVM->findChild<orvek::LineField*>(QStringLiteral("new-vm-hostname"))->text().toStdString(), alpha);
  // The remove control named after the tag stands for the picked tag, so finding it shows that the
  // choice outlived the refusal.
  EXPECT_NE(newVM->findChild<QWidget*>(QStringLiteral("tag-picker-remove-") + tag), nullptr);
  saveRefusalPictures(app, newVM, "home-refusal-new-vm-taken");
  newVM->reject();
  ASSERT_TRUE(app.waitUntil([&] { return !homefeedui::shownDialog(QStringLiteral("home-sheet-new-vm")); }));

  // Copy to a name already taken: refused inline, the typed prompt stays.
  const QString betaRow = QString::fromStdString("home-row-vm-" + beta);
  // Beta is the source here and alpha the name asked for, so the clash is with another VM and not
  // with the one being copied.
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, betaRow, "home-vm-menu-copy-vm-" + beta));
  QDialog* copy = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (copy = homefeedui::shownDialog(QStringLiteral("copy-vm-sheet"))) != nullptr; }));
  auto* copyName = copy->findChild<orvek::LineField*>(QStringLiteral("copy-vm-name-field"));
  auto* prompt = copy->findChild<QPlainTextEdit*>(QStringLiteral("copy-vm-prompt-field"));
  auto* validation = copy->findChild<QLabel*>(QStringLiteral("copy-vm-name-validation"));
  ASSERT_TRUE(copyName && prompt && validation);
  copyName->setText(QString::fromStdString(alpha));
  prompt->setPlainText(QStringLiteral("run the tests"));
  ASSERT_TRUE(app.click(QStringLiteral("copy-vm-copy")));
  // The name clash is reported in the validation label, while the malformed name further down is
  // reported in the separate error label. Each wait therefore watches its own label.
  ASSERT_TRUE(app.waitUntil([&] { return validation->isVisible(); }));
  EXPECT_EQ(validation->text().toStdString(), "A VM named " + alpha + " already exists.");
  EXPECT_EQ(homefeedui::shownDialog(QStringLiteral("copy-vm-sheet")), copy);
  EXPECT_EQ(prompt->toPlainText(), QStringLiteral("run the tests"));
  saveRefusalPictures(app, copy, "home-refusal-copy-vm-taken");

  // A name that is no VM name is refused in the words it was typed in, not lower-cased.
  ASSERT_TRUE(app.key(QStringLiteral("copy-vm-name-field"), Qt::Key_A, Qt::ControlModifier));
  // Everything in the field was selected just before, so this replaces the alpha name. The
  // capitals show whether the refusal quotes the text as typed: a lower-cased answer would read
  // "walk_copy!" and fail the comparison below.
  ASSERT_TRUE(app.type(QStringLiteral("copy-vm-name-field"), QStringLiteral("Walk_Copy!")));
  ASSERT_TRUE(app.click(QStringLiteral("copy-vm-copy")));
  auto* copyError = copy->findChild<QLabel*>(QStringLiteral("copy-vm-error-text"));
  ASSERT_NE(copyError, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return copyError->isVisible(); }));
  EXPECT_EQ(copyError->text().toStdString(), "\"Walk_Copy!\" is not a valid VM name");
  EXPECT_EQ(copyName->text(), QStringLiteral("Walk_Copy!"));
  saveRefusalPictures(app, copy, "home-refusal-copy-vm-invalid");

  // A free name copies, and the copy is listed with the source's tags (beta belongs to the window's account only).
  copyName->setText(QStringLiteral("beta-copy"));
  ASSERT_TRUE(app.click(QStringLiteral("copy-vm-copy")));
  // The sheet closing and the copy being listed are two separate events. This wait covers the
  // first; the next one allows up to 120 seconds for the list to catch up.
  ASSERT_TRUE(app.waitUntil([&] { return !homefeedui::shownDialog(QStringLiteral("copy-vm-sheet")); }));
  // The failure text tells two cases apart: whether the fixture has recorded the copy at all, and
  // which VMs the list holds. GoogleTest evaluates the streamed part only when the assertion
  // fails, so the names are not gathered on a pass.
  ASSERT_TRUE(app.waitUntil(
      [&] {
        const auto& vms = model.loading().allVMs.get();
        return std::any_of(vms.begin(), vms.end(), [](const auto& vm) { return vm.vmName == "beta-copy"; });
      },
      platform::seconds(120)))
      << "kept by the fixture: " << orvek::UITestFixtureData::isCreatedVM(orvek::uitest::fixtureEnv(), "beta-copy")
      << ", listed: " << [&] {
           std::string names;
           for (const auto& vm : model.loading().allVMs.peek()) names += vm.vmName + " ";
           return names;
         }();
  // Runs only after the wait above has seen the copy in the list, since tagsOf would give an empty
  // result for an unlisted VM.
  EXPECT_EQ(tagsOf(model, "beta-copy"), tagsOf(model, beta));

  // Edit Tags › Save: the tag is kept by the service and shows on reopening.
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  // The row is waited for again because the list has changed since it was last seen: a VM was
  // added.
  ASSERT_TRUE(app.waitUntil([&] { return sidebar->list()->rowNamed(alphaRow) >= 0; }));
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, alphaRow, "home-vm-menu-edit-tags-" + alpha));
  QDialog* tags = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (tags = homefeedui::shownDialog(QStringLiteral("edit-vm-tags"))) != nullptr; }));
  ASSERT_TRUE(app.type(QStringLiteral("tag-picker-search"), QStringLiteral("nightly")));
  ASSERT_TRUE(app.key(QStringLiteral("tag-picker-search"), Qt::Key_Return));
  // Return turns the typed text into a chip. Saving waits for that chip, so the tag is part of the
  // sheet's selection when Save is clicked.
  ASSERT_TRUE(app.waitUntil([&] { return tags->findChild<QWidget*>(QStringLiteral("tag-picker-chip-nightly")); }));
  ASSERT_TRUE(app.click(QStringLiteral("edit-vm-tags-save")));
  // Both the dialog and the model's request have to be gone. The same sheet is asked for again
  // below, and a request still set from the first time would blur the two openings.
  ASSERT_TRUE(app.waitUntil([&] {
    return !homefeedui::shownDialog(QStringLiteral("edit-vm-tags")) && !model.actions().vmEditingTags.get();
  }));
  // The saved tag has to come back through the VM list before the sheet is reopened, so that the
  // second opening is not checked against a list that still has the old tags.
  ASSERT_TRUE(app.waitUntil([&] {
    const auto now = tagsOf(model, alpha);
    return std::find(now.begin(), now.end(), "nightly") != now.end();
  }, platform::seconds(120)));
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, alphaRow, "home-vm-menu-edit-tags-" + alpha));
  // `tags` still points at the closed sheet until this poll overwrites it with the reopened one.
  // The chip is then looked for in the new dialog.
  ASSERT_TRUE(app.waitUntil([&] { return (tags = homefeedui::shownDialog(QStringLiteral("edit-vm-tags"))) != nullptr; }));
  app.settle();
  EXPECT_NE(tags->findChild<QWidget*>(QStringLiteral("tag-picker-chip-nightly")), nullptr);
  saveRefusalPictures(app, tags, "home-refusal-vm-tags-reopened");
  tags->reject();
  ASSERT_TRUE(app.waitUntil([&] { return !homefeedui::shownDialog(QStringLiteral("edit-vm-tags")); }));
}

TEST_F(HomeFeedRefusalsUITest, ProfileAndFeedbackAnswerAndTheirFailuresReadAsOneSentence) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& defaults = orvek::uitest::appServices().defaults();
  // The bindings stand in for clicks in the account menu: setting one to true asks for its sheet.
  // Both are checked first because they are dereferenced below.
  auto menu = feed->model().accountMenuContent();
  ASSERT_TRUE(menu.profileBinding && menu.helpFeedbackBinding);

  // The profile: filled from the fixture service.
  menu.profileBinding->set(true);
  QDialog* profile = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (profile = homefeedui::shownDialog(QStringLiteral("home-sheet-profile"))) != nullptr; }));
  auto* view = profile->findChild<orvek::ProfileView*>();
  // findChild searches descendants only and never returns the object it is called on. The cast
  // covers the case where the dialog itself is the profile view.
  if (!view) view = qobject_cast<orvek::ProfileView*>(profile);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return view->model().profile.get().has_value(); }));
  app.settle();
  auto* email = view->findChild<QLabel*>(QStringLiteral("profile-email"));
  ASSERT_NE(email, nullptr);
  // Only the form of an address is checked, so the test does not depend on the fixture's exact
  // value.
  EXPECT_TRUE(email->text().contains(QLatin1Char('@')));
  saveRefusalPictures(app, profile, "home-profile-loaded");

  // A failed load reads as one sentence with a retry, and the retry loads it once the service answers again.
  defaults.set("UITest.FailProfile", true);
  // The load is started by hand after the failure switch has been set, so this request is the one
  // that fails.
  view->model().load();
  ASSERT_TRUE(app.waitUntil([&] { return view->model().loadError.get().has_value(); }));
  app.settle();
  auto* status = view->findChild<QLabel*>(QStringLiteral("profile-status"));
  EXPECT_EQ(status->text().toStdString(), orvek::ProfileModel::kLoadFailedText);
  // A brace would mean that a raw structured answer had reached the label in place of the plain
  // sentence.
  EXPECT_FALSE(status->text().contains(QLatin1Char('{')));
  saveRefusalPictures(app, profile, "home-profile-failed");
  // The switch is turned off before the retry is clicked; in the other order the retry could meet
  // the same failure.
  defaults.set("UITest.FailProfile", false);
  ASSERT_TRUE(app.click(QStringLiteral("profile-retry")));
  // Success needs both halves: the error cleared and a profile present. An error that has gone
  // while nothing is loaded does not count.
  ASSERT_TRUE(app.waitUntil([&] { return !view->model().loadError.get() && view->model().profile.get(); }));
  profile->reject();
  ASSERT_TRUE(app.waitUntil([&] { return !homefeedui::shownDialog(QStringLiteral("home-sheet-profile")); }));

  // Help & Feedback: a failed send says so in one sentence and keeps the text; sending again succeeds.
  menu.helpFeedbackBinding->set(true);
  QDialog* help = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (help = homefeedui::shownDialog(QStringLiteral("home-sheet-help-feedback"))) != nullptr; }));
  auto* helpView = help->findChild<orvek::HelpFeedbackView*>();
  if (!helpView) helpView = qobject_cast<orvek::HelpFeedbackView*>(help);
  ASSERT_NE(helpView, nullptr);
  auto& helpModel = *helpView->model();
  helpModel.subject.set("The sidebar");
  helpModel.messageBody.set("It stays empty.");
  defaults.set("UITest.FailSupport", true);
  // The failure switch is already set here. The click waits until the model accepts a send, which
  // depends on the form and not on the service.
  ASSERT_TRUE(app.waitUntil([&] { return helpModel.canSend(); }));
  ASSERT_TRUE(app.click(QStringLiteral("help-feedback-send")));
  // Waiting for `sending` to drop as well as for the error means the first attempt is over before
  // Send is clicked a second time.
  ASSERT_TRUE(app.waitUntil([&] { return helpModel.error.get().has_value() && !helpModel.sending.get(); }));
  EXPECT_EQ(*helpModel.error.get(), orvek::HelpFeedbackModel::sendFailedText);
  EXPECT_EQ(helpModel.subject.get(), "The sidebar");
  app.settle();
  saveRefusalPictures(app, help, "home-help-feedback-failed");
  defaults.set("UITest.FailSupport", false);
  ASSERT_TRUE(app.click(QStringLiteral("help-feedback-send")));
  ASSERT_TRUE(app.waitUntil([&] { return helpModel.sentAt.get().has_value(); }));
  // The error of the failed attempt must not survive the successful one. It is read before the
  // wait for the sheet to go, because the model was reached through that sheet's view.
  EXPECT_FALSE(helpModel.error.get().has_value());
  // Nothing rejects the dialog here: after a successful send the sheet is expected to close by
  // itself.
  ASSERT_TRUE(app.waitUntil([&] { return !homefeedui::shownDialog(QStringLiteral("home-sheet-help-feedback")); }));
}

}  // namespace

// A copy name longer than a VM name can be: the sheet says in one short line that it is too long, without repeating
// the name, and keeps its width.
TEST_F(HomeFeedRefusalsUITest, CopyVMSaysALongNameIsTooLongAndKeepsItsWidth) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  const QString betaRow = QString::fromStdString("home-row-vm-" + beta);
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  ASSERT_TRUE(app.waitUntil([&] { return sidebar->list()->rowNamed(betaRow) >= 0; }));
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, betaRow, "home-vm-menu-copy-vm-" + beta));
  QDialog* copy = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (copy = homefeedui::shownDialog(QStringLiteral("copy-vm-sheet"))) != nullptr; }));
  app.settle();
  // Measured once the sheet has settled and before anything is typed, so it is the width to hold
  // the refused sheet against.
  const int width = copy->width();
  auto* copyName = copy->findChild<orvek::LineField*>(QStringLiteral("copy-vm-name-field"));
  ASSERT_NE(copyName, nullptr);
  // The sheet may already offer a name. Selecting it makes the key clicks replace it, and the
  // field then holds exactly longName.
  copyName->selectAll();
  // This is 76 characters of lower-case letters and hyphens only, so its length is what the sheet
  // has to object to, not its characters.
  const QString longName = QStringLiteral("a-very-long-name-for-a-copy-of-the-beta-vm-that-goes-on-and-on-and-on-beyond");
  QTest::keyClicks(copyName, longName);
  ASSERT_TRUE(app.click(QStringLiteral("copy-vm-copy")));
  auto* validation = copy->findChild<QLabel*>(QStringLiteral("copy-vm-name-validation"));
  auto* error = copy->findChild<QLabel*>(QStringLiteral("copy-vm-error-text"));
  ASSERT_TRUE(validation && error);
  // Either label may carry the message; the test fixes the wording and not the place. If both are
  // visible, the validation label is the one read below.
  ASSERT_TRUE(app.waitUntil([&] { return validation->isVisible() || error->isVisible(); }));
  app.settle();
  const QString said = validation->isVisible() ? validation->text() : error->text();
  EXPECT_TRUE(said.contains(QStringLiteral("too long"))) << said.toStdString();
  // Quoting the name would put an unbroken run of 76 characters into the label, the kind of text
  // that can force a sheet wider.
  EXPECT_FALSE(said.contains(longName)) << said.toStdString();
  EXPECT_EQ(copy->width(), width) << "the sheet widened";
  EXPECT_EQ(homefeedui::shownDialog(QStringLiteral("copy-vm-sheet")), copy);
  // The field must keep all that was typed, neither cut to the limit nor cleared, so the user can
  // shorten it.
  EXPECT_EQ(copyName->text(), longName);
  saveRefusalPictures(app, copy, "home-refusal-copy-vm-long-name");
  copy->reject();
}
