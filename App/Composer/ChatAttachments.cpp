/*
 * Holds the attachments of a message being composed and carries each through its upload. add puts
 * the attachment into items first and then starts the tasks that set its status and, for images,
 * its thumbnail, so progress appears on the shared object. The tasks run in the bucket's task
 * scope and hold their own reference to the attachment, so a removal changes only the list.
 * uploadedPaths then picks out what has finished.
 */
#include "App/Composer/ChatAttachments.h"

#include <algorithm>

#include "App/Composer/ImageAttachment.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"

namespace orvek {

// isImage is read from the member mimeType, not from the moved-from parameter, so mimeType must
// stay declared before isImage.
ChatAttachment::ChatAttachment(std::string filename_, std::string mimeType_)
    : id(QUuid::createUuid()),
      filename(std::move(filename_)),
      mimeType(std::move(mimeType_)),
      isImage(mimeType.starts_with("image/")) {}

std::string ChatAttachment::idString() const {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

AttachmentBucket::AttachmentBucket() = default;
AttachmentBucket::~AttachmentBucket() = default;

ChatAttachmentRef AttachmentBucket::add(std::string filename, std::string mimeType, QByteArray data,
                                        AttachmentUploadFunction upload) {
  auto attachment = std::make_shared<ChatAttachment>(std::move(filename), std::move(mimeType));
  items.mutate([&](std::vector<ChatAttachmentRef>& list) { list.push_back(attachment); });
  if (attachment->isImage) {
    // Takes its own copy of data, which shares the bytes, and so has to be created before the
    // upload task below moves data away.
    tasks_.start([this, attachment, data]() -> QCoro::Task<void> {
      auto preview = co_await tasks_.guard(attachmentThumbnail(data, kThumbnailPixelSize));
      if (preview) attachment->thumbnail.set(std::move(*preview));
    });
  }
  tasks_.start([this, attachment, data = std::move(data), upload = std::move(upload)]() -> QCoro::Task<void> {
    std::optional<std::string> path;
    std::string failure;
    try {
      // An empty upload function ends as a failed status, like an error thrown by the upload
      // itself.
      if (!upload) throw std::runtime_error("Uploads aren’t available here.");
      path = co_await tasks_.guard(upload(data, attachment->filename, attachment->mimeType));
    } catch (...) {
      // Goes first so that a cancelled task leaves here without being marked as failed.
      platform::rethrowIfCancelled();
      failure = platform::currentErrorText();
    }
    attachment->status.set(path ? ChatAttachment::Status::uploaded(std::move(*path))
                                : ChatAttachment::Status::failed(std::move(failure)));
  });
  return attachment;
}

ChatAttachmentRef AttachmentBucket::addFailed(std::string filename, std::string mimeType, std::string failure) {
  auto attachment = std::make_shared<ChatAttachment>(std::move(filename), std::move(mimeType));
  // Set before the item joins the list, so no reader of items sees it as uploading.
  attachment->status.set(ChatAttachment::Status::failed(std::move(failure)));
  items.mutate([&](std::vector<ChatAttachmentRef>& list) { list.push_back(attachment); });
  return attachment;
}

bool AttachmentBucket::isUploading() const {
  const auto& list = items.get();
  return std::any_of(list.begin(), list.end(), [](const ChatAttachmentRef& a) {
    return a->status.get().kind == ChatAttachment::Status::Kind::uploading;
  });
}

void AttachmentBucket::remove(const QUuid& id) { remove(std::set<QUuid>{id}); }

void AttachmentBucket::remove(const std::set<QUuid>& ids) {
  // Works on a copy and writes it back only when something was erased, so unknown ids leave items
  // untouched.
  auto list = items.peek();
  const auto before = list.size();
  std::erase_if(list, [&](const ChatAttachmentRef& a) { return ids.contains(a->id); });
  if (list.size() != before) items.set(std::move(list));
}

void AttachmentBucket::removeAll() {
  if (!items.peek().empty()) items.set({});
}

std::vector<std::string> AttachmentBucket::uploadedPaths() const {
  std::vector<std::string> paths;
  for (const auto& a : items.get()) {
    const auto status = a->status.get();
    if (status.kind == ChatAttachment::Status::Kind::uploaded) paths.push_back(status.text);
  }
  return paths;
}

std::string attachmentIconName(const std::string& mimeType) {
  if (mimeType.starts_with("video/")) return "film";
  if (mimeType.starts_with("audio/")) return "waveform";
  // Looks anywhere in the type and comes before the text/ test: "application/x-pdf" gives
  // doc.richtext. "image/png" matches no test and gets doc.
  if (mimeType.find("pdf") != std::string::npos) return "doc.richtext";
  if (mimeType.starts_with("text/")) return "doc.text";
  return "doc";
}

std::string attachmentStatusText(const std::string& filename, const ChatAttachment::Status& status) {
  switch (status.kind) {
    case ChatAttachment::Status::Kind::uploaded:
      return "Attached " + filename;
    case ChatAttachment::Status::Kind::uploading:
      return "Uploading " + filename;
    case ChatAttachment::Status::Kind::failed:
      return filename + " failed: " + status.text;
  }
  return filename;
}

}  // namespace orvek
