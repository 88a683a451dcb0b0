#include "App/Diagnostics/TimelineGraphModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvek {

using KorrinKit::KorrinTimeCell;

TimelineGraphModel::TimelineGraphModel(std::vector<KorrinTimeCell> cells, double duration, double rowHeight,
                                       double rulerHeight, double minPPS, double maxPPS)
    : cells_(std::move(cells)),
      duration_(duration),
      rowHeight_(rowHeight),
      rulerHeight_(rulerHeight),
      minPPS_(minPPS),
      maxPPS_(maxPPS) {
  std::int64_t deepest = -1;
  for (const auto& cell : cells_) deepest = std::max(deepest, cell.depth);
  rowCount_ = cells_.empty() ? 1 : static_cast<int>(deepest + 1);
}

double TimelineGraphModel::contentWidth(double areaWidth) const { return std::max(areaWidth, duration_ * pps_); }

void TimelineGraphModel::fit(double areaWidth) {
  if (pps_ != 0) return;
  pps_ = duration_ > 0 ? std::max(areaWidth / duration_, minPPS_) : minPPS_;
}

void TimelineGraphModel::zoomIn() { pps_ = std::min(pps_ * 1.6, maxPPS_); }
void TimelineGraphModel::zoomOut() { pps_ = std::max(pps_ / 1.6, minPPS_); }

void TimelineGraphModel::pinchChanged(double magnification) {
  if (basePPS_ == 0) basePPS_ = pps_;
  pps_ = std::max(minPPS_, std::min(magnification * basePPS_, maxPPS_));
}

void TimelineGraphModel::pinchEnded() { basePPS_ = 0; }

std::optional<std::size_t> TimelineGraphModel::hitTest(double px, double py, double canvasWidth) const {
  if (py < rulerHeight_) return std::nullopt;
  const auto row = static_cast<std::int64_t>((py - rulerHeight_) / rowHeight_);
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const auto& cell = cells_[i];
    if (cell.depth != row) continue;
    if (duration_ > 0) {
      if (x(cell.start, canvasWidth) <= px && px <= x(cell.end, canvasWidth)) return i;
    } else if (px == 0) {
      return i;
    }
  }
  return std::nullopt;
}

void TimelineGraphModel::tap(double px, double py, double canvasWidth) { selected_ = hitTest(px, py, canvasWidth); }

const KorrinTimeCell* TimelineGraphModel::selected() const { return selected_ ? &cells_[*selected_] : nullptr; }

double TimelineGraphModel::tickStep(double canvasWidth, double duration) {
  const double raw = 80.0 / std::max(1.0, canvasWidth) * duration;
  if (!(raw > 0)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / p;
  const double nice = m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10;
  return nice * p;
}

std::vector<TimelineGraphModel::Tick> TimelineGraphModel::ticks(double canvasWidth) const {
  std::vector<Tick> ticks;
  if (!(duration_ > 0)) return ticks;
  const double step = tickStep(canvasWidth, duration_);
  char buffer[48];
  for (double t = 0; t <= duration_ + 1e-9; t += step) {
    if (step >= 1) {
      std::snprintf(buffer, sizeof buffer, "%.0fs", t);
    } else {
      std::snprintf(buffer, sizeof buffer, "%.0fms", t * 1000);
    }
    ticks.push_back({t, buffer});
  }
  return ticks;
}

std::string TimelineGraphModel::timesText(const KorrinTimeCell& cell) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.3fs\u2013%.3fs", cell.start, cell.end);
  return buffer;
}

std::string TimelineGraphModel::lengthText(const KorrinTimeCell& cell) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f ms", (cell.end - cell.start) * 1000);
  return buffer;
}

}  // namespace orvek
