// The client facade: construction, the operations that combine several steps, and the cache operations.

#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/DrevanClientInternal.h"

#include <chrono>
#include <thread>

#include "DrevanKit/Store.h"
#include "Platform/Scheduler.h"
#include "Platform/TimeSlice.h"

namespace DrevanKit {

namespace {

// makeAPI calls this twice when it is given no configuration: once for the request session, once
// for the configuration DrevanAPI keeps for event streams.
platform::UrlSessionConfiguration ephemeral() { return platform::UrlSessionConfiguration::ephemeral(); }

// Picks between DrevanAPI's two constructors. A given configuration goes to the one that uses it
// for requests and event streams alike; without one, the request session is created here and the
// streams get an ephemeral configuration of their own. inMemory() passes std::nullopt and so takes
// the second way.
std::shared_ptr<DrevanAPI> makeAPI(std::string baseURL, DrevanAuth auth,
                                   const std::optional<platform::UrlSessionConfiguration>& configuration) {
  if (configuration) return std::make_shared<DrevanAPI>(std::move(baseURL), std::move(auth), *configuration);
  return std::make_shared<DrevanAPI>(std::move(baseURL), std::move(auth), platform::UrlSession::create(ephemeral()),
                                     ephemeral());
}

// Runs a store write on the store's executor.
//
// The functions handed to these two capture by reference (the awaiting coroutine's frame outlives them): this
// compiler may relocate a closure temporary of a co_await expression bit by bit, which corrupts captured strings.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn&>> onStore(std::shared_ptr<Store> store, Fn fn) {
  // Chosen at compile time: the result of a void function cannot be put in `value`, so void writes
  // need a branch without it. The `store` parameter lives in this coroutine's frame, which keeps
  // the store alive until the write is done even though the closures hold only a raw pointer to
  // it.
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
    co_await store->executor().run(std::move(fn));
  } else {
    auto value = co_await store->executor().run(std::move(fn));
    co_return value;
  }
}

// Runs a store read off the store's executor.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn&>> reading(Fn fn) {
  // Unlike onStore, this holds no shared_ptr to the store. Its callers capture the raw pointer
  // `s`, so the client, whose store_ owns the store, has to stay alive until the awaited read has
  // finished.
  auto value = co_await Store::offload(std::move(fn));
  co_return value;
}

}  // namespace

// MARK: - Construction

DrevanClient::DrevanClient(const std::string& databasePath, std::int64_t schemaRevision, std::string serviceBaseURL,
                           DrevanAuth auth, std::optional<platform::UrlSessionConfiguration> configuration,
                           StreamCoordinator::Diagnostic diagnostic)
    : vmStreams_(std::make_shared<VMStreamBox>()) {
  // store_ and api_ have to be set before startCoordinator runs, because it passes both to
  // StreamCoordinator::create.
  store_ = std::make_shared<Store>(databasePath, schemaRevision);
  api_ = makeAPI(std::move(serviceBaseURL), std::move(auth), configuration);
  startCoordinator(std::move(diagnostic));
}

// The default-constructed Store takes no database path or schema revision. The client is built
// through the constructor that accepts a ready store and API, so it has an empty diagnostic.
std::unique_ptr<DrevanClient> DrevanClient::inMemory(std::string serviceBaseURL, DrevanAuth auth) {
  return std::make_unique<DrevanClient>(std::make_shared<Store>(),
                                        makeAPI(std::move(serviceBaseURL), std::move(auth), std::nullopt));
}

// Takes a ready store and API, for inMemory() and inMemoryCopy(). Both are shared pointers, so the
// API may at the same time belong to another client. The coordinator gets an empty diagnostic.
DrevanClient::DrevanClient(std::shared_ptr<Store> store, std::shared_ptr<DrevanAPI> api)
    : store_(std::move(store)), api_(std::move(api)), vmStreams_(std::make_shared<VMStreamBox>()) {
  startCoordinator({});
}

// Last step of both constructors; it reads api_ and store_, so they must be filled by then. Each
// client gets its own coordinator and its own serial executor for the stream loops, even when the
// API is shared.
void DrevanClient::startCoordinator(StreamCoordinator::Diagnostic diagnostic) {
  coordinator_ = StreamCoordinator::create(api_, store_, std::move(diagnostic));
  streamExecutor_ = std::make_shared<platform::SerialExecutor>("vm-streams");
  // The stream loops read each frame here and hand it to the coordinator, a short step per frame: on a busy machine
  // they run first once woken, and so does the network thread that reads their sockets (started by this thread's
  // first request, it inherits the slice).
  streamExecutor_->dispatch([] { platform::askForShortTimeSlice(); });
}

// Ends the stream loops and the coordinator and waits for them, which the destructor can do only
// by polling. The loops are cancelled first, then the coordinator is shut down, and only then is
// each loop awaited. Awaiting this before the client is destroyed leaves the destructor nothing to
// wait for, provided no loop is started in between.
QCoro::Task<void> DrevanClient::shutdown() {
  std::vector<platform::TaskHandle<>> tasks;
  {
    std::lock_guard lock(vmStreams_->lock);
    for (auto& task : vmStreams_->started) task.cancel();
    // The handles are copied so that the awaits below run without the lock. A lock held across a
    // co_await would stay taken while the coroutine is suspended, and the coroutine might resume
    // on another thread than the one that locked it.
    tasks = vmStreams_->started;
    vmStreams_->loops.clear();
  }
  co_await coordinator_->shutdown();
  for (const auto& task : tasks) {
    // The try stands inside the loop so that one loop ending with an error, cancellation included,
    // does not keep the remaining ones from being awaited.
    try {
      co_await task;
    } catch (...) {
      // A loop's own failure was reported through its state callback.
    }
  }
  {
    std::lock_guard lock(vmStreams_->lock);
    // Only finished handles are dropped. One that was added while the awaits above ran may still
    // be active; it stays in `started`, where the destructor finds it, cancels it and waits for
    // it.
    std::erase_if(vmStreams_->started, [](const auto& t) { return t.isFinished(); });
  }
}

// Does the cancelling part of shutdown() again for clients destroyed without it. A destructor
// cannot co_await, so it blocks its thread and polls the handles. It should therefore not run on
// the stream or coordinator executor: blocking one of them would hold up the very hops the loops
// need to end, until the limit passes.
DrevanClient::~DrevanClient() {
  // After shutdown() every loop has ended and nothing below waits.
  std::vector<platform::TaskHandle<>> tasks;
  {
    std::lock_guard lock(vmStreams_->lock);
    for (auto& task : vmStreams_->started) task.cancel();
    tasks = vmStreams_->started;
    vmStreams_->loops.clear();
  }
  // The coordinator's shutdown() is a coroutine and cannot be awaited here, so this plain call
  // takes its place.
  coordinator_->cancelBackgroundWork();
  // Cancelled loops end within a few hops between the stream and coordinator executors; the stream executor may
  // only go once none of them can post to it any more.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The five seconds are one deadline for all loops together, not five for each. If the first loop
  // takes four seconds to end, the others have one second left between them. A handle that is
  // already finished costs no sleep.
  for (const auto& task : tasks) {
    while (!task.isFinished() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// The new client works on a copy of the store but shares api_ with this one, so the requests of
// both go through the same session. Its coordinator, stream executor and set of stream loops are
// its own, and no loop is carried over.
std::unique_ptr<DrevanClient> DrevanClient::inMemoryCopy() {
  std::shared_ptr<Store> copy = store_->makeInMemoryCopy();
  return std::make_unique<DrevanClient>(std::move(copy), api_);
}

// Calls close() directly instead of going through onStore, and stops neither the stream loops nor
// the coordinator; shutdown() is the separate step for those.
void DrevanClient::closeStore() { store_->close(); }

// MARK: - Operations of the client

platform::AsyncChannel<StoreChange> DrevanClient::storeChanges() { return store_->changeChannel(); }

// Clears the cache and then what the client remembers about it: the streams, the set of VMs that
// ever connected and the coordinator's list state. The store comes first, so if that write throws,
// the later steps do not run and the streams and the list state are left as they were.
QCoro::Task<void> DrevanClient::wipeAll() {
  co_await onStore(store_, [&, s = store_.get()] { s->wipeAll(); });
  stopAllVMStreams();
  {
    // The inner block releases the lock before the co_await that follows it.
    std::lock_guard lock(vmStreams_->lock);
    vmStreams_->everConnected.clear();
  }
  co_await coordinator_->resetListState();
}

// Goes through onStore although it only reads, so it runs on the executor of the writes, not
// beside them as the reads through reading() do.
QCoro::Task<std::int64_t> DrevanClient::wipeGeneration() {
  co_return co_await onStore(store_, [&, s = store_.get()] { return s->wipeGeneration(); });
}

QCoro::Task<void> DrevanClient::refreshVMs(Token token) { co_await coordinator_->refreshVMs(token); }

// Finds the agent URL in the cached VM record, so callers need only the VM's name. When the VM is
// not cached or has no URL, a fixed result is returned: nothing is thrown and the coordinator is
// not called.
QCoro::Task<StreamCoordinator::HydrateResult> DrevanClient::hydrate(std::string conversationID, std::string vmName,
                                                                    Token token) {
  // The `this->` is needed: the new local `vm` is already in scope in its own initializer and
  // would hide the method of the same name.
  auto vm = co_await this->vm(vmName);
  if (!vm || !vm->drevanURL) co_return StreamCoordinator::HydrateResult{std::nullopt, 0, 0, true, std::nullopt, false};
  co_return co_await coordinator_->hydrate(*vm->drevanURL, std::move(conversationID), std::move(vmName), token);
}

// Hydrates the conversations the store names as behind, at most one at a time and in the store's
// order. For example, with five candidates of which two are up to date, one has no VM URL and two
// bring 10 and 4 messages without failing, the summary says chats 3, failed 1, messages 14.
QCoro::Task<DrevanClient::CatchUpSummary> DrevanClient::catchUp(std::int64_t limit, Token token) {
  auto candidates = co_await reading([&, s = store_.get()] { return s->conversationsNeedingCatchUp(limit); });
  CatchUpSummary summary;
  bool stoppedEarly = false;
  for (const auto& candidate : candidates) {
    // Checked before each candidate, so a cancel leaves the rest untouched, and the summary keeps
    // what was counted so far instead of being lost to an exception.
    if (token.isCancelled()) {
      stoppedEarly = true;
      break;
    }
    const std::string& vm = candidate.vmName;
    // The VM record is read again for each candidate, so a URL that changes during a long catch-up
    // is used from the next conversation on. s->read wraps the answer in a second optional; the
    // closure flattens both layers, and an empty one of either kind ends up as a missing record.
    auto record = co_await reading([&, s = store_.get()] {
      auto r = s->read([&](SqliteConnection& db) { return Store::fetchVMRecord(db, vm); });
      return r ? *r : std::nullopt;
    });
    if (!record || !record->drevanURL) {
      // A conversation that cannot be reached counts as a chat and as a failure, which keeps
      // `failed` from ever exceeding `chats`.
      ++summary.chats;
      ++summary.failed;
      continue;
    }
    auto result = co_await coordinator_->hydrate(*record->drevanURL, candidate.conversationID, candidate.vmName, token);
    // Skipped before the counters, so a conversation that had nothing to fetch does not appear in
    // `chats` either.
    if (result.upToDate) continue;
    ++summary.chats;
    summary.messages += result.msgs;
    if (result.failed) ++summary.failed;
  }
  // The second test catches a cancel that arrives during the last hydrate, after which the loop
  // does not check the token again.
  summary.cancelled = stoppedEarly || token.isCancelled();
  co_return summary;
}

// Brings the cached assistant reference in line with the service. It is cleared when the service
// names no VM, when that VM is not cached, has no URL or lacks shell access, or when the agent
// answers without a conversation. It is kept, if it belongs to the same VM, when the VM is not
// running or the agent request fails. If the service request itself throws, nothing is written.
QCoro::Task<void> DrevanClient::refreshAssistant(Token token) {
  // Every value handed to setRef is a named local: class temporaries inside a co_await expression are not kept
  // intact by this compiler.
  auto setRef = [this](const std::optional<AssistantRef>& ref) {
    // `ref` is captured by value because the reference is a parameter of this lambda, which has
    // returned by the time the write may run. The closure is built in a plain function and not
    // inside a co_await expression.
    return onStore(store_, [s = store_.get(), ref] { s->setAssistant(ref); });
  };
  const std::optional<AssistantRef> none;
  auto name = co_await api_->fetchAssistantVMName(token);
  if (!name) {
    co_await setRef(none);
    co_return;
  }
  auto vm = co_await this->vm(*name);
  if (!vm || !vm->drevanURL || vm->drevanURL->empty() || !vm->hasShellAccess) {
    co_await setRef(none);
    co_return;
  }
  // Read before the agent is asked, so that the fallback is ready for both the VM that is not
  // running and the failed request.
  auto current = co_await assistantRef();
  std::optional<AssistantRef> kept;
  // A reference to another VM is not worth keeping: if the cache holds one for "a" and the service
  // now names "b", `kept` stays empty and the fallback writes clear the old one.
  if (current && current->vmName == *name) kept = current;
  // The agent is asked only on a running VM. In any other state the known conversation stays in
  // place, if there is one for this VM.
  if (vm->status != "running") {
    co_await setRef(kept);
    co_return;
  }
  std::optional<std::string> id;
  // C++ does not allow co_await inside a catch handler, so the exception is stored, the cache is
  // written after the handler, and the error is then thrown on to the caller. A cancelled request
  // takes this path too.
  std::exception_ptr error;
  try {
    id = co_await api_->assistantConversationID(*vm->drevanURL, token);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    co_await setRef(kept);
    std::rethrow_exception(error);
  }
  std::optional<AssistantRef> found;
  // An answer without an ID is a result, not a failure: `found` stays empty and clears the
  // reference even where `kept` held one.
  if (id) found = AssistantRef{*name, *id};
  co_await setRef(found);
}

// The agent is asked first, and the cache then takes the tags from its answer, not the ones
// requested. If the request throws, the cached tags stay unchanged.
QCoro::Task<std::vector<std::string>> DrevanClient::setTags(std::string baseURL, std::string conversationID,
                                                            std::string vmName, std::vector<std::string> tags,
                                                            Token token) {
  auto answered = co_await api_->setTags(baseURL, conversationID, std::move(tags), token);
  // A named local because the closure below refers to it. An answer without tags is cached as
  // empty text, while the returned list is decoded from the answer itself.
  const std::string text = answered.tags.value_or("");
  co_await onStore(store_, [&, s = store_.get()] { s->setTags(text, conversationID, vmName); });
  co_return DrevanWire::Conversation::decodeTags(answered.tags);
}

QCoro::Task<DrevanWire::Conversation> DrevanClient::createDraft(std::string baseURL, std::string vmName,
                                                                std::string draft, std::optional<std::string> model,
                                                                std::optional<std::string> cwd,
                                                                std::optional<std::string> thinkingLevel,
                                                                Token token) {
  std::optional<DrevanWire::ConversationOptionsPayload> options;
  // Without a thinking level no options payload is made at all, instead of one with an empty
  // field.
  if (thinkingLevel) options = DrevanWire::ConversationOptionsPayload{thinkingLevel};
  auto conversation = co_await api_->createDraft(baseURL, std::move(draft), std::move(model), std::move(cwd),
                                                 std::move(options), token);
  // The conversation cached is the one the agent answered with, the same object the caller gets
  // back. A failed request leaves no draft in the cache.
  co_await onStore(store_, [&, s = store_.get()] {
    s->upsertConversation(vmName, conversation, std::nullopt);
  });
  co_return conversation;
}

// Saves on the agent first, then mirrors the answer in the cache. `draft` is passed to the request
// as a copy because it is needed again afterwards as the fallback text.
QCoro::Task<DrevanWire::Conversation> DrevanClient::saveDraft(std::string baseURL, std::string conversationID,
                                                              std::optional<std::string> vmName, std::string draft,
                                                              Token token) {
  auto conversation = co_await api_->updateDraft(baseURL, conversationID, draft, token);
  // Fields missing from the answer are filled in: no isDraft counts as still a draft, and no draft
  // text means the text just sent. With "abc" sent and neither field answered, the cache gets true
  // and "abc"; an answered empty text is kept as empty.
  const bool isDraft = conversation.isDraft.value_or(true);
  const std::string text = conversation.draft.value_or(draft);
  co_await onStore(store_, [&, s = store_.get()] {
    s->setDraft(isDraft, text, vmName, conversationID);
  });
  co_return conversation;
}

// This and the three methods after it change only the cache; none of them sends a request.
QCoro::Task<void> DrevanClient::addCreatingVM(std::string vmName, std::vector<std::string> tags) {
  co_await onStore(store_, [&, s = store_.get()] { s->upsertCreatingVM(vmName, tags); });
}

QCoro::Task<void> DrevanClient::removeCreatingVM(std::string vmName) {
  co_await onStore(store_, [&, s = store_.get()] { s->removeCreatingVM(vmName); });
}

QCoro::Task<void> DrevanClient::purgeVM(std::string vmName) {
  co_await onStore(store_, [&, s = store_.get()] { s->deleteVMData(vmName); });
}

QCoro::Task<void> DrevanClient::purgeUnlistedVMs() {
  co_await onStore(store_, [s = store_.get()] { s->purgeUnlistedVMData(); });
}

// MARK: - Small cache writes

QCoro::Task<void> DrevanClient::setDraft(std::string conversationID, std::optional<std::string> vmName, bool isDraft,
                                         std::string text) {
  // The same store write that saveDraft ends with, but without a request and with the values taken
  // as given. Mind the order: the store wants the VM name before the conversation ID, this method
  // has them the other way round.
  co_await onStore(store_, [&, s = store_.get()] {
    s->setDraft(isDraft, text, vmName, conversationID);
  });
}

// Reads run off the store's executor, so this one is not ordered after a setDraft that is still
// pending. Await the write first to see its text.
QCoro::Task<DraftState> DrevanClient::draftState(std::string vmName, std::string conversationID) {
  co_return co_await reading([&, s = store_.get()] { return s->draftState(vmName, conversationID); });
}

QCoro::Task<void> DrevanClient::markConversationOpened(std::string conversationID, std::optional<std::string> vmName) {
  co_await onStore(store_, [&, s = store_.get()] { s->markConversationOpened(conversationID, vmName); });
}

QCoro::Task<void> DrevanClient::markVMViewed(std::string vmName) {
  co_await onStore(store_, [&, s = store_.get()] { s->markVMViewed(vmName); });
}

QCoro::Task<void> DrevanClient::updateUnreadCounts(std::vector<std::pair<std::string, std::int64_t>> counts) {
  co_await onStore(store_, [&, s = store_.get()] { s->updateUnreadCount(counts); });
}

QCoro::Task<void> DrevanClient::replaceVMs(std::vector<DrevanWire::VM> vms) {
  // The time is taken inside the closure, so it is the moment the write runs, not the moment it
  // was requested.
  co_await onStore(store_, [&, s = store_.get()] { s->replaceVMs(vms, platform::Scheduler::shared().nowWall()); });
}

// The agent deletes first and the cached copy follows only on success, so a failed request leaves
// the conversation visible. The ID is copied into the first call because the second still needs
// it.
QCoro::Task<void> DrevanClient::deleteConversation(std::string baseURL, std::string conversationID,
                                                   std::optional<std::string> vmName, Token token) {
  co_await api_->deleteConversation(baseURL, conversationID, token);
  co_await deleteLocalConversation(std::move(conversationID), std::move(vmName));
}

// The cache half of deleteConversation, also usable alone; the agent is then not told.
QCoro::Task<void> DrevanClient::deleteLocalConversation(std::string conversationID, std::optional<std::string> vmName) {
  co_await onStore(store_, [&, s = store_.get()] { s->deleteConversation(conversationID, vmName); });
}

// MARK: - Forwarded to the coordinator

QCoro::Task<void> DrevanClient::resetListState() { co_await coordinator_->resetListState(); }

QCoro::Task<void> DrevanClient::persistListBaselines() { co_await coordinator_->persistListBaselines(); }

QCoro::Task<std::vector<ListRefreshTiming>> DrevanClient::refreshRunningVMLists() {
  co_return co_await coordinator_->refreshRunningVMLists();
}

QCoro::Task<std::vector<ListRefreshTiming>> DrevanClient::refreshRunningVMLists(std::optional<ListRefreshBound> bound) {
  co_return co_await coordinator_->refreshRunningVMLists(std::move(bound));
}

QCoro::Task<void> DrevanClient::refreshConversationList(std::string baseURL, std::string vmName, Token token) {
  // The coordinator takes the VM name first and the URL second, the reverse of this method. Both
  // are strings, so a mix-up would compile.
  co_await coordinator_->refreshList(std::move(vmName), std::move(baseURL), token);
}

QCoro::Task<void> DrevanClient::apply(DrevanWire::StreamResponse frame, std::string conversationID,
                                      std::string vmName) {
  // The last argument is fixed to true here; callers of the client cannot choose it.
  co_await coordinator_->apply(std::move(frame), std::move(conversationID), std::move(vmName), true);
}

QCoro::Task<bool> DrevanClient::markRead(std::string baseURL, std::string vmName, std::string conversationID,
                                         bool explicitly, Token token) {
  co_return co_await coordinator_->markRead(std::move(baseURL), std::move(vmName), std::move(conversationID),
                                            explicitly, token);
}

QCoro::Task<void> DrevanClient::markUnread(std::string baseURL, std::string vmName, std::string conversationID,
                                           Token token) {
  co_await coordinator_->markUnread(std::move(baseURL), std::move(vmName), std::move(conversationID), token);
}

// MARK: - Cache reads

QCoro::Task<std::optional<ConversationSyncState>> DrevanClient::syncState(std::string vmName,
                                                                         std::string conversationID) {
  // The pattern of the reads below: the arguments live in this coroutine's frame, the closure
  // refers to them there, and the co_await keeps the frame until the read is done. Keep such
  // parameters by value, since the object behind a reference parameter could be gone after a
  // suspension.
  co_return co_await reading([&, s = store_.get()] { return s->syncState(vmName, conversationID); });
}

// refreshAssistant also uses this to decide whether the old reference may stay.
QCoro::Task<std::optional<AssistantRef>> DrevanClient::assistantRef() {
  co_return co_await reading([&, s = store_.get()] { return s->assistantRef(); });
}

QCoro::Task<std::optional<RecentConversation>> DrevanClient::assistantConversation() {
  co_return co_await reading([&, s = store_.get()] { return s->assistantConversation(); });
}

QCoro::Task<std::vector<RecentVM>> DrevanClient::recentVMs() {
  co_return co_await reading([&, s = store_.get()] { return s->recentVMs(); });
}

QCoro::Task<std::vector<RecentFeedItem>> DrevanClient::recentFeedItems(std::int64_t limit) {
  co_return co_await reading([&, s = store_.get()] { return s->recentFeedItems(limit); });
}

QCoro::Task<FeedSnapshot> DrevanClient::feedSnapshot(std::int64_t limit) {
  co_return co_await reading([&, s = store_.get()] { return s->feedSnapshot(limit); });
}

QCoro::Task<FeedUpdate> DrevanClient::feedUpdate(std::optional<std::int64_t> sinceGeneration, std::int64_t limit) {
  co_return co_await reading([&, s = store_.get()] { return s->feedUpdate(sinceGeneration, limit); });
}

QCoro::Task<std::vector<DrevanWire::VMListItem>> DrevanClient::allVMRecords() {
  co_return co_await reading([&, s = store_.get()] { return s->allVMRecords(); });
}

QCoro::Task<std::vector<std::pair<VMRecord, std::optional<platform::Instant>>>> DrevanClient::vmLastActivity() {
  co_return co_await reading([&, s = store_.get()] { return s->vmLastActivity(); });
}

// Answers from the cache alone, with none for an unknown VM. hydrate() and refreshAssistant() get
// the agent URL from here.
QCoro::Task<std::optional<DrevanWire::VMListItem>> DrevanClient::vm(std::string vmName) {
  co_return co_await reading([&, s = store_.get()] { return s->vm(vmName); });
}

QCoro::Task<std::vector<VMSnapshot>> DrevanClient::vmSnapshots() {
  co_return co_await reading([&, s = store_.get()] { return s->vmSnapshots(); });
}

QCoro::Task<std::vector<VMSnapshot>> DrevanClient::viewedOrNamedVMSnapshots(std::vector<std::string> vmNames) {
  co_return co_await reading([&, s = store_.get()] { return s->viewedOrNamedVMSnapshots(vmNames); });
}

QCoro::Task<std::vector<VMUnreadInfo>> DrevanClient::vmUnreadInfos() {
  co_return co_await reading([&, s = store_.get()] { return s->vmUnreadInfos(); });
}

QCoro::Task<HomeFeedStats> DrevanClient::homeFeedStats() {
  co_return co_await reading([&, s = store_.get()] { return s->homeFeedStats(); });
}

QCoro::Task<std::vector<VMRecord>> DrevanClient::vmRecordsForFeed() {
  co_return co_await reading([&, s = store_.get()] { return s->vmRecordsForFeed(); });
}

QCoro::Task<std::vector<DrevanWire::ConversationSummary>> DrevanClient::conversationSummaries(
    std::string vmName, std::optional<std::int64_t> limit) {
  co_return co_await reading([&, s = store_.get()] {
    // Only a missing limit becomes unbounded. A given one, zero included, is passed to the store
    // as it is.
    return s->conversationSummaries(vmName, limit.value_or(Store::kUnboundedLimit));
  });
}

QCoro::Task<std::vector<DrevanWire::ConversationSummary>> DrevanClient::archivedConversationSummaries(
    std::string vmName, std::int64_t limit) {
  co_return co_await reading([&, s = store_.get()] { return s->archivedConversationSummaries(vmName, limit); });
}

QCoro::Task<std::vector<DrevanWire::ConversationSummary>> DrevanClient::subagentSummaries(
    std::string vmName, std::string parentConversationID, std::optional<std::int64_t> limit) {
  co_return co_await reading([&, s = store_.get()] {
    // The same limit rule as in conversationSummaries.
    return s->childConversationSummaries(vmName, parentConversationID, limit.value_or(Store::kUnboundedLimit));
  });
}

QCoro::Task<std::optional<std::string>> DrevanClient::latestConversationID(std::string vmName) {
  // The return type has to be spelled out, because the two returns, std::nullopt and an ID, have
  // different types and could not be deduced.
  co_return co_await reading([&, s = store_.get()]() -> std::optional<std::string> {
    auto row = s->read([&](SqliteConnection& db) { return Store::fetchLatestConversation(db, vmName); });
    // Two layers can be empty: the outer one comes from s->read, the inner one from the fetch when
    // it finds no conversation. Both give none.
    if (!row || !*row) return std::nullopt;
    return (*row)->conversationID;
  });
}

QCoro::Task<std::optional<std::string>> DrevanClient::slug(std::string vmName, std::string conversationID) {
  co_return co_await reading([&, s = store_.get()] { return s->slug(vmName, conversationID); });
}

QCoro::Task<std::optional<std::string>> DrevanClient::cwd(std::string conversationID,
                                                          std::optional<std::string> vmName) {
  co_return co_await reading([&, s = store_.get()]() -> std::optional<std::string> {
    auto r = s->read([&](SqliteConnection& db) { return Store::fetchCwd(db, vmName, conversationID); });
    return r ? *r : std::nullopt;
  });
}

QCoro::Task<std::vector<ConversationRecord>> DrevanClient::recentConversationRecords(std::string vmName) {
  co_return co_await reading([&, s = store_.get()] { return s->recentConversationRecords(vmName); });
}

QCoro::Task<std::vector<ConversationRecord>> DrevanClient::recentTopLevelConversationRecords(std::string vmName) {
  co_return co_await reading([&, s = store_.get()] { return s->recentTopLevelConversationRecords(vmName); });
}

QCoro::Task<std::vector<std::string>> DrevanClient::recentCwds(std::string vmName, std::int64_t limit) {
  // A limit of zero or less asks for nothing and returns before the store is touched. The guard
  // matters because SQLite itself takes a negative LIMIT as no limit.
  if (limit < 1) co_return std::vector<std::string>{};
  co_return co_await reading([&, s = store_.get()] {
    auto r = s->read([&](SqliteConnection& db) { return Store::fetchRecentCwds(db, vmName, limit); });
    return r ? std::move(*r) : std::vector<std::string>{};
  });
}

QCoro::Task<std::optional<std::string>> DrevanClient::latestGitInfoText(std::string vmName,
                                                                        std::string conversationID) {
  co_return co_await reading([&, s = store_.get()] {
    return s->latestGitInfoText(vmName, conversationID);
  });
}

QCoro::Task<std::optional<std::int64_t>> DrevanClient::lastKnownMessageCount(std::string conversationID,
                                                                             std::optional<std::string> vmName) {
  co_return co_await reading([&, s = store_.get()]() -> std::optional<std::int64_t> {
    auto r = s->read([&](SqliteConnection& db) { return Store::fetchLastKnownMessageCount(db, vmName, conversationID); });
    // A count of zero or less is reported as unknown: 12 comes back as 12, 0 as none. The order of
    // the tests matters, since each one makes the next dereference valid.
    if (!r || !*r || **r <= 0) return std::nullopt;
    return *r;
  });
}

QCoro::Task<std::vector<MessageSnapshot>> DrevanClient::latestMessages(std::string vmName, std::string conversationID,
                                                                       std::int64_t limit) {
  co_return co_await reading([&, s = store_.get()] {
    return s->latestMessages(vmName, conversationID, limit);
  });
}

QCoro::Task<std::pair<std::vector<MessageSnapshot>, ReadTiming>> DrevanClient::latestMessagesTimed(
    std::string vmName, std::string conversationID, std::int64_t limit) {
  co_return co_await reading([&, s = store_.get()] {
    return s->latestMessagesTimed(vmName, conversationID, limit);
  });
}

// Uses the timed read and drops the timing, so it returns the rows latestMessagesTimed would.
QCoro::Task<std::vector<MessageSnapshot>> DrevanClient::latestMessagesUntimed(std::string vmName,
                                                                              std::string conversationID,
                                                                              std::int64_t limit) {
  auto timed = co_await latestMessagesTimed(std::move(vmName), std::move(conversationID), limit);
  // The explicit move is needed: `timed.first` is a member, not a local variable, and would
  // otherwise be copied.
  co_return std::move(timed.first);
}

// Looks up messages by ID and returns them in the order of `ids`. Unknown IDs are left out and
// repeated ones come back repeatedly, so positions need not match: for a, x, a with x unknown the
// result is a, a. An empty list returns at once without a read.
QCoro::Task<std::vector<MessageSnapshot>> DrevanClient::messages(std::vector<std::string> ids, std::string vmName,
                                                                 std::string conversationID) {
  if (ids.empty()) co_return std::vector<MessageSnapshot>{};
  co_return co_await reading([&, s = store_.get()] {
    // One s->read call covers all the IDs, instead of one for each.
    auto r = s->read([&](SqliteConnection& db) {
      std::vector<MessageSnapshot> found;
      for (const auto& id : ids) {
        if (auto m = Store::fetchMessage(db, vmName, id, conversationID)) found.push_back(std::move(*m));
      }
      return found;
    });
    return r ? std::move(*r) : std::vector<MessageSnapshot>{};
  });
}

QCoro::Task<std::optional<std::int64_t>> DrevanClient::latestMessageChangeID() {
  co_return co_await reading([&, s = store_.get()] { return s->latestChangeID(); });
}

QCoro::Task<MessageChanges> DrevanClient::messageChanges(std::int64_t since, std::string vmName,
                                                         std::string conversationID) {
  co_return co_await reading([&, s = store_.get()] {
    return s->messageChanges(vmName, conversationID, since);
  });
}

QCoro::Task<std::vector<MessageSnapshot>> DrevanClient::messages(std::string vmName, std::string conversationID,
                                                                 std::int64_t fromSequenceID, std::int64_t limit) {
  co_return co_await reading([&, s = store_.get()] {
    return s->messages(vmName, conversationID, fromSequenceID, limit);
  });
}

QCoro::Task<std::vector<MessageSnapshot>> DrevanClient::messagesBefore(std::string vmName, std::string conversationID,
                                                                       std::int64_t beforeSequenceID,
                                                                       std::int64_t limit) {
  co_return co_await reading([&, s = store_.get()] {
    return s->messagesBefore(vmName, conversationID, beforeSequenceID, limit);
  });
}

QCoro::Task<std::vector<PaletteConversation>> DrevanClient::paletteConversations() {
  co_return co_await reading([&, s = store_.get()] { return s->paletteConversations(); });
}

QCoro::Task<std::vector<MessageTextHit>> DrevanClient::searchMessages(std::string query, std::int64_t limit,
                                                                     std::function<std::string(std::string_view)> shownText) {
  // `shownText` is used as part of the offloaded read, so it may be called away from the caller's
  // thread, and whatever it captures must remain valid until the task has finished.
  co_return co_await reading([&, s = store_.get()] { return s->searchMessageText(query, limit, shownText); });
}

QCoro::Task<std::set<std::string>> DrevanClient::archivedConversationIDs(std::vector<std::string> among) {
  // With no IDs to test, the answer is known without a read.
  if (among.empty()) co_return std::set<std::string>{};
  co_return co_await reading([&, s = store_.get()] {
    auto r = s->read([&](SqliteConnection& db) { return Store::fetchArchivedConversationIDs(db, among); });
    return r ? std::move(*r) : std::set<std::string>{};
  });
}

QCoro::Task<ConversationHeader> DrevanClient::conversation(std::string vmName, std::string conversationID) {
  co_return co_await reading([&, s = store_.get()] { return s->conversation(vmName, conversationID); });
}

QCoro::Task<std::optional<std::int64_t>> DrevanClient::runningBackgroundJobs(std::string conversationID,
                                                                             std::string vmName) {
  co_return co_await reading([&, s = store_.get()]() -> std::optional<std::int64_t> {
    // The fetch takes the VM name first, this method the conversation ID. Both are strings, so
    // swapping them would compile and look up the wrong key. A count of zero is returned as 0
    // here, unlike in lastKnownMessageCount.
    auto r = s->read([&](SqliteConnection& db) { return Store::fetchRunningBackgroundJobs(db, vmName, conversationID); });
    return r ? *r : std::nullopt;
  });
}

QCoro::Task<std::vector<DrevanWire::QueuedMessage>> DrevanClient::queuedMessages(std::string conversationID,
                                                                                 std::string vmName) {
  co_return co_await reading([&, s = store_.get()] {
    auto r = s->read([&](SqliteConnection& db) { return Store::fetchQueuedMessagesJSON(db, vmName, conversationID); });
    // Decoding happens inside the closure, so the JSON is parsed as part of the offloaded read,
    // not on the caller's executor. An empty read and absent JSON both reach decodeList as none.
    return DrevanWire::QueuedMessage::decodeList(r ? *r : std::nullopt);
  });
}

QCoro::Task<std::optional<NextPromptSuggestion>> DrevanClient::nextPromptSuggestion(std::string conversationID,
                                                                                    std::string vmName) {
  co_return co_await reading([&, s = store_.get()] {
    return s->nextPromptSuggestion(vmName, conversationID);
  });
}

QCoro::Task<MessageCountAndRange> DrevanClient::messageStats(std::string vmName, std::string conversationID) {
  co_return co_await reading([&, s = store_.get()] {
    return s->messageCountAndRange(vmName, conversationID);
  });
}

// Changes the flag in the cache only; no archive or unarchive request goes to the agent.
QCoro::Task<void> DrevanClient::setArchived(bool archived, std::string conversationID,
                                            std::optional<std::string> vmName) {
  co_await onStore(store_, [&, s = store_.get()] {
    s->setArchived(archived, conversationID, vmName);
  });
}

// Stores the given JSON text in the cache without parsing it here or sending it anywhere. setTags
// is the counterpart that asks the agent first and caches its answer.
QCoro::Task<void> DrevanClient::setLocalTags(std::string tagsJSON, std::string conversationID,
                                             std::optional<std::string> vmName) {
  co_await onStore(store_, [&, s = store_.get()] {
    s->setTags(tagsJSON, conversationID, vmName);
  });
}

}  // namespace DrevanKit
