#pragma once

// The timeline's state and geometry over one thread's time cells: the zoom in points per second (fitted to the
// area when first shown, then changed by the buttons and pinches within 4–4000), the selected bar, the ruler's
// ticks and the hit test of a tap. Widget-free, main thread.
//
//   TimelineGraphModel timeline(cells, profile.duration);
//   timeline.fit(areaWidth);
//   timeline.zoomIn();
//   timeline.tap(x, y, areaWidth);

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "KorrinKit/FlameTree.h"

namespace orvek {

class TimelineGraphModel {
 public:
  TimelineGraphModel(std::vector<KorrinKit::KorrinTimeCell> cells, double duration, double rowHeight = 22,
                     double rulerHeight = 18, double minPPS = 4, double maxPPS = 4000);

  const std::vector<KorrinKit::KorrinTimeCell>& cells() const { return cells_; }
  double duration() const { return duration_; }
  double rowHeight() const { return rowHeight_; }
  double rulerHeight() const { return rulerHeight_; }
  double minPPS() const { return minPPS_; }
  double maxPPS() const { return maxPPS_; }
  double pixelsPerSecond() const { return pps_; }

  int rowCount() const { return rowCount_; }
  double contentWidth(double areaWidth) const;
  double canvasHeight() const { return rowCount_ * rowHeight_ + rulerHeight_; }
  // The position of a time on a canvas `canvasWidth` wide (every time maps to 0 without a duration).
  double x(double t, double canvasWidth) const { return duration_ > 0 ? t / duration_ * canvasWidth : 0; }

  // Fits the capture to the area, once (while not fitted yet).
  void fit(double areaWidth);
  void zoomIn();
  void zoomOut();
  // A pinch scales from the zoom at its start.
  void pinchChanged(double magnification);
  void pinchEnded();

  // One row's cells (0 is the outermost caller) ordered by start: their indices into cells(), their starts and ends
  // side by side, and the latest end among each one and those before it.
  struct Row {
    std::vector<std::size_t> cells;
    std::vector<double> starts, ends, latestEnds;
  };
  // The row (an empty one outside the rows).
  const Row& row(std::int64_t row) const;
  // The positions [first, last) in its row of the cells that meet the times [t0, t1] (with any that end before t0 but
  // start after a cell that reaches into the stretch); a painter asks for the exposed stretch of each exposed row.
  std::pair<std::size_t, std::size_t> rowRange(std::int64_t row, double t0, double t1) const;
  // The same cells as indices into cells(), in time order.
  std::span<const std::size_t> rowCells(std::int64_t row, double t0, double t1) const;
  // The index of the first cell at a point of the canvas, none on the ruler, in a gap or below the rows.
  std::optional<std::size_t> hitTest(double px, double py, double canvasWidth) const;
  void tap(double px, double py, double canvasWidth);
  const KorrinKit::KorrinTimeCell* selected() const;
  std::optional<std::size_t> selectedIndex() const { return selected_; }

  struct Tick {
    double t;
    std::string label;
  };
  // One tick about every 80 points on a 1-2-5 step, from 0 through the duration; none without a duration.
  std::vector<Tick> ticks(double canvasWidth) const;
  // The same ticks, only those at the times [t0, t1].
  std::vector<Tick> ticks(double canvasWidth, double t0, double t1) const;
  static double tickStep(double canvasWidth, double duration);

  // The detail block of the selected cell: "1.200s–1.250s" and "50 ms".
  static std::string timesText(const KorrinKit::KorrinTimeCell& cell);
  static std::string lengthText(const KorrinKit::KorrinTimeCell& cell);

 private:
  std::vector<KorrinKit::KorrinTimeCell> cells_;
  double duration_;
  double rowHeight_, rulerHeight_, minPPS_, maxPPS_;
  int rowCount_ = 1;
  double pps_ = 0;
  double basePPS_ = 0;
  std::optional<std::size_t> selected_;
  std::vector<Row> rows_;
};

}  // namespace orvek
