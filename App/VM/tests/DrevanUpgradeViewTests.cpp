// The agent upgrade sheet as a real dialog on the offscreen platform against a loopback agent and service: which
// sections show for an answer, the upgrade button and the wait row, a refused upgrade, the switch, the reinstall
// block with and without a VM name, and the changelog's links.

#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtTest/QTest>

#include "App/VM/DrevanUpgradeView.h"
#include "VMOperationsTestSupport.h"

using namespace orvek;
using vmopstest::HttpReply;

namespace {

// Drives a real DrevanUpgradeView by the object names of its widgets, while the fixture's scripted
// routes supply the answers. Each test scripts its routes first and then calls open(), which
// builds the model and the sheet and returns once the first load has settled. Tests that go on to
// click wait for a model field to change and then run the scheduler until idle, so the widgets
// have caught up before they are checked. The sheet's callbacks write into completions and opened
// on the fixture, so a sheet must not outlive the test that opened it.
class DrevanUpgradeViewTest : public vmopstest::VMOperationsFixture {
 protected:
  // An empty vmName gives the sheet of an agent whose VM is not known. The wait uses EXPECT
  // because ASSERT can't be used in a function that returns a value.
  std::unique_ptr<DrevanUpgradeView> open(std::string vmName = "dev") {
    auto model = DrevanUpgradeModel::make({.api = api,
                                           .drevanURL = agentURL(),
                                           .vmName = std::move(vmName),
                                           .onUpgradeComplete = [this] { ++completions; },
                                           .repositoryURL = "https://code.example/orvek/drevan"});
    auto sheet = std::make_unique<DrevanUpgradeView>(model);
    // Set before the sheet is shown, so a followed link ends up in opened, where a test can read
    // it.
    sheet->openURL = [this](const QUrl& url) { opened.push_back(url); };
    sheet->show();
    EXPECT_TRUE(vs.runUntil([&] { return model->autoUpgradeLoaded.peek() && !model->loadingCommits.peek(); }));
    vs.runUntilIdle();
    return sheet;
  }
  // isVisibleTo leaves the sheet's own visibility out and asks only about the widget and its
  // parents below the sheet. A name that isn't found counts as hidden.
  static bool shown(const QWidget& sheet, const char* name) {
    auto* w = sheet.findChild<QWidget*>(QString::fromUtf8(name));
    return w && w->isVisibleTo(&sheet);
  }
  // The placeholder keeps a missing label apart from one with empty text, and it shows up in the
  // failure message.
  static QString text(const QWidget& sheet, const char* name) {
    auto* label = sheet.findChild<QLabel*>(QString::fromUtf8(name));
    return label ? label->text() : QStringLiteral("<none>");
  }
  int completions = 0;
  std::vector<QUrl> opened;
};

TEST_F(DrevanUpgradeViewTest, SectionsForEachKindOfAnswer) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<const char*> visible;
    std::vector<const char*> hidden;
  };
  // The first case has equal tags and no has_update, so there is nothing to install. In the
  // second, headless_shell_update swaps the "current" browser section for the one with a button.
  // The third carries an error and no tags. As open() names the VM "dev", its reinstall block
  // offers the button and not the manual command.
  const Case cases[] = {
      {"up to date", R"({"current_tag":"v1.2","latest_tag":"v1.2","headless_shell_current":"120"})",
       {"drevan-upgrade-up-to-date", "drevan-upgrade-versions", "drevan-upgrade-browser-current-section",
        "drevan-upgrade-auto"},
       {"drevan-upgrade-button", "drevan-upgrade-reinstall", "drevan-upgrade-changelog", "drevan-upgrade-browser"}},
      {"update", R"({"current_tag":"v1.0","latest_tag":"v1.2","has_update":true,"headless_shell_current":"120",
                     "headless_shell_update":true})",
       {"drevan-upgrade-button", "drevan-upgrade-changelog", "drevan-upgrade-browser", "drevan-upgrade-browser-button"},
       {"drevan-upgrade-up-to-date", "drevan-upgrade-reinstall", "drevan-upgrade-browser-current-section"}},
      {"cannot check", R"({"current_version":"0.3","error":"This agent cannot check for updates."})",
       {"drevan-upgrade-reinstall", "drevan-upgrade-server-install-button", "drevan-upgrade-agent-error"},
       {"drevan-upgrade-button", "drevan-upgrade-up-to-date", "drevan-upgrade-manual-command"}},
  };
  for (const Case& c : cases) {
    answerJSON("GET /version-check", c.json);
    // A commit is on offer in every case, so the hidden changelog of the up-to-date case does not
    // come from an empty list.
    answer("GET /version-changelog",
           HttpReply::json(200, R"([{"sha":"abcdef1234","message":"Faster start","author":"a","date":"d"}])"));
    auto sheet = open();
    for (const char* name : c.visible) EXPECT_TRUE(shown(*sheet, name)) << c.name << ": " << name;
    for (const char* name : c.hidden) EXPECT_FALSE(shown(*sheet, name)) << c.name << ": " << name;
  }
}

TEST_F(DrevanUpgradeViewTest, ALoadErrorOffersRetryAndCurrentFallsBackToDev) {
  answer("GET /version-check", HttpReply::json(500, "{}"));
  auto sheet = open();
  EXPECT_TRUE(shown(*sheet, "drevan-upgrade-retry"));
  EXPECT_EQ(text(*sheet, "drevan-upgrade-load-error-text"), "Server returned status 500");
  EXPECT_FALSE(shown(*sheet, "drevan-upgrade-versions"));
  // The answer has to change before the click, or the retry would meet the 500 again. An empty
  // object has neither current_tag nor current_version, which brings out the fallback text.
  answerJSON("GET /version-check", "{}");
  QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("drevan-upgrade-retry")), Qt::LeftButton);
  ASSERT_TRUE(vs.runUntil([&] { return sheet->model()->info.peek().has_value(); }));
  vs.runUntilIdle();
  EXPECT_FALSE(shown(*sheet, "drevan-upgrade-retry"));
  EXPECT_EQ(text(*sheet, "drevan-upgrade-current"), "dev");
}

TEST_F(DrevanUpgradeViewTest, UpgradeShowsTheWaitAndARefusalShowsItsText) {
  answerJSON("GET /version-check", R"({"current_tag":"v1.0","latest_tag":"v1.2","has_update":true})");
  answer("POST /upgrade", HttpReply::text(409, "busy"));
  auto sheet = open();
  auto* upgrade = sheet->findChild<QPushButton*>(QStringLiteral("drevan-upgrade-button"));
  QTest::mouseClick(upgrade, Qt::LeftButton);
  ASSERT_TRUE(vs.runUntil([&] { return sheet->model()->upgradeError.peek().has_value(); }));
  vs.runUntilIdle();
  // The label gives the status alone; the body "busy" does not appear in it.
  EXPECT_EQ(text(*sheet, "drevan-upgrade-error"), "Server returned status 409");
  EXPECT_TRUE(upgrade->isEnabled());
  EXPECT_FALSE(shown(*sheet, "drevan-upgrade-waiting"));

  // The same button now meets an accepting route. This also checks that a new attempt clears the
  // error of the last one.
  answerJSON("POST /upgrade", "{}");
  QTest::mouseClick(upgrade, Qt::LeftButton);
  ASSERT_TRUE(vs.runUntil([&] { return sheet->model()->upgradeStarted.peek(); }));
  vs.runUntilIdle();
  EXPECT_TRUE(shown(*sheet, "drevan-upgrade-waiting"));
  EXPECT_FALSE(shown(*sheet, "drevan-upgrade-button"));
  EXPECT_FALSE(shown(*sheet, "drevan-upgrade-error"));
  EXPECT_EQ(text(*sheet, "drevan-upgrade-waiting-text"), QString::fromUtf8("Upgrading\u2026"));
  // Must be in place before the clock moves: a version check made from here on reads v1.2, the
  // version the upgrade was aiming for, and that completes it.
  answerJSON("GET /version-check", R"({"current_tag":"v1.2","latest_tag":"v1.2"})");
  vs.advance(1.5);
  ASSERT_TRUE(vs.runUntil([&] { return completions == 1; }));
  vs.runUntilIdle();
  EXPECT_TRUE(shown(*sheet, "drevan-upgrade-up-to-date"));
}

TEST_F(DrevanUpgradeViewTest, TheSwitchSavesAndPutsItselfBackOnAFailure) {
  answerJSON("GET /version-check", R"({"current_tag":"v1.2"})");
  answerJSON("GET /settings", R"({"auto_upgrade":"TRUE"})");
  answer("POST /settings", HttpReply::json(500, "{}"));
  auto sheet = open();
  auto* toggle = sheet->findChild<QCheckBox*>(QStringLiteral("drevan-upgrade-auto-toggle"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->isChecked()) << "\"TRUE\" reads as off";
  // The click turns the box on, the save gets a 500, and the box has to end up off again.
  toggle->click();
  // The saving flag is also false before a save begins, so the recorded request is needed as proof
  // that one took place.
  ASSERT_TRUE(vs.runUntil([&] { return !requestsTo("POST", "/settings").empty() && !sheet->model()->autoUpgradeSaving.peek(); }));
  vs.runUntilIdle();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(toggle->isEnabled());
}

TEST_F(DrevanUpgradeViewTest, ReinstallWithoutAVMNameShowsTheCommandToRun) {
  answerJSON("GET /version-check", R"({"current_tag":"v0.1","error":"too old"})");
  auto sheet = open("");
  EXPECT_TRUE(shown(*sheet, "drevan-upgrade-manual-command"));
  EXPECT_FALSE(shown(*sheet, "drevan-upgrade-server-install-button"));
  // With no name to fill in, the command keeps the placeholder <vm>.
  EXPECT_EQ(text(*sheet, "drevan-upgrade-manual-command-text"), "drevan install <vm>");
}

TEST_F(DrevanUpgradeViewTest, AFailedReinstallShowsItsMessageAboveTheButton) {
  answerJSON("GET /version-check", R"({"current_tag":"v0.1","error":"too old"})");
  // This key is a command line, not an HTTP route. Of the two fields in the answer, the label
  // shows message and not the short error code.
  answerJSON("drevan install", R"({"error":"ssh","message":"Could not reach the VM."})");
  auto sheet = open();
  auto* install = sheet->findChild<QPushButton*>(QStringLiteral("drevan-upgrade-server-install-button"));
  QTest::mouseClick(install, Qt::LeftButton);
  ASSERT_TRUE(vs.runUntil([&] { return sheet->model()->serverInstallError.peek().has_value(); }));
  vs.runUntilIdle();
  EXPECT_EQ(text(*sheet, "drevan-upgrade-reinstall-error"), "Could not reach the VM.");
  EXPECT_TRUE(install->isEnabled());
  // The VM name goes into the command in single quotes.
  EXPECT_EQ(commands().back(), "drevan install 'dev'");
}

TEST_F(DrevanUpgradeViewTest, ChangelogRowsAndTheCompareLinkOpenTheRepository) {
  answerJSON("GET /version-check", R"({"current_tag":"v1.0","latest_tag":"v1.2","has_update":true})");
  // The message has four lines, of which the row shows three, and the sha has ten characters, of
  // which it shows eight. The row's object name and its link keep the full sha.
  answer("GET /version-changelog",
         HttpReply::json(200, R"([{"sha":"abcdef1234","message":"one\ntwo\nthree\nfour","author":"a","date":"d"}])"));
  auto sheet = open();
  auto* row = sheet->findChild<QWidget*>(QStringLiteral("drevan-upgrade-commit-abcdef1234"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("drevan-upgrade-commit-message"))->text(), "one\ntwo\nthree");
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("drevan-upgrade-commit-sha"))->text(), "abcdef12");
  QTest::mouseClick(row, Qt::LeftButton);
  auto* compare = sheet->findChild<QLabel*>(QStringLiteral("drevan-upgrade-compare"));
  ASSERT_TRUE(compare && compare->isVisibleTo(sheet.get()));
  // Emitting the signal stands in for a click on the anchor inside the label, which would need its
  // pixel position.
  Q_EMIT compare->linkActivated(QStringLiteral("https://code.example/orvek/drevan/compare/v1.0...v1.2"));
  // Stops the test here if a link is missing, since the next lines index into opened. The row was
  // clicked first, so its commit link comes first.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].toString(), "https://code.example/orvek/drevan/commit/abcdef1234");
  EXPECT_EQ(opened[1].toString(), "https://code.example/orvek/drevan/compare/v1.0...v1.2");
  EXPECT_TRUE(compare->text().contains("View full diff on GitHub"));
}

}  // namespace
