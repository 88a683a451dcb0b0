#pragma once

// The observable model of one conversation screen of one VM.
//
// It selects a conversation, reads its messages from the account's cache and derives the transcript from them,
// brings the cache up to date over the agent's HTTP interface when it is behind, follows the cache's save
// notifications and the event stream, keeps the conversation's side data current, and sends the user's messages.
// The operations live in several .cpp files along those seams.
//
// State: the model holds parts, one type per concern, each in its own header, and hands each out by an accessor
// (selection(), composer(), delivery(), stream(), loading(), transcript(), settings(), sideData()), so a view that
// reads one concern takes and includes that part only: ChannelSelectionState (the open conversation, its load state,
// error, archived state and scroll places), ChannelComposerSession (composer session, prefill, first send and drafts),
// ChannelDeliveryState (sending, queue, cancel and delivery watchdog), ChannelStreamMirror (working flag, stream mirror
// and streaming preview), ChannelLoadingState (fetches, catch-up, cache statistics and refresh bookkeeping),
// ChannelTranscriptState (the derivation and what its groups say), ChannelSettingsState (model, reasoning level,
// profile and working directory) and ChannelSideData (subagents, background jobs, suggestions, context usage and sheet
// toggles). Bookkeeping that no view reads (observer tokens, memos, caches, pending debounced tasks) is in
// ChannelViewModelPrivate. Observable properties are `platform::Observed` fields (read with get(), which registers the
// reader; written with set(), which notifies only on a real change). Properties whose assignment runs a follow-up are
// private and written through their setter (setConversationID, setError, setIsLoading, setQueuedGhosts,
// setNextPromptSuggestion, setIsWorking, setStreamingText); the follow-up runs on every assignment, changed or not.
// `sendInFlight` and `afterFetchReadForTesting` notify on every assignment. Plain properties are ordinary members that
// views do not observe.
//
// Staleness: every asynchronous step notes the generation counters, revision marks, composer session and send tick
// that make its result valid before it waits, and drops the result when any of them changed meanwhile. Counters
// are raised by exactly 1 with wrap-around and always notify.
//
// The model belongs to the main thread. It is held by a shared pointer (make()). The tasks and callbacks it starts
// belong to its task scope (tasks_): one not yet running when the model goes never runs, and code after an await
// touches the model only through the scope's guard (or a ref's check). A member coroutine that must finish its
// step holds the model (`keepAlive`) until it returns; code awaiting one guards that await, which lets the model go
// before it checks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QUuid>

#include "App/Conversation/ChannelComposerSession.h"
#include "App/Conversation/ChannelDeliveryState.h"
#include "App/Conversation/ChannelLoadingState.h"
#include "App/Conversation/ChannelSelectionState.h"
#include "App/Conversation/ChannelSettingsState.h"
#include "App/Conversation/ChannelSideData.h"
#include "App/Conversation/ChannelStreamMirror.h"
#include "App/Conversation/ChannelTranscriptState.h"
#include "App/Conversation/ChannelViewModelFields.h"
#include "App/Conversation/ChannelViewModelValues.h"
#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ConversationValues.h"
#include "App/Networking/ConnDiagnostics.h"
#include "App/Networking/PushRequest.h"
#include "AppCore/ConversationRefreshPolicies.h"
#include "AppCore/DraftAutosaveCoordinator.h"
#include "ChatModel/BackgroundJobInfo.h"
#include "AppCore/Git/GitWire.h"
#include "ChatModel/ComposerPrediction.h"
#include "ChatModel/MessageSnapshot.h"
#include "DrevanKit/StoreValues.h"
#include "DrevanWire/ChatRequest.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Instant.h"
#include "Platform/Net/AppContext.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "Transcript/TranscriptDerivation.h"
// The sending side's types.
#include <exception>
#include <string_view>
#include <QtCore/QByteArray>
#include "App/Networking/API/ConversationSettings.h"
#include "DrevanKit/DrevanAPI.h"

namespace orvek {
struct ContextUsageReport;
}

namespace orvek {

class APIClient;
struct AppServices;
class DrevanKitEngine;
class MarkdownCaches;
}  // namespace orvek

namespace platform {
class SerialExecutor;
}

namespace orvek {

class ChannelViewModelPrivate;

// The model holds its parts, one per concern, each keeping that concern's observable state under the names views
// read (model->settings().selectedModel, model->stream().isWorking(), ...), and hands each part to the views that
// read only it. The operations that tie the parts together are the model's own; its private bookkeeping lives in
// ChannelViewModelPrivate, which only the model's files see.
class ChannelViewModel : public std::enable_shared_from_this<ChannelViewModel> {
  // The parts come first: they are made before, and end after, everything else the model holds.
  ChannelSelectionState selection_;
  ChannelComposerSession composer_;
  ChannelDeliveryState delivery_;
  ChannelStreamMirror stream_;
  ChannelLoadingState loading_;
  ChannelTranscriptState transcript_;
  ChannelSettingsState settings_;
  ChannelSideData sideData_;

 public:
  using Task = platform::TaskHandle<>;

  // ---- Life ----

  // The one way to make a model (the cache of conversation models calls it).
  static std::shared_ptr<ChannelViewModel> make(std::string vmName, std::optional<std::string> drevanURL,
                                                std::shared_ptr<APIClient> api,
                                                std::shared_ptr<DrevanKitEngine> syncEngine,
                                                std::optional<std::string> conversationID, bool startsNewConversation,
                                                const AppServices& services);

  // Use make(): the model must be held by a shared pointer. The constructor sets the initial state only.
  ChannelViewModel(std::string vmName, std::optional<std::string> drevanURL, std::shared_ptr<APIClient> api,
                   std::shared_ptr<DrevanKitEngine> syncEngine, const AppServices& services);
  ~ChannelViewModel();
  ChannelViewModel(const ChannelViewModel&) = delete;
  ChannelViewModel& operator=(const ChannelViewModel&) = delete;

  // ---- The parts ----

  ChannelSelectionState& selection() { return selection_; }
  const ChannelSelectionState& selection() const { return selection_; }
  ChannelComposerSession& composer() { return composer_; }
  const ChannelComposerSession& composer() const { return composer_; }
  ChannelDeliveryState& delivery() { return delivery_; }
  const ChannelDeliveryState& delivery() const { return delivery_; }
  ChannelStreamMirror& stream() { return stream_; }
  const ChannelStreamMirror& stream() const { return stream_; }
  ChannelLoadingState& loading() { return loading_; }
  const ChannelLoadingState& loading() const { return loading_; }
  ChannelTranscriptState& transcript() { return transcript_; }
  const ChannelTranscriptState& transcript() const { return transcript_; }
  ChannelSettingsState& settings() { return settings_; }
  const ChannelSettingsState& settings() const { return settings_; }
  ChannelSideData& sideData() { return sideData_; }
  const ChannelSideData& sideData() const { return sideData_; }

  // The parts' value types, under the model's name too.
  using ConversationLoadState = ChannelSelectionState::ConversationLoadState;
  using ScrollAnchor = ChannelSelectionState::ScrollAnchor;
  using DraftCreateTask = ChannelComposerSession::DraftCreateTask;
  using SendInFlight = ChannelDeliveryState::SendInFlight;
  using SendCommandKind = ChannelDeliveryState::SendCommandKind;
  using ParsedSendCommand = ChannelDeliveryState::ParsedSendCommand;
  using CatchUp = ChannelLoadingState::CatchUp;
  using HeldChangeMark = ChannelLoadingState::HeldChangeMark;
  using PrewarmEnd = ChannelLoadingState::PrewarmEnd;
  using FetchMode = ChannelLoadingState::FetchMode;
  using FetchRead = ChannelLoadingState::FetchRead;
  using TestingHook = ChannelLoadingState::TestingHook;
  using KeptTranscript = ChannelTranscriptState::KeptTranscript;
  using HostInfoRefresh = ChannelSettingsState::HostInfoRefresh;
  using NewConversationOptions = ChannelSettingsState::NewConversationOptions;
  using ContextTokensKey = ChannelSideData::ContextTokensKey;
  using ContextTokensMemo = ChannelSideData::ContextTokensMemo;

  // ---- Setters whose follow-ups reach across parts ----

  // Each recomputes the composer's suggestions.
  void setIsLoading(bool value);
  void setQueuedGhosts(std::vector<QueuedGhostMessage> value);
  void setNextPromptSuggestion(std::optional<NextPromptSuggestion> value);
  // Also ends a cancel, re-derives the rows on a change and settles or clears the streamed preview.
  void setIsWorking(bool value);
  // Also keeps the streamed text's formatting current.
  void setStreamingText(std::string value);

  // Debounced saving of the composer text; made on first use.
  DraftAutosaveCoordinator& draftAutosave();

  // ---- Services and diagnostics ----

  platform::Observed<std::optional<std::string>> drevanURL;
  ConnDiagnostics diag;
  const std::shared_ptr<APIClient> api;
  const std::shared_ptr<DrevanKitEngine> syncEngine;
  // The clock, settings and notification centre: the app's, as the account's sync engine carries them.
  const platform::AppContext appContext;
  // The app's services: the Markdown caches, the opening and refresh timers, the MCP context notes, the tracker of
  // the conversation on screen.
  const AppServices& services;
  MarkdownCaches& markdownCaches;

  // ---- Keeping transcripts ----

  // A copy of the derivation and the context figure, with the held change mark when it names the open conversation.
  KeptTranscript makeKeptTranscript() const;

  // ---- Transcript changes ----

  // The derivation parameters of the current state; the message-to-user mode only when asked for.
  TranscriptDerivation::Params makeDerivationParams(bool includeMessageUser) const;
  // An update applied to the derivation in place: the number of groups it rebuilt, or nothing when nothing changed.
  using DerivationUpdate = std::function<std::optional<std::int64_t>(TranscriptDerivation&)>;
  // Applies an update; when it changed something, announces it and runs transcriptDidChange.
  void messagesDidSet(const DerivationUpdate& update);
  // The follow-up of every change of the derived transcript: raises liveRevision, ends the open-draft state once
  // the draft holds messages, stores the context figure, publishes the groups, confirms the first send and the
  // own-send scroll request, refreshes suggestions and subagents. `rebuilt` is the number of groups rebuilt,
  // `startedAt` the media-clock second the change started.
  void transcriptDidChange(std::int64_t rebuilt, std::uint64_t contextTokensUsed, double startedAt);
  // Publishes what the groups say: the open work block, distillation and message-to-user flags.
  void rebuildGroupedMessages(std::int64_t rebuilt);

  // Recomputes the empty composer's suggestion and quick replies.
  void refreshComposerSuggestions();

  // ---- Streaming preview and draft autosave ----

  // Brings the streamed text up to the reply as the account's cache has received it: the rest of the reply shown,
  // or the whole of a newer one (never a reply this screen let go). The screen that was elsewhere while pieces came
  // takes them up this way when it shows again. False when the cache keeps no reply of the open conversation.
  bool catchUpStreamedReply();
  // Lets the shown reply go for good (its message came, or its preview expired) and clears the streamed text.
  void dismissStreamedReply();
  // Keeps the finished reply's preview until the real message arrives, at most 2 s.
  void settleFinishedPreview();
  // The body of the finished preview's expiry: clears the streamed text when the preview still waits.
  void expirePreviewAfterTimeout();
  // "sp:" + conversation id (or "draft") + ":" + send tick + ":" + character count.
  std::string streamingCacheKey(const std::string& text) const;
  void scheduleStreamingFormat();
  // The autosave's save action: updates the open draft or creates the new conversation's draft.
  QCoro::Task<void> saveDraftText(std::string text);
  // The draft-creation task's body: the new draft's id, or nothing when the creation failed.
  QCoro::Task<std::optional<std::string>> createServerDraft(std::string agentURL, std::string text,
                                                            std::optional<std::string> model,
                                                            std::optional<std::string> cwd,
                                                            platform::CancellationToken token);

  // ---- Selection and the first send ----

  // Opens another conversation: keeps the transcript being left, restores a kept one, resets the composer session
  // and the stream mirror, and starts the cache fetch and the REST load. Ignored without an agent URL.
  void selectConversation(const std::string& id, bool isDraft);
  // Shows a kept transcript (or an empty one) at once.
  void restoreTranscript(KeptTranscript kept);
  void resetComposerSession();
  void resolvePendingFirstMessage();
  void attachConversationToFirstSend(const std::string& conversationID, std::int64_t tick);
  void resolvePendingSends();
  void attachConversationToPendingSend(const std::string& conversationID, std::int64_t tick);
  void resolveOwnSendScrollRequest();
  // Sets the working flag, recording a "working" diagnostic when it changes.
  void setWorking(bool working, const std::string& reason);
  void prefillComposer(const std::string& text);
  bool isOnOpenDraft() const;
  // Hands the composer text to the autosave unless a first send is pending or a saved conversation is open.
  void autosaveDraftText(const std::string& text);
  // The open conversation, or the new conversation's draft (created when needed and selected). Nothing when the
  // composer session changed while the draft was being made. Throws without an agent URL or when creation fails.
  QCoro::Task<std::optional<std::string>> ensureDraftConversation();

  // ---- Stream state, scroll anchors and view mode ----

  void resetStreamState();
  void saveScrollAnchor(const std::optional<std::string>& messageID, bool pinnedToBottom);
  void syncMessageUserViewMode();
  void refreshDerivationParams();
  QCoro::Task<void> loadRecentConversationCwds();

  // ---- Loading from the cache and over REST ----

  // Cancels the waiting fetch and schedules a new one 50 ms later (at once when another conversation is shown).
  void scheduleFetchMessages(FetchMode mode);
  // The one cache fetch: reads, then applies unless a generation moved meanwhile. False when there was no
  // conversation or the read was discarded.
  QCoro::Task<bool> fetchMessages(FetchMode mode, std::optional<std::uint64_t> fetchGeneration,
                                  std::optional<std::uint64_t> hydrationGeneration, std::optional<CatchUp> catchUp,
                                  int retriesLeft, platform::CancellationToken token = {});
  QCoro::Task<bool> applyFetch(FetchRead read, FetchMode mode, std::optional<std::uint64_t> fetchGeneration,
                               std::optional<std::uint64_t> hydrationGeneration, int retriesLeft,
                               platform::CancellationToken token);
  // The read window of a conversation not shown yet, from its saved scroll place.
  CatchUp catchUpForFreshOpen() const;
  // Loads the history before `beforeSequenceID` in the background and prepends it.
  void prewarmOlderMessages(const std::string& conversationID, std::int64_t beforeSequenceID);
  // Parses the messages' Markdown into the caches off the main thread. `toShow`: messages that just arrived and are
  // about to be shown; the views' work ahead of showing them is done too (for the newest kShownAhead of them).
  static QCoro::Task<void> prewarmMarkdown(std::vector<MessageSnapshot> messages, MarkdownCaches& caches,
                                           bool toShow = false);
  static constexpr std::size_t kShownAhead = 16;
  // Where the model's background work (Markdown pre-rendering and streaming formatting) runs.
  static platform::SerialExecutor& backgroundExecutor();
  QCoro::Task<void> refreshCacheStats();
  // Records a "recv" diagnostic for messages that reached the transcript.
  void logReceivedMessages(const std::vector<MessageSnapshot>& messages, const std::string& conversationID,
                           const std::string& via);
  void updateMessageUserTypingStarts(const std::vector<MessageSnapshot>& messages);

  // Brings the cache up to date from the agent, then re-reads the transcript from the cache.
  QCoro::Task<void> loadConversationViaREST(std::string id, std::optional<std::uint64_t> selectionGeneration,
                                            bool reportsLateChat);

  // ---- Side data and the automatic choice of a conversation ----

  QCoro::Task<void> reloadQueueState();
  QCoro::Task<void> reloadConversationRecord();
  QCoro::Task<void> reloadDraftState(std::string id);
  QCoro::Task<std::vector<BackgroundJobInfo>> loadBackgroundJobs();
  QCoro::Task<void> killBackgroundJob(std::string jobID);
  QCoro::Task<void> cancelQueuedMessage(std::string queuedID);
  // Starts a refresh of the subagent list (refreshSubagentsNow is its body).
  void refreshSubagents();
  QCoro::Task<void> refreshSubagentsNow();
  // Refreshes the subagents 0.3 s after the last request.
  void scheduleSubagentRefresh();
  // Re-reads the archived state 0.25 s after the last request.
  void scheduleArchivedRefresh();
  QCoro::Task<void> refreshArchivedState();
  QCoro::Task<void> followLatestCachedConversation();
  // Throws the list request's error.
  QCoro::Task<void> followNewestConversation(std::string agentURL);
  // Points the VM's share target at the conversation (under the cross-process lock).
  void publishShareTarget(const std::string& conversationID);
  void clearConversationSideData();
  // Forgets the working directory, model, reasoning level and profile of the conversation that was open.
  void clearActiveSettings();
  void restartAfterDelay(Task& pending, double seconds, QCoro::Task<void> (ChannelViewModel::*refresh)());

  // ---- Observation while the screen shows ----

  // The user info of one save notification, read once; values of another type count as absent.
  struct SyncEngineSaveSnapshot {
    std::optional<std::string> kindRaw;
    std::optional<std::string> conversationID;
    std::optional<std::string> vmName;
    std::optional<std::vector<std::string>> messageIDs;
    std::optional<bool> working;
    std::optional<bool> streamConnected;
    std::optional<std::int64_t> streamAttempt;
    std::optional<std::string> streamErrorKind;
    std::optional<std::int64_t> progressBytes;
    std::optional<std::int64_t> progressMessages;
    std::optional<std::string> streamDeltaText;
    bool coalesced = false;

    static SyncEngineSaveSnapshot from(const platform::Notification& notification);
  };

  // The app bundle identifier plus ".pushConversationUpdated", ".vmStreamDidConnect", ".vmStreamDidResume".
  static const std::string& pushConversationUpdatedName();
  static const std::string& vmStreamDidConnectName();
  static const std::string& vmStreamDidResumeName();
  // The system's time-zone change.
  static const std::string& timeZoneDidChangeName();

  void startObserving();
  void stopObserving();
  void handleSaveNotification(const SyncEngineSaveSnapshot& snapshot);
  void applyStreamConnection(const SyncEngineSaveSnapshot& snapshot);
  QCoro::Task<void> applySavePlan(ConversationSaveNotificationPlan plan, std::string conversationID);
  QCoro::Task<std::vector<MessageSnapshot>> fetchMessagesByID(std::vector<std::string> ids);
  void handlePushConversationUpdated(const PushRequest& request);
  void streamDidConnect(const std::string& vmName);
  void streamDidResume(const std::string& vmName);
  void timeZoneDidChange();
  QCoro::Task<void> hydrateAfterPush(PushRequest request, std::uint64_t selectionGeneration,
                                     platform::CancellationToken token = {});
  QCoro::Task<bool> refreshConversationList(std::string vmName);
  QCoro::Task<void> refreshConversation(ConversationRefreshReason cause, bool force,
                                        platform::CancellationToken token = {});
  QCoro::Task<void> retryConnection();
  // The transcript shows messages of the open conversation.
  bool belongsToOpenConversation() const;

 private:
  void isWorkingDidSet(bool previous);
  void streamingTextDidSet(const std::string& previous);
  void streamingFormatDidFinish(std::string text, std::string key);


  // ==== Sending side (sending, queue, delivery, models, profiles, actions, received messages, context figures) ====
 public:
  // -- Sending a message --
  // Sends what the user typed: a command, or a message shown at once and posted to the open conversation, the
  // composer's draft conversation or a new one. Throws what stopped it, after withdrawing the optimistic state.
  QCoro::Task<void> sendMessage(std::string text, bool queue);
  // The chat request to a conversation, carrying and settling its pending MCP app-context notes.
  QCoro::Task<DrevanKit::ChatResponse> postChat(std::string conversationID, std::string message,
                                                std::optional<std::string> model, std::optional<std::string> cwd,
                                                std::optional<DrevanWire::ConversationOptionsPayload> options,
                                                bool queue);
  // Fetches the agent's model list; failures leave the list as it was.
  QCoro::Task<void> refreshModelCatalog();

  // -- Delivery watchdog and read marks --
  void armDeliveryWatchdog(const std::string& conversationID, OwnSendScrollRequest request);
  void markReadIfActive(bool force);

  // -- Queued messages and recordings --
  QCoro::Task<void> sendQueuedNow(std::string queuedID);
  QCoro::Task<void> retryQueued(std::string queuedID);
  QCoro::Task<void> cancelAllQueuedMessages();
  QCoro::Task<std::optional<std::string>> transcriptionUnavailableReason();
  // Posts "/transcription <path>" (and, on a line of its own, the trimmed context) without queueing into the open
  // conversation, else into the composer's draft conversation, made and selected first. Throws what stopped it; a
  // refusal whose reply is a short plain text becomes the server message "Drevan says: <text>".
  QCoro::Task<void> transcribeRecording(std::string mediaPath, std::string context);

  // -- Commit file lists --
  std::optional<std::string> commitFilesKey(const std::optional<std::string>& cwd, const std::string& commit) const;
  std::optional<std::vector<GitFileInfo>> cachedCommitFiles(const std::optional<std::string>& cwd,
                                                            const std::string& commit) const;
  QCoro::Task<std::optional<std::vector<GitFileInfo>>> loadCommitFiles(std::optional<std::string> cwd,
                                                                       std::string commit);

  // -- Models and reasoning levels --
  void selectModel(std::optional<std::string> modelID);
  QCoro::Task<void> switchModel(std::optional<std::string> modelID, std::optional<ThinkingLevel> level);
  bool shouldRefreshHostInfo(platform::ContinuousInstant now);
  void applyCachedHostInfo();
  // Fetches the catalog, retrying while it is missing or only cached: up to 8 retries after 1.5, 3, 4.5, 6, 7.5, 8,
  // 8 and 8 seconds. Ends early when the token is cancelled.
  QCoro::Task<void> loadModels(platform::CancellationToken token = {});
  QCoro::Task<void> refreshThinkingLevelSupport();
  QCoro::Task<void> loadHostHomeDir();
  // Whether the home directory's look-up is still to come (waiting: from before the work that precedes it, with no
  // home known; not: it will not come after all). A folder under it is not drawn whole meanwhile.
  void awaitHostHomeDir(bool waiting);

  // -- Agent profiles --
  QCoro::Task<void> loadProfiles();
  QCoro::Task<void> loadProfilesIfNeeded();
  bool profilesNeedLoading() const;
  void rememberSelectedProfile(const DrevanProfile& profile);
  QCoro::Task<void> applyProfile(std::string name);
  QCoro::Task<void> updateSelectedProfile();
  QCoro::Task<void> createProfile(std::string name);
  QCoro::Task<void> saveProfile(std::string name, bool asNew);
  QCoro::Task<void> reloadProfiles(std::string agentURL);

  // -- Conversation actions, unarchive and the notification hook --
  QCoro::Task<std::string> uploadAttachment(QByteArray bytes, std::string fileName, std::string mimeType);
  void cancelAgentTurn();
  QCoro::Task<std::optional<std::string>> forkConversation(std::string messageID);
  QCoro::Task<std::optional<std::string>> forkWholeConversation();
  QCoro::Task<bool> distillIntoNewConversation();
  // The usage report of the open conversation: the current transcript messages are taken here, on the main thread,
  // and the report is built from them off the main thread. Nothing is cached between calls; never throws.
  QCoro::Task<ContextUsageReport> contextUsageReport();
  QCoro::Task<void> archiveConversation();
  // Lets the model follow the latest conversation again and refreshes the open one.
  void clearManualSelection();
  QCoro::Task<void> unarchive();
  static QCoro::Task<void> registerConversationHook(std::shared_ptr<APIClient> api, std::string drevanURL,
                                                    std::string conversationID);
  // The user-facing text of an error of an agent request.
  static std::string errorDescription(const std::exception_ptr& error);
  // The URL every hook registration hands the agent: the service's notification endpoint, a setting of the build
  // (ORVEK_CONVERSATION_HOOK_BASE_URL).
  static std::string conversationHookBaseURL();
  // Why a hook base URL is unusable (not an absolute https URL ending in "/", or carrying user, query or fragment),
  // or nothing when it is fine.
  static std::optional<std::string> conversationHookBaseURLProblem(std::string_view url);
  // Checks the build's hook base URL once per process, logging the problem as a critical error the first time;
  // false when it is unusable, and hook registrations are then skipped. The app calls it at start.
  static bool checkConversationHookBaseURL();

  // -- Received messages and grouping --
  std::optional<MessageSnapshot> runningToolUse() const;
  std::optional<MessageSnapshot> recentToolUse() const;

  // -- Context figures --
  // The figure for the current messages, or nothing while a background computation for them runs.
  std::optional<std::uint64_t> currentContextTokens();
  void applyContextTokens(std::uint64_t figure, const ContextTokensKey& key);
  void refreshContextSparkline();
  void applyContextSparkline(std::optional<ContextSparkline> sparkline, const ContextTokensKey& key);

 private:
  struct SendContext {
    QUuid session;
    std::int64_t tick = 0;
    OwnSendScrollRequest request;
    std::optional<std::string> savedOpenDraft;
    bool wasOnOpenDraft = false;
    bool intoDraft = false;
    std::optional<std::string> target;
  };
  QCoro::Task<void> postCompact(std::string conversationID, std::optional<std::string> model,
                                std::optional<std::string> cwd, std::string instructions);
  void sendSucceeded(const SendContext& send, const std::string& conversationID);
  [[noreturn]] void sendFailed(const SendContext& send, std::exception_ptr error);
  QCoro::Task<void> refreshAfterSend(QUuid session, bool intoDraft, std::string conversationID);
  bool sentMessageDelivered(const OwnSendScrollRequest& request, const std::string& conversationID) const;
  QCoro::Task<void> runDeliveryWatchdog(std::string conversationID, std::uint64_t generation,
                                        std::shared_ptr<const OwnSendScrollRequest> request,
                                        platform::CancellationToken token);
  QCoro::Task<std::optional<std::string>> forkAt(std::optional<std::string> messageID);

  // The model's private bookkeeping.
  const std::unique_ptr<ChannelViewModelPrivate> d_;
  // The model's tasks and callbacks; declared last, so it ends first and none of them runs on a model being torn down.
  platform::TaskScope tasks_;
};

// The text forms of the nested enumerations.
std::string_view toString(ChannelViewModel::FetchMode mode);
std::string_view toString(ChannelViewModel::ConversationLoadState state);
// "from(s)", "nothing" or "whole".
std::string toString(const ChannelViewModel::CatchUp& catchUp);

}  // namespace orvek
