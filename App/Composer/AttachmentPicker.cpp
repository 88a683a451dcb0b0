/*
 * Turns picked files, pasted items and camera bytes into entries of an AttachmentBucket, each with
 * a name, a MIME type and the upload function. Files go through readAttachmentFile on a background
 * executor, inside a coroutine started in the bucket's task scope; data items are loaded in place
 * and named by nameDataItem. The menu's actions only set flags on ComposerPlusMenuModel; the
 * button's render() sees a flag, opens the picker or asks for the camera, and the result comes
 * back through the model's import methods. The tasks hold the bucket by reference, so it has to
 * outlive them.
 */
#include "App/Composer/AttachmentPicker.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QMimeDatabase>
#include <QtCore/QUuid>
#include <QtGui/QAction>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>

#include <cstdio>
#include <cstdlib>

#include "App/Look/FileDialogFolder.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Networking/RemoteLog.h"
#include "Platform/Cancellation.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

const QMimeDatabase& mimeDatabase() {
  // One shared instance, built on first use. It is called both from the main thread and from reads
  // on the executor, which works because QMimeDatabase's functions are thread-safe.
  static const QMimeDatabase database;
  return database;
}

// File reads of the intake and the pickers, off the main thread.
platform::SerialExecutor& attachmentFileExecutor() {
  // Allocated once and not destroyed, so no static destructor takes the executor away at exit
  // while a read is still going on.
  static auto* executor = new platform::SerialExecutor("attachment-files");
  return *executor;
}

std::string freshUUIDPrefix() {
  // The first eight characters end just before the UUID's first dash, so the result is plain hex
  // digits such as "1A2B3C4D".
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8).toStdString();
}

// The type a MIME type names, parameters (";charset=…") left out; invalid when the system does not know it.
QMimeType knownType(const std::string& type) {
  // "text/plain;charset=utf-8" is looked up as "text/plain"; with the parameter left on, the name
  // would match no known type.
  const auto bare = QString::fromStdString(type).section(QLatin1Char(';'), 0, 0).trimmed();
  return mimeDatabase().mimeTypeForName(bare);
}

bool isPlainTextIdentifier(const std::string& type) {
  // An exact match on these two spellings. Text with another charset parameter does not count as
  // plain here and can win in nameDataItem's second pass.
  return type == "text/plain" || type == "text/plain;charset=utf-8";
}

// The outcome of one read. `bytes` without a value means nothing could be read; an empty file
// still gives a value that holds zero bytes. `tooLarge` is set only when the size check stopped
// the read.
struct FileRead {
  std::string name;
  std::string mimeType;
  std::optional<QByteArray> bytes;
  bool tooLarge = false;
};

// Runs on the executor and touches no shared state beyond the MIME database. Name and type are
// filled in before the early returns, so a failed chip can still show them.
FileRead readAttachmentFile(const std::string& path, std::int64_t maxBytes) {
  FileRead read;
  const QFileInfo info(QString::fromStdString(path));
  read.name = info.fileName().toStdString();
  read.mimeType = fileMimeType(path);
  if (!info.isFile()) return read;
  // Checked before the file is opened, so an oversized file costs no memory. A file of exactly
  // `maxBytes` passes.
  if (info.size() > maxBytes) {
    read.tooLarge = true;
    return read;
  }
  QFile file(info.filePath());
  if (!file.open(QIODevice::ReadOnly)) return read;
  read.bytes = file.readAll();
  // readAll returns what it got before an error, so a partial result is dropped here rather than
  // attached as if whole.
  if (file.error() != QFileDevice::NoError) read.bytes.reset();
  return read;
}

}  // namespace

std::int64_t attachmentMaxBytes(const platform::UserDefaults& defaults) {
  const auto stored = defaults.integerForKey(kAttachmentMaxBytesKey);
  // Zero and negative values fall back as well, so no stored number can set a limit that shuts out
  // every file.
  return stored > 0 ? stored : kDefaultAttachmentMaxBytes;
}

std::string attachmentTooLargeText(std::int64_t maxBytes) {
  // The C locale keeps the number format the same on every desktop, and the IEC format counts in
  // powers of 1024: 26214400 bytes read as "25 MiB".
  const QString size = QLocale::c().formattedDataSize(maxBytes, 0, QLocale::DataSizeIecFormat);
  return "Files over " + size.toStdString() + " can’t be attached.";
}

// Picks one of the offered types in three passes: the first image, else the first that is not
// plain text, else the first of all. With "text/html" and "image/png" offered, no suggested name
// and the prefix "1A2B3C4D", the image wins although it comes second, and the file is called
// "pasted-1A2B3C4D.png".
std::optional<DataItemNaming> nameDataItem(const ItemProvider& provider, const std::string& uuidPrefix) {
  if (provider.types.empty()) return std::nullopt;
  std::optional<std::string> chosen;
  for (const auto& type : provider.types) {
    const QMimeType known = knownType(type);
    if (known.isValid() && known.name().startsWith(QLatin1String("image/"))) {
      chosen = type;
      break;
    }
  }
  if (!chosen) {
    for (const auto& type : provider.types) {
      if (!isPlainTextIdentifier(type)) {
        chosen = type;
        break;
      }
    }
  }
  if (!chosen) chosen = provider.types.front();

  const QMimeType known = knownType(*chosen);
  const bool plainText = known.isValid() && known.inherits(QStringLiteral("text/plain"));
  std::string extension = known.isValid() ? known.preferredSuffix().toStdString() : std::string();
  // A type the system does not know ends up as "bin"; "txt" is for known kinds of text that have
  // no suffix of their own.
  if (extension.empty()) extension = plainText ? "txt" : "bin";
  std::string mimeType = known.isValid() ? known.name().toStdString() : std::string();
  if (mimeType.empty()) mimeType = plainText ? "text/plain" : "application/octet-stream";

  std::string filename = provider.suggestedName.value_or("pasted-" + uuidPrefix);
  // A dot anywhere in the name counts as an extension, so "notes.v2" stays as it is while "notes"
  // gets one added.
  if (filename.find('.') == std::string::npos) filename += "." + extension;
  // The type goes back exactly as the provider spelled it, parameters included, because
  // loadAttachments passes it to the provider's load function.
  return DataItemNaming{*chosen, std::move(filename), std::move(mimeType)};
}

std::string fileMimeType(const std::string& path) {
  // MatchExtension judges by the name alone and does not open the file, so this also works for a
  // path that cannot be read.
  const QMimeType type = mimeDatabase().mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return "application/octet-stream";
  return type.name().toStdString();
}

std::string photoFileName(std::int64_t byteCount, const std::string& extension) {
  const auto hash = static_cast<std::int64_t>(qHash(QUuid::createUuid()));
  // The fresh UUID's hash makes two photos of equal size get different names in practice. The low
  // 32 bits are kept and padded with zeros: 0x1a2b gives "photo-00001a2b.jpg". Eight digits and
  // the terminator fit easily into the 16 characters.
  const auto mixed = static_cast<std::uint64_t>(std::llabs(byteCount ^ hash));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(mixed & 0xffffffffu));
  return "photo-" + std::string(digits) + "." + extension;
}

void loadFileAttachment(std::string path, AttachmentUploadFunction upload, AttachmentBucket& bucket,
                        std::int64_t maxBytes) {
  bucket.tasks().start([&bucket, path = std::move(path), upload = std::move(upload), maxBytes]() -> QCoro::Task<void> {
    // The work has its own copy of the path, so the executor shares nothing with the coroutine
    // that waits for it.
    auto work = [path, maxBytes] { return readAttachmentFile(path, maxBytes); };
    FileRead read = co_await bucket.tasks().guard(platform::runOn(attachmentFileExecutor(), std::move(work)));
    // A read that failed for any reason other than size matches neither branch and adds nothing.
    if (read.tooLarge) {
      bucket.addFailed(read.name, read.mimeType, attachmentTooLargeText(maxBytes));
    } else if (read.bytes) {
      bucket.add(read.name, read.mimeType, std::move(*read.bytes), upload);
    }
  });
}

void loadAttachments(std::vector<ItemProvider> providers, AttachmentUploadFunction upload, AttachmentBucket& bucket,
                     std::int64_t maxBytes) {
  for (auto& provider : providers) {
    if (provider.isFile()) {
      // Starts a task and goes on, so a data item later in the list can reach the bucket before
      // this file does.
      loadFileAttachment(*provider.filePath, upload, bucket, maxBytes);
      continue;
    }
    const auto naming = nameDataItem(provider, freshUUIDPrefix());
    if (!naming) continue;
    std::optional<QByteArray> bytes = provider.load ? provider.load(naming->type) : std::nullopt;
    if (!bytes) {
      RemoteLog::warn("paste: attachment load failed",
                      RemoteLog::Attributes{{"kind", "paste-load-failed"}, {"type", naming->type}, {"error", "nil"}});
      continue;
    }
    bucket.add(naming->filename, naming->mimeType, std::move(*bytes), upload);
  }
}

// ---- The plus menu ----

ComposerPlusMenuModel::ComposerPlusMenuModel(AttachmentBucket& bucket_, AttachmentUploadFunction upload_,
                                             std::int64_t maxBytes_)
    : bucket(bucket_), upload(std::move(upload_)), maxBytes(maxBytes_) {}

void ComposerPlusMenuModel::importFiles(const std::vector<std::string>& paths) {
  for (const auto& path : paths) loadFileAttachment(path, upload, bucket, maxBytes);
}

void ComposerPlusMenuModel::importPhotos(std::vector<std::string> paths) {
  if (paths.empty()) return;
  // Keeps the first paths of the selection: of seven, the last two are dropped.
  if (paths.size() > static_cast<std::size_t>(kMaxPhotos)) paths.resize(kMaxPhotos);
  // One task for the whole selection: each read is awaited before the next begins, which keeps the
  // photos in order. It also captures the model itself, which therefore has to outlive it.
  bucket.tasks().start([this, paths = std::move(paths)]() -> QCoro::Task<void> {
    for (const auto& path : paths) {
      auto work = [path, limit = maxBytes] { return readAttachmentFile(path, limit); };
      FileRead read = co_await bucket.tasks().guard(platform::runOn(attachmentFileExecutor(), std::move(work)));
      if (!read.bytes) continue;
      // Looks at the content as well as the name, so a photo with a missing extension can still be
      // recognised.
      const QMimeType type = mimeDatabase().mimeTypeForFileNameAndData(QString::fromStdString(path), *read.bytes);
      const bool known = type.isValid() && !type.isDefault();
      std::string extension = known ? type.preferredSuffix().toStdString() : std::string();
      if (extension.empty()) extension = "jpg";
      const std::string mime = known ? type.name().toStdString() : std::string("image/jpeg");
      bucket.add(photoFileName(read.bytes->size(), extension), mime, std::move(*read.bytes), upload);
    }
  });
}

void ComposerPlusMenuModel::addCameraPhoto(std::optional<QByteArray> bytes) {
  // Cleared before the check for bytes, so a cancelled camera also resets the flag; left set, the
  // next render would ask for the camera again.
  showCamera.set(false);
  if (!bytes) return;
  // Taken before the call, because argument order is unspecified and the move could empty `bytes`
  // before its size is read.
  const auto size = bytes->size();
  bucket.add(photoFileName(size, "jpg"), "image/jpeg", std::move(*bytes), upload);
}

ComposerPlusMenu::ComposerPlusMenu(ComposerPlusMenuModel& model, QWidget* parent)
    : QToolButton(parent), model_(model) {
  setObjectName(QStringLiteral("composer-plus"));
  setAccessibleName(QStringLiteral("Add"));
  setToolTip(QStringLiteral("Add"));
  setAutoRaise(true);
  setPopupMode(QToolButton::InstantPopup);
  setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  setIconSize(QSize(17, 17));
  setMinimumSize(28, 28);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("composer-plus-menu"));
  setMenu(menu);
  connect(menu, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
  // Fills the menu once before it is first shown; each later opening rebuilds it, which picks up
  // the current colours, handler and busy state.
  rebuildMenu();
  platform::observeRendering(this, [this] { render(); });
}

void ComposerPlusMenu::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // The icon is drawn in a fixed colour taken from the palette, so it has to be made again when
  // the palette changes.
  if (event->type() == QEvent::PaletteChange) render();
}

void ComposerPlusMenu::render() {
  const bool disabled = model_.disabled.get();
  setEnabled(!disabled);
  QColor tint = color(ColorRole::secondaryText, this);
  if (disabled) tint.setAlphaF(tint.alphaF() * 0.4);
  setIcon(Icons::icon("plus", tint));
  model_.screenRecordingBusy.get();
  // The flag stays true while its dialog is open, so without the check on picker_ a further render
  // would open a second one. If both flags are set, the photo picker waits until the first dialog
  // is gone.
  if (model_.showFilePicker.get() && !picker_) presentPicker(false);
  if (model_.showPhotoPicker.get() && !picker_) presentPicker(true);
  if (model_.showCamera.get()) Q_EMIT cameraRequested();
}

void ComposerPlusMenu::rebuildMenu() {
  QMenu* m = menu();
  // Deletes the old actions too, since the menu owns them; no pointer to one may be kept across
  // openings.
  m->clear();
  const QColor tint = color(ColorRole::primaryText, this);
  auto add = [&](const char* title, const char* symbol, const char* id, std::function<void()> action) {
    QAction* a = m->addAction(Icons::icon(symbol, tint), QString::fromUtf8(title));
    a->setObjectName(QString::fromLatin1(id));
    connect(a, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return a;
  };
  add("Attach File…", "paperclip", "composer-files", [this] { model_.showFilePicker.set(true); });
  add("Attach from Photos…", "photo.on.rectangle", "composer-photo-library",
      [this] { model_.showPhotoPicker.set(true); });
  m->addSeparator();
  add("Take Photo…", "camera", "composer-camera", [this] { model_.showCamera.set(true); });
  if (model_.onRecordScreen) {
    QAction* record = add("Record Screen…", "record.circle", "composer-menu-record-screen", [this] {
      // Checked again because the handler may have been unset between the building of the menu and
      // the click.
      if (model_.onRecordScreen) model_.onRecordScreen();
    });
    record->setEnabled(!model_.screenRecordingBusy.peek());
  }
}

void ComposerPlusMenu::presentPicker(bool photos) {
  picker_ = new QFileDialog(window(), photos ? QStringLiteral("Attach from Photos") : QStringLiteral("Attach File"));
  picker_->setObjectName(photos ? QStringLiteral("composer-photo-picker") : QStringLiteral("composer-file-picker"));
  picker_->setFileMode(QFileDialog::ExistingFiles);
  picker_->setDirectory(FileDialogFolder::folder());
  picker_->setWindowModality(Qt::WindowModal);
  // Closing deletes the dialog, and that deletion is what resets picker_ and the flag below,
  // whether files were chosen or not.
  picker_->setAttribute(Qt::WA_DeleteOnClose);
  if (photos) {
    QStringList patterns;
    for (const QString& t : {QStringLiteral("image/"), QStringLiteral("video/")}) {
      for (const QMimeType& type : mimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(t)) patterns << type.globPatterns();
      }
    }
    // Several MIME types can share a pattern, which would otherwise appear more than once in the
    // filter.
    patterns.removeDuplicates();
    picker_->setNameFilter(QStringLiteral("Photos and videos (%1)").arg(patterns.join(QLatin1Char(' '))));
  }
  connect(picker_, &QFileDialog::filesSelected, this, [this, photos](const QStringList& files) {
    FileDialogFolder::chosen(files);
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(f.toStdString());
    if (photos) {
      model_.importPhotos(std::move(paths));
    } else {
      model_.importFiles(paths);
    }
  });
  connect(picker_, &QObject::destroyed, this, [this, photos] {
    // Reset before the flag changes, because that change can lead to a render, which opens a
    // waiting picker only when picker_ is null.
    picker_ = nullptr;
    (photos ? model_.showPhotoPicker : model_.showFilePicker).set(false);
  });
  // Returns at once; the choice arrives later through filesSelected, which a cancelled dialog does
  // not emit.
  picker_->open();
}

}  // namespace orvek

#include "moc_AttachmentPicker.cpp"
