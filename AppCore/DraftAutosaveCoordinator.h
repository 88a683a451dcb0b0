#pragma once

// Debounced background saving of a composer draft: each change restarts a timer, equal values are not saved twice,
// one save runs at a time, and failed saves back off exponentially up to a cap. Main thread only.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"

namespace orvek {

class DraftAutosaveCoordinator : public std::enable_shared_from_this<DraftAutosaveCoordinator> {
 public:
  // Stores one draft value; throws on failure.
  using SaveFunction = std::function<QCoro::Task<void>(std::string)>;
  // Waits for a duration; throws (for example platform::CancellationError) when the token is cancelled.
  using SleepFunction = std::function<QCoro::Task<void>(platform::Duration, platform::CancellationToken)>;

  // The model's own values: 0.6 s debounce, 10 s cap.
  static constexpr double kDefaultBaseDelaySeconds = 0.6;
  static constexpr double kDefaultMaxDelaySeconds = 10;

  static std::shared_ptr<DraftAutosaveCoordinator> create(platform::Duration baseDelay, platform::Duration maxDelay,
                                                          SleepFunction sleep, SaveFunction save);
  // Sleeps on the shared scheduler's clock.
  static SleepFunction schedulerSleep();

  ~DraftAutosaveCoordinator();
  DraftAutosaveCoordinator(const DraftAutosaveCoordinator&) = delete;
  DraftAutosaveCoordinator& operator=(const DraftAutosaveCoordinator&) = delete;

  void schedule(std::string value);
  // Stops the timer and drops the pending value; a save in flight finishes.
  void cancel();
  platform::Duration currentDelay() const;
  // Saves the pending value now when allowed (called by the timer).
  QCoro::Task<void> flush();

  bool inFlight() const { return inFlight_; }
  const std::optional<std::string>& pendingValue() const { return pendingValue_; }
  const std::optional<std::string>& lastSaved() const { return lastSaved_; }
  std::int64_t failureCount() const { return failureCount_; }
  bool hasTimer() const { return timerTask_.isValid() && !timerTask_.isFinished(); }

 private:
  DraftAutosaveCoordinator(platform::Duration baseDelay, platform::Duration maxDelay, SleepFunction sleep,
                           SaveFunction save);
  void startTimer(platform::Duration after);

  SaveFunction save_;
  platform::Duration baseDelay_;
  platform::Duration maxDelay_;
  SleepFunction sleep_;
  platform::TaskHandle<> timerTask_;
  bool inFlight_ = false;
  std::optional<std::string> pendingValue_;
  std::optional<std::string> lastSaved_;
  std::int64_t failureCount_ = 0;
};

}  // namespace orvek
