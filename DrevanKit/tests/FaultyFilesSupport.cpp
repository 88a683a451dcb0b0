/*
 * Puts a layer between SQLite and its default file system so that tests can make writes to the
 * write-ahead log fail and make disk syncs wait or do nothing. Once installed, the layer wraps
 * each file SQLite opens through it: calls go on to the real file behind the wrapper, except that
 * log writes first ask whether the armed fault applies and syncs first check the two sync
 * switches. Tests set these switches from outside while SQLite's threads read them, so the fault
 * state is kept under one mutex, the hold on database syncs under another, and the plain sync
 * switch is atomic. Install it before opening the connections it should affect.
 */
#include "FaultyFiles.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace faultyfiles {

namespace {

sqlite3_vfs* below = nullptr;
sqlite3_vfs layer;

std::mutex mutex;
Fault armed = Fault::none;
std::int64_t target = 0;
// Log writes since the last arm, counted also while no fault is armed.
std::int64_t seen = 0;
bool hasFired = false;
std::atomic<bool> syncs{true};
std::mutex syncHoldMutex;
std::condition_variable syncsLetGo;
bool databaseSyncsHeld = false;

// SQLite sees only the sqlite3_file at the start, so base must stay the first member for the cast
// in asFaulty to hold.
struct FaultyFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool log;
  bool database;  // the main database file
};

FaultyFile* asFaulty(sqlite3_file* file) { return reinterpret_cast<FaultyFile*>(file); }
sqlite3_file* realOf(sqlite3_file* file) { return asFaulty(file)->real; }

// What the armed fault does to this log write.
enum class Outcome { pass, refuse, shorten, full };
Outcome outcomeOf(sqlite3_file* real, int amount, sqlite3_int64 offset) {
  std::lock_guard lock(mutex);
  ++seen;
  switch (armed) {
    case Fault::none:
      return Outcome::pass;
    case Fault::refused:
    case Fault::shortened:
      // These two faults hit one write only: with target 3, writes 1 and 2 pass, the third fails
      // and the fourth passes again.
      if (seen != target) return Outcome::pass;
      hasFired = true;
      return armed == Fault::refused ? Outcome::refuse : Outcome::shorten;
    case Fault::diskFull: {
      if (seen < target) return Outcome::pass;
      sqlite3_int64 size = 0;
      if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return Outcome::full;
      // A full disk still takes writes over space the file already has. With a log of 8192 bytes,
      // 4096 bytes at offset 4096 pass, while the same amount at 8192 would grow the file and
      // fails.
      if (offset + amount <= size) return Outcome::pass;
      hasFired = true;
      return Outcome::full;
    }
  }
  return Outcome::pass;
}

int fileClose(sqlite3_file* file) { return realOf(file)->pMethods->xClose(realOf(file)); }
int fileRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return realOf(file)->pMethods->xRead(realOf(file), data, amount, offset);
}
int fileWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* real = realOf(file);
  if (!asFaulty(file)->log) return real->pMethods->xWrite(real, data, amount, offset);
  switch (outcomeOf(real, amount, offset)) {
    case Outcome::pass:
      return real->pMethods->xWrite(real, data, amount, offset);
    case Outcome::refuse:
      return SQLITE_IOERR_WRITE;
    case Outcome::shorten:
      // As the system's layer answers a write the system took only part of.
      real->pMethods->xWrite(real, data, amount / 2, offset);
      return SQLITE_FULL;
    case Outcome::full:
      return SQLITE_FULL;
  }
  return SQLITE_IOERR_WRITE;
}
int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return realOf(file)->pMethods->xTruncate(realOf(file), size);
}
int fileSync(sqlite3_file* file, int flags) {
  if (asFaulty(file)->database) {
    std::unique_lock lock(syncHoldMutex);
    // The wait comes before the check of syncs, so a held database sync blocks even when syncs are
    // switched off. Log syncs never wait here.
    syncsLetGo.wait(lock, [] { return !databaseSyncsHeld; });
  }
  if (!syncs.load()) return SQLITE_OK;
  return realOf(file)->pMethods->xSync(realOf(file), flags);
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) { return realOf(file)->pMethods->xFileSize(realOf(file), size); }
int fileLock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xLock(realOf(file), level); }
int fileUnlock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xUnlock(realOf(file), level); }
int fileCheckReservedLock(sqlite3_file* file, int* out) {
  return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}
int fileControl(sqlite3_file* file, int op, void* argument) {
  return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}
int fileSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
int fileDeviceCharacteristics(sqlite3_file* file) {
  return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}
int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
  return realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, mapped);
}
int fileShmLock(sqlite3_file* file, int offset, int count, int flags) {
  return realOf(file)->pMethods->xShmLock(realOf(file), offset, count, flags);
}
void fileShmBarrier(sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); }
int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
  return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}
int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
  return realOf(file)->pMethods->xFetch(realOf(file), offset, amount, page);
}
int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return realOf(file)->pMethods->xUnfetch(realOf(file), offset, page);
}

// Version 3 tells SQLite that the shared-memory and fetch methods are present. They forward
// without a check, so the real file must have them too.
const sqlite3_io_methods methods = {
    3,        fileClose,         fileRead,   fileWrite,   fileTruncate,           fileSync,
    fileSize, fileLock,          fileUnlock, fileCheckReservedLock,   fileControl, fileSectorSize,
    fileDeviceCharacteristics,   fileShmMap, fileShmLock, fileShmBarrier,        fileShmUnmap,
    fileFetch, fileUnfetch,
};

// The real file's object follows the wrapper in the same block, at the next multiple of 16: a
// 24-byte FaultyFile gives (24 + 15) rounded down to 32.
constexpr int realOffset() { return static_cast<int>((sizeof(FaultyFile) + 15) & ~std::size_t{15}); }

int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* f = asFaulty(file);
  std::memset(f, 0, sizeof(FaultyFile));
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + realOffset());
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  f->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = below->xOpen(below, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK || !f->real->pMethods) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    // SQLite calls xClose even after a failed open if the methods are set. The real file is
    // already closed here, so null keeps it from being closed twice.
    f->base.pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  f->base.pMethods = &methods;
  return SQLITE_OK;
}

}  // namespace

void installAsDefault() {
  static std::once_flag once;
  // Must run once only: a second run would find this layer as the default, and openFile would then
  // call itself without end.
  std::call_once(once, [] {
    below = sqlite3_vfs_find(nullptr);
    // The copy keeps the default layer's other calls, such as deleting files and finding paths. It
    // has static storage because SQLite keeps the pointer.
    layer = *below;
    layer.pNext = nullptr;
    layer.zName = "faulty-files";
    // SQLite allocates this many bytes per open file, which must hold the wrapper, its padding and
    // the real file's object.
    layer.szOsFile = realOffset() + below->szOsFile;
    layer.xOpen = openFile;
    sqlite3_vfs_register(&layer, 1);
  });
}

// Counting restarts here, so nth is relative to this call: 1 means the next log write.
void arm(Fault fault, std::int64_t nth) {
  std::lock_guard lock(mutex);
  armed = fault;
  target = nth;
  seen = 0;
  hasFired = false;
}

// Leaves the count and hasFired as they are, so a test can still read them afterwards.
void disarm() {
  std::lock_guard lock(mutex);
  armed = Fault::none;
}

// Includes writes the fault refused, since each is counted before its outcome is chosen.
std::int64_t logWrites() {
  std::lock_guard lock(mutex);
  return seen;
}

bool fired() {
  std::lock_guard lock(mutex);
  return hasFired;
}

void setSyncs(bool on) { syncs.store(on); }

void holdDatabaseSyncs(bool held) {
  {
    std::lock_guard lock(syncHoldMutex);
    databaseSyncsHeld = held;
  }
  syncsLetGo.notify_all();
}

}  // namespace faultyfiles
