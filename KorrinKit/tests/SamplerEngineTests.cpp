// Real runs of the sampler thread over this test process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "KorrinKit/SamplerEngine.h"
#include "KorrinKit/ThreadWalker.h"
#include "Platform/ThreadName.h"

using namespace KorrinKit;

namespace {

struct Collected {
  std::mutex mutex;
  std::vector<RawCapture> finished;
  std::vector<RawCapture> checkpoints;
  std::vector<std::pair<double, std::int64_t>> progress;
  std::atomic<bool> done{false};
};

void collectInto(SamplerEngine& engine, Collected& out) {
  engine.onFinished = [&out](RawCapture c) {
    std::lock_guard lock(out.mutex);
    out.finished.push_back(std::move(c));
    out.done = true;
  };
  engine.onCheckpoint = [&out](RawCapture c) {
    std::lock_guard lock(out.mutex);
    out.checkpoints.push_back(std::move(c));
  };
  engine.onProgress = [&out](double elapsed, std::int64_t count) {
    std::lock_guard lock(out.mutex);
    out.progress.emplace_back(elapsed, count);
  };
}

// Spins on the calling thread (so it has a stack to sample) until the run has finished; a safety limit, not a timing.
void waitFor(Collected& out) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!out.done && std::chrono::steady_clock::now() < limit) {
  }
}

TEST(SamplerEngine, AStopBeforeTheFirstTickGivesOneEmptyCapture) {
  Collected out;
  auto engine = std::make_shared<SamplerEngine>(100, 30);
  collectInto(*engine, out);
  engine->buildLabel = "label";
  engine->stopFlag.set();
  engine->start();
  waitFor(out);
  std::lock_guard lock(out.mutex);
  ASSERT_EQ(out.finished.size(), 1u);
  EXPECT_TRUE(out.finished[0].samples.empty());
  EXPECT_EQ(out.finished[0].buildLabel, "label");
  EXPECT_EQ(out.finished[0].mainThreadID, currentThreadID());
  EXPECT_GE(out.finished[0].duration, 0);
  EXPECT_TRUE(out.progress.empty());
  EXPECT_TRUE(out.checkpoints.empty());
}

TEST(SamplerEngine, ARunSamplesTheStartingThreadAndReportsAsItGoes) {
  Collected out;
  // A named thread busy for the whole run, beside the starting one.
  std::atomic<std::uint64_t> workerID{0};
  std::thread worker([&] {
    platform::nameCurrentThread("sampled-worker");
    workerID = currentThreadID();
    while (!out.done) {
    }
  });
  while (workerID == 0) {
  }
  // A tick can miss a thread on a loaded machine, so the run goes on until a checkpoint holds samples of both
  // threads, and is then stopped (its length only ends a test that fails).
  auto engine = std::make_shared<SamplerEngine>(100, 120);
  collectInto(*engine, out);
  engine->checkpointInterval = 0.2;
  engine->onCheckpoint = [&out, &workerID, stop = &engine->stopFlag, main = currentThreadID()](RawCapture c) {
    bool sawMainThread = false, sawWorker = false;
    for (const auto& s : c.samples) {
      sawMainThread |= s.threadID == main;
      sawWorker |= s.threadID == workerID;
    }
    if (sawMainThread && sawWorker) stop->set();
    std::lock_guard lock(out.mutex);
    out.checkpoints.push_back(std::move(c));
  };
  engine->start();
  waitFor(out);
  worker.join();
  std::lock_guard lock(out.mutex);
  ASSERT_EQ(out.finished.size(), 1u);
  const RawCapture& capture = out.finished[0];
  // Every sampled thread is named as the kernel names it.
  EXPECT_EQ(capture.threadNames.count(workerID), 1u);
  if (capture.threadNames.count(workerID)) {
    EXPECT_EQ(capture.threadNames.at(workerID), "sampled-worker");
  }
  EXPECT_EQ(capture.threadNames.count(*capture.mainThreadID), 1u);
  for (const auto& s : capture.samples) EXPECT_EQ(capture.threadNames.count(s.threadID), 1u) << s.threadID;
  ASSERT_FALSE(out.progress.empty());  // the first tick always reports
  for (std::size_t i = 1; i < out.progress.size(); ++i) {
    EXPECT_GE(out.progress[i].first - out.progress[i - 1].first, 0.1 - 1e-6);
  }
  bool sawMain = false;
  for (const auto& s : capture.samples) {
    sawMain |= s.threadID == *capture.mainThreadID;
    EXPECT_GE(s.addresses.size(), 1u);
    EXPECT_LE(s.addresses.size(), 128u);
  }
  EXPECT_TRUE(sawMain);
  for (const auto& checkpoint : out.checkpoints) {  // each holds every sample so far
    ASSERT_LE(checkpoint.samples.size(), capture.samples.size());
    EXPECT_TRUE(std::equal(checkpoint.samples.begin(), checkpoint.samples.end(), capture.samples.begin()));
  }
}

}  // namespace
