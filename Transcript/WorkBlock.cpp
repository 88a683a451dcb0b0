/*
 * Sums up a run of groups as one work block and words its texts. The constructor derives the
 * counts, the running tool use and the time span once from the groups and the tool results, and
 * the text methods read only those stored values. A block therefore doesn't follow results that
 * arrive later; it has to be built again, after isFoldable has been asked anew about each group.
 */
#include "Transcript/WorkBlock.h"

#include <cmath>
#include <utility>

#include "Platform/Numeric.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

using Case = ChannelMessageGroupKind::Case;

const MessageSnapshot* resultOf(const MessageSnapshot& use, const WorkBlock::ToolResults& toolResults) {
  auto found = toolResults.find(use.messageID());
  return found != toolResults.end() ? &found->second : nullptr;
}

// Whole seconds, floored, saturating for intervals no clock produces.
std::int64_t flooredSeconds(double seconds) { return platform::saturatingInt64(std::floor(seconds)); }

// The first non-empty line of a text, trimmed of white space.
std::string firstLine(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0;;) {
    const bool atEnd = i == text.size();
    const auto decoded = platform::decodeUtf8(text, i);  // one byte at least, short of the end
    if (atEnd || platform::isNewline(decoded.scalar)) {
      auto piece = platform::trimmed(text.substr(start, i - start), platform::CharacterSet::whitespaces);
      if (!piece.empty()) return std::string(piece);
      if (atEnd) return {};
      start = i + decoded.length;
    }
    i += decoded.length;
  }
}

}  // namespace

// id must stay declared before groups: members are initialised in declaration order, and id reads
// the first group before the vector is moved away.
WorkBlock::WorkBlock(std::vector<ChannelMessageGroup> runGroups, bool open, const ToolResults& toolResults)
    : id(runGroups.empty() ? "w-" : "w-" + runGroups.front().id), groups(std::move(runGroups)), isOpen(open) {
  // Only the newest tool use of the last group counts as running, and only while it has no result.
  // An earlier use without a result is passed over.
  if (isOpen && !groups.empty() && groups.back().kind == Case::tools) {
    const auto& messages = groups.back().messages;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (!it->isToolUse()) continue;
      if (resultOf(*it, toolResults) == nullptr) running = *it;
      break;
    }
  }
  for (const auto& group : groups) {
    if (group.kind == Case::agentThinking) {
      ++thoughtCount;
    } else if (group.kind == Case::tools) {
      for (const auto& m : group.messages) {
        if (m.isToolUse()) ++commandCount;
      }
    }
  }
  start = groups.empty() ? distantPast : groups.front().timestamp;
  platform::Instant last = start;
  if (!groups.empty()) {
    const auto& lastGroup = groups.back();
    last = lastGroup.messages.empty() ? lastGroup.timestamp : lastGroup.messages.back().createdAt();
  }
  for (const auto& group : groups) {
    for (const auto& m : group.messages) {
      if (!m.isToolUse()) continue;
      // Results need not arrive in the order of their uses, so all of them are compared to find
      // the latest.
      if (const MessageSnapshot* result = resultOf(m, toolResults); result != nullptr && result->createdAt() > last) {
        last = result->createdAt();
      }
    }
  }
  // Clock differences can put the last message before the start; the clamp keeps the duration from
  // going negative.
  end = last > start ? last : start;
}

bool WorkBlock::isFoldable(const ChannelMessageGroup& group, const ToolResults& toolResults) {
  if (group.kind == Case::agentThinking) return true;
  if (group.kind != Case::tools) return false;
  for (const auto& m : group.messages) {
    const MessageSnapshot* result = resultOf(m, toolResults);
    // A tool use without a result still folds, so a screenshot or iframe arriving later takes its
    // group out of the block and splits the run.
    if (result != nullptr && (result->screenshotPath() || result->outputIframe())) return false;
  }
  return true;
}

std::string WorkBlock::formatDuration(double seconds) {
  // Units are cut, not rounded: 0.4 gives "1s", 119 gives "1 min", 3600 gives "1 h" and 3725 gives
  // "1 h 2 min".
  std::int64_t s = flooredSeconds(seconds);
  if (s <= 0) return "1s";
  if (s <= 59) return std::to_string(s) + "s";
  if (s <= 3599) return std::to_string(s / 60) + " min";
  std::int64_t h = s / 3600;
  std::int64_t m = (s / 60) % 60;
  if (m == 0) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + std::to_string(m) + " min";
}

std::string WorkBlock::formatElapsed(double seconds) {
  // Flooring turns -0.5 into -1, which reads "0s"; 61.9 gives "1m 1s" and 3725 gives "1h 2m",
  // dropping the seconds.
  std::int64_t s = flooredSeconds(seconds);
  if (s < 0) return "0s";
  if (s <= 59) return std::to_string(s) + "s";
  if (s <= 3599) return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
  return std::to_string(s / 3600) + "h " + std::to_string((s % 3600) / 60) + "m";
}

std::string WorkBlock::workedForText() const { return "Worked for " + formatDuration(end.timeIntervalSince(start)); }

std::string WorkBlock::runningText(platform::Instant now) const {
  return "Working\u2026 " + formatElapsed(now.timeIntervalSince(start));
}

std::string WorkBlock::activityLine() const {
  if (!running) return "Thinking\u2026";
  // An input of "\n ls -la\n" becomes "$ ls -la" for bash or a tool without a name; another tool
  // shows its name and a colon instead of the "$".
  std::string line = firstLine(running->toolInputSummary().value_or(std::string()));
  const auto& name = running->toolName();
  if (name && !name->empty() && *name != "bash") {
    return line.empty() ? "Running " + *name + "\u2026" : *name + ": " + line;
  }
  return line.empty() ? "Running a command\u2026" : "$ " + line;
}

// A zero count is left out, so one thought and three commands give "1 thought, 3 commands", and a
// block with neither gives an empty string.
std::string WorkBlock::countTexts() const {
  std::string out;
  if (thoughtCount >= 1) out = thoughtCount == 1 ? "1 thought" : std::to_string(thoughtCount) + " thoughts";
  if (commandCount >= 1) {
    if (!out.empty()) out += ", ";
    out += commandCount == 1 ? "1 command" : std::to_string(commandCount) + " commands";
  }
  return out;
}

}  // namespace orvek
