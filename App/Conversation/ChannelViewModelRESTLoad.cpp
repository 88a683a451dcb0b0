// Bringing the open conversation up to date: the apply half of a cache fetch, the REST load through the agent
// client and the cache statistics.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Services/AppServices.h"

#include <cmath>
#include <unordered_set>

#include "App/Networking/API/ConversationSettings.h"
#include "App/Networking/RemoteLog.h"
#include "App/Networking/SyncTiming.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/Store.h"
#include "Platform/Scheduler.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

// Short text for the diagnostics log; a catch-up from sequence 42 reads "from(42)".
std::string toString(const ChannelViewModel::CatchUp& catchUp) {
  switch (catchUp.kind) {
    case ChannelViewModel::CatchUp::Kind::from:
      return "from(" + std::to_string(catchUp.sequenceID) + ")";
    case ChannelViewModel::CatchUp::Kind::nothing:
      return "nothing";
    case ChannelViewModel::CatchUp::Kind::whole:
      return "whole";
  }
  // Reached only if kind holds a value outside the enumerators.
  return "nothing";
}

// Puts the result of a cache read into the model. Returns false when the read no longer belongs to
// what is open, and true when it was applied or matched what is shown. A stale read is fetched
// again while retries remain.
QCoro::Task<bool> ChannelViewModel::applyFetch(FetchRead read, FetchMode mode, std::optional<std::uint64_t> generation,
                                               std::optional<std::uint64_t> hydrationGeneration, int retriesLeft,
                                               platform::CancellationToken token) {
  // Keeps the model alive across the suspensions below.
  auto keepAlive = shared_from_this();
  const std::string& conversation = read.conversationID;
  d_->lastPrewarmCount = read.prewarmedCount;
  services.diagnostics.chatOpenTimer->noteWarm(
      conversation, read.prewarmedCount,
      static_cast<std::int64_t>(std::llround(std::max(0.0, read.prewarmMs))));
  if (const auto& hook = loading_.afterFetchReadForTesting.peek()) co_await hook();
  // These checks follow the last wait before the state is changed, so nothing can go out of date
  // between check and use unless a retry is made. A generation passed as nullopt is not checked.
  if (generation && *generation != loading_.fetchGeneration.peek()) co_return false;
  if (hydrationGeneration && *hydrationGeneration != selection_.conversationHydrationGeneration.peek()) co_return false;
  if (selection_.conversationID().peek() != conversation || token.isCancelled() ||
      selection_.conversationSelectionGeneration.peek() != read.selectionGeneration) {
    co_return false;
  }
  const FetchMode effective = read.effectiveAppend ? FetchMode::appendSinceLatest : FetchMode::initial;
  // A changed liveRevision means live updates arrived after the read, and applying it could undo
  // them. Each retry passes on one fewer; at 0 the stale read is applied and a catch-up fetch is
  // scheduled at the end.
  if (loading_.liveRevision.peek() != read.liveRevision && retriesLeft >= 1) {
    diag.record("fetch", "stale read, again (" + std::string(toString(effective)) + ")");
    co_return co_await fetchMessages(mode, generation, hydrationGeneration, read.retryCatchUp, retriesLeft - 1,
                                     token);
  }
  // Taken once and compared at both successful exits to decide whether another fetch is needed.
  const std::uint64_t revisionNow = loading_.liveRevision.peek();
  if (read.holdsMark) loading_.heldChangeMark = HeldChangeMark{conversation, read.changeMark};
  if (read.recordCatchUp) {
    loading_.lastCatchUp.set(read.recordCatchUp);
    diag.record("fetch", "caught up: " + toString(*read.recordCatchUp));
  }
  // A conversation without a cached row is treated as having a default header.
  const DrevanKit::ConversationHeader row = read.row.value_or(DrevanKit::ConversationHeader{});
  // Empty options text is passed as absent instead of being handed over as JSON to parse.
  const auto settings = parseConversationSettings(
      row.conversationOptionsJSON.empty() ? std::nullopt : std::optional<std::string>(row.conversationOptionsJSON));

  // Must run before read's members are moved out below and before the setters change the values
  // compared here.
  const bool unchanged = read.messages == transcript_.derivation_.transcriptMessages().messages &&
                         row.working == stream_.isWorking_.peek() && row.slug == selection_.conversationSlug.peek() &&
                         row.cwd == settings_.activeCwd.peek() && row.model == settings_.activeModel.peek() &&
                         settings.thinkingLevel == settings_.activeThinkingLevel.peek() &&
                         settings.profile == settings_.activeProfile.peek() &&
                         settings.settingsEdited == settings_.activeProfileEdited.peek() &&
                         settings.messageUser == transcript_.messageUserEnabled.peek() && read.queued == delivery_.queuedGhosts_.peek() &&
                         read.suggestion == sideData_.nextPromptSuggestion_.peek();
  if (unchanged) {
    // Even a matching read can be older than the latest live update, so the newer part still has
    // to be fetched.
    if (revisionNow != read.liveRevision) scheduleFetchMessages(FetchMode::appendSinceLatest);
    co_return true;
  }

  // A streamed preview ends once a new agent message has arrived.
  if (!stream_.streamingText_.peek().empty()) {
    // New is judged against the messages shown when the read was made. With a1 shown and a1, a2
    // read, a2 ends the preview; a1 alone leaves it running.
    std::unordered_set<std::string> shownAgentIDs;
    for (const auto& m : read.shown) {
      if (m.type() == "agent") shownAgentIDs.insert(m.messageID());
    }
    for (const auto& m : read.messages) {
      if (m.type() == "agent" && !shownAgentIDs.contains(m.messageID())) {
        dismissStreamedReply();
        break;
      }
    }
  }
  {
    std::unordered_set<std::string> shownIDs;
    shownIDs.reserve(read.shown.size());
    for (const auto& m : read.shown) shownIDs.insert(m.messageID());
    // Collected before read.messages is moved into the derivation.
    std::vector<MessageSnapshot> received;
    for (const auto& m : read.messages) {
      if (!shownIDs.contains(m.messageID())) received.push_back(m);
    }
    logReceivedMessages(received, conversation, read.effectiveAppend ? "fetch.append" : "fetch.initial");
    // Has to come before the transcript is replaced: updateMessageUserTypingStarts skips messages
    // already in it, so afterwards it would skip all of these. An initial load records no typing
    // starts, because its rows may be old.
    if (read.effectiveAppend) updateMessageUserTypingStarts(received);
  }
  auto params = makeDerivationParams(settings.messageUser);
  // From here on read.messages has been moved from and must not be read again.
  messagesDidSet([&read, &params](TranscriptDerivation& d) { return d.replaceMessages(std::move(read.messages), params); });
  setQueuedGhosts(std::move(read.queued));
  sideData_.runningBackgroundJobs.set(read.runningJobs);
  setNextPromptSuggestion(std::move(read.suggestion));
  const auto& inFlight = delivery_.sendInFlight.peek();
  // A send from this composer session may not have reached the cached row yet. With row.working
  // false and such a send in flight, the conversation still shows as working.
  const bool sending = inFlight && inFlight->session == composer_.composerSessionID.peek();
  setWorking(row.working || sending, sending ? "fetch(dbRow), send in flight" : "fetch(dbRow)");
  selection_.conversationSlug.set(row.slug);
  selection_.isArchived.set(row.archived);
  settings_.activeCwd.set(row.cwd);
  settings_.activeModel.set(row.model);
  settings_.activeThinkingLevel.set(settings.thinkingLevel);
  settings_.activeProfile.set(settings.profile);
  settings_.activeProfileEdited.set(settings.settingsEdited);
  settings_.compactInPlaceEnabled.set(settings.compactInPlace);
  if (read.followUpAppend) scheduleFetchMessages(FetchMode::appendSinceLatest);
  // Read after the replacement, so the first message's sequence ID bounds the older messages to
  // pre-render.
  const auto& shownNow = transcript_.derivation_.transcriptMessages().messages;
  if (!shownNow.empty() && read.prewarmOlder) prewarmOlderMessages(conversation, shownNow.front().sequenceID());
  // Covers the case where retries ran out and a stale read was applied.
  if (revisionNow != read.liveRevision) scheduleFetchMessages(FetchMode::appendSinceLatest);
  co_return true;
}

// Hydrates the conversation through the client, applies the cache with fetchMessages, then sets
// the load state and refreshes the cache figures. After each of the first two waits it stops if
// another conversation or a newer load has taken over.
QCoro::Task<void> ChannelViewModel::loadConversationViaREST(std::string id,
                                                            std::optional<std::uint64_t> selectionGeneration,
                                                            bool reportsLateChat) {
  auto keepAlive = shared_from_this();
  if (selection_.conversationID().peek() != id) co_return;
  if (selectionGeneration && *selectionGeneration != selection_.conversationSelectionGeneration.peek()) co_return;
  // Starting a new generation retires any earlier load still waiting: its own checks fail, and so
  // does the hydration check in applyFetch.
  selection_.conversationHydrationGeneration.increment();
  const std::uint64_t generation = selection_.conversationHydrationGeneration.peek();
  // Only a failed state goes back to loading, so refreshing a conversation that is already loaded
  // does not put it into the loading state.
  if (selection_.conversationLoadState.peek() == ConversationLoadState::failed) {
    selection_.conversationLoadState.set(ConversationLoadState::loading);
  }
  auto client = syncEngine->client();
  DrevanKit::StreamCoordinator::HydrateResult result;
  try {
    platform::CancellationToken token;
    result = co_await client->hydrate(id, selection_.vmName, token);
  } catch (const std::exception&) {
    // Cancellation goes on to the caller. Any other exception becomes a failed result, so what is
    // cached can still be shown.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "loadConversationViaREST");
    result.failed = true;
    result.errorKind = "exception";
  }
  if (selection_.conversationID().peek() != id || selection_.conversationHydrationGeneration.peek() != generation) co_return;
  const std::string since = result.lastSeq ? std::to_string(*result.lastSeq) : "none";
  if (result.failed) {
    loading_.lastHydrateSummary.set("stream2-REST since=" + since + " FAILED " + std::to_string(result.durationMs) + "ms");
    RemoteLog::warn("[ConversationLoad] failed", RemoteLog::Attributes{{"vm", selection_.vmName},
                                                                       {"conversation_id", id},
                                                                       {"since", since},
                                                                       {"duration_ms", std::to_string(result.durationMs)},
                                                                       {"error", result.errorKind.value_or("unknown")}});
  } else {
    loading_.lastHydrateSummary.set("stream2-REST since=" + since + " +" + std::to_string(result.msgs) + "msg " +
                           std::to_string(result.durationMs) + "ms");
    // A successful request also proves that the host is reachable, so the connection state is
    // reset and a connectivity error is cleared. Other errors stay.
    stream_.isStreamConnected.set(true);
    stream_.streamDisconnectedSince.set(std::nullopt);
    stream_.streamAttempt.set(1);
    stream_.streamErrorKind.set(std::nullopt);
    if (selection_.errorIsConnectivity.peek()) selection_.setError(std::nullopt);
  }
  // With no new messages an append is enough; with 5, say, the transcript is read afresh.
  const FetchMode fetchMode = result.msgs == 0 ? FetchMode::appendSinceLatest : FetchMode::initial;
  platform::CancellationToken fetchToken;
  const bool applied =
      co_await fetchMessages(fetchMode, std::nullopt, generation, std::nullopt, 3, fetchToken);
  if (!applied) co_return;
  if (selection_.conversationID().peek() != id || selection_.conversationHydrationGeneration.peek() != generation) co_return;
  // A failed request still leaves the state failed, even though cached messages have just been
  // applied.
  selection_.conversationLoadState.set(result.failed ? ConversationLoadState::failed : ConversationLoadState::loaded);
  auto &timer = *services.diagnostics.chatOpenTimer;
  // Only the first network figure of the current opening is recorded; later loads of the same
  // conversation leave it alone.
  if (const auto& open = timer.current(); open && open->conversationID == id && !open->netMs) {
    timer.noteNetwork(id, result.msgs, result.durationMs, result.failed);
  }
  if (reportsLateChat && !result.failed)
    services.diagnostics.refreshTimer->noteChat(id, result.msgs);
  co_await refreshCacheStats();
}

QCoro::Task<void> ChannelViewModel::refreshCacheStats() {
  auto keepAlive = shared_from_this();
  // A copy, so the comparison after the wait is with the conversation the figures were requested
  // for.
  auto open = selection_.conversationID().peek();
  if (!open) {
    loading_.cacheMessageCount.set(std::nullopt);
    loading_.cacheMinSequenceID.set(std::nullopt);
    loading_.cacheMaxSequenceID.set(std::nullopt);
    co_return;
  }
  DrevanKit::MessageCountAndRange stats;
  try {
    stats = co_await syncEngine->client()->messageStats(selection_.vmName, *open);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "refreshCacheStats");
    // On failure the figures fall back to an empty result instead of keeping old numbers.
    stats = {};
  }
  if (selection_.conversationID().peek() != open) co_return;
  loading_.cacheMessageCount.set(stats.count);
  loading_.cacheMinSequenceID.set(stats.oldestSequenceID);
  loading_.cacheMaxSequenceID.set(stats.newestSequenceID);
}

}  // namespace orvek
