#pragma once

// The attachments collected for the next message of a conversation screen, and the intake of items dropped on the
// screen: each dropped file, image or text becomes an item of the bucket at once and is uploaded to the VM's agent
// through the given function; the item then holds the stored path, or the upload's error.
//
//   DroppedAttachmentBucket bucket;
//   co_await importDroppedItems(items, [model](QByteArray b, std::string name, std::string mime) {
//     return model->uploadAttachment(std::move(b), std::move(name), std::move(mime));
//   }, bucket);
//
// Main thread only.

#include <QCoroTask>
#include <QtCore/QByteArray>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Observation.h"

namespace orvek {

class DroppedAttachmentBucket {
 public:
  struct Item {
    std::int64_t id = 0;
    std::string fileName;
    std::string mimeType;
    std::int64_t byteCount = 0;
    bool isUploading = true;
    std::optional<std::string> storedPath;
    std::optional<std::string> error;
    friend bool operator==(const Item&, const Item&) = default;
  };

  platform::Observed<std::vector<Item>> items;

  // Adds an item that is being uploaded; returns its id.
  std::int64_t add(std::string fileName, std::string mimeType, std::int64_t byteCount);
  void finish(std::int64_t id, std::optional<std::string> storedPath, std::optional<std::string> error);

 private:
  std::int64_t nextID_ = 1;
};

// One dropped item: its bytes, a file name and a MIME type.
struct DroppedItem {
  QByteArray bytes;
  std::string fileName;
  std::string mimeType;
};

using AttachmentUpload = std::function<QCoro::Task<std::string>(QByteArray bytes, std::string fileName,
                                                                std::string mimeType)>;

// Adds every item to the bucket and uploads them one after the other. An item whose upload fails keeps the error
// text; the others go on.
QCoro::Task<void> importDroppedItems(std::vector<DroppedItem> items, AttachmentUpload upload, DroppedAttachmentBucket& bucket);

// The MIME type of a file name by its extension ("application/octet-stream" when unknown).
std::string attachmentMimeType(const std::string& fileName);

}  // namespace orvek
