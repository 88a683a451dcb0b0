#pragma once

// The share queue in the app-group container, shared with the share command: "pending-shares.json" (replaced only
// by atomic writes, under the queue lock), its lock file "pending-shares.lock", one "<id>.preparing.lock" per item
// that is being prepared or worked on, and the "PendingShares" folder of staged files and request bodies.
//
// The queue lock is a process-wide recursive lock plus an exclusive flock on the lock file, held by the outermost
// lockQueue() of a thread; take an item's preparing lock before the queue lock. Readers take no lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Sharing/PendingShare.h"
#include "Platform/UserDefaults.h"

namespace orvek::PendingShareStore {

inline constexpr std::string_view queueFileName = "pending-shares.json";
inline constexpr std::string_view queueLockFileName = "pending-shares.lock";
inline constexpr std::string_view preparingLockSuffix = ".preparing.lock";
inline constexpr std::string_view conversationBodySuffix = ".conversation.json";
inline constexpr std::size_t multipartChunkSize = 262'144;

// Throws std::system_error (EIO when errno says nothing). Nested calls in one thread are allowed.
void lockQueue();
void unlockQueue();

// Holds the queue lock for a scope.
class QueueLock {
 public:
  QueueLock() { lockQueue(); }
  ~QueueLock() { unlockQueue(); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
};

// The queue in `file`, or in `legacyData` while the file does not exist (empty without either). A file that is not
// this user's own (a link, another user's file, a FIFO: platform::OwnFile) is not read: the queue is empty then, and
// the next save replaces it. Throws platform::JsonError for a queue that does not decode and std::system_error when
// the file cannot be read.
std::vector<PendingShareItem> decodeItems(const std::filesystem::path& file,
                                          const std::optional<platform::DefaultsData>& legacyData);
// What the reads of the container's queue file by one reader (the app's share delivery) met last: why the last read
// could not use the file, for the user ("it is a symbolic link, not a file Orvek wrote", "it is damaged", "it cannot
// be read (…)"), none when it used the file or found none. Each pass reads the queue many times: only the first read
// that meets a problem logs it, not each read after it that meets the same one again.
class QueueHealth {
 public:
  std::optional<std::string> problem() const;
  // Notes what a read met; true for a problem the read before did not meet.
  bool note(std::optional<std::string> problem);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> problem_;
};

// decodeItems over the container's queue file and the legacy "queued_share_items" key; what the read met goes to
// `health` (none: each problem is logged).
std::vector<PendingShareItem> loadItems(QueueHealth* health = nullptr);
// loadItems, or the last list read or saved when it fails.
std::vector<PendingShareItem> loadAll(QueueHealth* health = nullptr);
// Replaces the queue file atomically, then drops the legacy key. Callers hold the queue lock. Throws.
void saveItems(const std::vector<PendingShareItem>& items);

// Under the queue lock: applies `change` to the item and saves the queue. False when the lock, the read or the save
// failed or no item has the id (nothing is written then).
// (Each of these three reads the queue as loadItems does, what it met going to `health`.)
bool update(const std::string& id, const std::function<void(PendingShareItem&)>& change,
            QueueHealth* health = nullptr);
// The item, read without the queue lock.
std::optional<PendingShareItem> item(const std::string& id, QueueHealth* health = nullptr);
// Under the queue lock: removes the item and saves the queue; the removed item, or none.
std::optional<PendingShareItem> take(const std::string& id, QueueHealth* health = nullptr);

// The item's preparing lock, tried without waiting: the open descriptor (release with releasePreparing), or none
// when another process or thread holds it. Throws std::system_error for other failures, and EINVAL for an id that
// is not a single path component.
std::optional<int> tryLockPreparing(const std::string& itemID);
void releasePreparing(int descriptor);

// Deletes the item's preparing lock file, its conversation body and its attachments' staged files and bodies.
// Names that are not single path components are skipped: nothing outside the container's share folders goes.
void removeFiles(const PendingShareItem& item);

// Builds the attachment's multipart body file from `source` (nothing without a multipartBodyFileName) and returns
// the boundary it used, a fresh random one; the upload declares it in its content type. A quote, CR or LF in the
// file name or media type is written percent-encoded. Throws std::system_error on a file error,
// ShareUploadError(invalidFileName) for a body name that is not a single path component and
// ShareUploadError(untrustedFile) when `source` is not this user's own regular file of one name (a link or a hard
// link planted in its place).
std::string writeMultipartBody(const PendingAttachment& attachment, const std::string& filename,
                               const std::string& mimeType, const std::filesystem::path& source);

std::filesystem::path queueFile();
std::filesystem::path pendingSharesDirectory();

}  // namespace orvek::PendingShareStore
