#pragma once

// Owners of SQLite connections that hand them to one body at a time:
// - SqlitePool: a database file with one writer connection and up to N reader connections over a
//   write-ahead log; reads run on a reader in a read transaction (one consistent snapshot) and
//   may overlap a write.
// - SqliteQueue: one serialized connection, used for a private in-memory database.
// Both are thread-safe; bodies run on the calling thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "DrevanKit/SqliteDatabase.h"

namespace DrevanKit {

// synchronous=NORMAL on the connection when `relax` and it syncs more; answers the setting to restore.
std::int64_t relaxDiskSync(SqliteConnection& db, bool relax);
void restoreDiskSync(SqliteConnection& db, std::int64_t level) noexcept;

// Runs fn with synchronous=NORMAL on the connection when `relax` and it syncs more, outside any transaction (SQLite
// refuses the change inside one); the connection's own setting is back in place after fn, also when fn throws.
template <typename Fn>
auto withoutDiskSync(SqliteConnection& db, bool relax, Fn&& fn) {
  struct Restore {
    SqliteConnection& db;
    std::int64_t level;
    ~Restore() { restoreDiskSync(db, level); }
  } restore{db, relaxDiskSync(db, relax)};
  return fn();
}

class SqliteDatabaseWriter {
 public:
  virtual ~SqliteDatabaseWriter() = default;

  // Runs body inside one read transaction (a consistent snapshot) and returns its result.
  // Errors of the body or of obtaining a connection propagate.
  template <typename Fn>
  auto read(Fn&& body) -> std::invoke_result_t<Fn, SqliteConnection&> {
    using R = std::invoke_result_t<Fn, SqliteConnection&>;
    if constexpr (std::is_void_v<R>) {
      withReader([&](SqliteConnection& db) {
        db.inTransaction(SqliteConnection::TransactionKind::deferred, [&] { body(db); });
      });
    } else {
      std::optional<R> out;
      withReader([&](SqliteConnection& db) {
        out.emplace(db.inTransaction(SqliteConnection::TransactionKind::deferred, [&] { return body(db); }));
      });
      return std::move(*out);
    }
  }

  // Runs body inside one write transaction on the writer connection: committed when the body
  // returns, rolled back when it throws (the error goes on to the caller).
  template <typename Fn>
  auto write(Fn&& body) -> std::invoke_result_t<Fn, SqliteConnection&> {
    using R = std::invoke_result_t<Fn, SqliteConnection&>;
    try {
      if constexpr (std::is_void_v<R>) {
        withWriter([&](SqliteConnection& db) {
          db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] { body(db); });
        });
        afterSyncedCommit();
        noteWriteSuccess();
      } else {
        std::optional<R> out;
        withWriter([&](SqliteConnection& db) {
          out.emplace(db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] { return body(db); }));
        });
        afterSyncedCommit();
        noteWriteSuccess();
        return std::move(*out);
      }
    } catch (const SqliteError& e) {
      noteWriteFailure(e);
      throw;
    }
  }

  // Told, on the writing thread, of each write the file could not take (read-only, full, an I/O error): what SQLite
  // said. Other failures (a constraint, a busy writer) are the caller's. Replaces any earlier observer; thread-safe.
  void setWriteFailureObserver(std::function<void(const SqliteError&)> observer);
  // Told, on the writing thread, of the first write the file takes again after such a failure. Replaces any earlier
  // observer; thread-safe.
  void setWriteRecoveryObserver(std::function<void()> observer);
  // Whether the file's last write failed for the file's sake (read-only, full, an I/O error), no write having
  // succeeded since.
  bool storageFailing() const { return storageFailing_.load(); }
  // After such a failure, a small write that tells whether the file takes writes again (the disk has room, the file
  // is writable again): it rewrites the header page, once the file has room under its page limit for more and its
  // disk has at least `minimumFreeBytes` free (a log that reuses its space can take a page while the disk is still
  // full). True when it was written (the recovery observer has been told) or nothing had failed; false while the
  // file still refuses. Any thread; it waits for the writer.
  static constexpr std::uint64_t minimumFreeBytes = 1024 * 1024;
  bool retryAfterStorageFailure();
  // Whether the failure is one of the file's (read-only, full, an I/O error) rather than of the write.
  static bool isStorageFailure(const SqliteError& e);

  // As write, but when the file keeps a write-ahead log the commit does not wait for the disk sync: for large writes
  // of what the cache is given anew anyway (the service's VM list, fetched at every start). A crash or power cut can
  // then undo the write but never corrupt the file (the log keeps every commit whole and in order), and the next
  // synced commit makes it durable with its own. The writer's own setting is back in place before any other write.
  void writeWithoutDiskSync(const std::function<void(SqliteConnection&)>& body);

  // As write, but the commit does not wait for the disk sync the writer's setting asks for: that sync is owed, and
  // runs on a thread of the owner's own as soon as the commit returns, so the caller can go on (write the next
  // group) meanwhile. Answers the sync's ticket for syncLog, 0 when nothing is owed (no write-ahead log to sync,
  // or a writer set not to sync at commits). A write made this way is durable only once syncLog(ticket) returned;
  // until then a power cut can undo it (never corrupt the file: the log keeps commits whole and in order), so
  // nothing may count it as stored before. Writes made meanwhile in the ordinary way sync the log with their own
  // commit, and so cover this one too.
  std::uint64_t writeAwaitingSync(const std::function<void(SqliteConnection&)>& body);
  // Waits until the log sync of a ticket from writeAwaitingSync (and of every earlier one) has returned. Throws
  // SqliteError when it failed: the writes it covers may not be on the disk. Any thread.
  virtual void syncLog(std::uint64_t ticket) { (void)ticket; }

  // Runs body on a reader connection without opening a transaction (used for the online backup).
  virtual void withReader(const std::function<void(SqliteConnection&)>& body) = 0;
  // Runs body on the writer connection without opening a transaction.
  virtual void withWriter(const std::function<void(SqliteConnection&)>& body) = 0;

  // Closes every connection; later reads and writes fail with SQLITE_MISUSE.
  virtual void close() = 0;

  // While one is open on a thread, the wake-ups that writes made on that thread owe the owner's own threads (its
  // idle upkeep, its copy of the log, its log sync) are held until it closes, so that the caller can announce what it
  // wrote first: a thread woken as the commit returns would otherwise take the processor from the writing thread on
  // a busy machine before it told anyone. Those threads see the same state either way, a moment later. A wait for one
  // of them on this thread (syncLog, waitUntilUpkeepIsDone, close) sends the wake-ups held so far first. Scopes nest;
  // the outermost sends them as it closes. The owner must outlive the scope.
  class HeldWakeUps {
   public:
    HeldWakeUps();
    ~HeldWakeUps();
    HeldWakeUps(const HeldWakeUps&) = delete;
    HeldWakeUps& operator=(const HeldWakeUps&) = delete;
    // Runs wake now, or when the outermost scope open on this thread closes.
    static void wakeOrHold(std::function<void()> wake);
    // Runs the wake-ups held on this thread so far (nothing when no scope is open).
    static void sendHeld() noexcept;

   private:
    bool outermost_ = false;
    std::vector<std::function<void()>> wakes_;
  };

  // Writes about to come (frames queued for the writer): while held, no upkeep step starts on the writer, so those
  // writes never wait behind one; upkeep resumes once the last hold is released and the writer stays idle. Holds
  // nest; every holdUpkeep() needs its releaseUpkeep(). Owners without upkeep ignore them.
  virtual void holdUpkeep() {}
  virtual void releaseUpkeep() {}
  // Ends the idle upkeep for good, after the step in progress (waited for): for an owner that lets the database go
  // while others may still hold it, so that no upkeep writes to it after that. Writes and reads go on as before;
  // what upkeep has not done yet waits for the next opening of the file.
  virtual void endUpkeep() {}

 protected:
  // Whether writeAwaitingSync may leave a commit's log sync to the owner (owedLogSync); when not, such a write
  // commits with the writer's own sync, as write does.
  virtual bool canSyncLogApart() const { return false; }
  // A log sync owed for a commit writeAwaitingSync just made without its sync (only asked when canSyncLogApart()
  // was true before that commit); 0 when it is already on the disk. Throws SqliteError when that sync failed.
  virtual std::uint64_t owedLogSync() { return 0; }
  // Runs after each commit of write, before it counts as stored: what the owner still owes the disk for the
  // commit to be durable beyond the sync the writer made at it. Throws SqliteError when that failed.
  virtual void afterSyncedCommit() {}

  void noteWriteFailure(const SqliteError& e) const;
  void noteWriteSuccess() const {
    if (storageFailing_.load(std::memory_order_relaxed)) noteRecovery();
  }

 private:
  void noteRecovery() const;

  mutable std::mutex writeFailureMutex_;
  std::shared_ptr<const std::function<void(const SqliteError&)>> writeFailureObserver_;
  std::shared_ptr<const std::function<void()>> writeRecoveryObserver_;
  mutable std::atomic<bool> storageFailing_{false};
};

class SqlitePool final : public SqliteDatabaseWriter {
 public:
  struct Configuration {
    int maximumReaderCount = 5;
    // Runs once on the writer right after it opened, before any reader exists.
    std::function<void(SqliteConnection&)> prepareWriter;
    // synchronous=NORMAL on the writer: under a write-ahead log a commit then no longer waits for
    // an fsync. The database stays consistent after a crash; a power cut may lose the newest
    // commits (the log is synced at every checkpoint). The cache keeps SQLite's default (FULL);
    // benchmarks turn this on to show what the fsync per commit costs.
    bool relaxedSync = false;
    // Pages in the write-ahead log after which it is copied back into the database. The copy runs
    // on a thread of the pool's own with a connection of its own, so a commit never waits for it (the
    // cache uses 1000); 0 leaves the copy to SQLite's automatic checkpoint inside the committing write.
    int checkpointPages = 0;
    // The last pages of a copy (those of the commits made while the bulk was copied) are copied with the writer held,
    // so that the next write starts the log over instead of growing it; that copy ends with the database file's disk
    // sync, which the next write waits for. It is made only once no write has ended for this long (0: at any moment
    // the writer is idle), so a steady stream of writes, idle only between two of them, never waits for it; the log
    // then grows, its bulk copied in the background as before, until it holds 16 times checkpointPages, and is then
    // finished at the next idle moment.
    std::chrono::microseconds checkpointAfterQuiet{0};
    // Upkeep run on the writer connection only while the writer is idle: once no write has ended for `idleAfter`,
    // the pool's own thread runs one step (it opens its own transaction) and answers whether more remains; steps
    // follow each other while the writer stays idle. A write that arrives meanwhile waits for the one step in
    // progress only, so a step must be short; no step starts while an upkeep hold is in place (holdUpkeep). A step's commits skip the disk sync (synchronous=NORMAL for the step
    // only): upkeep must only rearrange what is already durable, so a crash can at most undo steps. Empty: no
    // upkeep thread.
    std::function<bool(SqliteConnection&)> idleStep;
    std::chrono::microseconds idleAfter{1000};
    // After the last upkeep hold is released, upkeep waits this long instead (when longer): writes announced by holds
    // (stream frames) tend to come in runs, and a step started in the gap between two of them delays the second.
    std::chrono::microseconds idleAfterHold{0};
    // Syncs the open write-ahead log file for writes awaiting their sync; 0 on success, else an errno. Empty:
    // fdatasync. Tests put one that fails or waits.
    std::function<int(int fd)> syncLogFile;
  };

  // Opens (or creates) the file with a write-ahead log. Throws SqliteError.
  SqlitePool(const std::string& path, Configuration configuration);
  explicit SqlitePool(const std::string& path) : SqlitePool(path, Configuration{}) {}
  ~SqlitePool() override;

  void withReader(const std::function<void(SqliteConnection&)>& body) override;
  void withWriter(const std::function<void(SqliteConnection&)>& body) override;
  void close() override;
  void holdUpkeep() override;
  void releaseUpkeep() override;
  void endUpkeep() override;
  void syncLog(std::uint64_t ticket) override;

  int openReaderCount() const;
  // Number of checkpoints the background checkpointer has run (for tests and benchmarks).
  std::int64_t backgroundCheckpointCount();
  // Number of those that copied the last pages of the log with the writer held, so that the next write started the
  // log over (for tests and benchmarks).
  std::int64_t logFinishedCount();
  // Number of disk syncs of the log made for writes awaiting their sync (for tests and benchmarks).
  std::int64_t logSyncCount() const;
  // The ticket of the last log sync owed so far (0: none): syncLog on it waits until every write made awaiting its
  // sync until now is durable (for benchmarks).
  std::uint64_t lastOwedLogSync() const;
  // Whether the file and its folder are on the disk: a file that was there before the pool opened it, or one it
  // made whose first log sync or first write (which wait for them) has synced them since (for tests).
  bool fileOnDisk() const;
  // Number of idle steps run so far (for tests and benchmarks).
  std::int64_t idleStepCount() const;
  // Blocks until the idle upkeep has nothing left to do: no step pending or running, no hold, and the last step
  // answered that nothing remains (true), or until a step failed (false). True at once without upkeep. For tests.
  bool waitUntilUpkeepIsDone();

 private:
  class Checkpointer;
  class IdleWorker;
  class LogSyncer;

  bool canSyncLogApart() const override;
  std::uint64_t owedLogSync() override;
  void afterSyncedCommit() override;

  std::unique_ptr<SqliteConnection> takeReader();
  void giveBackReader(std::unique_ptr<SqliteConnection> reader);
  static int writerBusy(void* self, int attempts);
  static constexpr std::int64_t kOwnLockWaitMicroseconds = 500'000;

  std::string path_;
  Configuration configuration_;
  // Reads and checkpoints of this pool's own connections in progress. Such a connection may hold
  // the log's write lock for a moment (SQLite takes it when it finds the log header in the middle
  // of an update), and a write that begins just then waits for it instead of failing.
  std::atomic<int> ownActivity_{0};
  // Own reads and checkpoints that have ended so far, and the count the writer last looked at: a write that was
  // refused while one of them held a lock must not fail merely because that one finished before the busy handler
  // ran. Both the writer's fields are touched under writerMutex_ only.
  std::atomic<std::uint64_t> ownActivityEnded_{0};
  std::uint64_t ownActivityEndedSeen_ = 0;
  std::int64_t writerBusySince_ = 0;
  // Writes waiting for or holding the writer, and holds of writes about to come: an idle step starts only while there
  // are none, and the checkpointer finishes a copy only then.
  std::atomic<int> writersWanting_{0};
  // When the last write released the writer (steady clock, nanoseconds since its epoch).
  std::atomic<std::int64_t> lastWriteEnded_{0};
  std::atomic<int> upkeepHolds_{0};
  // No write holds the writer, waits for it or is about to.
  bool writerIsIdle() const;
  // Wakes the checkpointer when it waits for an idle writer (after a write and the release of the last hold).
  void writerMayBeIdle();
  std::atomic<bool> idleWriterWanted_{false};
  struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    void notify() {
      std::lock_guard lock(mutex);
      changed.notify_all();
    }
  } idleWriter_;
  std::mutex writerMutex_;
  std::unique_ptr<SqliteConnection> writer_;
  std::unique_ptr<Checkpointer> checkpointer_;
  std::unique_ptr<LogSyncer> logSyncer_;  // made at the first write that owes a sync
  bool madeAnew_ = false;  // the pool made the file (switchToWriteAheadLog found it empty)
  // Set once at construction; cleared by close() under both writerMutex_ and idleWorkerMutex_, so either guards a
  // read of it.
  mutable std::mutex idleWorkerMutex_;
  std::shared_ptr<IdleWorker> idleWorker_;

  mutable std::mutex readersMutex_;
  std::condition_variable readerAvailable_;
  std::vector<std::unique_ptr<SqliteConnection>> idleReaders_;
  int openReaders_ = 0;
  bool closed_ = false;
};

class SqliteQueue final : public SqliteDatabaseWriter {
 public:
  // A private in-memory database on one serialized connection. Throws SqliteError.
  static std::unique_ptr<SqliteQueue> inMemory();
  explicit SqliteQueue(std::unique_ptr<SqliteConnection> connection);

  void withReader(const std::function<void(SqliteConnection&)>& body) override;
  void withWriter(const std::function<void(SqliteConnection&)>& body) override;
  void close() override;

 private:
  std::recursive_mutex mutex_;
  std::unique_ptr<SqliteConnection> connection_;
};

}  // namespace DrevanKit
