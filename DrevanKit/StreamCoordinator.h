#pragma once

// The one serialized object of an agent client that applies everything the agent streams and REST fetches bring to
// the account's cache: stream frames, conversation-list patches with the list mirrors and their baselines, list
// refreshes (at most three at a time), conversation fetches with retries and delayed catch-ups, and read and unread
// marks.
//
// The coordinator keeps its state on its own SerialExecutor. Every coroutine below may be awaited from any executor:
// it runs on the coordinator's and resumes its caller on the caller's own. Between awaits other operations of the
// coordinator may run, so state is re-checked after each one. Times come from platform::Scheduler::shared(), so
// tests drive the 1-second catch-up delay, the retry pauses and the refresh cadences on a virtual clock.
//
// Writes that apply what a VM's stream delivered may carry the store's wipe generation read when the stream
// connected; such a write is skipped when the cache was wiped since, so nothing of the old stream lands in the
// emptied cache.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <QCoroTask>

#include "DrevanKit/ConversationListPatcher.h"
#include "DrevanKit/RequestTiming.h"
#include "DrevanKit/StreamFrame.h"
#include "DrevanKit/StoreValues.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/StreamResponse.h"
#include "Platform/AsyncSemaphore.h"
#include "Platform/Cancellation.h"
#include "Platform/Instant.h"
#include "Platform/SerialExecutor.h"

namespace DrevanKit {

class DrevanAPI;
class Store;

class StreamCoordinator : public std::enable_shared_from_this<StreamCoordinator> {
 public:
  using Diagnostic = std::function<void(const ListPatchViolation&)>;
  using Token = platform::CancellationToken;

  struct ListCacheEntry {
    std::string hash;
    std::vector<DrevanWire::ConversationWithState> list;
  };

  struct HydrateResult {
    std::optional<std::int64_t> lastSeq;
    std::int64_t msgs = 0;
    std::int64_t durationMs = 0;
    bool failed = false;
    std::optional<std::string> errorKind;
    bool upToDate = false;
    friend bool operator==(const HydrateResult&, const HydrateResult&) = default;
  };

  static constexpr int kListRefreshSlots = 3;
  static constexpr double kListRefreshInterval = 20;       // seconds between refreshes of one VM's list
  static constexpr double kArchivedListInterval = 600;     // seconds between archived-list fetches
  // The most fetched lists a running-VM refresh keeps waiting before it writes them in one transaction.
  static constexpr std::size_t kListWriteGroup = 256;

  static std::shared_ptr<StreamCoordinator> create(std::shared_ptr<DrevanAPI> api, std::shared_ptr<Store> store,
                                                   Diagnostic diagnostic = {});
  ~StreamCoordinator();
  StreamCoordinator(const StreamCoordinator&) = delete;
  StreamCoordinator& operator=(const StreamCoordinator&) = delete;

  platform::Executor& executor() { return *executor_; }
  const std::shared_ptr<DrevanAPI>& api() const { return api_; }
  const std::shared_ptr<Store>& store() const { return store_; }

  // Ends the coordinator's background work (catch-ups, refresh tasks) for teardown and resumes once every task it
  // started has finished, so the caller holds the last reference and the coordinator's thread ends on the caller's.
  QCoro::Task<void> shutdown();
  // Cancels the background work without waiting for it (teardown without an awaiting caller).
  void cancelBackgroundWork() { lifetime_.cancel(); }

  // MARK: Frames and list mirrors

  QCoro::Task<std::optional<std::string>> listHash(std::string vmName);
  // True when the VM's mirror was dropped and the stream must reconnect. When the patched list no longer holds a
  // cached active conversation, the agent's archived list is asked for (at `drevanURL`, else the VM's cached agent
  // URL) to tell an archived conversation, which is kept, from a deleted one.
  QCoro::Task<bool> applyListPatch(DrevanWire::ConversationListPatchEvent event, std::string vmName,
                                   std::optional<std::int64_t> wipeGeneration = std::nullopt,
                                   std::optional<std::string> drevanURL = std::nullopt);
  QCoro::Task<std::optional<Stream2FrameOutcome>> apply(DrevanWire::StreamResponse frame, std::string conversationID,
                                                        std::string vmName, bool fromStream = true,
                                                        std::optional<std::int64_t> wipeGeneration = std::nullopt);
  QCoro::Task<bool> applyReportingChange(DrevanWire::StreamResponse frame, std::string conversationID,
                                         std::string vmName);
  // The conversation frames of one connection of a VM's stream, written as they come: each frame is queued
  // (queueStreamFrame) without waiting for its write, and the coordinator writes what is queued in one store
  // transaction per group, a group starting the moment the write before it returns. So the frames that arrive while a
  // commit waits for the disk form the next group; a frame that finds the writer idle is written at once, alone. A
  // group holds at most kStreamWriteGroup frames of one connection; connections with frames waiting take turns.
  // Each frame is applied as `apply` with the stream flag applies it: the same rows, outcomes and changes, in the same
  // order, as one by one. A frame whose write failed ends its connection's writes: the frames queued behind it are
  // dropped unwritten, later ones are refused, and `onFailure` is told the error once (the stream loop ends the
  // connection with it, so what was lost is fetched again after it reconnects). A frame that had to be repaired has
  // its messages fetched once more over REST (the server's copy wins); a frame for a conversation the cache does not
  // hold leaves a mark, so the conversation is fetched whole once a list brings it; a conversation object for a
  // conversation without a sync position gets it caught up; a frame that leaves its conversation behind the agent's
  // known sequence gets a catch-up.
  static constexpr std::size_t kStreamWriteGroup = 1024;
  struct StreamWrites;
  // Made once per connection; callable from any thread. `onFailure` runs on the coordinator's executor.
  std::shared_ptr<StreamWrites> openStreamWrites(std::string vmName, std::optional<std::int64_t> wipeGeneration,
                                                 std::function<void(std::exception_ptr)> onFailure);
  // Queues a conversation frame (one with a conversation id) for its connection's next group and returns at once;
  // callable from any thread. Frames of one connection are written in the order they were queued.
  void queueStreamFrame(const std::shared_ptr<StreamWrites>& writes, StreamFrame frame);
  // Resumes once every frame queued on the connection before the call has been written or dropped, with the
  // connection's write failure, if any. Other operations of the coordinator that are awaited after it see every one
  // of those frames applied.
  struct StreamWritesFlushed {
    std::exception_ptr failure;
  };
  QCoro::Task<StreamWritesFlushed> flushStreamWrites(std::shared_ptr<StreamWrites> writes);
  // Frames queued and not yet taken into a group, over every connection (for diagnostics and tests; any thread).
  std::size_t queuedStreamFrameCount() const;
  QCoro::Task<void> persistListBaselines();
  QCoro::Task<void> resetListState();

  // The stream loop's liveness bookkeeping.
  QCoro::Task<void> markLiveIfMirrored(std::string vmName);
  QCoro::Task<void> removeLive(std::string vmName);

  // MARK: Error kinds

  static std::string errorKind(const std::exception_ptr& error);
  // 401, 403 or 404 out of a "badStatus(n)" kind; nothing otherwise.
  static std::optional<int> terminalStatusCode(const std::optional<std::string>& errorKind);

  // MARK: List refresh

  QCoro::Task<std::vector<ListRefreshTiming>> refreshRunningVMLists();
  // Only the VMs the bound takes on (every running VM without one).
  QCoro::Task<std::vector<ListRefreshTiming>> refreshRunningVMLists(std::optional<ListRefreshBound> bound);
  QCoro::Task<void> refreshList(std::string vmName, std::string drevanURL, Token token = {});
  // The service's VM list, written to the store. Callers that ask while a fetch waits to send its request share it;
  // each caller's list was asked for after it called, and a failed fetch fails every caller that shares it.
  QCoro::Task<void> refreshVMs(Token token = {});

  // MARK: Read marks

  QCoro::Task<bool> markRead(std::string drevanURL, std::string vmName, std::string conversationID, bool explicitly,
                             Token token = {});
  QCoro::Task<void> markUnread(std::string drevanURL, std::string vmName, std::string conversationID,
                               Token token = {});
  QCoro::Task<void> applyReads(DrevanWire::ConversationReads reads, std::string vmName,
                               std::optional<std::int64_t> wipeGeneration = std::nullopt);
  QCoro::Task<void> applyReadReceipt(DrevanWire::ConversationReadReceipt receipt, std::string vmName,
                                     std::optional<std::int64_t> wipeGeneration = std::nullopt);
  QCoro::Task<void> applyUnreadMark(DrevanWire::ConversationUnreadMark mark, std::string vmName,
                                    std::optional<std::int64_t> wipeGeneration = std::nullopt);

  // MARK: Fetch, hydration and catch-up

  QCoro::Task<HydrateResult> fetchConversation(std::string drevanURL, std::string conversationID, std::string vmName,
                                               int maxAttempts, Token token = {});
  QCoro::Task<HydrateResult> hydrate(std::string drevanURL, std::string conversationID, std::string vmName,
                                     Token token = {});
  // Returns at once; callable from any thread.
  void scheduleCatchUp(std::string conversationID, std::string vmName);
  // A frame of the VM's stream that did not decode named this conversation: its next catch-up (or hydration) fetches
  // from the last position the cache really holds. Returns at once; callable from any thread.
  void noteUndecodedFrame(std::string conversationID, std::string vmName);
  QCoro::Task<void> scheduleCatchUps(std::vector<std::string> conversationIDs, std::string vmName);

  // MARK: Inspection (diagnostics and tests)

  struct Snapshot {
    std::map<std::string, ListCacheEntry> listCacheByVM;
    std::map<std::string, std::string> persistedListHash;
    std::set<std::string> liveListVMs;
    std::set<std::string> pendingCatchUps;
    std::map<std::string, std::optional<std::int64_t>> refetches;
    std::set<std::string> pendingReads;
    std::set<std::string> heldUnreadMarks;
    std::set<std::string> markingUnread;
    std::set<std::string> readsSnapshotVMs;
    std::map<std::string, std::uint64_t> conversationMutationRevisionByVM;
    int listRefreshSlotsInUse = 0;
    int listRefreshSlotWaiters = 0;
  };
  QCoro::Task<Snapshot> snapshot();

 private:
  StreamCoordinator(std::shared_ptr<DrevanAPI> api, std::shared_ptr<Store> store, Diagnostic diagnostic);

  // Runs body (a coroutine on this object's state) on the executor and returns to the caller's.
  template <typename T, typename Body>
  QCoro::Task<T> onSelf(Body body);

  std::uint64_t raiseRevision(const std::string& vmName);
  std::uint64_t revision(const std::string& vmName) const;
  void scheduleCatchUpHere(const std::string& conversationID, const std::string& vmName);
  QCoro::Task<void> catchUpTask(std::string conversationID, std::string vmName, std::string key, Token token);
  QCoro::Task<HydrateResult> fetchConversationHere(std::string drevanURL, std::string conversationID,
                                                   std::string vmName, int maxAttempts, Token token);
  QCoro::Task<bool> applyListPatchHere(DrevanWire::ConversationListPatchEvent event, std::string vmName,
                                       std::optional<std::int64_t> wipeGeneration,
                                       std::optional<std::string> drevanURL);
  // The agent's archived list of a VM, when cached active conversations are missing from `active`; nothing when it
  // cannot be had.
  QCoro::Task<std::optional<std::vector<DrevanWire::Conversation>>> archivedListForDeparted(
      const std::string& vmName, const std::optional<std::string>& drevanURL,
      const std::vector<DrevanWire::ConversationWithState>& active);
  QCoro::Task<ListRefreshTiming> runListRefresh(std::string vmName, std::string drevanURL, Token token);
  // The VM-list fetch a caller of refreshVMs awaits (on the executor).
  platform::TaskHandle<void> vmListFetchForCaller();
  QCoro::Task<void> fetchVMListHere(Token token);
  // A VM's fetched lists waiting for their write, with the VM's revision and the store's wipe generation seen when
  // the fetch began: a write whose VM changed meanwhile (a list patch or stream frame) or whose cache was wiped is
  // dropped as stale.
  struct PendingListWrite {
    std::string vmName;
    std::uint64_t startRevision = 0;
    std::int64_t wipeGeneration = 0;
    std::vector<DrevanWire::ConversationWithState> active;
    std::vector<DrevanWire::Conversation> archived;
  };
  // Fetches a VM's lists; nothing when the answer is already stale.
  QCoro::Task<std::optional<PendingListWrite>> fetchConversationLists(std::string drevanURL, std::string vmName,
                                                                      ListRefreshTiming& timing, Token token);
  QCoro::Task<void> refreshConversationList(std::string drevanURL, std::string vmName, ListRefreshTiming& timing,
                                            Token token);
  // Writes the lists in one store transaction and schedules their catch-ups.
  void writeConversationLists(std::vector<PendingListWrite> writes);
  // Writes every list the running-VM refreshes fetched and left waiting (pendingListWrites_).
  void flushPendingListWrites();
  void scheduleCatchUpsHere(const std::vector<std::string>& conversationIDs, const std::string& vmName);
  // Conversations a list write added: fetched whole when the VM's list is followed live (`live`), when the VM had
  // conversations cached before (they were created while the stream was down), or when a frame of theirs was missed.
  void catchUpAdded(const NewConversations& added, const std::string& vmName, bool live);
  // Marks the conversation for a fetch from `after` (none: from its synced-through position, or whole when it has
  // none) at its next catch-up or hydration; two marks fetch from the lower of them.
  void markRefetchHere(const std::string& conversationID, const std::string& vmName,
                       std::optional<std::int64_t> after);
  // Writes queued stream frames, one group at a time. With `untilEmpty` it returns once no frames wait and every
  // group written is finished; otherwise it writes one group and posts itself again while frames wait, so the
  // coordinator's other work runs between groups. A group is written without waiting for its disk sync (its changes
  // are published as it commits), and waits in unsyncedStreamGroups_ until that sync returned: a worker awaits the
  // sync of the last group written and hands the groups it covers back to this thread to be finished (their outcomes
  // acted on, in the order they were written), so the next frame is never written behind a sync. No frame counts as
  // stored before its group's sync returned.
  void drainStreamWrites(bool untilEmpty);
  void writeStreamGroup(const std::shared_ptr<StreamWrites>& writes, std::vector<StreamFrame> frames);
  struct UnsyncedStreamGroup;
  // Finishes the groups at the front of unsyncedStreamGroups_ whose sync returned, or (`all`) every one, awaiting
  // their syncs.
  void finishStreamGroups(bool all);
  void finishStreamGroup(std::shared_ptr<UnsyncedStreamGroup> group);
  // Starts the worker that awaits the last unsynced group's sync, unless one is out.
  void awaitStreamSyncs();
  // Runs a write for a stream whose connection saw `wipeGeneration`; skipped (answering `skipped`) after a wipe.
  template <typename Fn>
  auto guardedWrite(const std::optional<std::int64_t>& wipeGeneration, Fn&& fn, decltype(fn()) skipped);

  std::shared_ptr<platform::SerialExecutor> executor_;
  std::shared_ptr<DrevanAPI> api_;
  std::shared_ptr<Store> store_;
  Diagnostic diagnostic_;
  Token lifetime_;

  std::map<std::string, ListCacheEntry> listCacheByVM_;
  std::map<std::string, std::string> persistedListHash_;
  std::set<std::string> listBaselineLoaded_;
  std::map<std::string, std::uint64_t> conversationMutationRevisionByVM_;
  std::map<std::string, platform::Instant> lastListRefreshAt_;
  std::map<std::string, platform::Instant> lastArchivedListFetchAt_;
  std::map<std::string, platform::TaskHandle<ListRefreshTiming>> listRefreshTasks_;
  // The last VM-list fetch started and whether it has sent its request.
  platform::TaskHandle<void> vmListFetch_;
  bool vmListFetchSent_ = false;
  // Lists the running-VM refreshes fetched, written in groups by whichever refresh call flushes first.
  std::vector<PendingListWrite> pendingListWrites_;
  // Catch-up and list-refresh tasks not yet seen finished; shutdown() waits for them.
  std::vector<platform::TaskHandle<>> catchUpTasks_;
  std::vector<platform::TaskHandle<ListRefreshTiming>> refreshTasks_;
  platform::AsyncSemaphore listRefreshSlots_{kListRefreshSlots};
  std::set<std::string> pendingCatchUps_;
  // Conversations to fetch again, by catch-up key: from where (none: from the synced-through position) and the
  // serial of the mark, so that a fetch clears only the mark it served.
  struct Refetch {
    std::optional<std::int64_t> after;
    std::uint64_t serial = 0;
  };
  std::map<std::string, Refetch> refetches_;
  std::uint64_t refetchSerial_ = 0;
  // Messages (VM, conversation and message id) whose repaired stream copy was already fetched again once.
  std::set<std::string> refetchedRepairs_;
  std::set<std::string> liveListVMs_;
  std::set<std::string> pendingReads_;
  std::set<std::string> heldUnreadMarks_;
  std::set<std::string> markingUnread_;
  std::set<std::string> readsSnapshotVMs_;
  // Queued stream frames (see queueStreamFrame): the connections with frames waiting, in turn order, under
  // streamQueueMutex_, which also guards every connection's own queue.
  mutable std::mutex streamQueueMutex_;
  std::deque<std::shared_ptr<StreamWrites>> readyStreamWrites_;
  std::size_t queuedStreamFrames_ = 0;
  bool streamDrainPosted_ = false;
  // The groups written whose disk sync is still to be seen returned, in the order written (see drainStreamWrites);
  // the ticket through which syncs are known to have returned, and whether a worker awaits one: the coordinator's
  // thread only.
  std::deque<std::shared_ptr<UnsyncedStreamGroup>> unsyncedStreamGroups_;
  std::uint64_t streamSyncedThrough_ = 0;
  bool streamSyncAwaited_ = false;
};

struct StreamCoordinator::StreamWrites {
  std::string vmName;
  std::optional<std::int64_t> wipeGeneration;
  std::function<void(std::exception_ptr)> onFailure;
  // Under the coordinator's streamQueueMutex_.
  std::deque<StreamFrame> frames;
  bool ready = false;  // in readyStreamWrites_
  std::exception_ptr failure;
};

template <typename T, typename Body>
QCoro::Task<T> StreamCoordinator::onSelf(Body body) {
  auto self = shared_from_this();
  platform::Executor& caller = platform::Executor::currentOrThrow("StreamCoordinator");
  co_await platform::resumeOn(*executor_);
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await body();
    } catch (...) {
      error = std::current_exception();
    }
    co_await platform::resumeOn(caller);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await body());
    } catch (...) {
      error = std::current_exception();
    }
    co_await platform::resumeOn(caller);
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}

}  // namespace DrevanKit
