#pragma once

// The agent kit's one entry point per signed-in account: the account's cache (Store), the REST client (DrevanAPI),
// the serialized StreamCoordinator, and one event-stream loop per watched VM.
//
//   DrevanKit::DrevanClient client(path, 2, serviceURL, auth);       // throws when the cache cannot be opened
//   client.runVMStream("vm1", "https://vm1.example/agent", [](auto state) { ... });
//   auto result = co_await client.hydrate("conv-1", "vm1");
//
// Every coroutine may be awaited from the main thread or any SerialExecutor and resumes its caller there. Cache
// writes run on the store's executor, list, read-mark and hydration state on the coordinator's, reads on the
// store's reader connections. The stream loops run on an executor of their own; each reports its state through
// its callback from that executor (a caller that touches UI state moves to the main thread itself). Waits (the
// 75-second stall, the 2-30 s back-off, the catch-up delays) run on platform::Scheduler, so tests drive them on a
// virtual clock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "DrevanKit/APIError.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanKit/MessageSnapshot.h"
#include "DrevanKit/StoreChange.h"
#include "DrevanKit/StoreFeedValues.h"
#include "DrevanKit/StoreRecords.h"
#include "DrevanKit/StoreValues.h"
#include "DrevanKit/StreamCoordinator.h"
#include "DrevanKit/VMStreamKicker.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/QueuedMessage.h"
#include "DrevanWire/VM.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Net/UrlSession.h"

namespace DrevanKit {

class Store;

class DrevanClient {
 public:
  using Token = platform::CancellationToken;

  // What a VM's stream loop reports.
  struct VMStreamState {
    enum class Kind { disconnected, terminated, connecting, connected, resumed, unsupported };
    Kind kind = Kind::connecting;
    // The error kind of disconnected and terminated; absent for a clean end.
    std::optional<std::string> errorKind;

    static VMStreamState disconnected(std::optional<std::string> kind = std::nullopt) {
      return {Kind::disconnected, std::move(kind)};
    }
    static VMStreamState terminated(std::optional<std::string> kind) { return {Kind::terminated, std::move(kind)}; }
    static VMStreamState connecting() { return {Kind::connecting, std::nullopt}; }
    static VMStreamState connected() { return {Kind::connected, std::nullopt}; }
    static VMStreamState resumed() { return {Kind::resumed, std::nullopt}; }
    static VMStreamState unsupported() { return {Kind::unsupported, std::nullopt}; }

    friend bool operator==(const VMStreamState&, const VMStreamState&) = default;
  };
  using StateCallback = std::function<void(const VMStreamState&)>;

  struct CatchUpSummary {
    std::int64_t chats = 0;
    std::int64_t messages = 0;
    std::int64_t failed = 0;
    bool cancelled = false;
    friend bool operator==(const CatchUpSummary&, const CatchUpSummary&) = default;
  };

  static constexpr double kStallTimeoutSeconds = 75;

  // On a cache file, expecting the store's schema for `schemaRevision` (the account sessions pass 2). Without a
  // configuration the requests and the event streams get two separate ephemeral ones. Throws the store's error.
  DrevanClient(const std::string& databasePath, std::int64_t schemaRevision, std::string serviceBaseURL,
               DrevanAuth auth, std::optional<platform::UrlSessionConfiguration> configuration = std::nullopt,
               StreamCoordinator::Diagnostic diagnostic = {});
  // On an in-memory cache (the last fallback of an account session); throws when even that cannot be opened.
  static std::unique_ptr<DrevanClient> inMemory(std::string serviceBaseURL, DrevanAuth auth);
  DrevanClient(std::shared_ptr<Store> store, std::shared_ptr<DrevanAPI> api);
  // Cancels the stream loops and, unless shutdown() ended them already, waits up to 5 s for them.
  ~DrevanClient();
  DrevanClient(const DrevanClient&) = delete;
  DrevanClient& operator=(const DrevanClient&) = delete;

  // A new client over an in-memory copy of this cache, sharing this client's REST client. Throws.
  std::unique_ptr<DrevanClient> inMemoryCopy();
  // Closes the cache database. Throws the database's error.
  void closeStore();
  // Stops every stream loop and the coordinator's background work and resumes once all of them have ended; the
  // client can then be destroyed without waiting. Call from a thread with an executor (the main thread, an actor).
  QCoro::Task<void> shutdown();

  const std::shared_ptr<Store>& store() const { return store_; }
  const std::shared_ptr<DrevanAPI>& api() const { return api_; }
  const std::shared_ptr<StreamCoordinator>& coordinator() const { return coordinator_; }

  // MARK: Stream loops (callable from any thread; none of them waits)

  // Starts the VM's loop unless one is registered for it (a loop ended by 401/403/404 stays registered).
  void runVMStream(const std::string& vmName, const std::string& baseURL, StateCallback onState = {});
  void stopVMStream(const std::string& vmName);
  void stopAllVMStreams();
  QCoro::Task<void> cancelAllVMStreams();
  // Drops every open connection (reconnect at once) and cuts every back-off wait short.
  void restartAllVMStreams();
  bool hasVMStream(const std::string& vmName) const;

  // MARK: Operations of the client

  platform::AsyncChannel<StoreChange> storeChanges();
  QCoro::Task<void> wipeAll();
  QCoro::Task<std::int64_t> wipeGeneration();
  QCoro::Task<void> refreshVMs(Token token = {});
  QCoro::Task<StreamCoordinator::HydrateResult> hydrate(std::string conversationID, std::string vmName,
                                                        Token token = {});
  QCoro::Task<CatchUpSummary> catchUp(std::int64_t limit, Token token = {});
  QCoro::Task<void> refreshAssistant(Token token = {});
  QCoro::Task<std::vector<std::string>> setTags(std::string baseURL, std::string conversationID, std::string vmName,
                                                std::vector<std::string> tags, Token token = {});
  QCoro::Task<DrevanWire::Conversation> createDraft(std::string baseURL, std::string vmName, std::string draft,
                                                    std::optional<std::string> model, std::optional<std::string> cwd,
                                                    std::optional<std::string> thinkingLevel, Token token = {});
  QCoro::Task<DrevanWire::Conversation> saveDraft(std::string baseURL, std::string conversationID,
                                                  std::optional<std::string> vmName, std::string draft,
                                                  Token token = {});
  QCoro::Task<void> addCreatingVM(std::string vmName, std::vector<std::string> tags);
  QCoro::Task<void> removeCreatingVM(std::string vmName);
  QCoro::Task<void> purgeVM(std::string vmName);
  // The cached conversations, messages and list baselines of VMs without a VM row: call after a VM list refresh.
  QCoro::Task<void> purgeUnlistedVMs();

  // MARK: Small cache writes

  QCoro::Task<void> setDraft(std::string conversationID, std::optional<std::string> vmName, bool isDraft,
                             std::string text);
  QCoro::Task<DraftState> draftState(std::string vmName, std::string conversationID);
  QCoro::Task<void> markConversationOpened(std::string conversationID, std::optional<std::string> vmName);
  QCoro::Task<void> markVMViewed(std::string vmName);
  QCoro::Task<void> updateUnreadCounts(std::vector<std::pair<std::string, std::int64_t>> counts);
  QCoro::Task<void> replaceVMs(std::vector<DrevanWire::VM> vms);
  // The agent deletes the conversation first; its error is thrown and the cache left alone.
  QCoro::Task<void> deleteConversation(std::string baseURL, std::string conversationID,
                                       std::optional<std::string> vmName, Token token = {});
  QCoro::Task<void> deleteLocalConversation(std::string conversationID, std::optional<std::string> vmName);

  // MARK: Forwarded to the coordinator

  QCoro::Task<void> resetListState();
  QCoro::Task<void> persistListBaselines();
  QCoro::Task<std::vector<ListRefreshTiming>> refreshRunningVMLists();
  QCoro::Task<std::vector<ListRefreshTiming>> refreshRunningVMLists(std::optional<ListRefreshBound> bound);
  QCoro::Task<void> refreshConversationList(std::string baseURL, std::string vmName, Token token = {});
  QCoro::Task<void> apply(DrevanWire::StreamResponse frame, std::string conversationID, std::string vmName);
  QCoro::Task<bool> markRead(std::string baseURL, std::string vmName, std::string conversationID, bool explicitly,
                             Token token = {});
  QCoro::Task<void> markUnread(std::string baseURL, std::string vmName, std::string conversationID,
                               Token token = {});

  // MARK: Cache reads (never throw; a failed read answers absent or empty)

  QCoro::Task<std::optional<ConversationSyncState>> syncState(std::string vmName, std::string conversationID);
  QCoro::Task<std::optional<AssistantRef>> assistantRef();
  QCoro::Task<std::optional<RecentConversation>> assistantConversation();
  QCoro::Task<std::vector<RecentVM>> recentVMs();
  QCoro::Task<std::vector<RecentFeedItem>> recentFeedItems(std::int64_t limit);
  QCoro::Task<FeedSnapshot> feedSnapshot(std::int64_t limit);
  QCoro::Task<FeedUpdate> feedUpdate(std::optional<std::int64_t> sinceGeneration, std::int64_t limit);
  QCoro::Task<std::vector<DrevanWire::VMListItem>> allVMRecords();
  QCoro::Task<std::vector<std::pair<VMRecord, std::optional<platform::Instant>>>> vmLastActivity();
  QCoro::Task<std::optional<DrevanWire::VMListItem>> vm(std::string vmName);
  QCoro::Task<std::vector<VMSnapshot>> vmSnapshots();
  QCoro::Task<std::vector<VMSnapshot>> viewedOrNamedVMSnapshots(std::vector<std::string> vmNames);
  QCoro::Task<std::vector<VMUnreadInfo>> vmUnreadInfos();
  QCoro::Task<HomeFeedStats> homeFeedStats();
  QCoro::Task<std::vector<VMRecord>> vmRecordsForFeed();
  QCoro::Task<std::vector<DrevanWire::ConversationSummary>> conversationSummaries(std::string vmName,
                                                                                 std::optional<std::int64_t> limit);
  QCoro::Task<std::vector<DrevanWire::ConversationSummary>> archivedConversationSummaries(std::string vmName,
                                                                                         std::int64_t limit);
  QCoro::Task<std::vector<DrevanWire::ConversationSummary>> subagentSummaries(std::string vmName,
                                                                             std::string parentConversationID,
                                                                             std::optional<std::int64_t> limit);
  QCoro::Task<std::optional<std::string>> latestConversationID(std::string vmName);
  QCoro::Task<std::optional<std::string>> slug(std::string vmName, std::string conversationID);
  QCoro::Task<std::optional<std::string>> cwd(std::string conversationID, std::optional<std::string> vmName);
  QCoro::Task<std::vector<ConversationRecord>> recentConversationRecords(std::string vmName);
  QCoro::Task<std::vector<ConversationRecord>> recentTopLevelConversationRecords(std::string vmName);
  QCoro::Task<std::vector<std::string>> recentCwds(std::string vmName, std::int64_t limit);
  QCoro::Task<std::optional<std::string>> latestGitInfoText(std::string vmName, std::string conversationID);
  QCoro::Task<std::optional<std::int64_t>> lastKnownMessageCount(std::string conversationID,
                                                                 std::optional<std::string> vmName);
  QCoro::Task<std::vector<MessageSnapshot>> latestMessages(std::string vmName, std::string conversationID,
                                                           std::int64_t limit);
  QCoro::Task<std::pair<std::vector<MessageSnapshot>, ReadTiming>> latestMessagesTimed(std::string vmName,
                                                                                      std::string conversationID,
                                                                                      std::int64_t limit);
  QCoro::Task<std::vector<MessageSnapshot>> latestMessagesUntimed(std::string vmName, std::string conversationID,
                                                                  std::int64_t limit);
  QCoro::Task<std::vector<MessageSnapshot>> messages(std::vector<std::string> ids, std::string vmName,
                                                     std::string conversationID);
  QCoro::Task<std::optional<std::int64_t>> latestMessageChangeID();
  QCoro::Task<MessageChanges> messageChanges(std::int64_t since, std::string vmName, std::string conversationID);
  QCoro::Task<std::vector<MessageSnapshot>> messages(std::string vmName, std::string conversationID,
                                                     std::int64_t fromSequenceID, std::int64_t limit);
  QCoro::Task<std::vector<MessageSnapshot>> messagesBefore(std::string vmName, std::string conversationID,
                                                           std::int64_t beforeSequenceID, std::int64_t limit);
  QCoro::Task<std::vector<PaletteConversation>> paletteConversations();
  // Store::searchMessageText on the store's reader (`shownText` is called there).
  QCoro::Task<std::vector<MessageTextHit>> searchMessages(std::string query, std::int64_t limit,
                                                          std::function<std::string(std::string_view)> shownText = {});
  QCoro::Task<std::set<std::string>> archivedConversationIDs(std::vector<std::string> among);
  QCoro::Task<ConversationHeader> conversation(std::string vmName, std::string conversationID);
  QCoro::Task<std::optional<std::int64_t>> runningBackgroundJobs(std::string conversationID, std::string vmName);
  QCoro::Task<std::vector<DrevanWire::QueuedMessage>> queuedMessages(std::string conversationID, std::string vmName);
  QCoro::Task<std::optional<NextPromptSuggestion>> nextPromptSuggestion(std::string conversationID,
                                                                        std::string vmName);
  QCoro::Task<MessageCountAndRange> messageStats(std::string vmName, std::string conversationID);
  QCoro::Task<void> setArchived(bool archived, std::string conversationID, std::optional<std::string> vmName);
  QCoro::Task<void> setLocalTags(std::string tagsJSON, std::string conversationID, std::optional<std::string> vmName);

 private:
  struct VMStreamBox;
  struct LoopInputs;

  void startCoordinator(StreamCoordinator::Diagnostic diagnostic);
  static QCoro::Task<void> runLoop(std::shared_ptr<LoopInputs> in, Token token);

  std::shared_ptr<Store> store_;
  std::shared_ptr<DrevanAPI> api_;
  std::shared_ptr<StreamCoordinator> coordinator_;
  std::shared_ptr<VMStreamBox> vmStreams_;
  std::shared_ptr<platform::SerialExecutor> streamExecutor_;
};

}  // namespace DrevanKit
