#pragma once

// The profiler's controller: starts and stops captures, names their addresses incrementally on the run's own
// executor, saves a checkpoint of the run every few seconds and the whole run at its end, and publishes what the
// profiler screens show. Main thread only; the app makes one and every profiler screen drives it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "KorrinKit/KorrinProfile.h"
#include "KorrinKit/KorrinStore.h"
#include "KorrinKit/SamplerEngine.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class SerialExecutor;
}

namespace KorrinKit {

class Symbolicator;

struct KorrinPhase {
  enum class Kind { idle, running, symbolicating, finished };
  Kind kind = Kind::idle;
  double elapsed = 0;  // running only
  double total = 0;    // running only

  static KorrinPhase running(double elapsed, double total) { return {Kind::running, elapsed, total}; }
  bool operator==(const KorrinPhase&) const = default;
};

// The symbolication state of one run: one executor, one symbolicator, every sample named so far.
class SymbolicationAccumulator {
 public:
  SymbolicationAccumulator();
  ~SymbolicationAccumulator();

  // Names the samples of `raw` not named yet (the raw list only grows during a run) and gives the whole list.
  QCoro::Task<std::vector<KorrinSample>> symbolicate(std::vector<RawSample> raw);
  // Runs `fn` on the accumulator's executor (tests read the symbolicator there).
  QCoro::Task<void> runOnExecutor(std::function<void(Symbolicator&)> fn);

 private:
  std::unique_ptr<Symbolicator> symbolicator_;
  std::vector<KorrinSample> samples_;
  // Declared last, so it goes first: the job it is running ends before what the job uses.
  std::unique_ptr<platform::SerialExecutor> executor_;
};

class KorrinProfiler : public std::enable_shared_from_this<KorrinProfiler> {
 public:
  using EngineFactory = std::function<std::shared_ptr<SamplerEngine>(double rateHz, double duration)>;

  // `engines` makes each run's sampler (tests pass engines that do not sample).
  static std::shared_ptr<KorrinProfiler> make(std::shared_ptr<KorrinStore> store, EngineFactory engines = {});
  ~KorrinProfiler();

  platform::Observed<KorrinPhase> phase;
  platform::Observed<std::shared_ptr<const KorrinProfile>> profile;
  platform::Observed<std::int64_t> liveSampleCount{0};
  platform::Observed<std::vector<KorrinSavedRun>> savedRuns;

  double sampleRateHz = 100;
  double defaultDuration = 30;
  std::string buildLabel;

  KorrinStore& store() const { return *store_; }
  const std::string& currentRunID() const;
  bool isRunning() const { return phase.peek().kind == KorrinPhase::Kind::running; }
  const std::shared_ptr<SamplerEngine>& engine() const { return engine_; }

  void start(std::optional<double> duration = std::nullopt);
  void stop();
  void reset();
  void loadSavedRun(const KorrinSavedRun& run);
  void deleteSavedRun(const KorrinSavedRun& run);
  void clearSavedRuns();
  void reloadSavedRuns();
  // Marks runs a previous process left unfinished as recovered; refused while a run of this process is under way.
  void recoverInterruptedRuns();

  // True while a checkpoint is being named or saved.
  bool checkpointInFlight() const { return checkpointInFlight_; }

 private:
  struct Run;
  KorrinProfiler(std::shared_ptr<KorrinStore> store, EngineFactory engines);

  void applyProgress(const std::shared_ptr<Run>& run, double elapsed, std::int64_t count);
  void requestCheckpoint(const std::shared_ptr<Run>& run, RawCapture capture);
  void finish(const std::shared_ptr<Run>& run, RawCapture capture);

  std::shared_ptr<KorrinStore> store_;
  EngineFactory engines_;
  std::shared_ptr<Run> run_;  // the current run (or the last one)
  std::shared_ptr<SamplerEngine> engine_;
  bool checkpointInFlight_ = false;
  platform::TaskScope tasks_;
};

// A profile from a capture, its named samples, the run's rate and label (the capture's own label when empty).
KorrinProfile makeProfile(const RawCapture& capture, double rateHz, const std::string& label,
                          std::vector<KorrinSample> samples);

}  // namespace KorrinKit
