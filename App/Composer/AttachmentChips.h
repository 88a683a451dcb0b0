#pragma once

// The composer's attachments on screen: the row of chips, one chip per attachment, the drop target of the composer
// area and the dashed "Drop to attach" highlight.
//
//   auto* chips = new orvek::AttachmentChipsRow(bucket, parent);     // hidden and zero-high while the bucket is empty
//   orvek::ComposerDrop drop(bucket, upload);                         // the composer area's drop handling
//   drop.attach(composerArea);                                        // drags over it reach `drop`
//   drop.isTargeted.get();                                            // true while a drag is over it
//   auto* highlight = new orvek::AttachmentDropHighlight(pane);       // laid over the pane while something is dragged

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <map>

#include "App/Composer/ChatAttachments.h"
#include "Platform/Observation.h"

class QMimeData;
class QHBoxLayout;
class QToolButton;

namespace platform {
class FrameClock;
}

namespace orvek {

class AttachmentChip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTileSize = 60;
  static constexpr int kRemoveOffset = 6;

  AttachmentChip(ChatAttachmentRef attachment, std::function<void()> onRemove, QWidget* parent = nullptr);

  const ChatAttachmentRef& attachment() const { return att_; }
  QToolButton* removeButton() const { return remove_; }
  QSize sizeHint() const override;
  // The clock of the upload spinner (ten steps a second, repainting only the tile, paused while not seen).
  platform::FrameClock* spinnerClock() const { return spinner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  QRect tileRect() const;

  ChatAttachmentRef att_;
  std::function<void()> onRemove_;
  QToolButton* remove_ = nullptr;
  platform::FrameClock* spinner_ = nullptr;
  int spinnerAngle_ = 0;
};

class AttachmentChipsRow : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kHeight = 76;

  explicit AttachmentChipsRow(AttachmentBucket& bucket, QWidget* parent = nullptr);

  // The chip of an attachment, if shown.
  AttachmentChip* chip(const QUuid& id) const;
  QSize sizeHint() const override;

 private:
  void render();

  AttachmentBucket& bucket_;
  QWidget* strip_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  std::map<QUuid, AttachmentChip*> chips_;
};

// The drop handling of the composer area: files win over images and images over any other data; what is taken goes
// to the intake.
class ComposerDrop : public QObject {
  Q_OBJECT

 public:
  ComposerDrop(AttachmentBucket& bucket, AttachmentUploadFunction upload, QObject* parent = nullptr);

  platform::Observed<bool> isTargeted{false};
  std::int64_t maxBytes;

  void dropEntered();
  void dropExited();
  // Hands the drop's items to the intake; true when at least one item was handed on.
  bool performDrop(const QMimeData& data);
  // Whether a drag carries something the composer takes.
  static bool accepts(const QMimeData* data);

  // Routes the drag and drop events of `area` here (the area accepts drops from then on).
  void attach(QWidget* area);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AttachmentBucket& bucket_;
  AttachmentUploadFunction upload_;
};

class AttachmentDropHighlight : public QWidget {
  Q_OBJECT

 public:
  explicit AttachmentDropHighlight(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvek
