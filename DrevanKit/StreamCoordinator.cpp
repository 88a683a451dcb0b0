// The coordinator's state, stream-frame application, list mirrors and their baselines, and error kinds.

#include "DrevanKit/StreamCoordinator.h"
#include "DrevanKit/FailureLog.h"
#include "DrevanKit/StreamCoordinatorInternal.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "DrevanKit/APIError.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanKit/Store.h"
#include "DrevanKit/VMStreamKicker.h"
#include "DrevanWire/SSE.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Scheduler.h"
#include "Platform/TimeSlice.h"

namespace DrevanKit {

std::shared_ptr<StreamCoordinator> StreamCoordinator::create(std::shared_ptr<DrevanAPI> api,
                                                             std::shared_ptr<Store> store, Diagnostic diagnostic) {
  return std::shared_ptr<StreamCoordinator>(new StreamCoordinator(std::move(api), std::move(store),
                                                                  std::move(diagnostic)));
}

StreamCoordinator::StreamCoordinator(std::shared_ptr<DrevanAPI> api, std::shared_ptr<Store> store,
                                     Diagnostic diagnostic)
    : executor_(std::make_shared<platform::SerialExecutor>("stream-coordinator")),
      api_(std::move(api)),
      store_(std::move(store)),
      diagnostic_(std::move(diagnostic)) {
  // Each stream frame waits on this thread for its write and its change notice, a short step per frame: on a busy
  // machine it runs first once woken. The pool's threads it starts take their own slices.
  executor_->dispatch([] { platform::askForShortTimeSlice(); });
}

StreamCoordinator::~StreamCoordinator() {
  lifetime_.cancel();
  if (streamDrainPosted_) store_->dbWriter().releaseUpkeep();  // a drain that never ran
  // The last reference may go away on the coordinator's own thread (a finishing task); an executor cannot stop its
  // own thread, so it is released from another one.
  if (executor_ && executor_->isCurrent()) std::thread([executor = std::move(executor_)]() mutable {
    executor.reset();
  }).detach();
}

QCoro::Task<void> StreamCoordinator::shutdown() {
  lifetime_.cancel();
  struct Started {
    std::vector<platform::TaskHandle<>> catchUps;
    std::vector<platform::TaskHandle<ListRefreshTiming>> refreshes;
  };
  Started started = co_await onSelf<Started>([this]() -> QCoro::Task<Started> {
    co_return Started{std::exchange(catchUpTasks_, {}), std::exchange(refreshTasks_, {})};
  });
  // The tasks end at their next cancellable wait.
  for (const auto& task : started.catchUps) {
    try {
      co_await task;
    } catch (const platform::CancellationError&) {
    } catch (...) {
      platform::logCaughtFailure(clientLog(), "a catch-up ended by shutdown");
    }
  }
  for (const auto& task : started.refreshes) {
    try {
      co_await task;
    } catch (const platform::CancellationError&) {
    } catch (...) {
      platform::logCaughtFailure(clientLog(), "a list refresh ended by shutdown");
    }
  }
}

std::uint64_t StreamCoordinator::raiseRevision(const std::string& vmName) {
  return ++conversationMutationRevisionByVM_[vmName];  // wraps
}

std::uint64_t StreamCoordinator::revision(const std::string& vmName) const {
  auto it = conversationMutationRevisionByVM_.find(vmName);
  return it == conversationMutationRevisionByVM_.end() ? 0 : it->second;
}

// MARK: - Error kinds

std::string StreamCoordinator::errorKind(const std::exception_ptr& error) {
  if (!error) return "error";
  try {
    std::rethrow_exception(error);
  } catch (const VMStreamInterruption& e) {
    return e.kind() == VMStreamInterruption::Kind::stalled ? "stalled" : "restarted";
  } catch (const APIError& e) {
    switch (e.kind()) {
      case APIError::Kind::badStatus:
        return "badStatus(" + std::to_string(e.statusCode()) + ")";
      case APIError::Kind::badDrevanURL:
        return "badDrevanURL";
      case APIError::Kind::serverMessage:
        return "serverMessage";
      case APIError::Kind::httpFailure:
        return "httpFailure(" + std::to_string(e.details().statusCode) + ")";
      case APIError::Kind::drevanEndpointMissing:
        return "drevanEndpointMissing";
      case APIError::Kind::appStoreOwnedByOtherAccount:
        return "appStoreOwnedByOtherAccount";
      case APIError::Kind::noData:
        return "noData";
    }
  } catch (const platform::UrlError& e) {
    return "network(" + std::to_string(e.rawCode()) + ")";
  } catch (const platform::JsonError&) {
    return "decode";
  } catch (const DrevanWire::SSEBufferOverflow&) {
    return "streamOverflow";
  } catch (const platform::CancellationError&) {
    return "cancelled";
  } catch (...) {
    // Any other failure has the generic name below.
  }
  return "error";
}

std::optional<int> StreamCoordinator::terminalStatusCode(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  const std::string prefix = "badStatus(";
  if (kind->size() < prefix.size() + 1 || kind->rfind(prefix, 0) != 0 || kind->back() != ')') return std::nullopt;
  const std::string middle = kind->substr(prefix.size(), kind->size() - prefix.size() - 1);
  auto code = ConversationListPatcher::index(middle);
  if (!code) return std::nullopt;
  if (*code == 401 || *code == 403 || *code == 404) return static_cast<int>(*code);
  return std::nullopt;
}

// MARK: - List mirrors

QCoro::Task<std::optional<std::string>> StreamCoordinator::listHash(std::string vmName) {
  co_return co_await onSelf<std::optional<std::string>>([&]() -> QCoro::Task<std::optional<std::string>> {
    if (!listCacheByVM_.count(vmName) && listBaselineLoaded_.insert(vmName).second) {
      if (auto baseline = store_->loadListBaseline(vmName)) {
        try {
          auto list = ConversationListPatcher::decodeList(baseline->list);
          if (!listCacheByVM_.count(vmName)) {
            listCacheByVM_[vmName] = ListCacheEntry{baseline->hash, std::move(list)};
            persistedListHash_[vmName] = baseline->hash;
          }
        } catch (...) {
          platform::logCaughtFailure(storeLog(), "decoding the stored list baseline");
          // An undecodable baseline is ignored: the stream starts without a hash.
        }
      }
    }
    auto it = listCacheByVM_.find(vmName);
    if (it == listCacheByVM_.end()) co_return std::nullopt;
    co_return std::optional<std::string>(it->second.hash);  // a copy: the mirror keeps its hash
  });
}

QCoro::Task<bool> StreamCoordinator::applyListPatch(DrevanWire::ConversationListPatchEvent event, std::string vmName,
                                                    std::optional<std::int64_t> wipeGeneration,
                                                    std::optional<std::string> drevanURL) {
  co_return co_await onSelf<bool>([&]() {
    return applyListPatchHere(std::move(event), std::move(vmName), wipeGeneration, std::move(drevanURL));
  });
}

QCoro::Task<std::optional<std::vector<DrevanWire::Conversation>>> StreamCoordinator::archivedListForDeparted(
    const std::string& vmName, const std::optional<std::string>& drevanURL,
    const std::vector<DrevanWire::ConversationWithState>& active) {
  std::set<std::string> activeIDs;
  for (const auto& c : active) activeIDs.insert(c.conversationID);
  bool departed = false;
  for (const auto& id : store_->unarchivedConversationIDs(vmName)) departed = departed || !activeIDs.count(id);
  if (!departed) co_return std::vector<DrevanWire::Conversation>{};
  std::optional<std::string> url = drevanURL;
  if (!url || url->empty()) {
    if (auto vm = store_->vm(vmName)) url = vm->drevanURL;
  }
  if (!url || url->empty()) co_return std::nullopt;
  auto archived = co_await api_->listArchivedConversationsTimed(*url, lifetime_);
  if (archived.error) co_return std::nullopt;
  lastArchivedListFetchAt_[vmName] = platform::Scheduler::shared().nowWall();
  co_return std::move(archived.value);
}

QCoro::Task<bool> StreamCoordinator::applyListPatchHere(DrevanWire::ConversationListPatchEvent event,
                                                        std::string vmName,
                                                        std::optional<std::int64_t> wipeGeneration,
                                                        std::optional<std::string> drevanURL) {
  raiseRevision(vmName);
  std::vector<DrevanWire::ConversationWithState> base;
  if (!event.reset.value_or(false)) {
    auto it = listCacheByVM_.find(vmName);
    if (it == listCacheByVM_.end()) co_return true;
    if (event.oldHash && *event.oldHash != it->second.hash) {
      listCacheByVM_.erase(it);
      co_return true;
    }
    base = it->second.list;
  }
  std::vector<DrevanWire::ConversationWithState> patched;
  try {
    patched = ConversationListPatcher::apply(event.patch, base);
  } catch (const std::exception& e) {
    if (diagnostic_) diagnostic_(ListPatchViolation::applierError(vmName, e.what()));
    listCacheByVM_.erase(vmName);
    co_return true;
  }
  std::set<std::string> seen;
  for (const auto& entry : patched) {
    if (!seen.insert(entry.conversationID).second) {
      if (diagnostic_) {
        diagnostic_(ListPatchViolation::duplicateConversationID(vmName, entry.conversationID,
                                                                static_cast<std::int64_t>(patched.size())));
      }
      listCacheByVM_.erase(vmName);
      co_return true;
    }
  }
  listCacheByVM_[vmName] = ListCacheEntry{event.newHash, patched};
  // A conversation that left the active list was archived or deleted; only the archived list tells which, and
  // without it nothing is deleted.
  const auto archived = co_await archivedListForDeparted(vmName, drevanURL, patched);
  NewConversations added;
  auto raised = guardedWrite(
      wipeGeneration, [&] { return store_->applyConversationList(base, patched, vmName, archived, &added); },
      std::vector<std::string>{});
  liveListVMs_.insert(vmName);
  scheduleCatchUpsHere(raised, vmName);
  catchUpAdded(added, vmName, !event.reset.value_or(false));
  co_return false;
}

QCoro::Task<std::optional<Stream2FrameOutcome>> StreamCoordinator::apply(DrevanWire::StreamResponse frame,
                                                                         std::string conversationID,
                                                                         std::string vmName, bool fromStream,
                                                                         std::optional<std::int64_t> wipeGeneration) {
  co_return co_await onSelf<std::optional<Stream2FrameOutcome>>(
      [&]() -> QCoro::Task<std::optional<Stream2FrameOutcome>> {
        if (fromStream) raiseRevision(vmName);
        auto write = [&]() -> std::optional<Stream2FrameOutcome> {
          store_->publish(StoreChange::streamConnection(conversationID, vmName, true, std::nullopt, std::nullopt));
          if (frame.streamDelta && frame.streamDelta->type == "text" && !frame.streamDelta->text.empty()) {
            store_->publish(StoreChange::streamDelta(conversationID, vmName, frame.streamDelta->text));
          }
          const bool noMessages = !frame.messages || frame.messages->empty();
          if (fromStream && !frame.conversation && noMessages && !frame.conversationState) return std::nullopt;
          std::optional<bool> working;
          if (frame.conversationState) working = frame.conversationState->working;
          static const std::vector<DrevanWire::DrevanMessage> none;
          const auto& messages = frame.messages ? *frame.messages : none;
          auto outcome = store_->applyStreamFrame(frame.conversation, messages, working, conversationID, vmName);
          if (outcome && fromStream) store_->noteStreamedMessages(conversationID, vmName, messages, outcome->changedMessageIDs);
          return outcome;
        };
        co_return guardedWrite(wipeGeneration, write, std::optional<Stream2FrameOutcome>{});
      });
}

// MARK: - Stream writes

std::shared_ptr<StreamCoordinator::StreamWrites> StreamCoordinator::openStreamWrites(
    std::string vmName, std::optional<std::int64_t> wipeGeneration, std::function<void(std::exception_ptr)> onFailure) {
  auto writes = std::make_shared<StreamWrites>();
  writes->vmName = std::move(vmName);
  writes->wipeGeneration = wipeGeneration;
  writes->onFailure = std::move(onFailure);
  return writes;
}

void StreamCoordinator::queueStreamFrame(const std::shared_ptr<StreamWrites>& writes, StreamFrame frame) {
  // The messages' rows (their display columns come from decoding their model text once more): made here, on the
  // stream's own thread, while the writer commits the frames before this one.
  if (frame.messages && frame.rows.size() != frame.messages->size()) {
    frame.rows.clear();
    frame.rows.reserve(frame.messages->size());
    for (const auto& m : *frame.messages) {
      frame.rows.push_back(PreparedMessageRow::of(MessageRecord::fromMessage(m, writes->vmName, m.derived())));
    }
  }
  bool post = false;
  {
    std::lock_guard lock(streamQueueMutex_);
    if (writes->failure) return;
    writes->frames.push_back(std::move(frame));
    ++queuedStreamFrames_;
    if (!writes->ready) {
      writes->ready = true;
      readyStreamWrites_.push_back(writes);
    }
    post = !std::exchange(streamDrainPosted_, true);
    // From the first queued frame until the queue is drained, the store's upkeep keeps off the writer.
    if (post) store_->dbWriter().holdUpkeep();
  }
  // While a group is being written no post is needed: the writer takes this frame as soon as its commit returns.
  if (post) executor_->post([self = shared_from_this()] { self->drainStreamWrites(false); });
}

QCoro::Task<StreamCoordinator::StreamWritesFlushed> StreamCoordinator::flushStreamWrites(
    std::shared_ptr<StreamWrites> writes) {
  co_return co_await onSelf<StreamWritesFlushed>([&]() -> QCoro::Task<StreamWritesFlushed> {
    drainStreamWrites(true);
    std::lock_guard lock(streamQueueMutex_);
    co_return StreamWritesFlushed{writes->failure};
  });
}

std::size_t StreamCoordinator::queuedStreamFrameCount() const {
  std::lock_guard lock(streamQueueMutex_);
  return queuedStreamFrames_;
}

void StreamCoordinator::drainStreamWrites(bool untilEmpty) {
  for (;;) {
    std::shared_ptr<StreamWrites> writes;
    std::vector<StreamFrame> group;
    {
      std::lock_guard lock(streamQueueMutex_);
      if (readyStreamWrites_.empty()) {
        if (!untilEmpty || unsyncedStreamGroups_.empty()) {
          if (std::exchange(streamDrainPosted_, false)) store_->dbWriter().releaseUpkeep();
          return;
        }
      } else {
        writes = std::move(readyStreamWrites_.front());
        readyStreamWrites_.pop_front();
        const std::size_t n = std::min(writes->frames.size(), kStreamWriteGroup);
        group.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          group.push_back(std::move(writes->frames.front()));
          writes->frames.pop_front();
        }
        queuedStreamFrames_ -= n;
        // A connection with frames left takes its next turn after the others.
        if (writes->frames.empty()) {
          writes->ready = false;
        } else {
          readyStreamWrites_.push_back(writes);
        }
      }
    }
    if (!writes) {
      // Nothing more to write: the groups' syncs are awaited (frames queued meanwhile are taken next).
      finishStreamGroups(true);
      continue;
    }
    if (!group.empty()) writeStreamGroup(writes, std::move(group));
    if (untilEmpty) continue;
    {
      std::lock_guard lock(streamQueueMutex_);
      if (readyStreamWrites_.empty()) {
        if (std::exchange(streamDrainPosted_, false)) store_->dbWriter().releaseUpkeep();
        return;
      }
    }
    // More waits: it follows at once, after whatever else the coordinator was asked to do meanwhile.
    executor_->post([self = shared_from_this()] { self->drainStreamWrites(false); });
    return;
  }
}

void StreamCoordinator::awaitStreamSyncs() {
  if (streamSyncAwaited_ || unsyncedStreamGroups_.empty()) return;
  std::uint64_t ticket = 0;
  for (const auto& group : unsyncedStreamGroups_) ticket = std::max(ticket, group->pending.syncTicket);
  if (ticket <= streamSyncedThrough_) {
    finishStreamGroups(false);
    return;
  }
  streamSyncAwaited_ = true;
  // The upkeep stays off the writer until the sync returned, as while frames are queued.
  struct UpkeepHold {
    std::shared_ptr<Store> store;
    explicit UpkeepHold(std::shared_ptr<Store> s) : store(std::move(s)) { store->dbWriter().holdUpkeep(); }
    ~UpkeepHold() { store->dbWriter().releaseUpkeep(); }
  };
  auto hold = std::make_shared<UpkeepHold>(store_);
  storedetail::startInBackground([self = weak_from_this(), executor = executor_, hold, ticket] {
    try {
      hold->store->dbWriter().syncLog(ticket);
    } catch (...) {
      // Each group it covers reports the failure as it is finished.
    }
    executor->post([self, hold, ticket] {
      auto coordinator = self.lock();
      if (!coordinator) return;
      coordinator->streamSyncAwaited_ = false;
      coordinator->streamSyncedThrough_ = std::max(coordinator->streamSyncedThrough_, ticket);
      coordinator->finishStreamGroups(false);
      // Groups written meanwhile: their sync next.
      coordinator->awaitStreamSyncs();
    });
  });
}

void StreamCoordinator::finishStreamGroups(bool all) {
  while (!unsyncedStreamGroups_.empty()) {
    if (!all && unsyncedStreamGroups_.front()->pending.syncTicket > streamSyncedThrough_) return;
    auto group = std::move(unsyncedStreamGroups_.front());
    unsyncedStreamGroups_.pop_front();
    finishStreamGroup(std::move(group));
  }
}

void StreamCoordinator::writeStreamGroup(const std::shared_ptr<StreamWrites>& connection,
                                         std::vector<StreamFrame> frames) {
  const std::string& vmName = connection->vmName;
  auto group = std::make_shared<UnsyncedStreamGroup>();
  group->connection = connection;
  auto& writes = group->writes;
  writes.reserve(frames.size());
  for (auto& frame : frames) {
    raiseRevision(vmName);
    StreamFrameWrite w;
    w.conversationID = frame.conversationID.value_or("");
    w.vmName = vmName;
    w.before.push_back(StoreChange::streamConnection(w.conversationID, vmName, true, std::nullopt, std::nullopt));
    if (frame.streamDelta && frame.streamDelta->type == "text" && !frame.streamDelta->text.empty()) {
      w.before.push_back(StoreChange::streamDelta(w.conversationID, vmName, frame.streamDelta->text));
    }
    const bool noMessages = !frame.messages || frame.messages->empty();
    w.writes = frame.conversation || !noMessages || frame.conversationState;
    if (frame.conversationState) w.working = frame.conversationState->working;
    w.conversation = std::move(frame.conversation);
    if (frame.messages) w.messages = std::move(*frame.messages);
    w.rows = std::move(frame.rows);
    writes.push_back(std::move(w));
  }
  group->frames = std::move(frames);
  group->pending = store_->writeStreamFramesAwaitingSync(writes, connection->wipeGeneration);
  const bool failed = static_cast<bool>(group->pending.result.error);
  unsyncedStreamGroups_.push_back(std::move(group));
  // A write that failed ends its connection now, after the groups before it; otherwise the groups whose sync ran
  // while this one was written are finished, and the sync of this one is awaited apart.
  finishStreamGroups(failed);
  awaitStreamSyncs();
}

void StreamCoordinator::finishStreamGroup(std::shared_ptr<UnsyncedStreamGroup> taken) {
  // The group's frames, with their messages' text twice over (the frames' and their rows'), are let go on a worker
  // thread: freeing them cost the writer about a twentieth of a burst. Its connection is let go here, where its
  // callback was made.
  struct LetGo {
    std::shared_ptr<UnsyncedStreamGroup> group;
    ~LetGo() {
      group->connection.reset();
      storedetail::startInBackground([done = std::move(group)] {});
    }
  } letGo{std::move(taken)};
  const auto& group = letGo.group;
  StreamWrites& connection = *group->connection;
  const std::string& vmName = connection.vmName;
  const auto& writes = group->writes;
  const auto& frames = group->frames;
  const auto result = store_->finishStreamFrames(std::move(group->pending));
  for (std::size_t i = 0; i < result.outcomes.size(); ++i) {
    const auto& w = writes[i];
    const auto& outcome = result.outcomes[i];
    if (!outcome) {
      // No row to land in: the frame is lost, so the conversation is fetched whole once a list brings it.
      if (w.writes && !w.messages.empty()) markRefetchHere(w.conversationID, vmName, std::nullopt);
      continue;
    }
    if (!w.messages.empty() && outcome->isBehind) scheduleCatchUpHere(w.conversationID, vmName);
    if (w.conversation && result.untracked[i]) {
      markRefetchHere(w.conversationID, vmName, std::nullopt);
      scheduleCatchUpHere(w.conversationID, vmName);
    }
    if (!frames[i].repaired) continue;
    // The stream's copy had ill-formed UTF-8 replaced; the server's own copy is fetched once and wins when valid.
    std::map<std::string, std::int64_t> firstRepaired;
    for (const auto& m : w.messages) {
      const std::string key = vmName + '\x01' + m.conversationID + '\x01' + m.messageID;
      if (!refetchedRepairs_.insert(key).second) continue;
      auto [it, inserted] = firstRepaired.emplace(m.conversationID, m.sequenceID);
      if (!inserted) it->second = std::min(it->second, m.sequenceID);
    }
    for (const auto& [conversationID, sequenceID] : firstRepaired) {
      markRefetchHere(conversationID, vmName, sequenceID > std::numeric_limits<std::int64_t>::min()
                                                  ? sequenceID - 1
                                                  : sequenceID);
      scheduleCatchUpHere(conversationID, vmName);
    }
  }
  if (!result.error) return;
  // The frames behind the failed one are not written; the connection ends and what it lost is fetched again.
  {
    std::lock_guard lock(streamQueueMutex_);
    if (connection.failure) return;
    connection.failure = result.error;
    queuedStreamFrames_ -= connection.frames.size();
    connection.frames.clear();
    if (connection.ready) {
      connection.ready = false;
      std::erase_if(readyStreamWrites_, [&](const auto& w) { return w.get() == &connection; });
    }
  }
  if (connection.onFailure) connection.onFailure(result.error);
}

QCoro::Task<bool> StreamCoordinator::applyReportingChange(DrevanWire::StreamResponse frame, std::string conversationID,
                                                          std::string vmName) {
  auto outcome = co_await apply(std::move(frame), std::move(conversationID), std::move(vmName));
  co_return outcome.has_value();
}

QCoro::Task<void> StreamCoordinator::persistListBaselines() {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    std::vector<ListBaselineUpsert> rows;
    std::vector<std::string> removals;
    for (const auto& [vm, entry] : listCacheByVM_) {
      auto persisted = persistedListHash_.find(vm);
      if (persisted != persistedListHash_.end() && persisted->second == entry.hash) continue;
      std::string bytes = "[";
      bool complete = true;
      for (std::size_t i = 0; i < entry.list.size(); ++i) {
        if (!entry.list[i].rawJSON) {
          complete = false;
          break;
        }
        if (i > 0) bytes += ",";
        bytes += *entry.list[i].rawJSON;
      }
      if (!complete) continue;
      bytes += "]";
      rows.push_back(ListBaselineUpsert{vm, entry.hash, std::move(bytes)});
    }
    for (const auto& [vm, hash] : persistedListHash_) {
      if (!listCacheByVM_.count(vm)) removals.push_back(vm);
    }
    store_->saveListBaseline(rows, removals);
    for (const auto& row : rows) persistedListHash_[row.vmName] = row.hash;
    for (const auto& vm : removals) persistedListHash_.erase(vm);
    co_return;
  });
}

QCoro::Task<void> StreamCoordinator::resetListState() {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    lastListRefreshAt_.clear();
    lastArchivedListFetchAt_.clear();
    listCacheByVM_.clear();
    liveListVMs_.clear();
    persistedListHash_.clear();
    listBaselineLoaded_.clear();
    co_return;
  });
}

QCoro::Task<void> StreamCoordinator::markLiveIfMirrored(std::string vmName) {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    if (listCacheByVM_.count(vmName)) liveListVMs_.insert(vmName);
    co_return;
  });
}

QCoro::Task<void> StreamCoordinator::removeLive(std::string vmName) {
  co_await onSelf<void>([&]() -> QCoro::Task<void> {
    liveListVMs_.erase(vmName);
    co_return;
  });
}

QCoro::Task<StreamCoordinator::Snapshot> StreamCoordinator::snapshot() {
  co_return co_await onSelf<Snapshot>([&]() -> QCoro::Task<Snapshot> {
    Snapshot s;
    s.listCacheByVM = listCacheByVM_;
    s.persistedListHash = persistedListHash_;
    s.liveListVMs = liveListVMs_;
    s.pendingCatchUps = pendingCatchUps_;
    for (const auto& [key, mark] : refetches_) s.refetches[key] = mark.after;
    s.pendingReads = pendingReads_;
    s.heldUnreadMarks = heldUnreadMarks_;
    s.markingUnread = markingUnread_;
    s.readsSnapshotVMs = readsSnapshotVMs_;
    s.conversationMutationRevisionByVM = conversationMutationRevisionByVM_;
    s.listRefreshSlotsInUse = kListRefreshSlots - static_cast<int>(listRefreshSlots_.availableSlots());
    s.listRefreshSlotWaiters = static_cast<int>(listRefreshSlots_.waiterCount());
    co_return s;
  });
}

}  // namespace DrevanKit
