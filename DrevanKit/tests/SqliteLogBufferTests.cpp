#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DrevanKit/SqliteLogBuffer.h"
#include "DrevanKit/SqlitePool.h"
#include "FaultyFiles.h"
#include "TestSupport/ChildTest.h"

using namespace DrevanKit;

namespace {

// A log file opened through the cache's file layer, as SQLite opens one, next to an empty database file (the
// system's layer takes the log's permissions from it).
class LayerLog {
 public:
  explicit LayerLog(const QString& dir)
      : database_((dir + "/probe.sqlite").toStdString()), path_(database_ + "-wal") {
    QFile(QString::fromStdString(database_)).open(QIODevice::WriteOnly);
    vfs_ = sqlite3_vfs_find(sqlitelog::bufferedLogVfs());
    memory_.resize(static_cast<std::size_t>(vfs_->szOsFile));
    file_ = reinterpret_cast<sqlite3_file*>(memory_.data());
    int outFlags = 0;
    opened_ = vfs_->xOpen(vfs_, path_.c_str(), file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL,
                          &outFlags);
  }
  ~LayerLog() {
    if (file_->pMethods) file_->pMethods->xClose(file_);
  }
  LayerLog(const LayerLog&) = delete;
  LayerLog& operator=(const LayerLog&) = delete;

  int opened() const { return opened_; }
  int write(const std::string& bytes, sqlite3_int64 offset) {
    return file_->pMethods->xWrite(file_, bytes.data(), static_cast<int>(bytes.size()), offset);
  }
  int read(std::string& bytes, int amount, sqlite3_int64 offset) {
    bytes.assign(static_cast<std::size_t>(amount), '\0');
    return file_->pMethods->xRead(file_, bytes.data(), amount, offset);
  }
  int sync() { return file_->pMethods->xSync(file_, SQLITE_SYNC_NORMAL); }
  int truncate(sqlite3_int64 size) { return file_->pMethods->xTruncate(file_, size); }
  // What the file holds now, read past the layer (as another connection or a crash finds it).
  std::string onDisk() const {
    QFile f(QString::fromStdString(path_));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    return std::string(all.constData(), static_cast<std::size_t>(all.size()));
  }

 private:
  std::string database_;
  std::string path_;
  sqlite3_vfs* vfs_ = nullptr;
  std::vector<char> memory_;
  sqlite3_file* file_ = nullptr;
  int opened_ = SQLITE_ERROR;
};

// The log's header, and a frame's header and page as SQLite writes them (the page's bytes tell frame and page apart;
// the header's bytes 4 to 7 are the database's size after the commit on a commit's last frame, zero elsewhere).
std::string logHeader(int pageSize) {
  std::string h(32, '\0');
  h[0] = '\x37';
  h[8] = static_cast<char>(pageSize >> 24);
  h[9] = static_cast<char>(pageSize >> 16);
  h[10] = static_cast<char>(pageSize >> 8);
  h[11] = static_cast<char>(pageSize);
  return h;
}
std::string frameHeader(int frame, bool commit, int salt = 0) {
  std::string h(24, '\0');
  h[3] = static_cast<char>(frame % 251 + 1);
  if (commit) h[7] = 9;
  h[20] = static_cast<char>(salt);
  h[23] = static_cast<char>(frame);
  return h;
}
std::string page(int frame, int pageSize, int version = 0) {
  std::string p(static_cast<std::size_t>(pageSize), '\0');
  const auto seed = static_cast<std::size_t>(frame) * 3 + static_cast<std::size_t>(version);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>('a' + (i / 7 + seed) % 26);
  return p;
}
sqlite3_int64 frameOffset(int frame, int pageSize) { return 32 + sqlite3_int64{frame} * (pageSize + 24); }

// Keeps what SQLite believes the log holds, beside the layer's file.
struct ExpectedLog {
  std::string bytes;
  void write(const std::string& data, sqlite3_int64 offset) {
    const auto end = static_cast<std::size_t>(offset) + data.size();
    if (bytes.size() < end) bytes.resize(end, '\0');
    bytes.replace(static_cast<std::size_t>(offset), data.size(), data);
  }
};

// Writes `frames` frames from `first` in order (a header, then its page), the last one a commit's.
void writeCommit(LayerLog& log, ExpectedLog& expected, int first, int frames, int pageSize) {
  for (int i = 0; i < frames; ++i) {
    const int frame = first + i;
    const auto header = frameHeader(frame, i == frames - 1);
    const auto data = page(frame, pageSize);
    ASSERT_EQ(log.write(header, frameOffset(frame, pageSize)), SQLITE_OK);
    expected.write(header, frameOffset(frame, pageSize));
    ASSERT_EQ(log.write(data, frameOffset(frame, pageSize) + 24), SQLITE_OK);
    expected.write(data, frameOffset(frame, pageSize) + 24);
  }
}

}  // namespace

// The moment the write that completes a commit returns, the whole commit is in the file (SQLite publishes it right
// then): for commits of 1 to 200 frames of 1 and 4 KiB pages, and of 64 KiB pages (where each frame is a buffer's
// worth, so the sizes up to 40 meet every way the buffer splits a frame, with a few larger ones), each the first
// after the log's header and the next one after it.
TEST(SqliteLogBufferTest, EveryCommitIsInTheFileWhenItsLastWriteReturns) {
  struct Case {
    int pageSize;
    std::vector<int> frames;
  };
  std::vector<int> upTo200(200);
  for (int i = 0; i < 200; ++i) upTo200[static_cast<std::size_t>(i)] = i + 1;
  std::vector<int> large(40);
  for (int i = 0; i < 40; ++i) large[static_cast<std::size_t>(i)] = i + 1;
  large.insert(large.end(), {63, 64, 65, 127, 128, 199, 200});
  const Case cases[] = {{1024, upTo200}, {4096, upTo200}, {65536, large}};
  QTemporaryDir dir;
  for (const auto& c : cases) {
    int failures = 0;
    for (const int frames : c.frames) {
      SCOPED_TRACE(testing::Message() << "page size " << c.pageSize << ", " << frames << " frames");
      LayerLog log(dir.path());
      ASSERT_EQ(log.opened(), SQLITE_OK);
      ASSERT_EQ(log.truncate(0), SQLITE_OK);
      ExpectedLog expected;
      ASSERT_EQ(log.write(logHeader(c.pageSize), 0), SQLITE_OK);
      expected.write(logHeader(c.pageSize), 0);
      for (int commit = 0; commit < 2; ++commit) {
        writeCommit(log, expected, commit * frames, frames, c.pageSize);
        const std::string found = log.onDisk();
        if (found.size() != expected.bytes.size() || found != expected.bytes) {
          ADD_FAILURE() << "commit " << commit << ": the file holds " << found.size() << " of "
                        << expected.bytes.size() << " bytes"
                        << (found.size() == expected.bytes.size() ? " (some of them not yet written)" : "");
          if (++failures > 5) return;
        }
      }
    }
  }
}

// SQLite does not always end a commit with its last page: it rewrites the headers of the commit's frames with new
// checksums when the commit wrote a page again that an earlier part of it had spilled into the log (the last
// header, the commit's, is its last write), and with a power-safe overwrite off it pads the log with copies of the
// commit's frame around a disk sync, writing the part of a frame past the sync last. A commit that follows a rolled
// back one writes its frames over that one's, out of the order the layer saw. Each way, the file holds the commit
// once its last write has returned; and what a read or a truncation sees is what was written.
TEST(SqliteLogBufferTest, CommitsThatDoNotEndWithTheirLastPageAreInTheFile) {
  constexpr int kPage = 4096;
  enum class Shape { checksumsRewritten, paddedAroundASync, afterARolledBackSpill, pageRewrittenInPlace };
  struct Case {
    const char* name;
    Shape shape;
    int frames;
  };
  const Case cases[] = {
      {"checksums rewritten, small", Shape::checksumsRewritten, 3},
      {"checksums rewritten, a buffer's worth", Shape::checksumsRewritten, 32},
      {"padded around a sync, the split in a header", Shape::paddedAroundASync, 2},
      {"padded around a sync, the split in a page", Shape::paddedAroundASync, 31},
      {"after a rolled back spill", Shape::afterARolledBackSpill, 20},
      {"a page rewritten in place", Shape::pageRewrittenInPlace, 40},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerLog log(dir.path());
    ASSERT_EQ(log.opened(), SQLITE_OK);
    ASSERT_EQ(log.truncate(0), SQLITE_OK);
    ExpectedLog expected;
    const auto write = [&](const std::string& bytes, sqlite3_int64 offset) {
      ASSERT_EQ(log.write(bytes, offset), SQLITE_OK);
      expected.write(bytes, offset);
    };
    write(logHeader(kPage), 0);
    writeCommit(log, expected, 0, 2, kPage);  // an earlier commit
    const int first = 2;
    switch (c.shape) {
      case Shape::checksumsRewritten: {
        writeCommit(log, expected, first, c.frames, kPage);
        for (int i = 0; i < c.frames; ++i) {
          const int frame = first + i;
          std::string read;
          ASSERT_EQ(log.read(read, kPage + 24, frameOffset(frame, kPage)), SQLITE_OK);
          EXPECT_EQ(read, expected.bytes.substr(static_cast<std::size_t>(frameOffset(frame, kPage)), kPage + 24));
          write(frameHeader(frame, i == c.frames - 1, 1), frameOffset(frame, kPage));
        }
        break;
      }
      case Shape::paddedAroundASync: {
        writeCommit(log, expected, first, c.frames, kPage);
        // Two copies of the commit's frame; the sync falls into the last one, 10 bytes into its header (2 frames)
        // or 1000 bytes into its page, and the rest of that frame is the commit's last write.
        const int pad = first + c.frames;
        write(frameHeader(pad, true), frameOffset(pad, kPage));
        write(page(pad, kPage), frameOffset(pad, kPage) + 24);
        const std::string header = frameHeader(pad + 1, true);
        const std::string data = page(pad + 1, kPage);
        const sqlite3_int64 at = frameOffset(pad + 1, kPage);
        if (c.frames == 2) {
          write(header.substr(0, 10), at);
          ASSERT_EQ(log.sync(), SQLITE_OK);
          write(header.substr(10), at + 10);
          write(data, at + 24);
        } else {
          write(header, at);
          write(data.substr(0, 1000), at + 24);
          ASSERT_EQ(log.sync(), SQLITE_OK);
          write(data.substr(1000), at + 24 + 1000);
        }
        break;
      }
      case Shape::afterARolledBackSpill: {
        // Frames spilled from the cache (no commit among them), then rolled back: the next commit starts where they
        // did, with other pages.
        for (int i = 0; i < c.frames; ++i) {
          write(frameHeader(first + i, false), frameOffset(first + i, kPage));
          write(page(first + i, kPage, 5), frameOffset(first + i, kPage) + 24);
        }
        writeCommit(log, expected, first, 3, kPage);
        break;
      }
      case Shape::pageRewrittenInPlace: {
        // Part of a commit spilled, one of its pages written again in place, then the rest of it.
        for (int i = 0; i < c.frames; ++i) {
          write(frameHeader(first + i, false), frameOffset(first + i, kPage));
          write(page(first + i, kPage), frameOffset(first + i, kPage) + 24);
        }
        write(page(first + 3, kPage, 1), frameOffset(first + 3, kPage) + 24);
        writeCommit(log, expected, first + c.frames, 5, kPage);
        break;
      }
    }
    EXPECT_TRUE(log.onDisk() == expected.bytes) << "the file holds " << log.onDisk().size() << " of "
                                                << expected.bytes.size() << " bytes";
    // Cut back into the frames, then written on: the file is what was written, no more.
    ASSERT_EQ(log.truncate(frameOffset(first, kPage)), SQLITE_OK);
    expected.bytes.resize(static_cast<std::size_t>(frameOffset(first, kPage)));
    writeCommit(log, expected, first, 1, kPage);
    EXPECT_TRUE(log.onDisk() == expected.bytes);
  }
}

namespace {

// The stream the pool tests write: commit c (from 1) holds 1 to 3 rows whose blobs make it a number of pages that
// walks past each multiple of the buffer (31 frames of 4 KiB pages) one page at a time, in the way the client writes
// stream frames (a commit without its disk sync, the sync run apart and waited for before it counts as stored).
constexpr int kStreamRowsPerCommit = 3;
int streamRows(int commit) { return 1 + commit % kStreamRowsPerCommit; }
int streamBlobBytes(int commit, int cycle) {
  // Pages of blob for the commit: 1, 2, then 28 to 35, 59 to 66, 90 to 97 (a cycle of 26 commits).
  static const int pages[] = {1,  2,  28, 29, 30, 31, 32, 33, 34, 35, 59, 60, 61,
                              62, 63, 64, 65, 66, 90, 91, 92, 93, 94, 95, 96, 97};
  const int n = pages[static_cast<std::size_t>(commit % cycle % static_cast<int>(std::size(pages)))];
  return n * 4000 / streamRows(commit) + commit % 13;
}
std::int64_t streamRowID(int commit, int row) { return std::int64_t{commit} * 8 + row; }
SqlBlob streamBlob(std::int64_t id, int bytes) {
  std::string data(static_cast<std::size_t>(bytes), '\0');
  std::uint32_t x = static_cast<std::uint32_t>(id) * 2654435761u + 1;
  for (auto& ch : data) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  return SqlBlob{std::move(data)};
}

constexpr const char* kStreamSchema =
    "CREATE TABLE IF NOT EXISTS frames (id INTEGER PRIMARY KEY, commitNo INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS frames_commit ON frames(commitNo);";

void writeStreamCommit(SqliteDatabaseWriter& pool, int commit, int cycle = 26) {
  const auto ticket = pool.writeAwaitingSync([&](SqliteConnection& db) {
    for (int row = 0; row < streamRows(commit); ++row) {
      const auto id = streamRowID(commit, row);
      db.execute("INSERT INTO frames (id, commitNo, data) VALUES (?, ?, ?)",
                 sqlArgs(id, commit, streamBlob(id, streamBlobBytes(commit, cycle))));
    }
  });
  pool.syncLog(ticket);
}

// What a file holds of the stream: each commit wholly there or wholly absent, every row's bytes as written.
struct StreamContents {
  std::string integrity;
  std::vector<int> commits;  // the commits there, in order
  std::vector<std::string> problems;
  bool has(int commit) const { return std::find(commits.begin(), commits.end(), commit) != commits.end(); }
};
StreamContents readStream(SqliteConnection& db, int cycle = 26) {
  StreamContents out;
  try {
    out.integrity = db.fetchText("PRAGMA integrity_check").value_or("");
  } catch (const SqliteError& e) {
    out.integrity = e.what();
    return out;
  }
  std::map<int, int> rows;
  try {
    db.forEachRow("SELECT id, commitNo, data FROM frames ORDER BY id", {}, [&](const SqliteRow& r) {
      const auto id = r.int64(0);
      const int commit = static_cast<int>(r.int64(1));
      ++rows[commit];
      if (id / 8 != commit || r.blob(2) != streamBlob(id, streamBlobBytes(commit, cycle))) {
        out.problems.push_back("row " + std::to_string(id) + " is not what was written");
      }
    });
  } catch (const SqliteError& e) {
    out.problems.push_back(std::string("the rows cannot be read: ") + e.what());
  }
  for (const auto& [commit, count] : rows) {
    if (count != streamRows(commit)) {
      out.problems.push_back("commit " + std::to_string(commit) + " is there in part: " + std::to_string(count) +
                             " of " + std::to_string(streamRows(commit)) + " rows");
    }
    out.commits.push_back(commit);
  }
  return out;
}

// Opens a copy of the database and its log as they are on the file system now (what a crash at this moment
// leaves; the copy rebuilds its index of the log from the log) and reads the stream from it.
StreamContents readCopy(const QString& path, const QString& copyDir) {
  const QString copy = copyDir + "/copy.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(copy + suffix);
  QFile::copy(path, copy);
  QFile::copy(path + "-wal", copy + "-wal");
  auto db = SqliteConnection::open(copy.toStdString());
  return readStream(*db);
}

// Every commit in `durable` is there, every other one there or not, all of it: none in part, nothing altered.
void expectStream(const StreamContents& found, const std::vector<int>& durable, const std::string& where) {
  EXPECT_EQ(found.integrity, "ok") << where;
  for (const auto& problem : found.problems) ADD_FAILURE() << where << ": " << problem;
  for (const int commit : durable) {
    EXPECT_TRUE(found.has(commit)) << where << ": stored commit " << commit << " is gone";
  }
}

}  // namespace

// Frames the layer had taken (SQLite was told they were written) and the system then refused when the layer wrote
// them, by a read here: until SQLite writes the log from there again, no later write past them and no sync may
// succeed, or a commit written on could be published, and synced, without them. In a child, over the faulty layer.
TEST(SqliteLogBufferTest, FramesTheSystemRefusedAreNeverWrittenOnOrSynced) {
  if (std::getenv("ORVEK_LOG_REFUSED_CHILD")) {
    faultyfiles::installAsDefault();
    constexpr int kPage = 4096;
    QTemporaryDir dir;
    LayerLog log(dir.path());
    ASSERT_EQ(log.opened(), SQLITE_OK);
    ExpectedLog expected;
    ASSERT_EQ(log.write(logHeader(kPage), 0), SQLITE_OK);
    expected.write(logHeader(kPage), 0);
    writeCommit(log, expected, 0, 2, kPage);
    // Three frames of a commit still going on (spilled pages), held in the buffer; the system refuses their write.
    for (int frame = 2; frame < 5; ++frame) {
      ASSERT_EQ(log.write(frameHeader(frame, false), frameOffset(frame, kPage)), SQLITE_OK);
      ASSERT_EQ(log.write(page(frame, kPage), frameOffset(frame, kPage) + 24), SQLITE_OK);
    }
    faultyfiles::arm(faultyfiles::Fault::refused, 1);
    std::string read;
    EXPECT_NE(log.read(read, kPage, frameOffset(2, kPage) + 24), SQLITE_OK);
    EXPECT_NE(log.write(frameHeader(5, false), frameOffset(5, kPage)), SQLITE_OK);
    EXPECT_NE(log.write(page(5, kPage), frameOffset(5, kPage) + 24), SQLITE_OK);
    EXPECT_NE(log.sync(), SQLITE_OK);
    // SQLite writes the commit again from its first frame (after rolling the failed one back): all is well again.
    writeCommit(log, expected, 2, 3, kPage);
    EXPECT_EQ(log.sync(), SQLITE_OK);
    EXPECT_TRUE(log.onDisk() == expected.bytes);
    return;
  }
  const auto child = testsupport::runTestInChild("ORVEK_LOG_REFUSED_CHILD",
                                                 "SqliteLogBufferTest.FramesTheSystemRefusedAreNeverWrittenOnOrSynced");
  EXPECT_TRUE(child.passed()) << child.output;
}

// The log's writes fail in each way a system fails them, at each write of a stream in turn: the n-th write of the
// log fails, or writes only part of its bytes, or finds the disk full from then on (every n over one whole run).
// After every commit the fault met or failed (and every commit of the run without a fault) a copy of the files as
// they are then (what a crash leaves) opens whole and holds every commit stored so far, and nothing in part; once the
// disk takes writes again the next commit is stored, and the file itself, reopened, is whole. Each way of failing
// runs in a child of its own, whose layer sits over the faulty one.
TEST(SqliteLogBufferTest, FailedWritesNeverLeaveAStoredCommitOutOrAnotherInPart) {
  if (std::getenv("ORVEK_LOG_FAULTS_CHILD")) {
    faultyfiles::installAsDefault();
    faultyfiles::setSyncs(false);  // what reaches the file is checked here, not the disk
    constexpr int kCommits = 12;
    // SQLite's own checkpoint, inside the writer's commits, so that each run writes the log the same way.
    SqlitePool::Configuration config;
    config.checkpointPages = 0;
    config.syncLogFile = [](int) { return 0; };
    config.prepareWriter = [](SqliteConnection& db) { db.executeScript("PRAGMA wal_autocheckpoint = 150"); };
    int fired = 0;
    // One run of the stream; answers whether every check held.
    const auto run = [&](faultyfiles::Fault fault, std::int64_t nth, std::int64_t* writes) {
      QTemporaryDir dir;
      QTemporaryDir copyDir;
      const QString path = dir.filePath("faults.sqlite");
      const std::string where = "fault " + std::to_string(static_cast<int>(fault)) + " at write " + std::to_string(nth);
      std::vector<int> stored;
      {
        SqlitePool pool(path.toStdString(), config);
        pool.write([](SqliteConnection& db) { db.executeScript(kStreamSchema); });
        faultyfiles::arm(fault, nth);
        for (int commit = 1; commit <= kCommits; ++commit) {
          const bool firedBefore = faultyfiles::fired();
          bool failed = false;
          try {
            writeStreamCommit(pool, 2 * commit - 1);
            stored.push_back(2 * commit - 1);
          } catch (const SqliteError&) {
            failed = true;
          }
          // Every commit of the run without a fault, and the commits the fault met or failed.
          if (fault == faultyfiles::Fault::none || failed || faultyfiles::fired() != firedBefore) {
            expectStream(readCopy(path, copyDir.path()), stored, where + ", after commit " + std::to_string(commit));
          }
        }
        if (writes) *writes = faultyfiles::logWrites();
        // A full disk fails only writes that grow the log: none, once the log is written again from its start.
        if (fault != faultyfiles::Fault::none && fault != faultyfiles::Fault::diskFull) {
          EXPECT_TRUE(faultyfiles::fired()) << where;
        }
        if (faultyfiles::fired()) ++fired;
        faultyfiles::disarm();
        writeStreamCommit(pool, 2 * kCommits + 1);  // the disk takes writes again
        stored.push_back(2 * kCommits + 1);
        expectStream(readCopy(path, copyDir.path()), stored, where + ", after the disk recovered");
      }
      auto reopened = SqliteConnection::open(path.toStdString());
      expectStream(readStream(*reopened), stored, where + ", reopened");
      return !testing::Test::HasFailure();
    };
    std::int64_t writes = 0;
    ASSERT_TRUE(run(faultyfiles::Fault::none, 0, &writes));
    ASSERT_GT(writes, 2 * kCommits);
    const auto fault = static_cast<faultyfiles::Fault>(std::atoi(std::getenv("ORVEK_LOG_FAULT")));
    for (std::int64_t nth = 1; nth <= writes; ++nth) {
      if (!run(fault, nth, nullptr)) return;
    }
    EXPECT_GT(fired, 0);
    return;
  }
  // One child for each way of failing, each within the minute a child has.
  for (const auto fault : {faultyfiles::Fault::refused, faultyfiles::Fault::shortened, faultyfiles::Fault::diskFull}) {
    const auto child = testsupport::runTestInChild(
        "ORVEK_LOG_FAULTS_CHILD", "SqliteLogBufferTest.FailedWritesNeverLeaveAStoredCommitOutOrAnotherInPart",
        {{QStringLiteral("ORVEK_LOG_FAULT"), QString::number(static_cast<int>(fault))}});
    EXPECT_TRUE(child.passed()) << "fault " << static_cast<int>(fault) << ": " << child.output.substr(0, 20000);
  }
}

// A process killed at random points (kill -9) of a stream of commits with the log copied back and started over
// meanwhile: each time the reopened file is whole, holds every commit reported stored (its sync returned), and
// nothing in part. The test program runs itself as that process (the variable names its file), 24 times.
TEST(SqliteLogBufferTest, AKilledStreamKeepsEveryStoredCommitAndNothingInPart) {
  SqlitePool::Configuration config;
  config.checkpointPages = 200;
  const QByteArray childFile = qgetenv("ORVEK_LOG_KILL_FILE");
  if (!childFile.isEmpty()) {
    SqlitePool pool(childFile.toStdString(), config);
    pool.write([](SqliteConnection& db) { db.executeScript(kStreamSchema); });
    int commit = static_cast<int>(
        pool.read([](SqliteConnection& r) { return r.fetchInt64("SELECT MAX(commitNo) FROM frames"); }).value_or(0));
    for (int i = 0; i < 100'000; ++i) {  // bounded, should the test that started it be gone
      writeStreamCommit(pool, ++commit);
      std::printf("stored %d\n", commit);
      std::fflush(stdout);
    }
    return;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("killed.sqlite");
  std::mt19937 random(139);
  long long reported = 0;
  for (int kill = 0; kill < 24; ++kill) {
    const long long target = reported + 1 + static_cast<long long>(random() % 30);
    const auto run = testsupport::killTestChildAtCount(
        "ORVEK_LOG_KILL_FILE", path, "SqliteLogBufferTest.AKilledStreamKeepsEveryStoredCommitAndNothingInPart",
        "stored ", target);
    ASSERT_GE(run.reached, target) << "kill " << kill << ": " << run.errors;
    auto db = SqliteConnection::open(path.toStdString());
    const auto found = readStream(*db);
    std::vector<int> durable;
    for (int c = 1; c <= run.reached; ++c) durable.push_back(c);
    expectStream(found, durable, "kill " + std::to_string(kill));
    // Commits are stored in order: none missing before the last one there.
    ASSERT_FALSE(found.commits.empty());
    EXPECT_EQ(static_cast<int>(found.commits.size()), found.commits.back()) << "kill " << kill;
    reported = found.commits.back();
    if (testing::Test::HasFailure()) return;
  }
}

// One writer streams commits as the client does while readers on connections of their own read the newest commit
// (and an earlier one) after every commit and the pool's checkpointer copies the log back and starts it over: every
// read finds each commit whole and as written. A fixed amount of work, then the file's integrity check and every row
// compared byte for byte with what was written.
TEST(SqliteLogBufferTest, TortureAStreamWithReadersAndCheckpoints) {
  constexpr int kCommits = 260;
  constexpr int kReaders = 3;
  QTemporaryDir dir;
  const std::string path = dir.filePath("torture.sqlite").toStdString();
  SqlitePool::Configuration config;
  config.checkpointPages = 120;
  config.maximumReaderCount = kReaders;
  SqlitePool pool(path, config);
  pool.write([](SqliteConnection& db) { db.executeScript(kStreamSchema); });

  std::mutex mutex;
  std::condition_variable changed;
  int committed = 0;                        // the newest commit stored
  std::vector<int> checked(kReaders + 1, 0);  // the newest commit each reader has read since it was stored
  std::atomic<int> problems{0};
  std::mutex problemMutex;
  std::vector<std::string> firstProblems;
  const auto report = [&](const std::string& what) {
    if (++problems > 5) return;
    std::lock_guard lock(problemMutex);
    firstProblems.push_back(what);
  };
  // Reads commit `newest` and an earlier one and checks them; answers whether the read could be made.
  const auto check = [&](SqliteConnection& db, int newest, std::mt19937& random) {
    for (const int commit : {newest, 1 + static_cast<int>(random() % static_cast<unsigned>(newest))}) {
      int rows = 0;
      db.forEachRow("SELECT id, data FROM frames WHERE commitNo = ?", sqlArgs(commit), [&](const SqliteRow& r) {
        ++rows;
        const auto id = r.int64(0);
        if (r.blob(1) != streamBlob(id, streamBlobBytes(commit, 26))) report("row " + std::to_string(id) + " differs");
      });
      if (rows != streamRows(commit)) {
        report("commit " + std::to_string(commit) + " has " + std::to_string(rows) + " rows");
      }
    }
  };
  const auto readerLoop = [&](int reader) {
    std::mt19937 random(static_cast<unsigned>(reader + 1));
    // The last reader opens connections of its own, one per read; the others take the pool's.
    for (;;) {
      int newest = 0;
      {
        std::unique_lock lock(mutex);
        newest = committed;
        if (newest > kCommits) return;
      }
      if (newest > 0) {
        try {
          if (reader == kReaders) {
            auto db = SqliteConnection::open(path, SqliteConnection::OpenMode::readOnly);
            db->inTransaction(SqliteConnection::TransactionKind::deferred, [&] { check(*db, newest, random); });
          } else {
            pool.read([&](SqliteConnection& db) { check(db, newest, random); });
          }
        } catch (const SqliteError& e) {
          report(std::string("a read failed: ") + e.what());
        }
      }
      std::lock_guard lock(mutex);
      checked[static_cast<std::size_t>(reader)] = newest;
      changed.notify_all();
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r <= kReaders; ++r) readers.emplace_back(readerLoop, r);
  for (int commit = 1; commit <= kCommits && problems.load() == 0; ++commit) {
    try {
      writeStreamCommit(pool, commit);
    } catch (const SqliteError& e) {
      report(std::string("a commit failed: ") + e.what());
      break;
    }
    std::unique_lock lock(mutex);
    committed = commit;
    // Every reader reads this commit before the writer touches the log again.
    changed.wait(lock, [&] {
      return std::all_of(checked.begin(), checked.end(), [&](int c) { return c >= commit; });
    });
  }
  {
    std::lock_guard lock(mutex);
    committed = kCommits + 1;
  }
  for (auto& t : readers) t.join();
  for (const auto& p : firstProblems) ADD_FAILURE() << p;
  EXPECT_EQ(problems.load(), 0);
  EXPECT_GT(pool.backgroundCheckpointCount(), 3);
  const auto found = pool.read([](SqliteConnection& db) { return readStream(db); });
  std::vector<int> all;
  for (int c = 1; c <= kCommits; ++c) all.push_back(c);
  expectStream(found, all, "after the stream");
  EXPECT_EQ(found.commits.size(), all.size());
}
