// Changes of the derived transcript and their one follow-up.

#include "App/Conversation/ChannelViewModel.h"

#include <algorithm>
#include <cmath>

#include "App/Networking/SyncTiming.h"
#include "Platform/Scheduler.h"

namespace orvek {

TranscriptDerivation::Params ChannelViewModel::makeDerivationParams(bool includeMessageUser) const {
  TranscriptDerivation::Params params;
  if (includeMessageUser) params.messageUser = messageUserViewMode.peek();
  params.isWorking = isWorking_.peek();
  params.calendar = TranscriptCalendar::current();
  return params;
}

void ChannelViewModel::messagesDidSet(const DerivationUpdate& update) {
  const double start = platform::Scheduler::shared().mediaTime();
  std::optional<std::int64_t> rebuilt = update(derivation_);
  if (!rebuilt) return;
  derivationSubject_.announceMutation();
  rowsGeneration.increment();
  transcriptDidChange(*rebuilt, contextTokensUsed.peek(), start);
}

void ChannelViewModel::transcriptDidChange(std::int64_t rebuilt, std::uint64_t contextTokens, double startedAt) {
  liveRevision.increment();
  const bool hasMessages = !derivation_.transcriptMessages().messages.empty();
  if (isViewingDraft.peek() && hasMessages && openDraftID.peek() == conversationID_.peek()) {
    isViewingDraft.set(false);
    openDraftID.set(std::nullopt);
  }
  contextTokensUsed.set(contextTokens);
  rebuildGroupedMessages(rebuilt);
  resolveOwnSendScrollRequest();
  resolvePendingFirstMessage();
  if (conversationID_.peek() && hasMessages) {
    const double elapsedMs = (platform::Scheduler::shared().mediaTime() - startedAt) * 1000.0;
    ChatOpenTimer::shared().noteBuilt(*conversationID_.peek(), static_cast<std::int64_t>(std::round(elapsedMs)));
  }
  refreshComposerSuggestions();
  scheduleSubagentRefresh();
}

void ChannelViewModel::rebuildGroupedMessages(std::int64_t rebuilt) {
  (void)rebuilt;
  const auto& rows = derivation_.rows();
  bool openBlock = false;
  if (!rows.empty()) {
    if (const auto* block = rows.back().workBlock()) openBlock = block->isOpen;
  }
  hasOpenWorkBlock.set(openBlock);
  isDistilling.set(derivation_.isDistilling());
  messageUserEnabled.set(derivation_.params().messageUser.has_value());
}

void ChannelViewModel::logReceivedMessages(const std::vector<MessageSnapshot>& messages,
                                           const std::string& conversationID, const std::string& via) {
  if (messages.empty()) return;
  std::int64_t lowest = messages.front().sequenceID();
  std::int64_t highest = lowest;
  for (const auto& m : messages) {
    lowest = std::min(lowest, m.sequenceID());
    highest = std::max(highest, m.sequenceID());
  }
  std::string range = "seq " + std::to_string(lowest);
  if (highest != lowest) range += "-" + std::to_string(highest);
  diag.record("recv", std::to_string(messages.size()) + "msg " + range + " conv=" + conversationID + " via=" + via);
}

void ChannelViewModel::updateMessageUserTypingStarts(const std::vector<MessageSnapshot>& messages) {
  (void)messages;
}

}  // namespace orvek
