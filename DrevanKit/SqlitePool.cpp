#include "DrevanKit/SqlitePool.h"
#include "DrevanKit/FailureLog.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/TimeSlice.h"

namespace DrevanKit {

namespace {
[[noreturn]] void closedError() { throw SqliteError(SQLITE_MISUSE, "database is closed"); }

// One of the pool's own connections at work (a read or a copy of the log), counted while it lives (see writerBusy).
class OwnActivity {
 public:
  OwnActivity(std::atomic<int>& activity, std::atomic<std::uint64_t>& ended) : activity_(activity), ended_(ended) {
    ++activity_;
  }
  ~OwnActivity() {
    ++ended_;
    --activity_;
  }
  OwnActivity(const OwnActivity&) = delete;
  OwnActivity& operator=(const OwnActivity&) = delete;

 private:
  std::atomic<int>& activity_;
  std::atomic<std::uint64_t>& ended_;
};

// The wake-ups held on this thread by its outermost open HeldWakeUps (null: none open).
thread_local std::vector<std::function<void()>>* heldWakeUps = nullptr;

// Puts the file in write-ahead-log mode. On a file that holds no page yet (one just made), the switch writes the
// file's first page through a rollback journal, and the log's first commit writes the log's header, which with the
// writer's disk syncs cost six of them (the journal twice, its folder, the file, the new log and its folder): on a
// busy disk a fresh cache took over a hundred milliseconds to open. Both go without them here: torn by a power cut,
// the file is empty or not a database, which opening makes anew, and a log whose header or pages did not reach
// the disk is not read; neither held anything. The first sync of the log (LogSyncer) syncs the file and its folder
// with it, and so does the first write (SqlitePool::afterSyncedCommit), which the writer syncs only in the log.
// Answers whether the file was made anew.
bool switchToWriteAheadLog(SqliteConnection& db) {
  const bool empty = db.fetchInt64("PRAGMA page_count").value_or(0) == 0;
  if (!empty) {
    db.executeScript("PRAGMA journal_mode = WAL");
    return false;
  }
  const std::int64_t level = db.fetchInt64("PRAGMA synchronous").value_or(2);
  db.executeScript("PRAGMA synchronous = OFF");
  db.executeScript("PRAGMA journal_mode = WAL");
  // Starts the log with the file's first page, unchanged.
  db.executeScript("PRAGMA user_version = 0");
  db.executeScript("PRAGMA synchronous = " + std::to_string(level));
  return true;
}
}  // namespace

// Copies the write-ahead log back into the database on a thread and connection of its own, so
// that no commit of the writer pays for a checkpoint. The writer's log hook asks for a copy once
// the log holds enough pages; a passive checkpoint lets the writer and the readers go on while it
// copies (for the moments it holds a lock of the log, see writerBusy).
//
// Each copy ends with two disk syncs (the log, then the database file), and the log starts over (is written again
// from its start, over space the file already has) only at a write that finds every page of it copied. So one round
// is: the bulk copied in the background, then the pages of the commits made meanwhile copied at a moment the writer
// is idle, with the writer held, so none can slip in before the next write starts the log over. Left to luck (a copy
// that happens to see no commit while it syncs), the copies run back to back while commits follow each other, each
// with its syncs competing with the commits' own, and the log keeps growing, so every commit's sync also writes the
// file's new size.
class SqlitePool::Checkpointer {
 public:
  Checkpointer(SqlitePool& pool, std::string path, int pages, std::chrono::microseconds quiet)
      : pool_(pool),
        path_(std::move(path)),
        pages_(pages),
        quiet_(quiet),
        activity_(pool.ownActivity_),
        ended_(pool.ownActivityEnded_),
        writerMutex_(pool.writerMutex_) {
    thread_ = std::thread([this] { run(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    pool_.idleWriter_.notify();
    if (thread_.joinable()) thread_.join();
  }

  // The writer's log hook, right after each commit: frames is the size of the log in pages.
  static int walHook(void* self, sqlite3* writer, const char* schema, int frames) {
    auto* c = static_cast<Checkpointer*>(self);
    c->logFrames_.store(frames);
    if (frames < c->pages_) {
      c->writerCopies_ = false;  // the log started over
      return SQLITE_OK;
    }
    // The log starts over only at a write that finds every page of it copied. The background copy
    // finishes the last pages while the writer is idle (see run); only writes that never pause
    // keep it from catching up, and past a bound the writer then finishes the copy itself (most
    // pages are already copied then) and the next write starts the log over. The bound is high
    // (32 times the pages that start a copy, twice the length at which the background copy finishes the log between
    // two writes) because that copy, with its disk sync, lands inside one commit and delays every frame behind it. From then on no background copy is started, so at most the one in progress can hold
    // the writer's copy back, to its next commit. A checkpointer without a connection of its own leaves every copy
    // to the writer, as SQLite's automatic checkpoint does.
    if (c->failed_.load() ||
        static_cast<std::int64_t>(frames) >= static_cast<std::int64_t>(c->pages_) * kInlineFactor) {
      c->writerCopies_ = true;
      {
        std::lock_guard lock(c->mutex_);
        c->requested_ = false;
      }
      std::unique_lock copying(c->copyMutex_, std::try_to_lock);
      if (copying.owns_lock()) sqlite3_wal_checkpoint_v2(writer, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    if (c->writerCopies_) return SQLITE_OK;
    // Requests made while a copy runs fold into one more copy after it.
    {
      std::lock_guard lock(c->mutex_);
      c->requested_ = true;
    }
    c->wake_.notify_one();
    return SQLITE_OK;
  }

  std::int64_t count() const { return count_.load(); }
  std::int64_t finished() const { return finished_.load(); }

 private:
  void run() {
    // The pool's threads are background work at the kernel's default slice, whichever thread opened the pool or
    // first wrote to it (a thread's slice passes to the threads it starts); the writer wakes them at every commit,
    // and their wake-ups do not take its processor from it.
    platform::runAsBackgroundWork();
    std::unique_ptr<SqliteConnection> db;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return requested_ || stopping_; });
      if (stopping_) break;
      requested_ = false;
      lock.unlock();
      try {
        if (!db) db = SqliteConnection::open(path_);
        if (copy(*db, false) == Copy::done) finishWhileWriterIsIdle(*db);
      } catch (...) {
        platform::logCaughtFailure(storeLog(), "background checkpoint");
        failed_.store(true);
      }
      lock.lock();
    }
    lock.unlock();
    db.reset();
  }

  enum class Copy { done, writerBusy, failed };

  // One passive copy of the log into the database; with the writer held, only if it is idle and no write waits for
  // it or is about to.
  Copy copy(SqliteConnection& db, bool holdingTheWriter) {
    std::lock_guard copying(copyMutex_);
    const OwnActivity activity(activity_, ended_);
    std::unique_lock writer(writerMutex_, std::defer_lock);
    if (holdingTheWriter && (!writer.try_lock() || !pool_.writerIsIdle())) return Copy::writerBusy;
    // While it holds the writer, the copy's disk sync returning takes the processor as the writer's own work would:
    // as background work it could wait behind other programs for ticks, and the writer with it.
    struct UsualWhileHeld {
      bool held;
      explicit UsualWhileHeld(bool h) : held(h) {
        if (held) platform::runAsUsualWork();
      }
      ~UsualWhileHeld() {
        if (held) platform::runAsBackgroundWork();
      }
    } usualWhileHeld(holdingTheWriter);
    if (sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK) {
      return Copy::failed;
    }
    ++count_;
    if (holdingTheWriter) {
      // Every page is copied and no commit can come before the writer is released: the requests made so far are
      // answered, and the next commit starts the log over.
      ++finished_;
      std::lock_guard lock(mutex_);
      requested_ = false;
    }
    return Copy::done;
  }

  // The commits made while the bulk was copied are left in the log (a copy takes what was committed when it began),
  // and while commits follow each other a copy never sees the log quiet. Their pages are copied with the writer held,
  // at a moment when no write holds the writer, waits for it or is about to (no upkeep hold: no stream frame queued),
  // so that the next write finds every page copied and starts the log over. Copying what is left is a few commits'
  // pages, but it ends with the database file's disk sync, which the next write then waits for; so it is made only
  // once no write has ended for the quiet interval (a pause in the writes), or once the log has grown to its bound
  // (kRestartFactor times the pages that start a copy). A steady stream of writes, idle only between two of them,
  // thus waits for none of it until the log is that long. A copy that finds every page copied writes and syncs
  // nothing. Meanwhile no copy runs merely because commits come (each with its two syncs beside theirs), unless the
  // log grows by the pages that start a copy again: then the bulk is copied again without the writer, so that what
  // is left to copy with it held stays small. Once the log has started over, the round is over.
  void finishWhileWriterIsIdle(SqliteConnection& db) {
    int copiedUpTo = logFrames_.load();
    const auto restartAt = static_cast<std::int64_t>(pages_) * kRestartFactor;
    for (;;) {
      bool finish = false;
      {
        pool_.idleWriterWanted_.store(true);
        std::unique_lock lock(pool_.idleWriter_.mutex);
        for (;;) {
          const int frames = logFrames_.load();
          if (stopping() || frames < copiedUpTo || frames - copiedUpTo >= pages_) break;
          if (!pool_.writerIsIdle()) {
            pool_.idleWriter_.changed.wait(lock);
            continue;
          }
          const auto quietFrom = std::chrono::steady_clock::time_point(
                                     std::chrono::steady_clock::duration(pool_.lastWriteEnded_.load())) +
                                 quiet_;
          if (frames >= restartAt || std::chrono::steady_clock::now() >= quietFrom) {
            finish = true;
            break;
          }
          // A write that ends meanwhile wakes this wait, and the quiet interval counts from its end.
          pool_.idleWriter_.changed.wait_until(lock, quietFrom);
        }
        pool_.idleWriterWanted_.store(false);
      }
      if (stopping() || logFrames_.load() < copiedUpTo) return;
      if (!finish) {
        copiedUpTo = logFrames_.load();
        if (copy(db, false) == Copy::failed) return;
        continue;
      }
      switch (copy(db, true)) {
        case Copy::done:
        case Copy::failed:
          return;
        case Copy::writerBusy:
          // Taken again in between: wait for the next idle moment, not at once.
          std::this_thread::sleep_for(kRetryPause);
          break;
      }
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  static constexpr int kRestartFactor = 16;
  static constexpr int kInlineFactor = 2 * kRestartFactor;
  static constexpr std::chrono::microseconds kRetryPause{200};

  SqlitePool& pool_;
  std::string path_;
  int pages_;
  std::chrono::microseconds quiet_;
  std::atomic<int>& activity_;
  std::atomic<std::uint64_t>& ended_;
  std::mutex& writerMutex_;  // the pool's: held, no commit of the writer can begin
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::mutex copyMutex_;       // held by whoever copies the log
  bool writerCopies_ = false;  // touched by the writer's hook only
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> count_{0};
  std::atomic<std::int64_t> finished_{0};
  std::atomic<int> logFrames_{0};  // the log's length in pages after the last commit
};

// Syncs the write-ahead log on a thread of its own for commits made without their sync (writeAwaitingSync), so the
// writer can go on with its next transaction while the disk syncs the last one. Requests that come while a sync
// runs fold into the next one: a sync of the file covers every commit written into it before the sync began.
//
// Why this is as durable as the commit's own sync: such a commit's pages are in the log file (written, not yet
// synced) when its ticket is taken, and the log's pages only ever leave it through a checkpoint, which syncs the log
// before it copies and the database file after it, and the log starts over only once every page is copied. So
// either the sync here reaches the pages in the log, or a checkpoint already made them durable in the database
// (where the log is gone: the last connection to close copies it all back first). A sync that fails leaves every
// ticket from then on failed: after a failed sync the kernel may have dropped pages a later sync no longer sees.
// Writes after that no longer leave their sync here (usable() is false): each commits with SQLite's own sync, so
// whether it is stored is SQLite's answer, as for any other write.
class SqlitePool::LogSyncer {
 public:
  LogSyncer(std::string path, std::function<int(int)> syncFd) : path_(std::move(path)), syncFd_(std::move(syncFd)) {}
  ~LogSyncer() { stop(); }

  // Whether a commit may leave its sync here: no sync has failed and the pool is not closing.
  bool usable() {
    std::lock_guard lock(mutex_);
    return failedFrom_ == 0 && !stopping_;
  }

  // A ticket for a sync of everything written to the log so far; only after usable() answered true for this commit
  // (both asked with the writer held, and the pool stops this syncer only with the writer held).
  std::uint64_t request() {
    std::lock_guard lock(mutex_);
    if (stopping_) throw SqliteError(SQLITE_MISUSE, "database is closed");
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    ++requested_;
    HeldWakeUps::wakeOrHold([this] { wake_.notify_all(); });
    return requested_;
  }

  void wait(std::uint64_t ticket) {
    if (ticket == 0) return;
    std::unique_lock lock(mutex_);
    synced_.wait(lock, [&] { return done_ >= ticket || (stopped_ && done_ < ticket); });
    if (failedFrom_ != 0 && ticket >= failedFrom_) throw SqliteError(SQLITE_IOERR_FSYNC, failure_);
    if (done_ < ticket) throw SqliteError(SQLITE_MISUSE, "database is closed");
  }

  std::int64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  std::uint64_t lastRequested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

  // Finishes the syncs asked for so far, then ends the thread.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    stopped_ = true;
    synced_.notify_all();
  }

  // Whether syncFileOnce has synced the file and its folder.
  bool fileSynced() const { return folderSynced_.load(); }

  // Syncs the file and its folder, the first time only, so the files this run made are found there after a power
  // cut: one made anew had its first page written without a sync (switchToWriteAheadLog), and the log's commits are
  // read back only through it. Empty on success. Any thread.
  std::string syncFileOnce() {
    if (folderSynced_.load()) return {};
    const int file = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return "cannot open the cache file to sync it: " + std::string(std::strerror(errno));
    const bool fileSynced = ::fdatasync(file) == 0;
    const int fileError = errno;
    ::close(file);
    if (!fileSynced) return "the cache file's disk sync failed: " + std::string(std::strerror(fileError));
    const auto slash = path_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return "cannot open the cache's folder to sync it: " + std::string(std::strerror(errno));
    const bool synced = ::fsync(dir) == 0;
    const int folderError = errno;
    ::close(dir);
    if (!synced) return "the cache folder's disk sync failed: " + std::string(std::strerror(folderError));
    folderSynced_.store(true);
    return {};
  }

 private:
  void run() {
    platform::runAsBackgroundWork();  // started by the writing thread: see Checkpointer::run
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return requested_ > done_ || stopping_; });
      if (requested_ == done_) return;  // stopping, nothing owed
      const std::uint64_t target = requested_;
      lock.unlock();
      const std::string failure = syncFile();
      lock.lock();
      if (!failure.empty() && failedFrom_ == 0) {
        failedFrom_ = done_ + 1;
        failure_ = failure;
      }
      done_ = target;
      ++count_;
      synced_.notify_all();
    }
  }

  // Empty when the log's pages are on the disk. The first sync also syncs the file and the folder (syncFileOnce).
  std::string syncFile() {
    const std::string log = path_ + "-wal";
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // No log: the last connection copied it back into the database, and synced that, before removing it.
      if (errno == ENOENT) return {};
      return "cannot open the write-ahead log to sync it: " + std::string(std::strerror(errno));
    }
    const int error = syncFd_ ? syncFd_(fd) : (::fdatasync(fd) == 0 ? 0 : errno);
    ::close(fd);
    if (error != 0) return "the write-ahead log's disk sync failed: " + std::string(std::strerror(error));
    return syncFileOnce();
  }

  const std::string path_;
  const std::function<int(int)> syncFd_;
  std::atomic<bool> folderSynced_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable synced_;
  std::thread thread_;
  std::uint64_t requested_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t failedFrom_ = 0;  // the first ticket whose sync failed; 0: none
  std::string failure_;
  std::int64_t count_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
};

// Runs the pool's idle step on the writer connection once the writer has been idle for a while (see Configuration).
// Every write ends with wrote(); the worker then waits until no write has ended for `idleAfter`, takes the writer
// only when no write wants it and no upkeep hold is in place, and runs steps until one answers that nothing remains
// or a write comes. A write or the release of the last hold asks again (wrote()); a step that found the writer taken
// by the pool's own checkpointer, or that failed, is tried again by the worker itself (a failure after a growing
// pause), so upkeep never stops merely because no write follows.
class SqlitePool::IdleWorker {
 public:
  IdleWorker(SqlitePool& pool, std::function<bool(SqliteConnection&)> step, std::chrono::microseconds idleAfter,
             std::chrono::microseconds idleAfterHold)
      : pool_(pool), step_(std::move(step)), idleAfter_(idleAfter), idleAfterHold_(idleAfterHold) {
    thread_ = std::thread([this] { run(); });
  }
  ~IdleWorker() { stop(); }

  // Waits for a step in progress and ends the worker; a waitUntilDone() in progress returns.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    settled_.notify_all();
    std::lock_guard joining(joinMutex_);
    if (thread_.joinable()) thread_.join();
  }

  // Called by the writer (holding the pool's writer mutex) after each write, and when the last upkeep hold goes.
  // Answers whether the worker is to be woken (wake()).
  bool wrote(bool held = false) {
    std::lock_guard lock(mutex_);
    // The later deadline wins: a write that ends after the last hold went does not shorten the wait after it.
    auto now = std::chrono::steady_clock::now();
    if (held) now += std::max(idleAfterHold_ - idleAfter_, std::chrono::microseconds{0});
    lastWrite_ = std::max(lastWrite_, now);
    done_ = false;
    return !std::exchange(pending_, true);
  }
  void wake() { wake_.notify_one(); }

  std::int64_t count() const { return count_.load(); }

  bool waitUntilDone() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] {
      return stopping_ || failuresInARow_ >= kFailuresReported || (!pending_ && !running_ && done_);
    });
    return failuresInARow_ < kFailuresReported;
  }

 private:
  enum class Outcome { done, more, skipped, retry, failed };

  void run() {
    platform::runAsBackgroundWork();  // see Checkpointer::run
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return pending_ || stopping_; });
      // The writer must have been idle for the whole interval; a write that ends meanwhile moves the deadline.
      while (!stopping_) {
        const auto due = lastWrite_ + idleAfter_ + pause_;
        if (std::chrono::steady_clock::now() >= due) break;
        wake_.wait_until(lock, due);
      }
      if (stopping_) break;
      pending_ = false;
      running_ = true;
      lock.unlock();
      const Outcome outcome = attempt();
      lock.lock();
      running_ = false;
      switch (outcome) {
        case Outcome::done:
        case Outcome::more:
          failuresInARow_ = 0;
          pause_ = {};
          if (outcome == Outcome::more) {
            pending_ = true;
          } else if (!pending_) {
            done_ = true;
          }
          break;
        case Outcome::skipped:
          break;
        case Outcome::retry:
          pending_ = true;
          lastWrite_ = std::max(lastWrite_, std::chrono::steady_clock::now());
          break;
        case Outcome::failed:
          ++failuresInARow_;
          pause_ = std::min<std::chrono::microseconds>(std::max<std::chrono::microseconds>(pause_ * 2, kFirstPause),
                                                       kLongestPause);
          pending_ = true;
          lastWrite_ = std::max(lastWrite_, std::chrono::steady_clock::now());
          break;
      }
      settled_.notify_all();
    }
    lock.unlock();
    settled_.notify_all();
  }

  Outcome attempt() {
    // The release of the last hold asks again. A write that wants the writer may already have ended with wrote()
    // and be about to leave (its thread descheduled in between), so that case is tried again after the interval, as
    // is a writer held by the checkpointer for a moment.
    if (pool_.upkeepHolds_.load() != 0) return Outcome::skipped;
    if (pool_.writersWanting_.load() != 0) return Outcome::retry;
    std::unique_lock writer(pool_.writerMutex_, std::try_to_lock);
    if (!writer.owns_lock()) return Outcome::retry;
    if (!pool_.writer_) return Outcome::done;  // closed
    if (pool_.upkeepHolds_.load() != 0) return Outcome::skipped;
    try {
      const bool more = stepWithoutDiskSync(*pool_.writer_);
      ++count_;
      return more ? Outcome::more : Outcome::done;
    } catch (...) {
      // Writes go on either way; the step is tried again after a pause.
      platform::logCaughtFailure(storeLog(), "idle upkeep step");
      return Outcome::failed;
    }
  }

  // Upkeep only rearranges what earlier commits made durable, so its commits do not wait for a disk sync: a crash or
  // power cut can only undo steps, which are then run again, never a write. The next write's sync covers the
  // log pages of the steps before it. The writer's own setting is back in place before any write can take it.
  bool stepWithoutDiskSync(SqliteConnection& db) {
    return withoutDiskSync(db, true, [&] { return step_(db); });
  }

  static constexpr std::chrono::microseconds kFirstPause{10'000};
  static constexpr std::chrono::microseconds kLongestPause{1'000'000};
  static constexpr int kFailuresReported = 5;

  SqlitePool& pool_;
  std::function<bool(SqliteConnection&)> step_;
  std::chrono::microseconds idleAfter_;
  std::chrono::microseconds idleAfterHold_;
  std::thread thread_;
  std::mutex joinMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;  // a step ended, or the worker stops
  bool pending_ = false;
  bool running_ = false;
  bool done_ = true;  // the last step answered that nothing remains, and no write came since
  bool stopping_ = false;
  int failuresInARow_ = 0;
  std::chrono::microseconds pause_{0};  // added to the idle interval after failed steps
  std::chrono::steady_clock::time_point lastWrite_;
  std::atomic<std::int64_t> count_{0};
};

SqlitePool::SqlitePool(const std::string& path, Configuration configuration)
    : path_(path), configuration_(std::move(configuration)) {
  if (configuration_.maximumReaderCount < 1) configuration_.maximumReaderCount = 1;
  logSyncer_ = std::make_unique<LogSyncer>(path_, configuration_.syncLogFile);
  writer_ = SqliteConnection::open(path);
  madeAnew_ = switchToWriteAheadLog(*writer_);
  if (configuration_.relaxedSync) writer_->executeScript("PRAGMA synchronous = NORMAL");
  sqlite3_busy_handler(writer_->handle(), &SqlitePool::writerBusy, this);
  if (configuration_.checkpointPages > 0) {
    checkpointer_ = std::make_unique<Checkpointer>(*this, path_, configuration_.checkpointPages,
                                                   configuration_.checkpointAfterQuiet);
    // Replaces SQLite's automatic checkpoint on this connection.
    sqlite3_wal_hook(writer_->handle(), &Checkpointer::walHook, checkpointer_.get());
  }
  if (configuration_.prepareWriter) configuration_.prepareWriter(*writer_);
  if (configuration_.idleStep) {
    idleWorker_ = std::make_shared<IdleWorker>(*this, configuration_.idleStep, configuration_.idleAfter,
                                               configuration_.idleAfterHold);
  }
}

// A lock held by another process still fails the write at once. Only while a connection of this
// pool is reading or copying the log, or when one of them finished since the write began (its lock
// may be the one that refused the write), does the writer try again. Such a connection holds the
// lock for microseconds of its own work, but on a busy machine its thread can be descheduled while
// holding it, so the wait is bounded by time (half a second), not by a count of quick attempts.
int SqlitePool::writerBusy(void* self, int attempts) {
  auto* pool = static_cast<SqlitePool*>(self);
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  if (attempts == 0) pool->writerBusySince_ = now;
  if (now - pool->writerBusySince_ > kOwnLockWaitMicroseconds) return 0;
  if (pool->ownActivity_.load() == 0) {
    const std::uint64_t ended = pool->ownActivityEnded_.load();
    if (ended == pool->ownActivityEndedSeen_) return 0;
    pool->ownActivityEndedSeen_ = ended;  // one more try for each own activity that ended meanwhile
  }
  if (attempts < 10) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(attempts < 100 ? 20 : 200));
  }
  return 1;
}

std::int64_t SqlitePool::idleStepCount() const {
  std::lock_guard lock(idleWorkerMutex_);
  return idleWorker_ ? idleWorker_->count() : 0;
}

bool SqlitePool::waitUntilUpkeepIsDone() {
  HeldWakeUps::sendHeld();
  std::shared_ptr<IdleWorker> worker;
  {
    std::lock_guard lock(idleWorkerMutex_);
    worker = idleWorker_;
  }
  return worker ? worker->waitUntilDone() : true;
}

void SqlitePool::holdUpkeep() { ++upkeepHolds_; }

bool SqlitePool::writerIsIdle() const { return writersWanting_.load() == 0 && upkeepHolds_.load() == 0; }

void SqlitePool::writerMayBeIdle() {
  if (idleWriterWanted_.load()) HeldWakeUps::wakeOrHold([this] { idleWriter_.notify(); });
}

void SqlitePool::releaseUpkeep() {
  if (--upkeepHolds_ != 0) return;
  writerMayBeIdle();
  std::lock_guard lock(idleWorkerMutex_);
  if (idleWorker_ && idleWorker_->wrote(true)) {
    HeldWakeUps::wakeOrHold([worker = idleWorker_] { worker->wake(); });
  }
}

std::int64_t SqlitePool::backgroundCheckpointCount() {
  std::lock_guard lock(writerMutex_);
  return checkpointer_ ? checkpointer_->count() : 0;
}

std::int64_t SqlitePool::logFinishedCount() {
  std::lock_guard lock(writerMutex_);
  return checkpointer_ ? checkpointer_->finished() : 0;
}

SqlitePool::~SqlitePool() {
  try {
    close();
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "closing the pool");
  }
}

int SqlitePool::openReaderCount() const {
  std::lock_guard lock(readersMutex_);
  return openReaders_;
}

std::unique_ptr<SqliteConnection> SqlitePool::takeReader() {
  std::unique_lock lock(readersMutex_);
  for (;;) {
    if (closed_) closedError();
    if (!idleReaders_.empty()) {
      auto reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return reader;
    }
    if (openReaders_ < configuration_.maximumReaderCount) {
      ++openReaders_;
      lock.unlock();
      try {
        return SqliteConnection::open(path_, SqliteConnection::OpenMode::readOnly);
      } catch (...) {
        lock.lock();
        --openReaders_;
        readerAvailable_.notify_one();
        throw;
      }
    }
    readerAvailable_.wait(lock);
  }
}

void SqlitePool::giveBackReader(std::unique_ptr<SqliteConnection> reader) {
  std::lock_guard lock(readersMutex_);
  if (closed_) {
    --openReaders_;
    reader.reset();
  } else {
    idleReaders_.push_back(std::move(reader));
  }
  readerAvailable_.notify_one();
}

void SqlitePool::withReader(const std::function<void(SqliteConnection&)>& body) {
  const OwnActivity activity(ownActivity_, ownActivityEnded_);
  auto reader = takeReader();
  struct Return {
    SqlitePool* pool;
    std::unique_ptr<SqliteConnection>* reader;
    ~Return() { pool->giveBackReader(std::move(*reader)); }
  } giveBack{this, &reader};
  body(*reader);
}

void SqlitePool::withWriter(const std::function<void(SqliteConnection&)>& body) {
  ++writersWanting_;
  struct Wanting {
    SqlitePool& pool;
    ~Wanting() {
      pool.lastWriteEnded_.store(std::chrono::steady_clock::now().time_since_epoch().count());
      --pool.writersWanting_;
      pool.writerMayBeIdle();
    }
  } wanting{*this};
  std::lock_guard lock(writerMutex_);
  if (!writer_) closedError();
  ownActivityEndedSeen_ = ownActivityEnded_.load();
  struct Wrote {
    const std::shared_ptr<IdleWorker>& worker;
    ~Wrote() {
      if (worker && worker->wrote()) HeldWakeUps::wakeOrHold([worker = worker] { worker->wake(); });
    }
  } wrote{idleWorker_};
  body(*writer_);
}

void SqlitePool::endUpkeep() {
  std::shared_ptr<IdleWorker> idleWorker;
  {
    std::lock_guard lock(writerMutex_);
    std::lock_guard worker(idleWorkerMutex_);
    idleWorker = std::move(idleWorker_);
  }
  if (idleWorker) idleWorker->stop();  // waits for a step in progress
}

void SqlitePool::close() {
  HeldWakeUps::sendHeld();
  {
    // The syncs owed so far first; with the writer held, so no commit can take a ticket the syncer would not serve.
    std::lock_guard lock(writerMutex_);
    logSyncer_->stop();
  }
  endUpkeep();
  std::unique_ptr<Checkpointer> checkpointer;
  {
    std::lock_guard lock(writerMutex_);
    if (writer_) sqlite3_wal_hook(writer_->handle(), nullptr, nullptr);
    checkpointer = std::move(checkpointer_);
  }
  checkpointer.reset();  // waits for a checkpoint in progress
  {
    std::lock_guard lock(readersMutex_);
    closed_ = true;
    openReaders_ -= static_cast<int>(idleReaders_.size());
    idleReaders_.clear();
    readerAvailable_.notify_all();
  }
  std::lock_guard lock(writerMutex_);
  writer_.reset();
}

std::int64_t relaxDiskSync(SqliteConnection& db, bool relax) {
  const auto level = relax ? db.fetchInt64("PRAGMA synchronous").value_or(2) : 0;
  if (level > 1) db.executeScript("PRAGMA synchronous = NORMAL");
  return level;
}

void restoreDiskSync(SqliteConnection& db, std::int64_t level) noexcept {
  if (level <= 1) return;
  try {
    db.executeScript("PRAGMA synchronous = " + std::to_string(level));
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "restoring the writer's disk sync");
  }
}

void SqliteDatabaseWriter::writeWithoutDiskSync(const std::function<void(SqliteConnection&)>& body) {
  try {
    withWriter([&](SqliteConnection& db) {
      // Only over a write-ahead log: a rollback journal without its sync can leave a torn file after a power cut.
      const bool logged = db.fetchText("PRAGMA journal_mode").value_or("") == "wal";
      withoutDiskSync(db, logged,
                      [&] { db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] { body(db); }); });
    });
    noteWriteSuccess();
  } catch (const SqliteError& e) {
    noteWriteFailure(e);
    throw;
  }
}

SqliteDatabaseWriter::HeldWakeUps::HeldWakeUps() {
  if (heldWakeUps) return;
  outermost_ = true;
  heldWakeUps = &wakes_;
}

SqliteDatabaseWriter::HeldWakeUps::~HeldWakeUps() {
  if (!outermost_) return;
  heldWakeUps = nullptr;
  for (const auto& wake : wakes_) wake();
}

void SqliteDatabaseWriter::HeldWakeUps::wakeOrHold(std::function<void()> wake) {
  if (heldWakeUps) {
    heldWakeUps->push_back(std::move(wake));
  } else {
    wake();
  }
}

void SqliteDatabaseWriter::HeldWakeUps::sendHeld() noexcept {
  if (!heldWakeUps) return;
  auto wakes = std::move(*heldWakeUps);
  heldWakeUps->clear();
  for (const auto& wake : wakes) wake();
}

std::uint64_t SqliteDatabaseWriter::writeAwaitingSync(const std::function<void(SqliteConnection&)>& body) {
  try {
    std::uint64_t ticket = 0;
    withWriter([&](SqliteConnection& db) {
      // Only a writer whose owner can sync its log apart, and that syncs at its commits over a write-ahead log, owes
      // a sync: with a rollback journal a commit without its sync can leave a torn file, and a writer set to NORMAL
      // or OFF never syncs at a commit anyway.
      const bool owes = canSyncLogApart() && db.fetchInt64("PRAGMA synchronous").value_or(2) > 1 &&
                        db.fetchText("PRAGMA journal_mode").value_or("") == "wal";
      if (!owes) {
        db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] { body(db); });
        return;
      }
      withoutDiskSync(db, true,
                      [&] { db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] { body(db); }); });
      // Taken after the commit, on the writer: the sync begins after the commit's pages were written.
      ticket = owedLogSync();
    });
    noteWriteSuccess();
    return ticket;
  } catch (const SqliteError& e) {
    noteWriteFailure(e);
    throw;
  }
}

bool SqlitePool::canSyncLogApart() const { return logSyncer_->usable(); }

std::uint64_t SqlitePool::owedLogSync() { return logSyncer_->request(); }

// A write's commit syncs the log only: in a file made anew its first page and the folder's entries wait for the
// first log sync, so the first write does that sync itself unless it was made. A writer that does not sync at its
// commits promises no more.
void SqlitePool::afterSyncedCommit() {
  if (!madeAnew_ || configuration_.relaxedSync || logSyncer_->fileSynced()) return;
  const std::string failure = logSyncer_->syncFileOnce();
  if (!failure.empty()) throw SqliteError(SQLITE_IOERR_FSYNC, failure);
}

bool SqlitePool::fileOnDisk() const { return !madeAnew_ || logSyncer_->fileSynced(); }

std::int64_t SqlitePool::logSyncCount() const { return logSyncer_->count(); }

std::uint64_t SqlitePool::lastOwedLogSync() const { return logSyncer_->lastRequested(); }

void SqlitePool::syncLog(std::uint64_t ticket) {
  HeldWakeUps::sendHeld();
  try {
    logSyncer_->wait(ticket);
  } catch (const SqliteError& e) {
    noteWriteFailure(e);
    throw;
  }
}

void SqliteDatabaseWriter::setWriteFailureObserver(std::function<void(const SqliteError&)> observer) {
  auto shared = observer ? std::make_shared<const std::function<void(const SqliteError&)>>(std::move(observer))
                         : nullptr;
  std::lock_guard lock(writeFailureMutex_);
  writeFailureObserver_ = std::move(shared);
}

bool SqliteDatabaseWriter::isStorageFailure(const SqliteError& e) {
  switch (e.resultCode()) {
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

void SqliteDatabaseWriter::setWriteRecoveryObserver(std::function<void()> observer) {
  auto shared = observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
  std::lock_guard lock(writeFailureMutex_);
  writeRecoveryObserver_ = std::move(shared);
}

void SqliteDatabaseWriter::noteWriteFailure(const SqliteError& e) const {
  if (!isStorageFailure(e)) return;
  std::shared_ptr<const std::function<void(const SqliteError&)>> observer;
  {
    std::lock_guard lock(writeFailureMutex_);
    storageFailing_.store(true);
    observer = writeFailureObserver_;
  }
  if (observer) (*observer)(e);
}

void SqliteDatabaseWriter::noteRecovery() const {
  std::shared_ptr<const std::function<void()>> observer;
  {
    std::lock_guard lock(writeFailureMutex_);
    // Failure and recovery are told in the order the writes ended: both are decided under this lock.
    if (!storageFailing_.exchange(false)) return;
    observer = writeRecoveryObserver_;
  }
  if (observer) (*observer)();
}

bool SqliteDatabaseWriter::retryAfterStorageFailure() {
  if (!storageFailing()) return true;
  try {
    return write([](SqliteConnection& db) {
      // The file's own limit: SQLite refuses a page past it as it refuses one the disk has no room for.
      const auto pages = db.fetchInt64("PRAGMA page_count").value_or(0);
      const auto limit = db.fetchInt64("PRAGMA max_page_count").value_or(0);
      if (limit > 0 && pages >= limit) throw SqliteError(SQLITE_FULL, "database or disk is full");
      if (const char* file = sqlite3_db_filename(db.handle(), "main"); file && *file) {
        std::error_code ec;
        const auto space = std::filesystem::space(std::filesystem::path(file).parent_path(), ec);
        if (!ec && space.available < minimumFreeBytes) throw SqliteError(SQLITE_FULL, "database or disk is full");
      }
      // Rewriting the version as it is dirties the header page: the commit has to reach the file.
      const auto version = db.fetchInt64("PRAGMA user_version").value_or(0);
      db.executeScript("PRAGMA user_version = " + std::to_string(version));
      return true;
    });
  } catch (const SqliteError&) {
    return false;
  }
}

std::unique_ptr<SqliteQueue> SqliteQueue::inMemory() {
  return std::make_unique<SqliteQueue>(SqliteConnection::openInMemory());
}

SqliteQueue::SqliteQueue(std::unique_ptr<SqliteConnection> connection) : connection_(std::move(connection)) {}

// The one connection serves reads and writes alike, one at a time.
void SqliteQueue::withReader(const std::function<void(SqliteConnection&)>& body) { withWriter(body); }

void SqliteQueue::withWriter(const std::function<void(SqliteConnection&)>& body) {
  std::lock_guard lock(mutex_);
  if (!connection_) closedError();
  body(*connection_);
}

void SqliteQueue::close() {
  std::lock_guard lock(mutex_);
  connection_.reset();
}

}  // namespace DrevanKit
