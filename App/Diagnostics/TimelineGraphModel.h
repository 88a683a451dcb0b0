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

  // The index of the first cell at a point of the canvas, none on the ruler, in a gap or below the rows.
  std::optional<std::size_t> hitTest(double px, double py, double canvasWidth) const;
  void tap(double px, double py, double canvasWidth);
  const KorrinKit::KorrinTimeCell* selected() const;

  struct Tick {
    double t;
    std::string label;
  };
  // One tick about every 80 points on a 1-2-5 step, from 0 through the duration; none without a duration.
  std::vector<Tick> ticks(double canvasWidth) const;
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
};

}  // namespace orvek
