#pragma once

// The per-account conversation cache: one SQLite database (a pooled file, or a private in-memory
// database) of the account's VMs, their conversations and the conversations' messages, with a
// change feed that announces every write a reader would see.
//
// Operations come in two layers. Store operations open one read or one write; the write bodies
// (static, taking the open connection `db` first) never open a transaction and never publish, and
// the read bodies are named fetch.... Writes are serialized on the store (each holds it until its
// transaction has ended and its changes are published); reads run on a reader connection of the
// pool, never wait for a write, and give their empty answer on any failure.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "DrevanKit/FailureLog.h"
#include "DrevanKit/MessageSnapshot.h"
#include "DrevanKit/SqlitePool.h"
#include "DrevanKit/StoreChange.h"
#include "DrevanKit/StoreFeedValues.h"
#include "DrevanKit/StoreRecords.h"
#include "DrevanKit/StoreSchema.h"
#include "DrevanKit/StoreValues.h"
#include "DrevanKit/StreamedReplies.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/DrevanMessage.h"
#include "DrevanWire/QueuedMessage.h"
#include "DrevanWire/StreamResponse.h"
#include "DrevanWire/VM.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Failure.h"
#include "Platform/Instant.h"
#include "Platform/SerialExecutor.h"

namespace DrevanKit {

// One conversation frame of a group written in one transaction (Store::applyStreamFrames): its parts, and the changes
// published just before its own (its stream connection and text delta). A frame that only carries those writes
// nothing.
struct StreamFrameWrite {
  std::optional<DrevanWire::Conversation> conversation;
  std::vector<DrevanWire::DrevanMessage> messages;
  // The messages' rows, one per message in order, when they were made ahead of the write (off the writer's thread:
  // PreparedMessageRow::of the messages' records for this VM, with their display columns); empty, they are made
  // during the write.
  std::vector<PreparedMessageRow> rows;
  std::optional<bool> working;
  std::string conversationID;
  std::string vmName;
  std::vector<StoreChange> before;
  bool writes = true;
};

// What a group write did, frame by frame, up to the first frame whose write failed (`error`, that frame's index is
// outcomes.size()). `untracked` tells, per stored frame, that its conversation has no synced-through position.
struct StreamFramesResult {
  std::vector<std::optional<Stream2FrameOutcome>> outcomes;
  std::vector<bool> untracked;
  std::exception_ptr error;
  bool skipped = false;  // the cache was wiped since the stream's connection opened: nothing was written
};

class Store {
 public:
  static constexpr std::int64_t kBaseSchemaVersion = 18;
  // The user_version a file store expects for a schema revision: the low 31 bits of
  // 18000054 + revision.
  static std::int64_t schemaVersion(std::int64_t schemaRevision);

  // A file-backed store expecting schemaVersion(schemaRevision). Throws SqliteError.
  Store(const std::string& path, std::int64_t schemaRevision);
  // As above, with the disk sync of the log for writes awaiting their sync made by `syncLogFile` (0 on success, else
  // an errno) instead of fdatasync: tests put one that fails or waits.
  Store(const std::string& path, std::int64_t schemaRevision, std::function<int(int fd)> syncLogFile);
  // A file-backed store expecting user_version 18. Throws SqliteError.
  explicit Store(const std::string& path);
  // A store on a private in-memory database. Throws SqliteError.
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes every connection of the database. Throws SqliteError.
  void close();
  SqliteDatabaseWriter& dbWriter() const { return *dbWriter_; }

  // The wall clock the store stamps its rows with (replaceable for tests).
  using Clock = std::function<platform::Instant()>;
  void setClock(Clock clock);
  platform::Instant now() const;

  // MARK: Generic read and write

  // Runs body once on a reader connection inside one read (one consistent snapshot). Absent when
  // no connection could be had or the body threw (which the store's log says).
  template <typename Fn>
  auto read(Fn&& body) -> std::optional<std::invoke_result_t<Fn, SqliteConnection&>> {
    try {
      return dbWriter_->read(std::forward<Fn>(body));
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "store read");
      return std::nullopt;
    }
  }

  // Runs fn while holding the store's serial context (the store's writes run one at a time).
  template <typename Fn>
  auto serialized(Fn&& fn) -> decltype(fn()) {
    std::lock_guard lock(serial_);
    return fn();
  }

  // One write transaction on the writer; errors propagate. Call from inside the serial context. The write goes into
  // the feed's change journal: for the VMs the open FeedWriteScope names, or for every VM when none is open.
  template <typename Fn>
  auto write(Fn&& body) -> std::invoke_result_t<Fn, SqliteConnection&> {
    struct Noted {
      Store& store;
      ~Noted() { store.noteFeedWrite(); }
    } noted{*this};
    return dbWriter_->write(std::forward<Fn>(body));
  }

  // As write, with a commit that does not wait for the disk sync (SqliteDatabaseWriter::writeWithoutDiskSync).
  template <typename Fn>
  void writeWithoutDiskSync(Fn&& body) {
    struct Noted {
      Store& store;
      ~Noted() { store.noteFeedWrite(); }
    } noted{*this};
    dbWriter_->writeWithoutDiskSync(std::forward<Fn>(body));
  }

  // As write, with a commit whose disk sync is left owed (SqliteDatabaseWriter::writeAwaitingSync); answers its
  // ticket.
  template <typename Fn>
  std::uint64_t writeAwaitingSync(Fn&& body) {
    struct Noted {
      Store& store;
      ~Noted() { store.noteFeedWrite(); }
    } noted{*this};
    return dbWriter_->writeAwaitingSync(std::forward<Fn>(body));
  }

  // MARK: Feed change journal

  // While one is open (on the serial context), the store's writes go into the feed's change journal only for the
  // VMs named to it, and only when it closes (after the writes have committed). A write that knows which VMs' feed
  // rows it can change opens one; every other write counts for every VM.
  class FeedWriteScope {
   public:
    explicit FeedWriteScope(Store& store);
    ~FeedWriteScope();
    FeedWriteScope(const FeedWriteScope&) = delete;
    FeedWriteScope& operator=(const FeedWriteScope&) = delete;
    void add(const std::string& vmName);
    // A conversation found by its id alone may be of any VM: absent counts for every VM.
    void add(const std::optional<std::string>& vmName);
    // What the writes changed is not known (one failed half-way): they count for every VM.
    void addEveryVM();

   private:
    friend class Store;
    Store& store_;
    FeedWriteScope* outer_;
    std::vector<std::string> vmNames_;
    bool everyVM_ = false;
    bool wrote_ = false;
  };

  // The journal since `generation` (one an earlier answer gave; 0 before any): the VMs whose feed rows writes may
  // have changed since, or every VM.
  FeedChanges feedChangesSince(std::int64_t generation) const;
  // Whether the store held no VM when it opened (a file made anew or rebuilt for another version, or memory): its
  // feed at generation 0 is then the empty one, and feedChangesSince(0) says what writes added since.
  bool openedEmpty() const { return openedEmpty_; }
  // How many VMs the journal names before it counts a change for every VM instead.
  static constexpr std::size_t kFeedJournalVMs = 1024;

  // MARK: Executor and asynchronous access

  // The store's serial executor (a thread of its own, started on first use). Callers run the store's
  // writes there: co_await store.executor().run([&] { store.replaceVMs(vms, now); }).
  platform::SerialExecutor& executor();

  // co_await store.offload(fn): runs fn (typically a read operation of the store) on a pooled worker
  // thread, not on the store's executor, and resumes the caller on its own executor with the result.
  template <typename Fn>
  static auto offload(Fn fn);

  // co_await store.readAsync(body): the asynchronous form of read(body). The body runs on a reader
  // connection from a pooled worker thread (never on the store's executor, never waiting for a
  // write); the caller resumes on its own executor with the body's result, absent on any failure.
  template <typename Fn>
  auto readAsync(Fn body) {
    return offload([this, body = std::move(body)]() mutable { return read(body); });
  }

  // MARK: Change feed

  // The change feed as an asynchronous stream with an unbounded buffer. The subscription is
  // registered before this returns; when the stream ends its registration is removed by a task on
  // the store's executor.
  platform::AsyncChannel<StoreChange> changeChannel();
  // The same feed as a synchronously drained queue (for tests and non-coroutine consumers).
  StoreChangeStream changes();
  // Publishes the change; a text delta adds its piece to the conversation's streamed reply first, and a change of
  // the conversation's working state ends that reply.
  void publish(const StoreChange& change);
  // The replies streamed into the conversations of this store, each whole as far as it has arrived.
  StreamedReplies& streamedReplies() { return streamedReplies_; }
  // Ends the conversation's streamed reply when the stream brought a new or changed agent message.
  void noteStreamedMessages(const std::string& conversationID, const std::string& vmName,
                            const std::vector<DrevanWire::DrevanMessage>& messages,
                            const std::vector<std::string>& changedMessageIDs);
  void removeChangeSubscriber(std::int64_t token);
  std::size_t changeSubscriberCount() const;

  std::int64_t wipeGeneration() const;

  // MARK: Reset and seed

  void wipeAll();
  static void wipeAll(SqliteConnection& db);
  static void writeSeed(SqliteConnection& db, const std::vector<VMRecord>& vms,
                        const std::vector<ConversationRecord>& conversations,
                        const std::vector<MessageRecord>& messages);
  void seed(const std::vector<TestSeedVM>& vms, const std::vector<TestSeedConversation>& conversations,
            const std::vector<TestSeedMessage>& messages);
  // A new in-memory store holding a copy of this store's whole database. Throws SqliteError.
  std::unique_ptr<Store> makeInMemoryCopy();

  // MARK: List baselines

  std::optional<ListBaseline> loadListBaseline(const std::string& vmName);
  static std::optional<ListBaseline> fetchListBaseline(SqliteConnection& db, const std::string& vmName);
  void saveListBaseline(const std::vector<ListBaselineUpsert>& upserts, const std::vector<std::string>& removals);

  // MARK: Assistant pointer

  std::optional<AssistantRef> assistantRef();
  static std::optional<AssistantRef> fetchAssistantRef(SqliteConnection& db);
  void setAssistant(const std::optional<AssistantRef>& ref);
  std::optional<RecentConversation> assistantConversation();

  // MARK: VM rows

  void replaceVMs(const std::vector<DrevanWire::VM>& vms, platform::Instant fetchedAt);
  void upsertCreatingVM(const std::string& vmName, const std::vector<std::string>& tags);
  void removeCreatingVM(const std::string& vmName);
  void deleteVMData(const std::string& vmName);
  // Deletes the messages, conversations and list baselines of every VM that has no row (VMs the last list no longer
  // names); publishes the `vms` change when any went. Reports no error.
  void purgeUnlistedVMData();
  void updateUnreadCount(const std::vector<std::pair<std::string, std::int64_t>>& counts);
  void markVMViewed(const std::string& vmName);
  static bool upsertCreatingVM(SqliteConnection& db, const std::string& vmName, const std::vector<std::string>& tags,
                               platform::Instant now);
  static bool removeCreatingVM(SqliteConnection& db, const std::string& vmName);
  static void deleteVMData(SqliteConnection& db, const std::string& vmName);
  static bool purgeUnlistedVMData(SqliteConnection& db);
  static void updateUnreadCount(SqliteConnection& db, const std::vector<std::pair<std::string, std::int64_t>>& counts);
  static bool markVMViewed(SqliteConnection& db, const std::string& vmName, platform::Instant at);
  static std::optional<VMRecord> fetchVMRecord(SqliteConnection& db, const std::string& vmName);

  // MARK: VM reads

  std::optional<DrevanWire::VMListItem> vm(const std::string& vmName);
  std::vector<DrevanWire::VMListItem> allVMRecords();
  std::vector<DrevanWire::VMListItem> vmListItemsByActivity();
  std::vector<VMSnapshot> vmSnapshots();
  // The vmSnapshots() of the VMs ever viewed and of the VMs named, in the same order: the only ones a stream can be
  // wanted for, so with thousands of VMs the others are not read.
  std::vector<VMSnapshot> viewedOrNamedVMSnapshots(const std::vector<std::string>& vmNames);
  std::vector<VMUnreadInfo> vmUnreadInfos();
  std::vector<std::string> creatingVMNames();
  HomeFeedStats homeFeedStats();
  // The VM rows with the update time of each VM's newest conversation (absent without one).
  std::vector<std::pair<VMRecord, std::optional<platform::Instant>>> vmLastActivity();
  // The VM rows that the home feed shows (every cached VM).
  std::vector<VMRecord> vmRecordsForFeed();
  // Every cached VM as a feed VM, newest activity first (the VM items of the home feed).

  std::vector<RecentVM> recentVMs();
  // MARK: Listing helpers

  static std::unordered_map<ActivityKey, std::int64_t, ActivityKeyHash> fetchWorkingSubagentCounts(
      SqliteConnection& db, const std::optional<std::string>& vmName);
  static std::optional<std::int64_t> fetchFirstSeenAt(SqliteConnection& db, const std::string& vmName);
  static std::unordered_map<std::string, std::int64_t> fetchAllFirstSeenAt(SqliteConnection& db);
  static std::vector<VMRecord> fetchAllVMRecords(SqliteConnection& db);
  // The same, letting the error of the statement go to the caller.
  static std::vector<VMRecord> fetchAllVMRecordsOrThrow(SqliteConnection& db);

  // MARK: Recent conversations and feed

  RecentConversation recentConversation(const ConversationRecord& row, const VMRecord* vm,
                                        const std::unordered_map<ActivityKey, std::int64_t, ActivityKeyHash>& counts,
                                        std::optional<std::int64_t> firstSeenAt) const;
  std::vector<RecentConversation> recentConversations(std::int64_t limit);
  // The home-feed order: true when a comes before b.
  std::vector<RecentFeedItem> recentFeedItems(std::int64_t limit);
  // The feed items of recentFeedItems(limit) together with what allVMRecords() and homeFeedStats() return, in one
  // transaction and one pass over the VM rows.
  FeedSnapshot feedSnapshot(std::int64_t limit);
  // What changed in the feed since a generation of the change journal (absent: the whole feed, as feedSnapshot),
  // from one read that starts after the journal was looked at.
  FeedUpdate feedUpdate(std::optional<std::int64_t> sinceGeneration, std::int64_t limit);
  // The rows of the named VMs in feedSnapshot(limit) (a VM not in the cache has none), every conversation row and
  // the named VMs' list items, both in feedSnapshot's order, and the tracked-conversation count.
  FeedUpdate feedSnapshotOf(const std::vector<std::string>& vmNames, std::int64_t limit);
  static bool feedOrder(const RecentFeedItem& a, const RecentFeedItem& b);
  // The newest (at most 10) conversation rows of a VM: all of them / only unarchived top-level ones.
  std::vector<ConversationRecord> recentConversationRecords(const std::string& vmName);
  std::vector<ConversationRecord> recentTopLevelConversationRecords(const std::string& vmName);
  static std::optional<ConversationRecord> fetchLatestConversation(SqliteConnection& db, const std::string& vmName);

  // MARK: Conversation listings

  std::vector<DrevanWire::ConversationSummary> conversationSummaries(const std::string& vmName, std::int64_t limit);
  std::vector<DrevanWire::ConversationSummary> archivedConversationSummaries(const std::string& vmName,
                                                                             std::int64_t limit);
  std::vector<DrevanWire::ConversationSummary> childConversationSummaries(const std::string& vmName,
                                                                          const std::string& parentConversationID,
                                                                          std::int64_t limit);
  std::optional<std::string> latestConversationID(const std::string& vmName);
  std::set<std::string> unarchivedConversationIDs(const std::string& vmName);
  std::set<std::string> archivedConversationIDs(const std::vector<std::string>& among);
  static std::set<std::string> fetchUnarchivedConversationIDs(SqliteConnection& db, const std::string& vmName);
  static std::set<std::string> fetchArchivedConversationIDs(SqliteConnection& db, const std::vector<std::string>& among);

  // MARK: Single-conversation reads

  ConversationHeader conversation(const std::string& vmName, const std::string& conversationID);
  DraftState draftState(const std::string& vmName, const std::string& conversationID);
  std::optional<std::string> slug(const std::string& vmName, const std::string& conversationID);
  std::optional<std::string> cwd(const std::optional<std::string>& vmName, const std::string& conversationID);
  std::optional<std::string> latestCwd(const std::string& vmName);
  std::optional<std::string> defaultCwd(const std::string& vmName);
  std::vector<std::string> recentCwds(const std::string& vmName, std::int64_t limit);
  std::optional<std::int64_t> lastKnownMessageCount(const std::optional<std::string>& vmName,
                                                    const std::string& conversationID);
  std::optional<std::int64_t> runningBackgroundJobs(const std::string& vmName, const std::string& conversationID);
  std::vector<DrevanWire::QueuedMessage> queuedMessages(const std::string& vmName, const std::string& conversationID);
  std::optional<NextPromptSuggestion> nextPromptSuggestion(const std::string& vmName,
                                                           const std::string& conversationID);
  std::optional<UnreadState> unreadState(const std::string& vmName, const std::string& conversationID);
  // Same rule as unreadState: the attention mark to read through, and whether the unread mark is explicit.
  std::optional<UnreadState> readTarget(const std::string& vmName, const std::string& conversationID) {
    return unreadState(vmName, conversationID);
  }
  static std::optional<std::string> fetchCwd(SqliteConnection& db, const std::optional<std::string>& vmName,
                                             const std::string& conversationID);
  static std::optional<std::int64_t> fetchLastKnownMessageCount(SqliteConnection& db,
                                                                const std::optional<std::string>& vmName,
                                                                const std::string& conversationID);
  static std::optional<std::int64_t> fetchRunningBackgroundJobs(SqliteConnection& db, const std::string& vmName,
                                                                const std::string& conversationID);
  static std::optional<std::string> fetchQueuedMessagesJSON(SqliteConnection& db, const std::string& vmName,
                                                            const std::string& conversationID);
  static std::vector<std::string> fetchRecentCwds(SqliteConnection& db, const std::string& vmName, std::int64_t limit);

  // MARK: Contents

  // How many rows the cache holds (the cache inspector's figures).
  struct Contents {
    std::int64_t vms = 0;
    std::int64_t conversations = 0;
    std::int64_t archivedConversations = 0;
    std::int64_t messages = 0;
    std::int64_t journalRows = 0;  // pending change-journal rows; 0 when the store has no journal table

    friend bool operator==(const Contents&, const Contents&) = default;
  };
  // The counts in one snapshot; absent when they could not be read.
  std::optional<Contents> contents();
  static Contents fetchContents(SqliteConnection& db);

  // MARK: Palette

  std::vector<PaletteConversation> paletteConversations();
  static std::vector<PaletteConversation> fetchPaletteConversations(SqliteConnection& db);
  static std::optional<PaletteConversation> paletteConversation(const SqliteRow& row);

  // MARK: Messages and the change journal

  static constexpr std::int64_t kUnboundedLimit = 9223372036854775807LL;
  std::vector<MessageSnapshot> latestMessages(const std::optional<std::string>& vmName,
                                              const std::string& conversationID, std::int64_t limit);
  std::pair<std::vector<MessageSnapshot>, ReadTiming> latestMessagesTimed(const std::string& vmName,
                                                                          const std::string& conversationID,
                                                                          std::int64_t limit);
  std::vector<MessageSnapshot> messages(const std::string& vmName, const std::string& conversationID,
                                        std::int64_t fromSequenceID, std::int64_t limit);
  std::vector<MessageSnapshot> messagesBefore(const std::string& vmName, const std::string& conversationID,
                                              std::int64_t beforeSequenceID, std::int64_t limit);
  std::vector<MessageSnapshot> messages(const std::string& vmName, const std::string& conversationID,
                                        const std::vector<std::string>& messageIDs);
  MessageCountAndRange messageCountAndRange(const std::string& vmName, const std::string& conversationID);
  std::optional<std::string> latestDisplayText(const std::optional<std::string>& vmName,
                                               const std::string& conversationID);
  // Among the newest 50 messages, the trimmed display text of the newest "gitinfo" message.
  std::optional<std::string> latestGitInfoText(const std::string& vmName, const std::string& conversationID);
  static std::optional<MessageSnapshot> fetchMessage(SqliteConnection& db, const std::string& vmName,
                                                     const std::string& messageID, const std::string& conversationID);
  std::optional<std::int64_t> latestChangeID();
  MessageChanges messageChanges(const std::string& vmName, const std::string& conversationID, std::int64_t since);
  static MessageChanges fetchMessageChanges(SqliteConnection& db, const std::string& table, const std::string& vmName,
                                            const std::string& conversationID, std::int64_t since);

  // MARK: Sync state

  std::optional<ConversationSyncState> syncState(const std::string& vmName, const std::string& conversationID);
  static std::optional<ConversationSyncState> fetchSyncState(SqliteConnection& db, const std::string& vmName,
                                                             const std::string& conversationID);
  static void raiseSyncedThrough(SqliteConnection& db, const std::string& vmName, const std::string& conversationID,
                                 std::optional<std::int64_t> a, std::optional<std::int64_t> b);
  // The write of its own that raises the synced-through id after a fetch.
  void markSyncedThrough(const std::string& vmName, const std::string& conversationID,
                         std::optional<std::int64_t> after, std::optional<std::int64_t> seen);
  static void advanceSyncState(SqliteConnection& db, const std::string& conversationID, const std::string& vmName,
                               const std::vector<std::int64_t>& sequenceIDs);
  std::vector<CatchUpCandidate> conversationsNeedingCatchUp(std::int64_t limit);
  static std::vector<CatchUpCandidate> fetchConversationsNeedingCatchUp(SqliteConnection& db, std::int64_t limit);

  // MARK: Full-text search

  // The messages whose text holds the query's terms, each with a snippet of it around the first term. `shownText`
  // gives the text a message reads as (its Markdown's plain text, say), which the snippet is cut from; without it
  // the stored text is.
  using ShownText = std::function<std::string(std::string_view stored)>;
  std::vector<MessageTextHit> searchMessageText(const std::string& query, std::int64_t limit,
                                                const ShownText& shownText = {});
  static std::vector<std::string> searchTerms(const std::string& query);
  static std::string likePattern(const std::string& term);
  struct TextMatch {
    std::string vmName;
    std::string conversationID;
    std::string text;
  };
  static std::vector<TextMatch> fetchTextMatches(SqliteConnection& db, const std::string& table,
                                                 const std::string& likeClause, const SqlArguments& arguments);
  // The matches in the index and among the rows still waiting to be indexed (arguments as fetchTextMatches).
  static std::vector<TextMatch> fetchMessageTextMatches(SqliteConnection& db, const std::string& likeClause,
                                                        const SqlArguments& arguments);
  static std::string searchSnippet(const std::string& text, const std::vector<std::string>& terms, int radius,
                                   int maxLength);

  // MARK: Conversation writes

  static ConversationUpsertResult upsertConversation(SqliteConnection& db, const DrevanWire::Conversation& w,
                                                     const std::string& vmName, std::optional<bool> working,
                                                     const std::optional<std::string>& preview,
                                                     std::optional<std::int64_t> runningBackgroundJobs,
                                                     std::optional<std::int64_t> lastAttentionAt,
                                                     std::optional<bool> turnInterrupted, platform::Instant now);
  static ConversationUpsertResult upsertConversation(SqliteConnection& db, const DrevanWire::Conversation& w,
                                                     const std::string& vmName, std::optional<bool> working,
                                                     platform::Instant now);
  static bool conversationExists(SqliteConnection& db, const std::string& vmName, const std::string& conversationID);
  void upsertConversation(const std::string& vmName, const DrevanWire::Conversation& conversation,
                          std::optional<bool> working);
  void setArchived(bool archived, const std::string& conversationID, const std::optional<std::string>& vmName);
  void setTags(const std::string& tagsJSON, const std::string& conversationID, const std::optional<std::string>& vmName);
  void setDraft(bool isDraft, const std::string& draftText, const std::optional<std::string>& vmName,
                const std::string& conversationID);
  void markConversationOpened(const std::string& conversationID, const std::optional<std::string>& vmName);
  void deleteConversation(const std::string& conversationID, const std::optional<std::string>& vmName);
  static bool updateDraft(SqliteConnection& db, const std::optional<std::string>& vmName, bool isDraft,
                          const std::string& draftText, const std::string& conversationID);
  static void markConversationOpened(SqliteConnection& db, const std::string& conversationID,
                                     const std::optional<std::string>& vmName, platform::Instant at);

  // MARK: Lists, frames, read state

  // The stream's patched list of a VM's active conversations. `archived` is the agent's archived list of the VM
  // when the caller has it: a cached conversation missing from `current` is deleted with its messages only when
  // that list is known and does not name it; one it names is kept as archived; without it nothing is deleted.
  // `added` (when given) receives the active conversations the write added to the cache.
  std::vector<std::string> applyConversationList(const std::vector<DrevanWire::ConversationWithState>& previous,
                                                 const std::vector<DrevanWire::ConversationWithState>& current,
                                                 const std::string& vmName,
                                                 const std::optional<std::vector<DrevanWire::Conversation>>& archived,
                                                 NewConversations* added = nullptr);
  // A REST refresh of a VM's lists; `archived` must be the agent's archived list (empty only when the agent has
  // none, or when every cached unarchived conversation is in `active`).
  std::vector<std::string> replaceConversationList(const std::string& vmName,
                                                   const std::vector<DrevanWire::ConversationWithState>& active,
                                                   const std::vector<DrevanWire::Conversation>& archived,
                                                   NewConversations* added = nullptr);
  // One VM's lists in a grouped refresh, and what their write did.
  struct ConversationListUpdate {
    std::string vmName;
    std::vector<DrevanWire::ConversationWithState> active;
    std::vector<DrevanWire::Conversation> archived;
  };
  struct ConversationListResult {
    std::vector<std::string> raised;  // as replaceConversationList answers
    NewConversations added;
  };
  // The REST refreshes of many VMs' lists in one transaction (one commit for the group): the same rows, results
  // and conversation changes, in VM order, as replaceConversationList one by one, with one `vms` change for the
  // group after them. When the group's write fails, each VM's lists are written on their own instead.
  std::vector<ConversationListResult> replaceConversationLists(const std::vector<ConversationListUpdate>& updates);
  // The agent client's write of a fetched conversation (its object, messages and working flag):
  // the same write, outcome and publication as a stream frame.
  std::optional<Stream2FrameOutcome> applyFetchedConversation(const std::optional<DrevanWire::Conversation>& conversation,
                                                              const std::vector<DrevanWire::DrevanMessage>& messages,
                                                              std::optional<bool> working,
                                                              const std::string& conversationID,
                                                              const std::string& vmName) {
    return applyStreamFrame(conversation, messages, working, conversationID, vmName);
  }
  std::optional<Stream2FrameOutcome> applyStreamFrame(const std::optional<DrevanWire::Conversation>& conversation,
                                                      const std::vector<DrevanWire::DrevanMessage>& messages,
                                                      std::optional<bool> working, const std::string& conversationID,
                                                      const std::string& vmName);
  // Writes a group of stream frames in one transaction (one commit, so one disk sync, for the group) with the same
  // rows and outcomes as applying them one by one, and publishes, after the commit, every frame's `before` changes
  // and its conversation change in frame order. When a frame's write fails, the frames before it are written (and
  // published) without it, its `before` changes are published, and the frames after it are not applied. With
  // a wipe generation the group is skipped (nothing written or published) once the cache was wiped since then.
  StreamFramesResult applyStreamFrames(const std::vector<StreamFrameWrite>& frames,
                                       std::optional<std::int64_t> wipeGeneration = std::nullopt);
  // A group written by writeStreamFramesAwaitingSync: what the write did, and the disk sync it still waits for.
  struct PendingStreamFrames {
    StreamFramesResult result;
    std::uint64_t syncTicket = 0;  // 0: nothing owed
    std::int64_t wipeGeneration = 0;  // the cache's when the group was written
  };
  // The first half of applyStreamFrames: the group's transaction, committed without waiting for the disk sync,
  // which starts on a thread of the writer's own as the commit returns, and the group's changes published as
  // applyStreamFrames publishes them, once committed (every reader sees its rows then). The group is not stored
  // durably before finishStreamFrames has seen that sync return, and meanwhile the caller may write the next group.
  PendingStreamFrames writeStreamFramesAwaitingSync(const std::vector<StreamFrameWrite>& frames,
                                                    std::optional<std::int64_t> wipeGeneration = std::nullopt);
  // The second half: waits for the group's disk sync and answers what the write did. When the sync failed no frame
  // of the group counts as stored (no outcome, `error` set); when the cache was wiped since the write, the group is
  // skipped. It publishes nothing. Groups are finished in the order they were written.
  StreamFramesResult finishStreamFrames(PendingStreamFrames pending);
  // The write of one VM's refreshed lists on the connection of a write in progress, and the changes it asks to
  // publish once committed.
  struct ListWrite {
    std::vector<std::string> raised;
    std::vector<std::string> suggestions;
    std::vector<std::pair<std::string, bool>> workingReport;
    NewConversations news;
  };
  static ListWrite writeConversationList(SqliteConnection& db, const std::string& vmName,
                                         const std::vector<DrevanWire::ConversationWithState>& active,
                                         const std::vector<DrevanWire::Conversation>& archived, platform::Instant at);
  void publishConversationListChanges(const std::string& vmName, const ListWrite& written);
  // The conversations (id, VM) whose feed preview a group of frames leaves to refresh once, at the group's end.
  using SnippetRefreshes = std::set<std::pair<std::string, std::string>>;
  // The sync positions (known maximum, synced through) of the conversations a group of frames advanced, by (VM,
  // conversation id): kept here for the group instead of being read and written back at every frame, and written
  // back once at its end, or before anything else writes the conversation's row.
  struct GroupPositions {
    struct Entry {
      std::int64_t knownMax = 0;
      std::optional<std::int64_t> synced;
      std::int64_t storedKnownMax = 0;
      std::optional<std::int64_t> storedSynced;
      // The largest sequence id among the conversation's rows, once read in this group and while only new rows came
      // (a rewritten row may have moved to a lower one; then it is read again).
      std::optional<std::optional<std::int64_t>> localMax;
    };
    std::map<std::pair<std::string, std::string>, Entry> entries;
    void writeBack(SqliteConnection& db, const std::string& vmName, const std::string& conversationID);
    void writeBackAll(SqliteConnection& db);
  };
  // The messages of a group of frames that a later frame of the group writes again (a streaming message grows frame
  // by frame): each is written only by the last of them, as the group's one commit stores its latest state, which
  // covers the frames before; every frame still reports the messages it changed. A frame that writes its
  // conversation's row ends the run (what it writes may change the conversation's messages).
  struct GroupMessages {
    // Per frame of the group, per message: written again by a later frame.
    std::vector<std::vector<bool>> writtenLater;
    // The latest value of each message a frame left to a later one, by vmName, conversation and message id.
    std::unordered_map<std::string, const DrevanWire::DrevanMessage*> unwritten;
  };
  // The write of one stream frame on the connection of a write in progress; `untracked` (when given) is set when the
  // conversation has no synced-through position afterwards. With `snippets` the feed previews of the conversations
  // it wrote messages to are added there instead of being refreshed now (nothing else a frame writes reads them).
  static std::optional<Stream2FrameOutcome> writeStreamFrame(SqliteConnection& db,
                                                             const std::optional<DrevanWire::Conversation>& conversation,
                                                             const std::vector<DrevanWire::DrevanMessage>& messages,
                                                             std::optional<bool> working,
                                                             const std::string& conversationID,
                                                             const std::string& vmName, platform::Instant now,
                                                             bool* untracked = nullptr,
                                                             SnippetRefreshes* snippets = nullptr,
                                                             const std::vector<PreparedMessageRow>* rows = nullptr,
                                                             GroupPositions* positions = nullptr,
                                                             GroupMessages* groupMessages = nullptr,
                                                             std::size_t frameInGroup = 0);
  std::vector<std::string> applyConversationReads(const DrevanWire::ConversationReads& reads,
                                                  const std::string& vmName);
  using ConversationMutation = std::function<bool(ConversationRecord&)>;
  bool mutateConversation(const std::string& vmName, const std::string& conversationID,
                          const ConversationMutation& mutation);
  static ConversationMutation readMutation(std::int64_t t);
  static ConversationMutation unreadMutation(std::int64_t t);

  // MARK: Messages writes

  // `rows`, when it holds one entry per message (each the message's record for vmName), gives their rows as made
  // ahead of the write;
  // `rewroteRows`, when given, is set when a stored row was written again (not only new rows added). Within a group
  // of frames (GroupMessages), the messages `writtenLater` marks are left to a later frame and kept in `unwritten`,
  // and a message found there is compared with that value, not with its stored row, to tell whether it changed.
  static std::vector<std::string> upsertMessages(SqliteConnection& db,
                                                 const std::vector<DrevanWire::DrevanMessage>& messages,
                                                 const std::string& vmName,
                                                 const std::vector<PreparedMessageRow>* rows = nullptr,
                                                 bool* rewroteRows = nullptr,
                                                 const std::vector<bool>* writtenLater = nullptr,
                                                 std::unordered_map<std::string, const DrevanWire::DrevanMessage*>*
                                                     unwritten = nullptr);
  std::vector<std::string> applyFetchedMessages(const std::vector<DrevanWire::DrevanMessage>& messages,
                                                const std::string& conversationID);
  static std::optional<std::string> fetchVMName(SqliteConnection& db, const std::string& conversationID);
  static void refreshConversationSnippet(SqliteConnection& db, const std::string& conversationID,
                                         const std::string& vmName, platform::Instant now);

 private:
  explicit Store(std::unique_ptr<SqliteDatabaseWriter> writer);
  // The group's write for applyStreamFrames and writeStreamFramesAwaitingSync (`awaitSync`).
  PendingStreamFrames writeStreamFrames(const std::vector<StreamFrameWrite>& frames,
                                        std::optional<std::int64_t> wipeGeneration, bool awaitSync);
  // The feed read behind recentFeedItems (items only), feedSnapshot (whole) and feedSnapshotOf (`only` the VMs
  // named; `tracked` receives the tracked-conversation count when it was read; `failed` is set when the read failed).
  FeedSnapshot readFeed(std::int64_t limit, bool whole, const std::vector<std::string>* only = nullptr,
                        std::optional<std::int64_t>* tracked = nullptr, bool* failed = nullptr);
  // One UPDATE of a conversation's columns (`set`, "name = ?, ..." with its `values`), of the VM's row when one is
  // named; the VM list is published when a row changed, and a failure is logged under `what`.
  void setConversationColumns(const char* what, const std::string& set, SqlArguments values,
                              const std::string& conversationID, const std::optional<std::string>& vmName);
  void noteFeedWrite();
  void noteFeedChange(const std::vector<std::string>* vmNames);  // null: every VM
  void openFile(const std::string& path, std::int64_t expectedVersion, std::function<int(int fd)> syncLogFile = {});
  void setUpInMemory();

  std::unique_ptr<SqliteDatabaseWriter> dbWriter_;
  std::shared_ptr<StoreChangeFeed> feed_;
  StreamedReplies streamedReplies_;
  std::once_flag executorOnce_;
  std::shared_ptr<platform::SerialExecutor> executor_;
  std::recursive_mutex serial_;
  mutable std::mutex stateMutex_;
  std::int64_t wipeGeneration_ = 0;
  // The feed's change journal: a generation raised by each write, the generation at which each VM named last
  // changed, and the last at which every VM did (the names are dropped then).
  mutable std::mutex feedJournalMutex_;
  std::int64_t feedGeneration_ = 0;
  std::int64_t feedEveryVMAt_ = 0;
  std::unordered_map<std::string, std::int64_t> feedChangedAt_;
  FeedWriteScope* feedScope_ = nullptr;  // on the serial context
  Clock clock_;
  // A file store leaves the text of the messages its writes add waiting, for the writer's idle upkeep to index;
  // an in-memory store (no upkeep) indexes it in the write.
  bool indexInWrites_ = true;
  bool openedEmpty_ = false;
};

namespace storedetail {

void startOnWorker(std::function<void()> job);
// Runs job on a worker thread that runs as background work (platform::runAsBackgroundWork): for the jobs a thread
// that a user waits on hands off often (the stream coordinator's after each group), whose wake-ups then do not
// take that thread's processor from it.
void startInBackground(std::function<void()> job);

// Awaiter of Store::offload: fn on a worker thread, the result back on the caller's executor.
template <typename R, typename F>
class OffloadAwaiter {
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  struct Shared {
    F fn;
    std::optional<Stored> value;
    std::exception_ptr error;
    explicit Shared(F f) : fn(std::move(f)) {}
  };

 public:
  explicit OffloadAwaiter(F fn) : shared_(std::make_shared<Shared>(std::move(fn))) {}
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    platform::Executor& caller = platform::Executor::currentOrThrow("Store offload");
    auto s = shared_;
    platform::Executor* callerPtr = &caller;
    startOnWorker([s, callerPtr, h] {
      try {
        if constexpr (std::is_void_v<R>) {
          s->fn();
          s->value.emplace();
        } else {
          s->value.emplace(s->fn());
        }
      } catch (...) {
        s->error = std::current_exception();
      }
      callerPtr->post([h] { h.resume(); });
    });
  }
  R await_resume() {
    if (shared_->error) std::rethrow_exception(shared_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*shared_->value);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace storedetail

template <typename Fn>
auto Store::offload(Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  return storedetail::OffloadAwaiter<R, Fn>(std::move(fn));
}

}  // namespace DrevanKit
