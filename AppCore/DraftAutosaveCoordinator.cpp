/*
 * Holds the newest draft value and writes it through a caller-supplied save function once a timer
 * runs out. A scheduled value replaces the pending one and restarts the timer, whose end leads to
 * a flush. The flush marks itself in flight, awaits the save, updates the failure count that sets
 * the next delay, and starts another timer if a value is still pending. All this state is unlocked
 * and relies on staying on the main thread.
 */
#include "AppCore/DraftAutosaveCoordinator.h"

#include <cmath>
#include <limits>

#include "Platform/Failure.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"

namespace orvek {

// The constructor is private, so make_shared could not reach it. Shared ownership is required,
// since the timer and flush use weak_from_this and shared_from_this.
std::shared_ptr<DraftAutosaveCoordinator> DraftAutosaveCoordinator::create(platform::Duration baseDelay,
                                                                           platform::Duration maxDelay,
                                                                           SleepFunction sleep, SaveFunction save) {
  return std::shared_ptr<DraftAutosaveCoordinator>(
      new DraftAutosaveCoordinator(baseDelay, maxDelay, std::move(sleep), std::move(save)));
}

DraftAutosaveCoordinator::SleepFunction DraftAutosaveCoordinator::schedulerSleep() {
  return [](platform::Duration duration, platform::CancellationToken token) -> QCoro::Task<void> {
    co_await platform::sleep(duration, std::move(token));
  };
}

DraftAutosaveCoordinator::DraftAutosaveCoordinator(platform::Duration baseDelay, platform::Duration maxDelay,
                                                   SleepFunction sleep, SaveFunction save)
    : save_(std::move(save)), baseDelay_(baseDelay), maxDelay_(maxDelay), sleep_(std::move(sleep)) {}

DraftAutosaveCoordinator::~DraftAutosaveCoordinator() { timerTask_.cancel(); }

platform::Duration DraftAutosaveCoordinator::currentDelay() const {
  if (failureCount_ == 0) return baseDelay_;
  double multiplier;
  if (failureCount_ < 0) {
    multiplier = 0;
  } else if (failureCount_ > 20) {
    // The multiplier stops growing here, which also keeps the shift below within the width of its
    // type.
    multiplier = 1 << 20;
  } else {
    multiplier = static_cast<double>(std::int64_t{1} << failureCount_);
  }
  // Multiplied in floating point and converted back saturating, so a large base delay cannot overflow.
  const platform::Duration grown = platform::seconds(platform::toSeconds(baseDelay_) * multiplier);
  return grown < maxDelay_ ? grown : maxDelay_;
}

void DraftAutosaveCoordinator::schedule(std::string value) {
  platform::assertMainThread();
  pendingValue_ = std::move(value);
  startTimer(currentDelay());
}

void DraftAutosaveCoordinator::cancel() {
  platform::assertMainThread();
  timerTask_.cancel();
  timerTask_ = {};
  pendingValue_.reset();
}

namespace {

const platform::Logger& draftAutosaveLog() {
  static const platform::Logger log("drafts");
  return log;
}

}  // namespace

void DraftAutosaveCoordinator::startTimer(platform::Duration after) {
  timerTask_.cancel();
  std::weak_ptr<DraftAutosaveCoordinator> weak = weak_from_this();
  timerTask_ = platform::TaskHandle<>::startOn(
      platform::mainExecutor(), [weak, after](platform::CancellationToken token) -> QCoro::Task<void> {
        SleepFunction sleep;
        if (auto self = weak.lock()) {
          // Copied out so that the wait needs no reference to the coordinator, which may be
          // destroyed meanwhile.
          sleep = self->sleep_;
        } else {
          co_return;
        }
        // The timer holds the coordinator only weakly while it waits.
        try {
          co_await sleep(after, token);
        } catch (...) {
          // A wait that ends early (cancelled, or its timer gone) is checked below like one that finished.
        }
        if (token.isCancelled()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->flush();
      });
}

QCoro::Task<void> DraftAutosaveCoordinator::flush() {
  platform::assertMainThread();
  // Nothing is lost by returning: the running save starts a new timer when it ends if a value is
  // still pending.
  if (inFlight_) co_return;
  if (!pendingValue_) co_return;
  // A copy, because schedule or cancel may change the pending value while the save is awaited.
  const std::string value = *pendingValue_;
  if (lastSaved_ && *lastSaved_ == value) {
    pendingValue_.reset();
    co_return;
  }
  auto keepAlive = shared_from_this();
  inFlight_ = true;
  bool saved = false;
  try {
    co_await save_(value);
    saved = true;
  } catch (...) {
    // Kept pending: the next try comes after a longer delay.
    platform::logCaughtFailure(draftAutosaveLog(), "saving the draft");
  }
  if (saved) {
    lastSaved_ = value;
    failureCount_ = 0;
    // A different value scheduled during the save stays pending and gets its own timer below.
    if (pendingValue_ && *pendingValue_ == value) pendingValue_.reset();
  } else if (failureCount_ < std::numeric_limits<std::int64_t>::max()) {
    ++failureCount_;
  }
  inFlight_ = false;
  if (pendingValue_) startTimer(currentDelay());
}

}  // namespace orvek
