// Store life: opening with the schema version check and rebuild, the change feed, the store-wide
// reset, the seed write, in-memory copies, list baselines and the assistant pointer.

#include "DrevanKit/Store.h"
#include "DrevanKit/FailureLog.h"

#include <sqlite3.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRunnable>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <atomic>
#include <limits>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/TimeSlice.h"

namespace DrevanKit {

std::int64_t Store::schemaVersion(std::int64_t schemaRevision) {
  // Wrapping addition, then the low 31 bits (the value must fit SQLite's 32-bit user_version).
  const std::uint64_t sum = static_cast<std::uint64_t>(18000054) + static_cast<std::uint64_t>(schemaRevision);
  return static_cast<std::int64_t>(sum & 0x7fffffffULL);
}

Store::Store(std::unique_ptr<SqliteDatabaseWriter> writer)
    : dbWriter_(std::move(writer)), feed_(std::make_shared<StoreChangeFeed>()) {}

Store::Store(const std::string& path, std::int64_t schemaRevision) : feed_(std::make_shared<StoreChangeFeed>()) {
  openFile(path, schemaVersion(schemaRevision));
}

Store::Store(const std::string& path, std::int64_t schemaRevision, std::function<int(int fd)> syncLogFile)
    : feed_(std::make_shared<StoreChangeFeed>()) {
  openFile(path, schemaVersion(schemaRevision), std::move(syncLogFile));
}

Store::Store(const std::string& path) : feed_(std::make_shared<StoreChangeFeed>()) {
  openFile(path, kBaseSchemaVersion);
}

Store::Store() : feed_(std::make_shared<StoreChangeFeed>()) {
  dbWriter_ = SqliteQueue::inMemory();
  setUpInMemory();
}

Store::~Store() = default;

void Store::openFile(const std::string& path, std::int64_t expectedVersion, std::function<int(int fd)> syncLogFile) {
  SqlitePool::Configuration config;
  config.syncLogFile = std::move(syncLogFile);
  config.maximumReaderCount = 5;
  // The write-ahead log is copied back into the file by the pool's own thread once it holds this many pages
  // (SQLite's automatic threshold). Left to SQLite, the copy and its disk syncs would run inside whichever stream
  // frame's commit crosses the threshold, one frame in every few dozen, and dominate the delay of the slowest frames.
  config.checkpointPages = 1000;
  // The copy's last pages are copied with the writer held, and the frame that comes next waits for that copy's disk
  // sync: at a few hundred frames a second, only once the stream pauses (or the log has grown to sixteen times the
  // pages above).
  config.checkpointAfterQuiet = std::chrono::milliseconds(50);
  // Room for the pages a group of stream frames dirties (a few megabytes for a full group), so that a large
  // transaction does not spill pages into the log before its commit and write some of them twice.
  // Statements that write a row and its triggers' rows (a message changed or deleted) keep the pages they change in a
  // statement journal, in case the statement fails half way; kept in memory, it is not written out to a file.
  config.prepareWriter = [](SqliteConnection& db) {
    db.executeScript("PRAGMA cache_size = -16384");
    db.executeScript("PRAGMA temp_store = MEMORY");
  };
  // Message text is indexed, and the full-text index's segments are merged, while the writer is idle, not inside
  // the writes (leaveRowsWaiting, deferFullTextMerges). Rows a crash left waiting are indexed the same way.
  config.idleStep = [](SqliteConnection& db) { return StoreSchema::fullTextUpkeepStep(db); };
  indexInWrites_ = false;
  // A stream of a few hundred frames a second leaves the writer idle for a millisecond or so between frames: the
  // upkeep starts soon enough to use those gaps, so the text does not fall behind while frames keep coming.
  config.idleAfter = std::chrono::microseconds(250);
  // Except while stream frames come: a step in the gap between two frames delays the second (it waits for the step,
  // and its commit's disk sync then also carries the step's pages), and at a few hundred frames a second those
  // delays made the slowest frames. The coordinator holds the upkeep while frames are queued (holdUpkeep); upkeep
  // resumes once no frame has come for this long, and a search reads the text still waiting meanwhile as it is.
  config.idleAfterHold = std::chrono::milliseconds(20);
  dbWriter_ = std::make_unique<SqlitePool>(path, config);
  // The schema's commit leaves its disk sync to the pool's sync thread, so the open (the first window waits for it)
  // does not wait on the disk: a power cut can only undo the steps, which the next open runs again.
  dbWriter_->writeAwaitingSync([&](SqliteConnection& db) {
    const std::int64_t stored = db.fetchInt64("PRAGMA user_version").value_or(0);
    if (stored != expectedVersion) {
      openedEmpty_ = true;
      for (const auto& table : StoreSchema::rebuildDropOrder()) db.executeScript("DROP TABLE IF EXISTS " + table);
      StoreSchema::createBaseSchema(db);
      db.executeScript("PRAGMA user_version = " + std::to_string(expectedVersion));
    }
    StoreSchema::fullTextStep(db);
    StoreSchema::deferFullTextMerges(db);
    StoreSchema::journalStep(db);
    StoreSchema::messageCountStep(db);
    StoreSchema::insertTriggersStep(db);
    StoreSchema::retiredIndexStep(db);
    StoreSchema::wholeModelTextStep(db);
    StoreSchema::createSmallTables(db);
  });
  // A reader made here, on the opening thread, waits for the first read: the home feed's first loads do not open
  // one (the file and its schema read) on their way to the first window.
  dbWriter_->withReader([](SqliteConnection&) {});
}

void Store::setUpInMemory() {
  openedEmpty_ = true;
  dbWriter_->write([&](SqliteConnection& db) {
    StoreSchema::createBaseSchema(db);
    StoreSchema::createSmallTables(db);
    db.executeScript("PRAGMA user_version = " + std::to_string(kBaseSchemaVersion));
  });
}

void Store::close() { dbWriter_->close(); }

void Store::setClock(Clock clock) {
  std::lock_guard lock(stateMutex_);
  clock_ = std::move(clock);
}

platform::Instant Store::now() const {
  Clock clock;
  {
    std::lock_guard lock(stateMutex_);
    clock = clock_;
  }
  return clock ? clock() : platform::Scheduler::shared().nowWall();
}

// MARK: - Executor

platform::SerialExecutor& Store::executor() {
  std::call_once(executorOnce_, [&] { executor_ = std::make_shared<platform::SerialExecutor>("store"); });
  return *executor_;
}

void storedetail::startOnWorker(std::function<void()> job) {
  QThreadPool::globalInstance()->start(QRunnable::create(std::move(job)));
}

namespace {

QThreadPool& backgroundPool() {
  static QThreadPool pool;
  return pool;
}

// Whether the application object now living finishes the background jobs as it goes.
std::atomic<bool> g_backgroundJobsFinishedAtEnd{false};

// The background jobs may let the last reference to an executor go (the stream coordinator's); as a post routine
// added after the application object was made, this runs before the executors stop taking work (SerialExecutor.h),
// so the work those jobs queue still runs.
void finishBackgroundJobs() {
  g_backgroundJobsFinishedAtEnd.store(false, std::memory_order_release);
  backgroundPool().waitForDone();
}

}  // namespace

void storedetail::startInBackground(std::function<void()> job) {
  if (!g_backgroundJobsFinishedAtEnd.exchange(true, std::memory_order_acq_rel)) qAddPostRoutine(&finishBackgroundJobs);
  backgroundPool().start(QRunnable::create([job = std::move(job)] {
    thread_local const bool background = platform::runAsBackgroundWork();
    (void)background;
    job();
  }));
}

// MARK: - Change feed

platform::AsyncChannel<StoreChange> Store::changeChannel() {
  platform::AsyncChannel<StoreChange> channel;
  auto producer = channel.producer();
  // The feed orders subscriptions and publications itself, so every change published after this returns reaches
  // the channel. The store's own lock is not taken: it may be held through a long write (the cache opening at
  // start), and a subscriber on the main thread would wait for it.
  const std::int64_t token =
      feed_->subscribeSink([producer](const StoreChange& change) { producer.yield(change); });
  std::weak_ptr<StoreChangeFeed> feed = feed_;
  executor();  // made on first use
  std::weak_ptr<platform::SerialExecutor> exec = executor_;
  producer.setOnTermination([feed, exec, token](platform::ChannelTermination) {
    // Removal runs as its own task on the store's executor; until then a publish into the ended
    // channel has no effect.
    if (auto e = exec.lock()) {
      e->post([feed, token] {
        if (auto f = feed.lock()) f->removeSubscriber(token);
      });
    } else if (auto f = feed.lock()) {
      f->removeSubscriber(token);
    }
  });
  return channel;
}

StoreChangeStream Store::changes() {
  std::lock_guard lock(serial_);
  return feed_->subscribe();
}

void Store::publish(const StoreChange& change) {
  std::lock_guard lock(serial_);
  if (change.conversationID && change.vmName) {
    if (change.kind == StoreChange::Kind::streamDelta && change.streamDeltaText) {
      streamedReplies_.append(*change.vmName, *change.conversationID, *change.streamDeltaText);
    } else if (change.kind == StoreChange::Kind::conversation && change.working) {
      // A turn that ended or began: the next piece is another reply.
      streamedReplies_.finish(*change.vmName, *change.conversationID);
    }
  }
  feed_->publish(change);
}

void Store::noteStreamedMessages(const std::string& conversationID, const std::string& vmName,
                                 const std::vector<DrevanWire::DrevanMessage>& messages,
                                 const std::vector<std::string>& changedMessageIDs) {
  for (const auto& message : messages) {
    if (message.type != "agent") continue;
    if (std::find(changedMessageIDs.begin(), changedMessageIDs.end(), message.messageID) == changedMessageIDs.end()) {
      continue;
    }
    streamedReplies_.finish(vmName, conversationID);
    return;
  }
}

// MARK: - Feed change journal

Store::FeedWriteScope::FeedWriteScope(Store& store) : store_(store), outer_(store.feedScope_) {
  store_.feedScope_ = this;
}

Store::FeedWriteScope::~FeedWriteScope() {
  store_.feedScope_ = outer_;
  if (!wrote_) return;
  if (outer_) {
    // A scope inside another hands its names on to it.
    outer_->wrote_ = true;
    outer_->everyVM_ = outer_->everyVM_ || everyVM_;
    outer_->vmNames_.insert(outer_->vmNames_.end(), vmNames_.begin(), vmNames_.end());
    return;
  }
  store_.noteFeedChange(everyVM_ ? nullptr : &vmNames_);
}

void Store::FeedWriteScope::add(const std::string& vmName) {
  // More names than the journal keeps count for every VM anyway.
  if (everyVM_) return;
  if (vmNames_.size() >= kFeedJournalVMs) {
    everyVM_ = true;
    vmNames_.clear();
    return;
  }
  vmNames_.push_back(vmName);
}

void Store::FeedWriteScope::add(const std::optional<std::string>& vmName) {
  if (vmName) {
    add(*vmName);
  } else {
    addEveryVM();
  }
}

void Store::FeedWriteScope::addEveryVM() { everyVM_ = true; }

void Store::noteFeedWrite() {
  if (feedScope_) {
    feedScope_->wrote_ = true;
    return;
  }
  noteFeedChange(nullptr);
}

void Store::noteFeedChange(const std::vector<std::string>* vmNames) {
  std::lock_guard lock(feedJournalMutex_);
  const std::int64_t generation = ++feedGeneration_;
  if (vmNames && feedChangedAt_.size() + vmNames->size() <= kFeedJournalVMs) {
    for (const auto& name : *vmNames) feedChangedAt_.insert_or_assign(name, generation);
    if (feedChangedAt_.size() <= kFeedJournalVMs) return;
  }
  feedEveryVMAt_ = generation;
  feedChangedAt_.clear();
}

FeedChanges Store::feedChangesSince(std::int64_t generation) const {
  std::lock_guard lock(feedJournalMutex_);
  FeedChanges out;
  out.generation = feedGeneration_;
  if (feedEveryVMAt_ > generation || generation > feedGeneration_) {
    out.everyVM = true;
    return out;
  }
  for (const auto& [name, at] : feedChangedAt_) {
    if (at > generation) out.vmNames.push_back(name);
  }
  std::sort(out.vmNames.begin(), out.vmNames.end());
  return out;
}

void Store::removeChangeSubscriber(std::int64_t token) {
  std::lock_guard lock(serial_);
  feed_->removeSubscriber(token);
}

std::size_t Store::changeSubscriberCount() const { return feed_->subscriberCount(); }

std::int64_t Store::wipeGeneration() const {
  std::lock_guard lock(stateMutex_);
  return wipeGeneration_;
}

// MARK: - Reset and seed

void Store::wipeAll(SqliteConnection& db) {
  db.execute("DELETE FROM message");
  db.execute("DELETE FROM conversation");
  db.execute("DELETE FROM vm");
  db.execute("DELETE FROM listBaseline");
  db.execute("DELETE FROM assistant");
}

void Store::wipeAll() {
  std::lock_guard lock(serial_);
  {
    std::lock_guard state(stateMutex_);
    if (wipeGeneration_ < std::numeric_limits<std::int64_t>::max()) ++wipeGeneration_;
  }
  try {
    write([](SqliteConnection& db) { wipeAll(db); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "wipeAll");
  }
  streamedReplies_.clear();
  publish(StoreChange::vms());
}

void Store::writeSeed(SqliteConnection& db, const std::vector<VMRecord>& vms,
                      const std::vector<ConversationRecord>& conversations, const std::vector<MessageRecord>& messages) {
  for (const auto& vm : vms) saveRecord(db, vm);
  for (const auto& c : conversations) saveRecord(db, c);
  for (const auto& m : messages) {
    try {
      insertRecord(db, m);
    } catch (const SqliteError& e) {
      if (e.resultCode() != SQLITE_CONSTRAINT) throw;
      updateRecord(db, m);
    }
  }
}

std::unique_ptr<Store> Store::makeInMemoryCopy() {
  auto copy = std::make_unique<Store>();
  copy->dbWriter_->withWriter([&](SqliteConnection& dest) {
    dbWriter_->withReader([&](SqliteConnection& source) { source.backup(dest); });
  });
  return copy;
}

// MARK: - List baselines

std::optional<ListBaseline> Store::fetchListBaseline(SqliteConnection& db, const std::string& vmName) {
  return db.fetchOne<ListBaseline>("SELECT hash, list FROM listBaseline WHERE vmName = ?", sqlArgs(vmName),
                                   [](const SqliteRow& row) {
                                     ListBaseline b;
                                     b.hash = row.text(row.columnIndex("hash"));
                                     const int list = row.columnIndex("list");
                                     b.list = row.type(list) == SqlType::blob ? row.blob(list).bytes : row.text(list);
                                     return b;
                                   });
}

std::optional<ListBaseline> Store::loadListBaseline(const std::string& vmName) {
  auto result = read([&](SqliteConnection& db) { return fetchListBaseline(db, vmName); });
  return result ? *result : std::nullopt;
}

void Store::saveListBaseline(const std::vector<ListBaselineUpsert>& upserts, const std::vector<std::string>& removals) {
  if (upserts.empty() && removals.empty()) return;
  std::lock_guard lock(serial_);
  // The baselines are no part of the feed.
  FeedWriteScope scope(*this);
  try {
    write([&](SqliteConnection& db) {
      for (const auto& u : upserts) {
        db.execute(
            "INSERT INTO listBaseline (vmName, hash, list) VALUES (?, ?, ?)\n"
            "ON CONFLICT(vmName) DO UPDATE SET hash = excluded.hash, list = excluded.list",
            sqlArgs(u.vmName, u.hash, SqlBlob{u.list}));
      }
      for (const auto& name : removals) db.execute("DELETE FROM listBaseline WHERE vmName = ?", sqlArgs(name));
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "saveListBaseline");
  }
}

// MARK: - Assistant pointer

std::optional<AssistantRef> Store::fetchAssistantRef(SqliteConnection& db) {
  return db.fetchOne<AssistantRef>("SELECT vmName, conversationID FROM assistant", {}, [](const SqliteRow& row) {
    return AssistantRef{row.requiredText("vmName"), row.requiredText("conversationID")};
  });
}

std::optional<AssistantRef> Store::assistantRef() {
  auto result = read([](SqliteConnection& db) { return fetchAssistantRef(db); });
  return result ? *result : std::nullopt;
}

void Store::setAssistant(const std::optional<AssistantRef>& ref) {
  std::lock_guard lock(serial_);
  auto stored = assistantRef();
  if (stored == ref) return;
  try {
    write([&](SqliteConnection& db) {
      db.execute("DELETE FROM assistant");
      if (ref) {
        db.execute("INSERT INTO assistant (id, vmName, conversationID) VALUES (0, ?, ?)",
                   sqlArgs(ref->vmName, ref->conversationID));
      }
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "setAssistant");
  }
  publish(StoreChange::vms());
}

}  // namespace DrevanKit
