/*
 * Turns the raw values of request and stall entries into the strings and badges that diagnostics
 * views show. Moments pass through dateOf, which yields a UTC date that the local texts then
 * convert. Request durations share millisecondsOrSeconds, while stall badges and duration texts
 * start from stallMilliseconds, so a badge's colour and its text cannot disagree. The current time
 * is a parameter wherever a text depends on it.
 */
#include "App/Diagnostics/DiagnosticsFormat.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <cmath>
#include <cstdio>
#include <limits>

#include "App/Networking/ClientIdentity.h"

namespace orvek::Diagnostics {

namespace {

std::string printf1(const char* format, double value) {
  char buffer[64];
  // snprintf cuts a longer result at 63 characters and still terminates it, so an extreme value
  // cannot overrun the buffer.
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

QDateTime dateOf(platform::Instant instant) {
  // Rounds to the nearest millisecond, so 59.9996 s becomes 60000 ms and reads as the next minute.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(instant.unixSeconds() * 1000.0)),
                                        QTimeZone::utc());
}

std::string millisecondsOrSeconds(double seconds, const char* secondsFormat) {
  // The cast truncates, so 0.9996 s gives "999ms" and "1000ms" cannot appear; a negative span also
  // takes this branch.
  if (seconds < 1) return std::to_string(static_cast<std::int64_t>(seconds * 1000.0)) + "ms";
  return printf1(secondsFormat, seconds);
}

}  // namespace

std::string formatNetBytes(std::int64_t bytes) {
  if (bytes <= 1023) return std::to_string(bytes) + "B";
  const double kb = static_cast<double>(bytes) / 1024.0;
  // The unit is chosen before rounding: 1536 bytes give "1.5KB", and 1048575 bytes still count as
  // KB and print "1024.0KB".
  if (kb < 1024) return printf1("%.1fKB", kb);
  return printf1("%.2fMB", kb / 1024.0);
}

std::string buildLabel(const std::optional<std::string>& gitCommit, const std::string& buildNumber) {
  // An empty commit counts as none, so the label is never blank.
  if (gitCommit && !gitCommit->empty()) return *gitCommit;
  return "no sha (b" + buildNumber + ")";
}

std::string currentBuildLabel() { return buildLabel(ClientIdentity::gitCommit(), ClientIdentity::build()); }

std::string standardDescription(platform::Instant instant) {
  // The offset is quoted literal text, correct only because dateOf returns a UTC date.
  return dateOf(instant).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss '+0000'")).toStdString();
}

std::string localClockText(platform::Instant instant) {
  return dateOf(instant).toLocalTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

std::string localMomentText(platform::Instant instant, platform::Instant now) {
  const QDateTime local = dateOf(instant).toLocalTime();
  // Both days are compared after conversion to local time; comparing UTC days would switch formats
  // at the wrong hour.
  if (local.date() == dateOf(now).toLocalTime().date()) return localClockText(instant);
  return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

std::string requestDurationText(const NetInspector::Entry& entry, platform::Instant now) {
  const platform::Instant end = entry.endedAt.value_or(now);
  return millisecondsOrSeconds(end.timeIntervalSince(entry.startedAt), "%.2fs");
}

std::optional<std::string> requestDetailDurationText(const NetInspector::Entry& entry) {
  if (!entry.endedAt) return std::nullopt;
  return millisecondsOrSeconds(entry.endedAt->timeIntervalSince(entry.startedAt), "%.3fs");
}

std::string requestAgeText(const NetInspector::Entry& entry, platform::Instant now) {
  const double age = now.timeIntervalSince(entry.startedAt);
  // Truncates, so 59.9 s reads "59s ago"; from 60 s on the start time is shown, with its date if
  // that was another day.
  if (age < 60) return std::to_string(static_cast<std::int64_t>(age)) + "s ago";
  return localMomentText(entry.startedAt, now);
}

std::string requestPathText(const NetInspector::Entry& entry) {
  std::string text = entry.path.empty() ? std::string("/") : entry.path;
  if (entry.query && !entry.query->empty()) text += "?" + *entry.query;
  return text;
}

Badge statusBadge(const NetInspector::Entry& entry) {
  // The error is tested first, so an entry that has both an error and a status shows "ERR".
  if (entry.error) return {"ERR", BadgeColor::red};
  if (!entry.status) return {"\u2026", BadgeColor::orange};
  const int status = *entry.status;
  const BadgeColor color = status >= 200 && status <= 299   ? BadgeColor::green
                           : status >= 300 && status <= 399 ? BadgeColor::blue
                                                            : BadgeColor::red;
  return {std::to_string(status), color};
}

std::string recentHeader(std::size_t shown, std::int64_t total) {
  const auto n = static_cast<std::int64_t>(shown);
  if (n < total) return "Recent (" + std::to_string(n) + " of " + std::to_string(total) + ")";
  return "Recent (" + std::to_string(n) + ")";
}

std::int64_t errorCount(const std::vector<NetInspector::Entry>& recent) {
  std::int64_t count = 0;
  for (const auto& entry : recent) count += entry.error ? 1 : 0;
  return count;
}

std::optional<std::int64_t> stallMilliseconds(double seconds) {
  // Truncates before the range test, so the value checked is the one cast; casting a double
  // outside the int64 range is undefined behaviour.
  const double ms = std::trunc(seconds * 1000.0);
  // 2^63 is exactly representable; anything at or beyond it (or not finite) has no whole-millisecond value.
  if (!std::isfinite(ms) || ms >= 9223372036854775808.0 || ms < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

namespace {

std::string stallShortText(std::int64_t ms) {
  if (ms < 1000) return std::to_string(ms) + "ms";
  // Rounds to two decimals, so 1999 ms reads "2.00s".
  return printf1("%.2fs", static_cast<double>(ms) / 1000.0);
}

}  // namespace

Badge stallBadge(double seconds) {
  const auto ms = stallMilliseconds(seconds);
  if (!ms) return {"?", BadgeColor::secondary};
  if (*ms >= 1000) return {stallShortText(*ms), BadgeColor::red};
  // The limits belong to the higher step: 199 is secondary, 200 yellow, 499 yellow and 500 orange.
  const BadgeColor color = *ms < 200 ? BadgeColor::secondary : *ms < 500 ? BadgeColor::yellow : BadgeColor::orange;
  return {stallShortText(*ms), color};
}

std::string stallMaxText(const std::vector<StallInspector::Entry>& entries) {
  std::int64_t longest = 0;
  for (const auto& entry : entries) {
    // Durations without a millisecond value are skipped, so one damaged entry does not hide the
    // longest of the others.
    if (auto ms = stallMilliseconds(entry.durationSeconds)) longest = std::max(longest, *ms);
  }
  return stallShortText(longest);
}

std::string stallDurationText(double seconds) {
  const auto ms = stallMilliseconds(seconds);
  if (!ms) return "?";
  if (*ms < 1000) return std::to_string(*ms) + "ms";
  // 96 bytes hold even the largest int64 in both forms; 1.2345 s becomes 1234 ms and prints
  // "1.234s (1234ms)".
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.3fs (%lldms)", static_cast<double>(*ms) / 1000.0,
                static_cast<long long>(*ms));
  return buffer;
}

std::optional<std::string> stallTopFrame(const std::vector<std::string>& frames) {
  if (frames.empty()) return std::nullopt;
  static const char* const systemParts[] = {"libsystem_", "libdispatch", "CoreFoundation", "GraphicsServices",
                                            "UIKitCore __"};
  for (const auto& frame : frames) {
    bool system = false;
    // Matches anywhere in the frame text. The last part needs a space and two underscores after
    // the name, so other UIKitCore frames count as non-system.
    for (const char* part : systemParts) system = system || frame.find(part) != std::string::npos;
    if (!system) return frame;
  }
  // With system frames only, the innermost knowledge left is the first frame, so the result is
  // empty only for an empty list.
  return frames.front();
}

std::optional<std::string> stallBuildTag(const StallInspector::Entry& entry, const std::string& runningLabel) {
  if (entry.buildLabel.empty() || entry.buildLabel == runningLabel) return std::nullopt;
  return entry.buildLabel;
}

std::string stallStackText(const StallInspector::Entry& entry, const std::string& buildSummary) {
  std::string text = "stall " + stallDurationText(entry.durationSeconds) + "\n" + buildSummary + "\n";
  for (std::size_t i = 0; i < entry.frames.size(); ++i) {
    // The separator goes before each later frame, so the text does not end in a newline when there
    // are frames.
    if (i > 0) text += "\n";
    text += entry.frames[i];
  }
  return text;
}

std::string frameNumberText(std::size_t index) {
  char buffer[32];
  // Pads to two places (" 3", "12"); from 100 on the text grows wider.
  std::snprintf(buffer, sizeof buffer, "%2zu", index);
  return buffer;
}

}  // namespace orvek::Diagnostics
