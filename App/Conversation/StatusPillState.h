#pragma once

// What the agent, or its connection, is doing in one conversation, and the texts the status pill and the agent
// status line show for it.
//
//   StatusPillState s = StatusPillState::catchingUp(since, 3, std::nullopt, 0, 0);
//   StatusPillText::title(s);      // "Reconnecting (3)"
//   StatusPillText::taskKey(s);    // "catching": the same for every attempt, so progress never fades the pill

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ChatModel/MessageSnapshot.h"
#include "Platform/Clock.h"

namespace orvek {

struct StatusPillState {
  enum class Kind { thinking, runningTool, catchingUp, cancelling };
  Kind kind = Kind::thinking;
  // thinking: the newest tool use of the turn when recent; runningTool: the tool use still waiting for its result.
  std::optional<MessageSnapshot> message;
  // catchingUp: since when the stream is down, the running attempt, the last error's kind and the fetch's progress.
  std::optional<platform::Instant> since;
  std::int64_t attempt = 1;
  std::optional<std::string> errorKind;
  std::int64_t bytes = 0;
  std::int64_t messagesReceived = 0;

  static StatusPillState thinking(std::optional<MessageSnapshot> lastTool) {
    return StatusPillState{Kind::thinking, std::move(lastTool)};
  }
  static StatusPillState runningTool(MessageSnapshot message) {
    return StatusPillState{Kind::runningTool, std::move(message)};
  }
  static StatusPillState catchingUp(std::optional<platform::Instant> since, std::int64_t attempt,
                                    std::optional<std::string> errorKind, std::int64_t bytes,
                                    std::int64_t messagesReceived) {
    return StatusPillState{Kind::catchingUp, std::nullopt, since, attempt, std::move(errorKind), bytes,
                           messagesReceived};
  }
  static StatusPillState cancelling() { return StatusPillState{Kind::cancelling}; }

  // Equal when the cases are equal and so is each payload of that case; fields a case does not carry are ignored.
  friend bool operator==(const StatusPillState& a, const StatusPillState& b);
};

// The byte text of the screen's progress lines: the count and " B" up to 1023 bytes, else the file-style size.
std::string channelByteCountText(std::int64_t bytes);

namespace StatusPillText {

// The time of day in the user's short style (the default formats with the system locale).
using TimeFormatter = std::function<std::string(platform::Instant)>;
std::string shortTime(platform::Instant instant);

// "Thinking", "Running <tool>", "Running tool", "Reconnecting (<n>)", "Catching up…", "Cancelling…".
std::string title(const StatusPillState& state);
// The catching-up detail: the fetch's progress once it began ("12 msg • 2 KB"), else "since <time> — <error kind>";
// none when nothing is left.
std::optional<std::string> catchUpDetail(const std::optional<platform::Instant>& since,
                                         const std::optional<std::string>& errorKind, std::int64_t bytes,
                                         std::int64_t messagesReceived, const TimeFormatter& time = shortTime);
// The input summary of the state's message, when present and not empty.
std::optional<std::string> toolSummary(const StatusPillState& state);
// The first line of the summary that is not blank, trimmed of spaces and tabs.
std::optional<std::string> toolSummaryFirstLine(const StatusPillState& state);
// The collapsed detail line: the first summary line, after "Recently: <tool>: " while thinking.
std::optional<std::string> detailLine(const StatusPillState& state);
// The identity of the state for the appearance task: "thinking:<id>", "tool:<id>", "catching", "cancelling".
std::string taskKey(const StatusPillState& state);
// The open panel's text: the summary, cut to its first 10 lines and an ellipsis line when longer.
std::string panelText(const std::string& summary);
// How long a pill of this state stays transparent before it fades in.
double appearanceDelaySeconds(const StatusPillState& state);

}  // namespace StatusPillText

}  // namespace orvek
