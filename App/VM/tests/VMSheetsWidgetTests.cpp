// The New VM sheet and the Delete VMs screen as real dialogs on the offscreen platform, against the loopback
// service: the name card's controls, Return, the refusal drawn under the card and Cancel; the rows with their
// status lines, the Delete key, the spinner and the disabled Delete All while a deletion runs, the confirmation's
// title, and the "All VMs deleted." state. Pictures go to build/screens/.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <filesystem>

#include "App/VM/DeleteVMsView.h"
#include "App/VM/NewVMSheet.h"
#include "CopyVMTestSupport.h"
#include "App/Look/LineField.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// Writes a picture of the widget to screens/<name>.png under ORVEK_BINARY_DIR. An unset or empty
// variable falls back to the working directory.
void saveVMSheetPicture(QWidget* widget, const std::string& name) {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  const auto folder = std::filesystem::path(binary && *binary ? binary : ".") / "screens";
  std::filesystem::create_directories(folder);
  // Pending layout requests are delivered first; otherwise the grab could show children at their
  // places from before the last change.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

// Adds nothing to the base fixture, which supplies the server, the API client, the virtual
// scheduler, answerCheck and bodiesOf; it only gives these tests a suite name of their own.
class VMSheetsWidgetTest : public copyvmtest::CopyVMServiceFixture {};

TEST_F(VMSheetsWidgetTest, NewVMSheetControls) {
  // With the integrations request failing the sheet has no tags to offer, yet the rest of it must
  // still work.
  server.route("GET", "/api/integrations", HttpReply::text(500, "down"));
  std::vector<std::string> created;
  // The create step is replaced by one that records the name, so what the sheet hands over can be
  // compared with its field.
  auto model = NewVMInlineSheet::make(api, [&](std::string name, std::vector<std::string>) -> QCoro::Task<void> {
    created.push_back(std::move(name));
    co_return;
  });
  NewVMSheet sheet(model);
  sheet.show();
  vs.runUntilIdle();
  auto* name = sheet.findChild<orvek::LineField*>("new-vm-hostname");
  auto* clear = sheet.findChild<QToolButton*>("new-vm-clear-name");
  auto* random = sheet.findChild<QToolButton*>("new-vm-random-name");
  auto* create = sheet.findChild<QPushButton*>("new-vm-create");
  auto* error = sheet.findChild<QLabel*>("new-vm-hostname-error");
  ASSERT_TRUE(name && clear && random && create && error);
  EXPECT_FALSE(name->text().isEmpty());
  EXPECT_TRUE(clear->isVisible());
  EXPECT_FALSE(sheet.findChild<QWidget*>("tag-picker-search")->isVisible()) << "no known tags: no picker";

  clear->click();
  vs.runUntilIdle();
  EXPECT_TRUE(name->text().isEmpty());
  EXPECT_FALSE(clear->isVisible());
  EXPECT_FALSE(create->isEnabled());
  // Return is a second way to submit besides the button, so it is pressed although Create is
  // disabled: an empty name must not reach the hostname check.
  QTest::keyClick(name, Qt::Key_Return);
  vs.runUntilIdle();
  EXPECT_TRUE(bodiesOf("/check-hostname").empty());

  // The name is well formed but in use. The field gets "Taken", while the request body below
  // carries "taken": the name is lower-cased before it is checked.
  answerCheck(R"({"valid":true,"available":false})");
  QTest::keyClicks(name, QStringLiteral("Taken"));
  vs.runUntilIdle();
  QTest::keyClick(name, Qt::Key_Return);
  // The refusal has to travel through the loopback server first, so the test waits for the label
  // and not for a fixed number of steps.
  ASSERT_TRUE(vs.runUntil([&] { return error->isVisible(); }));
  EXPECT_EQ(error->text(), QStringLiteral("Name is not available."));
  EXPECT_EQ(bodiesOf("/check-hostname"), std::vector<std::string>{R"({"hostname":"taken"})"});
  saveVMSheetPicture(&sheet, "new-vm-sheet-refused");
  // A new random name must also take away the refusal, which belonged to the old one.
  random->click();
  vs.runUntilIdle();
  EXPECT_FALSE(error->isVisible());
  EXPECT_NE(name->text(), QStringLiteral("Taken"));

  // The answer is changed before the click, because Create runs the same check as Return and would
  // be refused again.
  answerCheck(R"({"valid":true,"available":true})");
  create->click();
  ASSERT_TRUE(vs.runUntil([&] { return !created.empty(); }));
  EXPECT_EQ(created[0], name->text().toStdString());
  sheet.findChild<QPushButton*>("new-vm-cancel")->click();
  EXPECT_FALSE(sheet.isVisible());
}

// Each "/exec" request stays open until the test answers it, which lets the screen be examined in
// the middle of a deletion.
TEST_F(VMSheetsWidgetTest, DeleteVMsScreen) {
  server.routeStream("POST", "/exec");
  // Completes the i-th request, counted from 0 in order of arrival, with a JSON body.
  auto answer = [&](std::size_t i, const std::string& json) {
    server.stream(i)->sendHead(200, {{"Content-Type", "application/json"}});
    server.stream(i)->send(json);
    server.stream(i)->end();
  };
  // The three boxes cover the status cases: a text, an empty string and no value.
  auto model = std::make_shared<DeleteVMsModel>(
      api, std::vector<ProfileBox>{{"alpha", std::string("running")}, {"beta", std::string()}, {"gamma", {}}});
  DeleteVMsView screen(model);
  int backs = 0;
  screen.setOnBack([&] { ++backs; });
  screen.resize(460, 420);
  screen.show();
  vs.runUntilIdle();
  auto* list = screen.list();
  auto* all = screen.findChild<QPushButton*>("delete-vms-all");
  ASSERT_TRUE(list && all);
  ASSERT_EQ(list->count(), 3);
  // Only a non-empty status makes a second line.
  EXPECT_EQ(screen.findChild<QWidget*>("delete-vms-row-alpha")->findChildren<QLabel*>().size(), 2);
  EXPECT_EQ(screen.findChild<QWidget*>("delete-vms-row-beta")->findChildren<QLabel*>().size(), 1);
  EXPECT_EQ(screen.findChild<QWidget*>("delete-vms-row-gamma")->findChildren<QLabel*>().size(), 1);
  EXPECT_FALSE(screen.findChild<QWidget*>("delete-vms-done")->isVisible());

  // The Delete key deletes the selected row; it shows the spinner and Delete All waits.
  list->setFocus();
  // Rows count from 0, so row 1 is beta, and the command sent must name it.
  list->setCurrentRow(1);
  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  EXPECT_EQ(server.stream(0)->request().body, "rm beta --json");
  vs.runUntilIdle();
  // Widgets released with deleteLater() are destroyed here, so the lookups below meet only the
  // rows now in use. The row is fetched again through its item, since a pointer taken before the
  // deletion began might be stale.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* beta = list->itemWidget(list->item(1));
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->objectName(), QStringLiteral("delete-vms-row-beta"));
  EXPECT_NE(beta->findChild<QProgressBar*>("delete-vms-spinner"), nullptr);
  EXPECT_FALSE(all->isEnabled());
  saveVMSheetPicture(&screen, "delete-vms-deleting");
  // The request succeeds but lists beta as failed: the row stays, the error shows and Delete All
  // is usable again.
  answer(0, R"({"deleted":[],"failed":["beta"]})");
  ASSERT_TRUE(vs.runUntil([&] { return model->deleting.peek().empty(); }));
  EXPECT_TRUE(all->isEnabled());
  EXPECT_TRUE(screen.findChild<QWidget*>("delete-vms-error")->isVisible());
  EXPECT_EQ(list->count(), 3);
  saveVMSheetPicture(&screen, "delete-vms-failed");

  // Delete All asks first, with the count.
  all->click();
  // The box is looked up right after click() returns, so it has to open without blocking; a nested
  // event loop would hold the test inside click(). The title counts 3, as the failed beta is still
  // listed.
  auto* confirm = screen.findChild<QMessageBox*>("delete-vms-confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->windowTitle(), QStringLiteral("Delete all 3 VMs?"));
  confirm->findChild<QPushButton*>("delete-vms-confirm-delete")->click();
  // Stream 0 was the first try at beta, so these deletions are streams 1 to 3. Each wait expects
  // exactly i + 1 streams, for example 2 before stream 1 is answered, so the commands have to go
  // out one after another.
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == i + 1; }));
    // Neither list names the VM, and the model still drops it: only an entry in "failed" keeps a
    // row.
    answer(i, R"({"deleted":[],"failed":[]})");
  }
  ASSERT_TRUE(vs.runUntil([&] { return model->vms.peek().empty(); }));
  vs.runUntilIdle();
  EXPECT_TRUE(screen.findChild<QWidget*>("delete-vms-done")->isVisible());
  EXPECT_FALSE(screen.findChild<QWidget*>("delete-vms-error")->isVisible()) << "beta was deleted on its second try";
  saveVMSheetPicture(&screen, "delete-vms-done");
  screen.findChild<QPushButton*>("delete-vms-back")->click();
  EXPECT_EQ(backs, 1) << "Back to Profile leaves the page";
}

}  // namespace
