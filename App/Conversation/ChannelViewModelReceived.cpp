// Received messages: typing starts of message-to-user rows, and the tool call the running turn is in.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {

// Pruning starts when 17 entries are already held, before the next is added. It is not a hard
// limit, since entries younger than 60 seconds are kept.
constexpr std::size_t kTypingStartsPruneThreshold = 17;
constexpr double kTypingStartMaxAgeSeconds = 60;
constexpr double kRecentToolUseSeconds = 10;

}  // namespace

// Records when each new message_user call was first seen. It relies on running before the batch
// enters the transcript, as applyFetch does.
void ChannelViewModel::updateMessageUserTypingStarts(const std::vector<MessageSnapshot>& batch) {
  const auto& messages = transcript_.derivation().transcriptMessages().messages;
  if (!transcript_.messageUserEnabled.peek() || messages.empty()) return;
  const platform::Instant now = appContext.scheduler().nowWall();
  std::optional<std::unordered_set<std::string>> shownIDs;
  for (const auto& message : batch) {
    if (!message.isToolUse() || message.toolName() != "message_user") continue;
    // A start already recorded is kept, so seeing the message again does not restart its time.
    if (transcript_.messageUserTypingStarts.peek().contains(message.messageID())) continue;
    // The ID set is built only once a candidate turns up, as many batches have none.
    if (!shownIDs) {
      shownIDs.emplace();
      for (const auto& shown : messages) shownIDs->insert(shown.messageID());
    }
    if (shownIDs->contains(message.messageID())) continue;
    if (transcript_.messageUserTypingStarts.peek().size() >= kTypingStartsPruneThreshold) {
      auto kept = transcript_.messageUserTypingStarts.peek();
      std::erase_if(kept, [&](const auto& entry) {
        // An entry aged 59 seconds stays; one at exactly 60 goes.
        return !(now.timeIntervalSince(entry.second) < kTypingStartMaxAgeSeconds);
      });
      if (kept.size() != transcript_.messageUserTypingStarts.peek().size()) transcript_.messageUserTypingStarts.setAlways(std::move(kept));
    }
    transcript_.setMessageUserTypingStart(message.messageID(), now);
  }
}

// The newest message counts as running only while the conversation is working and no result for it
// is known.
std::optional<MessageSnapshot> ChannelViewModel::runningToolUse() const {
  if (!stream_.isWorking().get()) return std::nullopt;
  const auto& messages = transcript_.observedDerivation().transcriptMessages().messages;
  if (messages.empty() || !messages.back().isToolUse()) return std::nullopt;
  if (transcript_.derivation().toolResults().contains(messages.back().messageID())) return std::nullopt;
  return messages.back();
}

std::optional<MessageSnapshot> ChannelViewModel::recentToolUse() const {
  if (!stream_.isWorking().get()) return std::nullopt;
  const auto& messages = transcript_.observedDerivation().transcriptMessages().messages;
  const platform::Instant now = appContext.scheduler().nowWall();
  // Walks back from the newest message and stops at the end of the previous turn. The first tool
  // call met decides: at 10 seconds old it is returned, at 11 the answer is none, without looking
  // further back.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->endOfTurn().value_or(false)) return std::nullopt;
    if (!it->isToolUse()) continue;
    if (now.timeIntervalSince(it->createdAt()) <= kRecentToolUseSeconds) return *it;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace orvek
