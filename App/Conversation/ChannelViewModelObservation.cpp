// Keeping the open conversation current while its screen shows: the notification observers, the save-notification
// handler with its delta fetch, the hydration after a push and the refresh of the open conversation.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Services/AppServices.h"

#include <iterator>
#include <set>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/SyncTiming.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "AppCore/AppEnvironment.h"
#include "AppCore/ConversationRefreshPolicies.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "DrevanKit/Store.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/SystemTimeZoneWatcher.h"
#include "App/Conversation/ConversationLog.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

// Notifications arrive on the main queue and are matched against the open conversation, then
// either change the stream state at once or start a task that reads the store or the server. Save
// notifications become a plan that applySavePlan carries out as a small delta or a full fetch,
// while pushes go through hydrateAfterPush and screen visits through refreshConversation. Since
// the user can switch conversations during any wait, the tasks carry the conversation id or a
// selection generation and compare it again after suspending, before they touch the transcript.
constexpr double kPushRetrySeconds = 0.5;
constexpr double kRefreshThrottleSeconds = 2.0;
// One wait after each of the first three failures, so refreshConversation tries four times and
// waits 10 seconds in all before it shows an error.
constexpr double kRefreshRetryDelays[] = {2.0, 3.0, 5.0};
// Exclusive: up to 24 distinct changed messages are fetched by id, 25 or more lead to a full
// fetch.
constexpr std::size_t kDeltaByIDLimit = 25;

std::string appNotificationName(std::string_view suffix) {
  return std::string(SharedAppConfiguration::bundleIdentifier()) + std::string(suffix);
}

template <typename T>
std::optional<T> exactValue(const platform::Notification& n, std::string_view key) {
  // A value stored under the key with another type reads the same as a missing one.
  if (const T* v = n.value<T>(key)) return *v;
  return std::nullopt;
}

// Integers arrive as int from the dispatcher and as 64-bit integers from other posters; both are read.
std::optional<std::int64_t> integerValue(const platform::Notification& n, std::string_view key) {
  if (const auto* v = n.value<std::int64_t>(key)) return *v;
  if (const auto* v = n.value<int>(key)) return *v;
  return std::nullopt;
}

// Sleeps on the continuous clock; a wait ended by cancellation counts as finished.
QCoro::Task<void> waitOrCancel(double secondsToWait, platform::CancellationToken token) {
  // The return does not tell how the wait ended, so callers check the token themselves afterwards.
  try {
    co_await platform::sleep(platform::seconds(secondsToWait), token);
  } catch (const platform::CancellationError&) {
  }
}

}  // namespace

const std::string& ChannelViewModel::pushConversationUpdatedName() {
  // Built once on first use; the returned reference stays valid for the life of the program.
  static const std::string name = appNotificationName(".pushConversationUpdated");
  return name;
}
const std::string& ChannelViewModel::vmStreamDidConnectName() {
  static const std::string name = appNotificationName(".vmStreamDidConnect");
  return name;
}
const std::string& ChannelViewModel::vmStreamDidResumeName() {
  static const std::string name = appNotificationName(".vmStreamDidResume");
  return name;
}

const std::string& ChannelViewModel::timeZoneDidChangeName() {
  return platform::SystemTimeZoneWatcher::notificationName();
}

ChannelViewModel::SyncEngineSaveSnapshot ChannelViewModel::SyncEngineSaveSnapshot::from(
    const platform::Notification& n) {
  namespace Key = SyncEngineSaveNotificationUserInfoKey;
  // Absent or wrongly typed entries stay empty, which lets the handler tell "not said" from false
  // or zero. Only coalesced falls back to false.
  SyncEngineSaveSnapshot s;
  s.kindRaw = exactValue<std::string>(n, Key::kind);
  s.conversationID = exactValue<std::string>(n, Key::conversationID);
  s.vmName = exactValue<std::string>(n, Key::vmName);
  s.messageIDs = exactValue<std::vector<std::string>>(n, Key::messageIDs);
  s.working = exactValue<bool>(n, Key::working);
  s.streamConnected = exactValue<bool>(n, Key::streamConnected);
  s.streamAttempt = integerValue(n, Key::streamAttempt);
  s.streamErrorKind = exactValue<std::string>(n, Key::streamErrorKind);
  s.progressBytes = integerValue(n, Key::progressBytes);
  s.progressMessages = integerValue(n, Key::progressMessages);
  s.streamDeltaText = exactValue<std::string>(n, Key::streamDeltaText);
  s.coalesced = exactValue<bool>(n, Key::coalesced).value_or(false);
  return s;
}

void ChannelViewModel::startObserving() {
  if (!loading_.lastKnownMessageCount.peek() && selection_.conversationID().peek()) resetStreamState();
  refreshSubagents();
  // Pieces that came while the screen was elsewhere.
  catchUpStreamedReply();
  // The first observer's id stands for the whole set. A repeated call therefore does the catching
  // up above but registers nothing twice, and stopObserving has to reset the tokens for a later
  // start to work.
  if (d_->observer.id != 0) return;
  // Day and minute boundaries of the transcript follow the system's zone: its changes are watched from now on.
  platform::SystemTimeZoneWatcher::startShared();
  auto& center = appContext.notificationCenter();
  // Removes a registration still held in the field before storing the new one, so no notification
  // is delivered twice.
  auto replace = [&](platform::ObserverToken& field, platform::ObserverToken token) {
    if (field.id != 0) center.removeObserver(field);
    field = token;
  };
  replace(d_->observer, center.addObserver(SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr,
                                       platform::DeliveryQueue::main,
                                       tasks_.bind([this](const platform::Notification& n) {
                                         handleSaveNotification(SyncEngineSaveSnapshot::from(n));
                                       })));
  replace(d_->pushUpdateObserver,
          center.addObserver(pushConversationUpdatedName(), nullptr, platform::DeliveryQueue::main,
                             tasks_.bind([this](const platform::Notification& n) {
                               if (const auto* request = n.value<PushRequest>("request")) {
                                 handlePushConversationUpdated(*request);
                               }
                             })));
  replace(d_->timeZoneObserver, center.addObserver(timeZoneDidChangeName(), nullptr, platform::DeliveryQueue::main,
                                               tasks_.bind([this](const platform::Notification&) {
                                                 timeZoneDidChange();
                                               })));
  replace(d_->streamConnectObserver,
          center.addObserver(vmStreamDidConnectName(), nullptr, platform::DeliveryQueue::main,
                             tasks_.bind([this](const platform::Notification& n) {
                               if (const auto* vm = n.value<std::string>("vmName")) streamDidConnect(*vm);
                             })));
  replace(d_->streamResumeObserver,
          center.addObserver(vmStreamDidResumeName(), nullptr, platform::DeliveryQueue::main,
                             tasks_.bind([this](const platform::Notification& n) {
                               if (const auto* vm = n.value<std::string>("vmName")) streamDidResume(*vm);
                             })));
}

void ChannelViewModel::stopObserving() {
  auto& center = appContext.notificationCenter();
  for (auto* token : {&d_->observer, &d_->pushUpdateObserver, &d_->streamResumeObserver, &d_->streamConnectObserver, &d_->timeZoneObserver}) {
    // An id of zero marks a token that was never registered or is already removed, so stopping
    // twice does no harm.
    if (token->id == 0) continue;
    center.removeObserver(*token);
    *token = platform::ObserverToken{};
  }
  // Only the push hydration is cancelled here; tasks started for save notifications or a resumed
  // stream are not.
  loading_.pushRefreshTask.peek().cancel();
  loading_.pushRefreshTask.set(Task());
}

void ChannelViewModel::handlePushConversationUpdated(const PushRequest& request) {
  if (request.vmName != selection_.vmName || !selection_.conversationID().peek() || request.conversationID != selection_.conversationID().peek()) return;
  // A newer push for the open conversation replaces the hydration still running for an older one.
  loading_.pushRefreshTask.peek().cancel();
  // Read now and not inside the task, so a selection change between the push and the task's start
  // is noticed.
  const std::uint64_t selection = selection_.conversationSelectionGeneration.peek();
  auto task = tasks_.start([this, request, selection](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await hydrateAfterPush(request, selection, token);
  });
  loading_.pushRefreshTask.set(task);
}

void ChannelViewModel::streamDidConnect(const std::string& vm) {
  // Only a connectivity error is taken away by a returning stream; other errors say nothing about
  // the connection and stay.
  if (vm == selection_.vmName && selection_.errorIsConnectivity.peek()) selection_.setError(std::nullopt);
}

void ChannelViewModel::streamDidResume(const std::string& vm) {
  // A draft on screen is not reloaded when the stream resumes.
  if (vm != selection_.vmName || !selection_.conversationID().peek() || composer_.isViewingDraft.peek()) return;
  const std::string id = *selection_.conversationID().peek();
  const std::uint64_t selection = selection_.conversationSelectionGeneration.peek();
  tasks_.start([this, id, selection]() -> QCoro::Task<void> { co_await loadConversationViaREST(id, selection, true); });
}

void ChannelViewModel::timeZoneDidChange() { refreshDerivationParams(); }

void ChannelViewModel::handleSaveNotification(const SyncEngineSaveSnapshot& s) {
  const auto open = selection_.conversationID().peek();
  if (!open) return;
  // A notification that names no VM is let through; only one that names a different VM is dropped.
  if (s.vmName && *s.vmName != selection_.vmName) return;
  // A missing conversation id never matches, because open is known to hold a value here.
  const bool forOpen = s.conversationID == open;
  std::optional<ConversationSaveNotificationPlan> plan;
  bool planned = false;
  if (s.kindRaw) {
    const std::string& kind = *s.kindRaw;
    if (kind == "conversation" && forOpen) markReadIfActive(false);
    // These kinds do not return: after scheduling the list refreshes they go on to the planning
    // below, which decides whether the open conversation needs a fetch too.
    if (kind == "conversation" || kind == "conversationListChanged" || kind == "vms") {
      scheduleSubagentRefresh();
      scheduleArchivedRefresh();
    }
    if (kind == "streamConnection" && forOpen && s.streamConnected) {
      applyStreamConnection(s);
      return;
    }
    if (kind == "streamProgress" && forOpen) {
      if (s.progressBytes) stream_.streamLoadingBytes.set(*s.progressBytes);
      if (s.progressMessages) stream_.streamLoadingMessages.set(*s.progressMessages);
      return;
    }
    if (kind == "streamDelta" && forOpen && s.streamDeltaText) {
      // The cache holds the reply whole as far as it came; a delta it does not know is added as it is.
      if (catchUpStreamedReply()) return;
      // The text before the change is kept because streamingTextDidSet takes it as its argument
      // after the mutation.
      const std::string previous = stream_.streamingText_.peek();
      stream_.streamingText_.mutate([&](std::string& text) { text += *s.streamDeltaText; });
      streamingTextDidSet(previous);
      return;
    }
    // A finished hydration counts as proof of a live stream: the disconnect time and error are
    // cleared, the attempt count returns to 1 and a loading state still showing is ended.
    if (kind == "streamHydrationComplete" && forOpen) {
      stream_.isStreamConnected.set(true);
      stream_.streamDisconnectedSince.set(std::nullopt);
      stream_.streamAttempt.set(1);
      stream_.streamErrorKind.set(std::nullopt);
      if (selection_.isLoading_.peek()) setIsLoading(false);
      return;
    }
    // A coalesced save skips the planner and always reloads in full instead of relying on the
    // message ids it carries.
    if (s.coalesced && kind == "conversation" && forOpen) {
      plan = ConversationSaveNotificationPlan::fullReload();
      planned = true;
    }
  }
  if (!planned) {
    plan = ConversationFetchPlanning::saveNotificationPlan(s.kindRaw, *open, s.conversationID, s.messageIDs, s.working);
  }
  if (!plan) return;
  // The plan is copied into a task that may run after the user has moved on, so the id it was made
  // for goes along and is compared first.
  tasks_.start([this, id = *open, plan = *plan]() -> QCoro::Task<void> {
    if (selection_.conversationID().peek() != id) co_return;
    co_await applySavePlan(plan, id);
  });
}

void ChannelViewModel::applyStreamConnection(const SyncEngineSaveSnapshot& s) {
  // The caller must have checked that streamConnected holds a value.
  const bool connected = *s.streamConnected;
  // The diagnostics record only changes of state, so repeated reports of a lost stream do not fill
  // them.
  if (connected != stream_.isStreamConnected.peek()) {
    if (connected) {
      diag.record("stream", "connected");
    } else {
      const std::int64_t attempt = s.streamAttempt.value_or(stream_.streamAttempt.peek());
      diag.record("stream", "disconnected attempt=" + std::to_string(attempt) +
                                " kind=" + s.streamErrorKind.value_or("-"));
    }
  }
  stream_.isStreamConnected.set(connected);
  if (connected) {
    stream_.streamDisconnectedSince.set(std::nullopt);
    stream_.streamAttempt.set(1);
    stream_.streamErrorKind.set(std::nullopt);
  } else {
    // The time is set only when none is held, so it keeps marking the start of the outage through
    // the failed attempts that follow. An attempt or error kind missing from the report leaves the
    // earlier one standing.
    if (!stream_.streamDisconnectedSince.peek()) stream_.streamDisconnectedSince.set(appContext.scheduler().nowWall());
    if (s.streamAttempt) stream_.streamAttempt.set(*s.streamAttempt);
    if (s.streamErrorKind) stream_.streamErrorKind.set(s.streamErrorKind);
  }
}

QCoro::Task<void> ChannelViewModel::applySavePlan(ConversationSaveNotificationPlan plan, std::string id) {
  // Holds the view model until this coroutine ends, as its last outside owner may let go during
  // one of the waits.
  auto keepAlive = shared_from_this();
  if (selection_.conversationID().peek() != id) co_return;
  using Kind = ConversationSaveNotificationPlan::Kind;
  if (plan.kind == Kind::newerConversationAvailable) {
    // A newer conversation is followed only while the user has not picked one. The refresh is
    // forced, so the two-second throttle does not swallow it.
    if (!selection_.hasManualSelection.peek()) {
      tasks_.start([this]() -> QCoro::Task<void> {
        platform::CancellationToken token;
        co_await refreshConversation(ConversationRefreshReason::chatBecameVisible, true, token);
      });
    }
    co_return;
  }
  if (plan.kind == Kind::fullReload) {
    scheduleFetchMessages(FetchMode::initial);
    co_return;
  }
  loading_.liveRevision.increment();
  if (plan.working) setWorking(*plan.working, "delta");
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // Repeated ids are dropped and the first order is kept, so [a, b, a] becomes [a, b]. The count
  // compared further down then means distinct messages.
  for (const auto& m : plan.messageIDs) {
    if (seen.insert(m).second) ids.push_back(m);
  }
  // Merging by id needs a transcript to merge into; with an empty one, or with too many ids, the
  // whole conversation is fetched.
  const bool byID = !ids.empty() && !transcript_.derivation_.transcriptMessages().messages.empty() && ids.size() < kDeltaByIDLimit;
  // The queue, the record and the changed messages are read from the store together; each is applied only while
  // the conversation is still open, in the order queue, record, messages.
  auto queue = reloadQueueState();
  auto record = reloadConversationRecord();
  std::optional<QCoro::Task<std::vector<MessageSnapshot>>> changed;
  if (byID) changed.emplace(fetchMessagesByID(ids));
  co_await std::move(queue);
  co_await std::move(record);
  // A plan without message ids ends here, with the working state, queue and record brought up to
  // date.
  if (ids.empty()) co_return;
  if (!byID) {
    if (selection_.conversationID().peek() == id) scheduleFetchMessages(FetchMode::initial);
    co_return;
  }
  auto messages = co_await std::move(*changed);
  if (selection_.conversationID().peek() != id) co_return;
  // Fewer messages than distinct ids means that some were not found or the read failed, so a full
  // fetch takes over instead of a partial merge.
  if (messages.size() < ids.size()) {
    scheduleFetchMessages(FetchMode::initial);
    co_return;
  }
  logReceivedMessages(messages, id, "delta");
  services.diagnostics.chatOpenTimer->noteRead(
      id, static_cast<std::int64_t>(messages.size()));
  // Done before the merge, and it suspends, which is why the open conversation is compared once
  // more right after it.
  co_await prewarmMarkdown(messages, markdownCaches, true);
  if (selection_.conversationID().peek() != id) co_return;
  updateMessageUserTypingStarts(messages);
  auto params = makeDerivationParams(transcript_.derivation_.params().messageUser.has_value());
  messagesDidSet([&messages, &params](TranscriptDerivation& d) { return d.upsertMessages(messages, params); });
  // A saved agent message in the delta takes the place of the streamed text. Messages of other
  // types leave the stream showing.
  if (!stream_.streamingText_.peek().empty()) {
    for (const auto& m : messages) {
      if (m.type() == "agent") {
        dismissStreamedReply();
        break;
      }
    }
  }
}

QCoro::Task<std::vector<MessageSnapshot>> ChannelViewModel::fetchMessagesByID(std::vector<std::string> ids) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (auto& id : ids) {
    if (seen.insert(id).second) unique.push_back(std::move(id));
  }
  auto open = selection_.conversationID().peek();
  if (unique.empty() || !open) co_return std::vector<MessageSnapshot>{};
  try {
    co_return co_await syncEngine->messagesByID(std::move(unique), *open, selection_.vmName);
  } catch (const std::exception&) {
    // Cancellation passes through. Other failures give an empty list, which applySavePlan sees as
    // too few messages and answers with a full fetch.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "fetchMessagesByID");
    co_return std::vector<MessageSnapshot>{};
  }
}

QCoro::Task<void> ChannelViewModel::hydrateAfterPush(PushRequest request, std::uint64_t selection,
                                                     platform::CancellationToken token) {
  auto keepAlive = shared_from_this();
  if (token.isCancelled() || selection_.conversationSelectionGeneration.peek() != selection || !request.conversationID) co_return;
  // Takes a new generation so that a later hydration makes this one stale; it is handed to
  // fetchMessages and compared again after it.
  selection_.conversationHydrationGeneration.increment();
  const std::uint64_t hydration = selection_.conversationHydrationGeneration.peek();
  const std::int64_t tick = delivery_.sendTick.peek();
  const std::string id = *request.conversationID;
  diag.record("push", "hydrate conv=" + id);
  // Gathers the conditions for going on: not cancelled, same conversation, and no change of
  // sendTick since the start. It is asked again after each wait.
  auto unchanged = [&] { return !token.isCancelled() && selection_.conversationID().peek() == id && delivery_.sendTick.peek() == tick; };
  // Runs alongside the hydration. Each return before its result is used awaits it through
  // finishList, which moves the task out and so may be called only once on a path.
  auto listTask = refreshConversationList(request.vmName);
  auto client = syncEngine->client();
  auto hydrate = [&]() -> QCoro::Task<DrevanKit::StreamCoordinator::HydrateResult> {
    try {
      co_return co_await client->hydrate(id, request.vmName, token);
    } catch (const std::exception&) {
      // A cancelled hydration reads as failed too: the steps below see the token and still finish the list.
      if (!platform::isCancellation()) platform::logCaughtFailure(conversationLog(), "hydrateAfterPush");
      DrevanKit::StreamCoordinator::HydrateResult failed;
      failed.failed = true;
      co_return failed;
    }
  };
  auto finishList = [&]() -> QCoro::Task<bool> { co_return co_await std::move(listTask); };
  auto result = co_await hydrate();
  // One second try after half a second. If that fails too the function still goes on, so the
  // transcript shows what the store has, and the load state is set to failed.
  if (result.failed && !token.isCancelled()) {
    co_await waitOrCancel(kPushRetrySeconds, token);
    if (!unchanged()) {
      co_await finishList();
      co_return;
    }
    result = co_await hydrate();
  }
  if (!unchanged()) {
    co_await finishList();
    co_return;
  }
  bool applied = co_await fetchMessages(FetchMode::initial, std::nullopt, hydration, std::nullopt, 3, token);
  // A fetch that was not applied, or a newer hydration, ends this one before it can overwrite the
  // load state.
  if (!applied || !unchanged() || selection_.conversationHydrationGeneration.peek() != hydration) {
    co_await finishList();
    co_return;
  }
  selection_.conversationLoadState.set(result.failed ? ConversationLoadState::failed : ConversationLoadState::loaded);
  const bool listOK = co_await finishList();
  if (!unchanged()) co_return;
  // With the list refreshed, the messages are fetched a second time, now without tying the fetch
  // to this hydration. A failed list refresh gets one retry, and the fetch happens only if that
  // succeeds.
  if (listOK) {
    co_await fetchMessages(FetchMode::initial, std::nullopt, std::nullopt, std::nullopt, 3, token);
  } else {
    co_await waitOrCancel(kPushRetrySeconds, token);
    if (!unchanged()) co_return;
    if (co_await refreshConversationList(request.vmName)) {
      co_await fetchMessages(FetchMode::initial, std::nullopt, std::nullopt, std::nullopt, 3, token);
    }
  }
  diag.record("push", result.failed ? "hydrate FAILED" : "hydrate complete");
}

QCoro::Task<bool> ChannelViewModel::refreshConversationList(std::string vm) {
  auto agentURL = drevanURL.peek();
  // An unknown agent gives the same false as a failed request, so the caller cannot tell them
  // apart.
  if (!agentURL) co_return false;
  auto client = syncEngine->client();
  try {
    platform::CancellationToken token;
    co_await client->refreshConversationList(*agentURL, std::move(vm), token);
    co_return true;
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "refreshConversationList");
    co_return false;
  }
}

QCoro::Task<void> ChannelViewModel::refreshConversation(ConversationRefreshReason cause, bool force,
                                                        platform::CancellationToken token) {
  auto keepAlive = shared_from_this();
  auto agentURL = drevanURL.peek();
  if (!agentURL) {
    // Without an agent there is nothing to ask, so loading shows only when no conversation is open
    // to look at.
    setIsLoading(!selection_.conversationID().peek());
    selection_.setError(std::nullopt);
    co_return;
  }
  // A conversation picked by the user is reloaded in place, never exchanged for a newer one. This
  // branch returns before the throttle, the retries and the isRefreshingConversation flag come
  // into play.
  if (selection_.hasManualSelection.peek()) {
    const std::uint64_t g = selection_.conversationSelectionGeneration.peek();
    auto open = selection_.conversationID().peek();
    if (!open) {
      if (selection_.conversationSelectionGeneration.peek() == g) setIsLoading(false);
      co_return;
    }
    if (!belongsToOpenConversation()) scheduleFetchMessages(FetchMode::initial);
    co_await reloadDraftState(*open);
    co_await syncEngine->client()->markConversationOpened(*open, selection_.vmName);
    d_->streamGeneration.increment();
    co_await loadConversationViaREST(*open, g, false);
    if (selection_.conversationSelectionGeneration.peek() == g) setIsLoading(false);
    co_return;
  }
  // Only one automatic refresh runs at a time. From here on each return has to lower the flag
  // first, or later refreshes would be turned away at this check.
  if (loading_.isRefreshingConversation.peek()) co_return;
  loading_.isRefreshingConversation.set(true);
  selection_.setError(std::nullopt);
  // The newest cached conversation is followed before the server is asked. The user may pick a
  // conversation during this wait, hence the check after it.
  co_await followLatestCachedConversation();
  if (selection_.hasManualSelection.peek() || token.isCancelled()) {
    loading_.isRefreshingConversation.set(false);
    co_return;
  }
  const auto now = appContext.scheduler().nowWall();
  // The throttle counts from the last attempt, successful or not: coming back after 1.5 seconds is
  // skipped, after 2 seconds it refreshes. Forced calls, other causes and a screen without a
  // conversation are not held back.
  if (!force && cause == ConversationRefreshReason::chatBecameVisible && selection_.conversationID().peek() &&
      loading_.lastRefreshAttemptAt.peek() && now.timeIntervalSince(*loading_.lastRefreshAttemptAt.peek()) < kRefreshThrottleSeconds) {
    setIsLoading(false);
    loading_.isRefreshingConversation.set(false);
    co_return;
  }
  loading_.lastRefreshAttemptAt.set(now);
  setIsLoading(!selection_.conversationID().peek());
  if (selection_.hasManualSelection.peek()) {
    loading_.isRefreshingConversation.set(false);
    co_return;
  }
  for (std::size_t attempt = 0;; ++attempt) {
    std::string failure;
    try {
      co_await followNewestConversation(*agentURL);
      loading_.lastRefreshSuccessAt.set(appContext.scheduler().nowWall());
      loading_.lastRefreshFailureAt.set(std::nullopt);
      loading_.isRefreshingConversation.set(false);
      co_return;
    } catch (const std::exception& e) {
      // Cancellation is judged below, where the refreshing state is put back.
      if (!platform::isCancellation()) platform::logCaughtFailure(conversationLog(), "refreshConversation");
      // Copied out of the exception, because the text is still needed after the handler ends if
      // this was the last attempt.
      failure = platform::errorText(e);
    }
    if (selection_.hasManualSelection.peek() || token.isCancelled()) {
      loading_.isRefreshingConversation.set(false);
      co_return;
    }
    // Attempts 0, 1 and 2 fall through to waits of 2, 3 and 5 seconds; a failure of attempt 3
    // finds no delay left and is shown.
    if (attempt >= std::size(kRefreshRetryDelays)) {
      loading_.lastRefreshFailureAt.set(appContext.scheduler().nowWall());
      selection_.setError(failure);
      // This mark is what lets streamDidConnect clear the error once the stream is back.
      selection_.errorIsConnectivity.set(true);
      setIsLoading(false);
      loading_.isRefreshingConversation.set(false);
      co_return;
    }
    co_await waitOrCancel(kRefreshRetryDelays[attempt], token);
    if (token.isCancelled() || selection_.hasManualSelection.peek()) {
      loading_.isRefreshingConversation.set(false);
      co_return;
    }
  }
}

QCoro::Task<void> ChannelViewModel::retryConnection() {
  auto keepAlive = shared_from_this();
  // Lowered first, as refreshConversation would otherwise return at once while an earlier refresh
  // is still waiting between attempts.
  loading_.isRefreshingConversation.set(false);
  if (!drevanURL.peek()) {
    try {
      co_await syncEngine->refreshVMs();
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "retryConnection");
    }
    // Read even when refreshing the VMs failed, since the client may still return a record with
    // the agent's URL. An empty URL in it is ignored.
    std::optional<DrevanWire::VMListItem> record;
    try {
      record = co_await syncEngine->client()->vm(selection_.vmName);
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "retryConnection");
      record.reset();
    }
    if (record) {
      auto item = DrevanKitEngine::vmListItem(*record);
      if (item.drevanURL && !item.drevanURL->empty()) drevanURL.set(item.drevanURL);
    }
  }
  platform::CancellationToken token;
  co_await refreshConversation(ConversationRefreshReason::chatBecameVisible, true, token);
}

bool ChannelViewModel::belongsToOpenConversation() const {
  const auto& messages = transcript_.derivation_.transcriptMessages().messages;
  const auto& open = selection_.conversationID().peek();
  // Judged by the first message alone, so the transcript must not mix conversations. An empty
  // transcript gives false, which makes refreshConversation schedule a fetch.
  return !messages.empty() && open && messages.front().conversationID() == *open;
}

}  // namespace orvek
