#pragma once

// How files reach a composer's attachments: the intake of pasted and dropped items, and the plus menu ("Add") with
// its file picker, photo picker and camera.
//
//   orvek::loadAttachments(orvek::itemProvidersFromMimeData(*mime), upload, bucket);   // paste or drop
//   auto* plus = new orvek::ComposerPlusMenu(model, parent);                           // the "+" of the input bar
//
// Files are read off the main thread. A file larger than the size limit (the setting "composer.attachmentMaxBytes",
// 1 GiB when unset) is never read: its chip fails at once with a text that names the limit. Main thread only.

#include <QtWidgets/QToolButton>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Composer/ChatAttachments.h"
#include "App/Composer/ItemProvider.h"
#include "Platform/Observation.h"

class QFileDialog;

namespace platform {
class UserDefaults;
}

namespace orvek {

inline constexpr const char* kAttachmentMaxBytesKey = "composer.attachmentMaxBytes";
inline constexpr std::int64_t kDefaultAttachmentMaxBytes = std::int64_t{1} << 30;

// The size limit of one attached file: the setting when it holds a positive number, else 1 GiB.
std::int64_t attachmentMaxBytes(const platform::UserDefaults& defaults);
// The failure text of a file above the limit: "Files over 1 GiB can’t be attached."
std::string attachmentTooLargeText(std::int64_t maxBytes);

// The name, extension and MIME type the intake gives a data item (not a file).
struct DataItemNaming {
  std::string type;  // the chosen type of those the item offers
  std::string filename;
  std::string mimeType;
};
// Nothing when the item offers no type. `uuidPrefix` stands in for the first eight characters of a fresh UUID.
std::optional<DataItemNaming> nameDataItem(const ItemProvider& provider, const std::string& uuidPrefix);
// The MIME type of a file by its extension; "application/octet-stream" when the extension names none.
std::string fileMimeType(const std::string& path);
// "photo-" + eight hex digits from the byte count and a fresh UUID + "." + extension.
std::string photoFileName(std::int64_t byteCount, const std::string& extension);

// Adds every provider's item to the bucket: files are read off the main thread (each in its own task, so they arrive
// as their reads finish); data items are added in list order. Items that do not load add nothing.
void loadAttachments(std::vector<ItemProvider> providers, AttachmentUploadFunction upload, AttachmentBucket& bucket,
                     std::int64_t maxBytes = kDefaultAttachmentMaxBytes);
// Reads one file (off the main thread) and adds it, or adds a failed chip when it is above `maxBytes`.
void loadFileAttachment(std::string path, AttachmentUploadFunction upload, AttachmentBucket& bucket,
                        std::int64_t maxBytes);

// The plus menu's state and handlers; the widget below presents what it asks for.
class ComposerPlusMenuModel {
 public:
  ComposerPlusMenuModel(AttachmentBucket& bucket, AttachmentUploadFunction upload,
                        std::int64_t maxBytes = kDefaultAttachmentMaxBytes);

  AttachmentBucket& bucket;
  AttachmentUploadFunction upload;
  std::int64_t maxBytes;

  platform::Observed<bool> disabled{false};
  // When set, the menu offers "Record Screen…".
  std::function<void()> onRecordScreen;
  platform::Observed<bool> screenRecordingBusy{false};
  // The input bar's text insert; no item of the menu calls it.
  std::function<void(std::string)> onPasteText;

  platform::Observed<bool> showFilePicker{false};
  platform::Observed<bool> showPhotoPicker{false};
  platform::Observed<bool> showCamera{false};

  static constexpr int kMaxPhotos = 5;

  // The file picker's result: every file in its own task.
  void importFiles(const std::vector<std::string>& paths);
  // The photo picker's result (at most kMaxPhotos are taken): read one after another in selection order, named
  // "photo-…" with the extension and MIME type of their type ("jpg" and "image/jpeg" when it tells none).
  void importPhotos(std::vector<std::string> paths);
  // The camera's result: "photo-….jpg", always "image/jpeg".
  void addCameraPhoto(std::optional<QByteArray> bytes);
};

// The "+" button of the composer bar and its menu. The pickers are QFileDialogs; "Take Photo…" asks whoever listens
// to cameraRequested() for a photo, which answers through the model's addCameraPhoto.
class ComposerPlusMenu : public QToolButton {
  Q_OBJECT

 public:
  ComposerPlusMenu(ComposerPlusMenuModel& model, QWidget* parent = nullptr);

  ComposerPlusMenuModel& model() { return model_; }

 Q_SIGNALS:
  void cameraRequested();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuildMenu();
  void render();
  void presentPicker(bool photos);

  ComposerPlusMenuModel& model_;
  QFileDialog* picker_ = nullptr;
};

}  // namespace orvek
