/*
 * Covers a window with a dark backdrop and shows one image on it, with a title bar, arrows, zoom,
 * pan and comment boxes. The request in viewer_ says what to show: track watches it, and sync
 * creates, refreshes or drops content_, which holds the image, the zoom and the pending comment.
 * Changes in content_ come back through its callback to render, which updates the widgets and
 * repaints, while keys, mouse and gestures go into content_ or viewer_. A null content_ means
 * closed, and the bar and arrows have to exist before render runs with one.
 */
#include "App/Rich/Views/ImageViewerOverlay.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>

#include "App/Look/FileDialogFolder.h"
#include "App/DiffViewer/DiffDraftBadge.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Networking/ImageData.h"
#include "Platform/SerialExecutor.h"
#include "AppCore/Git/DiffReviewDrafts.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"
#include "App/Shell/MainWindow.h"
#include "Platform/Widgets/Desktop.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// The room kept free round the unzoomed image: an overlay of 800 x 600 leaves 704 x 512 for it. A
// zoomed image may run over it.
constexpr int kPadLeft = 48;
constexpr int kPadRight = 48;
constexpr int kPadTop = 56;
constexpr int kPadBottom = 32;

QToolButton* barButton(QWidget* parent, const char* symbol, const QString& tip, const char* name = nullptr) {
  auto* button = new QToolButton(parent);
  button->setIcon(Icons::icon(symbol, color(ColorRole::onTint, false)));
  button->setIconSize(QSize(20, 20));
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  // Reached by Tab but not by a click, so that after a click the arrow keys and Escape still go to
  // the overlay.
  button->setFocusPolicy(Qt::TabFocus);
  if (name) button->setObjectName(name);
  return button;
}

QToolButton* arrowButton(QWidget* parent, const char* symbol, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setIcon(Icons::icon(symbol, color(ColorRole::onTint, false, 217 / 255.0)));
  button->setIconSize(QSize(24, 24));
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setFixedSize(40, 64);
  button->setFocusPolicy(Qt::TabFocus);
  // The transparent background lets the disc that paintEvent draws under the button show through.
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  return button;
}

}  // namespace

// Box edges are fractions of the image, so the same boxes fit any frame: a left of 0.25 in a frame
// that starts at 100 and is 400 wide lands at 200. The badge numbers follow the order of `boxes`,
// counted from 1, and the painter's state is put back at the end.
void paintImageCommentBoxes(QPainter& painter, const QRectF& frame, const std::vector<ImageCommentBox>& boxes,
                            const std::optional<ImageCommentBox>& active, const QColor& accent) {
  const auto rectOf = [&](const ImageCommentBox& box) {
    return QRectF(frame.left() + box.left * frame.width(), frame.top() + box.top * frame.height(),
                  (box.right - box.left) * frame.width(), (box.bottom - box.top) * frame.height());
  };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QFont badgeFont = AppFont::caption2().font(1.0);
  badgeFont.setBold(true);
  painter.setFont(badgeFont);
  const QFontMetricsF metrics(badgeFont);
  for (std::size_t p = 0; p < boxes.size(); ++p) {
    const QRectF r = rectOf(boxes[p]);
    QColor fill = accent;
    fill.setAlphaF(0.12f);
    painter.fillRect(r, fill);
    painter.setPen(QPen(accent, 2));
    painter.drawRect(r.adjusted(1, 1, -1, -1));  // the border inside the box's edge
    const QString number = QString::number(p + 1);
    const QSizeF text = metrics.size(0, number);
    const QRectF badge(r.left() - 6, r.top() - 8, text.width() + 10, text.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    painter.setPen(color(ColorRole::onTint, false));
    painter.drawText(badge, Qt::AlignCenter, number);
  }
  if (active) {
    const QRectF r = rectOf(*active);
    painter.fillRect(r, color(ColorRole::onTint, false, 31 / 255.0));
    QPen dashed(color(ColorRole::onTint, false), 2);
    dashed.setDashPattern({3, 2});  // 6 on, 4 off at a width of 2
    painter.setPen(dashed);
    // drawRect also fills with the current brush, so it is cleared to leave the image visible
    // inside the outline.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(1, 1, -1, -1));
  }
  painter.restore();
}

ImageViewerOverlay::ImageViewerOverlay(ImageViewer& viewer, ImageViewerContent::Loader loader, QWidget* parent)
    : QWidget(parent), viewer_(viewer), loader_(std::move(loader)) {
  setObjectName(QStringLiteral("mac-image-viewer"));
  setAccessibleName(QStringLiteral("Image viewer"));
  setAttribute(Qt::WA_AcceptTouchEvents);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  // Opening a file and asking for a save path are held as replaceable callables, and
  // openInDefaultApp and saveImage test them before the call.
  openFile = [this](const QString& path) { platform::openOrExplain(QUrl::fromLocalFile(path), "the image", this); };
  chooseSavePath = [this](const QString& proposed) {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Image"), FileDialogFolder::proposed(proposed), tr("PNG image (*.png)"));
    FileDialogFolder::chosen(path);
    return path;
  };

  hide();
  if (parent) setGeometry(parent->rect());
  // Over the window's content: raised above it again whenever the content is raised.
  if (auto* content = qobject_cast<WindowContentController*>(parent)) content->keepAbove(this);
  if (parent) parent->installEventFilter(this);
  // While it covers the window the viewer keeps the keyboard: a shortcut that focuses a field under it (Find) would
  // otherwise take Escape and the arrows with it, and the window would stay covered.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Focus is left alone when the viewer is closed, when the application has lost it (`now` is
    // null), when it went to another window such as the comment sheet, or when it is on the
    // overlay's own buttons.
    if (!content_ || !isVisible() || !now || now->window() != window() || now == this || isAncestorOf(now)) return;
    // The viewer may close before the posted call runs, so its state is tested again there.
    platform::postToMain(tasks_.bind([this] {
      if (content_ && isVisible()) setFocus(Qt::OtherFocusReason);
    }));
  });
  track();
  sync();
}

// A report already posted to the main queue can still run after the cancel; the QPointer in track
// covers that case.
ImageViewerOverlay::~ImageViewerOverlay() { tracking_.cancel(); }

// The bar, the arrows and the loading and failure marks, made with the first opening: a window that never shows an
// image makes none of them (their icons and style sheets), and the first window paints sooner.
void ImageViewerOverlay::buildChrome() {
  // bar_ stands for the whole set: once it exists, so do the arrows and marks, and layoutChildren
  // and paintEvent use them after testing bar_ alone.
  if (bar_) return;
  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("mac-image-viewer-bar"));
  bar_->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(Metrics::large, Metrics::medium, Metrics::large, Metrics::medium);
  row->setSpacing(Metrics::roomy);
  name_ = new QLabel(bar_);
  name_->setObjectName(QStringLiteral("mac-image-viewer-name"));
  // Plain text, so that a name with "<b>" in it is shown letter by letter and not read as markup.
  name_->setTextFormat(Qt::PlainText);
  setAppFont(name_, AppFont::callout().withWeight(AppFont::Weight::medium));
  name_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color(ColorRole::onTint, false))));
  position_ = new QLabel(bar_);
  position_->setObjectName(QStringLiteral("mac-image-viewer-position"));
  setAppFont(position_, AppFont::callout().monospacedDigits());
  position_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color(ColorRole::onTint, false, 153 / 255.0))));
  status_ = new QLabel(bar_);
  status_->setObjectName(QStringLiteral("mac-image-viewer-comment-status"));
  setAppFont(status_, AppFont::callout());
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color(ColorRole::onTint, false, 153 / 255.0))));
  comment_ = barButton(bar_, "text.bubble", tr("Comment on the Whole Image"), "mac-image-viewer-comment");
  open_ = barButton(bar_, "eye", tr("Open in Default App"), "mac-image-viewer-open");
  copy_ = barButton(bar_, "doc.on.doc", tr("Copy Image"), "mac-image-viewer-copy");
  save_ = barButton(bar_, "square.and.arrow.down", tr("Save\u2026"), "mac-image-viewer-save");
  close_ = barButton(bar_, "xmark", tr("Close (Esc)"), "mac-image-viewer-close");
  row->addWidget(name_, 0);
  row->addWidget(position_, 0);
  row->addStretch(1);
  row->addWidget(status_);
  row->addWidget(comment_);
  row->addWidget(open_);
  row->addWidget(copy_);
  row->addWidget(save_);
  row->addWidget(close_);

  previous_ = arrowButton(this, "chevron.left", tr("Previous image (\u2190)"));
  previous_->setObjectName(QStringLiteral("mac-image-viewer-previous"));
  next_ = arrowButton(this, "chevron.right", tr("Next image (\u2192)"));
  next_->setObjectName(QStringLiteral("mac-image-viewer-next"));
  busy_ = new QProgressBar(this);
  busy_->setObjectName(QStringLiteral("mac-image-viewer-loading"));
  // An empty range makes QProgressBar show a busy animation without a percentage.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedWidth(160);
  failure_ = new QLabel(this);
  failure_->setObjectName(QStringLiteral("mac-image-viewer-failed"));
  failure_->setText(tr("Couldn't load the image"));
  failure_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color(ColorRole::onTint, false, 204 / 255.0))));
  failure_->setAlignment(Qt::AlignCenter);

  // Close and the arrows change viewer_ and touch no widget here; the new request comes back
  // through track and sync.
  connect(close_, &QToolButton::clicked, this, [this] { viewer_.close(); });
  connect(previous_, &QToolButton::clicked, this, [this] { viewer_.step(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { viewer_.step(1); });
  connect(comment_, &QToolButton::clicked, this, [this] {
    if (content_) content_->beginComment(std::nullopt);
  });
  connect(open_, &QToolButton::clicked, this, [this] { openInDefaultApp(); });
  connect(copy_, &QToolButton::clicked, this, [this] { copyImage(); });
  connect(save_, &QToolButton::clicked, this, [this] { saveImage(); });

}

// Reading the request in the first callback marks it as the value to watch. The report is answered
// on the main queue, when the overlay may already be gone, hence the QPointer. The watch is set up
// anew before sync, so that a change made while sync runs is watched too.
void ImageViewerOverlay::track() {
  QPointer<ImageViewerOverlay> self(this);
  tracking_ = platform::trackObservation([this] { (void)viewer_.request.get(); },
                                         [self] {
                                           platform::postToMain([self] {
                                             if (!self) return;
                                             self->track();
                                             self->sync();
                                           });
                                         });
}

void ImageViewerOverlay::sync() {
  if (!viewer_.isOpen()) {
    // The sheet goes with the viewer, as its text would have no content_ left to be added to.
    if (sheet_) sheet_->deleteLater();
    sheet_ = nullptr;
    content_.reset();
    hide();
    return;
  }
  if (!content_) {
    // The widgets come before content_, because render uses the labels and buttons without null
    // checks as soon as content_ is set.
    buildChrome();
    layoutChildren();
    content_ = std::make_unique<ImageViewerContent>(viewer_, loader_);
    // Set before loadImage, so that the end of the load reaches render.
    content_->changed = [this] { render(); };
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    content_->loadImage();
  } else {
    // Already open: moving to another image keeps content_ and leaves the keyboard focus where it
    // is.
    content_->refresh();
  }
  render();
}

QRectF ImageViewerOverlay::fittedFrame() const {
  if (!content_ || !content_->loaded()) return {};
  const QRectF area = QRectF(rect()).adjusted(kPadLeft, kPadTop, -kPadRight, -kPadBottom);
  if (area.width() <= 0 || area.height() <= 0) return {};
  // The aspect ratio is kept and small images are enlarged too: 100 x 50 in an area of 704 x 512
  // becomes 704 x 352.
  const QSizeF fitted = QSizeF(content_->image().size()).scaled(area.size(), Qt::KeepAspectRatio);
  return QRectF(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2, fitted.width(),
                fitted.height());
}

// Zoom grows the fitted frame about its centre, then pan shifts it in widget units. A frame of 400
// x 300 centred at (400, 300), with zoom 2 and pan (50, 0), becomes 800 x 600 with its corner at
// (50, 0).
QRectF ImageViewerOverlay::shownFrame() const {
  const QRectF fitted = fittedFrame();
  if (fitted.isEmpty() || !content_) return fitted;
  const double z = content_->zoom();
  const QSizeF size = fitted.size() * z;
  const QPointF center = fitted.center() + content_->pan();
  return QRectF(center.x() - size.width() / 2, center.y() - size.height() / 2, size.width(), size.height());
}

QPointF ImageViewerOverlay::toImage(QPointF point) const {
  // Positions in the unzoomed image's own coordinates (drags only draw boxes while unzoomed).
  return point - fittedFrame().topLeft();
}

void ImageViewerOverlay::render() {
  if (!content_) return;
  const auto& request = content_->request();
  const bool loaded = content_->loaded();
  const std::size_t count = request.items.size();
  if (!request.items.empty()) {
    const QString name = QString::fromStdString(request.current().name);
    // The name gets a third of the width but at least 120, so 300 in a window of 900. Cutting the
    // middle keeps the file extension in sight, and the tooltip and accessible name carry the full
    // name.
    name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(120, width() / 3)));
    name_->setToolTip(plainToolTip(name));
    name_->setAccessibleName(name);
  }
  position_->setVisible(count >= 2);
  if (count >= 2) position_->setText(QString::number(request.index + 1) + tr(" of ") + QString::number(count));
  const bool comments = content_->canComment();
  status_->setVisible(comments);
  comment_->setVisible(comments);
  if (comments) status_->setText(QString::fromStdString(content_->commentStatus()));
  open_->setVisible(loaded);
  copy_->setVisible(loaded);
  save_->setVisible(loaded);
  previous_->setVisible(count >= 2);
  next_->setVisible(count >= 2);
  busy_->setVisible(!loaded && !content_->failed());
  failure_->setVisible(!loaded && content_->failed());
  // content_ gets the unzoomed size, which matches the coordinates toImage gives to drag points.
  content_->setShownSize(fittedFrame().size());
  if (loaded) prepareLevels(content_->image());
  layoutChildren();
  // render runs many times while one comment is pending; the test of sheet_ keeps it to a single
  // sheet.
  if (content_->pending() && !sheet_) presentCommentSheet();
  update();
}

void ImageViewerOverlay::prepareLevels(const QImage& image) {
  // levelsKey_ names the image whose copies are ready and preparingKey_ the one last started, so
  // repeated renders of an image do not start the work again. QImage gives changed contents a new
  // cacheKey.
  if (levelsKey_ == image.cacheKey() || preparingKey_ == image.cacheKey()) return;
  // With an overlay of 800 x 600, an image of 1500 x 1100 stops here and one of 1600 x 900 goes
  // on. No key is set on this way out, so a later render with a smaller window tests again.
  if (image.width() < 2 * width() && image.height() < 2 * height()) return;  // small enough to draw as it is
  preparingKey_ = image.cacheKey();
  // The halved copies are made off the main thread; until they are there, zoomed paints use the image itself.
  tasks_.start([this, image]() -> QCoro::Task<> {
    // The work holds its own QImage and no pointer to the overlay, so it touches no widget state
    // off the main thread.
    auto halve = [image]() {
      std::vector<QImage> levels;
      QImage current = image;
      // 4000 x 3000 gives 2000 x 1500, 1000 x 750 and 500 x 375, then stops. The copies run from
      // large to small, an order paintEvent counts on.
      while (current.width() > 512 && current.height() > 512) {
        current = current.scaled(current.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        levels.push_back(current);
      }
      return levels;
    };
    std::vector<QImage> levels = co_await tasks_.guard(platform::runOn(imageWorkExecutor(), std::move(halve)));
    // Copies and key change together, with no suspension between them, so a matching key in
    // paintEvent means matching copies.
    levels_ = std::move(levels);
    levelsKey_ = image.cacheKey();
    update();
  });
}

void ImageViewerOverlay::layoutChildren() {
  if (!bar_) return;
  bar_->setGeometry(0, 0, width(), bar_->sizeHint().height());
  const int middle = height() / 2;
  previous_->move(10, middle - previous_->height() / 2);
  next_->move(width() - 10 - next_->width(), middle - next_->height() / 2);
  busy_->move((width() - busy_->width()) / 2, middle - busy_->sizeHint().height() / 2);
  failure_->resize(std::min(width(), 360), 40);
  failure_->move((width() - failure_->width()) / 2, middle - 20);
}

void ImageViewerOverlay::presentCommentSheet() {
  const auto pending = content_->pending();
  if (!pending) return;
  auto target = DiffCommentTarget::withReference(content_->pendingReference(), "", std::nullopt);
  target.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  QPointer<ImageViewerOverlay> self(this);
  auto* sheet = new DiffCommentSheet(
      target,
      [self, pending = *pending](const std::string& text) {
        if (self && self->content_) self->content_->addComment(pending, text);
        return true;
      },
      window());
  sheet->setObjectName(QStringLiteral("mac-image-viewer-comment-sheet"));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet_ = sheet;
  connect(sheet, &QDialog::finished, this, [self, id = pending->id](int) {
    if (!self) return;
    self->sheet_ = nullptr;
    // The comment is cancelled when it is still the one this sheet was opened for. One already
    // gone, or replaced by another id, is left alone.
    if (self->content_ && self->content_->pending() && self->content_->pending()->id == id) {
      self->content_->cancelComment();
    }
  });
  sheet->open();
}

// Paints from back to front: backdrop, image, comment boxes, the bar's tint, then the discs. The
// tint comes after the image so that a zoomed image reaching under the bar is darkened behind the
// labels; the child widgets are painted on top by Qt.
void ImageViewerOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color(ColorRole::shadow, false, 224 / 255.0));
  if (content_ && content_->loaded()) {
    const QRectF shown = shownFrame();
    const QImage& image = content_->image();
    if (content_->zoom() <= 1) {
      // Unzoomed: a copy scaled once to the fitted size, so that a large image is not scaled down at every paint.
      const qreal ratio = devicePixelRatioF();
      // The cached copy is made in device pixels: a frame of 704 x 352 at a ratio of 2 needs 1408
      // x 704. Another image, window size or ratio changes the key or the size and so renews it.
      const QSize pixels = (shown.size() * ratio).toSize();
      if (fittedCacheKey_ != image.cacheKey() || fittedCache_.size() != pixels) {
        fittedCache_ = QPixmap::fromImage(image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        fittedCache_.setDevicePixelRatio(ratio);
        fittedCacheKey_ = image.cacheKey();
      }
      painter.drawPixmap(shown.topLeft(), fittedCache_);
    } else {
      // Zoomed: only the part of the image that is on screen is drawn, from the smallest halved copy that still has
      // a pixel for every pixel on screen.
      const QRectF visible = shown.intersected(QRectF(rect()));
      const double needed = shown.width() * devicePixelRatioF();
      const QImage* level = &image;
      if (levelsKey_ == image.cacheKey()) {
        // A frame 900 wide at a ratio of 2 needs 1800 pixels, so of copies 2000, 1000 and 500 wide
        // the first is taken. As they shrink from one to the next, the search can stop at the
        // first that is too small.
        for (const QImage& smaller : levels_) {
          if (smaller.width() < needed) break;
          level = &smaller;
        }
      }
      if (!visible.isEmpty()) {
        const QImage& image = *level;
        // The scale comes from the chosen copy, not the full image. A copy 2000 wide shown 1000
        // wide gives 2, so a visible part that starts 100 into the frame starts at pixel 200 of
        // the copy.
        const double sx = image.width() / shown.width();
        const double sy = image.height() / shown.height();
        const QRectF source((visible.left() - shown.left()) * sx, (visible.top() - shown.top()) * sy,
                            visible.width() * sx, visible.height() * sy);
        // Above a zoom of 2 smoothing is off, so single pixels show with hard edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, content_->zoom() <= 2);
        painter.drawImage(visible, image, source);
      }
    }
    paintImageCommentBoxes(painter, shown, content_->commentedBoxes(content_->request().index), content_->activeBox(),
                           color(ColorRole::accent, this));
  }
  if (!bar_) return;  // never opened: no bar, no arrows
  painter.fillRect(QRect(0, 0, width(), bar_->height()), color(ColorRole::shadow, false, 89 / 255.0));
  // The arrows sit on round dark discs.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color(ColorRole::shadow, false, 77 / 255.0));
  for (const QToolButton* arrow : {previous_, next_}) {
    // With a single image the arrows are hidden, and their discs must go with them.
    if (!arrow->isVisible()) continue;
    const QPointF c = QRectF(arrow->geometry()).center();
    painter.drawEllipse(c, 20, 20);
  }
}

bool ImageViewerOverlay::eventFilter(QObject* watched, QEvent* event) {
  // Covers the whole content it lies on, whatever its size.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // The resize is watched, not taken: the base class returns false, so the parent still handles
  // it.
  return QWidget::eventFilter(watched, event);
}

void ImageViewerOverlay::resizeEvent(QResizeEvent*) {
  // The fitted size depends on the widget's size, so content_ needs the new one before the next
  // drag.
  if (content_) content_->setShownSize(fittedFrame().size());
  layoutChildren();
}

// One key table serves two callers: event asks with `perform` false whether a key belongs to the
// viewer, and keyPressEvent runs it with true. A key added here is thereby also kept from the
// window's shortcuts.
bool ImageViewerOverlay::handleKey(const QKeyEvent* key, bool perform) {
  // Shift is left out of the mask, so Ctrl and "+" works on layouts where "+" needs Shift.
  const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  std::function<void()> action;
  if (mods == Qt::NoModifier) {
    if (key->key() == Qt::Key_Escape) action = [this] { viewer_.close(); };
    if (key->key() == Qt::Key_Left) action = [this] { viewer_.step(-1); };
    if (key->key() == Qt::Key_Right) action = [this] { viewer_.step(1); };
  } else if (mods == Qt::ControlModifier && content_) {
    if (key->key() == Qt::Key_Equal || key->key() == Qt::Key_Plus) action = [this] { content_->zoomIn(); };
    if (key->key() == Qt::Key_Minus) action = [this] { content_->zoomOut(); };
    if (key->key() == Qt::Key_0) action = [this] { content_->actualSize(); };
  }
  if (!action) return false;
  if (perform) action();
  return true;
}

void ImageViewerOverlay::keyPressEvent(QKeyEvent* event) {
  if (handleKey(event, true)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ImageViewerOverlay::event(QEvent* event) {
  // The viewer's keys win over the window's shortcuts of the same keys (text size, tab moves) while it is open.
  if (event->type() == QEvent::ShortcutOverride && handleKey(static_cast<QKeyEvent*>(event), false)) {
    // Accepting the override makes Qt send the key as an ordinary press, and keyPressEvent then
    // carries it out.
    event->accept();
    return true;
  }
  if (event->type() == QEvent::NativeGesture && content_) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::BeginNativeGesture) {
      pinch_ = 1;
    } else if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      // value() is the change since the last event, so the steps multiply: two of 0.1 give 1.21.
      // pinch_ starts again at 1 with each gesture, which makes it the factor since the fingers
      // went down.
      pinch_ *= 1 + gesture->value();
      content_->pinchChanged(pinch_);
    } else if (gesture->gestureType() == Qt::EndNativeGesture) {
      content_->pinchEnded();
    }
    return true;
  }
  return QWidget::event(event);
}

// Notes where the press fell and leaves the decision between drag, click and close to the move and
// release handlers. The base class is not called, so the event stays accepted and does not reach
// the content under the overlay.
void ImageViewerOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressAt_ = event->position();
  dragging_ = false;
  pressedOnImage_ = content_ && shownFrame().contains(event->position());
}

void ImageViewerOverlay::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_ || !content_ || !pressedOnImage_) return;
  // Horizontal and vertical distance are added, so 3 across and 4 down count as 7. Once dragging_
  // is set, moving back towards the start does not end the drag.
  if (!dragging_ && (event->position() - *pressAt_).manhattanLength() < ImageViewerContent::kDragThreshold) return;
  dragging_ = true;
  content_->dragChanged(toImage(*pressAt_), toImage(event->position()));
}

void ImageViewerOverlay::mouseReleaseEvent(QMouseEvent* event) {
  // The second press of a double click arrives in mouseDoubleClickEvent, which sets no pressAt_,
  // so its release ends here.
  if (event->button() != Qt::LeftButton || !pressAt_) return;
  const QPointF start = *pressAt_;
  pressAt_.reset();
  if (dragging_ && content_) {
    // The drag is settled by where it began: a press on the image that is released over the
    // backdrop ends the drag and does not close the viewer.
    dragging_ = false;
    content_->dragEnded(toImage(start), toImage(event->position()));
    return;
  }
  // A click on the image does nothing; on the backdrop it closes.
  if (!pressedOnImage_) viewer_.close();
}

void ImageViewerOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
  if (content_ && shownFrame().contains(event->position())) content_->doubleClick();
}

void ImageViewerOverlay::openInDefaultApp() {
  if (!content_ || !content_->loaded()) return;
  // Another application needs a file, so the image in memory is first written as a PNG to the
  // temporary folder; without a file nothing is opened.
  const auto file = ImageViewerContent::writeTemporaryPNG(content_->image(), content_->request().current().name,
                                                          platform::Paths::temporary() / "images");
  if (file && openFile) openFile(QString::fromStdString(file->string()));
}

void ImageViewerOverlay::saveImage() {
  if (!content_ || !content_->loaded()) return;
  // Image and name are taken before the dialog, which runs its own event loop: content_ may be
  // dropped or show another image by the time it returns.
  const QImage image = content_->image();
  const QString proposed = QString::fromStdString(ImageViewerContent::temporaryPNGName(content_->request().current().name));
  const QString path = chooseSavePath ? chooseSavePath(proposed) : QString();
  // An empty path means the dialog was cancelled, and nothing on disk is touched.
  if (path.isEmpty()) return;
  QFile::remove(path);
  (void)image.save(path, "PNG");
}

void ImageViewerOverlay::copyImage() {
  if (content_ && content_->loaded()) copyObjectToClipboard(content_->image());
}

}  // namespace orvek

#include "moc_ImageViewerOverlay.cpp"
