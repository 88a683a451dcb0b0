#pragma once

// Named performance intervals: each is timed on the continuous clock, added to a process-wide table of per-label
// statistics, and logged (category "perf") when it took at least the slow threshold.

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform {

class Logger;

namespace Perf {

const Logger& log();

// Signpost intervals: measure() (not measureAsync()) emits a begin and an end event named by the label to the
// installed handler. No handler is installed by default (signposts disabled); a profiler may install one.
struct SignpostEvent {
  enum class Type { begin, end };
  Type type;
  std::string_view name;
  std::string_view message;
};
using SignpostHandler = void (*)(const SignpostEvent&);
void setSignpostHandler(SignpostHandler handler);

double slowThresholdSeconds();
void setSlowThresholdSeconds(double seconds);

class Stats {
 public:
  struct Entry {
    std::int64_t count = 0;
    double total = 0;
    double max = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static Stats& shared();

  void record(std::string_view label, double seconds);
  void recordHang(double seconds);
  std::string snapshot();
  std::string snapshotAndReset();
  std::map<std::string, Entry, std::less<>> totals();
  void reset();

 private:
  std::string summaryLocked() const;

  std::mutex lock_;
  std::map<std::string, Entry, std::less<>> data_;
  Entry hangs_;
};

std::string dump();

namespace detail {
void signpost(SignpostEvent::Type type, std::string_view name);
std::int64_t nowNanoseconds();
double secondsSince(std::int64_t startNanoseconds);
void finish(std::string_view name, double elapsed, const std::string* detail);
template <typename DetailFn>
void finishWithDetail(std::string_view name, std::int64_t start, DetailFn& detail) {
  const double elapsed = secondsSince(start);
  Stats::shared().record(name, elapsed);
  if (elapsed >= slowThresholdSeconds()) {
    // Runs from a destructor: a failing detail closure must not end the program, the line just goes without it.
    std::string text;
    bool built = false;
    try {
      text = detail();
      built = true;
    } catch (...) {
      // The slow line is written all the same, without its detail.
    }
    finish(name, elapsed, built ? &text : nullptr);
  }
}
void logIfSlow(std::string_view name, double elapsed);
}  // namespace detail

// Runs body, records its duration under `name`, and returns its result (or rethrows its error after recording).
template <typename Body>
auto measure(std::string_view name, Body&& body) -> decltype(body()) {
  const std::int64_t start = detail::nowNanoseconds();
  detail::signpost(SignpostEvent::Type::begin, name);
  struct Finish {
    std::string_view name;
    std::int64_t start;
    ~Finish() {
      const double elapsed = detail::secondsSince(start);
      detail::signpost(SignpostEvent::Type::end, name);
      Stats::shared().record(name, elapsed);
      detail::logIfSlow(name, elapsed);
    }
  } finish{name, start};
  return body();
}

// As measure(); the detail text is built only when the interval is slow and is appended to the log line.
template <typename DetailFn, typename Body>
  requires std::is_convertible_v<std::invoke_result_t<DetailFn&>, std::string>
auto measure(std::string_view name, DetailFn&& detailText, Body&& body) -> decltype(body()) {
  const std::int64_t start = detail::nowNanoseconds();
  detail::signpost(SignpostEvent::Type::begin, name);
  struct Finish {
    std::string_view name;
    std::int64_t start;
    DetailFn& detailText;
    ~Finish() {
      detail::signpost(SignpostEvent::Type::end, name);
      detail::finishWithDetail(name, start, detailText);
    }
  } finish{name, start, detailText};
  return body();
}

// Awaits body; records and logs only when it succeeds.
template <typename T, typename Body>
QCoro::Task<T> measureAsync(std::string name, Body body) {
  const std::int64_t start = detail::nowNanoseconds();
  if constexpr (std::is_void_v<T>) {
    co_await body();
    const double elapsed = detail::secondsSince(start);
    Stats::shared().record(name, elapsed);
    detail::logIfSlow(name, elapsed);
  } else {
    T value = co_await body();
    const double elapsed = detail::secondsSince(start);
    Stats::shared().record(name, elapsed);
    detail::logIfSlow(name, elapsed);
    co_return value;
  }
}

}  // namespace Perf
}  // namespace platform
