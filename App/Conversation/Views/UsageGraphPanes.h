#pragma once

// The usage sheet's chart stack: up to three panes (context, cumulative, per call) drawn with QPainter from one
// UsageGraphData on one horizontal scale, with the compaction rules in every pane and the selected call marked in
// every pane. Moving the pointer over a pane, or pressing and dragging, selects the nearest call; leaving keeps it.
// The panes are drawn once into a picture that a new selection only draws its rule over; new data, a new size or
// a new palette draws them again.

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "App/Conversation/UsageGraphData.h"

namespace orvek {

class UsageGraphPanes : public QWidget {
 public:
  static constexpr int kContextHeight = 150;
  static constexpr int kCumulativeHeight = 120;
  static constexpr int kPerCallHeight = 64;
  static constexpr int kSpacing = 6;
  static constexpr int kLeading = 48;  // the y-axis labels sit left of the plot

  explicit UsageGraphPanes(QWidget* parent = nullptr);

  void setData(const UsageGraphData& data);
  void setShown(bool context, bool cumulative, bool perCall);
  void setSelected(std::optional<std::int64_t> index);
  std::optional<std::int64_t> selected() const { return selected_; }
  // Called with the call index when the pointer selects a different call.
  std::function<void(std::int64_t)> onSelect;

  // The call nearest to x (in 0...1) among ascending positions; on a tie the earlier call. None without calls.
  static std::optional<std::int64_t> nearestCall(const std::vector<double>& xs, double x);
  // The data x of a horizontal pixel position inside the widget.
  double dataX(double pixelX) const;
  // The pixel x of a data x.
  double pixelX(double dataX) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  enum class Pane { context, cumulative, perCall };
  std::vector<Pane> shownPanes() const;
  int paneHeight(Pane pane) const;
  void paintPane(QPainter& painter, Pane pane, const QRect& rect) const;
  void paintSelection(QPainter& painter, const QRect& rect) const;
  void invalidate();
  void selectAt(double pixelX);
  void relayout();

  UsageGraphData data_;
  bool showContext_ = true;
  bool showCumulative_ = true;
  bool showPerCall_ = true;
  std::optional<std::int64_t> selected_;
  QPixmap panesPicture_;
  bool pictureStale_ = true;
};

}  // namespace orvek
