/*
 * Compares status states and turns them into the texts, keys and delays that the pill shows. The
 * state is plain data and the functions keep nothing between calls. The detail texts build on each
 * other: toolSummary decides whether a summary exists, toolSummaryFirstLine picks a line from it,
 * and detailLine adds the prefix. catchUpDetail takes its values one by one and a time formatter
 * instead of the state, so its text can be produced with a fixed clock style.
 */
#include "App/Conversation/StatusPillState.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>

#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace orvek {

bool operator==(const StatusPillState& a, const StatusPillState& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case StatusPillState::Kind::thinking:
    case StatusPillState::Kind::runningTool:
      return a.message == b.message;
    case StatusPillState::Kind::catchingUp:
      // Progress counts take part, so each new byte count makes the state unequal to the last one
      // even though its taskKey stays the same.
      return a.since == b.since && a.attempt == b.attempt && a.errorKind == b.errorKind && a.bytes == b.bytes &&
             a.messagesReceived == b.messagesReceived;
    case StatusPillState::Kind::cancelling:
      return true;
  }
  return false;
}

std::string channelByteCountText(std::int64_t bytes) {
  // The limit is 1023 but the divisor below is 1000, so 1023 gives "1023 B" and 1024 gives "1 KB".
  if (bytes <= 1023) return std::to_string(bytes) + " B";
  // The file style: powers of 1000, whole kilobytes, one decimal for megabytes, two above.
  static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  // Moves up at 999.5 because whole kilobytes would round to 1000 there: 999600 bytes become
  // 999.6, then 0.9996, and read "1 MB" rather than "1000 KB". The unit bound keeps the index
  // inside the table.
  while (value >= 999.5 && unit < 4) {
    value /= 1000.0;
    ++unit;
  }
  char buffer[48];
  const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string number(buffer);
  // Without a point the zeros are significant, so "500" must stay as it is. 1500000 bytes keep
  // "1.5", while 2000000 bytes go from "2.0" to "2".
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + units[unit];
}

}  // namespace orvek

namespace orvek::StatusPillText {

namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits at each newline and keeps empty lines: "a\n" gives "a" and "", and empty text gives one
// empty line. The views point into the text, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string shortTime(platform::Instant instant) {
  // Rounds to the nearest millisecond. QDateTime uses local time here, so the machine's time zone
  // decides the hour shown.
  const auto dateTime = QDateTime::fromMSecsSinceEpoch(
      static_cast<qint64>(std::llround(instant.unixSeconds() * 1000.0)));
  return QLocale::system().toString(dateTime.time(), QLocale::ShortFormat).toStdString();
}

std::string title(const StatusPillState& state) {
  using Kind = StatusPillState::Kind;
  switch (state.kind) {
    case Kind::thinking: return "Thinking";
    case Kind::runningTool: {
      // The conditional yields a temporary, and binding it to a const reference keeps it alive to
      // the end of this case.
      const auto& name = state.message ? state.message->toolName() : std::optional<std::string>();
      if (name && !name->empty()) return "Running " + *name;
      return "Running tool";
    }
    case Kind::catchingUp:
      // Attempt 1 is still the plain catch-up; the number appears from the second attempt on.
      if (state.attempt >= 2) return "Reconnecting (" + std::to_string(state.attempt) + ")";
      return "Catching up\u2026";
    case Kind::cancelling: return "Cancelling\u2026";
  }
  return {};
}

std::optional<std::string> catchUpDetail(const std::optional<platform::Instant>& since,
                                         const std::optional<std::string>& errorKind, std::int64_t bytes,
                                         std::int64_t messagesReceived, const TimeFormatter& time) {
  std::vector<std::string> parts;
  std::string separator;
  // Progress replaces the outage details altogether: once a byte or message has arrived, the start
  // time and the error kind are no longer shown.
  if (bytes > 0 || messagesReceived > 0) {
    if (messagesReceived >= 1) parts.push_back(std::to_string(messagesReceived) + " msg");
    if (bytes > 0) parts.push_back(channelByteCountText(bytes));
    separator = " \u2022 ";
  } else {
    if (since) parts.push_back("since " + time(*since));
    if (errorKind) parts.push_back(*errorKind);
    separator = " \u2014 ";
  }
  std::string out;
  bool any = false;
  for (const auto& part : parts) {
    // Skipping empty parts avoids a dangling separator: an empty error kind after a start time
    // leaves only "since" and the time.
    if (part.empty()) continue;
    if (any) out += separator;
    out += part;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

std::optional<std::string> toolSummary(const StatusPillState& state) {
  using Kind = StatusPillState::Kind;
  if (state.kind != Kind::thinking && state.kind != Kind::runningTool) return std::nullopt;
  if (!state.message) return std::nullopt;
  const auto& summary = state.message->toolInputSummary();
  if (!summary || summary->empty()) return std::nullopt;
  return summary;
}

std::optional<std::string> toolSummaryFirstLine(const StatusPillState& state) {
  const auto summary = toolSummary(state);
  if (!summary) return std::nullopt;
  // The views point into the local summary, so the chosen line is copied before it is returned.
  for (auto line : lines(*summary)) {
    line = trimSpacesAndTabs(line);
    if (!line.empty()) return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::string> detailLine(const StatusPillState& state) {
  auto first = toolSummaryFirstLine(state);
  if (!first) return std::nullopt;
  if (state.kind == StatusPillState::Kind::runningTool) return first;
  std::string out = "Recently: ";
  // The message is present here, since a first line can only come from a state that has one.
  const auto& name = state.message->toolName();
  if (name && !name->empty()) out += *name + ": ";
  return out + *first;
}

// The message ID is part of the key while thinking or running a tool, so another tool use changes
// the key although the kind stays the same.
std::string taskKey(const StatusPillState& state) {
  using Kind = StatusPillState::Kind;
  switch (state.kind) {
    case Kind::thinking: return "thinking:" + (state.message ? state.message->messageID() : std::string());
    case Kind::runningTool: return "tool:" + (state.message ? state.message->messageID() : std::string());
    case Kind::catchingUp: return "catching";
    case Kind::cancelling: return "cancelling";
  }
  return {};
}

std::string panelText(const std::string& summary) {
  const auto all = lines(summary);
  // Ten lines pass unchanged. Eleven become the first ten plus the ellipsis line, and a trailing
  // newline counts as one more, empty line.
  if (all.size() <= 10) return summary;
  std::string out;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i > 0) out += '\n';
    out += all[i];
  }
  return out + "\n\u2026";
}

double appearanceDelaySeconds(const StatusPillState& state) {
  return state.kind == StatusPillState::Kind::catchingUp ? 0.5 : 0.0;
}

}  // namespace orvek::StatusPillText
