#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <atomic>
#include <thread>

#include "DrevanKit/SqlitePool.h"

using namespace DrevanKit;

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
