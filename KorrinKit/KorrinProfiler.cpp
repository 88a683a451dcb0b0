/*
 * Drives a capture from start to saved profile. The engine's callbacks are posted to the main
 * thread, where progress updates the phase, checkpoints are named and saved as incomplete, and the
 * end of the run names the rest, publishes the profile and saves it as complete. Each run has its
 * own Run object with its own accumulator, so a late callback works on the run it belongs to.
 * Comparing that object with run_ decides whether it may still change the published phase and
 * profile. The naming and saving run as coroutines in tasks_ and can overlap with a newer run.
 */
#include "KorrinKit/KorrinProfiler.h"

#include <QtCore/QUuid>

#include "KorrinKit/Symbolicator.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"

namespace KorrinKit {

SymbolicationAccumulator::SymbolicationAccumulator()
    : symbolicator_(std::make_unique<Symbolicator>()),
      executor_(std::make_unique<platform::SerialExecutor>("korrin.symbols")) {}

// Defined here because the header merely declares Symbolicator and SerialExecutor, and unique_ptr
// needs the full types to delete them.
SymbolicationAccumulator::~SymbolicationAccumulator() = default;

QCoro::Task<std::vector<KorrinSample>> SymbolicationAccumulator::symbolicate(std::vector<RawSample> raw) {
  auto work = executor_->run([this, raw = std::move(raw)] {
    // samples_ matches `raw` index by index, so its size tells where to go on: after a checkpoint
    // of 300 samples, a list of 450 has just 300 to 449 named. The list is read and extended on
    // the executor alone, which is why it has no lock.
    if (samples_.size() < raw.size()) {
      samples_.reserve(raw.size());
      for (std::size_t i = samples_.size(); i < raw.size(); ++i) {
        KorrinSample sample{raw[i].threadID, {}, raw[i].timestamp};
        sample.frames.reserve(raw[i].addresses.size());
        for (std::uint64_t address : raw[i].addresses) {
          // A walked stack can hold words that are no code address (its end, a stray pointer): no frame.
          const KorrinFrame& frame = symbolicator_->frame(address);
          if (Symbolicator::isCode(frame)) sample.frames.push_back(frame);
        }
        // Added even when no frame was left, or the indexes would no longer line up with `raw`.
        samples_.push_back(std::move(sample));
      }
    }
    // Gives out a copy; the original stays for the next call to extend.
    return samples_;
  });
  co_return co_await std::move(work);
}

QCoro::Task<void> SymbolicationAccumulator::runOnExecutor(std::function<void(Symbolicator&)> fn) {
  auto work = executor_->run([this, fn = std::move(fn)] { fn(*symbolicator_); });
  co_await std::move(work);
}

KorrinProfile makeProfile(const RawCapture& capture, double rateHz, const std::string& label,
                          std::vector<KorrinSample> samples) {
  KorrinProfile profile;
  profile.startedAt = capture.startedAt;
  profile.duration = capture.duration;
  profile.sampleRateHz = rateHz;
  profile.mainThreadID = capture.mainThreadID;
  profile.samples = std::move(samples);
  profile.threadNames = capture.threadNames;
  profile.buildLabel = label.empty() ? capture.buildLabel : label;
  return profile;
}

// Shared by the engine's callbacks and the tasks, so a replaced run lives on until its last save
// is done.
struct KorrinProfiler::Run {
  std::string id;
  double total = 0;
  std::string label;  // the build label when the run started
  std::shared_ptr<SymbolicationAccumulator> accumulator = std::make_shared<SymbolicationAccumulator>();
  bool finishing = false;  // from here on no checkpoint of this run is saved
};

std::shared_ptr<KorrinProfiler> KorrinProfiler::make(std::shared_ptr<KorrinStore> store, EngineFactory engines) {
  // The constructor is private, which rules out make_shared, and start() needs a shared owner for
  // weak_from_this().
  return std::shared_ptr<KorrinProfiler>(new KorrinProfiler(std::move(store), std::move(engines)));
}

KorrinProfiler::KorrinProfiler(std::shared_ptr<KorrinStore> store, EngineFactory engines)
    : store_(std::move(store)), engines_(std::move(engines)) {
  if (!engines_) {
    engines_ = [](double rate, double duration) { return std::make_shared<SamplerEngine>(rate, duration); };
  }
}

KorrinProfiler::~KorrinProfiler() {
  // The engine may outlive this object, so it is told to stop; callbacks that still arrive find
  // the weak pointer expired and do nothing.
  if (engine_) engine_->stopFlag.set();
}

// run_ is not cleared at the end of a run, so this still gives the last run's id afterwards.
const std::string& KorrinProfiler::currentRunID() const {
  static const std::string none;
  return run_ ? run_->id : none;
}

void KorrinProfiler::start(std::optional<double> duration) {
  platform::assertMainThread();
  // Refuses during sampling but not during symbolicating, so a new run can begin while the
  // previous one is still being named or saved.
  if (isRunning()) return;
  const double total = duration.value_or(defaultDuration);
  profile.set(nullptr);
  liveSampleCount.set(0);
  // Set before the engine starts, since applyProgress drops reports unless the phase is running.
  phase.set(KorrinPhase::running(0, total));
  auto run = std::make_shared<Run>();
  // The checkpoints and the finished save all use this id, so each replaces the one before it in
  // the store.
  run->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  run->total = total;
  run->label = buildLabel;
  run_ = run;
  auto engine = engines_(sampleRateHz, total);
  engine->buildLabel = buildLabel;
  engine_ = engine;
  // The profiler owns the engine and the engine owns the callbacks, so a strong pointer in them
  // would form a cycle and keep both alive.
  std::weak_ptr<KorrinProfiler> weak = weak_from_this();
  // The callbacks run on the sampler thread: each only hands its copy to the main thread.
  engine->onCheckpoint = [weak, run](RawCapture capture) {
    platform::postToMain([weak, run, capture = std::move(capture)]() mutable {
      if (auto self = weak.lock()) self->requestCheckpoint(run, std::move(capture));
    });
  };
  engine->onProgress = [weak, run](double elapsed, std::int64_t count) {
    platform::postToMain([weak, run, elapsed, count] {
      if (auto self = weak.lock()) self->applyProgress(run, elapsed, count);
    });
  };
  engine->onFinished = [weak, run](RawCapture capture) {
    platform::postToMain([weak, run, capture = std::move(capture)]() mutable {
      if (auto self = weak.lock()) self->finish(run, std::move(capture));
    });
  };
  // Comes last: the label and callbacks must be in place before sampling begins.
  engine->start();
}

void KorrinProfiler::applyProgress(const std::shared_ptr<Run>& run, double elapsed, std::int64_t count) {
  // A report that arrives after the run ended, or from an earlier run, is dropped.
  if (!isRunning() || run != run_) return;
  liveSampleCount.set(count);
  phase.set(KorrinPhase::running(elapsed, run->total));
}

void KorrinProfiler::requestCheckpoint(const std::shared_ptr<Run>& run, RawCapture capture) {
  // One checkpoint at a time. One that arrives meanwhile can be dropped, because the raw list
  // grows through the run and a later capture holds those samples too.
  if (checkpointInFlight_ || run->finishing) return;
  checkpointInFlight_ = true;
  // Rate and label are read before the task can suspend, as both are public fields that may change
  // while it waits.
  const double rate = sampleRateHz;
  const std::string label = buildLabel;
  auto store = store_;
  tasks_.start([this, run, rate, label, store, capture = std::move(capture)]() -> QCoro::Task<> {
    auto naming = run->accumulator->symbolicate(capture.samples);
    auto samples = co_await tasks_.guard(std::move(naming));
    // Once the run is finishing its checkpoints are no longer saved, so the finished save stays the last one.
    if (!run->finishing) {
      // The first false lists the run as incomplete until finish() saves it with true. If the
      // process ends before that, this flag is how recoverInterruptedRuns finds the run.
      auto saving = store->saveInBackground(makeProfile(capture, rate, label, std::move(samples)), run->id, false, false);
      co_await tasks_.guard(std::move(saving));
    }
    checkpointInFlight_ = false;
  });
}

void KorrinProfiler::finish(const std::shared_ptr<Run>& run, RawCapture capture) {
  // Set before the task starts, so a checkpoint still waiting for its names sees it on resuming
  // and skips its save.
  run->finishing = true;
  const bool current = run == run_;
  if (current) phase.set(KorrinPhase{KorrinPhase::Kind::symbolicating});
  const double rate = sampleRateHz;
  auto store = store_;
  tasks_.start([this, run, rate, store, capture = std::move(capture)]() -> QCoro::Task<> {
    auto naming = run->accumulator->symbolicate(capture.samples);
    auto samples = co_await tasks_.guard(std::move(naming));
    auto finished = std::make_shared<const KorrinProfile>(makeProfile(capture, rate, run->label, std::move(samples)));
    // A newer run started meanwhile owns the screen: this one is only saved.
    if (run == run_) profile.set(finished);
    // Saved whether or not the run is still current; the store gets its own copy, as the published
    // profile is shared.
    auto saving = store->saveInBackground(*finished, run->id, true, false);
    co_await tasks_.guard(std::move(saving));
    savedRuns.set(store->list());
    // Checked again because a start may have come during the save; engine_ would then be the new
    // run's, and resetting it would lose it.
    if (run == run_) {
      phase.set(KorrinPhase{KorrinPhase::Kind::finished});
      engine_.reset();
    }
  });
}

void KorrinProfiler::stop() {
  // Just raises the flag. The phase stays running until the engine's onFinished reaches finish().
  if (engine_) engine_->stopFlag.set();
}

void KorrinProfiler::reset() {
  if (isRunning()) return;
  profile.set(nullptr);
  liveSampleCount.set(0);
  phase.set(KorrinPhase{});
}

void KorrinProfiler::loadSavedRun(const KorrinSavedRun& run) {
  if (isRunning()) return;
  auto loaded = store_->load(run.id);
  // A run that cannot be loaded leaves the current phase and profile as they are.
  if (!loaded) return;
  profile.set(std::make_shared<const KorrinProfile>(std::move(*loaded)));
  phase.set(KorrinPhase{KorrinPhase::Kind::finished});
}

void KorrinProfiler::deleteSavedRun(const KorrinSavedRun& run) {
  store_->deleteRun(run.id);
  reloadSavedRuns();
}

void KorrinProfiler::clearSavedRuns() {
  store_->clearAll();
  reloadSavedRuns();
}

void KorrinProfiler::reloadSavedRuns() { savedRuns.set(store_->list()); }

void KorrinProfiler::recoverInterruptedRuns() {
  // The checkpoints of a run under way are listed as incomplete as well, and marking them now
  // would wrongly report that run as recovered.
  if (isRunning() || phase.peek().kind == KorrinPhase::Kind::symbolicating) return;
  store_->markIncompleteAsRecovered();
  reloadSavedRuns();
}

}  // namespace KorrinKit
