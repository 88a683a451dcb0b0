#pragma once

// The flame graph of one flame tree: "Zoom Out" and "Top", the breadcrumb of the zoom path, the focused frame's
// share, samples and image, and the graph painted in one canvas (only the bars in the exposed rows; a tap zooms).

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <memory>
#include <unordered_map>
#include <vector>

#include "App/Diagnostics/FlameGraphModel.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace orvek {

class FlameCanvas : public QWidget {
 public:
  FlameCanvas(FlameGraphModel& model, std::function<void()> changed, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void relayout();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // A node's fill, text colour and label, worked out when it is first drawn.
  struct Style {
    QColor fill;
    QColor ink;
    QString label;
    bool framed = false;  // the root has no frame: it is drawn in gray, without text
  };
  const Style& style(const KorrinKit::FlameNode& node);

  FlameGraphModel& model_;
  std::function<void()> changed_;
  std::unordered_map<const KorrinKit::FlameNode*, Style> styles_;
  // The bars of one paint wide enough for rounded corners.
  struct WideBar {
    QRectF rect;
    const Style* style;
    bool labelled;
  };
  std::vector<WideBar> wide_;
};

class FlameGraphView : public QWidget {
 public:
  explicit FlameGraphView(std::shared_ptr<const KorrinKit::FlameNode> root, QWidget* parent = nullptr);

  FlameGraphModel& model() { return model_; }
  FlameCanvas* canvas() const { return canvas_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();

  FlameGraphModel model_;
  QPushButton* zoomOut_;
  QPushButton* top_;
  QLabel* hint_;
  QWidget* crumbs_;
  QHBoxLayout* crumbRow_;
  QLabel* name_;
  QLabel* numbers_;
  QScrollArea* scroll_;
  FlameCanvas* canvas_;
};

// A frame's colour in the graphs.
QColor korrinColor(const KorrinKit::KorrinFrame& frame);

}  // namespace orvek
