#pragma once

// Files attached to the next message of a composer. Each one starts uploading to the conversation's agent the moment
// it is added; the message that is finally sent carries only the paths of finished uploads.
//
//   auto bucket = std::make_shared<orvek::AttachmentBucket>();
//   bucket->add("notes.txt", "text/plain", bytes, [model](QByteArray b, std::string name, std::string mime) {
//     return model->uploadAttachment(std::move(b), std::move(name), std::move(mime));
//   });
//   bucket->isUploading();                       // true until every upload has ended
//   for (auto& a : bucket->items.get()) a->status.get();   // uploading, then uploaded (path) or failed (text)
//
// Images get a preview of at most 256 pixels, decoded off the main thread. The bucket never cancels, retries or
// times out an upload; removing an attachment leaves its upload running and nothing shows its outcome. Main thread
// only.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

// Uploads (bytes, file name, MIME type) and answers the path under which the agent stored the file.
using AttachmentUploadFunction =
    std::function<QCoro::Task<std::string>(QByteArray bytes, std::string fileName, std::string mimeType)>;

class ChatAttachment {
 public:
  struct Status {
    enum class Kind { uploading, uploaded, failed };
    Kind kind = Kind::uploading;
    std::string text;  // the stored path when uploaded, the failure text when failed

    static Status uploading() { return {}; }
    static Status uploaded(std::string path) { return {Kind::uploaded, std::move(path)}; }
    static Status failed(std::string text) { return {Kind::failed, std::move(text)}; }
    friend bool operator==(const Status&, const Status&) = default;
  };

  ChatAttachment(std::string filename, std::string mimeType);

  const QUuid id;
  const std::string filename;
  const std::string mimeType;
  const bool isImage;  // the MIME type begins with "image/" (case-sensitive)

  platform::Observed<std::optional<QImage>> thumbnail;
  platform::Observed<Status> status;

  // The id as the suffix of accessibility identifiers: canonical, upper case, no braces.
  std::string idString() const;
};

using ChatAttachmentRef = std::shared_ptr<ChatAttachment>;

class AttachmentBucket {
 public:
  static constexpr int kThumbnailPixelSize = 256;

  AttachmentBucket();
  ~AttachmentBucket();
  AttachmentBucket(const AttachmentBucket&) = delete;
  AttachmentBucket& operator=(const AttachmentBucket&) = delete;

  platform::Observed<std::vector<ChatAttachmentRef>> items;

  // Appends a new attachment and starts its preview (images only) and its upload.
  ChatAttachmentRef add(std::string filename, std::string mimeType, QByteArray data, AttachmentUploadFunction upload);
  // Appends an attachment that failed before any upload (a file above the size limit), with that text.
  ChatAttachmentRef addFailed(std::string filename, std::string mimeType, std::string failure);
  bool isUploading() const;
  void remove(const QUuid& id);
  // Removes every item whose id is in `ids`, keeping the order of the rest (the composer after a send).
  void remove(const std::set<QUuid>& ids);
  void removeAll();
  // The stored paths of the uploaded items, in order.
  std::vector<std::string> uploadedPaths() const;

  // The bucket's tasks (previews, uploads, file reads of the intake); they end with the bucket.
  platform::TaskScope& tasks() { return tasks_; }

 private:
  platform::TaskScope tasks_;
};

// The symbol of an attachment's chip, by its MIME type.
std::string attachmentIconName(const std::string& mimeType);
// What a chip says about an attachment: "Uploading x", "Attached x", "x failed: why".
std::string attachmentStatusText(const std::string& filename, const ChatAttachment::Status& status);

}  // namespace orvek
