// The Edit VM tags sheet against a loopback service: the known tags load (silently not on failure), saving sends the
// additions and then the removals as exact command lines, a refused command keeps the sheet with its error and
// never reports success, and the sheet's Save and Cancel as real widgets.

#include <gtest/gtest.h>

#include <cmath>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <deque>
#include <mutex>

#include "App/Networking/API/APIClient.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/VM/EditVMTagsSheet.h"
#include "App/VM/TagPickerField.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// Tests tag editing at two levels: the model alone, with its tasks run to the end on a virtual
// scheduler, and the sheet with its real buttons. Both go through a real APIClient, signed in with
// a fixed token, to a loopback server whose handler records each command line and picks the status
// to answer. The handler shares lines and statuses with the test body, so tests reach them through
// commandLines() and scriptStatuses(), which take the mutex. Tests that load tags set the
// integrations route before the load starts, and savedCount tells how often a model reported
// success.
class EditVMTagsTestAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return "tok"; }
  std::optional<std::string> activeID() const override { return "a"; }
  std::vector<std::string> accountIDs() const override { return {"a"}; }
};

// The service: "/exec" answers each command with the next scripted status (200 once the script runs out) and
// records the command lines; "/api/integrations" answers what the test set.
class EditVMTagsTest : public ::testing::Test {
 protected:
  // A load the test did not wait for ends before the service goes.
  ~EditVMTagsTest() override { EXPECT_TRUE(vs.runUntil([this] { return server.clientRequestsInFlight().empty(); })); }

  // The script is used up one status per command: after {200, 403} the first command succeeds, the
  // second is refused and a third would succeed again.
  EditVMTagsTest() {
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest& r) {
      std::lock_guard lock(mutex);
      // Recorded before the status is chosen, so refused commands are counted too.
      lines.push_back(r.body);
      int status = 200;
      if (!statuses.empty()) {
        status = statuses.front();
        statuses.pop_front();
      }
      return testsupport::HttpReply::json(status, status == 200 ? R"({"ok":true})" : R"({"error":"no"})");
    });
  }

  // savedCount belongs to the fixture and adds up over all models made in one test, so a loop over
  // successful cases has to compare with the count before each case.
  std::shared_ptr<EditVMTagsModel> makeModel(std::string vm, std::vector<std::string> initial) {
    return std::make_shared<EditVMTagsModel>(api, std::move(vm), std::move(initial), [this] { ++savedCount; });
  }
  // Returns a copy made under the lock, so the caller can walk it while the handler adds more
  // lines.
  std::vector<std::string> commandLines() {
    std::lock_guard lock(mutex);
    return lines;
  }
  void scriptStatuses(std::deque<int> s) {
    std::lock_guard lock(mutex);
    statuses = std::move(s);
  }
  // The order matters: scheduler work can post Qt events, which are delivered next, and those can
  // ask for widgets to be deleted.
  void settleUI() {
    vs.runUntilIdle();
    QCoreApplication::processEvents();
    // processEvents leaves deferred deletes alone when no event loop is running, so a sheet that
    // deletes itself on close would stay alive without this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Declared before the server, which is stopped before they go.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::deque<int> statuses;
  int savedCount = 0;
  platform::VirtualScheduler vs;
  // Declared after vs, so it is gone before the scheduler it refers to.
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  // Needs the server's address and so has to come after server. The account "a" is the one the
  // test auth reports as active.
  std::shared_ptr<APIClient> api =
      std::make_shared<APIClient>(server.baseUrl(), std::make_shared<EditVMTagsTestAuth>(), std::string("a"));
};

TEST_F(EditVMTagsTest, LoadsTheKnownTagsInTheServicesOrderAndIgnoresAFailedLoad) {
  // "web" comes before "ci" in the answer, so a model that sorted the tags by name would fail the
  // checks below.
  server.route("GET", "/api/integrations",
               testsupport::HttpReply::json(200, R"({"tagIntegrationSummaries":[)"
                                                 R"({"tag":"web","integrations":["Vercel"],"more":2},)"
                                                 R"({"tag":"ci","integrations":[],"more":0}]})"));
  auto model = makeModel("alpha", {"prod"});
  testsupport::runTask(vs, model->loadSummaries());
  ASSERT_EQ(model->summaries.peek().size(), 2u);
  EXPECT_EQ(model->summaries.peek()[0], (TagIntegrationSummary{"web", {"Vercel"}, 2}));
  EXPECT_EQ(model->summaries.peek()[1].tag, "ci");

  // A later failed load keeps what was there and reports nothing.
  server.route("GET", "/api/integrations", testsupport::HttpReply::json(500, "{}"));
  testsupport::runTask(vs, model->loadSummaries());
  EXPECT_EQ(model->summaries.peek().size(), 2u);
  EXPECT_EQ(model->error.peek(), std::nullopt);
}

TEST_F(EditVMTagsTest, SavingSendsAdditionsThenRemovalsAsQuotedWords) {
  struct Case {
    const char* name;
    std::vector<std::string> initial;
    std::vector<std::string> edited;
    std::vector<std::string> lines;
  };
  // Additions go out sorted: {"web", "prod"} becomes 'prod' 'web'. In the third case "keep" is in
  // both lists and appears in no command. A quote inside a word closes it, adds an escaped quote
  // and opens it again, so it's becomes 'it'\''s'. Repeats don't count as a change: {"a", "a"}
  // against {"a"} sends nothing, but still reports success and closes.
  const std::vector<Case> cases = {
      {"only additions", {}, {"web", "prod"}, {"tag alpha 'prod' 'web' --json"}},
      {"only removals", {"old"}, {}, {"tag -d alpha 'old' --json"}},
      {"both, additions first", {"old", "keep"}, {"keep", "new"}, {"tag alpha 'new' --json", "tag -d alpha 'old' --json"}},
      // Tags the VM already has are removed as it has them, each one shell word.
      {"a quote and a space stay inside their words",
       {"it's", "two words", "x; rm -rf ~"},
       {},
       {R"(tag -d alpha 'it'\''s' 'two words' 'x; rm -rf ~' --json)"}},
      {"repeats only: no command", {"a"}, {"a", "a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded lines pile up over the cases, so only those after this point belong to the
    // current one.
    const auto before = commandLines().size();
    const int savedBefore = savedCount;
    auto model = makeModel("alpha", c.initial);
    int dismissed = 0;
    model->dismiss = [&] {
      EXPECT_EQ(savedCount, savedBefore + 1);  // onSaved runs before the sheet closes
      ++dismissed;
    };
    model->tags.set(c.edited);
    testsupport::runTask(vs, model->save());
    const auto all = commandLines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.lines);
    EXPECT_EQ(savedCount, savedBefore + 1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(model->isSaving.peek());
    EXPECT_EQ(model->error.peek(), std::nullopt);
  }
}

TEST_F(EditVMTagsTest, ARefusedCommandKeepsTheEditsShowsWhyAndDoesNotReportSuccess) {
  struct Case {
    const char* name;
    std::deque<int> statuses;
    std::size_t commandsSent;
  };
  // Each case has one addition, "new", and one removal, "old". With {500} the addition is refused
  // and saving stops after one command. With {200, 403} the addition passes and the removal is
  // refused, which makes two.
  const std::vector<Case> cases = {
      {"refused addition: no removal is sent", {500}, 1},
      {"refused removal after the addition went through", {200, 403}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptStatuses(c.statuses);
    const auto before = commandLines().size();
    auto model = makeModel("alpha", {"old"});
    bool dismissed = false;
    model->dismiss = [&] { dismissed = true; };
    model->tags.set({"new"});
    testsupport::runTask(vs, model->save());
    EXPECT_EQ(commandLines().size() - before, c.commandsSent);
    ASSERT_TRUE(model->error.peek().has_value());
    // The last scripted status is the refused one, so the expected text names 500 in the first
    // case and 403 in the second.
    EXPECT_EQ(*model->error.peek(), "Server returned status " + std::to_string(c.statuses.back()));
    EXPECT_EQ(savedCount, 0);
    EXPECT_FALSE(dismissed);
    EXPECT_FALSE(model->isSaving.peek());
    // The edits stay as they were even in the second case, where the service has already accepted
    // "new". They still differ from the tags at opening, so Save remains possible.
    EXPECT_EQ(model->tags.peek(), std::vector<std::string>{"new"});
    EXPECT_TRUE(model->canSave());
  }
}

TEST_F(EditVMTagsTest, BadNamesNeverReachTheService) {
  struct Case {
    const char* name;
    std::string vm;
    std::vector<std::string> edited;
  };
  // The VM name stands unquoted in the command line, so "alpha; reboot" has to be turned down
  // before anything is sent. The tag rule applies to additions: "it's" is refused here, while the
  // saving test above removes the same tag from a VM that already has it.
  const std::vector<Case> cases = {
      {"a VM name that is not a host label", "alpha; reboot", {"prod"}},
      {"a new tag breaking the tag rule", "alpha", {"it's"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = makeModel(c.vm, {});
    model->tags.set(c.edited);
    testsupport::runTask(vs, model->save());
    EXPECT_TRUE(commandLines().empty());
    EXPECT_TRUE(model->error.peek().has_value());
    EXPECT_EQ(savedCount, 0);
  }
}

TEST_F(EditVMTagsTest, SheetEnablesSaveOnlyWithChangesAndClosesAfterSaving) {
  server.route("GET", "/api/integrations",
               testsupport::HttpReply::json(200, R"({"tagIntegrationSummaries":[)"
                                                 R"({"tag":"ci","integrations":["GitHub","Linear"],"more":3},)"
                                                 R"({"tag":"web","integrations":[],"more":0}]})"));
  auto model = makeModel("alpha", {"old", "prod"});
  // The sheet owns itself through WA_DeleteOnClose and so must be on the heap. The QPointer turns
  // null when it goes, which makes it the one handle that can still be asked after closing.
  auto* sheet = new EditVMTagsSheet(model);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->resize(480, 460);
  sheet->show();
  QPointer<EditVMTagsSheet> alive = sheet;
  // The option buttons clicked below come from the loaded tags, so the load has to be in before
  // they are looked up.
  ASSERT_TRUE(vs.runUntil([&] { return model->summaries.peek().size() == 2; }));
  settleUI();
  auto* save = sheet->findChild<QPushButton*>(QStringLiteral("edit-vm-tags-save"));
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("edit-vm-tags-vm-name"))->text(), QStringLiteral("alpha"));
  EXPECT_FALSE(save->isEnabled());
  EXPECT_TRUE(sheet->findChild<QToolButton*>(QStringLiteral("tag-picker-remove-old")));
  const QString screens = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
  QDir().mkpath(screens);

  // Adding and removing the same tag returns to the tags at opening.
  sheet->findChild<QAbstractButton*>(QStringLiteral("tag-picker-option-web"))->click();
  settleUI();
  EXPECT_TRUE(save->isEnabled());
  sheet->findChild<QToolButton*>(QStringLiteral("tag-picker-remove-web"))->click();
  settleUI();
  EXPECT_FALSE(save->isEnabled());

  // A refused save: the error under the picker, the sheet stays, Save is enabled again.
  sheet->findChild<QToolButton*>(QStringLiteral("tag-picker-remove-old"))->click();
  settleUI();
  // A single status is scripted: this save is refused, and the next one finds the script empty and
  // succeeds.
  scriptStatuses({500});
  save->click();
  ASSERT_TRUE(vs.runUntil([&] { return !model->isSaving.peek(); }));
  settleUI();
  auto* error = sheet->findChild<QLabel*>(QStringLiteral("edit-vm-tags-error"));
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Server returned status 500"));
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(savedCount, 0);
  EXPECT_TRUE(sheet->isVisible());
  // Text in the search field is not a tag yet. The second save below still sends the removal of
  // "old" and nothing for "c".
  sheet->findChild<orvek::LineField*>(QStringLiteral("tag-picker-search"))->setText(QStringLiteral("c"));
  settleUI();
  EXPECT_TRUE(sheet->grab().save(screens + QStringLiteral("/edit-vm-tags-error.png")));

  // Saving again: the removal goes through, the feed hears of it, the sheet closes.
  save->click();
  // The sheet may be deleted during the wait, so the null check comes first. From here on, the
  // plain pointers to the sheet and its children must not be used.
  ASSERT_TRUE(vs.runUntil([&] { return alive.isNull() || !alive->isVisible(); }));
  EXPECT_EQ(savedCount, 1);
  EXPECT_EQ(commandLines().back(), "tag -d alpha 'old' --json");
  settleUI();
  // The wait above also accepts a sheet that is merely hidden. After settleUI has run the deferred
  // deletes, it has to be gone.
  EXPECT_TRUE(alive.isNull());
}

TEST_F(EditVMTagsTest, InTheDarkTheSheetKeepsItsTextsReadable) {
  server.route("GET", "/api/integrations",
               testsupport::HttpReply::json(200, R"({"tagIntegrationSummaries":[)"
                                                 R"({"tag":"ci","integrations":["GitHub","Linear"],"more":3}]})"));
  // The palette belongs to the whole application, so it is kept here and put back at the end,
  // after the inner block has destroyed the sheet.
  const QPalette before = QApplication::palette();
  QApplication::setPalette(darkPalette());
  auto model = makeModel("alpha", {"prod"});
  // Set before the sheet exists, so the sheet has to show an error it finds at construction, with
  // no refused command needed.
  model->error.set(std::string("Server returned status 500"));
  {
    EditVMTagsSheet sheet(model);
    sheet.resize(480, 460);
    sheet.show();
    ASSERT_TRUE(vs.runUntil([&] { return model->summaries.peek().size() == 1; }));
    sheet.findChild<orvek::LineField*>(QStringLiteral("tag-picker-search"))->setText(QStringLiteral("c"));
    settleUI();
    const int window = sheet.palette().color(QPalette::Window).lightness();
    auto* error = sheet.findChild<QLabel*>(QStringLiteral("edit-vm-tags-error"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->palette().color(QPalette::WindowText), color(ColorRole::error, &sheet));
    for (const char* name : {"edit-vm-tags-error", "edit-vm-tags-vm-name", "tag-picker-footer"}) {
      const QColor text = sheet.findChild<QLabel*>(QString::fromLatin1(name))->palette().color(QPalette::WindowText);
      // Lightness runs from 0 to 255. With a window at 40, for example, a text would need more
      // than 100 to pass.
      EXPECT_GT(std::abs(text.lightness() - window), 60) << name;
    }
    const QString screens = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
    // Delivers pending layout requests, so the picture shows the widgets at their final places.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(sheet.grab().save(screens + QStringLiteral("/edit-vm-tags-error-dark.png")));
  }
  QApplication::setPalette(before);
}

TEST_F(EditVMTagsTest, CancelClosesAtOnceAndSendsNothing) {
  server.route("GET", "/api/integrations", testsupport::HttpReply::json(200, "{}"));
  auto model = makeModel("alpha", {});
  // Lives on the stack and without delete-on-close, so it can still be asked for its visibility
  // after Cancel.
  EditVMTagsSheet sheet(model);
  sheet.show();
  // Leaves an unsaved change, so Cancel is tested with something to lose.
  model->tags.set({"new"});
  settleUI();
  sheet.findChild<QPushButton*>(QStringLiteral("edit-vm-tags-cancel"))->click();
  // Checked before the scheduler runs again, which shows that closing does not wait for any task.
  EXPECT_FALSE(sheet.isVisible());
  // Gives a save started by mistake the chance to run before the command lines are checked.
  vs.runUntilIdle();
  EXPECT_TRUE(commandLines().empty());
  EXPECT_EQ(savedCount, 0);
}

}  // namespace
