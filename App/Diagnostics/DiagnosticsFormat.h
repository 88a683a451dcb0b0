#pragma once

// The texts and badge colours the diagnostics windows share: byte counts, request durations and ages, the status
// badge of a request, the stall badges and texts, and the build label that tags profiler runs and stall entries.
// Pure functions, tested headless.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/NetInspector.h"
#include "App/Diagnostics/StallInspector.h"
#include "Platform/Instant.h"

namespace orvek::Diagnostics {

// The colour a badge is filled with; the views map it to the look's colours.
enum class BadgeColor { secondary, green, blue, yellow, orange, red };

struct Badge {
  std::string text;
  BadgeColor color = BadgeColor::secondary;
  friend bool operator==(const Badge&, const Badge&) = default;
};

// Up to 1023 bytes "<n>B"; then "%.1fKB"; from 1024 KB on "%.2fMB".
std::string formatNetBytes(std::int64_t bytes);
// The build label: the commit's first word, else "no sha (b<build>)".
std::string buildLabel(const std::optional<std::string>& gitCommit, const std::string& buildNumber);
// The running build's label.
std::string currentBuildLabel();
// "2026-03-04 09:05:07 +0000".
std::string standardDescription(platform::Instant instant);
// "HH:mm:ss" in the local time zone.
std::string localClockText(platform::Instant instant);
// When something happened, in the local time zone: "HH:mm:ss" on the day of `now`, else with its date first
// ("2026-03-04 09:05:07"), so an old entry does not read as one of today.
std::string localMomentText(platform::Instant instant, platform::Instant now);

// Requests.
// Below 1 s whole milliseconds ("250ms"), else "%.2fs"; a request in flight is measured to `now`.
std::string requestDurationText(const NetInspector::Entry& entry, platform::Instant now);
// The detail's duration, only for finished requests: milliseconds below 1 s, else "%.3fs".
std::optional<std::string> requestDetailDurationText(const NetInspector::Entry& entry);
// "12s ago" below a minute, else the start's clock time.
std::string requestAgeText(const NetInspector::Entry& entry, platform::Instant now);
// The path ("/" when empty) with "?query" when the query is not empty.
std::string requestPathText(const NetInspector::Entry& entry);
// "ERR" red on an error, "…" orange without a status, else the status: green 2xx, blue 3xx, red otherwise.
Badge statusBadge(const NetInspector::Entry& entry);
// "Recent (n)" or "Recent (n of t)".
std::string recentHeader(std::size_t shown, std::int64_t total);
// Finished entries carrying an error.
std::int64_t errorCount(const std::vector<NetInspector::Entry>& recent);

// Stalls. Every text is built from the whole milliseconds of the duration (truncated); none when they cannot be
// had (a damaged file: not finite, or out of range).
std::optional<std::int64_t> stallMilliseconds(double seconds);
// "<m>ms" below 1000 (secondary under 200, yellow under 500, orange), else "%.2fs" red.
Badge stallBadge(double seconds);
// The longest retained stall: "<m>ms" below 1000, else "%.2fs"; "0ms" for none.
std::string stallMaxText(const std::vector<StallInspector::Entry>& entries);
// The detail's duration: "<m>ms" below 1000, else "%.3fs (%dms)".
std::string stallDurationText(double seconds);
// The first frame outside the system's own libraries, else the first frame; none without frames.
std::optional<std::string> stallTopFrame(const std::vector<std::string>& frames);
// The entry's build label when it is set and not the running build's.
std::optional<std::string> stallBuildTag(const StallInspector::Entry& entry, const std::string& runningLabel);
// "stall <duration>\n<build summary>\n<frames joined by newlines>".
std::string stallStackText(const StallInspector::Entry& entry, const std::string& buildSummary);
// "%2d".
std::string frameNumberText(std::size_t index);

}  // namespace orvek::Diagnostics
