/*
 * Puts a layer between SQLite and its default VFS: each file opened through it carries a small
 * record in front of the real file object, and its method table forwards to the real one. Opening
 * a file classifies it by its open flags and fills the shared method table the first time. Writes
 * to the log and syncs of files of any kind then add to counters and a list in one process-wide
 * recorder, under its mutex. A benchmark installs the recorder before opening its connections,
 * calls clear() at the start of a measured stretch and reads the results afterwards.
 */
#pragma once

// The stream-sync benchmark's record of the disk syncs SQLite asks for: a VFS that passes every call on to the
// default one and times each xSync (and notes whether the file grew since its previous sync, which on ext4 makes the
// sync also commit the file system's journal). Registered as the default VFS before the cache opens, so every
// connection of the pool (writer, readers, checkpointer) goes through it.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace streamsyncbench {

struct DiskSync {
  enum class File { log, database, other };
  File file = File::other;
  std::chrono::steady_clock::time_point start;
  double ms = 0;
  bool grew = false;  // the file was longer than at its previous sync
  std::thread::id thread;
};

class DiskSyncRecorder {
 public:
  // Installs the recording VFS as the default (once per process).
  static DiskSyncRecorder& shared() {
    // Never deleted, because SQLite keeps pointers to the VFS and the method table inside this
    // object for as long as files are open. The static initializer runs once even when threads
    // race here.
    static DiskSyncRecorder* recorder = [] {
      auto* r = new DiskSyncRecorder();
      r->install();
      return r;
    }();
    return *recorder;
  }

  // Sizes remembered per open file stay as they are, so the first sync after a clear still judges
  // growth against the sync before it.
  void clear() {
    std::lock_guard lock(mutex_);
    syncs_.clear();
    logRestarts_ = 0;
    logBytes_ = 0;
  }
  // Returns a copy, in the order in which the syncs finished, which can differ from the order of
  // their start times when threads overlap.
  std::vector<DiskSync> syncs() const {
    std::lock_guard lock(mutex_);
    return syncs_;
  }
  // Bytes written to the log since clear().
  long long logBytes() const {
    std::lock_guard lock(mutex_);
    return logBytes_;
  }
  // Times the log was started over from its first frame (its header written again) since clear().
  int logRestarts() const {
    std::lock_guard lock(mutex_);
    return logRestarts_;
  }

 private:
  struct File {
    // Must stay the first member: SQLite holds a pointer to this base, and self() casts it back to
    // the whole record.
    sqlite3_file base;
    sqlite3_file* real;
    DiskSync::File kind;
    sqlite3_int64 sizeAtLastSync;
  };

  static File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return self(f)->real; }

  void install() {
    // Looked up before registering, since afterwards the default would be this recorder itself.
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "stream-sync-bench";
    // SQLite allocates this many bytes per file, so one block holds our record followed by the
    // default VFS's own file object.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &DiskSyncRecorder::open;
    sqlite3_vfs_register(&vfs_, 1);
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* recorder = static_cast<DiskSyncRecorder*>(vfs->pAppData);
    auto* f = self(file);
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(File));
    f->kind = (flags & SQLITE_OPEN_WAL) ? DiskSync::File::log
              : (flags & SQLITE_OPEN_MAIN_DB) ? DiskSync::File::database
                                             : DiskSync::File::other;
    f->sizeAtLastSync = -1;
    // The default VFS gets its own structure here, not the copy, whose name, file size and
    // pAppData were replaced.
    const int rc = recorder->base_->xOpen(recorder->base_, name, f->real, flags, outFlags);
    // Null methods tell SQLite there is nothing to close, so that is passed on. A failed open that
    // did set methods still gets ours, and its close reaches the real file.
    if (f->real->pMethods == nullptr) {
      file->pMethods = nullptr;
      return rc;
    }
    recorder->ensureMethods(f->real->pMethods);
    file->pMethods = &recorder->methods_;
    if (rc == SQLITE_OK) {
      sqlite3_int64 size = 0;
      // The size at opening serves as the first baseline; if it can't be read, -1 remains and the
      // first sync reports no growth.
      if (f->real->pMethods->xFileSize(f->real, &size) == SQLITE_OK) f->sizeAtLastSync = size;
    }
    return rc;
  }

  void ensureMethods(const sqlite3_io_methods* realMethods) {
    // One table serves all files, yet each forwarder looks up the methods of its own real file.
    std::call_once(methodsOnce_, [&] {
      methods_ = *realMethods;
      methods_.xClose = [](sqlite3_file* f) {
        const int rc = real(f)->pMethods->xClose(real(f));
        return rc;
      };
      methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return real(f)->pMethods->xRead(real(f), b, n, o);
      };
      methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        if (self(f)->kind == DiskSync::File::log) {
          auto& r = shared();
          std::lock_guard lock(r.mutex_);
          r.logBytes_ += n;
          // The log's header is 32 bytes at offset 0, while frames follow from offset 32. The
          // first header of a new log counts too.
          if (o == 0 && n == 32) ++r.logRestarts_;
        }
        return real(f)->pMethods->xWrite(real(f), b, n, o);
      };
      methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        return real(f)->pMethods->xTruncate(real(f), size);
      };
      methods_.xSync = [](sqlite3_file* f, int flags) {
        sqlite3_int64 size = 0;
        // Measured ahead of the timed span, so the query isn't part of the sync's time. Bytes
        // appended while the sync runs count as growth at the next one.
        real(f)->pMethods->xFileSize(real(f), &size);
        DiskSync s;
        s.file = self(f)->kind;
        // Opened at 4096 bytes and synced at 8192, a file has grown; synced again at 8192, it has
        // not.
        s.grew = self(f)->sizeAtLastSync >= 0 && size > self(f)->sizeAtLastSync;
        s.thread = std::this_thread::get_id();
        s.start = std::chrono::steady_clock::now();
        const int rc = real(f)->pMethods->xSync(real(f), flags);
        s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s.start).count();
        self(f)->sizeAtLastSync = size;
        auto& r = shared();
        // Locked after the real sync returns, so syncs on different threads don't wait for each
        // other here. Failed syncs are recorded as well.
        std::lock_guard lock(r.mutex_);
        r.syncs_.push_back(s);
        return rc;
      };
      methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return real(f)->pMethods->xFileSize(real(f), size);
      };
      methods_.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
      methods_.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
      methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
      };
      methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
      };
      methods_.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
      methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
        return real(f)->pMethods->xDeviceCharacteristics(real(f));
      };
      methods_.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
      };
      methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
      };
      methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
      methods_.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
        return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
      };
      methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
        return real(f)->pMethods->xFetch(real(f), o, n, out);
      };
      methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return real(f)->pMethods->xUnfetch(real(f), o, p);
      };
    });
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  std::once_flag methodsOnce_;
  sqlite3_io_methods methods_{};
  // Guards the sync list and both log counters.
  mutable std::mutex mutex_;
  std::vector<DiskSync> syncs_;
  int logRestarts_ = 0;
  long long logBytes_ = 0;
};

}  // namespace streamsyncbench
