#include "App/Sharing/PendingShareStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "AppCore/AppEnvironment.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"

namespace orvek::PendingShareStore {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void throwErrno(const std::string& what) {
  const int code = errno != 0 ? errno : EIO;
  throw std::system_error(code, std::generic_category(), what);
}

// The queue lock: one thread of the process at a time holds `mutex` from its outermost lockQueue to the matching
// unlockQueue; `depth` and `descriptor` are touched only while it is held.
struct QueueLockState {
  std::recursive_mutex mutex;
  int depth = 0;
  int descriptor = -1;
};
QueueLockState& queueLockState() {
  static QueueLockState state;
  return state;
}

struct StatusCache {
  std::mutex mutex;
  std::vector<PendingShareItem> items;
};
StatusCache& statusCache() {
  static StatusCache cache;
  return cache;
}

const platform::Logger& shareLog() {
  static const platform::Logger log("ShareUpload");
  return log;
}

fs::path container() {
  auto folder = SharedAppConfiguration::appGroupContainerURL();
  platform::Paths::ensureDirectory(folder);
  return folder;
}

int openLockFile(const fs::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Writes all of `bytes` to the descriptor; false (errno set) when a write fails.
bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces `path` with `bytes`: a temporary file beside it, renamed over it. Progress rewrites the queue often, so
// it is not forced to disk each time; the file system orders a rename that replaces a file after its data.
void writeAtomically(const fs::path& path, const std::string& bytes) {
  std::string pattern = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throwErrno("create " + path.filename().string());
  const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes.data(), bytes.size());
  const int writeErrno = errno;
  if (::close(fd) != 0 || !ok) {
    errno = ok ? errno : writeErrno;
    const int saved = errno;
    ::unlink(pattern.c_str());
    errno = saved;
    throwErrno("write " + path.filename().string());
  }
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(pattern.c_str());
    errno = saved;
    throwErrno("replace " + path.filename().string());
  }
}

// A percent-encoded quote, CR and LF: what a form body writes for them inside a quoted header value, so a file
// name cannot end the value or start another header.
std::string headerSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string randomBoundary() { return "orvek-share-" + randomHexDigits(64); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when closing reported an error.
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

fs::path queueFile() { return container() / std::string(queueFileName); }

fs::path pendingSharesDirectory() {
  return SharedAppConfiguration::appGroupContainerURL() / std::string(SharedAppConfiguration::pendingSharesDirectoryName);
}

void lockQueue() {
  auto& state = queueLockState();
  const auto folder = container();  // before the lock: nothing below may leave it held on a throw
  state.mutex.lock();
  if (state.depth > 0) {
    ++state.depth;
    return;
  }
  errno = 0;
  state.descriptor = openLockFile(folder / std::string(queueLockFileName));
  bool locked = false;
  if (state.descriptor >= 0) {
    int rc = 0;
    do {
      rc = ::flock(state.descriptor, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    locked = rc == 0;
  }
  if (!locked) {
    const int code = errno != 0 ? errno : EIO;
    if (state.descriptor >= 0) ::close(state.descriptor);
    state.descriptor = -1;
    state.mutex.unlock();
    throw std::system_error(code, std::generic_category(), "lock the share queue");
  }
  // While the queue file is missing, reads fall back to the legacy key; nothing in this program writes it any more,
  // so the suite in memory is already what it holds.
  state.depth = 1;
}

void unlockQueue() {
  auto& state = queueLockState();
  if (--state.depth == 0) {
    ::flock(state.descriptor, LOCK_UN);
    ::close(state.descriptor);
    state.descriptor = -1;
  }
  state.mutex.unlock();
}

namespace {

struct QueueRead {
  std::vector<PendingShareItem> items;
  // Why the file was not read: it is not this user's own regular file.
  std::optional<std::string> refusal;
};

QueueRead readQueue(const fs::path& file, const std::optional<platform::DefaultsData>& legacyData) {
  platform::OwnFile queue(file);
  if (queue.problem() == platform::OwnFile::Problem::missing) {
    return {legacyData ? decodePendingShareItems(legacyData->toString()) : std::vector<PendingShareItem>{}, {}};
  }
  // Not a queue the app or the share command wrote: none of it is used, and the next save replaces it.
  if (queue.refused()) return {{}, queue.problemText()};
  if (!queue) {
    errno = queue.error();
    throwErrno("read " + file.filename().string());
  }
  errno = 0;
  auto bytes = queue.readAll();
  if (!bytes) throwErrno("read " + file.filename().string());
  return {decodePendingShareItems(*bytes), {}};
}

void noteQueueRead(QueueHealth* health, std::optional<std::string> problem, const std::string& logLine) {
  const bool told = problem.has_value();
  if (health ? health->note(std::move(problem)) : told) shareLog().error(logLine);
}

}  // namespace

std::vector<PendingShareItem> decodeItems(const fs::path& file, const std::optional<platform::DefaultsData>& legacyData) {
  return readQueue(file, legacyData).items;
}

std::optional<std::string> QueueHealth::problem() const {
  std::lock_guard guard(mutex_);
  return problem_;
}

bool QueueHealth::note(std::optional<std::string> problem) {
  std::lock_guard guard(mutex_);
  const bool isNew = problem && problem != problem_;
  problem_ = std::move(problem);
  return isNew;
}

std::vector<PendingShareItem> loadItems(QueueHealth* health) {
  auto legacy = SharedAppConfiguration::sharedDefaults().dataForKey(SharedAppConfiguration::queuedShareItemsKey);
  const fs::path file = queueFile();
  QueueRead read;
  try {
    read = readQueue(file, legacy);
  } catch (const platform::JsonError& e) {
    noteQueueRead(health, "it is damaged", "Reading the share queue failed: " + std::string(e.what()));
    throw;
  } catch (const std::system_error& e) {
    noteQueueRead(health, "it cannot be read (" + e.code().message() + ")",
                  "Reading the share queue failed: " + std::string(e.what()));
    throw;
  }
  if (read.refusal) {
    noteQueueRead(health, "it " + *read.refusal + ", not a file Orvek wrote",
                  "The share queue " + file.filename().string() + " " + *read.refusal + "; not read");
  } else {
    noteQueueRead(health, std::nullopt, {});
  }
  return std::move(read.items);
}

std::vector<PendingShareItem> loadAll(QueueHealth* health) {
  auto& cache = statusCache();
  try {
    auto items = loadItems(health);
    std::lock_guard guard(cache.mutex);
    cache.items = items;
    return items;
  } catch (const std::exception&) {
    // loadItems logged the problem when it first met it.
    std::lock_guard guard(cache.mutex);
    return cache.items;
  }
}

void saveItems(const std::vector<PendingShareItem>& items) {
  writeAtomically(queueFile(), encodePendingShareItems(items));
  SharedAppConfiguration::sharedDefaults().removeObject(SharedAppConfiguration::queuedShareItemsKey);
  auto& cache = statusCache();
  std::lock_guard guard(cache.mutex);
  cache.items = items;
}

namespace {

// Runs `change` over the loaded queue under the queue lock and saves it when `change` says so. False on any failure.
bool changeQueue(QueueHealth* health, const std::function<bool(std::vector<PendingShareItem>&)>& change) {
  try {
    lockQueue();
  } catch (const std::exception& e) {
    shareLog().error(std::string("Locking the share queue failed: ") + e.what());
    return false;
  }
  std::vector<PendingShareItem> items;
  try {
    items = loadItems(health);
  } catch (const std::exception&) {
    unlockQueue();  // loadItems logged the problem when it first met it
    return false;
  }
  bool saved = false;
  try {
    if (change(items)) {
      saveItems(items);
      saved = true;
    }
  } catch (const std::exception& e) {
    shareLog().error(std::string("Changing the share queue failed: ") + e.what());
  }
  unlockQueue();
  return saved;
}

}  // namespace

bool update(const std::string& id, const std::function<void(PendingShareItem&)>& change, QueueHealth* health) {
  return changeQueue(health, [&](std::vector<PendingShareItem>& items) {
    for (auto& item : items) {
      if (item.id == id) {
        change(item);
        return true;
      }
    }
    return false;
  });
}

std::optional<PendingShareItem> item(const std::string& id, QueueHealth* health) {
  for (auto& item : loadAll(health)) {
    if (item.id == id) return std::move(item);
  }
  return std::nullopt;
}

std::optional<PendingShareItem> take(const std::string& id, QueueHealth* health) {
  std::optional<PendingShareItem> removed;
  const bool saved = changeQueue(health, [&](std::vector<PendingShareItem>& items) {
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->id == id) {
        removed = std::move(*it);
        items.erase(it);
        return true;
      }
    }
    return false;
  });
  return saved ? removed : std::nullopt;
}

std::optional<int> tryLockPreparing(const std::string& itemID) {
  if (!isSinglePathComponent(itemID)) {
    throw std::system_error(EINVAL, std::generic_category(), "share item id is not a file name");
  }
  errno = 0;
  const int fd = openLockFile(container() / (itemID + std::string(preparingLockSuffix)));
  if (fd < 0) throwErrno("open the preparing lock");
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int code = errno != 0 ? errno : EIO;
  ::close(fd);
  if (code == EWOULDBLOCK) return std::nullopt;
  throw std::system_error(code, std::generic_category(), "lock the preparing lock");
}

void releasePreparing(int descriptor) {
  if (descriptor < 0) return;
  ::flock(descriptor, LOCK_UN);
  ::close(descriptor);
}

void removeFiles(const PendingShareItem& item) {
  const auto folder = SharedAppConfiguration::appGroupContainerURL();
  const auto shares = pendingSharesDirectory();
  auto removeIn = [](const fs::path& dir, const std::string& name) {
    if (isSinglePathComponent(name)) removeQuietly(dir / name);
  };
  if (isSinglePathComponent(item.id)) removeQuietly(folder / (item.id + std::string(preparingLockSuffix)));
  if (item.conversationSend) {
    removeIn(shares, item.conversationSend->bodyFileName);
  } else if (isSinglePathComponent(item.id)) {
    removeQuietly(shares / (item.id + std::string(conversationBodySuffix)));
  }
  for (const auto& a : item.attachments) {
    if (a.localFileName) removeIn(shares, *a.localFileName);
    if (a.multipartBodyFileName) {
      removeIn(shares, *a.multipartBodyFileName);
      removeIn(shares, *a.multipartBodyFileName + ".tmp");
    }
  }
}

std::string writeMultipartBody(const PendingAttachment& attachment, const std::string& filename,
                               const std::string& mimeType, const fs::path& source) {
  if (!attachment.multipartBodyFileName) return {};
  if (!isSinglePathComponent(*attachment.multipartBodyFileName)) {
    throw ShareUploadError(ShareUploadError::Kind::invalidFileName);
  }
  const auto folder = SharedAppConfiguration::ensurePendingSharesDirectory();
  const fs::path body = folder / *attachment.multipartBodyFileName;
  const fs::path work = folder / (*attachment.multipartBodyFileName + ".tmp");
  // Only the copy the share command stored is read: a link, a hard link or anything else planted in its place is
  // refused.
  platform::OwnFile staged(source, platform::OwnFile::Names::one);
  if (staged.refused()) throw ShareUploadError(ShareUploadError::Kind::untrustedFile);
  if (!staged) {
    errno = staged.error();
    throwErrno("open the staged file");
  }
  Descriptor in(staged.release());
  if (::unlink(work.c_str()) != 0 && errno != ENOENT) throwErrno("remove the old body work file");
  errno = 0;
  // Made afresh: whatever appears under the name after the unlink is not written through.
  Descriptor out(::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throwErrno("create the body work file");

  const std::string boundary = randomBoundary();
  const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                           headerSafe(filename) + "\"\r\nContent-Type: " + headerSafe(mimeType) + "\r\n\r\n";
  if (!writeAll(out.get(), head.data(), head.size())) throwErrno("write the body");

  // The kernel copies the file's bytes itself, a chunk at a time, as cp does; file systems that cannot
  // (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP) get the same chunks through a buffer.
  bool kernelCopy = true;
  for (;;) {
    const auto n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, multipartChunkSize, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      kernelCopy = false;
      break;
    }
    throwErrno("copy the staged file");
  }
  std::vector<char> chunk(kernelCopy ? 0 : multipartChunkSize);
  while (!kernelCopy) {
    const auto n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("read the staged file");
    }
    if (n == 0) break;
    if (!writeAll(out.get(), chunk.data(), static_cast<std::size_t>(n))) throwErrno("write the body");
  }
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  if (!writeAll(out.get(), tail.data(), tail.size())) throwErrno("write the body");
  in.close();
  out.close();
  if (::unlink(body.c_str()) != 0 && errno != ENOENT) throwErrno("remove the old body file");
  if (::rename(work.c_str(), body.c_str()) != 0) throwErrno("move the body into place");
  return boundary;
}

}  // namespace orvek::PendingShareStore
