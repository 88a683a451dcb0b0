/*
 * Shows one screenshot inside a tool row, from loading through to the finished image or a status
 * line with a fallback view. The first show starts the loader, and its change callback leads back
 * to render(), which rebuilds the child widgets and fixes the height. Painting and hit testing
 * share one rectangle, so clicks count just where the picture is drawn. Once an image is there, it
 * can be opened in a viewer, copied or saved.
 */
#include "App/Transcript/ScreenshotView.h"

#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/Look/FileDialogFolder.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/PlatformShim.h"
#include "App/Transcript/ChatBubbleRules.h"
#include "App/Transcript/ToolCallViews.h"
#include "Platform/Widgets/WidgetDisposal.h"

namespace orvek {

namespace {
constexpr double kRadius = 6;
}

// host_ copies the host while loader_ moves from the same parameter. Members initialise in
// declaration order, so host_ must stay declared before loader_ or it would copy a moved-from
// value.
ScreenshotView::ScreenshotView(QUrl url, std::optional<QSizeF> intrinsicSize, TranscriptCardHost host,
                               QWidget* fallback, QWidget* parent)
    : QWidget(parent),
      host_(host),
      intrinsic_(intrinsicSize),
      loader_(std::move(url), std::move(host)),
      layout_(new QVBoxLayout(this)),
      fallback_(fallback) {
  setObjectName("tool-screenshot");
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  layout_->setContentsMargins(Metrics::noMargins);
  layout_->setSpacing(Metrics::compact);
  if (fallback_) {
    fallback_->setParent(this);
    layout_->addWidget(fallback_);
  }
  // The callback is in place before loading can begin, since load() waits for the first show. The
  // render() below then builds the view for the loader's initial state.
  loader_.changed = [this] { render(); };
  loader_.view = this;
  render();
}

void ScreenshotView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Hiding and showing the view again does not start a second load; after the first one, another
  // attempt goes through retry().
  if (!started_) {
    started_ = true;
    loader_.load();
  }
}

// The placeholder needs a known size to reserve, and holds only while the load is idle or running.
// In other states without an image, the status line and the fallback take its place even if the
// size is known.
bool ScreenshotView::showsPlaceholder() const {
  const auto state = loader_.state();
  return loader_.image().isNull() && usableIntrinsicHeight() &&
         (state == ScreenshotLoadState::idle || state == ScreenshotLoadState::loading);
}

QString ScreenshotView::statusText() const { return status_ && statusText_ ? statusText_->text() : QString(); }

void ScreenshotView::render() {
  // The status line, rebuilt for the state.
  if (status_) {
    layout_->removeWidget(status_);
    // The Retry button is a child of status_, and its click calls loader_.retry(). If that reports
    // a change at once, render() runs inside the button's own clicked signal, where an immediate
    // delete would destroy the sender.
    platform::discardLater(status_);
    status_ = nullptr;
    statusText_ = nullptr;
    retry_ = nullptr;
  }
  delete spinner_;
  spinner_ = nullptr;
  const bool hasImage = !loader_.image().isNull();
  const bool placeholder = showsPlaceholder();
  // Image, placeholder and status exclude one another. The fallback follows the status, so it also
  // shows during a load whose size is unknown.
  const bool statusShows = !hasImage && !placeholder;
  if (fallback_) fallback_->setVisible(statusShows);
  if (placeholder) {
    spinner_ = new MiniSpinner(14, this);
    spinner_->show();
  }
  if (statusShows) {
    if (const auto line = screenshotStatusLine(loader_.state())) {
      status_ = new QWidget(this);
      status_->setObjectName("tool-screenshot-status");
      auto* row = new QHBoxLayout(status_);
      row->setContentsMargins(Metrics::noMargins);
      row->setSpacing(Metrics::compact);
      if (line->spinner) {
        row->addWidget(new MiniSpinner(16, status_));
      } else {
        row->addWidget(new SymbolLabel(line->symbol, AppFont::caption(), ColorRole::secondaryText, status_));
      }
      statusText_ = makeToolLabel(QString::fromStdString(line->text), AppFont::caption(), ColorRole::secondaryText,
                                  status_);
      row->addWidget(statusText_);
      if (!line->retryIdentifier.empty()) {
        retry_ = new QPushButton(tr("Retry"), status_);
        retry_->setObjectName(QString::fromStdString(line->retryIdentifier));
        retry_->setAccessibleName(tr("Retry"));
        setAppFont(retry_, AppFont::caption());
        connect(retry_, &QPushButton::clicked, this, [this] { retry(); });
        row->addWidget(retry_);
      }
      row->addStretch(1);
      // Index 0 puts the status above the fallback, which the constructor added first.
      layout_->insertWidget(0, status_);
      // Shown at once: a child added to a shown view stays hidden until told, and would measure as nothing.
      status_->show();
    }
  }
  layout_->setAlignment(Qt::AlignVCenter);
  setCursor(hasImage ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (hasImage) {
    setAccessibleName(tr("Screenshot"));
    setObjectName("tool-screenshot-image");
  } else {
    setObjectName("tool-screenshot");
  }
  // Before the first layout the width may be 0, which would give an image a height of 0; 1 is the
  // least width used.
  setFixedHeight(heightForWidth(std::max(width(), 1)));
  updateGeometry();
  update();
  // If the height did not change, Qt sends no resize event and the new spinner would stay
  // unplaced. The handler ignores its argument, so null is fine here.
  if (spinner_) resizeEvent(nullptr);
}

// Fits the source into the view, keeping its proportions and centring it. When kMaxHeight limits
// the height, the picture becomes narrower than the view and leaves empty strips at the sides. The
// load state is not consulted, so a known size gives a rectangle even after a failure; callers
// check what may be drawn or clicked.
QRect ScreenshotView::imageRect() const {
  QSizeF source;
  if (!loader_.image().isNull()) {
    source = loader_.image().size();
  } else if (usableIntrinsicHeight()) {
    source = *intrinsic_;
  } else {
    return {};
  }
  if (source.width() <= 0 || source.height() <= 0) return {};
  QSizeF fitted = source.scaled(QSizeF(width(), std::min<double>(height(), kMaxHeight)), Qt::KeepAspectRatio);
  return QRect(static_cast<int>((width() - fitted.width()) / 2), static_cast<int>((height() - fitted.height()) / 2),
               static_cast<int>(std::round(fitted.width())), static_cast<int>(std::round(fitted.height())));
}

int ScreenshotView::heightForWidth(int width) const {
  QSizeF source;
  if (!loader_.image().isNull()) {
    source = loader_.image().size();
  } else if (showsPlaceholder()) {
    source = *intrinsic_;
  }
  if (source.width() > 0 && source.height() > 0) {
    // A 1200 x 800 image at width 400 gives 266.67, rounded up to 267, unless kMaxHeight is
    // smaller.
    return std::min(kMaxHeight, static_cast<int>(std::ceil(width * source.height() / source.width())));
  }
  const int content = layout_->hasHeightForWidth() ? layout_->heightForWidth(width) : layout_->sizeHint().height();
  const bool loadingBox = loader_.state() == ScreenshotLoadState::loading && !usableIntrinsicHeight();
  return std::max(loadingBox ? kLoadingMinHeight : 0, content);
}

QSize ScreenshotView::sizeHint() const {
  const int w = 400;
  return QSize(w, heightForWidth(w));
}

void ScreenshotView::resizeEvent(QResizeEvent*) {
  // The height follows the width (the image's proportions): set it here, since the inner layout hides that from
  // the parent's layout.
  const int wanted = heightForWidth(width());
  // setFixedHeight() can bring another resize event. The wanted height depends on the width and
  // not on the current height, so the second pass finds them equal and stops.
  if (wanted != height()) setFixedHeight(wanted);
  if (spinner_) {
    const QSize s = spinner_->sizeHint();
    spinner_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
  }
}

void ScreenshotView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath outer;
  outer.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // With no known size there is no image rectangle to fill, so the whole view becomes the loading
  // box.
  if (loader_.state() == ScreenshotLoadState::loading && !usableIntrinsicHeight()) {
    p.fillPath(outer, color(ColorRole::secondaryBackground, this));
  }
  const QRect target = imageRect();
  if (target.isEmpty()) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(target), kRadius, kRadius);
  if (!loader_.image().isNull()) {
    // Clipping to the rounded path is what rounds the image's corners, as drawImage() itself
    // paints a plain rectangle.
    p.setClipPath(path);
    p.drawImage(target, loader_.image());
  } else if (showsPlaceholder()) {
    p.fillPath(path, color(ColorRole::secondaryBackground, this));
  }
}

void ScreenshotView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !loader_.image().isNull() && imageRect().contains(event->pos())) {
    openViewer();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void ScreenshotView::contextMenuEvent(QContextMenuEvent* event) {
  // Without an image there is nothing to copy or save, so no menu opens.
  if (loader_.image().isNull()) return;
  QMenu* menu = makeContextMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void ScreenshotView::retry() { loader_.retry(); }

void ScreenshotView::openViewer() {
  ImageViewerItem item{loader_.url(), loader_.image(), loader_.url().fileName()};
  if (host_.openImage) {
    host_.openImage(item, this);
  } else {
    openPlainImageWindow(item, this);
  }
}

void ScreenshotView::copyImage() {
  if (!loader_.image().isNull()) QGuiApplication::clipboard()->setImage(loader_.image());
}

QMenu* ScreenshotView::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("tool-screenshot-menu");
  menu->addAction(Icons::icon("doc.on.doc"), tr("Copy Image"), this, [this] { copyImage(); });
  // Sharing saves the PNG where the user chooses.
  menu->addAction(Icons::icon("square.and.arrow.up"), tr("Save Image\u2026"), this, [this] {
    // Taken before the dialog opens: events keep running while the user chooses, and the loader's
    // image could change meanwhile. The QImage copy shares its pixels, so it costs little.
    const QImage image = loader_.image();
    const QString name = loader_.url().fileName().isEmpty() ? QStringLiteral("Screenshot.png") : loader_.url().fileName();
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Screenshot"), FileDialogFolder::proposed(name), tr("PNG image (*.png)"));
    // An empty path means the user cancelled.
    if (path.isEmpty()) return;
    FileDialogFolder::chosen(path);
    // An image that cannot be made PNG saves an empty file.
    if (const auto error = ChatBubbleRules::saveSharedFile(path, pngData(image).value_or(QByteArray()))) {
      QMessageBox::warning(this, tr("Screenshot"), QString::fromStdString(*error));
    }
  });
  return menu;
}

// Opens a window that doesn't block its caller and deletes itself on closing. A null image shows
// the URL as text instead, and a null parent gives a top-level window without an owner.
void openPlainImageWindow(const ImageViewerItem& item, QWidget* parent) {
  auto* dialog = new QDialog(parent ? parent->window() : nullptr);
  dialog->setObjectName("image-viewer");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(item.name);
  auto* layout = new QVBoxLayout(dialog);
  auto* scroll = new QScrollArea(dialog);
  auto* label = new QLabel(scroll);
  label->setAlignment(Qt::AlignCenter);
  if (!item.image.isNull()) {
    label->setPixmap(QPixmap::fromImage(item.image));
  } else {
    label->setText(item.url.toString());
  }
  scroll->setWidget(label);
  // Lets the label grow to the viewport, so a small image sits centred; one larger than the
  // viewport keeps its size and scrolls.
  scroll->setWidgetResizable(true);
  layout->addWidget(scroll);
  dialog->resize(900, 640);
  dialog->show();
}

}  // namespace orvek

#include "moc_ScreenshotView.cpp"
