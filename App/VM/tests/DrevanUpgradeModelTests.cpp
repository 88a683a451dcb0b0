// The agent upgrade sheet's model against a loopback agent and service on the virtual clock: the version check and
// changelog, the upgrade with its wait for the agent (1.5 s pauses, the 60 s deadline, a refused upgrade, a dropped
// connection, "Check again" during the wait), the auto-upgrade switch, the browser upgrade, the reinstall through the
// service, the links into the agent's repository and the date text.

#include <gtest/gtest.h>

#include "App/VM/DrevanUpgradeModel.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "VMOperationsTestSupport.h"

using namespace orvek;
using vmopstest::HttpReply;

namespace {

// Runs the upgrade sheet's model against scripted replies and checks its state, the requests it
// sent and, for the waits, the virtual time that passed. A test sets the answers by method and
// path, or by command for the service, makes a model and runs one of its tasks to the end. Tasks
// that wait for a restarting agent are driven in steps of the poll pause, since the clock moves
// only when the test moves it. An upgrade is given the version answer that an earlier check
// stored, so those tests load first, most of them from the pending update below.
constexpr const char* kUpdate =
    R"({"current_tag":"v1.0","latest_tag":"v1.2","has_update":true,"current_commit_time":"2026-12-01T10:00:00Z"})";
// One sha is longer than the eight characters shown in short form and one is shorter; the second
// message has several lines.
constexpr const char* kCommits =
    R"([{"sha":"abcdef1234567","message":"Faster start","author":"a","date":"d"},)"
    R"({"sha":"abc123","message":"one\ntwo\nthree\nfour","author":"a","date":"d"}])";

class DrevanUpgradeModelTest : public vmopstest::VMOperationsFixture {
 protected:
  std::shared_ptr<DrevanUpgradeModel> makeModel(std::string vmName = "dev") {
    // The repository address ends in a slash, and the link tests expect no doubled slash after it.
    return DrevanUpgradeModel::make({.api = api,
                                     .drevanURL = agentURL(),
                                     .vmName = std::move(vmName),
                                     .onUpgradeComplete = [this] { ++completions; },
                                     .repositoryURL = "https://code.example/orvek/drevan/"});
  }
  // Counts from the start of the test, so a test with several steps takes the number before a step
  // and compares the difference.
  std::size_t versionChecks() const { return requestsTo("GET", "/version-check").size(); }
  // Shared by all models a test makes, so loops over cases set it back to zero.
  int completions = 0;
};

TEST_F(DrevanUpgradeModelTest, AppearingChecksWithRefreshLoadsTheChangelogThenTheSetting) {
  answerJSON("GET /version-check", kUpdate);
  answer("GET /version-changelog", HttpReply::json(200, kCommits));
  answerJSON("GET /settings", R"({"auto_upgrade":"true"})");
  auto model = makeModel();
  // One call makes all three requests; the answers have to be in place before it.
  run(model->appear());
  const auto checks = requestsTo("GET", "/version-check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].query, "refresh=true");
  const auto changelog = requestsTo("GET", "/version-changelog");
  ASSERT_EQ(changelog.size(), 1u);
  // Both tags come from the version answer, so the changelog can only be asked for after the check
  // has finished.
  EXPECT_EQ(changelog[0].query, "current=v1.0&latest=v1.2");
  ASSERT_EQ(model->commits.peek().size(), 2u);
  // Cut to eight characters; the next sha has only six and stays whole.
  EXPECT_EQ(DrevanUpgradeModel::shortSha(model->commits.peek()[0].sha), "abcdef12");
  EXPECT_EQ(DrevanUpgradeModel::shortSha(model->commits.peek()[1].sha), "abc123");
  EXPECT_TRUE(model->autoUpgrade.peek());
  EXPECT_TRUE(model->autoUpgradeLoaded.peek());
  EXPECT_FALSE(model->isLoading.peek());
  EXPECT_EQ(DrevanUpgradeModel::status(*model->info.peek()), DrevanUpgradeModel::Status::upgradeControls);
  EXPECT_TRUE(DrevanUpgradeModel::showsChangelog(*model->info.peek()));
}

TEST_F(DrevanUpgradeModelTest, AFailedCheckShowsItsTextAndKeepsAnEarlierAnswer) {
  answer("GET /version-check", HttpReply::json(503, "{}"));
  auto model = makeModel();
  run(model->load(true));
  // With no earlier answer to keep, a failed check leaves the info empty and sets only the error.
  EXPECT_EQ(model->info.peek(), std::nullopt);
  EXPECT_EQ(model->loadError.peek(), std::optional<std::string>("Server returned status 503"));
  // The other fields may be missing: this reply still decodes, and its success clears the error.
  answerJSON("GET /version-check", R"({"current_tag":"v1.2"})");
  run(model->load(true));
  EXPECT_EQ(model->loadError.peek(), std::nullopt);
  // Status 200 with a body that does not decode is a failed check too. The earlier "v1.2" stays
  // next to the new error.
  answer("GET /version-check", HttpReply::text(200, "not json"));
  run(model->load(true));
  ASSERT_TRUE(model->info.peek());
  EXPECT_EQ(model->info.peek()->currentTag, std::optional<std::string>("v1.2"));
  ASSERT_TRUE(model->loadError.peek());
  // The error is meant for the user, so the name of the decoded type must not appear in it.
  EXPECT_EQ(model->loadError.peek()->find("DrevanVersionInfo"), std::string::npos) << "no debug print";
}

// An agent without the version route says so in one sentence, not by its status.
TEST_F(DrevanUpgradeModelTest, AnAgentWithoutTheVersionCheckSaysSoInOneSentence) {
  // 404 and 405 both read as an agent that lacks the route; another failure, such as 503, keeps
  // its status text.
  for (const int status : {404, 405}) {
    SCOPED_TRACE(status);
    answer("GET /version-check", HttpReply::json(status, "{}"));
    auto model = makeModel();
    run(model->load(true));
    ASSERT_TRUE(model->loadError.peek());
    EXPECT_EQ(*model->loadError.peek(),
              "The agent on this VM cannot report its version, so it cannot be checked for updates here.");
  }
}

TEST_F(DrevanUpgradeModelTest, WhatTheSheetShowsForAnAnswer) {
  struct Case {
    const char* name;
    const char* json;
    DrevanUpgradeModel::Status status;
    bool changelog;
    bool browserUpgrade;
    bool browserUpToDate;
    const char* current;
  };
  using S = DrevanUpgradeModel::Status;
  // A pending update comes before an error, and an error counts only when it is not empty. The
  // version text is the tag, else the version, else "dev"; an empty tag that is present still
  // counts, so it shows as an empty text. The changelog needs a latest tag. The browser lines need
  // a current browser version that is not empty, and the update flag then picks between them.
  const Case cases[] = {
      {"update without a latest tag", R"({"current_tag":"v1","has_update":true})", S::upgradeControls, false, false,
       false, "v1"},
      {"update and an error", R"({"current_tag":"v1","latest_tag":"v2","has_update":true,"error":"old"})",
       S::upgradeControls, true, false, false, "v1"},
      {"error only", R"({"current_version":"0.9","error":"cannot check"})", S::reinstall, false, false, false, "0.9"},
      {"empty error", R"({"error":""})", S::upToDate, false, false, false, "dev"},
      {"empty tags count", R"({"current_tag":"","latest_tag":"","has_update":true})", S::upgradeControls, true, false,
       false, ""},
      {"browser update", R"({"headless_shell_current":"120","headless_shell_update":true})", S::upToDate, false, true,
       false, "dev"},
      {"browser up to date", R"({"headless_shell_current":"120"})", S::upToDate, false, false, true, "dev"},
      {"no browser", R"({"headless_shell_current":"","headless_shell_update":true})", S::upToDate, false, false, false,
       "dev"},
  };
  for (const Case& c : cases) {
    const auto info = platform::tryDecodeJson<DrevanVersionInfo>(c.json);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(DrevanUpgradeModel::status(*info), c.status) << c.name;
    EXPECT_EQ(DrevanUpgradeModel::showsChangelog(*info), c.changelog) << c.name;
    EXPECT_EQ(DrevanUpgradeModel::showsBrowserUpgrade(*info), c.browserUpgrade) << c.name;
    EXPECT_EQ(DrevanUpgradeModel::showsBrowserUpToDate(*info), c.browserUpToDate) << c.name;
    EXPECT_EQ(DrevanUpgradeModel::currentVersionText(*info), c.current) << c.name;
  }
  // An update without a latest tag fetches no commits.
  answerJSON("GET /version-check", R"({"current_tag":"v1","has_update":true})");
  auto model = makeModel();
  run(model->load(true));
  // The changelog query needs both tags, so without the latest one no request is sent at all.
  EXPECT_TRUE(requestsTo("GET", "/version-changelog").empty());
}

TEST_F(DrevanUpgradeModelTest, ChangelogFailuresEmptyTheList) {
  auto model = makeModel();
  answer("GET /version-changelog", HttpReply::json(200, kCommits));
  run(model->loadCommits("v1", "v2"));
  ASSERT_EQ(model->commits.peek().size(), 2u);
  // The first reply has one good commit and one without a message. The list decodes as a whole or
  // not at all, so the good one is dropped too.
  for (const auto& reply : {HttpReply::json(200, R"([{"sha":"a","message":"m","author":"x","date":"d"},{"sha":"b"}])"),
                            HttpReply::json(500, "[]"), HttpReply::json(200, "[]")}) {
    answer("GET /version-changelog", reply);
    run(model->loadCommits("v1", "v2"));
    EXPECT_TRUE(model->commits.peek().empty()) << reply.body;
    // Cleared after a failure as well, or the loading indicator would stay.
    EXPECT_FALSE(model->loadingCommits.peek());
  }
}

TEST_F(DrevanUpgradeModelTest, TheWaitEndsWhenTheAgentIsBack) {
  struct Case {
    const char* name;
    std::vector<HttpReply> answers;  // the version checks after the upgrade
    std::size_t checks;
  };
  // The wait ends on a tag other than the old one, or on an answer without a pending update even
  // if the tag is the same. Bad statuses only lead to the next check: 503, 502, then 200 makes
  // three.
  const Case cases[] = {
      {"a new tag after a restart",
       {HttpReply::json(503, "{}"), HttpReply::text(502, "down"), HttpReply::json(200, R"({"current_tag":"v1.2"})")},
       3},
      {"the same tag and no update pending", {HttpReply::json(200, R"({"current_tag":"v1.0"})")}, 1},
  };
  for (const Case& c : cases) {
    answerJSON("GET /version-check", kUpdate);
    answer("GET /version-changelog", HttpReply::json(200, kCommits));
    auto model = makeModel();
    completions = 0;
    run(model->load(true));
    ASSERT_FALSE(model->commits.peek().empty());
    // Taken after the first load, so only the checks of the wait are counted.
    const auto before = versionChecks();
    answer("GET /version-check", c.answers);
    // The clock is virtual, so the time spent can be compared exactly: three checks take 4.5 s and
    // one takes 1.5 s.
    const auto start = vs.now();
    ASSERT_TRUE(drive(model->upgrade(*model->info.peek()), DrevanUpgradeModel::kRestartPollSeconds)) << c.name;
    EXPECT_EQ(versionChecks() - before, c.checks) << c.name;
    // 1.5 s before the first check, 1.5 s between checks.
    EXPECT_EQ(vs.now() - start, platform::seconds(1.5 * static_cast<double>(c.checks))) << c.name;
    EXPECT_FALSE(model->upgradeStarted.peek()) << c.name;
    EXPECT_TRUE(model->commits.peek().empty()) << c.name << ": the old changelog goes";
    // Reported once per upgrade, however many checks the wait took.
    EXPECT_EQ(completions, 1) << c.name;
    const auto upgrades = requestsTo("POST", "/upgrade");
    ASSERT_FALSE(upgrades.empty());
    EXPECT_EQ(upgrades.back().query, "restart=true");
    EXPECT_EQ(upgrades.back().header("X-Drevan-Request"), std::optional<std::string>("1"));
  }
}

// The checks a restarting agent does not answer keep the wait going, each one logged with its reason.
TEST_F(DrevanUpgradeModelTest, UnansweredChecksDuringTheWaitAreLogged) {
  answerJSON("GET /version-check", kUpdate);
  auto model = makeModel();
  run(model->load(true));
  answer("GET /version-check", {HttpReply::json(503, "{}"), HttpReply::json(200, R"({"current_tag":"v1.2"})")});
  // Starts after the first load, so it holds only what the upgrade and its wait log.
  platform::LogCapture capture;
  ASSERT_TRUE(drive(model->upgrade(*model->info.peek()), DrevanUpgradeModel::kRestartPollSeconds));
  EXPECT_EQ(completions, 1);
  std::vector<std::string> failures;
  for (const auto& m : capture.messages()) {
    if (m.starts_with("Checking the restarted agent's version failed: ")) failures.push_back(m);
  }
  // The 503 gives one line and the good answer after it none.
  EXPECT_EQ(failures.size(), 1u) << ::testing::PrintToString(capture.messages());
}

TEST_F(DrevanUpgradeModelTest, AnAgentStillOnTheOldTagWithTheUpdateEndsAtTheDeadline) {
  answerJSON("GET /version-check", kUpdate);
  auto model = makeModel();
  run(model->load(true));
  const auto before = versionChecks();
  const auto start = vs.now();
  // The version answer never changes: the tag stays "v1.0" and the update stays pending, so no
  // check can end the wait.
  ASSERT_TRUE(drive(model->upgrade(*model->info.peek()), DrevanUpgradeModel::kRestartPollSeconds));
  // Checks at 1.5 s, 3 s, ... while before 61.5 s: forty of them.
  EXPECT_EQ(versionChecks() - before, 40u);
  // The fortieth check comes at 60 s. The pause after it ends at 61.5 s, where the deadline stops
  // the wait before another check.
  EXPECT_EQ(vs.now() - start, platform::seconds(61.5));
  // A wait that ran out differs from a refusal: the upgrade still counts as started, and a message
  // explains the state.
  EXPECT_TRUE(model->upgradeStarted.peek()) << "the row keeps its indicator";
  EXPECT_EQ(model->restartStatusMessage.peek(), DrevanUpgradeModel::kTimedOutText);
  EXPECT_EQ(completions, 0);
}

TEST_F(DrevanUpgradeModelTest, ARefusedUpgradeIsShownAndADroppedOneStillWaits) {
  answerJSON("GET /version-check", kUpdate);
  auto model = makeModel();
  run(model->load(true));
  answer("POST /upgrade", HttpReply::text(403, "no"));
  const auto before = versionChecks();
  // A refusal ends the task without a pause, so it needs no steps of the clock.
  run(model->upgrade(*model->info.peek()));
  EXPECT_EQ(model->upgradeError.peek(), std::optional<std::string>("Server returned status 403"));
  // Left unset, so the upgrade can be tried again, as it is below.
  EXPECT_FALSE(model->upgradeStarted.peek());
  EXPECT_FALSE(model->upgrading.peek());
  EXPECT_EQ(versionChecks(), before) << "no wait";

  // The agent exits while it answers: the connection drops, and the upgrade counts as sent.
  server.routeStream("POST", "/upgrade", [](const testsupport::RecordedRequest&,
                                            const std::shared_ptr<testsupport::ResponseStream>& s) { s->abort(); });
  answerJSON("GET /version-check", R"({"current_tag":"v1.2"})");
  ASSERT_TRUE(drive(model->upgrade(*model->info.peek()), DrevanUpgradeModel::kRestartPollSeconds));
  // The new try clears the error of the refused one.
  EXPECT_EQ(model->upgradeError.peek(), std::nullopt);
  // One check was enough, as the first answer of the wait already has the new tag.
  EXPECT_EQ(versionChecks(), before + 1);
  EXPECT_EQ(model->info.peek()->currentTag, std::optional<std::string>("v1.2"));
  EXPECT_EQ(completions, 1);
}

TEST_F(DrevanUpgradeModelTest, CheckAgainDuringTheWaitUpdatesTheSectionsButNotTheWait) {
  answerJSON("GET /version-check", kUpdate);
  auto model = makeModel();
  run(model->load(true));
  // A QCoro task can be moved but not copied. The shared pointer lets the lambda capture it, and
  // the upgrade then waits alongside the test body.
  auto shared = std::make_shared<QCoro::Task<void>>(model->upgrade(*model->info.peek()));
  auto waiting = platform::TaskHandle<void>::start([shared]() -> QCoro::Task<void> { co_await std::move(*shared); });
  ASSERT_TRUE(vs.runUntil([&] { return model->upgradeStarted.peek(); }));
  // Still the old tag with the update pending, so this answer could not end a wait. The error text
  // "x" only marks which answer the sheet shows.
  answerJSON("GET /version-check", R"({"current_tag":"v1.0","latest_tag":"v1.2","has_update":true,"error":"x"})");
  run(model->load(true));
  EXPECT_EQ(model->info.peek()->error, std::optional<std::string>("x")) << "the check's answer is shown";
  EXPECT_TRUE(model->upgradeStarted.peek()) << "only the wait ends the wait";
  // This answer would end the wait, but the wait does not ask until its pause is over.
  answerJSON("GET /version-check", R"({"current_tag":"v1.2"})");
  // Lets one pause of 1.5 s pass, after which the wait makes its own check and finds the new tag.
  vs.advance(1.5);
  ASSERT_TRUE(vs.runUntil([&] { return waiting.isFinished(); }));
  EXPECT_FALSE(model->upgradeStarted.peek());
  EXPECT_EQ(completions, 1);
}

TEST_F(DrevanUpgradeModelTest, AutoUpgradeReadingAndARevertedSave) {
  // Only the exact string "true" turns the switch on. Other letter case, a JSON boolean, a missing
  // key and a failed request all read as off.
  const std::pair<HttpReply, bool> reads[] = {
      {HttpReply::json(200, R"({"auto_upgrade":"true"})"), true},
      {HttpReply::json(200, R"({"auto_upgrade":"TRUE"})"), false},
      {HttpReply::json(200, R"({"other":"true"})"), false},
      {HttpReply::json(200, R"({})"), false},
      {HttpReply::json(200, R"({"auto_upgrade":true})"), false},
      {HttpReply::json(500, "{}"), false},
  };
  for (const auto& [reply, on] : reads) {
    auto model = makeModel();
    answer("GET /settings", reply);
    run(model->loadAutoUpgrade());
    EXPECT_EQ(model->autoUpgrade.peek(), on) << reply.body;
    // Set after a failed read too: it says that the reading has ended, not that it succeeded.
    EXPECT_TRUE(model->autoUpgradeLoaded.peek());
  }

  auto model = makeModel();
  run(model->setAutoUpgrade(true));
  EXPECT_TRUE(model->autoUpgrade.peek());
  auto saves = requestsTo("POST", "/settings");
  ASSERT_EQ(saves.size(), 1u);
  const std::map<std::string, std::string> saved{{"key", "auto_upgrade"}, {"value", "true"}};
  using Settings = std::map<std::string, std::string>;
  // The body is decoded before it is compared, so the order of the keys does not matter.
  EXPECT_EQ(platform::tryDecodeJson<Settings>(saves[0].body), saved);
  EXPECT_EQ(saves[0].header("X-Drevan-Request"), std::optional<std::string>("1"));

  answer("POST /settings", HttpReply::json(500, "{}"));
  // A QCoro task starts when it is called and runs to its first suspension, so the new value and
  // the saving mark are there before any reply is handled.
  auto task = model->setAutoUpgrade(false);
  EXPECT_FALSE(model->autoUpgrade.peek()) << "shown at once";
  EXPECT_TRUE(model->autoUpgradeSaving.peek());
  run(std::move(task));
  // The failed save restores the value from before the call, here the "on" saved above.
  EXPECT_TRUE(model->autoUpgrade.peek()) << "put back";
  EXPECT_FALSE(model->autoUpgradeSaving.peek());
}

TEST_F(DrevanUpgradeModelTest, BrowserUpgradeReplies) {
  struct Case {
    const char* name;
    HttpReply reply;
    std::optional<std::string> success;
    std::optional<std::string> error;
  };
  // With status 200 the upgrade counts as done unless the body has a failing "status"; a body that
  // is empty or not JSON is no failure. A message in the body replaces the standard text in both
  // outcomes.
  const Case cases[] = {
      {"empty object", HttpReply::json(200, "{}"), "Browser upgraded.", std::nullopt},
      {"not JSON", HttpReply::text(200, "done"), "Browser upgraded.", std::nullopt},
      {"a message", HttpReply::json(200, R"({"status":"ok","message":"Browser 121 installed."})"),
       "Browser 121 installed.", std::nullopt},
      {"a failing status with a message", HttpReply::json(200, R"({"status":"error","message":"Disk full"})"),
       std::nullopt, "Disk full"},
      {"a failing status alone", HttpReply::json(200, R"({"status":"failed"})"), std::nullopt,
       "The browser upgrade failed (status failed)."},
      {"a bad status", HttpReply::json(500, "{}"), std::nullopt, "Server returned status 500"},
  };
  answerJSON("GET /version-check", R"({"headless_shell_current":"120","headless_shell_update":true})");
  for (const Case& c : cases) {
    auto model = makeModel();
    answer("POST /upgrade-headless-shell", c.reply);
    const auto before = versionChecks();
    run(model->upgradeBrowser());
    EXPECT_EQ(model->headlessSuccess.peek(), c.success) << c.name;
    EXPECT_EQ(model->headlessError.peek(), c.error) << c.name;
    EXPECT_FALSE(model->headlessUpgrading.peek()) << c.name;
    // After a failure the browser version has not changed, so no check follows.
    EXPECT_EQ(versionChecks() - before, c.success ? 1u : 0u) << c.name << ": a success checks the version again";
  }
  const auto sent = requestsTo("POST", "/upgrade-headless-shell");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("X-Drevan-Request"), std::optional<std::string>("1"));
}

TEST_F(DrevanUpgradeModelTest, ReinstallRepliesAndTheWaitAfterIt) {
  struct Case {
    const char* name;
    HttpReply reply;
    std::optional<std::string> error;
  };
  // Only an "error" that is not empty makes a 200 reply a failure. The message is shown in
  // preference to it: "Could not reach the VM." instead of "ssh".
  const Case cases[] = {
      {"ok", HttpReply::json(200, R"({"status":"ok"})"), std::nullopt},
      {"empty error", HttpReply::json(200, R"({"status":"ok","error":""})"), std::nullopt},
      {"error and message", HttpReply::json(200, R"({"error":"ssh","message":"Could not reach the VM."})"),
       "Could not reach the VM."},
      {"error alone", HttpReply::json(200, R"({"error":"ssh failed"})"), "ssh failed"},
      {"bad status", HttpReply::json(502, "{}"), "Server returned status 502"},
  };
  // The answer from before the reinstall: its tag is what the agent's later answers are compared
  // with, and its error is what offers the reinstall.
  const DrevanVersionInfo old = *platform::tryDecodeJson<DrevanVersionInfo>(R"({"current_tag":"v0.1","error":"old"})");
  for (const Case& c : cases) {
    auto model = makeModel("dev");
    completions = 0;
    answer("drevan install", c.reply);
    answerJSON("GET /version-check", R"({"current_tag":"v1.2"})");
    // Driven for the failing replies too; those end without a wait.
    ASSERT_TRUE(drive(model->installViaService("dev", old), DrevanUpgradeModel::kRestartPollSeconds)) << c.name;
    // The VM name is quoted in the command.
    EXPECT_EQ(commands().back(), "drevan install 'dev'") << c.name;
    EXPECT_EQ(model->serverInstallError.peek(), c.error) << c.name;
    EXPECT_FALSE(model->serverInstalling.peek()) << c.name;
    EXPECT_FALSE(model->serverInstallDone.peek()) << c.name << ": cleared once the agent checks by itself";
    // Only a reinstall that the service accepted and the agent came back from is reported.
    EXPECT_EQ(completions, c.error ? 0 : 1) << c.name;
  }

  // An agent that comes back still unable to check keeps the success line.
  auto model = makeModel("dev");
  answerJSON("drevan install", R"({"status":"ok"})");
  answerJSON("GET /version-check", R"({"current_tag":"v0.2","error":"still old"})");
  // The tag moves from "v0.1" to "v0.2", so the wait ends, but the answer still has an error.
  ASSERT_TRUE(drive(model->installViaService("dev", old), DrevanUpgradeModel::kRestartPollSeconds));
  EXPECT_TRUE(model->serverInstallDone.peek());
}

TEST_F(DrevanUpgradeModelTest, RepositoryLinksEncodeTheirValues) {
  auto model = makeModel();
  // A slash in a sha is encoded, so the value stays one path segment and cannot climb out of
  // "commit/". Encoding would leave ".." as it is, so that value gets no link, and neither does an
  // empty one.
  const std::pair<std::string, std::optional<std::string>> commits[] = {
      {"abc123", "https://code.example/orvek/drevan/commit/abc123"},
      {"a/../../x", "https://code.example/orvek/drevan/commit/a%2F..%2F..%2Fx"},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [sha, url] : commits) {
    const auto link = model->commitURL(sha);
    // Fatal, because the link is dereferenced below when one is expected.
    ASSERT_EQ(link.has_value(), url.has_value()) << sha;
    if (url) {
      // Compared fully encoded, since the default text form of a QUrl may show some escapes
      // decoded.
      EXPECT_EQ(link->toString(QUrl::FullyEncoded).toStdString(), *url);
    }
  }
  EXPECT_EQ(model->compareURL("v1.0", "v1.2")->toString().toStdString(),
            "https://code.example/orvek/drevan/compare/v1.0...v1.2");
  // The tags are encoded one by one, so a space or "?" in them cannot end the path, while the
  // three dots between them stay plain.
  EXPECT_EQ(model->compareURL("v1 0", "v1?x")->toString(QUrl::FullyEncoded).toStdString(),
            "https://code.example/orvek/drevan/compare/v1%200...v1%3Fx");
  EXPECT_EQ(model->compareURL("", "v1"), std::nullopt);

  // The VM name and the callback are left at their defaults, as links need neither.
  auto broken = DrevanUpgradeModel::make({.api = api, .drevanURL = agentURL(), .repositoryURL = "not a url"});
  // A base address that is not usable gives no link instead of a broken one.
  EXPECT_EQ(broken->commitURL("abc"), std::nullopt);
  EXPECT_FALSE(DrevanUpgradeModel::defaultRepositoryURL().empty());
}

TEST(DrevanUpgradeDates, FormatDate) {
  // A fixed locale and time zone keep the expected texts the same on every machine.
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const QTimeZone utc = QTimeZone::utc();
  // Fractions of a second are accepted and dropped. An offset is converted to the given zone:
  // 22:05 at +02:00 is 20:05 UTC, shown as 8:05 PM. A date without a time, or text that is no
  // date, comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-01T10:05:00Z", "Dec 1, 2026, 10:05\u202fAM"},
      {"2026-12-01T10:05:00.250Z", "Dec 1, 2026, 10:05\u202fAM"},
      {"2026-12-01T22:05:00+02:00", "Dec 1, 2026, 8:05\u202fPM"},
      {"2026-12-01", "2026-12-01"},
      {"yesterday", "yesterday"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) {
    std::string got = DrevanUpgradeModel::formatDate(text, us, utc);
    // Locales differ in the space before AM/PM: compare with a plain one.
    for (auto at = got.find("\u202f"); at != std::string::npos; at = got.find("\u202f")) got.replace(at, 3, " ");
    std::string want = shown;
    for (auto at = want.find("\u202f"); at != std::string::npos; at = want.find("\u202f")) want.replace(at, 3, " ");
    EXPECT_EQ(got, want) << text;
  }
}

}  // namespace
