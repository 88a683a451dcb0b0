/*
 * Draws a composer's attachments and takes drops into the same bucket. A drop is turned into item
 * providers and handed to the intake along with the bucket; when the bucket's items change, the
 * row's render matches its chips to them by id, and a chip's remove button goes back through the
 * bucket rather than deleting the chip itself. Rendering reads observed values with get, while
 * painting, size hints and event handling use peek. The drop handler moves through enter, move,
 * leave or drop, with isTargeted as the state that says whether the current drag was accepted.
 */
#include "App/Composer/AttachmentChips.h"

#include "App/Composer/ShrinkableWidth.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLayout>

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "App/Composer/AttachmentPicker.h"
#include "App/Composer/ItemProvider.h"
#include "App/Look/AppFont.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/FrameClock.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// The neutral fill of a tile without a preview (the system's fifth grey).
QColor chipTileFill(const QWidget* widget) {
  return color(ColorRole::bubbleBackground, widget);
}

// Shared by the clip and the border, so the picture's edge and the outline keep the same 10-point
// rounding.
QPainterPath chipTilePath(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, 10, 10);
  return path;
}

}  // namespace

// ---- One chip ----

AttachmentChip::AttachmentChip(ChatAttachmentRef attachment, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), att_(std::move(attachment)), onRemove_(std::move(onRemove)) {
  setObjectName(QString::fromStdString("composer-attachment-" + att_->idString()));
  setFixedSize(sizeHint());
  // Twelve steps of 30 degrees make one full turn in 1.2 seconds. The clock may tick while the
  // step is unchanged, so an equal angle returns before asking for a repaint.
  spinner_ = new platform::FrameClock(this, 10, [this](platform::Duration elapsed) {
    const int angle = platform::FrameClock::stepAt(elapsed, std::chrono::milliseconds(100), 12) * 30;
    if (angle == spinnerAngle_) return;
    spinnerAngle_ = angle;
    update(tileRect());
  });
  remove_ = new QToolButton(this);
  remove_->setObjectName(QString::fromStdString("composer-attachment-remove-" + att_->idString()));
  remove_->setAccessibleName(QString::fromStdString("Remove " + att_->filename));
  remove_->setToolTip(plainToolTip(remove_->accessibleName()));
  remove_->setAutoRaise(true);
  remove_->setCursor(Qt::PointingHandCursor);
  remove_->setIconSize(QSize(18, 18));
  remove_->setFixedSize(20, 20);
  remove_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
  // The cross sits on a white disc, in a black circle at 70%.
  QPixmap symbol(QSize(36, 36));
  // 36 pixels at a ratio of 2 give an 18-point canvas, the button's icon size, so the coordinates
  // below are in points.
  symbol.setDevicePixelRatio(2);
  symbol.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished with the pixmap before the icon
    // is made from it.
    QPainter p(&symbol);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color(ColorRole::shadow, false, 178 / 255.0));
    p.drawEllipse(QRectF(0.5, 0.5, 17, 17));
    p.drawPixmap(QRect(3, 3, 12, 12), Icons::pixmap("xmark", 12, color(ColorRole::onTint, false)));
  }
  remove_->setIcon(QIcon(symbol));
  // Its top-right corner is the chip's: the tile's corner moved 6 points right and 6 up.
  remove_->move(kTileSize + kRemoveOffset - remove_->width(), 0);
  connect(remove_, &QToolButton::clicked, this, [this] {
    if (onRemove_) onRemove_();
  });
  platform::observeRendering(this, [this] { render(); });
}

QSize AttachmentChip::sizeHint() const { return QSize(kTileSize + kRemoveOffset, kTileSize + kRemoveOffset); }

// The tile sits at the bottom left of the 66 by 66 chip, leaving 6 points free above and to the
// right for the remove button to overhang.
QRect AttachmentChip::tileRect() const { return QRect(0, kRemoveOffset, kTileSize, kTileSize); }

void AttachmentChip::render() {
  const auto status = att_->status.get();
  // The value is dropped on purpose: the read makes render depend on the thumbnail, which
  // paintEvent only peeks at. Without it, a preview arriving later would not be noticed here.
  att_->thumbnail.get();
  setAccessibleName(QString::fromStdString(attachmentStatusText(att_->filename, status)));
  setToolTip(plainToolTip(accessibleName()));
  const bool spinning = status.kind == ChatAttachment::Status::Kind::uploading;
  // The clock is started and stopped only on a change of state, so a render caused by something
  // else during an upload, such as the thumbnail arriving, leaves the running spinner alone.
  if (spinning && !spinner_->isRunning()) spinner_->start();
  if (!spinning && spinner_->isRunning()) spinner_->stop();
}

void AttachmentChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF tile = tileRect();
  const QPainterPath clip = chipTilePath(tile);
  p.save();
  p.setClipPath(clip);
  const auto& thumbnail = att_->thumbnail.peek();
  if (thumbnail && !thumbnail->isNull()) {
    // Scaled to fill the tile and cropped.
    const QSizeF scaled = QSizeF(thumbnail->size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
    // Centred on the tile, with the overflow cut by the clip. A 200 by 100 image scales to 120 by
    // 60, so it starts at x = 30 - 60 = -30 and loses 30 points on each side.
    const QRectF target(tile.center().x() - scaled.width() / 2, tile.center().y() - scaled.height() / 2,
                        scaled.width(), scaled.height());
    p.drawImage(target, *thumbnail);
  } else {
    p.fillRect(tile, chipTileFill(this));
    const QColor secondary = color(ColorRole::secondaryText, this);
    const double scale = appTextScale(this);
    const QFont symbolFont = AppFont::points(22).font(scale);
    const int symbolSize = QFontMetrics(symbolFont).height();
    const QFont nameFont = AppFont::points(8).font(scale);
    const QFontMetrics nameMetrics(nameFont);
    // Symbol, a gap of 2 and the name form one block that is centred vertically; both fonts follow
    // the app's text scale, so the block's height is measured rather than fixed.
    const int total = symbolSize + 2 + nameMetrics.height();
    const double top = tile.center().y() - total / 2.0;
    p.drawPixmap(QRectF(tile.center().x() - symbolSize / 2.0, top, symbolSize, symbolSize).toRect(),
                 Icons::pixmap(attachmentIconName(att_->mimeType), symbolSize, secondary));
    p.setFont(nameFont);
    p.setPen(secondary);
    const QRectF nameRect(tile.left() + 4, top + symbolSize + 2, tile.width() - 8, nameMetrics.height());
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignVCenter,
               nameMetrics.elidedText(QString::fromStdString(att_->filename), Qt::ElideMiddle,
                                      static_cast<int>(nameRect.width())));
  }
  // The status layer goes over the preview or placeholder, still inside the rounded clip: a dim
  // veil with the ring while uploading, a red veil with a warning sign after a failure, nothing
  // otherwise.
  const auto status = att_->status.peek();
  if (status.kind == ChatAttachment::Status::Kind::uploading) {
    p.fillRect(tile, color(ColorRole::shadow, palette(), 89 / 255.0));
    QPen pen(color(ColorRole::onTint, this), 2.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF ring(tile.center().x() - 9, tile.center().y() - 9, 18, 18);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign turns
    // the ring clockwise. At 90 degrees the start is -1440, and the span of 4320 draws three
    // quarters of a circle.
    p.drawArc(ring, -spinnerAngle_ * 16, 270 * 16);
  } else if (status.kind == ChatAttachment::Status::Kind::failed) {
    p.fillRect(tile, color(ColorRole::tintRed, false, 153 / 255.0));
    const int size = 22;
    p.drawPixmap(QRect(static_cast<int>(tile.center().x()) - size / 2, static_cast<int>(tile.center().y()) - size / 2,
                       size, size),
                 Icons::pixmap("exclamationmark.triangle.fill", size, color(ColorRole::onTint, this)));
  }
  // Lifts the clip before the border is stroked. The border path is inset by 0.25, half its pen
  // width, so the line stays within the tile.
  p.restore();
  QColor border = color(ColorRole::separator, this);
  // Halves whatever opacity the separator colour already has instead of setting a fixed one.
  border.setAlphaF(border.alphaF() * 0.5);
  p.setPen(QPen(border, 0.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(chipTilePath(tile.adjusted(0.25, 0.25, -0.25, -0.25)));
}

// ---- The row ----

AttachmentChipsRow::AttachmentChipsRow(AttachmentBucket& bucket, QWidget* parent)
    : QScrollArea(parent), bucket_(bucket) {
  setObjectName(QStringLiteral("composer-attachments"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Created without a parent because setWidget below hands it to the scroll area, which then owns
  // it.
  strip_ = new QWidget;
  strip_->setAutoFillBackground(false);
  layout_ = new QHBoxLayout(strip_);
  layout_->setContentsMargins(Metrics::small, Metrics::none, Metrics::small, Metrics::none);
  layout_->setSpacing(Metrics::compact);
  // This stretch stays the layout's last item: it pushes the chips to the left, and render inserts
  // them in front of it.
  layout_->addStretch(1);
  setWidget(strip_);
  viewport()->setAutoFillBackground(false);
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

QSize AttachmentChipsRow::sizeHint() const {
  return QSize(QScrollArea::sizeHint().width(), bucket_.items.peek().empty() ? 0 : kHeight);
}

// Gives null for an id that has no chip at present.
AttachmentChip* AttachmentChipsRow::chip(const QUuid& id) const {
  const auto it = chips_.find(id);
  return it == chips_.end() ? nullptr : it->second;
}

// Matches chips to the bucket by attachment id: a chip whose id is still there is reused with its
// state, a new id gets a new chip, and the rest are dropped. This relies on ids being distinct
// within the bucket.
void AttachmentChipsRow::render() {
  const auto& items = bucket_.items.get();
  std::map<QUuid, AttachmentChip*> kept;
  for (const auto& attachment : items) {
    AttachmentChip* chip = nullptr;
    if (const auto it = chips_.find(attachment->id); it != chips_.end()) {
      chip = it->second;
      // Taking reused chips out of the old map leaves in it just those whose attachments are gone.
      chips_.erase(it);
    } else {
      // The callback holds the id, not the chip, and only changes the bucket; the chip goes away
      // when render next runs.
      chip = new AttachmentChip(attachment, [this, id = attachment->id] { bucket_.remove(id); }, strip_);
    }
    kept[attachment->id] = chip;
  }
  // Deletion is deferred because the removal may have begun in this chip's own button click, and
  // deleting the button while its signal is still being delivered would crash.
  for (auto& [id, chip] : chips_) chip->deleteLater();
  chips_ = std::move(kept);
  // Lay the chips out in the bucket's order, before the trailing stretch.
  while (layout_->count() > 1) layout_->takeAt(0);
  int index = 0;
  for (const auto& attachment : items) layout_->insertWidget(index++, chips_[attachment->id], 0, Qt::AlignVCenter);
  const bool empty = items.empty();
  // Must be read before setVisible below. A visible row that has become empty, or a hidden one
  // that has gained chips, counts as changed; adding a second chip to a visible row does not.
  // Since isVisible is also false under a hidden ancestor, a row with chips there counts as
  // changed too.
  const bool changed = isVisible() == empty;
  setFixedHeight(empty ? 0 : kHeight);
  setVisible(!empty);
  if (!changed) return;
  // The composer around the row grows or shrinks with it now, every box up to the window. The composer's card is
  // squeezed by the row's height for as long as the boxes around it have not grown yet, and its controls keep that
  // squeezed room (the bar's buttons drawn as slivers) until something else lays them out: once the boxes have grown,
  // the composer's own boxes are laid out again from the top down.
  layOutNow(empty ? parentWidget() : this);
  // The work below runs from the event queue, by which time the composer may have been destroyed;
  // the guarded pointer then reads as null. If the row itself is gone, Qt drops the queued call.
  QPointer<QWidget> composer = parentWidget() ? parentWidget()->parentWidget() : nullptr;
  QMetaObject::invokeMethod(
      this,
      [composer] {
        if (!composer || !composer->isVisible()) return;
        // All layouts are invalidated first, because activate does nothing on a layout that still
        // believes it is up to date.
        for (QLayout* layout : composer->findChildren<QLayout*>()) layout->invalidate();
        if (composer->layout()) composer->layout()->activate();
        for (QWidget* box : composer->findChildren<QWidget*>()) {
          if (box->isVisible() && box->layout()) box->layout()->activate();
        }
      },
      Qt::QueuedConnection);
}

// ---- The drop target ----

ComposerDrop::ComposerDrop(AttachmentBucket& bucket, AttachmentUploadFunction upload, QObject* parent)
    : QObject(parent), maxBytes(kDefaultAttachmentMaxBytes), bucket_(bucket), upload_(std::move(upload)) {}

void ComposerDrop::dropEntered() { isTargeted.set(true); }

void ComposerDrop::dropExited() { isTargeted.set(false); }

bool ComposerDrop::performDrop(const QMimeData& data) {
  // Cleared before the contents are looked at, so the targeted state ends even when the drop holds
  // nothing usable.
  isTargeted.set(false);
  auto providers = itemProvidersFromMimeData(data);
  if (providers.empty()) return false;
  loadAttachments(std::move(providers), upload_, bucket_, maxBytes);
  return true;
}

// Uses the same extraction as performDrop, so a drag is judged by the rule that the drop will
// follow. Null data is refused.
bool ComposerDrop::accepts(const QMimeData* data) {
  return data && !itemProvidersFromMimeData(*data).empty();
}

void ComposerDrop::attach(QWidget* area) {
  // Qt sends drag events only to widgets that accept drops; the filter then sees them before the
  // area's own handlers.
  area->setAcceptDrops(true);
  area->installEventFilter(this);
}

// Returning true keeps the event from the area. A drag refused on entry leaves isTargeted false,
// so its later events pass through untouched.
bool ComposerDrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (!accepts(drag->mimeData())) return false;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      dropEntered();
      return true;
    }
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // The flag stands in for the check made on entry, so the drag's data is not unpacked again
      // on each move.
      if (!isTargeted.peek()) return false;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::DragLeave:
      if (!isTargeted.peek()) return false;
      dropExited();
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!isTargeted.peek() || !drop->mimeData()) return false;
      if (performDrop(*drop->mimeData())) {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
      } else {
        // The event is still consumed, but the drag source is told that nothing was taken.
        drop->ignore();
      }
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

// ---- The highlight ----

AttachmentDropHighlight::AttachmentDropHighlight(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("attachment-drop-highlight"));
  // The highlight lies over other widgets, so mouse events must pass through to what is beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(QStringLiteral("Drop to attach"));
}

void AttachmentDropHighlight::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = color(ColorRole::accent, this);
  QColor fill = accent;
  fill.setAlphaF(0.08);
  // Inset by half the 2-point pen, so the outer half of the dashes is not cut off at the widget's
  // edge.
  const QRectF outline = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPen dash(accent, 2);
  dash.setDashPattern({3, 2});  // 6 and 4 points at a width of 2
  p.setPen(dash);
  p.setBrush(fill);
  p.drawRoundedRect(outline, 12, 12);

  const QFont font = AppFont::callout().withWeight(AppFont::Weight::medium).font(appTextScale(this));
  const QFontMetrics metrics(font);
  const QString text = QStringLiteral("Drop to attach");
  const int symbol = metrics.height();
  // The 28 is 14 points of padding at each end and the 6 is the gap after the symbol. With a
  // 16-point symbol and 90-point text, the capsule is 16 + 6 + 90 + 28 = 140 wide and 32 high.
  const int width = symbol + 6 + metrics.horizontalAdvance(text) + 28;
  const int height = std::max(symbol, metrics.height()) + 16;
  const QRectF capsule(rect().center().x() - width / 2.0, rect().center().y() - height / 2.0, width, height);
  p.setPen(Qt::NoPen);
  p.setBrush(palette().color(QPalette::Window));
  p.drawRoundedRect(capsule, height / 2.0, height / 2.0);
  const QPointF origin(capsule.left() + 14, capsule.top() + 8);
  p.drawPixmap(QRectF(origin, QSizeF(symbol, symbol)).toRect(), Icons::pixmap("paperclip", symbol, accent));
  p.setFont(font);
  p.setPen(accent);
  // The text box is 2 points wider than the measured text for slack, and spans the capsule's full
  // height so that the text centres against the symbol.
  p.drawText(QRectF(origin.x() + symbol + 6, capsule.top(), metrics.horizontalAdvance(text) + 2, capsule.height()),
             Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace orvek

#include "moc_AttachmentChips.cpp"
