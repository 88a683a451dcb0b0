#pragma once

// The timeline of one thread: "Zoom In" and "Zoom Out", the selected bar's frame, times and image, and the time
// ruler over the bars in one canvas that scrolls both ways (only the bars in the exposed area are painted). Pinch
// (QNativeGestureEvent) and Ctrl+wheel zoom from the zoom at their start; a click selects a bar.

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <vector>

#include "App/Diagnostics/TimelineGraphModel.h"

class QLabel;
class QScrollArea;

namespace orvek {

class TimelineCanvas : public QWidget {
 public:
  TimelineCanvas(TimelineGraphModel& model, std::function<void()> changed, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TimelineGraphModel& model_;
  std::function<void()> changed_;
  // Each cell's colour (also as a premultiplied pixel) and label, worked out when it is first painted.
  struct Look {
    QColor color;
    QRgb pixel = 0;
    QString label;
    bool made = false;
  };
  const Look& look(std::size_t cell);
  std::vector<Look> looks_;
  // One row's bars as pixels: the band image and its middle and top-and-bottom lines, reused from paint to paint.
  QImage band_;
  std::vector<QRgb> middle_, edge_;
  // The bars of one paint wide enough for a label.
  struct LabelledBar {
    QRectF rect;
    std::size_t cell;
  };
  std::vector<LabelledBar> labelled_;
};

class TimelineGraphView : public QWidget {
 public:
  TimelineGraphView(std::vector<KorrinKit::KorrinTimeCell> cells, double duration, double sampleRateHz,
                    QWidget* parent = nullptr);

  TimelineGraphModel& model() { return model_; }
  TimelineCanvas* canvas() const { return canvas_; }
  // Applies a zoom change: resizes the canvas and repaints.
  void relayout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshDetail();

  TimelineGraphModel model_;
  QLabel* symbol_;
  QLabel* times_;
  QScrollArea* scroll_;
  TimelineCanvas* canvas_;
  QWidget* idle_ = nullptr;
  double wheelMagnification_ = 1;
};

}  // namespace orvek
