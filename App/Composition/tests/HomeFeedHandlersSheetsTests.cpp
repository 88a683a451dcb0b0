// The new-VM and new-conversation sheets: what the window does when they report success (against the loopback
// service), and the sheets themselves as real widgets on the offscreen platform.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtTest/QTest>


#include "App/Composer/ComposerTextEditor.h"
#include "App/Composer/NewConversationSheet.h"
#include "App/HomeFeed/HomeFeedSheetsCreate.h"
#include "HomeFeedServerSupport.h"
#include "Platform/BundleInfo.h"
#include "Platform/NotificationCenter.h"
#include "App/Look/LineField.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "TestSupport/ScreenPictures.h"

using namespace orvek;

namespace {

// The row of a VM in the new-conversation sheet's list (invalid while it is not listed).
QModelIndex vmRow(QDialog* sheet, const QString& name) {
  // A missing list and a missing model both give an invalid index, so callers can poll this while
  // the sheet is still filling. Names are compared through the sheet's own role and not the
  // displayed text: with rows dev and web, asking for web returns row 1.
  auto* list = sheet->findChild<QListView*>(QStringLiteral("newconv-vm-list"));
  if (!list || !list->model()) return {};
  for (int i = 0; i < list->model()->rowCount(); ++i) {
    const QModelIndex index = list->model()->index(i, 0);
    if (index.data(NewConversationSheet::vmNameRole).toString() == name) return index;
  }
  return {};
}

// The row is scrolled into view first, because a rectangle outside the viewport cannot be clicked.
// The click goes to the viewport, whose coordinates visualRect uses. The list must exist and the
// row must be valid.
void clickVMRow(QDialog* sheet, const QModelIndex& row) {
  auto* list = sheet->findChild<QListView*>(QStringLiteral("newconv-vm-list"));
  list->scrollTo(row);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
}

// Hidden dialogs are skipped, since a closed sheet can remain among the top-level widgets until it
// is deleted. Null therefore means that no sheet of that name is showing.
QDialog* openSheetNamed(const char* objectName) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (dialog && dialog->objectName() == QLatin1String(objectName) && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Counts dialogs by the same visibility rule but whatever their name, so a second sheet opened by
// one request would be noticed.
int openSheetCount() {
  int count = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(top) && top->isVisible()) ++count;
  }
  return count;
}

class HomeFeedCreateSheets : public feedtest::HomeFeedFixture {
 protected:
  // Status 303 answers with a redirect to the page of VM fresh, whatever name was sent; any other
  // status answers with an error body. The base address and the status are copied into the
  // handler, which runs long after this call has returned.
  void scriptCreation(int status) {
    const std::string base = server.baseURL();
    server.onRequest("POST", "/create-vm", [base, status](const testsupport::RecordedRequest&) {
      if (status == 303) return testsupport::HttpReply::redirect(303, base + "/vm/fresh");
      return testsupport::HttpReply::json(status, R"({"error":"No capacity left in this region."})");
    });
  }
  // The task list is read again at each check, so a handler added while waiting is waited for too,
  // and an empty list counts as finished. The last run of the clock lets the changes those
  // handlers made take effect.
  void finishHandlers(HomeFeedModel& model) {
    settle([&] {
      const auto& tasks = model.handlerTasks();
      return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.isFinished(); });
    });
    vs.runUntilIdle();
  }
};

}  // namespace

TEST_F(HomeFeedCreateSheets, CreatingAVMOpensItAtOnceWithItsAccountAndRunsTheCreationInTheBackground) {
  server.addVM("dev", tokenOf("b"));
  auto model = reloadedModel({"a", "b"}, /*viewAll=*/true);
  scriptCreation(303);
  // The sheet's account is b while the other account is a, so the checks below show that the
  // creation follows the sheet's choice.
  model->actions().newVMAccountID.set(std::string("b"));
  model->actions().newVMSheet.set(NewVMSheetRequest::make());
  const auto context = model->newVMAccountContext();
  ASSERT_TRUE(context.has_value());

  // The call ends once the feed has taken the creation on, not when the service has answered,
  // which is why the state can be checked before finishHandlers.
  run(model->vmCreateRequested("fresh", {"work"}, *context));
  // Before the service answered: the VM is being created in account b and its new chat is open.
  EXPECT_TRUE(model->actions().creatingVMNames.peek().contains("fresh"));
  EXPECT_EQ(model->loading().vmAccountIDs.peek().at("fresh"), "b");
  ASSERT_TRUE(model->routing().openedVMBox.value.peek().has_value());
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->vmName, "fresh");
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->accountID, std::string("b"));
  EXPECT_TRUE(model->routing().openedVMBox.value.peek()->forceNewConversation);
  // The request is lowered together with opening the VM, so the sheet does not stay up over the
  // new chat.
  EXPECT_FALSE(model->actions().newVMSheet.peek().has_value());

  finishHandlers(*model);
  const auto creations = server.requestsFor("POST", "/create-vm");
  ASSERT_EQ(creations.size(), 1u);
  // The body is form-encoded, so the name and the tag are looked for as separate pairs and their
  // order does not matter.
  EXPECT_NE(creations.front().body.find("hostname=fresh"), std::string::npos);
  EXPECT_NE(creations.front().body.find("tags=work"), std::string::npos);
}

TEST_F(HomeFeedCreateSheets, AFailedCreationTakesTheVMBackAndPostsWhy) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  scriptCreation(400);
  // The observer stores into this local list by reference, so it has to be removed before the test
  // returns.
  std::vector<std::pair<std::string, std::string>> failures;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto token = center.addObserver(platform::BundleInfo::identifier() + ".createVMDidFail", nullptr,
                                  platform::DeliveryQueue::postingThread, [&](const platform::Notification& note) {
                                    const auto* host = note.value<std::string>("hostname");
                                    const auto* message = note.value<std::string>("message");
                                    // A missing value, or one that is not a string, is stored as a
                                    // dash. A malformed notification then fails the comparison
                                    // below instead of dereferencing null.
                                    failures.emplace_back(host ? *host : "-", message ? *message : "-");
                                  });
  run(model->vmCreateRequested("fresh", {}, model->defaultAccountContext()));
  EXPECT_TRUE(model->actions().creatingVMNames.peek().contains("fresh"));
  // Compare the test above, where accounts a and b are shown together and the VM's account is
  // recorded as b.
  EXPECT_TRUE(model->loading().vmAccountIDs.peek().empty()) << "one account: no account is recorded";
  finishHandlers(*model);
  // The creation itself touches no feed state; the window that hears the failure takes the VM out.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.front().first, "fresh");
  EXPECT_NE(failures.front().second.find("No capacity"), std::string::npos);
  center.removeObserver(token);
}

TEST_F(HomeFeedCreateSheets, AChosenConversationTargetMarksOnlyUnlistedVMsAsBeingCreated) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  // The feed is applied by hand, so dev is the one listed VM and no service is involved.
  model->applyFeed({feedtest::listedVM("dev")}, {}, {});
  struct Case {
    const char* vm;
    bool markedCreating;
  };
  // dev is in the list, so it just opens; brand-new is not, so it is marked as being created. Both
  // rounds use one model, and each raises its own request so that lowering it can be seen twice.
  for (const Case& c : {Case{"dev", false}, Case{"brand-new", true}}) {
    model->actions().newConvoRequest.set(NewConvoRequest{"hello", std::string(c.vm), std::nullopt, std::nullopt});
    OpenedVMTarget target{c.vm};
    target.forceNewConversation = true;
    model->conversationTargetChosen(target);
    EXPECT_EQ(model->actions().creatingVMNames.peek().contains(c.vm), c.markedCreating) << c.vm;
    EXPECT_FALSE(model->actions().newConvoRequest.peek().has_value()) << c.vm;
    ASSERT_TRUE(model->routing().openedVMBox.value.peek().has_value()) << c.vm;
    EXPECT_EQ(model->routing().openedVMBox.value.peek()->vmName, c.vm);
  }
}

TEST_F(HomeFeedCreateSheets, NewVMSheetChecksTheNameThenCreatesThroughTheFeed) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  scriptCreation(303);
  // The service refuses "dev" (with its reason) and accepts anything else; it knows the tag "work".
  server.onRequest("POST", "/check-hostname", [](const testsupport::RecordedRequest& r) {
    if (r.body.find("\"dev\"") != std::string::npos) {
      return testsupport::HttpReply::json(200, R"({"valid":true,"available":false,"message":"dev is taken."})");
    }
    return testsupport::HttpReply::json(200, R"({"valid":true,"available":true})");
  });
  server.onRequest("GET", "/api/integrations", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(200, R"({"tagIntegrationSummaries":[{"tag":"work","integrations":[],"more":0}]})");
  });
  // Parent of the sheets, not shown itself. It is declared after the model and so is destroyed
  // before it, while the state its sheets follow still exists.
  QWidget host;
  presentFeedSheets(*model, &host);
  model->actions().newVMSheet.set(NewVMSheetRequest::make());
  // Setting the request is not enough by itself; the sheet opens when the clock runs and the
  // change is noticed.
  vs.runUntilIdle();
  QDialog* sheet = openSheetNamed("home-sheet-new-vm");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(openSheetCount(), 1);
  auto* hostname = sheet->findChild<orvek::LineField*>("new-vm-hostname");
  auto* create = sheet->findChild<QPushButton*>("new-vm-create");
  auto* error = sheet->findChild<QLabel*>("new-vm-hostname-error");
  ASSERT_TRUE(hostname && create && error);
  // The tag choices come from the service, so the option appears some time after the sheet does.
  settle([&] { return sheet->findChild<QWidget*>("tag-picker-option-work") != nullptr; });
  EXPECT_FALSE(hostname->text().isEmpty()) << "a random name is offered";
  EXPECT_TRUE(create->isEnabled());

  // Blank: Create is off. A refused name keeps the sheet, the name and the tags picked.
  hostname->clear();
  // The blanks are typed and not set as text, so the field goes through the same edits as a user's
  // input.
  QTest::keyClicks(hostname, QStringLiteral("   "));
  vs.runUntilIdle();
  EXPECT_FALSE(create->isEnabled());
  hostname->clear();
  QTest::keyClicks(hostname, QStringLiteral("DEV"));
  auto* option = sheet->findChild<QAbstractButton*>("tag-picker-option-work");
  ASSERT_NE(option, nullptr);
  // The tag is picked before the name is refused, so the creation sent at the end can show that
  // the pick survived the refusal.
  option->click();
  // Return in the name field submits the form just as the Create button does further down.
  QTest::keyClick(hostname, Qt::Key_Return);
  settle([&] { return error->isVisible(); });
  EXPECT_EQ(error->text(), QStringLiteral("dev is taken."));
  EXPECT_EQ(openSheetNamed("home-sheet-new-vm"), sheet);
  // The field keeps the spelling that was typed; lowercasing affects what is sent and not what is
  // shown.
  EXPECT_EQ(hostname->text(), QStringLiteral("DEV"));
  // The name is checked before anything is created, so a refused name must leave no creation
  // request behind.
  EXPECT_TRUE(server.requestsFor("POST", "/create-vm").empty());
  testsupport::savePicture(*sheet, QStringLiteral("home-sheet-new-vm-taken"));

  // An edit clears the refusal; a free name goes through with the tag picked before the refusal.
  hostname->clear();
  // The blanks around the name and its capital are dropped on the way: " Fresh " is sent as fresh.
  QTest::keyClicks(hostname, QStringLiteral(" Fresh "));
  vs.runUntilIdle();
  EXPECT_FALSE(error->isVisible());
  testsupport::savePicture(*sheet, QStringLiteral("home-sheet-new-vm"));
  create->click();
  // The name check has to be answered before the creation starts, so the test waits for the mark
  // and not just for the click.
  settle([&] { return model->actions().creatingVMNames.peek().contains("fresh"); });
  vs.runUntilIdle();
  EXPECT_FALSE(model->actions().newVMSheet.peek().has_value());
  EXPECT_EQ(openSheetNamed("home-sheet-new-vm"), nullptr) << "the request went, so the sheet closed";
  finishHandlers(*model);
  const auto sent = server.requestsFor("POST", "/create-vm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("hostname=fresh"), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find("tags=work"), std::string::npos) << sent[0].body;
}

TEST_F(HomeFeedCreateSheets, NewVMSheetWithoutAnAccountSaysSoAndClosingLowersTheRequest) {
  signIn({"a", "b"}, "a", /*viewAll=*/true);
  auto model = makeModel("a");
  QWidget host;
  presentFeedSheets(*model, &host);
  // Two accounts are shown together and none was chosen for the sheet, so the request has no
  // account to work with and the notice opens in place of the form.
  model->actions().newVMSheet.set(NewVMSheetRequest::make());
  vs.runUntilIdle();
  QDialog* sheet = openSheetNamed("account-unavailable-sheet");
  ASSERT_NE(sheet, nullptr);
  testsupport::savePicture(*sheet, QStringLiteral("home-sheet-account-unavailable"));
  auto* close = sheet->findChild<QPushButton*>("account-unavailable-close");
  ASSERT_NE(close, nullptr);
  close->click();
  vs.runUntilIdle();
  // Closing has to lower the request as well; otherwise it would remain raised with no sheet to
  // show for it.
  EXPECT_FALSE(model->actions().newVMSheet.peek().has_value());
}

TEST_F(HomeFeedCreateSheets, NewConversationFormOpensTheChosenTarget) {
  // The form lists the VMs of the account's cache.
  server.addVM("dev");
  server.addVM("web");
  auto model = reloadedModel();
  QWidget host;
  presentFeedSheets(*model, &host);
  // The request already names web, so choosing dev later proves that the user's pick replaces it.
  model->actions().newConvoRequest.set(
      NewConvoRequest{"fix the build", std::string("web"), std::nullopt, std::nullopt});
  vs.runUntilIdle();
  QDialog* sheet = openSheetNamed("home-sheet-new-conversation");
  ASSERT_NE(sheet, nullptr);
  // The list fills after the sheet opens. The result of this wait is not used; the assertion below
  // is what fails if dev did not appear.
  vs.runUntil([&] { return vmRow(sheet, QStringLiteral("dev")).isValid(); });
  auto* draft = sheet->findChild<ComposerTextEditor*>("newconv-draft");
  auto* send = sheet->findChild<QToolButton*>("newconv-send");
  ASSERT_TRUE(draft && send && vmRow(sheet, QStringLiteral("dev")).isValid());
  EXPECT_TRUE(vmRow(sheet, QStringLiteral("web")).data(NewConversationSheet::vmSelectedRole).toBool());  // the request's VM is ticked
  EXPECT_EQ(draft->toPlainText(), QStringLiteral("fix the build"));
  testsupport::savePicture(*sheet, QStringLiteral("home-sheet-new-conversation"));
  // A new VM's name of blanks cannot be sent.
  auto* newMode = sheet->findChild<QPushButton*>("newconv-vm-mode-new");
  auto* name = sheet->findChild<orvek::LineField*>("newconv-hostname-field");
  ASSERT_TRUE(newMode && name);
  // Leaving the existing-VM mode makes the typed name decide whether Send is on, so blanks alone
  // must turn it off.
  newMode->click();
  vs.runUntilIdle();
  name->clear();
  QTest::keyClicks(name, QStringLiteral("   "));
  vs.runUntilIdle();
  EXPECT_FALSE(send->isEnabled());
  sheet->findChild<QPushButton*>("newconv-vm-mode-existing")->click();
  vs.runUntilIdle();
  // The row is looked up again because a model index is good only until its model changes, and the
  // mode was switched twice since the last lookup.
  const QModelIndex dev = vmRow(sheet, QStringLiteral("dev"));
  ASSERT_TRUE(dev.isValid());
  clickVMRow(sheet, dev);
  vs.runUntilIdle();
  ASSERT_TRUE(send->isEnabled());
  send->click();
  vs.runUntilIdle();
  EXPECT_FALSE(model->actions().newConvoRequest.peek().has_value());
  EXPECT_EQ(openSheetNamed("home-sheet-new-conversation"), nullptr);
  ASSERT_TRUE(model->routing().openedVMBox.value.peek().has_value());
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->vmName, "dev");
  // The text of the request travels with the target, so the words written in the sheet reach the
  // conversation it opens.
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->draft, std::string("fix the build"));
  // dev was already listed, so opening it must not mark it as being created.
  EXPECT_FALSE(model->actions().creatingVMNames.peek().contains("dev"));
}
