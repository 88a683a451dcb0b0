// Changes of the derived transcript and their one follow-up.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Services/AppServices.h"

#include <algorithm>
#include <cmath>

#include "App/Networking/SyncTiming.h"
#include "Platform/Logging.h"
#include "Platform/Perf.h"
#include "Platform/Scheduler.h"

namespace orvek {

// The presence of messageUser is what marks the feature as enabled, and its value is the view
// mode; the caller decides on the presence.
TranscriptDerivation::Params ChannelViewModel::makeDerivationParams(bool includeMessageUser) const {
  TranscriptDerivation::Params params;
  if (includeMessageUser) params.messageUser = transcript_.messageUserViewMode.peek();
  params.isWorking = stream_.isWorking_.peek();
  params.calendar = TranscriptCalendar::current();
  return params;
}

// Applies an update to the derivation and runs the follow-up only if it reports a rebuilt count.
// An empty result means no announcement, no new row generation and no follow-up.
void ChannelViewModel::messagesDidSet(const DerivationUpdate& update) {
  const double start = appContext.scheduler().mediaTime();
  const auto countText = [this] { return "n=" + std::to_string(transcript_.derivation_.transcriptMessages().messages.size()); };
  std::optional<std::int64_t> rebuilt;
  platform::Perf::measure("messages.didSet", countText, [&] {
    rebuilt = update(transcript_.derivation_);
    if (!rebuilt) return;
    // The derivation is changed in place, so its observers have to be told explicitly.
    transcript_.derivationSubject_.announceMutation();
    transcript_.rowsGeneration.increment();
  });
  if (!rebuilt) return;
  std::optional<std::uint64_t> figure;
  platform::Perf::measure("didSet.ctxTokens", countText, [&] { figure = currentContextTokens(); });
  // When no token figure can be worked out, the last known one is kept rather than reset.
  transcriptDidChange(*rebuilt, figure.value_or(sideData_.contextTokensUsed.peek()), start);
}

void ChannelViewModel::transcriptDidChange(std::int64_t rebuilt, std::uint64_t contextTokens, double startedAt) {
  loading_.liveRevision.increment();
  const bool hasMessages = !transcript_.derivation_.transcriptMessages().messages.empty();
  // Once the open draft's own conversation has messages, the screen stops treating it as a draft.
  if (composer_.isViewingDraft.peek() && hasMessages && composer_.openDraftID.peek() == selection_.conversationID().peek()) {
    composer_.isViewingDraft.set(false);
    composer_.openDraftID.set(std::nullopt);
  }
  refreshContextSparkline();
  sideData_.contextTokensUsed.set(contextTokens);
  // Publishes the flags of the new rows before the scroll and pending-send steps that follow.
  rebuildGroupedMessages(rebuilt);
  resolveOwnSendScrollRequest();
  resolvePendingFirstMessage();
  resolvePendingSends();
  if (selection_.conversationID().peek() && hasMessages) {
    // Media time is in seconds: 0.0426 s since the update began is reported as 43 ms.
    const double elapsedMs = (appContext.scheduler().mediaTime() - startedAt) * 1000.0;
    services.diagnostics.chatOpenTimer->noteBuilt(
        *selection_.conversationID().peek(),
        static_cast<std::int64_t>(std::llround(elapsedMs)));
  }
  refreshComposerSuggestions();
  scheduleSubagentRefresh();
}

// Builds no rows itself: it reads the finished derivation and publishes the flags drawn from it.
// The count passed in serves only the log, which skips rebuilds of fewer than two.
void ChannelViewModel::rebuildGroupedMessages(std::int64_t rebuilt) {
  if (rebuilt >= 2) {
    static const platform::Logger perfLog("perf");
    perfLog.info("groupedMessages.dirty rebuilt=" + std::to_string(rebuilt) +
                 " of n=" + std::to_string(transcript_.derivation_.groups().size()));
  }
  const auto& rows = transcript_.derivation_.rows();
  bool openBlock = false;
  // Only the last row can count as an open work block, and back() needs a non-empty list.
  if (!rows.empty()) {
    if (const auto* block = rows.back().workBlock()) openBlock = block->isOpen;
  }
  transcript_.hasOpenWorkBlock.set(openBlock);
  sideData_.isDistilling.set(transcript_.derivation_.isDistilling());
  // Keeps the flag read by effectiveMessageUserViewMode in step with the parameters the rows were
  // derived from.
  transcript_.messageUserEnabled.set(transcript_.derivation_.params().messageUser.has_value());
}

void ChannelViewModel::logReceivedMessages(const std::vector<MessageSnapshot>& messages,
                                           const std::string& conversationID, const std::string& via) {
  // An empty batch has no first message to start the range from and leaves no record.
  if (messages.empty()) return;
  std::int64_t lowest = messages.front().sequenceID();
  std::int64_t highest = lowest;
  // The batch need not be in order: sequences 7, 5, 9 are recorded as "seq 5-9", and a single 5 as
  // "seq 5". Gaps within the range do not show, but the message count stands beside it.
  for (const auto& m : messages) {
    lowest = std::min(lowest, m.sequenceID());
    highest = std::max(highest, m.sequenceID());
  }
  std::string range = "seq " + std::to_string(lowest);
  if (highest != lowest) range += "-" + std::to_string(highest);
  diag.record("recv", std::to_string(messages.size()) + "msg " + range + " conv=" + conversationID + " via=" + via);
}


}  // namespace orvek
