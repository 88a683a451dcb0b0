// The composer bar's models on the virtual clock: settings changes run one after another, the running-work poll,
// stopping a job, and the VM picker's rows and highlight.
#include <gtest/gtest.h>

#include <deque>

#include "App/Composer/ComposerSettingsMenu.h"
#include "App/Composer/RunningWork.h"
#include "App/Composer/VMPicker.h"
#include "DrevanKit/APIError.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

// A conversation whose changes each take `delay` seconds; records start and end of each.
class FakeSettings final : public ComposerSettingsBackend {
 public:
  std::vector<std::string> log;
  // Compared with the whole recorded text, such as "update fast", so it must carry the prefix that
  // the calling method adds. While unset it equals no text and no change fails.
  std::optional<std::string> failOn;
  double delay = 1.0;

  ComposerSettingsState state() const override { return {}; }
  // Plain functions that hand the coroutine only an index, so no string parameter lives in a coroutine frame.
  QCoro::Task<void> switchModel(std::optional<std::string> model, std::optional<ThinkingLevel> level) override {
    // The level is dereferenced only when there is no model, so a call must bring at least one of
    // the two. If both come, only the model is recorded.
    return step(model ? "model " + *model : "level " + std::string(DrevanWire::rawValue(*level)));
  }
  QCoro::Task<void> applyProfile(std::string name) override { return step("profile " + name); }
  QCoro::Task<void> saveProfile(std::string name, bool asNew) override {
    return step((asNew ? "new " : "update ") + name);
  }

 private:
  // Grows and is never trimmed, so an index handed to a sleeping coroutine stays good even when a
  // later change makes the vector reallocate.
  std::vector<std::string> names_;
  // Copies the text before the coroutine starts, since the reference may be to a temporary that
  // dies when the caller returns, long before the sleep ends.
  QCoro::Task<void> step(const std::string& what) {
    names_.push_back(what);
    return stepAt(names_.size() - 1);
  }
  QCoro::Task<void> stepAt(std::size_t index) {
    log.push_back("start " + names_[index]);
    co_await platform::sleep(platform::seconds(delay));
    log.push_back("end " + names_[index]);
    // Checked after the "end" entry, so a failing change still logs both its start and its end and
    // takes the full delay before it throws.
    if (failOn == names_[index]) {
      DrevanKit::HTTPFailureDetails details;
      details.statusCode = 400;
      details.serverMessage = "model is busy";
      throw DrevanKit::APIError::httpFailure(details);
    }
  }
};

// Each test gets a clock of its own that moves only when the test advances it, so waits of seconds
// cost no real time and limits can be checked exactly.
class ComposerModelsTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  // Declared after the scheduler it installs: members are destroyed in reverse order, so it goes
  // first, while the scheduler still exists.
  platform::ScopedScheduler installed{vs};
};

// Three changes are asked for without a pause. Had they overlapped, the three starts would stand
// in the log before the first end.
TEST_F(ComposerModelsTest, SettingsChangesRunOneAfterAnotherSoTheLastPickWins) {
  auto backend = std::make_shared<FakeSettings>();
  ComposerSettingsMenuModel menu(backend);
  menu.changeModel("beta", std::nullopt);
  menu.changeModel(std::nullopt, ThinkingLevel::low);
  menu.switchProfile("fast");
  vs.runUntilIdle();
  // Three changes of one second each need three seconds, so ten leave room for the whole queue.
  vs.advance(platform::seconds(10));
  EXPECT_EQ(backend->log, (std::vector<std::string>{"start model beta", "end model beta", "start level low",
                                                    "end level low", "start profile fast", "end profile fast"}));
  EXPECT_EQ(menu.failure.peek(), std::nullopt);
}

TEST_F(ComposerModelsTest, AFailedChangeShowsItsTitleAndTheServersMessage) {
  auto backend = std::make_shared<FakeSettings>();
  // The "update " prefix is logged only when saveProfile gets asNew as false, so this also checks
  // that updateProfile saves over the existing profile.
  backend->failOn = "update fast";
  ComposerSettingsMenuModel menu(backend);
  menu.updateProfile("fast");
  vs.runUntilIdle();
  vs.advance(platform::seconds(2));
  ASSERT_TRUE(menu.failure.peek());
  EXPECT_EQ(menu.failure.peek()->title, "Couldn\u2019t Save Profile");
  EXPECT_EQ(menu.failure.peek()->message, "model is busy");
  menu.dismissFailure();
  EXPECT_EQ(menu.failure.peek(), std::nullopt);
}

// A conversation whose job list is scripted; records every load and stop.
class FakeWork final : public RunningWorkBackend {
 public:
  // Read at the moment of each load, so a test can swap the list between two loads to play a job
  // ending.
  std::vector<BackgroundJobInfo> current;
  int loads = 0;
  std::vector<std::string> killed;
  bool failKill = false;
  std::vector<std::string> opened;

  QCoro::Task<std::vector<BackgroundJobInfo>> loadBackgroundJobs() override {
    ++loads;
    co_return current;
  }
  QCoro::Task<void> killBackgroundJob(std::string jobID) override {
    // Recorded before the refusal, so a failed stop still counts as an attempt.
    killed.push_back(jobID);
    if (failKill) throw std::runtime_error("kill refused");
    co_return;
  }
  void selectConversation(const std::string& id) override { opened.push_back(id); }
};

BackgroundJobInfo job(std::string id, std::string tail = {}) { return {id, "npm run " + id, std::move(tail), {}}; }

TEST_F(ComposerModelsTest, TheJobListLoadsAtOnceThenEveryThreeSecondsAndRestartsOnANewCount) {
  auto backend = std::make_shared<FakeWork>();
  backend->current = {job("a")};
  RunningWorkModel work(backend);
  EXPECT_EQ(work.headerJobCount(2), 2);  // before the first load: the conversation's count
  work.start(2);
  vs.runUntilIdle();
  EXPECT_EQ(backend->loads, 1);
  ASSERT_TRUE(work.jobs.peek());
  // Once a list is loaded its size wins over the count passed in: one job is listed, so the answer
  // is 1 though 2 is given.
  EXPECT_EQ(work.headerJobCount(2), 1);
  // 2.9 and then 0.1 seconds close in on the poll from both sides: nothing just before three
  // seconds, one load right at them.
  vs.advance(platform::seconds(2.9));
  EXPECT_EQ(backend->loads, 1);
  vs.advance(platform::seconds(0.1));
  EXPECT_EQ(backend->loads, 2);
  work.setRunningJobCount(3);  // a new count reloads at once
  vs.runUntilIdle();
  EXPECT_EQ(backend->loads, 3);
  work.setRunningJobCount(3);  // the same count does not
  vs.runUntilIdle();
  EXPECT_EQ(backend->loads, 3);
  work.stop();
  // Thirty seconds would hold ten polls, so an unchanged count shows that the loop has ended.
  vs.advance(platform::seconds(30));
  EXPECT_EQ(backend->loads, 3);
}

TEST_F(ComposerModelsTest, StoppingAJobReloadsHalfASecondLaterOrShowsTheError) {
  auto backend = std::make_shared<FakeWork>();
  backend->current = {job("a"), job("b")};
  RunningWorkModel work(backend);
  work.stopJob("a");
  // Checked before the scheduler runs: the mark is set within the call itself, not once the
  // backend answers.
  EXPECT_TRUE(work.stopping.peek().contains("a"));
  vs.runUntilIdle();
  EXPECT_EQ(backend->killed, std::vector<std::string>{"a"});
  // Changed after the kill but before the reload, so the single job seen below can only come from
  // that reload.
  backend->current = {job("b")};
  vs.advance(platform::seconds(0.4));
  EXPECT_EQ(backend->loads, 0);
  vs.advance(platform::seconds(0.1));
  EXPECT_EQ(backend->loads, 1);
  ASSERT_TRUE(work.jobs.peek());
  EXPECT_EQ(work.jobs.peek()->size(), 1u);
  EXPECT_FALSE(work.stopping.peek().contains("a"));

  backend->failKill = true;
  work.stopJob("b");
  vs.runUntilIdle();
  EXPECT_EQ(work.stopError.peek(), "kill refused");
  // A refused stop drops the mark without the half-second wait, so the job does not stay shown as
  // stopping.
  EXPECT_FALSE(work.stopping.peek().contains("b"));
  backend->failKill = false;
  work.stopJob("b");  // a second stop clears the error at once
  EXPECT_EQ(work.stopError.peek(), std::nullopt);
}

TEST_F(ComposerModelsTest, OutputLinesExpandingAndSubagents) {
  EXPECT_EQ(RunningWorkRules::summaryText(3, 1), "3 jobs \u00b7 1 subagent");
  EXPECT_EQ(RunningWorkRules::summaryText(1, 0), "1 job");
  EXPECT_EQ(RunningWorkRules::summaryText(0, 2), "2 subagents");
  EXPECT_EQ(RunningWorkRules::summaryText(0, 0), "");
  // A closing newline yields an empty last line, which counts as a line too.
  EXPECT_EQ(RunningWorkRules::outputLines("a\nb\n"), (std::vector<std::string>{"a", "b", ""}));
  // Four lines is the most shown collapsed: four need no toggle, five get one, and the collapsed
  // text keeps the last four, dropping "1".
  EXPECT_EQ(RunningWorkRules::expandTitle("1\n2\n3\n4", false), std::nullopt);
  EXPECT_EQ(RunningWorkRules::expandTitle("1\n2\n3\n4\n5", false), "Show all 5 lines");
  EXPECT_EQ(RunningWorkRules::expandTitle("1\n2\n3\n4\n5", true), "Show less");
  EXPECT_EQ(RunningWorkRules::shownOutput("1\n2\n3\n4\n5", false), "2\n3\n4\n5");
  EXPECT_EQ(RunningWorkRules::shownOutput("1\n2\n3\n4\n5", true), "1\n2\n3\n4\n5");

  auto backend = std::make_shared<FakeWork>();
  RunningWorkModel work(backend);
  work.toggleExpanded("a");
  EXPECT_TRUE(work.expanded.peek().contains("a"));
  work.toggleExpanded("a");
  EXPECT_FALSE(work.expanded.peek().contains("a"));
  std::vector<std::string> order;
  // With no callback for opening, the backend selects the conversation. With one, as for "s2"
  // below, the callback gets the id instead and the backend is left alone. The dismissal comes
  // first.
  work.openSubagent("s1", [&] { order.push_back("dismiss"); }, {});
  EXPECT_EQ(order, std::vector<std::string>{"dismiss"});
  EXPECT_EQ(backend->opened, std::vector<std::string>{"s1"});
  work.openSubagent("s2", [&] { order.push_back("dismiss"); }, [&](const std::string& id) { order.push_back(id); });
  EXPECT_EQ(order, (std::vector<std::string>{"dismiss", "dismiss", "s2"}));
  EXPECT_EQ(backend->opened, std::vector<std::string>{"s1"});
}

VMPickerChoice choice(std::string name, DrevanWire::VMShareKind kind = DrevanWire::VMShareKind::own) {
  VMPickerChoice c;
  c.vmName = std::move(name);
  c.emoji = "x";
  c.shareKind = kind;
  return c;
}

std::vector<std::string> ids(const std::vector<VMPickerRow>& rows) {
  std::vector<std::string> out;
  // The "New VM" row is told by its kind and written as "+", so the expected lists need not know
  // its id.
  for (const auto& r : rows) out.push_back(r.kind == VMPickerRow::Kind::newVM ? "+" : r.id());
  return out;
}

TEST_F(ComposerModelsTest, VMPickerRowsHighlightAndChoosing) {
  const auto now = platform::Instant::fromReference(1e9);
  std::vector<std::string> events;
  VMPickerChooser chooser{
      [] { return std::vector<VMPickerChoice>{choice("alpha"), choice("beta"), choice("team1", DrevanWire::VMShareKind::team)}; },
      [&](const std::string& name) { events.push_back("select " + name); },
      [&] { events.push_back("new"); }};
  VMPickerModel picker("beta", chooser, [&] { events.push_back("dismiss"); });
  picker.open(now);
  EXPECT_EQ(ids(picker.rows(now)), (std::vector<std::string>{"+", "alpha", "beta", "team1"}));
  EXPECT_EQ(picker.highlighted.peek(), "beta");
  const auto rows = picker.rows(now);
  // Row 0 is "New VM", so the headers sit on the first row of each section: "alpha" at 1 and
  // "team1" at 3.
  EXPECT_EQ(rows[1].sectionHeader, "Your VMs");  // two sections: each has its header
  EXPECT_EQ(rows[3].sectionHeader, "Team");

  picker.moveHighlight(+1, now);
  picker.moveHighlight(+1, now);  // the last row stays highlighted
  EXPECT_EQ(picker.highlighted.peek(), "team1");
  picker.setQuery("  ", now);  // blanks hide "New VM…" but list everything
  EXPECT_EQ(ids(picker.rows(now)), (std::vector<std::string>{"alpha", "beta", "team1"}));
  // The highlight was on "team1", which is still listed, yet a new query moves it to the first
  // row.
  EXPECT_EQ(picker.highlighted.peek(), "alpha");
  picker.setQuery("zzz", now);
  EXPECT_EQ(picker.highlighted.peek(), std::nullopt);
  EXPECT_EQ(picker.emptyText(now), "No VMs match \u201czzz\u201d");
  picker.commitHighlight(now);  // nothing highlighted: nothing happens
  EXPECT_TRUE(events.empty());
  picker.setQuery("al", now);
  // Only "alpha" matches "al", so Up has nowhere to go and the highlight stays instead of wrapping
  // or clearing.
  picker.moveHighlight(-1, now);
  EXPECT_EQ(picker.highlighted.peek(), "alpha");
  picker.commitHighlight(now);
  EXPECT_EQ(events, std::vector<std::string>{"dismiss"});  // dismissed first, selected on the next turn
  vs.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"dismiss", "select alpha"}));
}

TEST_F(ComposerModelsTest, VMPickerWithoutCandidatesOffersNewVM) {
  const auto now = platform::Instant::fromReference(1e9);
  int newVM = 0;
  // The select and dismiss callbacks are left empty, so committing must cope without them.
  VMPickerModel picker("", VMPickerChooser{[] { return std::vector<VMPickerChoice>{}; }, {}, [&] { ++newVM; }}, {});
  picker.open(now);
  EXPECT_EQ(picker.emptyText(now), "No VMs");
  EXPECT_TRUE(picker.highlighted.peek());
  picker.commitHighlight(now);
  // Counted with no run of the scheduler in between: "New VM" is called within the commit, while
  // choosing a VM waits a turn.
  EXPECT_EQ(newVM, 1);
  // Without a callback for a new VM there is no such row, so row 0 is "a" and takes the highlight
  // when the current name is empty.
  VMPickerModel single("", VMPickerChooser{[] { return std::vector<VMPickerChoice>{choice("a"), choice("b")}; }, {},
                                           {}},
                       {});
  single.open(now);
  EXPECT_EQ(single.rows(now)[0].sectionHeader, std::nullopt);  // one section: no header
  EXPECT_EQ(single.highlighted.peek(), "a");
  single.highlighted.set(std::nullopt);
  single.moveHighlight(-1, now);  // Up with nothing highlighted reaches the last row
  EXPECT_EQ(single.highlighted.peek(), "b");
}

}  // namespace
