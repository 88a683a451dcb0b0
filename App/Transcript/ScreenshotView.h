#pragma once

// An agent screenshot inside a transcript row: a placeholder of the image's proportions while it loads (a spinner
// line in a recessed box when its size is unknown), the image once it is there, and a line that says why it cannot
// be shown with a Retry button. A click opens the image viewer; its context menu copies the image or saves it as PNG.
//
//   auto* shot = new ScreenshotView(url, QSizeF(1600, 1000), host, /*fallback=*/nullptr, parent);

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

#include "App/Transcript/TranscriptCardModels.h"

class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace orvek {

class ScreenshotView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxHeight = 220;
  static constexpr int kLoadingMinHeight = 150;

  // `fallback` (may be null) is shown below the status line while there is no image; the view takes it.
  ScreenshotView(QUrl url, std::optional<QSizeF> intrinsicSize, TranscriptCardHost host, QWidget* fallback = nullptr,
                 QWidget* parent = nullptr);

  ScreenshotLoader& loader() { return loader_; }
  ScreenshotLoadState loadState() const { return loader_.state(); }
  // The status line's text ("" when none shows) and its Retry button (null when none shows).
  QString statusText() const;
  QPushButton* retryButton() const { return retry_; }
  // Whether the proportional placeholder shows.
  bool showsPlaceholder() const;

  void retry();
  void openViewer();
  void copyImage();
  // "Copy Image" and "Save Image…", built anew each time.
  QMenu* makeContextMenu(QWidget* parent);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  bool usableIntrinsicHeight() const { return intrinsic_ && intrinsic_->height() > 0; }
  QRect imageRect() const;

  TranscriptCardHost host_;
  std::optional<QSizeF> intrinsic_;
  ScreenshotLoader loader_;
  bool started_ = false;
  QVBoxLayout* layout_;
  QWidget* status_ = nullptr;
  QLabel* statusText_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* fallback_;
  QWidget* spinner_ = nullptr;
};

// Opens the image in a plain window: the stand-in of the image viewer.
void openPlainImageWindow(const ImageViewerItem& item, QWidget* parent);

}  // namespace orvek
