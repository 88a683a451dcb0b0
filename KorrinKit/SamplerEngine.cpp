/*
 * Runs a sampling loop on a thread of its own, copying each tick's stacks into one growing list of
 * timestamped samples. Starting the run hands that thread a weak reference, which it turns into a
 * strong one for as long as the loop lasts. Progress, checkpoints and the final result leave
 * through callbacks on the sampler thread, so a slow callback delays the next tick. The stop flag
 * is the only signal sent back into the loop.
 */
#include "KorrinKit/SamplerEngine.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include <pthread.h>

#include "KorrinKit/ThreadWalker.h"
#include "Platform/Clock.h"
#include "Platform/ThreadName.h"

namespace KorrinKit {

namespace {

double monotonicSeconds() { return platform::MediaClock::now(); }

}  // namespace

SamplerEngine::SamplerEngine(double rate, double length)
    : rateHz(rate), duration(length), startedAt(platform::WallClock::now()), origin_(monotonicSeconds()) {}

SamplerEngine::~SamplerEngine() {
  // The thread holds the engine strongly while it samples, so the last owner can only be that thread itself
  // (after onFinished) or an owner whose run never began.
  if (thread_.joinable()) {
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // program, hence the detach.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void SamplerEngine::start() {
  mainThreadID = currentThreadID();
  std::weak_ptr<SamplerEngine> weak = weak_from_this();
  thread_ = std::thread([weak] {
    platform::nameCurrentThread("korrin.sampler");
    // If the engine is already gone, the lock gives null and the thread ends without calling any
    // callback.
    if (auto engine = weak.lock()) engine->run();
  });
}

RawCapture SamplerEngine::capture(const std::vector<RawSample>& samples,
                                  const std::map<std::uint64_t, std::string>& names) const {
  RawCapture out;
  out.threadNames = names;
  out.startedAt = startedAt;
  // Time elapsed so far, so a checkpoint reports less than the finished run.
  out.duration = monotonicSeconds() - origin_;
  out.mainThreadID = mainThreadID;
  out.samples = samples;
  out.buildLabel = buildLabel;
  return out;
}

void SamplerEngine::run() {
  const double deadline = monotonicSeconds() + duration;
  auto records = std::make_unique<RawThreadStack[]>(static_cast<std::size_t>(maxThreads));
  std::vector<RawSample> samples;
  // Each sampled thread's name as the kernel had it when the thread first answered (a thread that ends keeps it).
  std::map<std::uint64_t, std::string> names;
  const double product = duration * rateHz;
  // Converting a non-finite or too large double to an integer is undefined, so such a product just
  // skips the reservation. At 100 Hz for 10 s the product is 1000 and room is made for 4000
  // samples.
  if (std::isfinite(product) && product > 0 &&
      product * 4 < static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    samples.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(product) * 4));
  }
  // Minus infinity makes the first tick report progress at once, while the first checkpoint waits
  // a full interval.
  double lastProgress = -std::numeric_limits<double>::infinity();
  double lastCheckpoint = monotonicSeconds();
  if (!stopFlag.isSet()) {
    const double interval = 1.0 / rateHz;
    for (;;) {
      if (monotonicSeconds() >= deadline) break;
      const double tickStart = monotonicSeconds();
      const double t = tickStart - origin_;
      // A failed tick returns -1, so the loop below adds nothing and the run goes on.
      const std::int32_t filled = sampleThreadStacks(records.get(), maxThreads);
      for (std::int32_t i = 0; i < filled; ++i) {
        const RawThreadStack& record = records[static_cast<std::size_t>(i)];
        if (record.frameCount <= 0) continue;
        if (!names.contains(record.threadID) && record.name[0] != '\0') names[record.threadID] = record.name;
        samples.push_back({record.threadID,
                           std::vector<std::uint64_t>(record.frames, record.frames + record.frameCount), t});
      }
      const double now = monotonicSeconds();
      if (now - lastProgress >= 0.1) {
        lastProgress = now;
        if (onProgress) onProgress(now - origin_, static_cast<std::int64_t>(samples.size()));
      }
      if (onCheckpoint && now - lastCheckpoint >= checkpointInterval) {
        lastCheckpoint = now;
        onCheckpoint(capture(samples, names));
      }
      const double spent = monotonicSeconds() - tickStart;
      // At 100 Hz a tick that took 3 ms sleeps for 7; one that overran its 10 ms starts the next
      // without sleeping, and lost ticks are not made up.
      if (interval - spent > 0) std::this_thread::sleep_for(std::chrono::duration<double>(interval - spent));
      if (stopFlag.isSet()) break;
    }
  }
  // Also reached when the stop flag was set before the loop, then with no samples.
  if (onFinished) onFinished(capture(samples, names));
  records.reset();
}

}  // namespace KorrinKit
