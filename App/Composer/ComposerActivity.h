#pragma once

// The composer bar's activity strip: a running-work button while the agent runs background jobs or working
// subagents, and a queued-messages chip with "Send now" for the first queued message and a button that cancels them
// all. Pure rules over the conversation's counts; the strip widget renders them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModelValues.h"
#include "App/Networking/API/ConversationValues.h"

namespace orvek::ComposerActivityRules {

struct Activity {
  std::int64_t jobs = 0;
  std::int64_t subagents = 0;
  friend bool operator==(const Activity&, const Activity&) = default;
};

Activity activity(std::int64_t runningBackgroundJobs, const std::vector<SubagentEntry>& subagents);
// "2 background jobs and 1 subagent running"; none when both counts are below 1.
std::optional<std::string> summaryText(const Activity& activity);
bool showsRunningWork(const Activity& activity);
// The button's label parts: the full form ("1 job", "3 subagents") or the compact one (the bare numbers).
struct WorkLabel {
  std::optional<std::string> jobs;
  std::optional<std::string> subagents;
  friend bool operator==(const WorkLabel&, const WorkLabel&) = default;
};
WorkLabel workLabel(const Activity& activity, bool compact);

// Messages without a transcription, or with a finished one; recordings still transcribing and failed ones wait.
bool isSendable(const QueuedGhostMessage& message);
std::int64_t sendableCount(const std::vector<QueuedGhostMessage>& queued);
// The first queued message when it is sendable; later ones are not looked at.
std::optional<std::string> firstSendableID(const std::vector<QueuedGhostMessage>& queued);
std::string queuedCountText(std::int64_t count, bool compact);
std::string chipToolTip(std::int64_t count);
std::string sendNowToolTip(std::int64_t count);

}  // namespace orvek::ComposerActivityRules
