#pragma once

// Timings of the client's list requests and list refreshes, for the app's diagnostics.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace DrevanKit {

struct RequestTiming {
  std::int64_t ms = 0;
  std::int64_t bytes = 0;
  std::optional<std::int64_t> status;
  std::optional<std::string> error;

  // A short, stable text for the error that ended a request ("http404", "decode", "timeout", ...).
  static std::string failureKind(const std::exception_ptr& error);

  friend bool operator==(const RequestTiming&, const RequestTiming&) = default;
};

struct ListRefreshTiming {
  enum class Outcome { fetched, joined, skipped, live };

  static std::string_view rawValue(Outcome outcome);
  // The outcome named exactly by the text, else none.
  static std::optional<Outcome> outcomeFromRawValue(std::string_view text);

  ListRefreshTiming() = default;
  ListRefreshTiming(std::string vmName, Outcome outcome) : vmName(std::move(vmName)), outcome(outcome) {}

  std::string vmName;
  Outcome outcome = Outcome::fetched;
  std::int64_t waitMs = 0;
  std::optional<RequestTiming> active;
  std::optional<RequestTiming> archived;
  std::int64_t totalMs = 0;

  friend bool operator==(const ListRefreshTiming&, const ListRefreshTiming&) = default;
};

// Which running VMs' lists one refresh takes on: the named VMs first (in this order, those of them that are running),
// then the others in the store's order, until `limit` of them are refreshed or joined; VMs after that are left for a
// later refresh and not reported. Live and recently refreshed VMs do not count toward the limit.
// With `onlyNamed`, VMs not named are left alone whatever the limit.
struct ListRefreshBound {
  std::vector<std::string> first;
  std::size_t limit = 0;
  bool onlyNamed = false;
};

// Whole milliseconds of a duration in nanoseconds, truncated; negative durations count as 0.
std::int64_t wholeMilliseconds(std::int64_t nanoseconds);

// The unqualified name of the dynamic type of the error inside an exception pointer ("APIError").
std::string errorTypeName(const std::exception_ptr& error);

}  // namespace DrevanKit
