#include "DrevanKit/SqliteLogBuffer.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace DrevanKit::sqlitelog {

namespace {

// SQLite's own Unix layer hands at most 128 KiB - 1 bytes to one system write (it keeps only the low 17 bits of a
// length and treats what remains unwritten as a full disk), so one buffered write stays below that.
constexpr int kBufferBytes = 127 * 1024;
// The log begins with a header of this size, written at its start whenever SQLite starts the log (over).
constexpr int kLogHeaderBytes = 32;
// A frame of the log begins with a header of this size, written just before the frame's page; its bytes 4 to 7
// hold the database's size in pages after the commit for a commit's last frame, and zero for every other frame.
constexpr int kFrameHeaderBytes = 24;

std::atomic<long long> writesIssued{0};

sqlite3_vfs* systemVfs = nullptr;
sqlite3_vfs bufferedVfs;

// What the next write at the end of the frames written in order is, as far as the last one tells.
enum class Next {
  unknown,
  page,        // the page of a frame whose header was just written
  commitPage,  // the page of a commit's last frame: the write that completes the commit
};

// One open log file: the system's file follows this struct in the memory SQLite gives the layer.
//
// What may stay in the buffer when a write returns: SQLite appends a commit's frames in order, each as its header
// then its page, and publishes the commit (to other connections, and to the disk sync a pool runs apart) right
// after the last one, or after rewriting some of the frames' headers in place with new checksums, or after padding
// the log with copies of the last frame around a disk sync. So only a header that continues the frames written in
// order (whose page is SQLite's very next write), the page of a frame that is not a commit's last (more frames
// follow before the commit ends, or the frames are pages spilled from the cache that no other connection reads), and
// the log's own header (frames follow) stay buffered; the page that completes a commit is written with everything
// before it, and any other write (a page or header rewritten in place, part of a frame split around a sync) is
// written at once, after what is buffered. Pages spilled by a commit that is then rolled back may stay buffered until
// this connection's next use of the log (a rollback writes nothing); they lie past the log's last commit, which only
// the next write transaction writes over, so they must come from the file's one writing connection (the pool's).
struct LogFile {
  sqlite3_file base;
  sqlite3_file* real;
  char* buffer;
  sqlite3_int64 bufferStart;
  int bufferLength;
  // Where the frames written in order go on (the end of the last header or page written there); -1 before any.
  sqlite3_int64 sequenceEnd;
  Next next;
  // The system refused buffered writes that SQLite had been told were done: from this offset on the file may lack
  // them, so no later write there and no sync may succeed until SQLite writes the log from there (or before) again
  // (a frame's header or the log's header), as it does after the failed commit is rolled back; -1 when none.
  sqlite3_int64 lostFrom;
};

LogFile* asLog(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }

int writeThrough(LogFile* f, const void* data, int amount, sqlite3_int64 offset) {
  ++writesIssued;
  return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

int flush(LogFile* f) {
  if (f->bufferLength == 0) return SQLITE_OK;
  const int length = f->bufferLength;
  f->bufferLength = 0;
  const int rc = writeThrough(f, f->buffer, length, f->bufferStart);
  if (rc != SQLITE_OK && (f->lostFrom < 0 || f->bufferStart < f->lostFrom)) f->lostFrom = f->bufferStart;
  return rc;
}

// Before any operation other than a write: the file holds everything written so far.
int settle(LogFile* f) {
  f->next = Next::unknown;
  return flush(f);
}

int logClose(sqlite3_file* file) {
  auto* f = asLog(file);
  const int flushed = settle(f);
  const int closed = f->real->pMethods->xClose(f->real);
  std::free(f->buffer);
  f->buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, data, amount, offset);
}

// Adds the write to the buffer (after writing what is there when it does not follow it, or when both do not fit),
// or writes it at once when it cannot be buffered.
int buffer(LogFile* f, const void* data, int amount, sqlite3_int64 offset) {
  const bool follows = f->bufferLength > 0 && offset == f->bufferStart + f->bufferLength &&
                       f->bufferLength + amount <= kBufferBytes;
  if (!follows) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (!f->buffer) f->buffer = static_cast<char*>(std::malloc(kBufferBytes));
    if (!f->buffer || amount > kBufferBytes) return writeThrough(f, data, amount, offset);
    f->bufferStart = offset;
  }
  std::memcpy(f->buffer + f->bufferLength, data, static_cast<std::size_t>(amount));
  f->bufferLength += amount;
  return SQLITE_OK;
}

bool marksCommit(const void* header) {
  const auto* bytes = static_cast<const unsigned char*>(header);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int logWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* f = asLog(file);
  if (f->lostFrom >= 0) {
    if (offset <= f->lostFrom && (offset == 0 || amount == kFrameHeaderBytes)) {
      f->lostFrom = -1;
    } else if (offset + amount > f->lostFrom) {
      return SQLITE_IOERR_WRITE;
    }
  }
  const bool inOrder = offset == f->sequenceEnd;
  const Next expected = inOrder ? f->next : Next::unknown;
  f->next = Next::unknown;
  if (offset == 0 && amount == kLogHeaderBytes) {
    f->sequenceEnd = kLogHeaderBytes;
    return buffer(f, data, amount, offset);
  }
  if (expected == Next::page || expected == Next::commitPage) {
    f->sequenceEnd += amount;
    if (const int rc = buffer(f, data, amount, offset); rc != SQLITE_OK) return rc;
    // The commit's last frame is whole: the commit goes to the system before SQLite publishes it.
    return expected == Next::commitPage ? flush(f) : SQLITE_OK;
  }
  if (amount == kFrameHeaderBytes) {
    // A frame's header: its page follows at once. One written in order is buffered; any other (a header rewritten
    // with new checksums, the first frame after a rolled-back commit's) is written now, and its page, should it
    // follow, is taken as the frames' order going on from there.
    f->sequenceEnd = offset + kFrameHeaderBytes;
    f->next = marksCommit(data) ? Next::commitPage : Next::page;
    if (inOrder) return buffer(f, data, amount, offset);
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return writeThrough(f, data, amount, offset);
  }
  // Anything else (a page rewritten in place, part of a frame split around a sync) goes to the system at once.
  if (inOrder) f->sequenceEnd += amount;
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return writeThrough(f, data, amount, offset);
}

int logTruncate(sqlite3_file* file, sqlite3_int64 size) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  const int rc = f->real->pMethods->xTruncate(f->real, size);
  if (rc == SQLITE_OK && f->lostFrom >= size) f->lostFrom = -1;
  return rc;
}

int logSync(sqlite3_file* file, int flags) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  // A sync must not answer that writes the system refused are on the disk.
  if (f->lostFrom >= 0) return SQLITE_IOERR_FSYNC;
  return f->real->pMethods->xSync(f->real, flags);
}

int logFileSize(sqlite3_file* file, sqlite3_int64* size) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int logLock(sqlite3_file* file, int level) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xLock(f->real, level);
}

int logUnlock(sqlite3_file* file, int level) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xUnlock(f->real, level);
}

int logCheckReservedLock(sqlite3_file* file, int* reserved) {
  auto* f = asLog(file);
  return f->real->pMethods->xCheckReservedLock(f->real, reserved);
}

int logFileControl(sqlite3_file* file, int op, void* argument) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, argument);
}

int logSectorSize(sqlite3_file* file) {
  auto* f = asLog(file);
  return f->real->pMethods->xSectorSize(f->real);
}

int logDeviceCharacteristics(sqlite3_file* file) {
  auto* f = asLog(file);
  return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int logShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmMap(f->real, region, size, extend, mapped);
}

int logShmLock(sqlite3_file* file, int offset, int count, int flags) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmLock(f->real, offset, count, flags);
}

void logShmBarrier(sqlite3_file* file) {
  auto* f = asLog(file);
  f->real->pMethods->xShmBarrier(f->real);
}

int logShmUnmap(sqlite3_file* file, int deleteFlag) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

int logFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
  auto* f = asLog(file);
  if (const int rc = settle(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFetch(f->real, offset, amount, page);
}

int logUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  auto* f = asLog(file);
  return f->real->pMethods->xUnfetch(f->real, offset, page);
}

const sqlite3_io_methods logMethods = {
    3,           logClose,     logRead,   logWrite,    logTruncate, logSync,
    logFileSize, logLock,      logUnlock, logCheckReservedLock,     logFileControl,
    logSectorSize,             logDeviceCharacteristics,            logShmMap,
    logShmLock,  logShmBarrier, logShmUnmap, logFetch, logUnfetch,
};

constexpr int realFileOffset() { return static_cast<int>((sizeof(LogFile) + 15) & ~std::size_t{15}); }

// Files other than a log are the system's own files, opened in place; a log gets the buffer in front of it.
int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  if ((flags & SQLITE_OPEN_WAL) == 0) return systemVfs->xOpen(systemVfs, name, file, flags, outFlags);
  auto* f = asLog(file);
  std::memset(f, 0, sizeof(LogFile));
  f->sequenceEnd = -1;
  f->lostFrom = -1;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + realFileOffset());
  std::memset(f->real, 0, static_cast<std::size_t>(systemVfs->szOsFile));
  const int rc = systemVfs->xOpen(systemVfs, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->base.pMethods = nullptr;
    return rc;
  }
  if (f->real->pMethods->iVersion < 3) {
    // A system layer without the newer methods is used as it is.
    f->real->pMethods->xClose(f->real);
    return systemVfs->xOpen(systemVfs, name, file, flags, outFlags);
  }
  f->base.pMethods = &logMethods;
  return SQLITE_OK;
}

}  // namespace

const char* bufferedLogVfs() {
  static std::once_flag once;
  static const char* name = nullptr;
  std::call_once(once, [] {
    systemVfs = sqlite3_vfs_find(nullptr);
    if (!systemVfs || systemVfs->iVersion < 3) return;
    bufferedVfs = *systemVfs;
    bufferedVfs.pNext = nullptr;
    bufferedVfs.zName = "drevan-buffered-log";
    bufferedVfs.szOsFile = std::max(systemVfs->szOsFile, realFileOffset() + systemVfs->szOsFile);
    bufferedVfs.xOpen = openFile;
    if (sqlite3_vfs_register(&bufferedVfs, 0) == SQLITE_OK) name = bufferedVfs.zName;
  });
  return name;
}

long long logWritesIssued() { return writesIssued.load(); }

}  // namespace DrevanKit::sqlitelog
