// The controller's phases and saves, driven by an engine that samples nothing: the test hands it captures.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KorrinKit/KorrinProfiler.h"
#include "KorrinKit/Symbolicator.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using namespace KorrinKit;

namespace {

class FakeEngine : public SamplerEngine {
 public:
  using SamplerEngine::SamplerEngine;
  void start() override { started = true; }
  bool started = false;
};

[[gnu::noinline]]
int korrinCaptureProbe(int x) { return x * 7 + 3; }

// One code address of this program, as a walked stack holds them.
std::uint64_t captureProbeAddress() { return reinterpret_cast<std::uint64_t>(&korrinCaptureProbe) + 1; }

RawCapture captureOf(const SamplerEngine& engine, std::size_t samples, double duration = 1) {
  RawCapture c;
  c.startedAt = engine.startedAt;
  c.duration = duration;
  c.mainThreadID = 11;
  for (std::size_t i = 0; i < samples; ++i) c.samples.push_back({11, {captureProbeAddress(), 0}, 0.01 * double(i)});
  c.buildLabel = engine.buildLabel;
  return c;
}

class KorrinProfilerTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir temp;
  std::shared_ptr<KorrinStore> store = std::make_shared<KorrinStore>(std::filesystem::path(temp.path()));
  std::vector<std::shared_ptr<FakeEngine>> engines;
  std::shared_ptr<KorrinProfiler> profiler = KorrinProfiler::make(store, [this](double rate, double duration) {
    engines.push_back(std::make_shared<FakeEngine>(rate, duration));
    return engines.back();
  });

  FakeEngine& engine() { return *engines.back(); }
  void settle() { vs.runUntil([&] { return !profiler->checkpointInFlight() && vs.pump() == 0; }, std::chrono::seconds(10)); }
  void finishWith(FakeEngine& e, std::size_t samples) {
    e.onFinished(captureOf(e, samples));
    ASSERT_TRUE(vs.runUntil([&] { return profiler->phase.peek().kind != KorrinPhase::Kind::symbolicating; }));
  }
};

TEST_F(KorrinProfilerTest, ARunGoesRunningSymbolicatingFinishedAndIsSaved) {
  profiler->buildLabel = "abc";
  profiler->start();
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_TRUE(engine().started);
  EXPECT_EQ(engine().rateHz, 100);
  EXPECT_EQ(engine().duration, 30);
  EXPECT_EQ(profiler->phase.peek(), KorrinPhase::running(0, 30));

  engine().onProgress(0.5, 42);
  vs.pump();
  EXPECT_EQ(profiler->phase.peek(), KorrinPhase::running(0.5, 30));
  EXPECT_EQ(profiler->liveSampleCount.peek(), 42);

  profiler->start(5);  // ignored while running
  EXPECT_EQ(engines.size(), 1u);

  engine().onFinished(captureOf(engine(), 3));
  vs.pump();
  EXPECT_EQ(profiler->phase.peek().kind, KorrinPhase::Kind::symbolicating);
  engine().onProgress(0.9, 99);  // late: dropped
  ASSERT_TRUE(vs.runUntil([&] { return profiler->phase.peek().kind == KorrinPhase::Kind::finished; }));
  EXPECT_EQ(profiler->liveSampleCount.peek(), 42);
  const auto profile = profiler->profile.peek();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->samples.size(), 3u);
  ASSERT_EQ(profile->samples[0].frames.size(), 1u);  // the stack's end (0) is no frame
  EXPECT_NE(profile->samples[0].frames[0].symbol.str().find("korrinCaptureProbe"), std::string::npos);
  EXPECT_EQ(profile->buildLabel, "abc");
  EXPECT_EQ(profile->mainThreadID, 11u);
  EXPECT_TRUE(profile->threadNames.empty());
  ASSERT_EQ(profiler->savedRuns.peek().size(), 1u);
  EXPECT_TRUE(profiler->savedRuns.peek()[0].complete);
  EXPECT_EQ(profiler->savedRuns.peek()[0].id, profiler->currentRunID());
  EXPECT_FALSE(profiler->engine());
  EXPECT_EQ(store->lastSaveRanOnMainThread(), false);

  const std::string firstID = profiler->currentRunID();
  profiler->start(2);
  EXPECT_FALSE(profiler->profile.peek());
  EXPECT_EQ(profiler->liveSampleCount.peek(), 0);
  EXPECT_NE(profiler->currentRunID(), firstID);
  EXPECT_EQ(engine().duration, 2);
}

TEST_F(KorrinProfilerTest, CheckpointsSaveIncompleteRunsOneAtATimeAndNeverAfterTheFinish) {
  profiler->buildLabel = "one";
  profiler->start();
  FakeEngine& e = engine();
  e.onCheckpoint(captureOf(e, 2));
  e.onCheckpoint(captureOf(e, 3));  // arrives while the first is in flight: dropped
  vs.pump();
  EXPECT_TRUE(profiler->checkpointInFlight());
  settle();
  auto runs = store->list();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].complete);
  EXPECT_EQ(runs[0].sampleCount, 2);
  EXPECT_EQ(store->load(runs[0].id)->buildLabel, "one");
  EXPECT_TRUE(profiler->savedRuns.peek().empty());  // a checkpoint does not touch the screen's list
  EXPECT_FALSE(profiler->profile.peek());

  profiler->buildLabel = "two";
  e.onCheckpoint(captureOf(e, 4));
  e.onFinished(captureOf(e, 6));  // the finish comes right behind the checkpoint
  ASSERT_TRUE(vs.runUntil([&] { return profiler->phase.peek().kind == KorrinPhase::Kind::finished; }));
  settle();
  runs = store->list();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].complete);
  EXPECT_EQ(runs[0].sampleCount, 6);
  EXPECT_EQ(profiler->profile.peek()->buildLabel, "one");  // the label at the start
}

TEST_F(KorrinProfilerTest, AnEarlierRunsFinishDoesNotTakeOverANewerRun) {
  profiler->start();
  auto first = engines.back();
  first->onFinished(captureOf(*first, 2));
  vs.pump();
  ASSERT_EQ(profiler->phase.peek().kind, KorrinPhase::Kind::symbolicating);
  profiler->start();  // allowed while the previous run is being named
  auto second = engines.back();
  ASSERT_TRUE(vs.runUntil([&] { return store->list().size() == 1; }));
  settle();
  EXPECT_TRUE(profiler->isRunning());
  EXPECT_EQ(profiler->engine(), second);
  EXPECT_FALSE(profiler->profile.peek());
}

TEST_F(KorrinProfilerTest, SavedRunsLoadDeleteClearAndRecover) {
  profiler->start();
  finishWith(engine(), 4);
  const auto saved = profiler->savedRuns.peek().at(0);
  profiler->reset();
  EXPECT_EQ(profiler->phase.peek().kind, KorrinPhase::Kind::idle);
  EXPECT_FALSE(profiler->profile.peek());

  profiler->loadSavedRun(saved);
  EXPECT_EQ(profiler->phase.peek().kind, KorrinPhase::Kind::finished);
  EXPECT_EQ(profiler->profile.peek()->samples.size(), 4u);
  profiler->reset();
  profiler->loadSavedRun({"missing", {}, 0, 0, "", true, false});
  EXPECT_EQ(profiler->phase.peek().kind, KorrinPhase::Kind::idle);

  KorrinProfile cut;
  cut.buildLabel = "x";
  store->save(cut, "cut", false, false);  // a run a previous process left unfinished
  profiler->recoverInterruptedRuns();
  ASSERT_EQ(profiler->savedRuns.peek().size(), 2u);
  for (const auto& run : profiler->savedRuns.peek()) EXPECT_TRUE(run.complete);

  profiler->deleteSavedRun(saved);
  EXPECT_EQ(profiler->savedRuns.peek().size(), 1u);
  profiler->clearSavedRuns();
  EXPECT_TRUE(profiler->savedRuns.peek().empty());

  profiler->start();
  store->save(cut, "cut2", false, false);
  profiler->recoverInterruptedRuns();  // refused while a run of this process is under way
  EXPECT_FALSE(store->list().at(0).complete);
  profiler->stop();
  EXPECT_TRUE(engine().stopFlag.isSet());
}

[[gnu::noinline]]
int korrinAccumulatorProbe(int x) { return x * 5 + 2; }

TEST(SymbolicationAccumulator, NamesEachSampleOnceAcrossCheckpoints) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  SymbolicationAccumulator acc;
  const auto probe = reinterpret_cast<std::uint64_t>(&korrinAccumulatorProbe);
  std::vector<RawSample> raw{{1, {probe + 1, 0}, 0}, {1, {probe + 1}, 0.01}};
  auto first = vs.run(acc.symbolicate(raw));
  EXPECT_EQ(first.size(), 2u);
  raw.push_back({2, {probe + 2}, 0.02});
  auto second = vs.run(acc.symbolicate(raw));
  ASSERT_EQ(second.size(), 3u);
  ASSERT_EQ(second[2].frames.size(), 1u);
  EXPECT_NE(second[2].frames[0].symbol.str().find("korrinAccumulatorProbe"), std::string::npos);
  EXPECT_EQ(vs.run(acc.symbolicate({raw[0]})).size(), 3u);  // a shorter capture adds nothing
  std::size_t lookups = 0;
  vs.run(acc.runOnExecutor([&](Symbolicator& s) { lookups = s.lookups(); }));
  EXPECT_EQ(lookups, 2u);  // each address once; 0 is never looked up
}

// An accumulator let go of while its thread names samples (a run dropped as it finishes): the job ends before the
// symbolicator and the samples it uses go (a sanitizer build reports the use of the symbolicator once it is gone).
TEST(SymbolicationAccumulator, LetGoOfWhileNamingItWaitsForTheJob) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto acc = std::make_unique<SymbolicationAccumulator>();
  const auto probe = reinterpret_cast<std::uint64_t>(&korrinAccumulatorProbe);
  std::atomic<bool> started{false}, letGo{false}, finished{false};
  auto job = acc->runOnExecutor([&](Symbolicator& s) {
    started = true;
    while (!letGo) std::this_thread::yield();
    for (std::uint64_t i = 0; i < 20000; ++i) (void)s.frame(probe + 1 + i % 64);
    finished = true;
  });
  while (!started) std::this_thread::yield();
  letGo = true;
  acc.reset();
  EXPECT_TRUE(finished);
  vs.run(std::move(job));
}

// A walked stack can end in words that are no code address (0x1, a stray pointer): they are no frames of the
// sample; its code frames stay, in order.
TEST(SymbolicationAccumulator, WordsThatAreNoCodeAddressAreNoFrames) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  SymbolicationAccumulator acc;
  const auto probe = reinterpret_cast<std::uint64_t>(&korrinAccumulatorProbe) + 1;
  const auto other = reinterpret_cast<std::uint64_t>(&demangledName) + 1;
  auto samples = vs.run(acc.symbolicate({{1, {probe, 0x1, other, 0x5c3f16a864265500ull, 0}, 0}}));
  ASSERT_EQ(samples.size(), 1u);
  ASSERT_EQ(samples[0].frames.size(), 2u);
  EXPECT_EQ(samples[0].frames[0].address, probe);
  EXPECT_EQ(samples[0].frames[1].address, other);
}

}  // namespace
