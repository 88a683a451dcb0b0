// The cache's write-ahead log layer: a sequence of writes (frame headers and pages in order, the log's header, and
// writes anywhere), reads, syncs, truncations, locks and size queries, made on a log opened through the layer and on
// one opened through the system's own layer. Each answers the same, each read finds the same bytes, and the two
// files are equal after every operation other than a write (each first hands the system what is buffered), after
// every write that completes a commit's last frame (a commit is in the file before SQLite publishes it), and after
// every write the layer must not hold: one out of the order of the frames (a header or page rewritten in place) and
// one in that order that is neither a frame's header nor the page that follows one (part of a frame split around a
// sync).

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DrevanKit/SqliteLogBuffer.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr sqlite3_int64 kLargestFile = 640 * 1024;

class Log {
 public:
  Log(sqlite3_vfs* vfs, const std::string& path) : vfs_(vfs), memory_(static_cast<std::size_t>(vfs->szOsFile)) {
    file_ = reinterpret_cast<sqlite3_file*>(memory_.data());
    int outFlags = 0;
    const int rc = vfs->xOpen(vfs, path.c_str(), file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL,
                              &outFlags);
    orvekfuzz::check(rc == SQLITE_OK && file_->pMethods, "a log does not open");
  }
  ~Log() { file_->pMethods->xClose(file_); }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  sqlite3_file* operator->() const { return file_; }
  sqlite3_file* get() const { return file_; }

 private:
  sqlite3_vfs* vfs_;
  std::vector<char> memory_;
  sqlite3_file* file_;
};

std::string contents(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

struct Files {
  std::string folder;
  std::string buffered;
  std::string plain;
  ~Files() {
    if (folder.empty()) return;
    for (const auto& log : {buffered, plain}) {
      ::unlink(log.c_str());
      ::unlink(log.substr(0, log.size() - 4).c_str());
    }
    ::rmdir(folder.c_str());
  }
};

const Files& files() {
  static Files f;
  static const bool made = [] {
    // In memory where the system has it: a disk sync there costs nothing.
    struct stat shm {};
    std::string pattern = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    pattern += "/orvek-log-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(pattern.data());
    orvekfuzz::check(dir != nullptr, "no folder for the logs");
    f.folder = dir;
    // The system's layer takes a log's permissions from its database file.
    for (const char* name : {"/buffered.sqlite", "/plain.sqlite"}) {
      const std::string db = f.folder + name;
      ::close(::open(db.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
    f.buffered = f.folder + "/buffered.sqlite-wal";
    f.plain = f.folder + "/plain.sqlite-wal";
    return true;
  }();
  (void)made;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* name = DrevanKit::sqlitelog::bufferedLogVfs();
  orvekfuzz::check(name != nullptr, "the layer is not registered");
  const Files& paths = files();
  Log buffered(sqlite3_vfs_find(name), paths.buffered);
  Log plain(sqlite3_vfs_find(nullptr), paths.plain);
  orvekfuzz::check(buffered->pMethods->xTruncate(buffered.get(), 0) == SQLITE_OK, "a truncation fails");
  orvekfuzz::check(plain->pMethods->xTruncate(plain.get(), 0) == SQLITE_OK, "a truncation fails");

  // Where the frames written in order go on, and what the next write there is after the last one: SQLite writes a
  // frame's header, then at once its page.
  enum class Expect { unknown, page, commitPage };
  sqlite3_int64 next = -1;
  Expect expect = Expect::unknown;
  const auto expectEqual = [&](const char* after) {
    if (contents(paths.buffered) != contents(paths.plain)) orvekfuzz::fail(after);
  };
  // After any other operation: what was written is in the file; a page is SQLite's very next write after its header.
  const auto settled = [&](const char* after) {
    expect = Expect::unknown;
    expectEqual(after);
  };
  const auto write = [&](const std::string& bytes, sqlite3_int64 offset) {
    const int amount = static_cast<int>(bytes.size());
    const int a = buffered->pMethods->xWrite(buffered.get(), bytes.data(), amount, offset);
    const int b = plain->pMethods->xWrite(plain.get(), bytes.data(), amount, offset);
    orvekfuzz::check(a == b, "a write answers otherwise");
    const bool inOrder = offset == next;
    const Expect expected = inOrder ? expect : Expect::unknown;
    expect = Expect::unknown;
    if (offset == 0 && amount == 32) {
      next = 32;  // the log's header: frames follow
    } else if (expected != Expect::unknown) {
      next += amount;
      if (expected == Expect::commitPage) expectEqual("a commit is not in the file when its last write returns");
    } else if (amount == 24) {
      next = offset + 24;
      expect = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0 ? Expect::commitPage : Expect::page;
      if (!inOrder) expectEqual("a header written out of order is not in the file");
    } else {
      if (inOrder) next += amount;
      expectEqual("a write that is neither a frame's header nor its page is not in the file");
    }
  };

  orvekfuzz::Reader in(data, size);
  const int pageSizes[] = {512, 1024, 4096, 65536};
  int pageSize = pageSizes[in.byte() % 4];
  std::uint32_t fill = static_cast<std::uint32_t>(in.byte()) + 1;
  const auto bytes = [&](std::size_t n) {
    std::string out(n, '\0');
    for (auto& ch : out) {
      fill = fill * 1103515245u + 12345u;
      ch = static_cast<char>(fill >> 24);
    }
    return out;
  };
  const auto number = [&](int byteCount) {
    sqlite3_int64 v = 0;
    for (int i = 0; i < byteCount; ++i) v = (v << 8) | in.byte();
    return v;
  };

  while (!in.rest().empty()) {
    const std::uint8_t op = in.byte();
    switch (op % 10) {
      case 0:
      case 1: {  // a frame's header in order, a commit's last now and then
        std::string header = bytes(24);
        const bool commit = (op & 0x10) != 0;
        header[4] = header[5] = header[6] = 0;
        header[7] = commit ? 3 : 0;
        write(header, next < 32 || next + 24 + pageSize > kLargestFile ? 32 : next);
        break;
      }
      case 2:
      case 3: {  // a page in order (of the log's size, or part of one)
        const int amount = (op & 0x10) != 0 ? 1 + static_cast<int>(number(2) % static_cast<sqlite3_int64>(pageSize))
                                            : pageSize;
        write(bytes(static_cast<std::size_t>(amount)), next < 32 || next + amount > kLargestFile ? 32 : next);
        break;
      }
      case 4: {  // the log started over
        pageSize = pageSizes[(op >> 4) % 4];
        write(bytes(32), 0);
        break;
      }
      case 5: {  // a write anywhere, up to past the buffer's size
        const sqlite3_int64 offset = number(3) % kLargestFile;
        const int amount = 1 + static_cast<int>(number(3) % std::min<sqlite3_int64>(150'000, kLargestFile - offset));
        write(bytes(static_cast<std::size_t>(amount)), offset);
        break;
      }
      case 6: {  // a read
        const sqlite3_int64 offset = number(3) % kLargestFile;
        const int amount = 1 + static_cast<int>(number(2) % 70'000);
        std::string a(static_cast<std::size_t>(amount), '\0');
        std::string b(static_cast<std::size_t>(amount), '\0');
        const int ra = buffered->pMethods->xRead(buffered.get(), a.data(), amount, offset);
        const int rb = plain->pMethods->xRead(plain.get(), b.data(), amount, offset);
        orvekfuzz::check(ra == rb, "a read answers otherwise");
        orvekfuzz::check(a == b, "a read finds other bytes");
        settled("the files differ after a read");
        break;
      }
      case 7: {  // a sync
        const int flags = (op & 0x10) != 0 ? SQLITE_SYNC_FULL : SQLITE_SYNC_NORMAL;
        orvekfuzz::check(buffered->pMethods->xSync(buffered.get(), flags) ==
                             plain->pMethods->xSync(plain.get(), flags),
                         "a sync answers otherwise");
        settled("the files differ after a sync");
        break;
      }
      case 8: {  // a truncation
        const sqlite3_int64 to = number(3) % kLargestFile;
        orvekfuzz::check(buffered->pMethods->xTruncate(buffered.get(), to) ==
                             plain->pMethods->xTruncate(plain.get(), to),
                         "a truncation answers otherwise");
        settled("the files differ after a truncation");
        break;
      }
      case 9: {  // a lock, an unlock, or the file's size
        switch ((op >> 4) % 3) {
          case 0:
            orvekfuzz::check(buffered->pMethods->xLock(buffered.get(), SQLITE_LOCK_SHARED) ==
                                 plain->pMethods->xLock(plain.get(), SQLITE_LOCK_SHARED),
                             "a lock answers otherwise");
            break;
          case 1:
            orvekfuzz::check(buffered->pMethods->xUnlock(buffered.get(), SQLITE_LOCK_NONE) ==
                                 plain->pMethods->xUnlock(plain.get(), SQLITE_LOCK_NONE),
                             "an unlock answers otherwise");
            break;
          default: {
            sqlite3_int64 a = -1;
            sqlite3_int64 b = -2;
            buffered->pMethods->xFileSize(buffered.get(), &a);
            plain->pMethods->xFileSize(plain.get(), &b);
            orvekfuzz::check(a == b, "the file's size answers otherwise");
            break;
          }
        }
        settled("the files differ after a lock or a size");
        break;
      }
    }
  }
  orvekfuzz::check(buffered->pMethods->xSync(buffered.get(), SQLITE_SYNC_NORMAL) == SQLITE_OK, "a sync fails");
  expectEqual("the files differ at the end");
  return 0;
}
