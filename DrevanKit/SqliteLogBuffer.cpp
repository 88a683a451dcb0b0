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
// A frame of the log begins with a header of this size; its bytes 4 to 7 hold the database's size in pages after
// the commit for a commit's last frame, and zero for every other frame.
constexpr int kFrameHeaderBytes = 24;

std::atomic<long long> writesIssued{0};

sqlite3_vfs* systemVfs = nullptr;
sqlite3_vfs bufferedVfs;

// One open log file: the system's file follows this struct in the memory SQLite gives the layer.
struct LogFile {
  sqlite3_file base;
  sqlite3_file* real;
  char* buffer;
  sqlite3_int64 bufferStart;
  int bufferLength;
  // The header of a commit's last frame is buffered: the write of its page, at this offset, completes the commit.
  bool commitPending;
  sqlite3_int64 commitPageOffset;
};

LogFile* asLog(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }

int flush(LogFile* f) {
  f->commitPending = false;
  if (f->bufferLength == 0) return SQLITE_OK;
  const int length = f->bufferLength;
  f->bufferLength = 0;
  ++writesIssued;
  return f->real->pMethods->xWrite(f->real, f->buffer, length, f->bufferStart);
}

int logClose(sqlite3_file* file) {
  auto* f = asLog(file);
  const int flushed = flush(f);
  const int closed = f->real->pMethods->xClose(f->real);
  std::free(f->buffer);
  f->buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, data, amount, offset);
}

int logWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* f = asLog(file);
  const bool follows = f->bufferLength > 0 && offset == f->bufferStart + f->bufferLength &&
                       f->bufferLength + amount <= kBufferBytes;
  if (!follows) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (!f->buffer) f->buffer = static_cast<char*>(std::malloc(kBufferBytes));
    if (!f->buffer || amount > kBufferBytes) {
      ++writesIssued;
      return f->real->pMethods->xWrite(f->real, data, amount, offset);
    }
    f->bufferStart = offset;
  }
  std::memcpy(f->buffer + f->bufferLength, data, static_cast<std::size_t>(amount));
  f->bufferLength += amount;
  if (amount == kFrameHeaderBytes) {
    const auto* header = static_cast<const unsigned char*>(data);
    if ((header[4] | header[5] | header[6] | header[7]) != 0) {
      f->commitPending = true;
      f->commitPageOffset = offset + kFrameHeaderBytes;
    }
    return SQLITE_OK;
  }
  // The commit's last frame is whole: the commit goes to the system before SQLite publishes it.
  if (f->commitPending && offset == f->commitPageOffset) return flush(f);
  return SQLITE_OK;
}

int logTruncate(sqlite3_file* file, sqlite3_int64 size) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int logSync(sqlite3_file* file, int flags) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int logFileSize(sqlite3_file* file, sqlite3_int64* size) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int logLock(sqlite3_file* file, int level) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xLock(f->real, level);
}

int logUnlock(sqlite3_file* file, int level) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xUnlock(f->real, level);
}

int logCheckReservedLock(sqlite3_file* file, int* reserved) {
  auto* f = asLog(file);
  return f->real->pMethods->xCheckReservedLock(f->real, reserved);
}

int logFileControl(sqlite3_file* file, int op, void* argument) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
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
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmMap(f->real, region, size, extend, mapped);
}

int logShmLock(sqlite3_file* file, int offset, int count, int flags) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmLock(f->real, offset, count, flags);
}

void logShmBarrier(sqlite3_file* file) {
  auto* f = asLog(file);
  f->real->pMethods->xShmBarrier(f->real);
}

int logShmUnmap(sqlite3_file* file, int deleteFlag) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

int logFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
  auto* f = asLog(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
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
