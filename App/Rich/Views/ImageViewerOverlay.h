#pragma once

// The window's image viewer on screen: laid over the whole window content while the viewer has a request. A dark
// backdrop (a click on it closes), the image fitted into the window with its zoom, pan and commented boxes, a top bar
// (name, position, comment status and whole-image comment, open, copy, save, close), arrows to the neighbouring
// images, and the keys Escape, ← and →, Ctrl+= / Ctrl++ / Ctrl+- / Ctrl+0. A drag on the unzoomed image draws a box
// and asks for its comment in a sheet; while zoomed a drag pans. Pinch gestures zoom.
//
//   new ImageViewerOverlay(windowImageViewer(window), loader, window.content());

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <memory>
#include <vector>
#include <optional>

#include "App/Rich/ImageViewer.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QKeyEvent;
class QLabel;
class QProgressBar;
class QToolButton;

namespace orvek {

// Paints the boxes that received a comment (numbered from 1, in the accent colour) and the one being made (white,
// dashed) over an image shown in `frame`.
void paintImageCommentBoxes(QPainter& painter, const QRectF& frame, const std::vector<ImageCommentBox>& boxes,
                            const std::optional<ImageCommentBox>& active, const QColor& accent);

class ImageViewerOverlay : public QWidget {
  Q_OBJECT
 public:
  ImageViewerOverlay(ImageViewer& viewer, ImageViewerContent::Loader loader, QWidget* parent);
  ~ImageViewerOverlay() override;

  // The content of the current opening; null while closed.
  ImageViewerContent* content() const { return content_.get(); }
  // Where the fitted, unzoomed image is drawn (before zoom and pan).
  QRectF fittedFrame() const;
  // Where it is drawn now.
  QRectF shownFrame() const;

  // Replaceable for tests: opening an exported PNG with the default application, and the save dialog's choice.
  std::function<void(const QString& path)> openFile;
  std::function<QString(const QString& proposed)> chooseSavePath;

  void openInDefaultApp();
  void saveImage();
  void copyImage();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void track();
  void sync();
  void render();
  void buildChrome();
  void layoutChildren();
  void presentCommentSheet();
  // Whether the key is one of the viewer's (Escape, arrows, zoom); runs it when `perform`.
  bool handleKey(const QKeyEvent* key, bool perform);
  void prepareLevels(const QImage& image);
  QPointF toImage(QPointF point) const;

  ImageViewer& viewer_;
  ImageViewerContent::Loader loader_;
  std::unique_ptr<ImageViewerContent> content_;
  platform::ObservationHandle tracking_;
  QWidget* bar_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* position_ = nullptr;
  QLabel* status_ = nullptr;
  QToolButton* comment_ = nullptr;
  QToolButton* open_ = nullptr;
  QToolButton* copy_ = nullptr;
  QToolButton* save_ = nullptr;
  QToolButton* close_ = nullptr;
  QToolButton* previous_ = nullptr;
  QToolButton* next_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* failure_ = nullptr;
  QWidget* sheet_ = nullptr;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
  bool pressedOnImage_ = false;
  double pinch_ = 1;
  QPixmap fittedCache_;
  qint64 fittedCacheKey_ = 0;
  std::vector<QImage> levels_;  // the image halved, quartered, ... for zoomed paints
  qint64 levelsKey_ = 0;
  qint64 preparingKey_ = 0;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek
