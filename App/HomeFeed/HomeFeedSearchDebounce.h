#pragma once

// The search field's debounce: the feed filters by a copy of the search text that follows the typed text 0.12 s
// after the last change. Emptying the field applies at once. One pending apply at a time; a newer change cancels the
// older one, and a cancelled apply never runs.
//
//   HomeFeedSearchDebounce debounce(clock, [&](const std::string& text) { model.debouncedSearchQuery.set(text); });
//   debounce.textChanged("abc");   // applies "abc" 0.12 s later unless another change comes first
//
// Main thread; time goes through the scheduler it is given, so tests run it on the virtual clock.

#include <functional>
#include <string>

#include "Platform/Scheduler.h"

namespace orvek {

class HomeFeedSearchDebounce {
 public:
  static constexpr double kDelaySeconds = 0.12;

  HomeFeedSearchDebounce(platform::Scheduler& clock, std::function<void(const std::string&)> apply)
      : clock_(clock), apply_(std::move(apply)) {}

  // A new search text.
  void textChanged(const std::string& text);
  // Drops a pending apply without applying anything.
  void cancel() { timer_.reset(); }
  bool isPending() const { return timer_.isPending(); }

 private:
  platform::Scheduler& clock_;
  std::function<void(const std::string&)> apply_;
  platform::ScopedTimer timer_;
};

}  // namespace orvek
