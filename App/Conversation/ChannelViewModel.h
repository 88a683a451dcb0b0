#pragma once

// The observable model of one conversation screen of one VM.
//
// It selects a conversation, reads its messages from the account's cache and derives the transcript from them,
// brings the cache up to date over the agent's HTTP interface when it is behind, follows the cache's save
// notifications and the event stream, keeps the conversation's side data current, and sends the user's messages.
// The operations live in several .cpp files along those seams; this header holds the whole state.
//
// State: every stored property in a fixed order. Observable properties are `platform::Observed` fields (read with
// get(), which registers the reader; written with set(), which notifies only on a real change). Properties whose
// assignment runs a follow-up are private and written through their setter (setConversationID, setError,
// setIsLoading, setQueuedGhosts, setNextPromptSuggestion, setIsWorking, setStreamingText); the follow-up runs on
// every assignment, changed or not. `sendInFlight` and `afterFetchReadForTesting` notify on every assignment.
// Plain properties are ordinary members that views do not observe.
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

// An observable field whose every assignment notifies, equal or not.
template <typename T>
class AnnouncedObserved {
 public:
  AnnouncedObserved() = default;
  const T& get() const { return field_.get(); }
  const T& operator()() const { return field_.get(); }
  const T& peek() const { return field_.peek(); }
  void set(T value) { field_.setAlways(std::move(value)); }
  platform::ObservationSubject& subject() { return field_.subject(); }

 private:
  platform::Observed<T> field_;
};

// Transcripts of conversations recently left, oldest first, at most one per conversation. At most
// `unprotectedLimit` entries whose conversation is not protected are kept; protected entries (conversations open in
// window tabs) come on top and are never evicted. A transcript is kept only when it holds messages of the
// conversation it is kept for (`transcriptBelongsTo(transcript, id)`, found by argument-dependent lookup).
template <typename T>
class RecentTranscripts {
 public:
  static constexpr std::size_t unprotectedLimit = 4;

  struct Entry {
    std::string id;
    T transcript;
  };

  std::vector<Entry> entries;

  template <typename ProtectedSet>
  void keep(T transcript, const std::string& id, const ProtectedSet& protecting) {
    std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
    if (!transcriptBelongsTo(transcript, id)) return;
    entries.push_back(Entry{id, std::move(transcript)});
    std::ptrdiff_t protectedCount = 0;
    for (const auto& e : entries) protectedCount += protecting.contains(e.id) ? 1 : 0;
    std::ptrdiff_t excess = static_cast<std::ptrdiff_t>(entries.size()) -
                            static_cast<std::ptrdiff_t>(unprotectedLimit) - protectedCount;
    for (auto it = entries.begin(); excess >= 1 && it != entries.end();) {
      if (it->id == id || protecting.contains(it->id)) {
        ++it;
        continue;
      }
      it = entries.erase(it);
      --excess;
    }
  }

  // Removes and returns the first entry of `id`, if any.
  std::optional<T> take(const std::string& id) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->id != id) continue;
      std::optional<T> taken(std::move(it->transcript));
      entries.erase(it);
      return taken;
    }
    return std::nullopt;
  }
};

class ChannelViewModel : public std::enable_shared_from_this<ChannelViewModel> {
 public:
  // ---- Nested values ----

  enum class ConversationLoadState { loading, loaded, failed };

  // What a cache read must cover to bring a transcript up to date: every message from a sequence id on, only the
  // newest page, or every cached message.
  struct CatchUp {
    enum class Kind { from, nothing, whole };
    Kind kind = Kind::nothing;
    std::int64_t sequenceID = 0;  // `from` only

    static CatchUp from(std::int64_t sequenceID) { return {Kind::from, sequenceID}; }
    static CatchUp nothing() { return {Kind::nothing, 0}; }
    static CatchUp whole() { return {Kind::whole, 0}; }
    friend bool operator==(const CatchUp& a, const CatchUp& b) {
      return a.kind == b.kind && (a.kind != Kind::from || a.sequenceID == b.sequenceID);
    }
  };

  // A saved scroll place: a message, or the bottom of the transcript.
  struct ScrollAnchor {
    std::optional<std::string> messageID;
    bool pinnedToBottom = false;
    std::optional<std::int64_t> sequenceID;
    friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
  };

  // A summary of the message list a context-token figure was computed from.
  struct ContextTokensKey {
    std::int64_t count = 0;
    std::optional<std::string> lastID;
    std::int64_t lastUsage = 0;
    std::int64_t lastLLM = 0;
    friend bool operator==(const ContextTokensKey&, const ContextTokensKey&) = default;
  };

  // What is kept of a conversation when the model leaves it.
  struct KeptTranscript {
    TranscriptDerivation transcript;
    std::uint64_t contextTokensUsed = 0;
    std::optional<std::int64_t> changeMark;

    // Whether the transcript holds messages and its first one belongs to the conversation.
    friend bool transcriptBelongsTo(const KeptTranscript& kept, const std::string& conversationID) {
      const auto& messages = kept.transcript.transcriptMessages().messages;
      return !messages.empty() && messages.front().conversationID() == conversationID;
    }
  };

  enum class PrewarmEnd { first, last };

  // What a fetch reads: a window of the conversation, or what follows the newest shown message.
  enum class FetchMode { initial, appendSinceLatest };

  struct SendInFlight {
    std::int64_t tick = 0;
    QUuid session;
    friend bool operator==(const SendInFlight&, const SendInFlight&) = default;
  };

  struct HeldChangeMark {
    std::string conversationID;
    std::int64_t mark = 0;
    friend bool operator==(const HeldChangeMark&, const HeldChangeMark&) = default;
  };

  struct HostInfoRefresh {
    std::string url;
    platform::ContinuousInstant at;
  };

  struct ContextTokensMemo {
    ContextTokensKey key;
    std::uint64_t value = 0;
  };

  using Task = platform::TaskHandle<>;
  using DraftCreateTask = platform::TaskHandle<std::optional<std::string>>;
  using TestingHook = std::function<QCoro::Task<void>()>;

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

  // ---- Stored properties, in declaration order ----

  // 1-7: selection and composer
  const std::string vmName;
  platform::Observed<std::optional<std::string>> drevanURL;
  platform::Observed<std::optional<std::string>> draftScope;
  platform::Observed<std::optional<std::string>> newChatDraftScope;
  platform::Observed<std::int64_t> focusComposerRequest{0};
  std::int64_t handledComposerFocusRequest = 0;
  platform::Observed<bool> autoFocusOnNew{false};

  // 8-20
 private:
  platform::Observed<std::optional<std::string>> conversationID_;

 public:
  const platform::Observed<std::optional<std::string>>& conversationID() const { return conversationID_; }
  void setConversationID(std::optional<std::string> value);
  platform::Observed<ConversationLoadState> conversationLoadState{ConversationLoadState::loading};
  platform::Observed<std::uint64_t> conversationSelectionGeneration{0};
  platform::Observed<std::uint64_t> conversationHydrationGeneration{0};
  platform::Observed<QUuid> composerSessionID{QUuid::createUuid()};
  AnnouncedObserved<std::optional<SendInFlight>> sendInFlight;
  platform::Observed<std::optional<FirstSendPresentation>> pendingFirstMessage;
  // Messages sent into a conversation that already shows messages, in the order sent, from the moment they are sent
  // until the transcript shows them (or their send fails, or a new composer session starts).
  platform::Observed<std::vector<FirstSendPresentation>> pendingSends;
  platform::Observed<std::optional<std::string>> conversationSlug;
 private:
  platform::Observed<std::vector<QueuedGhostMessage>> queuedGhosts_;

 public:
  const platform::Observed<std::vector<QueuedGhostMessage>>& queuedGhosts() const { return queuedGhosts_; }
  void setQueuedGhosts(std::vector<QueuedGhostMessage> value);
  platform::Observed<std::optional<std::string>> sendingQueuedNowID;
 private:
  platform::Observed<bool> isLoading_{true};

 public:
  const platform::Observed<bool>& isLoading() const { return isLoading_; }
  void setIsLoading(bool value);
 private:
  platform::Observed<std::optional<std::string>> error_;

 public:
  const platform::Observed<std::optional<std::string>>& error() const { return error_; }
  void setError(std::optional<std::string> value);
  platform::Observed<bool> errorIsConnectivity{false};

  // 21-29
  platform::Observed<std::vector<SubagentEntry>> subagentEntries;
  Task pendingSubagentRefresh;
  Task olderMessagesTask;
  std::optional<HeldChangeMark> heldChangeMark;
  platform::Observed<std::optional<CatchUp>> lastCatchUp;
  std::int64_t lastPrewarmCount = 0;
  Task pendingArchivedRefresh;
  std::int64_t archivedStateReadCountForTesting = 0;
  ConnDiagnostics diag;

  // 30-46
 private:
  platform::Observed<bool> isWorking_{false};

 public:
  const platform::Observed<bool>& isWorking() const { return isWorking_; }
  void setIsWorking(bool value);
  platform::Observed<bool> previewAwaitsCommit{false};
  platform::Observed<Task> finishedPreviewTimeout;
  platform::Observed<bool> isCancelling{false};
  platform::Observed<Task> cancellingTimeoutTask;
  platform::Observed<std::int64_t> sendTick{0};
  platform::Observed<std::optional<OwnSendScrollRequest>> ownSendScrollRequest;
  platform::Observed<std::optional<std::string>> composerPrefillText;
  platform::Observed<std::int64_t> composerPrefillTick{0};
  platform::Observed<std::optional<QUuid>> composerPrefillSessionID;
  platform::Observed<std::optional<std::string>> lazyDraftID;
  platform::Observed<DraftCreateTask> draftCreateTask;
  platform::Observed<std::optional<std::string>> openDraftID;
  platform::Observed<bool> isViewingDraft{false};
  platform::Observed<bool> isArchived{false};
  platform::Observed<bool> isUnarchiving{false};
  // Debounced saving of the composer text; made on first use.
  DraftAutosaveCoordinator& draftAutosave();

 private:
  std::shared_ptr<DraftAutosaveCoordinator> draftAutosave_;

 public:

  // 47-57: stream mirror and streaming preview
  platform::Observed<bool> isStreamConnected{false};
  platform::Observed<std::optional<platform::Instant>> streamDisconnectedSince;
  platform::Observed<std::int64_t> streamAttempt{1};
  platform::Observed<std::optional<std::string>> streamErrorKind;
  platform::Observed<std::int64_t> streamLoadingBytes{0};
  platform::Observed<std::int64_t> streamLoadingMessages{0};
 private:
  platform::Observed<std::string> streamingText_;

 public:
  const platform::Observed<std::string>& streamingText() const { return streamingText_; }
  void setStreamingText(std::string value);
  platform::Observed<std::string> streamingRenderText;
  platform::Observed<std::string> streamingRenderKey;
  platform::Observed<bool> streamingFormatInFlight{false};
  platform::Observed<bool> streamingFormatPending{false};

  // 58-62: cache statistics
  platform::Observed<std::optional<std::int64_t>> lastKnownMessageCount;
  platform::Observed<std::optional<std::int64_t>> cacheMessageCount;
  platform::Observed<std::optional<std::int64_t>> cacheMinSequenceID;
  platform::Observed<std::optional<std::int64_t>> cacheMaxSequenceID;
  platform::Observed<std::optional<std::string>> lastHydrateSummary;

  // 63-67
  platform::Observed<std::map<std::string, ScrollAnchor>> scrollAnchors;
  // Sets one entry in place; always notifies.
  void setScrollAnchor(const std::string& conversationID, ScrollAnchor anchor);
  // The derivation without registering the reader (plain).
  const TranscriptDerivation& derivation() const { return derivation_; }
  // The derivation, registering the reader; views read the transcript this way.
  const TranscriptDerivation& observedDerivation() const {
    derivationSubject_.access();
    return derivation_;
  }
  // Changes the derivation inside one announced mutation of observedDerivation, then raises rowsGeneration.
  template <typename F>
  auto mutateDerivation(F&& change) -> decltype(change(std::declval<TranscriptDerivation&>())) {
    if constexpr (std::is_void_v<decltype(change(derivation_))>) {
      change(derivation_);
      derivationSubject_.announceMutation();
      rowsGeneration.increment();
    } else {
      auto result = change(derivation_);
      derivationSubject_.announceMutation();
      rowsGeneration.increment();
      return result;
    }
  }
 private:
  TranscriptDerivation derivation_;
  platform::ObservationSubject derivationSubject_;

 public:
  platform::Observed<bool> hasOpenWorkBlock{false};
  platform::Observed<std::int64_t> rowsGeneration{0};
  platform::Observed<bool> hasManualSelection{false};

  // 68-88: model, reasoning level, profile and working directory
  platform::Observed<std::optional<std::string>> selectedModel;
  platform::Observed<std::optional<ThinkingLevel>> selectedThinkingLevel;
  platform::Observed<bool> hostSupportsThinkingLevels{false};
  platform::Observed<std::optional<ThinkingLevel>> activeThinkingLevel;
  platform::Observed<std::optional<std::string>> activeProfile;
  platform::Observed<bool> activeProfileEdited{false};
  platform::Observed<std::vector<DrevanProfile>> availableProfiles;
  platform::Observed<std::optional<std::string>> profilesListedFor;
  std::optional<std::string> profilesLoading;
  platform::Observed<std::optional<std::string>> selectedProfile;
  platform::Observed<bool> compactInPlaceEnabled{false};
  platform::Observed<bool> messageUserEnabled{false};
  platform::Observed<std::map<std::string, platform::Instant>> messageUserTypingStarts;
  // Sets one entry in place; always notifies.
  void setMessageUserTypingStart(const std::string& rowID, platform::Instant at);
  platform::Observed<MessageUserViewMode> messageUserViewMode;
  platform::Observed<std::optional<std::string>> selectedCwd;
  platform::Observed<std::optional<std::string>> activeCwd;
  platform::Observed<std::optional<std::string>> activeModel;
  platform::Observed<std::vector<std::string>> recentConversationCwds;
  platform::Observed<std::vector<DrevanModelInfo>> availableModels;
  platform::Observed<bool> availableModelsAreCached{false};
  platform::Observed<std::optional<std::string>> hostHomeDir;

  // 89-95: context usage and view toggles
  platform::Observed<std::uint64_t> contextTokensUsed{0};
  platform::Observed<std::optional<ContextSparkline>> contextSparkline;
  std::optional<ContextTokensKey> contextSparklineKey;
  platform::Observed<bool> isDistilling{false};
  platform::Observed<bool> showDiffViewer{false};
  platform::Observed<bool> showGitGraph{false};
  platform::Observed<bool> showContextUsage{false};

  // 96-103: services and observers
  const std::shared_ptr<APIClient> api;
  const std::shared_ptr<DrevanKitEngine> syncEngine;
  // The clock, settings and notification centre: the app's, as the account's sync engine carries them.
  const platform::AppContext appContext;
  // The app's services: the Markdown caches, the opening and refresh timers, the MCP context notes, the tracker of
  // the conversation on screen.
  const AppServices& services;
  MarkdownCaches& markdownCaches;
  platform::ObserverToken observer;
  platform::ObserverToken pushUpdateObserver;
  platform::ObserverToken streamResumeObserver;
  platform::ObserverToken streamConnectObserver;
  platform::ObserverToken timeZoneObserver;

  // 104-118
  platform::Observed<Task> pendingFetchTask;
  platform::Observed<Task> pushRefreshTask;
  platform::Observed<std::uint64_t> fetchGeneration{0};
  platform::Observed<std::uint64_t> liveRevision{0};
  AnnouncedObserved<TestingHook> afterFetchReadForTesting;
  platform::Observed<bool> isRefreshingConversation{false};
  platform::Observed<std::optional<platform::Instant>> lastRefreshAttemptAt;
  platform::Observed<std::optional<platform::Instant>> lastRefreshSuccessAt;
  platform::Observed<std::optional<platform::Instant>> lastRefreshFailureAt;
  platform::Observed<std::uint64_t> streamGeneration{0};
  platform::Observed<std::int64_t> runningBackgroundJobs{0};
 private:
  platform::Observed<std::optional<NextPromptSuggestion>> nextPromptSuggestion_;

 public:
  const platform::Observed<std::optional<NextPromptSuggestion>>& nextPromptSuggestion() const {
    return nextPromptSuggestion_;
  }
  void setNextPromptSuggestion(std::optional<NextPromptSuggestion> value);
  platform::Observed<std::optional<std::string>> composerSuggestion;
  platform::Observed<std::vector<std::string>> composerQuickReplies;
  platform::Observed<Task> sendDeliveryWatchdogTask;

  // 119-123
  std::map<std::string, std::vector<GitFileInfo>> commitFiles;
  RecentTranscripts<KeptTranscript> recentTranscripts;
  std::optional<HostInfoRefresh> lastHostInfoRefresh;
  std::optional<ContextTokensKey> contextTokensPendingKey;
  std::optional<ContextTokensMemo> contextTokensMemo;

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

  // Number of times the composer suggestions were refreshed (tests read it).
  std::int64_t composerSuggestionRefreshCountForTesting = 0;

  // ---- Streaming preview and draft autosave ----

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

  struct NewConversationOptions {
    std::optional<std::string> model;
    std::optional<std::string> cwd;
    std::optional<std::string> thinkingLevel;  // raw text of a reasoning level
    friend bool operator==(const NewConversationOptions&, const NewConversationOptions&) = default;
  };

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
  NewConversationOptions newConversationOptions() const;
  // The open conversation, or the new conversation's draft (created when needed and selected). Nothing when the
  // composer session changed while the draft was being made. Throws without an agent URL or when creation fails.
  QCoro::Task<std::optional<std::string>> ensureDraftConversation();

  // ---- Stream state, scroll anchors and view mode ----

  void resetStreamState();
  std::optional<ScrollAnchor> scrollAnchorForCurrentConversation() const;
  void saveScrollAnchor(const std::optional<std::string>& messageID, bool pinnedToBottom);
  std::optional<std::int64_t> sequenceIDForRow(const std::string& rowID) const;
  MessageUserViewMode effectiveMessageUserViewMode() const;
  void syncMessageUserViewMode();
  void refreshDerivationParams();
  QCoro::Task<void> loadRecentConversationCwds();

  // ---- Loading from the cache and over REST ----

  // What the read half of a fetch hands to the apply half.
  struct FetchRead {
    std::string conversationID;
    std::uint64_t selectionGeneration = 0;
    std::uint64_t liveRevision = 0;
    std::vector<MessageSnapshot> shown;     // the transcript as shown when the fetch started
    std::vector<MessageSnapshot> messages;  // the complete list to show
    bool effectiveAppend = false;
    bool freshFromWindow = false;
    std::int64_t prewarmedCount = 0;
    double prewarmMs = 0;
    std::int64_t changeMark = 0;
    bool holdsMark = false;
    std::optional<CatchUp> recordCatchUp;
    bool prewarmOlder = false;
    bool followUpAppend = false;
    std::optional<CatchUp> retryCatchUp;
    std::optional<DrevanKit::ConversationHeader> row;
    std::vector<QueuedGhostMessage> queued;
    std::int64_t runningJobs = 0;
    std::optional<NextPromptSuggestion> suggestion;
  };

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
  // Shown messages merged with freshly read ones: same ids replaced in place, new ones added, order restored.
  static std::vector<MessageSnapshot> mergeMessages(const std::vector<MessageSnapshot>& shown,
                                                    const std::vector<MessageSnapshot>& rows);
  // Parses the messages' Markdown into the caches off the main thread.
  static QCoro::Task<void> prewarmMarkdown(std::vector<MessageSnapshot> messages, MarkdownCaches& caches);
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
  void conversationIDDidSet(const std::optional<std::string>& previous);
  void isWorkingDidSet(bool previous);
  void streamingTextDidSet(const std::string& previous);
  void streamingFormatDidFinish(std::string text, std::string key);


  // ---- Sending side: declarations of the sending, queue, models, profiles and actions work go below ----
  // ==== Sending side (sending, queue, delivery, models, profiles, actions, received messages, context figures) ====
 public:
  // -- Sending a message --
  enum class SendCommandKind { message, compact, model };
  struct ParsedSendCommand {
    SendCommandKind kind = SendCommandKind::message;
    std::string text;  // the message as typed; the compact instructions; the trimmed "/model ..." text
    friend bool operator==(const ParsedSendCommand&, const ParsedSendCommand&) = default;
  };
  // Which client-side command a composer text is: "/compact" or "/distill" alone or followed by one space, and
  // "/model" alike (case-sensitive, after trimming); any other text is an ordinary message.
  static ParsedSendCommand parseSendCommand(std::string_view text);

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
  DrevanWire::ConversationOptionsPayload conversationOptionsPayload() const;
  void clearSendInFlight(std::int64_t tick);

  // -- Delivery watchdog and read marks --
  void armDeliveryWatchdog(const std::string& conversationID, OwnSendScrollRequest request);
  void markReadIfActive(bool force);
  std::int64_t deliveryWatchdogReloadsForTesting = 0;

  // -- Queued messages and recordings --
  QCoro::Task<void> sendQueuedNow(std::string queuedID);
  QCoro::Task<void> retryQueued(std::string queuedID);
  QCoro::Task<void> cancelAllQueuedMessages();
  QCoro::Task<std::optional<std::string>> transcriptionUnavailableReason();
  // Posts "/transcription <path>" (and, on a line of its own, the trimmed context) without queueing into the open
  // conversation, else into the composer's draft conversation, made and selected first. Throws what stopped it; a
  // refusal whose reply is a short plain text becomes the server message "Drevan says: <text>".
  QCoro::Task<void> transcribeRecording(std::string mediaPath, std::string context);
  static std::string sendNowErrorText(const std::exception_ptr& error);
  // The trimmed text of an agent's reply when it is fit to show: not empty, at most 299 characters and no markup page.
  static std::optional<std::string> shortPlainReplyText(std::string_view text);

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
  static double modelCatalogRetryDelaySeconds(int retriesMade);
  static void saveLastSelectedThinkingLevel(std::optional<ThinkingLevel> level,
                                            const std::optional<std::string>& agentURL, platform::UserDefaults& defaults);

  // -- Agent profiles --
  QCoro::Task<void> loadProfiles();
  QCoro::Task<void> loadProfilesIfNeeded();
  bool profilesNeedLoading() const;
  void rememberSelectedProfile(const DrevanProfile& profile);
  QCoro::Task<void> applyProfile(std::string name);
  std::vector<ProfileChange> selectedProfileChanges() const;
  std::vector<ProfileChange> activeProfileChanges() const;
  std::optional<DrevanProfile::Settings> selectedProfileSettings() const;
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
  std::int64_t contextTokensComputationsForTesting = 0;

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
  std::optional<DrevanWire::ConversationOptionsPayload> nonEmptyConversationOptions() const;
  std::optional<std::string> chosenModelForSend() const;
  QCoro::Task<void> postCompact(std::string conversationID, std::optional<std::string> model,
                                std::optional<std::string> cwd, std::string instructions);
  void sendSucceeded(const SendContext& send, const std::string& conversationID);
  [[noreturn]] void sendFailed(const SendContext& send, std::exception_ptr error);
  QCoro::Task<void> refreshAfterSend(QUuid session, bool intoDraft, std::string conversationID);
  bool sentMessageDelivered(const OwnSendScrollRequest& request, const std::string& conversationID) const;
  QCoro::Task<void> runDeliveryWatchdog(std::string conversationID, std::uint64_t generation,
                                        std::shared_ptr<const OwnSendScrollRequest> request,
                                        platform::CancellationToken token);
  bool catalogIsFresh() const;
  std::optional<std::string> composerCurrentModelID() const;
  std::optional<std::string> commitFilesCwd(const std::optional<std::string>& cwd) const;
  QCoro::Task<std::optional<std::string>> forkAt(std::optional<std::string> messageID);

  // The model's tasks and callbacks; declared last, so it ends first and none of them runs on a model being torn down.
  platform::TaskScope tasks_;
};

// The text forms of the nested enumerations.
std::string_view toString(ChannelViewModel::FetchMode mode);
std::string_view toString(ChannelViewModel::ConversationLoadState state);
// "from(s)", "nothing" or "whole".
std::string toString(const ChannelViewModel::CatchUp& catchUp);

}  // namespace orvek
