#pragma once

// A work block: one collapsible transcript row standing for a run of consecutive reasoning and tool groups, with
// how long the agent worked, how many thoughts and commands the run holds and what it is doing now.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ChatModel/MessageSnapshot.h"
#include "Platform/Instant.h"
#include "Transcript/ChannelMessageGroup.h"

namespace orvek {

struct WorkBlock {
  using ToolResults = std::unordered_map<std::string, MessageSnapshot>;

  std::string id;
  std::vector<ChannelMessageGroup> groups;
  bool isOpen = false;
  std::optional<MessageSnapshot> running;
  std::int64_t thoughtCount = 0;
  std::int64_t commandCount = 0;
  platform::Instant start;
  platform::Instant end;

  // The earliest representable date, for a block without groups.
  static constexpr platform::Instant distantPast = platform::Instant{-63114076800.0};

  WorkBlock(std::vector<ChannelMessageGroup> groups, bool isOpen, const ToolResults& toolResults);

  // Whether a group may be part of a work block.
  static bool isFoldable(const ChannelMessageGroup& group, const ToolResults& toolResults);

  std::string workedForText() const;
  std::string runningText(platform::Instant now) const;
  std::string activityLine() const;
  std::string countTexts() const;

  // "1s", "59s", "1 min", "1 h", "1 h 1 min": finished blocks, never shorter than one second.
  static std::string formatDuration(double seconds);
  // "0s", "1m 1s", "1h 2m": open blocks.
  static std::string formatElapsed(double seconds);
};

}  // namespace orvek
