#pragma once

// The records of a queued share as the share command and the app keep them in "pending-shares.json", the texts
// made from them, the descriptions that tie background tasks to them and the share errors.
//
// JSON keys are the field names; absent optional values are left out (a null reads as absent); dates are seconds
// since 2001-01-01. A missing required key or an unknown stage makes the whole queue undecodable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Instant.h"

namespace orvek {

struct PendingAttachment {
  std::string id;
  std::string filename;
  std::string mimeType;
  std::optional<std::string> localFileName;
  std::optional<std::string> multipartBodyFileName;
  std::optional<std::int64_t> uploadTaskIdentifier;
  std::optional<std::string> uploadedPath;
  std::optional<std::int64_t> bytesSent;
  std::optional<std::int64_t> totalBytesExpected;

  friend bool operator==(const PendingAttachment&, const PendingAttachment&) = default;
};

struct PendingConversationSend {
  std::string sessionIdentifier;
  std::int64_t taskIdentifier = 0;
  std::string bodyFileName;
  std::optional<std::string> existingConversationID;

  friend bool operator==(const PendingConversationSend&, const PendingConversationSend&) = default;
};

struct PendingShareItem {
  enum class Stage { awaitingVM, uploadPending, uploading, uploaded, sending, failed };

  std::string id;
  platform::Instant createdAt;
  std::string vmName;
  std::optional<std::string> accountID;
  std::optional<std::string> drevanURL;
  std::string prompt;
  std::vector<PendingAttachment> attachments;
  std::optional<std::string> textContent;
  std::optional<std::string> targetConversationID;
  std::optional<bool> prefersNewConversation;
  std::optional<std::string> backgroundSessionIdentifier;
  Stage stage = Stage::awaitingVM;
  std::optional<std::string> lastError;
  std::optional<PendingConversationSend> conversationSend;
  std::optional<bool> sendNeedsReview;

  friend bool operator==(const PendingShareItem&, const PendingShareItem&) = default;

  // The session of the item's tasks: its own identifier, or the legacy one when it has none.
  std::string sessionIdentifier() const;
  // The chat message: the trimmed prompt, the trimmed text and the uploaded paths as "[path]" lines, the parts
  // that are not empty joined by a blank line.
  std::string conversationMessage() const;
  // The attachment that an upload task of `sessionIdentifier` carries, while the item still waits for uploads.
  std::optional<std::size_t> uploadingAttachmentIndex(std::string_view attachmentID, std::string_view sessionIdentifier,
                                                      std::int64_t taskIdentifier) const;
  // The first of the item's id and file names that is not a single path component; none when all are. Such an
  // item is failed rather than worked on: its files could lie outside the pending-shares folder.
  std::optional<std::string> unsafeFileName() const;
};

std::string_view stageName(PendingShareItem::Stage stage);
std::optional<PendingShareItem::Stage> stageNamed(std::string_view name);

// Whether a name can be used as one component inside the pending-shares folder: not empty, not "." or "..", and
// without "/" or NUL.
bool isSinglePathComponent(std::string_view name);

// `count` lower-case hex digits from the system's random source (share ids, multipart boundaries).
std::string randomHexDigits(std::size_t count);

// The queue as a JSON array. decode throws platform::JsonError.
std::string encodePendingShareItems(const std::vector<PendingShareItem>& items);
std::vector<PendingShareItem> decodePendingShareItems(std::string_view json);

// The "path" of an agent's upload reply; throws platform::JsonError without one.
std::string decodeUploadResponsePath(std::string_view json);

// Descriptions of the background tasks of the queue: item id + "::" + attachment id for an upload, item id +
// "::conversation" for the conversation request.
namespace ShareTaskDescription {
std::string upload(std::string_view itemID, std::string_view attachmentID);
std::string conversation(std::string_view itemID);
// The item id and the rest, split at the first "::"; none unless both sides are non-empty.
std::optional<std::pair<std::string, std::string>> parse(std::string_view description);
inline constexpr std::string_view conversationPart = "conversation";
}  // namespace ShareTaskDescription

// The key of one task's reply bytes: the session identifier ("unknown" without one), "::", the task id.
std::string shareTaskKey(const std::optional<std::string>& sessionIdentifier, std::int64_t taskIdentifier);

// The identifier of the local notice of a failed share.
std::string shareFailureNoticeIdentifier(std::string_view itemID);

class ShareUploadError : public std::runtime_error {
 public:
  // The last three refuse the share itself: it may not be worked on, now or later (see isRefusal).
  enum class Kind { badStatus, serverMessage, missingAuth, missingDrevanURL, missingStagedFile, invalidResponse,
                    invalidFileName, untrustedFile, untrustedAgent };

  static ShareUploadError badStatus(int status);
  static ShareUploadError serverMessage(std::string text);
  explicit ShareUploadError(Kind kind);

  Kind kind() const { return kind_; }
  // A name outside the share folder, a staged file or body that is not the copy the app's programs stored (a link,
  // another user's file...), an agent that is no VM of the share's account: no later pass can deliver the share.
  bool isRefusal() const {
    return kind_ == Kind::invalidFileName || kind_ == Kind::untrustedFile || kind_ == Kind::untrustedAgent;
  }
  std::optional<int> status() const { return status_; }
  const std::string& errorDescription() const { return description_; }

 private:
  ShareUploadError(Kind kind, std::string description, std::optional<int> status);
  Kind kind_;
  std::string description_;
  std::optional<int> status_;
};

}  // namespace orvek
