// The agent upgrade sheet and the sharing views in the fixture-mode app, over a loopback agent and service: pictures
// of the sheet up to date, with an update and its changelog, waiting for the agent, and with the reinstall block, and
// of the port picker and share-link rows, in the light and the dark palette. The keyboard reaches every control.

#include <gtest/gtest.h>

#include <set>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "App/Networking/API/APIClient.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/DrevanUpgradeView.h"
#include "App/VM/SharingViews.h"
#include "FixtureLaunchSupport.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "App/Look/LineField.h"

namespace {

using orvek::uitest::UITestDriver;
using testsupport::HttpReply;

// Each test feeds canned JSON to a loopback HTTP server, opens the widgets against it and checks
// and photographs the state that results. The fixture owns the server and an API client signed in
// as one made-up account; its helpers open a sheet, wait for the model's first load and grab
// pictures once the app has settled. The upgrade test walks a single server through several
// states, so the version answer has to be routed before the sheet that reads it opens. The sharing
// test needs no routes, as its widgets get their values directly.
class OneAccount : public orvek::AuthSource {
 public:
  // The requested account is ignored: whichever one is asked for, or none, the same token comes
  // back, so no test here meets a signed-out state.
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("tok");
  }
  // The same "a" stands in accountIDs() and in the APIClient the fixture builds; change all of
  // them together or the client names an account this source does not list.
  std::optional<std::string> activeID() const override { return std::string("a"); }
  std::vector<std::string> accountIDs() const override { return {"a"}; }
};

// Adjacent raw literals join into one JSON array. Inside them \n stays two characters until the
// JSON parser turns it into a line break, so the second commit has a four-line message while the
// others have one line. The first sha is also part of a widget name the upgrade test looks up.
constexpr const char* kChangelog =
    R"([{"sha":"9f8e7d6c5b4a","message":"Start conversations faster on large repositories","author":"a","date":"d"},)"
    R"({"sha":"1a2b3c","message":"Keep the terminal's scrollback across restarts\nand trim it at 10,000 lines\nso)"
    R"( memory stays flat\nover long sessions","author":"a","date":"d"},)"
    R"({"sha":"77aa88bb99","message":"Fix the browser tool's screenshots on HiDPI screens","author":"a","date":"d"}])";

class VMOperationsUITest : public ::testing::Test {
 protected:
  // Routes the answers that stay the same for a whole test. /version-check is left out on purpose
  // of the test: call answerVersion() before openSheet().
  void SetUp() override {
    server.route("GET", "/settings", HttpReply::json(200, R"({"auto_upgrade":"true"})"));
    server.route("GET", "/version-changelog", HttpReply::json(200, kChangelog));
    server.route("POST", "/upgrade", HttpReply::json(200, "{}"));
  }

  // Called again in the same test, it changes what the next sheet sees; a sheet that is already
  // open learns of it only when it asks again.
  void answerVersion(const std::string& json) { server.route("GET", "/version-check", HttpReply::json(200, json)); }

  // Opens the sheet and waits until its first check and the setting are in.
  orvek::DrevanUpgradeView* openSheet(UITestDriver& app, std::string vmName = "alpha") {
    // An empty vmName is a case of its own: with the reinstall answer it leads to the manual
    // command instead of the install button.
    auto model = orvek::DrevanUpgradeModel::make(
        {.api = api, .drevanURL = server.baseUrl(), .vmName = std::move(vmName),
         .repositoryURL = "https://github.com/orvek/drevan"});
    auto* sheet = new orvek::DrevanUpgradeView(model, &app.window());
    // close() also deletes the sheet, so a caller must not touch the returned pointer afterwards.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Links do nothing here, so pressing one cannot start a browser on the test machine.
    sheet->openURL = [](const QUrl&) {};
    sheet->open();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // helper returns a pointer.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_TRUE(app.waitUntil([&] { return model->autoUpgradeLoaded.peek() && !model->loadingCommits.peek(); }));
    app.settle();
    return sheet;
  }

  void savePictures(QWidget* widget, const std::string& name, UITestDriver& app) {
    // From the top, as the sheet opens.
    auto* scroll = widget->findChild<QScrollArea*>(QStringLiteral("drevan-upgrade-scroll"));
    // The callback settles the app and scrolls back to the top, since tabbing through the sheet
    // may have scrolled it. Widgets without that scroll area, such as the port picker, only
    // settle.
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(widget, name, [&app, scroll] {
      app.settle();
      if (scroll) scroll->verticalScrollBar()->setValue(0);
    })) << name;
  }

  // Every enabled control the sheet shows is reached by Tab from its first one.
  static void expectTabReaches(QWidget* sheet, const std::vector<QString>& names) {
    std::set<QString> reached;
    // The walk ends when focus comes back to this widget, so the caller sets focus inside the
    // sheet first.
    QWidget* start = QApplication::focusWidget();
    // The limit of 60 stops a focus chain that never returns to its start.
    for (int i = 0; i < 60; ++i) {
      QWidget* focus = QApplication::focusWidget();
      // Recorded before Tab is pressed, so the starting control counts as reached too.
      if (focus) reached.insert(focus->objectName());
      QTest::keyClick(focus ? focus : sheet, Qt::Key_Tab);
      if (QApplication::focusWidget() == start) break;
    }
    for (const auto& name : names) EXPECT_TRUE(reached.contains(name)) << name.toStdString();
  }

  orvek::uitest::FixtureLaunch launch_;
  testsupport::LoopbackHttpServer server;
  // Built from server.baseUrl(), so it has to stay declared after server: members are initialised
  // in declaration order.
  std::shared_ptr<orvek::APIClient> api =
      std::make_shared<orvek::APIClient>(server.baseUrl(), std::make_shared<OneAccount>(), std::string("a"));
};

TEST_F(VMOperationsUITest, UpgradeSheetUpToDateWithAnUpdateWaitingAndReinstall) {
  UITestDriver app;

  // Current and latest tag are equal and has_update is absent, which gives the up-to-date state.
  answerVersion(R"({"current_tag":"v2026.12.1","current_commit_time":"2026-12-01T10:05:00Z","latest_tag":"v2026.12.1",)"
                R"("published_at":"2026-12-01T12:00:00.000Z","headless_shell_current":"131.0.6778.85"})");
  auto* upToDate = openSheet(app);
  EXPECT_TRUE(upToDate->findChild<QWidget*>(QStringLiteral("drevan-upgrade-up-to-date"))->isVisible());
  savePictures(upToDate, "drevan-upgrade-up-to-date", app);
  upToDate->close();

  // Two updates at once: the agent goes from v2026.11.4 to v2026.12.1 and the headless shell from
  // 130 to 131, so the browser button is there for the Tab walk as well.
  answerVersion(R"({"current_tag":"v2026.11.4","current_commit_time":"2026-11-20T08:00:00Z","latest_tag":"v2026.12.1",)"
                R"("published_at":"2026-12-01T12:00:00Z","has_update":true,"headless_shell_current":"130.0.6723.58",)"
                R"("headless_shell_latest":"131.0.6778.85","headless_shell_update":true})");
  auto* update = openSheet(app);
  // Commit rows are named after their sha; this is the first entry of kChangelog.
  EXPECT_TRUE(update->findChild<QWidget*>(QStringLiteral("drevan-upgrade-commit-9f8e7d6c5b4a")));
  update->findChild<QPushButton*>(QStringLiteral("drevan-upgrade-button"))->setFocus();
  expectTabReaches(update, {"drevan-upgrade-button", "drevan-upgrade-auto-toggle", "drevan-upgrade-browser-button",
                            "drevan-upgrade-commit-9f8e7d6c5b4a", "drevan-upgrade-compare", "drevan-upgrade-done",
                            "drevan-upgrade-refresh"});
  savePictures(update, "drevan-upgrade-update", app);

  // The agent keeps answering with the old tag: the sheet waits.
  QTest::mouseClick(update->findChild<QPushButton*>(QStringLiteral("drevan-upgrade-button")), Qt::LeftButton);
  // POST /upgrade answers "{}" at once, while /version-check still reports v2026.11.4.
  ASSERT_TRUE(app.waitUntil([&] { return update->model()->upgradeStarted.peek(); }));
  app.settle();
  EXPECT_TRUE(update->findChild<QWidget*>(QStringLiteral("drevan-upgrade-waiting"))->isVisible());
  savePictures(update, "drevan-upgrade-waiting", app);
  update->close();

  // No tags at all, just a version and an error: this answer brings up the reinstall block.
  answerVersion(R"({"current_version":"0.4.2","error":"This Drevan is too old to check for updates."})");
  auto* reinstall = openSheet(app);
  EXPECT_TRUE(reinstall->findChild<QWidget*>(QStringLiteral("drevan-upgrade-server-install-button"))->isVisible());
  savePictures(reinstall, "drevan-upgrade-reinstall", app);
  reinstall->close();

  // The server still gives the previous answer; only the missing VM name differs.
  auto* manual = openSheet(app, "");
  EXPECT_TRUE(manual->findChild<QWidget*>(QStringLiteral("drevan-upgrade-manual-command"))->isVisible());
  savePictures(manual, "drevan-upgrade-reinstall-manual", app);
  manual->close();
}

TEST_F(VMOperationsUITest, PortPickerAndShareLinkRows) {
  UITestDriver app;
  std::vector<std::int64_t> chosen;
  auto* picker = new orvek::PortPickerView(8080, [&](std::int64_t port) { chosen.push_back(port); }, &app.window());
  picker->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
  app.settle();
  savePictures(picker, "share-port-picker", app);
  // 80 is a number, yet the picker refuses it, which shows in the disabled button.
  picker->field()->setText(QStringLiteral("80"));
  app.settle();
  // setButton() takes nothing and changes nothing: it returns the button that applies the port.
  EXPECT_FALSE(picker->setButton()->isEnabled());
  savePictures(picker, "share-port-picker-invalid", app);
  picker->close();

  // Qt::Window makes this child a window of its own, which the wait for exposure below relies on.
  auto* host = new QWidget(&app.window(), Qt::Window);
  host->setAttribute(Qt::WA_DeleteOnClose);
  host->setObjectName(QStringLiteral("share-links-host"));
  auto* column = new QVBoxLayout(host);
  // The two links differ in what a row has to lay out: a long token with 12 uses, and a
  // four-character token with a single use for the singular wording.
  const orvek::ShareLink used{.token = "q7Hc2nX9bLp4Rt8Wm", .createdAt = "x", .useCount = 12, .lastUsedAt = std::nullopt};
  const orvek::ShareLink fresh{.token = "Zp3k", .createdAt = "x", .useCount = 1, .lastUsedAt = std::nullopt};
  const std::string url = "https://alpha.orvek.example:8080/";
  column->addWidget(new orvek::ShareLinkRow(used, orvek::shareLinkURL(url, used.token), {}, {}, host));
  auto* copied = new orvek::ShareLinkRow(fresh, orvek::shareLinkURL(url, fresh.token), {}, {}, host);
  column->addWidget(copied);
  // The same link without a URL, so the picture also holds a row that has no address to offer.
  column->addWidget(new orvek::ShareLinkRow(used, std::nullopt, {}, {}, host));
  // Only the width of 380 matters; the layout's minimum size raises the height of 10 until the
  // rows fit.
  host->resize(380, 10);
  host->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
  copied->copy();
  app.settle();
  // The copied state must outlast settling, because savePictures() settles again before each grab.
  EXPECT_TRUE(copied->isCopied());
  savePictures(host, "share-link-rows", app);
  host->close();
}

}  // namespace
