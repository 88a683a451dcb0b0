/*
 * Keeps a list of attachments in step with their uploads. importDroppedItems first adds an entry
 * for each dropped item, then uploads them in order and reports each result to finish under the id
 * that add gave out. The MIME lookup stands apart from this path.
 */
#include "App/Conversation/AttachmentIntake.h"

#include <QtCore/QMimeDatabase>

#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"

namespace orvek {

std::int64_t DroppedAttachmentBucket::add(std::string fileName, std::string mimeType, std::int64_t byteCount) {
  const std::int64_t id = nextID_++;
  items.mutate([&](std::vector<Item>& list) {
    Item item;
    item.id = id;
    item.fileName = std::move(fileName);
    item.mimeType = std::move(mimeType);
    item.byteCount = byteCount;
    list.push_back(std::move(item));
  });
  return id;
}

void DroppedAttachmentBucket::finish(std::int64_t id, std::optional<std::string> storedPath,
                              std::optional<std::string> error) {
  // Edits a copy and sets it once, so the flag, path and error change together for observers. An
  // id that is not in the list alters no entry and adds none.
  auto list = items.peek();
  for (auto& item : list) {
    if (item.id != id) continue;
    item.isUploading = false;
    item.storedPath = std::move(storedPath);
    item.error = std::move(error);
  }
  items.set(std::move(list));
}

QCoro::Task<void> importDroppedItems(std::vector<DroppedItem> items, AttachmentUpload upload,
                                     DroppedAttachmentBucket& bucket) {
  std::vector<std::int64_t> ids;
  ids.reserve(items.size());
  // ids[i] belongs to items[i]: two items dropped into a fresh bucket get ids 1 and 2, and the
  // second shows as uploading while the first is still being sent.
  for (const auto& item : items) ids.push_back(bucket.add(item.fileName, item.mimeType, item.bytes.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::optional<std::string> path;
    std::optional<std::string> error;
    try {
      path = co_await upload(items[i].bytes, items[i].fileName, items[i].mimeType);
    } catch (const std::exception&) {
      // A cancelled import leaves the loop here instead of being recorded as this item's upload
      // error.
      platform::rethrowIfCancelled();
      error = platform::currentErrorText();
    }
    bucket.finish(ids[i], std::move(path), std::move(error));
  }
}

std::string attachmentMimeType(const std::string& fileName) {
  static const QMimeDatabase database;
  // MatchExtension goes by the name alone, so the file need not exist and is not opened.
  const auto type = database.mimeTypeForFile(QString::fromStdString(fileName), QMimeDatabase::MatchExtension);
  return type.isValid() ? type.name().toStdString() : std::string("application/octet-stream");
}

}  // namespace orvek
