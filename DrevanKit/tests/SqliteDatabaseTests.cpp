#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <set>
#include <thread>
#include <vector>

#include "FaultyFiles.h"
#include "TestSupport/ChildTest.h"
#include "DrevanKit/SqliteLogBuffer.h"
#include "DrevanKit/SqlitePool.h"
#include "Platform/ThreadName.h"
#include "Platform/TimeSlice.h"

using namespace DrevanKit;

// SQLite is set up before its first use to keep no memory statistics (each would cost every allocation a
// process-wide lock): after a connection has written rows, none are counted.
TEST(SqliteConnectionTest, SqliteKeepsNoMemoryStatistics) {
  auto db = SqliteConnection::openInMemory();
  db->executeScript("CREATE TABLE t (x TEXT)");
  for (int i = 0; i < 100; ++i) db->execute("INSERT INTO t VALUES (?)", sqlArgs(std::string(4000, 'x')));
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST(SqliteConnectionTest, StatementsBindRowsAndErrors) {
  auto db = SqliteConnection::openInMemory();
  db->executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB)");
  db->execute("INSERT INTO t (id, name, score, data) VALUES (?, ?, ?, ?)",
              sqlArgs(1, "a'; DROP TABLE t; --", 2.5, SqlBlob{std::string("\0x", 2)}));
  db->execute("INSERT INTO t (id, name, score, data) VALUES (?, ?, ?, ?)",
              sqlArgs(2, std::optional<std::string>{}, sqlNull(), sqlNull()));
  EXPECT_EQ(db->changes(), 1);
  auto rows = db->fetchAll<std::string>("SELECT * FROM t ORDER BY id", {}, [](const SqliteRow& r) {
    return r.nullableText("name").value_or("<null>") + "|" + std::to_string(r.nullableReal("score").value_or(-1));
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"a'; DROP TABLE t; --|2.500000", "<null>|-1.000000"}));
  EXPECT_EQ(db->fetchOne<SqlBlob>("SELECT data FROM t WHERE id = 1", {}, [](const SqliteRow& r) { return r.blob(0); }),
            SqlBlob{std::string("\0x", 2)});

  EXPECT_THROW(db->execute("INSERT INTO t (id) VALUES (?)", sqlArgs(1, 2)), SqliteError);  // argument count
  try {
    db->execute("INSERT INTO t (id) VALUES (1)");
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.resultCode(), 19);
    EXPECT_EQ(e.extendedResultCode(), 1555);  // primary key
  }
  EXPECT_THROW(db->execute("SELECT nope FROM t"), SqliteError);

  // Reading a required column that holds NULL, or text as a number, fails the decode.
  db->forEachRow("SELECT name, score FROM t WHERE id = 2", {}, [](const SqliteRow& r) {
    EXPECT_THROW(r.requiredText("name"), SqliteError);
    EXPECT_THROW(r.requiredInt64("missing"), SqliteError);
  });
  db->forEachRow("SELECT 'x' AS v, 2.0 AS w, 2.5 AS z", {}, [](const SqliteRow& r) {
    EXPECT_THROW(r.requiredInt64("v"), SqliteError);
    EXPECT_EQ(r.requiredInt64("w"), 2);
    EXPECT_THROW(r.requiredInt64("z"), SqliteError);
  });
}

// Parameters bound one at a time take each storage class, text read in place; a position the statement does not
// have is refused.
TEST(SqliteConnectionTest, ParametersBoundOneAtATime) {
  auto db = SqliteConnection::openInMemory();
  db->executeScript("CREATE TABLE t (a, b, c, d)");
  {
    auto stmt = db->prepare("INSERT INTO t VALUES (?, ?, ?, ?)", sqlArgs(0, 0, 0, 0));
    const std::string text("x\0y", 3);
    stmt.bindNullAt(1);
    stmt.bindInt64At(2, -7);
    stmt.bindDoubleAt(3, 2.5);
    stmt.bindBorrowedTextAt(4, text);
    stmt.run();
    EXPECT_THROW(stmt.bindInt64At(5, 1), SqliteError);
    EXPECT_THROW(stmt.bindBorrowedTextAt(0, text), SqliteError);
    stmt.clearBindings();
  }
  auto rows = db->fetchAll<std::string>("SELECT typeof(a), b, c, length(CAST(d AS BLOB)) FROM t", {},
                                        [](const SqliteRow& r) {
                                          return r.text(0) + "|" + std::to_string(r.int64(1)) + "|" +
                                                 std::to_string(r.real(2)) + "|" + std::to_string(r.int64(3));
                                        });
  EXPECT_EQ(rows, std::vector<std::string>{"null|-7|2.500000|3"});
}

// Borrowed values are read in place for each row, reused for the next, and dropped by clearBindings: the statement
// then binds NULL, and a later prepare through the cache binds its own copies again.
TEST(SqliteConnectionTest, BorrowedBindingsInsertEachRowAndClearToNull) {
  auto db = SqliteConnection::openInMemory();
  db->executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
  const std::string sql = "INSERT INTO t (id, name, data) VALUES (?, ?, ?)";
  {
    auto stmt = db->prepare(sql, sqlArgs(1, "first", SqlBlob{"one"}));
    stmt.run();
    SqlArguments values;
    for (int id = 2; id <= 3; ++id) {
      stmt.reset();
      values = sqlArgs(id, std::string(40, static_cast<char>('a' + id)), SqlBlob{std::string("\0b", 2)});
      stmt.bindBorrowed(values);
      stmt.run();
    }
    EXPECT_THROW(stmt.bindBorrowed(sqlArgs(1)), SqliteError);  // argument count
    stmt.reset();
    stmt.clearBindings();
    values.clear();
    // Every parameter is NULL now: the id takes the next rowid.
    stmt.run();
  }
  db->execute(sql, sqlArgs(9, "cached", sqlNull()));
  auto rows = db->fetchAll<std::string>("SELECT * FROM t ORDER BY id", {}, [](const SqliteRow& r) {
    return std::to_string(r.int64(0)) + "|" + r.nullableText("name").value_or("<null>") + "|" +
           (r.isNull(2) ? std::string("<null>") : std::to_string(r.blob(2).bytes.size()));
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"1|first|3", "2|" + std::string(40, 'c') + "|2",
                                            "3|" + std::string(40, 'd') + "|2", "4|<null>|<null>", "9|cached|<null>"}));
}

TEST(SqliteConnectionTest, CachedStatementUsedWhileAlreadyRunning) {
  auto db = SqliteConnection::openInMemory();
  db->executeScript("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  const std::string sql = "SELECT v FROM t WHERE v >= ? ORDER BY v";
  std::vector<std::int64_t> pairs;
  db->forEachRow(sql, sqlArgs(1), [&](const SqliteRow& outer) {
    const auto v = outer.int64(0);
    db->forEachRow(sql, sqlArgs(v), [&](const SqliteRow& inner) { pairs.push_back(v * 10 + inner.int64(0)); });
  });
  EXPECT_EQ(pairs, (std::vector<std::int64_t>{11, 12, 13, 22, 23, 33}));
}

TEST(SqliteConnectionTest, TransactionsCommitOrRollBack) {
  auto db = SqliteConnection::openInMemory();
  db->executeScript("CREATE TABLE t (v INTEGER)");
  EXPECT_THROW(db->inTransaction(SqliteConnection::TransactionKind::immediate,
                                 [&] {
                                   db->execute("INSERT INTO t VALUES (1)");
                                   throw std::runtime_error("stop");
                                 }),
               std::runtime_error);
  EXPECT_EQ(db->fetchInt64("SELECT COUNT(*) FROM t"), 0);
  EXPECT_FALSE(db->inTransaction());
  db->inTransaction(SqliteConnection::TransactionKind::immediate, [&] { db->execute("INSERT INTO t VALUES (1)"); });
  EXPECT_EQ(db->fetchInt64("SELECT COUNT(*) FROM t"), 1);
}

namespace {

class ScopedSqliteUmask {
 public:
  explicit ScopedSqliteUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedSqliteUmask() { ::umask(previous_); }
  ScopedSqliteUmask(const ScopedSqliteUmask&) = delete;
  ScopedSqliteUmask& operator=(const ScopedSqliteUmask&) = delete;

 private:
  mode_t previous_;
};

mode_t sqliteFileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

}  // namespace

// The cache holds conversation content: its database, log and shared-memory files are owner-only from the moment
// they exist, even under a umask that would let everyone read them.
TEST(SqlitePoolTest, NewDatabaseFilesAreOwnerOnlyWhateverTheUmask) {
  QTemporaryDir dir;
  ScopedSqliteUmask permissive(0);
  const std::string path = dir.filePath("private.sqlite").toStdString();
  {
    SqlitePool pool(path);
    pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM t"); }), 1);
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
      EXPECT_EQ(sqliteFileMode(file), 0600u) << file;
    }
  }
  const std::string single = dir.filePath("single.sqlite").toStdString();
  SqliteConnection::open(single)->executeScript("CREATE TABLE t (v INTEGER)");
  EXPECT_EQ(sqliteFileMode(single), 0600u);
  // A read-only open creates nothing.
  const std::string absent = dir.filePath("absent.sqlite").toStdString();
  EXPECT_THROW(SqliteConnection::open(absent, SqliteConnection::OpenMode::readOnly), SqliteError);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(absent)));
}

TEST(SqlitePoolTest, ReadersAreBoundedAndSeeCommittedSnapshots) {
  QTemporaryDir dir;
  SqlitePool pool(dir.filePath("p.sqlite").toStdString());
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (v INTEGER)"); });

  // Eight concurrent reads share at most five reader connections.
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      pool.read([&](SqliteConnection& db) {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        db.fetchInt64("SELECT COUNT(*) FROM t");
        --inside;
        return 0;
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 5);
  EXPECT_LE(pool.openReaderCount(), 5);

  pool.write([&](SqliteConnection& db) {
    db.execute("INSERT INTO t VALUES (1)");
    EXPECT_EQ(pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM t"); }), 0);
  });
  EXPECT_EQ(pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM t"); }), 1);
  // Readers cannot write.
  EXPECT_THROW(pool.read([](SqliteConnection& r) { r.execute("INSERT INTO t VALUES (2)"); }), SqliteError);

  pool.close();
  try {
    pool.read([](SqliteConnection&) { return 0; });
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.resultCode(), 21);
  }
}

namespace {
std::int64_t synchronousMode(SqlitePool& pool) {
  std::int64_t mode = -1;
  pool.withWriter([&](SqliteConnection& db) { mode = db.fetchInt64("PRAGMA synchronous").value_or(-1); });
  return mode;
}
}  // namespace

TEST(SqlitePoolTest, WriterSyncMode) {
  QTemporaryDir dir;
  SqlitePool strict(dir.filePath("a.sqlite").toStdString());
  EXPECT_EQ(synchronousMode(strict), 2);  // FULL, SQLite's default
  SqlitePool::Configuration relaxedConfig;
  relaxedConfig.relaxedSync = true;
  SqlitePool relaxed(dir.filePath("b.sqlite").toStdString(), relaxedConfig);
  EXPECT_EQ(synchronousMode(relaxed), 1);  // NORMAL
}

// A write without the disk sync commits with NORMAL over the log, and the writer's own setting is back for the
// next write, also after a body that failed (rolled back). Without a log (a private in-memory database) the setting
// is left as it is.
TEST(SqlitePoolTest, WriteWithoutDiskSyncRelaxesOnlyItsOwnCommit) {
  QTemporaryDir dir;
  SqlitePool pool(dir.filePath("a.sqlite").toStdString());
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); });
  std::int64_t inside = -1;
  pool.writeWithoutDiskSync([&](SqliteConnection& db) {
    db.execute("INSERT INTO t VALUES (1)");
    inside = db.fetchInt64("PRAGMA synchronous").value_or(-1);
  });
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(synchronousMode(pool), 2);
  EXPECT_THROW(pool.writeWithoutDiskSync([](SqliteConnection& db) {
    db.execute("INSERT INTO t VALUES (2)");
    throw std::runtime_error("fails");
  }),
               std::runtime_error);
  EXPECT_EQ(synchronousMode(pool), 2);
  EXPECT_EQ(pool.read([](SqliteConnection& db) { return db.fetchInt64("SELECT group_concat(x) FROM t"); }), 1);

  auto memory = SqliteQueue::inMemory();
  memory->withWriter([](SqliteConnection& db) { db.executeScript("PRAGMA synchronous = FULL"); });
  memory->writeWithoutDiskSync(
      [&](SqliteConnection& db) { inside = db.fetchInt64("PRAGMA synchronous").value_or(-1); });
  EXPECT_EQ(inside, 2);
}

// A write awaiting its sync commits with NORMAL over the log and answers a ticket; the log's sync for it has run once
// syncLog returned, and the writer's own setting is back for the next write, also after a body that failed. A
// writer that does not sync at its commits (NORMAL) or has no log (a private in-memory database) owes no sync. A
// ticket is still answered after the pool closed.
TEST(SqlitePoolTest, WriteAwaitingSyncIsSyncedApartBeforeItCounts) {
  QTemporaryDir dir;
  SqlitePool pool(dir.filePath("a.sqlite").toStdString());
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); });
  std::int64_t inside = -1;
  const auto first = pool.writeAwaitingSync([&](SqliteConnection& db) {
    db.execute("INSERT INTO t VALUES (1)");
    inside = db.fetchInt64("PRAGMA synchronous").value_or(-1);
  });
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(synchronousMode(pool), 2);
  ASSERT_NE(first, 0u);
  pool.syncLog(first);
  EXPECT_GE(pool.logSyncCount(), 1);
  const auto second = pool.writeAwaitingSync([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (2)"); });
  EXPECT_GT(second, first);
  EXPECT_THROW(pool.writeAwaitingSync([](SqliteConnection& db) {
    db.execute("INSERT INTO t VALUES (3)");
    throw std::runtime_error("fails");
  }),
               std::runtime_error);
  EXPECT_EQ(synchronousMode(pool), 2);
  pool.syncLog(second);
  EXPECT_EQ(pool.read([](SqliteConnection& db) { return db.fetchText("SELECT group_concat(x) FROM t"); }), "1,2");
  const auto third = pool.writeAwaitingSync([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (4)"); });
  pool.close();
  EXPECT_NO_THROW(pool.syncLog(third));

  SqlitePool::Configuration relaxedConfig;
  relaxedConfig.relaxedSync = true;
  SqlitePool relaxed(dir.filePath("b.sqlite").toStdString(), relaxedConfig);
  EXPECT_EQ(relaxed.writeAwaitingSync([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); }),
            0u);
  EXPECT_EQ(relaxed.logSyncCount(), 0);

  auto memory = SqliteQueue::inMemory();
  memory->withWriter([](SqliteConnection& db) { db.executeScript("PRAGMA synchronous = FULL"); });
  EXPECT_EQ(memory->writeAwaitingSync([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); }),
            0u);

  // A writer with no syncer of its own over a file's log commits with its own sync: nothing is left owed that no one
  // would run.
  SqliteQueue file(SqliteConnection::open(dir.filePath("c.sqlite").toStdString()));
  file.withWriter([](SqliteConnection& db) { db.executeScript("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL"); });
  inside = -1;
  EXPECT_EQ(file.writeAwaitingSync([&](SqliteConnection& db) {
    db.executeScript("CREATE TABLE t (x INTEGER)");
    inside = db.fetchInt64("PRAGMA synchronous").value_or(-1);
  }),
            0u);
  EXPECT_EQ(inside, 2);
}

// A file the pool makes has its first page written without a disk sync. A write, which the writer syncs in the log
// only, counts as stored once the file and its folder are on the disk too, as does a write awaiting its sync once
// that sync returned; a write without its sync leaves them to a later one. A file that was there needs nothing
// more, and a writer that does not sync at its commits promises nothing.
TEST(SqlitePoolTest, TheFirstWriteToANewFileCountsOnceTheFileIsOnTheDisk) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("a.sqlite").toStdString();
  {
    SqlitePool pool(path);
    EXPECT_FALSE(pool.fileOnDisk());
    pool.writeWithoutDiskSync([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); });
    EXPECT_FALSE(pool.fileOnDisk());
    pool.write([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (1)"); });
    EXPECT_TRUE(pool.fileOnDisk());
    EXPECT_EQ(pool.logSyncCount(), 0) << "the write synced the file itself";
  }
  {
    SqlitePool reopened(path);
    EXPECT_TRUE(reopened.fileOnDisk());
    EXPECT_EQ(reopened.read([](SqliteConnection& db) { return db.fetchText("SELECT group_concat(x) FROM t"); }),
              "1");
  }

  SqlitePool awaiting(dir.filePath("b.sqlite").toStdString());
  const auto ticket =
      awaiting.writeAwaitingSync([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); });
  ASSERT_NE(ticket, 0u);
  awaiting.syncLog(ticket);
  EXPECT_TRUE(awaiting.fileOnDisk());

  SqlitePool::Configuration relaxedConfig;
  relaxedConfig.relaxedSync = true;
  SqlitePool relaxed(dir.filePath("c.sqlite").toStdString(), relaxedConfig);
  relaxed.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); });
  EXPECT_FALSE(relaxed.fileOnDisk());
}

// A write awaiting its sync is not done before the log's sync for it has returned: syncLog waits while the disk
// sync runs (here held until the test lets it go), and the ticket is served by that sync.
TEST(SqlitePoolTest, SyncLogWaitsForTheDiskSyncItsWriteOwes) {
  QTemporaryDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  bool syncing = false, released = false;
  SqlitePool::Configuration config;
  config.syncLogFile = [&](int) {
    std::unique_lock lock(mutex);
    syncing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return 0;
  };
  SqlitePool pool(dir.filePath("a.sqlite").toStdString(), config);
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); });
  const auto ticket = pool.writeAwaitingSync([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (1)"); });
  ASSERT_NE(ticket, 0u);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    pool.syncLog(ticket);
    returned = true;
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return syncing; });
    // The sync is inside the disk's call and cannot return before it is let go.
    EXPECT_FALSE(returned.load());
    released = true;
    changed.notify_all();
  }
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(pool.logSyncCount(), 1);
}

// A log sync that fails fails the writes it covers, for good, and tells the write-failure observer; later writes
// awaiting their sync then commit with the writer's own sync (they owe none), so the first that commits ends the
// failure as any write does and is stored. Before, every later write owed a sync that was failed in advance, so
// nothing written that way counted stored again while the cache said it had recovered.
TEST(SqlitePoolTest, AfterAFailedLogSyncWritesSyncThemselves) {
  QTemporaryDir dir;
  std::atomic<bool> failing{true};
  std::atomic<int> calls{0};
  SqlitePool::Configuration config;
  config.syncLogFile = [&](int) {
    ++calls;
    return failing.load() ? EIO : 0;
  };
  SqlitePool pool(dir.filePath("a.sqlite").toStdString(), config);
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER)"); });
  std::atomic<int> failures{0}, recoveries{0};
  pool.setWriteFailureObserver([&](const SqliteError&) { ++failures; });
  pool.setWriteRecoveryObserver([&] { ++recoveries; });

  const auto first = pool.writeAwaitingSync([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (1)"); });
  ASSERT_NE(first, 0u);
  EXPECT_THROW(pool.syncLog(first), SqliteError);
  EXPECT_TRUE(pool.storageFailing());
  EXPECT_EQ(failures.load(), 1);

  failing = false;
  std::int64_t inside = -1;
  const auto second = pool.writeAwaitingSync([&](SqliteConnection& db) {
    db.execute("INSERT INTO t VALUES (2)");
    inside = db.fetchInt64("PRAGMA synchronous").value_or(-1);
  });
  EXPECT_EQ(second, 0u) << "a write after a failed sync still left its sync to the failed syncer";
  EXPECT_EQ(inside, 2);
  EXPECT_NO_THROW(pool.syncLog(second));
  EXPECT_FALSE(pool.storageFailing());
  EXPECT_EQ(recoveries.load(), 1);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_THROW(pool.syncLog(first), SqliteError) << "the failed sync's writes may not be on the disk";
  EXPECT_EQ(pool.read([](SqliteConnection& db) { return db.fetchText("SELECT group_concat(x) FROM t"); }), "1,2");
}

// Many small commits, with reads between them, against a log bound of a few pages: the log is copied
// back and started over (it stays far below the pages written), nothing is lost, and closing the pool
// ends the checkpointer's connection too (the last connection removes the log file).
TEST(SqlitePoolTest, LogIsCopiedBackWithoutLosingCommits) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("c.sqlite").toStdString();
  const std::string wal = path + "-wal";
  constexpr int kCommits = 2000;
  SqlitePool::Configuration config;
  config.checkpointPages = 8;
  std::int64_t pageSize = 0;
  {
    SqlitePool pool(path, config);
    pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB)"); });
    pool.withWriter([&](SqliteConnection& db) { pageSize = db.fetchInt64("PRAGMA page_size").value_or(0); });
    ASSERT_GT(pageSize, 0);
    const SqlBlob blob{std::string(static_cast<std::size_t>(pageSize) + 100, 'x')};  // two pages a row
    for (int i = 1; i <= kCommits; ++i) {
      pool.write([&](SqliteConnection& db) { db.execute("INSERT INTO t (id, data) VALUES (?, ?)", sqlArgs(i, blob)); });
      if (i % 100 == 0) {
        EXPECT_EQ(pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM t"); }), i);
      }
    }
    ASSERT_TRUE(QFile::exists(QString::fromStdString(wal)));
    const auto framesInFile = static_cast<std::int64_t>(QFileInfo(QString::fromStdString(wal)).size()) / (pageSize + 24);
    EXPECT_LT(framesInFile, kCommits);  // without copying back it would hold at least two pages per commit
    pool.close();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(wal)));
  }
  SqlitePool reopened(path, config);
  EXPECT_EQ(reopened.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM t"); }), kCommits);
  EXPECT_EQ(reopened.read([](SqliteConnection& r) { return r.fetchInt64("SELECT SUM(length(data)) FROM t"); }),
            kCommits * (pageSize + 100));
}

namespace {

// A pool over one table of rows two pages long each, for the tests of the log's copy back: rows inserted one commit
// each, and the log's generation (its header's checkpoint sequence number and first salt, both changed whenever the
// log starts over).
struct TwoPageRows {
  TwoPageRows(const std::string& path, const SqlitePool::Configuration& config)
      : wal(QString::fromStdString(path + "-wal")), pool(path, config) {
    pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB)"); });
    pool.withWriter([&](SqliteConnection& db) { pageSize = db.fetchInt64("PRAGMA page_size").value_or(0); });
    blob = SqlBlob{std::string(static_cast<std::size_t>(pageSize) + 100, 'x')};
  }
  void insert() {
    const int row = ++rows;
    pool.write([&](SqliteConnection& db) { db.execute("INSERT INTO t (id, data) VALUES (?, ?)", sqlArgs(row, blob)); });
  }
  QByteArray logGeneration() const {
    QFile file(wal);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(20).mid(12);
  }
  std::int64_t storedRows() {
    return pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM t"); }).value_or(-1);
  }

  const QString wal;
  SqlitePool pool;
  std::int64_t pageSize = 0;
  SqlBlob blob;
  std::atomic<int> rows{0};
};

// The log copied back once it holds 16 pages, its last pages only once no write has ended for `quiet`.
constexpr int kCopyPages = 16;
SqlitePool::Configuration copyingBackAfter(std::chrono::microseconds quiet) {
  SqlitePool::Configuration config;
  config.checkpointPages = kCopyPages;
  config.checkpointAfterQuiet = quiet;
  return config;
}

// Whether the condition held within 30 s.
template <typename Condition>
bool eventually(const Condition& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

// Commits that come while the log is copied back leave their pages in it, and the log starts over only at a write
// that finds every page copied. Once the writer pauses, the rest is copied without waiting for another commit (also
// when the pause ends an upkeep hold), so the next commit starts the log over from its first frame instead of
// growing it: round after round the file stays near its bound, and nothing is lost.
TEST(SqlitePoolTest, LogStartsOverAfterEachCopyOnceTheWriterPauses) {
  QTemporaryDir dir;
  SqlitePool::Configuration config;
  config.checkpointPages = 16;
  TwoPageRows t(dir.filePath("r.sqlite").toStdString(), config);
  ASSERT_GT(t.pageSize, 0);
  constexpr int kRounds = 12;
  qint64 largestLog = 0;
  int largestRound = 0;  // the most commits one round took: a busy machine starts the copy later
  for (int round = 0; round < kRounds; ++round) {
    const bool held = round % 2 == 1;
    const QByteArray generation = t.logGeneration();
    const auto copies = t.pool.backgroundCheckpointCount();
    const auto finished = t.pool.logFinishedCount();
    const int rowsBefore = t.rows;
    if (held) t.pool.holdUpkeep();
    // Commits until a copy of the log has run; some of them land while it copies.
    while (t.pool.backgroundCheckpointCount() == copies) t.insert();
    largestRound = std::max(largestRound, t.rows - rowsBefore + 1);
    if (held) t.pool.releaseUpkeep();
    // The writer pauses: the commits the copy left are copied without another commit...
    ASSERT_TRUE(eventually([&] { return t.pool.logFinishedCount() > finished; })) << "round " << round;
    // ...so the next one starts the log over (if none of the last few did already).
    t.insert();
    EXPECT_NE(t.logGeneration(), generation) << "round " << round;
    largestLog = std::max(largestLog, QFileInfo(t.wal).size());
  }
  // Each round wrote at least the bound's pages; the file holds about one round's (two pages a commit, with the
  // bound's worth left from the round before), never the twelve rounds' it would hold if the log never started over.
  const qint64 oneRound = 2 * largestRound + config.checkpointPages;
  EXPECT_LT(largestLog / (t.pageSize + 24), std::max<qint64>(4 * config.checkpointPages, 2 * oneRound));
  EXPECT_EQ(t.storedRows(), t.rows);
}

// A copy of the log ends with a disk sync of the database file, and the copy of its last pages (the commits made
// while the bulk was copied) holds the writer so that the next write can start the log over. While writes keep
// coming, idle only between two of them (frames of a stream), none of them waits for that sync: with every database
// sync held up at the file layer (a busy disk), the writes all commit, the log's bulk copied meanwhile without the
// writer. Once they pause for the quiet interval, the copy is finished and the next write starts the log over, with
// every row there. In a child, over the faulty layer.
TEST(SqlitePoolTest, WritesThatKeepComingNeverWaitForTheCopysDatabaseSync) {
  if (std::getenv("ORVEK_POOL_QUIET_CHILD")) {
    faultyfiles::installAsDefault();
    QTemporaryDir dir;
    TwoPageRows t(dir.filePath("q.sqlite").toStdString(), copyingBackAfter(std::chrono::seconds(3)));
    ASSERT_GT(t.pageSize, 0);
    // Frames queued (an upkeep hold, so the writer is not idle): writes until a copy of the log has run, and one
    // more, whose pages that copy left in the log.
    t.pool.holdUpkeep();
    const auto copies = t.pool.backgroundCheckpointCount();
    while (t.pool.backgroundCheckpointCount() == copies) t.insert();
    t.insert();
    const auto finished = t.pool.logFinishedCount();
    faultyfiles::holdDatabaseSyncs(true);
    t.pool.releaseUpkeep();
    // Writes keep coming, a few log bounds' worth (well short of the length at which the log is finished anyway).
    constexpr int kWrites = 40;
    std::atomic<int> committed{0};
    std::thread writer([&] {
      for (int i = 0; i < kWrites; ++i) {
        t.insert();
        ++committed;
      }
    });
    const bool allCommitted = eventually([&] { return committed.load() == kWrites; });
    const int committedWhileHeld = committed.load();
    faultyfiles::holdDatabaseSyncs(false);
    writer.join();
    EXPECT_TRUE(allCommitted) << "only " << committedWhileHeld << " of " << kWrites
                              << " writes committed while the database's disk syncs were held up";
    EXPECT_EQ(t.pool.logFinishedCount(), finished) << "the copy was finished with the writer held while writes came";
    // The writes pause: the copy is finished, and the next write starts the log over.
    const QByteArray generation = t.logGeneration();
    ASSERT_TRUE(eventually([&] { return t.pool.logFinishedCount() > finished; }));
    t.insert();
    EXPECT_NE(t.logGeneration(), generation);
    EXPECT_EQ(t.storedRows(), t.rows.load());
    return;
  }
  const auto child = testsupport::runTestInChild("ORVEK_POOL_QUIET_CHILD",
                                                 "SqlitePoolTest.WritesThatKeepComingNeverWaitForTheCopysDatabaseSync");
  EXPECT_TRUE(child.passed()) << child.output;
}

// Writes that never pause (a steady stream, idle only between two writes) still see the log start over, once it has
// grown to its bound, round after round: it never grows without end, and nothing is lost.
TEST(SqlitePoolTest, LogOfWritesThatNeverPauseStartsOverAtItsBound) {
  QTemporaryDir dir;
  TwoPageRows t(dir.filePath("b.sqlite").toStdString(), copyingBackAfter(std::chrono::hours(1)));
  ASSERT_GT(t.pageSize, 0);
  qint64 largestLog = 0;
  for (int round = 0; round < 3; ++round) {
    const QByteArray generation = t.logGeneration();
    // Far more commits than the log's bound holds (a few hundred frames).
    for (int n = 0; t.logGeneration() == generation; ++n) {
      ASSERT_LT(n, 20'000) << "the log never started over in round " << round;
      t.insert();
      largestLog = std::max(largestLog, QFileInfo(t.wal).size());
    }
  }
  // The writer copies the log itself at 32 times the pages that start a copy; a busy machine can hold a copy in
  // progress, and with it the writer's, for a while longer.
  EXPECT_LT(largestLog / (t.pageSize + 24), 4 * 32 * kCopyPages);
  EXPECT_EQ(t.storedRows(), t.rows);
}

// A process killed at any moment (kill -9) while it commits with the log being copied back and started over keeps
// every commit it had seen return: the test program runs itself as that process (the variable names its file),
// kills it three times after another 200 commits and checks the file each time: whole, every reported commit there,
// none missing in between.
TEST(SqlitePoolTest, CommitsReportedBeforeAKillSurviveIt) {
  const QByteArray childFile = qgetenv("ORVEK_POOL_KILL_TEST_FILE");
  SqlitePool::Configuration config;
  config.checkpointPages = 16;
  if (!childFile.isEmpty()) {
    SqlitePool pool(childFile.toStdString(), config);
    pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, data BLOB)"); });
    std::int64_t id = pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT MAX(id) FROM t"); }).value_or(0);
    const SqlBlob blob{std::string(5000, 'k')};
    for (int commits = 0; commits < 100'000; ++commits) {  // bounded, should the test that started it be gone
      ++id;
      pool.write([&](SqliteConnection& db) { db.execute("INSERT INTO t (id, data) VALUES (?, ?)", sqlArgs(id, blob)); });
      std::printf("committed %lld\n", static_cast<long long>(id));
      std::fflush(stdout);
    }
    return;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("k.sqlite");
  long long reported = 0;
  for (int kill = 0; kill < 3; ++kill) {
    const long long target = reported + 200;
    const auto run = testsupport::killTestChildAtCount(
        "ORVEK_POOL_KILL_TEST_FILE", path, "SqlitePoolTest.CommitsReportedBeforeAKillSurviveIt", "committed ", target);
    reported = run.reached;
    ASSERT_GE(reported, target) << "kill " << kill << ": " << run.errors;
    SqlitePool pool(path.toStdString(), config);
    EXPECT_EQ(pool.read([](SqliteConnection& r) { return r.fetchText("PRAGMA integrity_check"); }), "ok");
    const auto [count, largest] = pool.read([](SqliteConnection& r) {
      return std::pair{r.fetchInt64("SELECT COUNT(*) FROM t").value_or(0), r.fetchInt64("SELECT MAX(id) FROM t").value_or(0)};
    });
    EXPECT_GE(largest, reported) << "kill " << kill;
    EXPECT_EQ(count, largest) << "kill " << kill;
    reported = largest;
  }
}

// The pool's own connections (a reader, the checkpointer copying the log back) may hold a lock of
// the log for a moment. A write beginning right then must not fail: tight commits that each rewrite
// a row and its indexes, so that copies run all the time, with readers opening and reading meanwhile.
class OwnActivityTest : public ::testing::TestWithParam<int> {};

TEST_P(OwnActivityTest, OwnReadersAndCheckpointsDoNotFailWrites) {
  QTemporaryDir dir;
  SqlitePool::Configuration config;
  config.checkpointPages = GetParam();
  SqlitePool pool(dir.filePath("d.sqlite").toStdString(), config);
  pool.write([](SqliteConnection& db) {
    db.executeScript(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b REAL, c INTEGER);\n"
        "CREATE INDEX t_a ON t(a, b); CREATE INDEX t_b ON t(b); CREATE INDEX t_c ON t(c, a);\n"
        "INSERT INTO t VALUES (1, 'x', 0, 0);");
  });
  std::atomic<bool> stop{false};
  std::atomic<int> readFailures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        try {
          pool.read([](SqliteConnection& c) { return c.fetchInt64("SELECT c FROM t WHERE id = 1"); });
        } catch (const SqliteError&) {
          ++readFailures;
        }
        std::this_thread::yield();
      }
    });
  }
  constexpr int kCommits = 20000;
  int failures = 0;
  for (int i = 1; i <= kCommits && failures < 5; ++i) {
    try {
      pool.write([&](SqliteConnection& db) {
        db.execute("UPDATE t SET a = ?, b = ?, c = ? WHERE id = 1", sqlArgs("v" + std::to_string(i), 1.0 * i, i));
      });
    } catch (const SqliteError& e) {
      ++failures;
      ADD_FAILURE() << "commit " << i << ": " << e.what() << " (" << e.extendedResultCode() << ")";
    }
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(readFailures.load(), 0);
  EXPECT_EQ(pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT c FROM t WHERE id = 1"); }), kCommits);
  if (config.checkpointPages > 0) {
    EXPECT_GT(pool.backgroundCheckpointCount(), 0);
  }
}

// 0: SQLite checkpoints inside the committing write; 1000: the background copy (the cache's setting).
INSTANTIATE_TEST_SUITE_P(SqlitePoolTest, OwnActivityTest, ::testing::Values(0, 1000));

// The idle step runs on the writer connection only once no write has ended for the configured while, never during
// a write, and again while it answers that more remains; its own transactions are committed like any write.
TEST(SqlitePoolTest, IdleStepRunsOnlyWhileTheWriterIsIdle) {
  QTemporaryDir dir;
  std::atomic<bool> inWrite{false};
  std::atomic<int> duringWrite{0};
  std::atomic<int> steps{0};
  SqlitePool::Configuration config;
  config.idleAfter = std::chrono::milliseconds(500);
  config.idleStep = [&](SqliteConnection& db) {
    if (inWrite.load()) ++duringWrite;
    db.inTransaction(SqliteConnection::TransactionKind::immediate,
                     [&] { db.execute("INSERT INTO steps (n) VALUES (?)", sqlArgs(++steps)); });
    return steps.load() < 5;  // five steps, then nothing remains
  };
  SqlitePool pool(dir.filePath("idle.sqlite").toStdString(), config);
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE steps (n INTEGER); CREATE TABLE t (v)"); });
  auto stepRows = [&] { return pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM steps"); }); };

  // Writes that follow each other closely keep the writer busy: no step runs between them.
  const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  for (int i = 0; std::chrono::steady_clock::now() < busyUntil; ++i) {
    pool.write([&](SqliteConnection& db) {
      inWrite = true;
      db.execute("INSERT INTO t (v) VALUES (?)", sqlArgs(i));
      inWrite = false;
    });
  }
  EXPECT_EQ(steps.load(), 0);

  // Idle: the steps run until one answers that nothing remains, then stop.
  for (int waited = 0; steps.load() < 5 && waited < 10'000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(steps.load(), 5);
  // The worker itself says when it has settled: nothing pending or running, the last step having answered.
  ASSERT_TRUE(pool.waitUntilUpkeepIsDone());
  EXPECT_EQ(steps.load(), 5);
  EXPECT_EQ(pool.idleStepCount(), 5);
  EXPECT_EQ(stepRows(), 5);
  EXPECT_EQ(duringWrite.load(), 0);

  // A later write asks for upkeep again.
  pool.write([](SqliteConnection& db) { db.execute("INSERT INTO t (v) VALUES (0)"); });
  for (int waited = 0; steps.load() < 6 && waited < 10'000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(steps.load(), 6);
  pool.close();
  EXPECT_EQ(steps.load(), 6);
}

// A step that fails is tried again by the worker itself, with no write to ask for it, and failures that go on are
// reported to a waiter; while an upkeep hold is in place no step starts, however many writes end, and the release of
// the last hold asks for upkeep again.
TEST(SqlitePoolTest, IdleUpkeepRetriesFailuresAndKeepsOffWhileHeld) {
  QTemporaryDir dir;
  std::atomic<bool> held{false};
  std::atomic<int> whileHeld{0};
  std::atomic<int> calls{0};
  std::atomic<int> failuresLeft{2};
  SqlitePool::Configuration config;
  config.idleAfter = std::chrono::microseconds(100);
  config.idleStep = [&](SqliteConnection&) -> bool {
    ++calls;
    if (held.load()) ++whileHeld;
    if (failuresLeft.load() > 0) {
      --failuresLeft;
      throw std::runtime_error("step failed");
    }
    return false;
  };
  SqlitePool pool(dir.filePath("idle.sqlite").toStdString(), config);
  auto insert = [&] { pool.write([](SqliteConnection& db) { db.execute("INSERT INTO t (v) VALUES (1)"); }); };
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (v)"); });
  ASSERT_TRUE(pool.waitUntilUpkeepIsDone());
  EXPECT_EQ(failuresLeft.load(), 0);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(pool.idleStepCount(), 1);

  pool.holdUpkeep();
  held = true;
  for (int i = 0; i < 20; ++i) insert();
  pool.holdUpkeep();  // holds nest: the first one still holds after this one goes
  pool.releaseUpkeep();
  for (int i = 0; i < 20; ++i) insert();
  held = false;
  const int before = calls.load();
  pool.releaseUpkeep();
  ASSERT_TRUE(pool.waitUntilUpkeepIsDone());
  EXPECT_EQ(whileHeld.load(), 0);
  EXPECT_EQ(calls.load(), before + 1);

  failuresLeft = 1'000;
  insert();
  EXPECT_FALSE(pool.waitUntilUpkeepIsDone());
  pool.close();
  EXPECT_TRUE(pool.waitUntilUpkeepIsDone());
}

// Upkeep commits skip the disk sync, writes keep it: the idle step sees synchronous=NORMAL, every write before and
// after it the pool's own level (FULL as the cache ships, NORMAL when the pool was opened relaxed).
TEST(SqlitePoolTest, IdleStepSkipsTheDiskSyncThatWritesKeep) {
  for (const bool relaxed : {false, true}) {
    SCOPED_TRACE(relaxed ? "relaxed pool" : "pool as shipped");
    QTemporaryDir dir;
    std::mutex mutex;
    std::condition_variable stepped;
    std::vector<std::int64_t> stepLevels;
    SqlitePool::Configuration config;
    config.relaxedSync = relaxed;
    config.idleStep = [&](SqliteConnection& db) {
      const auto level = db.fetchInt64("PRAGMA synchronous").value_or(-1);
      db.inTransaction(SqliteConnection::TransactionKind::immediate,
                       [&] { db.execute("INSERT INTO steps (level) VALUES (?)", sqlArgs(level)); });
      std::lock_guard lock(mutex);
      stepLevels.push_back(level);
      stepped.notify_all();
      return false;
    };
    SqlitePool pool(dir.filePath("idle.sqlite").toStdString(), config);
    const std::int64_t own = relaxed ? 1 : 2;
    auto writeLevel = [&] {
      return pool.write([](SqliteConnection& db) {
        db.execute("INSERT INTO steps (level) VALUES (-1)");
        return db.fetchInt64("PRAGMA synchronous").value_or(-1);
      });
    };
    pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE steps (level INTEGER)"); });
    for (int round = 1; round <= 3; ++round) {
      EXPECT_EQ(writeLevel(), own);
      std::unique_lock lock(mutex);
      ASSERT_TRUE(stepped.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return static_cast<int>(stepLevels.size()) >= round; }));
    }
    EXPECT_EQ(writeLevel(), own);
    // The steps' rows were committed like any write's, each noting NORMAL.
    auto count = [&](const char* sql) { return pool.read([&](SqliteConnection& r) { return r.fetchInt64(sql); }); };
    EXPECT_GE(count("SELECT COUNT(*) FROM steps WHERE level = 1"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM steps WHERE level NOT IN (-1, 1)"), 0);
  }
}

// Wake-ups held on the writing thread reach the pool's threads once the scope closes, and a wait for one of those
// threads inside the scope sends them first: the log's sync of a write (its syncer asleep since the sync before),
// the idle upkeep a write asks for (its worker asleep with nothing to do), nested scopes, and a pool closed inside
// one. A wake-up that never came would leave the wait below hanging, a write never durable, the text never indexed.
TEST(SqlitePoolTest, WakeUpsHeldWhileAWriteIsAnnouncedAreSentAfter) {
  QTemporaryDir dir;
  std::atomic<int> steps{0};
  SqlitePool::Configuration config;
  config.idleAfter = std::chrono::microseconds(100);
  config.idleStep = [&](SqliteConnection& db) {
    db.inTransaction(SqliteConnection::TransactionKind::immediate, [&] { db.execute("INSERT INTO steps DEFAULT VALUES"); });
    ++steps;
    return false;
  };
  SqlitePool pool(dir.filePath("held.sqlite").toStdString(), config);
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x INTEGER); CREATE TABLE steps (n)"); });
  auto insert = [&](int x) {
    return pool.writeAwaitingSync([x](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (?)", sqlArgs(x)); });
  };
  pool.syncLog(insert(1));
  ASSERT_TRUE(pool.waitUntilUpkeepIsDone());
  const int stepsBefore = steps.load();

  // The log's sync: waited for inside the scope, and after it.
  std::uint64_t after = 0;
  {
    SqliteDatabaseWriter::HeldWakeUps held;
    const auto inside = insert(2);
    pool.syncLog(inside);
    {
      SqliteDatabaseWriter::HeldWakeUps nested;
      after = insert(3);
    }
  }
  pool.syncLog(after);
  EXPECT_EQ(pool.logSyncCount(), 3);

  // The upkeep: asked for by writes inside a scope, run once it closed.
  {
    SqliteDatabaseWriter::HeldWakeUps held;
    pool.write([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (4)"); });
  }
  ASSERT_TRUE(pool.waitUntilUpkeepIsDone());
  EXPECT_GT(steps.load(), stepsBefore);
  {
    SqliteDatabaseWriter::HeldWakeUps held;
    pool.write([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (5)"); });
    ASSERT_TRUE(pool.waitUntilUpkeepIsDone());
  }
  EXPECT_EQ(pool.read([](SqliteConnection& db) { return db.fetchText("SELECT group_concat(x) FROM t"); }), "1,2,3,4,5");
  EXPECT_EQ(pool.read([](SqliteConnection& db) { return db.fetchInt64("SELECT COUNT(*) FROM steps"); }), steps.load());

  // Closed inside a scope: the writes' syncs are made, and the wake-ups sent at its end find the threads gone.
  {
    SqliteDatabaseWriter::HeldWakeUps held;
    after = insert(6);
    pool.write([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (7)"); });
    pool.close();
  }
  EXPECT_NO_THROW(pool.syncLog(after));
  SqlitePool reopened(dir.filePath("held.sqlite").toStdString());
  EXPECT_EQ(reopened.read([](SqliteConnection& db) { return db.fetchText("SELECT group_concat(x) FROM t"); }),
            "1,2,3,4,5,6,7");
}

// A thread that asked for a short time slice starts the pool's threads when it opens and writes to it (the log's
// copy, its sync, the idle upkeep), and they would inherit that slice; each takes the kernel's default instead, so
// that none of that background work runs ahead of the threads a user waits on, and each runs as background work, so
// that the writer's wake-ups of them at its commits do not take its processor from it. Looked at once each has done
// its work.
TEST(SqlitePoolTest, ThePoolsThreadsTakeTheDefaultSliceOfAWriterThatAskedForAShortOne) {
  const std::uint64_t usual = platform::timeSliceOf();
  if (usual == 0) GTEST_SKIP() << "this kernel reports no time slice";
  const auto shortSlice = static_cast<std::uint64_t>(std::chrono::nanoseconds(platform::kShortTimeSlice).count());
  QTemporaryDir dir;
  std::vector<std::string> withShortSlice;  // the threads other than the writer that have it
  std::vector<std::string> notInBackground;  // the pool's threads that do not run as background work
  int poolThreads = 0;
  bool asked = false;
  std::thread([&] {
    asked = platform::askForShortTimeSlice();
    if (!asked) return;
    const auto writer = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    const auto threads = [] {
      std::set<std::uint64_t> tids;
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        tids.insert(static_cast<std::uint64_t>(std::stoull(task.path().filename().string())));
      }
      return tids;
    };
    const auto before = threads();
    std::atomic<int> steps{0};
    SqlitePool::Configuration config;
    config.checkpointPages = 4;
    config.idleAfter = std::chrono::microseconds(100);
    config.idleStep = [&](SqliteConnection&) {
      ++steps;
      return false;
    };
    SqlitePool pool(dir.filePath("slices.sqlite").toStdString(), config);
    pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (x BLOB)"); });
    std::uint64_t ticket = 0;
    while (pool.backgroundCheckpointCount() == 0) {
      ticket = pool.writeAwaitingSync([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (randomblob(4096))"); });
    }
    pool.syncLog(ticket);
    EXPECT_GT(pool.logSyncCount(), 0);
    EXPECT_TRUE(pool.waitUntilUpkeepIsDone());
    EXPECT_GT(steps.load(), 0);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const auto tid = static_cast<std::uint64_t>(std::stoull(task.path().filename().string()));
      // Qt's shared pool starts a thread from whichever thread first needs one, the writer too when the tests before
      // left it none: such a thread is Qt's, not the pool's, and is not looked at.
      const std::string name = platform::threadNameOf(tid);
      if (tid != writer && name != "Thread (pooled)" && platform::timeSliceOf(tid) == shortSlice) {
        withShortSlice.push_back(name);
      }
      if (before.count(tid) == 0 && name != "Thread (pooled)") {
        ++poolThreads;
        if (!platform::isBackgroundWork(tid)) notInBackground.push_back(name);
      }
    }
  }).join();
  ASSERT_TRUE(asked);
  EXPECT_GE(poolThreads, 3);  // the log's copy, its sync, the upkeep
  EXPECT_TRUE(notInBackground.empty()) << notInBackground.size() << " threads, the first " << notInBackground.front();
  EXPECT_TRUE(withShortSlice.empty()) << withShortSlice.size() << " threads, the first " << withShortSlice.front();
}

// A lock held by another program still fails a write at once, also while the pool's own
// connections are busy (the writer's short wait for them is bounded).
TEST(SqlitePoolTest, ForeignWriteLockFailsWrites) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("e.sqlite").toStdString();
  SqlitePool pool(path);
  pool.write([](SqliteConnection& db) { db.executeScript("CREATE TABLE t (v INTEGER)"); });
  auto other = SqliteConnection::open(path);
  other->executeScript("BEGIN IMMEDIATE");
  auto expectBusy = [&] {
    try {
      pool.write([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (1)"); });
      ADD_FAILURE() << "the write went through a foreign lock";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.resultCode(), 5);  // SQLITE_BUSY
    }
  };
  expectBusy();
  pool.read([&](SqliteConnection&) {
    expectBusy();
    return 0;
  });
  other->executeScript("ROLLBACK");
  pool.write([](SqliteConnection& db) { db.execute("INSERT INTO t VALUES (1)"); });
  EXPECT_EQ(pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT COUNT(*) FROM t"); }), 1);
}

namespace {

// The blob row `id` holds in the log buffer's tests: its size and bytes depend on the id, so a row cut short or
// taken from another commit shows.
SqlBlob logTestBlob(std::int64_t id, int bytes) {
  std::string data(static_cast<std::size_t>(bytes + id % 97), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 31 + static_cast<std::size_t>(id)) % 26);
  return SqlBlob{std::move(data)};
}

// Opens a copy of the database and its log as they are on the file system now (what a crash at this moment
// leaves; the copy's own index of the log is rebuilt from the log) and answers its integrity check, its row count,
// and whether every row holds its own blob.
struct CopiedFile {
  std::string integrity;
  std::int64_t rows = 0;
  bool blobsIntact = false;
};
CopiedFile openCopy(const QString& path, const QString& copyDir, int blobBytes) {
  const QString copy = copyDir + "/copy.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(copy + suffix);
  EXPECT_TRUE(QFile::copy(path, copy));
  EXPECT_TRUE(QFile::copy(path + "-wal", copy + "-wal"));
  auto db = SqliteConnection::open(copy.toStdString());
  CopiedFile out;
  out.integrity = db->fetchText("PRAGMA integrity_check").value_or("");
  out.rows = db->fetchInt64("SELECT COUNT(*) FROM t").value_or(-1);
  out.blobsIntact = true;
  for (const auto& [id, blob] : db->fetchAll<std::pair<std::int64_t, SqlBlob>>(
           "SELECT id, data FROM t", {}, [](const SqliteRow& r) { return std::pair{r.int64(0), r.blob(1)}; })) {
    if (blob != logTestBlob(id, blobBytes)) out.blobsIntact = false;
  }
  return out;
}

}  // namespace

// The write-ahead log's frames reach the system in large writes (SqliteLogBuffer.h), yet every commit is in the file,
// whole, the moment it returns: another connection reads it, and a copy of the files taken right then (what a crash
// would leave) holds every row committed so far, intact. Cases: small commits one after another; one large commit
// (which must take far fewer writes than it has frames); commits larger than the writer's page cache, which spill
// pages into the log before the commit and write some of them again there.
TEST(SqliteLogBufferTest, EachCommitIsInTheFileWholeWhenItReturns) {
  struct Case {
    const char* name;
    const char* synchronous;
    int cachePages;
    int rowsPerCommit;
    int commits;
    int blobBytes;
    bool countWrites;
  };
  // synchronous=NORMAL is how the pool commits writes whose log sync it makes apart: no sync at the commit, so
  // nothing but the commit itself hands the frames to the system.
  const Case cases[] = {
      {"small commits", "NORMAL", 2000, 1, 30, 100, false},
      {"small commits, each synced", "FULL", 2000, 1, 10, 100, false},
      {"one large commit", "NORMAL", 2000, 400, 1, 5000, true},
      {"commits that spill before they end", "NORMAL", 10, 300, 3, 3000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QTemporaryDir copyDir;
    const QString path = dir.filePath("b.sqlite");
    auto writer = SqliteConnection::open(path.toStdString());
    writer->executeScript("PRAGMA journal_mode = WAL");
    writer->executeScript("PRAGMA cache_size = " + std::to_string(c.cachePages));
    writer->executeScript(std::string("PRAGMA synchronous = ") + c.synchronous);
    writer->executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB)");
    auto reader = SqliteConnection::open(path.toStdString(), SqliteConnection::OpenMode::readOnly);
    const auto pageSize = writer->fetchInt64("PRAGMA page_size").value_or(4096);
    std::int64_t id = 0;
    for (int commit = 0; commit < c.commits; ++commit) {
      const auto writesBefore = sqlitelog::logWritesIssued();
      const auto logBefore = QFileInfo(path + "-wal").size();
      writer->inTransaction(SqliteConnection::TransactionKind::immediate, [&] {
        for (int row = 0; row < c.rowsPerCommit; ++row) {
          ++id;
          writer->execute("INSERT INTO t (id, data) VALUES (?, ?)", sqlArgs(id, logTestBlob(id, c.blobBytes)));
          // Rewrites a row of this commit, so pages already spilled into the log are written there again.
          if (row % 50 == 49) {
            const std::int64_t earlier = id - 40;
            writer->execute("UPDATE t SET data = ? WHERE id = ?", sqlArgs(logTestBlob(earlier, c.blobBytes), earlier));
          }
        }
      });
      const auto copied = openCopy(path, copyDir.path(), c.blobBytes);
      EXPECT_EQ(copied.integrity, "ok") << "commit " << commit;
      EXPECT_EQ(copied.rows, id) << "commit " << commit;
      EXPECT_TRUE(copied.blobsIntact) << "commit " << commit;
      EXPECT_EQ(reader->fetchInt64("SELECT COUNT(*) FROM t"), id) << "commit " << commit;
      if (c.countWrites) {
        const auto frames = (QFileInfo(path + "-wal").size() - logBefore) / (pageSize + 24);
        const auto writes = sqlitelog::logWritesIssued() - writesBefore;
        EXPECT_GT(frames, 400);
        EXPECT_GE(writes, 1);
        EXPECT_LT(writes * 10, frames) << writes << " writes for " << frames << " frames";
      }
    }
  }
}

// A buffered write the system refuses fails the commit it belongs to, as an unbuffered one would: SQLite rolls it
// back, no other connection ever sees part of it, and once the file takes writes again the next commit is stored.
// The child makes the log's file hit the process's file size limit (the signal that limit sends is ignored, so the
// write fails with EFBIG instead).
TEST(SqliteLogBufferTest, ARefusedWriteFailsItsCommit) {
  if (std::getenv("ORVEK_LOG_BUFFER_LIMIT_CHILD")) {
    QTemporaryDir dir;
    const QString path = dir.filePath("f.sqlite");
    auto writer = SqliteConnection::open(path.toStdString());
    writer->executeScript("PRAGMA journal_mode = WAL");
    writer->executeScript("PRAGMA synchronous = NORMAL");  // no sync at the commit: only the commit writes its frames
    writer->executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB)");
    writer->execute("INSERT INTO t (id, data) VALUES (1, ?)", sqlArgs(logTestBlob(1, 1000)));
    auto reader = SqliteConnection::open(path.toStdString(), SqliteConnection::OpenMode::readOnly);
    ASSERT_EQ(reader->fetchInt64("SELECT COUNT(*) FROM t"), 1);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(QFileInfo(path + "-wal").size() + 300 * 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // About 2 MB in one commit: its frames pass the limit in the middle of the commit.
    const auto large = [&] {
      writer->inTransaction(SqliteConnection::TransactionKind::immediate, [&] {
        for (std::int64_t id = 2; id < 500; ++id) {
          writer->execute("INSERT INTO t (id, data) VALUES (?, ?)", sqlArgs(id, logTestBlob(id, 4000)));
        }
      });
    };
    EXPECT_THROW(large(), SqliteError);
    EXPECT_EQ(reader->fetchInt64("SELECT COUNT(*) FROM t"), 1);
    EXPECT_EQ(writer->fetchInt64("SELECT COUNT(*) FROM t"), 1);

    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    large();
    EXPECT_EQ(reader->fetchInt64("SELECT COUNT(*) FROM t"), 499);
    EXPECT_EQ(reader->fetchText("PRAGMA integrity_check"), "ok");
    return;
  }
  const auto run = testsupport::runTestInChild("ORVEK_LOG_BUFFER_LIMIT_CHILD", "SqliteLogBufferTest.ARefusedWriteFailsItsCommit");
  EXPECT_TRUE(run.passed()) << run.output;
}
