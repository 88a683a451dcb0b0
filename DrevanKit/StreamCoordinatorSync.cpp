// The coordinator's REST side: conversation-list refreshes with their slots, conversation fetches with retries,
// hydration and delayed catch-ups, and read and unread marks.

#include "DrevanKit/StreamCoordinator.h"
#include "DrevanKit/FailureLog.h"
#include "DrevanKit/StreamCoordinatorInternal.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "DrevanKit/DrevanAPI.h"
#include "DrevanKit/Store.h"
#include "Platform/Scheduler.h"

namespace DrevanKit {

namespace {

std::int64_t elapsedMs(platform::ContinuousInstant start) {
  return wholeMilliseconds((platform::Scheduler::shared().now() - start).count());
}

// Keys the read and unread sets. markRead appends another "/" and the read-through number to it
// for pendingReads_, while heldUnreadMarks_ and markingUnread_ hold it as it is.
std::string conversationKey(const std::string& vmName, const std::string& conversationID) {
  return vmName + "/" + conversationID;
}

// pendingCatchUps_ and refetches_ share this key: catchUpTask looks its mark up in refetches_ with
// the very key scheduleCatchUpHere put into pendingCatchUps_. Changing the form for one of them
// would make marks invisible to the catch-up.
std::string catchUpKey(const std::string& vmName, const std::string& conversationID) {
  return vmName + '\x01' + conversationID;
}

// A VM without a recorded date is due, and the bound is inclusive: with an interval of 20, a
// refresh 20 s ago is due and one 19.9 s ago is not.
bool dueAfter(const std::map<std::string, platform::Instant>& dates, const std::string& vmName, platform::Instant now,
              double interval) {
  auto it = dates.find(vmName);
  return it == dates.end() || now.timeIntervalSince(it->second) >= interval;
}

}  // namespace

// MARK: - List refresh

QCoro::Task<std::vector<ListRefreshTiming>> StreamCoordinator::refreshRunningVMLists() {
  co_return co_await refreshRunningVMLists(std::nullopt);
}

// Sorts the running VMs into joined, live, recently refreshed and newly started, then awaits the
// joined and started ones. Live and skipped VMs therefore come first in the results, whatever
// their place in the bound's order. The body may capture the parameters by reference because this
// coroutine stays suspended until onSelf is done.
QCoro::Task<std::vector<ListRefreshTiming>> StreamCoordinator::refreshRunningVMLists(
    std::optional<ListRefreshBound> bound) {
  co_return co_await onSelf<std::vector<ListRefreshTiming>>([&]() -> QCoro::Task<std::vector<ListRefreshTiming>> {
    // One reading serves the whole call, so both dueAfter checks on a VM below agree with each
    // other.
    const auto now = platform::Scheduler::shared().nowWall();
    auto running = store_->vmUnreadInfos();
    if (bound && bound->onlyNamed) {
      // With onlyNamed and an empty list of names nothing is left to refresh, and the result is
      // empty.
      const std::unordered_set<std::string> named(bound->first.begin(), bound->first.end());
      std::erase_if(running, [&](const VMUnreadInfo& vm) { return !named.contains(vm.vmName); });
    }
    if (bound && !bound->first.empty()) {
      // The named VMs move to the front in the bound's order; the others keep the store's order behind them.
      std::unordered_map<std::string, std::size_t> rank;
      // A repeated name keeps its first rank, since emplace leaves an existing entry alone: {b, a,
      // b} gives b 0 and a 1. Unnamed VMs compare as rank.size(), here 2, and the stable sort
      // leaves them in the store's order, so a, c, b becomes b, a, c.
      for (const auto& name : bound->first) rank.emplace(name, rank.size());
      std::stable_sort(running.begin(), running.end(), [&](const VMUnreadInfo& a, const VMUnreadInfo& b) {
        const auto ra = rank.find(a.vmName), rb = rank.find(b.vmName);
        return (ra == rank.end() ? rank.size() : ra->second) < (rb == rank.end() ? rank.size() : rb->second);
      });
    }
    std::size_t takenOn = 0;
    std::vector<ListRefreshTiming> results;
    std::vector<std::pair<bool, platform::TaskHandle<ListRefreshTiming>>> awaited;
    // Finished refreshes are dropped once per call, not once per started task: with thousands of running VMs the
    // per-task sweep made starting the refreshes quadratic.
    std::erase_if(refreshTasks_, [](const auto& t) { return t.isFinished(); });
    for (const auto& vm : running) {
      const bool fetches = listRefreshTasks_.count(vm.vmName) ||
                           (!liveListVMs_.count(vm.vmName) && dueAfter(lastListRefreshAt_, vm.vmName, now, kListRefreshInterval));
      // The limit counts joined and newly started refreshes; live and recently refreshed VMs cost
      // nothing. With a limit of 2 and the order live L, due A, due B, due C, L is reported, A and
      // B are fetched, and C is left out without a timing of its own. The loop goes on, because a
      // later VM may still be live or skipped.
      if (fetches && bound && takenOn >= bound->limit) continue;
      if (fetches) ++takenOn;
      // Looked up before the live check, so a VM whose stream went live while its refresh is
      // running is still awaited here.
      if (auto it = listRefreshTasks_.find(vm.vmName); it != listRefreshTasks_.end()) {
        awaited.emplace_back(true, it->second);
      } else if (liveListVMs_.count(vm.vmName)) {
        results.emplace_back(vm.vmName, ListRefreshTiming::Outcome::live);
      } else if (!dueAfter(lastListRefreshAt_, vm.vmName, now, kListRefreshInterval)) {
        results.emplace_back(vm.vmName, ListRefreshTiming::Outcome::skipped);
      } else {
        auto self = shared_from_this();
        // The task runs under a child of lifetime_, so cancelBackgroundWork() reaches it. Its
        // handle goes into listRefreshTasks_, where later calls find it to join, and into
        // refreshTasks_, which shutdown waits on and which outlasts the table entry.
        auto task = platform::TaskHandle<ListRefreshTiming>::startOn(
            *executor_, lifetime_.makeChild(),
            [self, vmName = vm.vmName, url = vm.drevanURL](platform::CancellationToken token) {
              return self->runListRefresh(vmName, url, token);
            });
        listRefreshTasks_[vm.vmName] = task;
        refreshTasks_.push_back(task);
        awaited.emplace_back(false, task);
      }
    }
    // The fetched lists wait in pendingListWrites_ and are written in groups, one transaction each, rather than one
    // transaction per VM; a refresh that joined another's fetch writes what is waiting too, so every caller returns
    // with its VMs' lists written.
    for (auto& [joined, task] : awaited) {
      // The tasks run side by side, held back by the refresh slots; awaiting them in order just
      // collects them. While this waits for a slow VM, others may finish and add their lists to
      // pendingListWrites_, so a group can grow beyond kListWriteGroup before the check below sees
      // it.
      ListRefreshTiming timing = co_await task;
      if (joined) timing.outcome = ListRefreshTiming::Outcome::joined;
      results.push_back(std::move(timing));
      if (pendingListWrites_.size() >= kListWriteGroup) flushPendingListWrites();
    }
    flushPendingListWrites();
    co_return results;
  });
}

QCoro::Task<ListRefreshTiming> StreamCoordinator::runListRefresh(std::string vmName, std::string drevanURL,
                                                                 Token token) {
  // Taken before the slot is asked for: waitMs is the time spent queueing for it, and totalMs
  // covers the queueing and the fetch but not the later group write.
  const auto start = platform::Scheduler::shared().now();
  ListRefreshTiming timing(vmName, ListRefreshTiming::Outcome::fetched);
  bool holdsSlot = false;
  bool cancelled = false;
  try {
    // acquire can end by cancellation before a slot is held. holdsSlot is set after it, so the
    // release below matches a real acquire; an unmatched one would let more than three refreshes
    // run at once.
    co_await listRefreshSlots_.acquire(token);
    holdsSlot = true;
    timing.waitMs = elapsedMs(start);
    if (auto pending = co_await fetchConversationLists(drevanURL, vmName, timing, token)) {
      // The list is parked here, and the refresh call awaiting this task writes it. The VM's
      // revision may still move before that, which writeConversationLists checks again.
      pendingListWrites_.push_back(std::move(*pending));
    }
  } catch (...) {
    // Cancellation (however the cancelled request reports it) ends the refresh once the slot and the table entry
    // are given back; any other failure shows in the request timings only.
    cancelled = platform::isCancellation() || token.isCancelled();
    if (!cancelled) platform::logCaughtFailure(clientLog(), "runListRefresh");
  }
  if (holdsSlot) listRefreshSlots_.release();
  // Must happen on the failure and cancellation paths too: an entry left behind would make later
  // calls join a finished task instead of fetching the VM again.
  listRefreshTasks_.erase(vmName);
  if (cancelled) throw platform::CancellationError();
  timing.totalMs = elapsedMs(start);
  co_return timing;
}

// Fetches at once, with no slot, no interval check and no entry in listRefreshTasks_, and writes
// the answer without waiting for a group. Unlike runListRefresh it lets a request's error reach
// the caller.
QCoro::Task<void> StreamCoordinator::refreshList(std::string vmName, std::string drevanURL, Token token) {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    ListRefreshTiming timing(vmName, ListRefreshTiming::Outcome::fetched);
    co_await refreshConversationList(drevanURL, vmName, timing, token);
  });
}

QCoro::Task<void> StreamCoordinator::refreshConversationList(std::string drevanURL, std::string vmName,
                                                             ListRefreshTiming& timing, Token token) {
  auto pending = co_await fetchConversationLists(std::move(drevanURL), std::move(vmName), timing, token);
  // An empty answer means the VM's conversations changed during the fetch; that is no error, and
  // the cache already holds something newer.
  if (!pending) co_return;
  std::vector<PendingListWrite> one;
  one.push_back(std::move(*pending));
  writeConversationLists(std::move(one));
}

void StreamCoordinator::flushPendingListWrites() {
  if (pendingListWrites_.empty()) return;
  // The waiting lists are taken out before the write, so one that fails is not tried again with
  // the next group; those VMs get their lists at their next refresh.
  writeConversationLists(std::exchange(pendingListWrites_, {}));
}

void StreamCoordinator::writeConversationLists(std::vector<PendingListWrite> writes) {
  std::vector<Store::ConversationListUpdate> updates;
  updates.reserve(writes.size());
  const std::int64_t generation = store_->wipeGeneration();
  for (auto& w : writes) {
    // A list patch or stream frame changed the VM's conversations meanwhile, or the cache was wiped: stale.
    if (revision(w.vmName) != w.startRevision || w.wipeGeneration != generation) continue;
    updates.push_back({std::move(w.vmName), std::move(w.active), std::move(w.archived)});
  }
  if (updates.empty()) return;
  // Results are matched to updates by index, not to writes: if the second of three writes was
  // stale, results[1] belongs to the third. The VM names must be read from updates, since those in
  // writes were moved away.
  auto results = store_->replaceConversationLists(updates);
  for (std::size_t i = 0; i < updates.size() && i < results.size(); ++i) {
    scheduleCatchUpsHere(results[i].raised, updates[i].vmName);
    // Passed as not live: the conversations this write added are fetched whole if the VM had
    // cached ones before or if they carry a refetch mark.
    catchUpAdded(results[i].added, updates[i].vmName, false);
  }
}

QCoro::Task<std::optional<StreamCoordinator::PendingListWrite>> StreamCoordinator::fetchConversationLists(
    std::string drevanURL, std::string vmName, ListRefreshTiming& timing, Token token) {
  using Active = TimedResult<std::vector<DrevanWire::ConversationWithState>>;
  using Archived = TimedResult<std::vector<DrevanWire::Conversation>>;
  // Both values must be read before the first request goes out. Read after an await, they would
  // already include a patch or wipe that the answer knows nothing of, and the stale list would
  // pass the later checks.
  const std::uint64_t startRevision = revision(vmName);
  const std::int64_t startGeneration = store_->wipeGeneration();
  const bool archivedDue =
      dueAfter(lastArchivedListFetchAt_, vmName, platform::Scheduler::shared().nowWall(), kArchivedListInterval);

  // The two lists are asked for at the same time.
  std::optional<platform::TaskHandle<Archived>> archivedTask;
  if (archivedDue) {
    auto api = api_;
    // The child token stops this request along with the caller's, and the lambda holds its own
    // copies of the API pointer and the URL.
    archivedTask = platform::TaskHandle<Archived>::startOn(*executor_, token.makeChild(),
                                                           [api, drevanURL](platform::CancellationToken t) {
                                                             return api->listArchivedConversationsTimed(drevanURL, t);
                                                           });
  }
  Active active = co_await api_->listConversationsTimed(drevanURL, token);
  timing.active = active.timing;
  std::optional<Archived> archived;
  if (archivedTask) {
    // Awaited before the active list's error is rethrown, so a failed active request neither loses
    // the archived request's timing nor leaves that request running behind it.
    archived = co_await *archivedTask;
    timing.archived = archived->timing;
  }
  if (active.error) std::rethrow_exception(active.error);
  const auto& activeList = *active.value;

  std::set<std::string> activeIDs;
  for (const auto& c : activeList) activeIDs.insert(c.conversationID);
  // Asks the store anew at each call, because the cache may change during the awaits between them.
  // With a, b and c cached as unarchived and an active list of a and c, b makes it true.
  auto vanishedFromActive = [&] {
    for (const auto& id : store_->unarchivedConversationIDs(vmName)) {
      if (!activeIDs.count(id)) return true;
    }
    return false;
  };

  std::vector<DrevanWire::Conversation> archivedList;
  bool archivedFetched = false;
  std::exception_ptr archivedError;
  // Covers the case where the archived list was not due: fetched 100 s ago, say, within its 600 s
  // interval.
  if (!archived && vanishedFromActive()) {
    // A cached conversation left the active list: it may have been archived, so the archived list is needed now.
    archived = co_await api_->listArchivedConversationsTimed(drevanURL, token);
    timing.archived = archived->timing;
  }
  if (archived) {
    // The error is kept, not thrown: if no cached conversation is missing from the active list,
    // the active list is still worth writing without the archived one.
    if (archived->error) {
      archivedError = archived->error;
    } else {
      archivedList = std::move(*archived->value);
      archivedFetched = true;
    }
  }
  // Without the archived list a conversation that left the active list cannot be told from one that was deleted;
  // reconciling against an empty archived list would delete a just-archived conversation with its messages, so
  // nothing is written until the archived list can be had.
  if (archivedError && vanishedFromActive()) std::rethrow_exception(archivedError);

  const auto now = platform::Scheduler::shared().nowWall();
  // Reached by answers that turn out stale or cancelled as well, so these also count as a refresh
  // for the 20 s interval. A request that failed with an error has left before this point and its
  // VM stays due.
  lastListRefreshAt_[vmName] = now;
  // After a failed archived fetch the old date stays, so a list that was due is asked for again at
  // the next refresh.
  if (archivedFetched) lastArchivedListFetchAt_[vmName] = now;
  token.throwIfCancelled();
  // A list patch or stream frame changed the VM's conversations meanwhile: this answer is already stale.
  if (revision(vmName) != startRevision) co_return std::nullopt;
  // The starting revision and generation travel with the lists, because a parked list may wait for
  // its group long enough to become stale.
  co_return PendingListWrite{std::move(vmName), startRevision, startGeneration, std::move(*active.value),
                            std::move(archivedList)};
}

QCoro::Task<void> StreamCoordinator::refreshVMs(Token token) {
  co_await onSelf<void>([this]() -> QCoro::Task<void> {
    auto fetch = vmListFetchForCaller();
    co_await fetch;
  });
  // The shared fetch runs under lifetime_, not under this token, so one caller's cancellation does
  // not fail the others. A cancelled caller therefore waits for the fetch to end and learns of its
  // cancellation here.
  token.throwIfCancelled();
}

// Keeps at most one fetch queued behind the one in flight. Caller A starts fetch 1, which sends
// its request; B then gets a new fetch 2 waiting for fetch 1; C, calling before fetch 2 sends,
// shares fetch 2 with B.
platform::TaskHandle<void> StreamCoordinator::vmListFetchForCaller() {
  // A fetch that has not sent its request yet answers with a list from after this call: every caller that comes
  // before it sends shares it. Otherwise a new one is queued behind the one in flight, so that a caller never gets a
  // list asked for before it called (one made before a VM it just created, say).
  if (vmListFetch_.isValid() && !vmListFetch_.isFinished() && !vmListFetchSent_) return vmListFetch_;
  platform::TaskHandle<void> previous;
  if (vmListFetch_.isValid() && !vmListFetch_.isFinished()) previous = vmListFetch_;
  auto self = shared_from_this();
  // The flag belongs to the newest fetch. The previous one has already sent or finished when this
  // line is reached, so it cannot set the flag again on behalf of the new one.
  vmListFetchSent_ = false;
  vmListFetch_ = platform::TaskHandle<void>::startOn(
      *executor_, lifetime_.makeChild(), [self, previous](platform::CancellationToken token) -> QCoro::Task<void> {
        if (previous.isValid()) {
          try {
            co_await previous;
          } catch (...) {
            // Its callers have its error; this fetch is a new one.
          }
        }
        co_await self->fetchVMListHere(token);
      });
  return vmListFetch_;
}

QCoro::Task<void> StreamCoordinator::fetchVMListHere(Token token) {
  // Set with no await before the request, so a caller that runs after this line finds it true and
  // gets a fetch of its own.
  vmListFetchSent_ = true;
  auto vms = co_await api_->fetchVMs(token);
  store_->replaceVMs(vms, platform::Scheduler::shared().nowWall());
}

// MARK: - Fetch, hydration and catch-up

QCoro::Task<StreamCoordinator::HydrateResult> StreamCoordinator::fetchConversation(std::string drevanURL,
                                                                                   std::string conversationID,
                                                                                   std::string vmName,
                                                                                   int maxAttempts, Token token) {
  co_return co_await onSelf<HydrateResult>([&]() {
    return fetchConversationHere(drevanURL, conversationID, vmName, maxAttempts, token);
  });
}

// Each attempt reads the synced position and the refetch mark afresh, fetches from there and
// stores the answer under the wipe guard. A failed request or a failed store write is retried and
// ends in the result, with its error kind, rather than as an exception.
QCoro::Task<StreamCoordinator::HydrateResult> StreamCoordinator::fetchConversationHere(std::string drevanURL,
                                                                                       std::string conversationID,
                                                                                       std::string vmName,
                                                                                       int maxAttempts, Token token) {
  const int limit = std::max(1, maxAttempts);
  const std::int64_t generation = store_->wipeGeneration();
  // What a caller gets when the token is cancelled or the cache wiped before an attempt has ended:
  // failed, with no error kind. Each failed attempt replaces it with its own outcome.
  HydrateResult running{std::nullopt, 0, 0, true, std::nullopt, false};
  if (token.isCancelled()) co_return running;

  const std::string key = catchUpKey(vmName, conversationID);
  for (int attempt = 0;; ++attempt) {
    // A wipe can happen during the pause between attempts; going on would fill the emptied cache
    // with a conversation asked for before it.
    if (store_->wipeGeneration() != generation) co_return running;
    std::optional<std::int64_t> after;
    if (auto state = store_->syncState(vmName, conversationID)) after = state->syncedThrough;
    // A mark asks for more than the synced-through position gives: messages before it again (a repaired copy), or,
    // for a conversation without a position, everything.
    std::optional<std::int64_t> from = after;
    // Remembered from before the request, so that after it the mark served can be told from one
    // set meanwhile.
    std::optional<std::uint64_t> markSerial;
    if (auto mark = refetches_.find(key); mark != refetches_.end()) {
      markSerial = mark->second.serial;
      // With a position of 120, a mark at 90 fetches from 90, a mark at 150 from 120, and a mark
      // without a number from 120. Without a position, a mark at 90 fetches from 90 and one
      // without a number fetches the whole conversation.
      if (mark->second.after) from = after ? std::min(*after, *mark->second.after) : *mark->second.after;
    }
    // Only a fetch from the synced-through position (or of everything) shows the cache complete through its end.
    const bool fromPosition = after.has_value() || !from.has_value();

    const auto start = platform::Scheduler::shared().now();
    std::optional<DrevanWire::StreamResponse> response;
    std::exception_ptr error;
    try {
      response = co_await api_->fetchConversation(drevanURL, conversationID, from, token);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      running = HydrateResult{after, 0, elapsedMs(start), true, errorKind(error), false};
    } else {
      // The outcomes part ways below: wiped ends the fetch, failed goes on to the next attempt,
      // stored returns success.
      enum class Written { wiped, stored, failed };
      // The generation is compared inside the store's write, so a response fetched across a wipe never lands.
      const Written written = guardedWrite(
          generation,
          [&] {
            // Published inside the guard, like the text delta below, so observers hear nothing
            // from a response that is dropped after a wipe.
            store_->publish(StoreChange::streamConnection(conversationID, vmName, true, std::nullopt, std::nullopt));
            if (response->streamDelta && response->streamDelta->type == "text" &&
                !response->streamDelta->text.empty()) {
              store_->publish(StoreChange::streamDelta(conversationID, vmName, response->streamDelta->text));
            }
            static const std::vector<DrevanWire::DrevanMessage> none;
            const auto& messages = response->messages ? *response->messages : none;
            // Stays empty when the response carries no conversation state, which is different from
            // telling the store that the agent is not working.
            std::optional<bool> working;
            if (response->conversationState) working = response->conversationState->working;
            try {
              auto outcome = store_->applyStreamFrame(response->conversation, messages, working, conversationID,
                                                      vmName);
              if (outcome && fromPosition) {
                // The highest sequence the response vouches for: a stated maximum of 40 with
                // messages 38 and 43 gives 43, and a response with neither gives 0.
                std::int64_t seen = response->maxSequenceID.value_or(0);
                for (const auto& m : messages) seen = std::max(seen, m.sequenceID);
                // Skipped when a conversation without a position was fetched from a mark, say from
                // 90: what lies before 90 may still be missing, so the cache must not count as
                // complete through the end.
                store_->markSyncedThrough(vmName, conversationID, after, seen);
              }
            } catch (...) {
              // Caught within the write, so a store failure becomes an outcome that is retried
              // like a failed request and reported with the kind "store".
              platform::logCaughtFailure(storeLog(), "storing a fetched conversation");
              return Written::failed;
            }
            return Written::stored;
          },
          Written::wiped);
      if (written == Written::wiped) co_return running;
      const std::int64_t elapsed = elapsedMs(start);
      if (written == Written::stored) {
        // Erased if it is still the mark this fetch began with. If the mark had serial 7 and a
        // repaired frame renewed it as 8 during the request, the answer may predate that frame, so
        // the mark stays for the next catch-up.
        if (auto mark = refetches_.find(key); mark != refetches_.end() && markSerial && mark->second.serial == *markSerial) {
          refetches_.erase(mark);
        }
        const auto count = response->messages ? static_cast<std::int64_t>(response->messages->size()) : 0;
        // The sequence returned is the position the fetch started with, not the one it reached;
        // catchUpTask reads the new one from the store.
        co_return HydrateResult{after, count, elapsed, false, std::nullopt, false};
      }
      running = HydrateResult{after, 0, elapsed, true, std::string("store"), false};
    }
    // No pause follows the last attempt. With a limit of 4, the pauses between attempts are 1, 2
    // and 3 seconds.
    if (attempt + 1 >= limit) co_return running;
    try {
      // Cancellation wakes the sleep early; the check after it then returns the last failure
      // instead of throwing.
      co_await platform::sleep(platform::seconds(attempt + 1), token);
    } catch (const platform::CancellationError&) {
    }
    if (token.isCancelled()) co_return running;
  }
}

QCoro::Task<StreamCoordinator::HydrateResult> StreamCoordinator::hydrate(std::string drevanURL,
                                                                         std::string conversationID,
                                                                         std::string vmName, Token token) {
  co_return co_await onSelf<HydrateResult>([&]() -> QCoro::Task<HydrateResult> {
    // The shortcut needs a live list, since that is what keeps the agent's known sequence current,
    // and no refetch mark, since a marked conversation can look caught up while lacking messages.
    if (liveListVMs_.count(vmName) && !refetches_.count(catchUpKey(vmName, conversationID))) {
      auto state = store_->syncState(vmName, conversationID);
      if (state && state->isCaughtUp()) {
        co_return HydrateResult{state->syncedThrough, 0, 0, false, std::nullopt, true};
      }
    }
    // One attempt, with no retry pauses: the caller hears of a failure as soon as the request
    // ends.
    co_return co_await fetchConversationHere(drevanURL, conversationID, vmName, 1, token);
  });
}

void StreamCoordinator::scheduleCatchUp(std::string conversationID, std::string vmName) {
  auto self = shared_from_this();
  // On the executor the catch-up is registered before this returns; from another thread it is
  // posted, and the captured pointer keeps the coordinator alive until then.
  if (executor_->isCurrent()) {
    scheduleCatchUpHere(conversationID, vmName);
    return;
  }
  executor_->post([self, conversationID = std::move(conversationID), vmName = std::move(vmName)] {
    self->scheduleCatchUpHere(conversationID, vmName);
  });
}

void StreamCoordinator::noteUndecodedFrame(std::string conversationID, std::string vmName) {
  auto self = shared_from_this();
  executor_->post([self, conversationID = std::move(conversationID), vmName = std::move(vmName)] {
    // Marked first, because an undecoded frame need not have raised the known sequence, and
    // without a mark the catch-up would pass over a conversation that looks caught up. If a
    // catch-up is already in its pause, it finds this mark when it wakes.
    self->markRefetchHere(conversationID, vmName, std::nullopt);
    self->scheduleCatchUpHere(conversationID, vmName);
  });
}

void StreamCoordinator::markRefetchHere(const std::string& conversationID, const std::string& vmName,
                                        std::optional<std::int64_t> after) {
  auto [it, inserted] = refetches_.try_emplace(catchUpKey(vmName, conversationID));
  Refetch& mark = it->second;
  // A number takes the place of a mark without one, and of two numbers the lower stays: none then
  // 90 gives 90, 90 then 70 gives 70, and 90 then none keeps 90.
  if (inserted || !mark.after) mark.after = after;
  else if (after) mark.after = std::min(*mark.after, *after);
  // Renewed even when the position did not change, so a fetch already under way cannot clear a
  // request made after it began.
  mark.serial = ++refetchSerial_;
}

void StreamCoordinator::catchUpAdded(const NewConversations& added, const std::string& vmName, bool live) {
  for (const auto& id : added.ids) {
    // Skips the first list of a VM that had nothing cached, so filling a new cache does not fetch
    // the whole history of each conversation in it.
    if (!live && !added.vmHadConversations && !refetches_.count(catchUpKey(vmName, id))) continue;
    // Needed for the catch-up to do anything: catchUpTask leaves an unmarked conversation without
    // a synced position alone.
    markRefetchHere(id, vmName, std::nullopt);
    scheduleCatchUpHere(id, vmName);
  }
}

void StreamCoordinator::scheduleCatchUpHere(const std::string& conversationID, const std::string& vmName) {
  auto key = catchUpKey(vmName, conversationID);
  // Requests made while one is in its 1-second pause fold into it, so a burst of frames leads to
  // one fetch.
  if (!pendingCatchUps_.insert(key).second) return;
  auto self = shared_from_this();
  std::erase_if(catchUpTasks_, [](const auto& t) { return t.isFinished(); });
  catchUpTasks_.push_back(
      platform::TaskHandle<>::startOn(*executor_, lifetime_.makeChild(),
                                      [self, conversationID, vmName, key](platform::CancellationToken token) {
                                        return self->catchUpTask(conversationID, vmName, key, token);
                                      }));
}

QCoro::Task<void> StreamCoordinator::catchUpTask(std::string conversationID, std::string vmName, std::string key,
                                                 Token token) {
  try {
    // A cancelled pause falls through on purpose: the key below is still freed, and a fetch begun
    // with the cancelled token returns at once.
    co_await platform::sleep(platform::seconds(1), token);
  } catch (const platform::CancellationError&) {
  }
  // Freed before the fetch, so that a frame arriving during it can schedule another catch-up, and
  // so that the call at the end of this method is not turned away by its own key.
  pendingCatchUps_.erase(key);
  auto state = store_->syncState(vmName, conversationID);
  // A marked conversation is fetched even when it looks caught up: what it lacks never raised its known maximum.
  // One the cache does not hold keeps its mark for the list that brings it.
  const bool marked = refetches_.count(key) > 0;
  if (!state) co_return;
  // Without a mark, a conversation needs a synced position and must be behind. One that has no
  // position at all is left to hydration or to a mark.
  if (!marked && (!state->syncedThrough || state->isCaughtUp())) co_return;
  const std::optional<std::int64_t> before = state->syncedThrough;
  auto vm = store_->vm(vmName);
  if (!vm || !vm->drevanURL || vm->drevanURL->empty()) co_return;
  auto result = co_await fetchConversationHere(*vm->drevanURL, conversationID, vmName, 4, token);
  if (result.failed) co_return;
  auto after = store_->syncState(vmName, conversationID);
  if (!after || !after->syncedThrough) co_return;
  // Goes on while the position moves: from 100 to 150 with 180 known schedules another round. If
  // it stays at 100 the chain ends, since repeating it would ask the agent for the same thing
  // again and again.
  if ((!before || *after->syncedThrough > *before) && !after->isCaughtUp()) scheduleCatchUpHere(conversationID, vmName);
}

QCoro::Task<void> StreamCoordinator::scheduleCatchUps(std::vector<std::string> conversationIDs, std::string vmName) {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    scheduleCatchUpsHere(conversationIDs, vmName);
    co_return;
  });
}

void StreamCoordinator::scheduleCatchUpsHere(const std::vector<std::string>& conversationIDs,
                                             const std::string& vmName) {
  for (const auto& id : conversationIDs) {
    auto state = store_->syncState(vmName, id);
    // Conversations the cache does not hold, or that are not behind, start no task. The position
    // is checked again after the pause, as the stream may have delivered the rest by then.
    if (state && state->isBehind()) scheduleCatchUpHere(id, vmName);
  }
}

// MARK: - Read marks

QCoro::Task<bool> StreamCoordinator::markRead(std::string drevanURL, std::string vmName, std::string conversationID,
                                              bool explicitly, Token token) {
  co_return co_await onSelf<bool>([&]() -> QCoro::Task<bool> {
    const auto key = conversationKey(vmName, conversationID);
    // An explicit read lifts the hold before the checks below; an automatic one, such as from
    // showing the conversation, must respect it.
    if (explicitly) heldUnreadMarks_.erase(key);
    // While an unread request is out, a read sent now could reach the agent after it and undo it.
    if (markingUnread_.count(key)) co_return false;
    auto target = store_->readTarget(vmName, conversationID);
    if (!target) co_return false;
    if (heldUnreadMarks_.count(key)) {
      // The hold lasts while the store still shows the explicit unread mark. Once that is gone,
      // the conversation was read by some other way, and the leftover hold is dropped.
      if (target->explicitlyUnread) co_return false;
      heldUnreadMarks_.erase(key);
    }
    // The read-through position is part of the key: a second read through 40 is turned away while
    // the first is out, but one through 45 is sent.
    const auto pending = key + "/" + std::to_string(target->readThrough);
    if (!pendingReads_.insert(pending).second) co_return false;
    std::optional<DrevanWire::ConversationReadReceipt> receipt;
    bool cancelled = false;
    try {
      receipt = co_await api_->markRead(drevanURL, conversationID, target->readThrough, token);
    } catch (...) {
      cancelled = platform::isCancellation() || token.isCancelled();
      if (!cancelled) platform::logCaughtFailure(clientLog(), "markRead");
    }
    if (receipt) store_->mutateConversation(vmName, receipt->conversationID, Store::readMutation(receipt->readAt));
    // Freed after a failed or cancelled request as well, or this position could not be marked read
    // again.
    pendingReads_.erase(pending);
    // A cancelled read frees its key and ends the caller's wait as cancelled.
    if (cancelled) throw platform::CancellationError();
    // False after a failed request, which is logged and not thrown; the conversation stays unread
    // in the store.
    co_return receipt.has_value();
  });
}

QCoro::Task<void> StreamCoordinator::markUnread(std::string drevanURL, std::string vmName, std::string conversationID,
                                                Token token) {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    const auto key = conversationKey(vmName, conversationID);
    // A second call while one is out returns at once without an error and without waiting for the
    // first one's outcome.
    if (!markingUnread_.insert(key).second) co_return;
    std::optional<DrevanWire::ConversationUnreadMark> mark;
    std::exception_ptr error;
    try {
      mark = co_await api_->markUnread(drevanURL, conversationID, token);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      // Cleared before the error goes to the caller; left set, it would block later reads and
      // unread marks of this conversation.
      markingUnread_.erase(key);
      std::rethrow_exception(error);
    }
    // Set before markingUnread_ is cleared, with no await between, so an automatic markRead finds
    // one of the two in place throughout.
    heldUnreadMarks_.insert(key);
    store_->mutateConversation(vmName, mark->conversationID, Store::unreadMutation(mark->unreadAt));
    markingUnread_.erase(key);
  });
}

QCoro::Task<void> StreamCoordinator::applyReads(DrevanWire::ConversationReads reads, std::string vmName,
                                                std::optional<std::int64_t> wipeGeneration) {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    auto raised = guardedWrite(
        wipeGeneration,
        [&]() -> std::optional<std::vector<std::string>> { return store_->applyConversationReads(reads, vmName); },
        std::optional<std::vector<std::string>>{});
    // An empty optional means the write was skipped after a wipe, while an empty list means no
    // mark was raised. Leaving here keeps a skipped snapshot from counting as the VM's first.
    if (!raised) co_return;
    // The marks of a VM's first snapshot are the state it started from, not marks to hold.
    if (readsSnapshotVMs_.insert(vmName).second) co_return;
    // In later snapshots, raised marks were set since the last one, so they are held against
    // automatic reads just like those made through markUnread.
    for (const auto& id : *raised) heldUnreadMarks_.insert(conversationKey(vmName, id));
  });
}

QCoro::Task<void> StreamCoordinator::applyReadReceipt(DrevanWire::ConversationReadReceipt receipt, std::string vmName,
                                                      std::optional<std::int64_t> wipeGeneration) {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    // The hold is not touched here: markRead drops it by itself once the store no longer shows the
    // conversation as explicitly unread.
    guardedWrite(
        wipeGeneration,
        [&] { return store_->mutateConversation(vmName, receipt.conversationID, Store::readMutation(receipt.readAt)); },
        false);
    co_return;
  });
}

QCoro::Task<void> StreamCoordinator::applyUnreadMark(DrevanWire::ConversationUnreadMark mark, std::string vmName,
                                                     std::optional<std::int64_t> wipeGeneration) {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    const bool changed = guardedWrite(
        wipeGeneration,
        [&] { return store_->mutateConversation(vmName, mark.conversationID, Store::unreadMutation(mark.unreadAt)); },
        false);
    // A mark that changed nothing, or that was skipped after a wipe, creates no hold.
    if (changed) heldUnreadMarks_.insert(conversationKey(vmName, mark.conversationID));
    co_return;
  });
}

}  // namespace DrevanKit
