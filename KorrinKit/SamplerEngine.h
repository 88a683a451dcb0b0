#pragma once

// One profiler run: a thread of its own that, at a fixed rate, records the raw stacks of every other thread of the
// process (bare code addresses), and reports progress, checkpoints and the final capture through callbacks that it
// calls on that thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Instant.h"

namespace KorrinKit {

struct RawSample {
  std::uint64_t threadID = 0;
  std::vector<std::uint64_t> addresses;  // innermost first, 1 to 128 entries
  double timestamp = 0;                  // seconds from the engine's startedAt

  bool operator==(const RawSample&) const = default;
};

struct RawCapture {
  platform::Instant startedAt;
  double duration = 0;
  std::optional<std::uint64_t> mainThreadID;
  std::vector<RawSample> samples;
  std::map<std::uint64_t, std::string> threadNames;  // the kernel's name of each sampled thread, when it had one
  std::string buildLabel;
};

// A one-way stop switch shared by the owner's thread and the sampler thread.
class ManagedAtomicFlag {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    flag_ = true;
  }
  bool isSet() const {
    std::lock_guard lock(mutex_);
    return flag_;
  }

 private:
  mutable std::mutex mutex_;
  bool flag_ = false;
};

class SamplerEngine : public std::enable_shared_from_this<SamplerEngine> {
 public:
  SamplerEngine(double rateHz, double duration);
  virtual ~SamplerEngine();
  SamplerEngine(const SamplerEngine&) = delete;
  SamplerEngine& operator=(const SamplerEngine&) = delete;

  const double rateHz;
  const double duration;
  const int maxThreads = 128;

  // Set before start(); called on the sampler thread with copies.
  std::function<void(double elapsed, std::int64_t sampleCount)> onProgress;
  std::function<void(RawCapture)> onFinished;
  std::function<void(RawCapture)> onCheckpoint;
  std::string buildLabel;
  double checkpointInterval = 3.0;

  ManagedAtomicFlag stopFlag;
  const platform::Instant startedAt;
  std::optional<std::uint64_t> mainThreadID;

  // Records the calling thread as the main thread and starts the sampler thread ("korrin.sampler"; the kernel keeps
  // 15 characters of a thread's name), which holds the engine only weakly until its loop begins. The engine must be
  // owned by a shared_ptr.
  virtual void start();
  // The sampling loop; returns after onFinished has been called.
  void run();

 private:
  RawCapture capture(const std::vector<RawSample>& samples, const std::map<std::uint64_t, std::string>& names) const;

  const double origin_;  // startedAt on the monotonic clock: every time of the run is measured from it
  std::thread thread_;
};

}  // namespace KorrinKit
