// The profiler screen's model: texts, the shown thread, the auto-start setting, the export that belongs to its run,
// and saved runs seen by a later process.

#include <gtest/gtest.h>

#include <fstream>

#include "App/Diagnostics/KorrinScreenModel.h"
#include "KorrinKit/SpeedscopeExport.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

using KorrinKit::KorrinProfile;
using KorrinKit::KorrinSavedRun;
using orvek::KorrinScreenModel;
using orvek::KorrinViewMode;

// Stands in for a real sampler: the inherited constructors still take the rate and duration, but
// start() does nothing, so no sample comes from running threads. The tests hand in profiles from
// profileAt instead.
class IdleProfilerEngine : public KorrinKit::SamplerEngine {
 public:
  using SamplerEngine::SamplerEngine;
  void start() override {}
};

// Adds one sample for each entry of threads, so repeating an id gives that thread more weight: {7,
// 8, 8} yields three samples on two threads. The fixed 30 s and 100 Hz reappear in the expected
// header and detail texts.
std::shared_ptr<const KorrinProfile> profileAt(double unixSeconds, std::vector<std::uint64_t> threads,
                                               std::optional<std::uint64_t> main = std::nullopt) {
  auto p = std::make_shared<KorrinProfile>();
  p->startedAt = platform::Instant::fromUnix(unixSeconds);
  p->duration = 30;
  p->sampleRateHz = 100;
  p->mainThreadID = main;
  for (std::uint64_t t : threads) p->samples.push_back({t, {{"work", "orvek", 1}}, 0.01});
  return p;
}

// Members are built in declaration order, and that order matters: the scheduler is installed
// first, the temporary folder exists before the defaults root points into it, the root is set
// before the suite is opened, and makeProfiler() needs the folder's path.
class KorrinScreenModelTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir temp;
  platform::ScopedUserDefaultsRoot root{temp.path()};
  platform::UserDefaults& defaults = platform::UserDefaults::suite("dev.orvek.tests.korrin");
  std::shared_ptr<KorrinKit::KorrinProfiler> profiler = makeProfiler();

  // An encoding the model has asked for but that has not run. Holding both halves lets a test
  // decide when each encoding completes and in which order.
  struct Job {
    std::function<std::string()> encode;
    KorrinScreenModel::Encoded done;
    // The success path: the encoded text and no error. A failing encoding is played by calling
    // done directly with no data and a message.
    void finish() { done(encode(), std::nullopt); }
  };
  std::vector<Job> jobs;

  // Each call opens a new store over the same folder, so a second call sees what the first
  // profiler saved, as a restarted process would.
  std::shared_ptr<KorrinKit::KorrinProfiler> makeProfiler() {
    auto store = std::make_shared<KorrinKit::KorrinStore>(std::filesystem::path(temp.path()) / "KorrinProfiles");
    return KorrinKit::KorrinProfiler::make(store, [](double rate, double duration) {
      return std::make_shared<IdleProfilerEngine>(rate, duration);
    });
  }
  // Every screen built here shares the one profiler, the defaults and the jobs list. The injected
  // runner only queues the work, so an export result appears no earlier than the test finishes its
  // job.
  std::unique_ptr<KorrinScreenModel> screen(std::string label = "a1b2c3d") {
    return std::make_unique<KorrinScreenModel>(
        profiler, defaults, std::move(label), std::filesystem::path(temp.path()) / "tmp",
        [this](std::function<std::string()> encode, KorrinScreenModel::Encoded done) {
          jobs.push_back({std::move(encode), std::move(done)});
        });
  }
};

TEST_F(KorrinScreenModelTest, TextsOfTheFaces) {
  auto model = screen();
  EXPECT_EQ(profiler->buildLabel, "a1b2c3d");
  auto second = screen("no sha (b412)");
  EXPECT_EQ(profiler->buildLabel, "no sha (b412)");  // the last screen built wins
  EXPECT_EQ(model->explanation(),
            "Samples every thread 100 times a second for 30 seconds, then renders a flame graph. Everything stays on "
            "this device.");
  EXPECT_EQ(model->startTitle(), "Start 30s Profile");
  // Seconds left are rounded up and stop at zero: 30 - 29.8 = 0.2 still shows 1, and 31 of 30
  // shows 0. Progress is not capped, since 31 / 30 gives 1.033, and a total of zero yields 0
  // instead of a division by zero.
  const std::tuple<double, double, std::int64_t, double> countdowns[] = {
      {0.99, 30, 30, 0.033}, {29.8, 30, 1, 0.993}, {30, 30, 0, 1}, {31, 30, 0, 1.033}, {0, 0, 0, 0}};
  for (const auto& [elapsed, total, left, progress] : countdowns) {
    const auto c = KorrinScreenModel::countdown(elapsed, total);
    EXPECT_EQ(c.secondsLeft, left) << elapsed;
    EXPECT_NEAR(c.progress, progress, 0.001) << elapsed;
  }
  EXPECT_EQ(KorrinScreenModel::liveCountText(42), "42 samples captured");

  // The last two values are complete and recovered; a complete run that was not recovered carries
  // no badge.
  KorrinSavedRun run{"r1", platform::Instant::fromUnix(0), 30, 2987, "1a2b3c4", true, false};
  EXPECT_EQ(KorrinScreenModel::runDetailText(run), "2987 samples \u00b7 30.0s \u00b7 1a2b3c4");
  run.sampleCount = 12;
  run.duration = 0.4;
  // With an empty label the separator before it goes too, so the text ends after the duration.
  run.buildLabel = "";
  EXPECT_EQ(KorrinScreenModel::runDetailText(run), "12 samples \u00b7 0.4s");
  EXPECT_EQ(KorrinScreenModel::runBadge(run), KorrinScreenModel::RunBadge::none);
  run.recovered = true;
  EXPECT_EQ(KorrinScreenModel::runBadge(run), KorrinScreenModel::RunBadge::recovered);
  run.recovered = false;
  run.complete = false;
  EXPECT_EQ(KorrinScreenModel::runBadge(run), KorrinScreenModel::RunBadge::live);

  EXPECT_EQ(KorrinScreenModel::rawValue(KorrinViewMode::allThreads), "All Threads");
  EXPECT_EQ(KorrinScreenModel::viewModeFromRawValue("Time"), KorrinViewMode::timeOrder);
  // Raw values match by exact case, because they are also the titles of the segments.
  EXPECT_EQ(KorrinScreenModel::viewModeFromRawValue("time"), std::nullopt);
  std::vector<std::string> segments;
  for (auto mode : KorrinScreenModel::allViewModes()) segments.push_back(KorrinScreenModel::rawValue(mode));
  EXPECT_EQ(segments, (std::vector<std::string>{"Flame", "Time", "All Threads"}));
}

TEST_F(KorrinScreenModelTest, TheShownThreadAndTheGraphIdentity) {
  auto model = screen();
  // Thread 7 is the main one with a single sample while thread 8 has two, so this tells the
  // preference for the main thread apart from the fallback to the busiest.
  const auto withMain = profileAt(1000, {7, 8, 8}, 7);
  const auto withoutMain = profileAt(1000, {7, 8, 8});
  EXPECT_EQ(model->shownThread(*withMain), 7u);
  EXPECT_EQ(model->shownThread(*withoutMain), 8u);  // the first of the list: most samples first
  EXPECT_EQ(model->graphIdentity(*withMain), "flame-7");
  model->selectedThread.set(99);  // a thread of an earlier run: shown although the run lacks it
  EXPECT_EQ(model->shownThread(*withMain), 99u);
  model->viewMode.set(KorrinViewMode::timeOrder);
  EXPECT_EQ(model->graphIdentity(*withMain), "time-99");
  // Thread 99 is still selected, yet the identity leaves it out: this mode merges the threads, so
  // the choice makes no difference to the graph.
  model->viewMode.set(KorrinViewMode::allThreads);
  EXPECT_EQ(model->graphIdentity(*withMain), "flame-all");
  EXPECT_EQ(KorrinScreenModel::headerSamplesText(*withMain), "3 samples \u00b7 30.0s");
  // Threads are counted by distinct id, so three samples on 7, 8 and 8 make two threads.
  EXPECT_EQ(KorrinScreenModel::headerThreadsText(*withMain), "2 threads \u00b7 100 Hz");
}

TEST_F(KorrinScreenModelTest, TheSwitchWritesTheSettingAtOnce) {
  EXPECT_FALSE(screen()->autoStartOnLaunch.peek());
  // Building a screen only reads the setting; the key must stay absent until the switch is used.
  EXPECT_FALSE(defaults.object(KorrinKit::KorrinSettings::autoStartOnLaunchKey).has_value());
  auto model = screen();
  model->setAutoStartOnLaunch(true);
  EXPECT_TRUE(KorrinKit::KorrinSettings::autoStartOnLaunch(defaults));
  EXPECT_TRUE(screen()->autoStartOnLaunch.peek());
  model->setAutoStartOnLaunch(false);
  EXPECT_FALSE(KorrinKit::KorrinSettings::autoStartOnLaunch(defaults));
}

TEST_F(KorrinScreenModelTest, AnExportBelongsToItsRun) {
  auto model = screen();
  const auto first = profileAt(1000, {1});
  const auto second = profileAt(2000, {1, 2});
  model->resultsShown(first);
  // Showing a run queues its encoding and returns, so data and URL are still empty here.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(model->exportData.peek());
  EXPECT_FALSE(model->exportURL.peek());
  model->resultsShown(first);  // the same run while the face stays up: no new encoding
  EXPECT_EQ(jobs.size(), 1u);

  // The shown run changes while the first encoding runs; the later run finishes first, the earlier one after.
  model->resultsShown(second);
  ASSERT_EQ(jobs.size(), 2u);
  jobs[1].finish();
  // This result is out of date, as the second run is on screen. Neither the data nor the file may
  // change, which is why the file's name and content are compared as well.
  jobs[0].finish();
  ASSERT_TRUE(model->exportData.peek());
  EXPECT_EQ(*model->exportData.peek(), KorrinKit::SpeedscopeExport::data(*second));
  ASSERT_TRUE(model->exportURL.peek());
  EXPECT_EQ(model->exportURL.peek()->filename().string(), KorrinKit::SpeedscopeExport::fileName(*second));
  std::ifstream file(*model->exportURL.peek());
  std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, *model->exportData.peek());

  // The earlier run's result arriving alone after a switch is dropped too.
  model->resultsShown(first);
  // Returning to the first run queued a third job; its earlier result was dropped, not kept for
  // later.
  jobs[2].finish();
  EXPECT_EQ(*model->exportData.peek(), KorrinKit::SpeedscopeExport::data(*first));
  // Two switches in a row queue job 3 for the second run and job 4 for the first. Finishing job 3
  // must leave the data empty, which also shows that a switch clears the previous export.
  model->resultsShown(second);
  model->resultsShown(first);
  jobs[3].finish();
  EXPECT_FALSE(model->exportData.peek());
  jobs[4].finish();
  EXPECT_EQ(*model->exportData.peek(), KorrinKit::SpeedscopeExport::data(*first));

  // Leaving the face and coming back prepares again; a reset does not drop an encoding under way.
  model->resultsHidden();
  model->resultsShown(first);
  EXPECT_EQ(jobs.size(), 6u);
  model->resultsHidden();
  jobs[5].finish();
  EXPECT_TRUE(model->exportData.peek());
}

TEST_F(KorrinScreenModelTest, FailuresShowInTheAlertAndOKClearsIt) {
  auto model = screen();
  model->resultsShown(profileAt(1000, {1}));
  jobs[0].done(std::nullopt, std::string("encoding failed"));
  EXPECT_EQ(model->exportError.peek(), "encoding failed");
  EXPECT_FALSE(model->exportData.peek());
  EXPECT_FALSE(model->exportURL.peek());
  model->dismissExportError();
  EXPECT_EQ(model->exportError.peek(), std::nullopt);

  // Hiding the face first makes the next resultsShown queue another encoding, although the run has
  // the same start time.
  model->resultsHidden();
  model->resultsShown(profileAt(1000, {1}));
  jobs[1].finish();
  const auto saved = std::filesystem::path(temp.path()) / "chosen.json";
  model->saveExport(saved);
  EXPECT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(model->exportError.peek(), std::nullopt);
  // The parent folder does not exist, so the write fails, and the failure is reported through the
  // same exportError as an encoding failure.
  model->saveExport(std::filesystem::path(temp.path()) / "missing-folder" / "x.json");
  EXPECT_TRUE(model->exportError.peek());
}

TEST_F(KorrinScreenModelTest, SavedRunsAreListedAfterARestart) {
  // profileAt returns a pointer to a const profile, so a copy is needed before the label can be
  // set.
  KorrinProfile finished = *profileAt(1000, {1});
  finished.buildLabel = "a1b2c3d";
  profiler->store().save(finished, "run-finished", true, false);
  KorrinProfile interrupted = *profileAt(2000, {1});
  // Saved with complete false, the state a run is left in when its process ends before the run
  // does.
  profiler->store().save(interrupted, "run-interrupted", false, false);
  profiler.reset();

  // The next process: the interrupted run is marked recovered, and the screen's idle face lists both, newest first.
  profiler = makeProfiler();
  // Recovery comes before the reload, so that the list read below already carries the recovered
  // mark.
  profiler->recoverInterruptedRuns();
  auto model = screen();
  profiler->reloadSavedRuns();
  const auto& runs = profiler->savedRuns.peek();
  ASSERT_EQ(runs.size(), 2u);
  // Order follows the start time, 2000 before 1000, and not the order of saving.
  EXPECT_EQ(runs[0].id, "run-interrupted");
  EXPECT_EQ(KorrinScreenModel::runBadge(runs[0]), KorrinScreenModel::RunBadge::recovered);
  EXPECT_EQ(runs[1].id, "run-finished");
  EXPECT_EQ(KorrinScreenModel::runDetailText(runs[1]), "1 samples \u00b7 30.0s \u00b7 a1b2c3d");
}

}  // namespace
