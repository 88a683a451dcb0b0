/*
 * Turns one thread's time cells into rows, pixel positions, ruler ticks and a selection for a
 * timeline to paint. The constructor sorts the cells into one row per depth with parallel arrays,
 * and rowRange binary-searches them so that painting and hit testing touch just the cells near a
 * stretch of time. The zoom starts at 0, meaning not fitted; fit sets it from the area, and the
 * zoom and pinch methods change it afterwards. Taps go through hitTest to an index into cells_,
 * which stays valid because the cells do not change after construction.
 */
#include "App/Diagnostics/TimelineGraphModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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
  // A cell with a negative depth stays in cells_ but gets no row, so it is neither painted nor
  // hit.
  std::int64_t deepest = -1;
  for (const auto& cell : cells_) deepest = std::max(deepest, cell.depth);
  // With no cells there is still one row, so the canvas keeps a height.
  rowCount_ = cells_.empty() ? 1 : static_cast<int>(deepest + 1);
  rows_.resize(static_cast<std::size_t>(rowCount_));
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (cells_[i].depth >= 0) rows_[static_cast<std::size_t>(cells_[i].depth)].cells.push_back(i);
  }
  for (auto& row : rows_) {
    // The binary searches need starts in order; the stable sort leaves cells with equal starts in
    // their order in cells_.
    std::stable_sort(row.cells.begin(), row.cells.end(),
                     [this](std::size_t a, std::size_t b) { return cells_[a].start < cells_[b].start; });
    double latest = -std::numeric_limits<double>::infinity();
    for (std::size_t i : row.cells) {
      row.starts.push_back(cells_[i].start);
      row.ends.push_back(cells_[i].end);
      // Ends need not be in order along a row, but their running maximum is, which makes it
      // searchable: ends 5, 2, 7 give 5, 5, 7.
      row.latestEnds.push_back(latest = std::max(latest, cells_[i].end));
    }
  }
}

const TimelineGraphModel::Row& TimelineGraphModel::row(std::int64_t row) const {
  static const Row none;
  if (row < 0 || row >= static_cast<std::int64_t>(rows_.size())) return none;
  return rows_[static_cast<std::size_t>(row)];
}

std::pair<std::size_t, std::size_t> TimelineGraphModel::rowRange(std::int64_t index, double t0, double t1) const {
  const Row& r = row(index);
  // The first cell that ends at t0 or later (the latest ends only grow along the row) to the last that starts by t1.
  const auto first = static_cast<std::size_t>(std::lower_bound(r.latestEnds.begin(), r.latestEnds.end(), t0) -
                                              r.latestEnds.begin());
  // Searching from first keeps last from falling before it. With cells 0–2, 1–1.5 and 3–4, the
  // stretch 1.8–3 gives {0, 3}: the second cell is included although it ended earlier.
  const auto last = static_cast<std::size_t>(
      std::upper_bound(r.starts.begin() + static_cast<std::ptrdiff_t>(first), r.starts.end(), t1) - r.starts.begin());
  return {first, std::max(first, last)};
}

std::span<const std::size_t> TimelineGraphModel::rowCells(std::int64_t index, double t0, double t1) const {
  const auto [first, last] = rowRange(index, t0, t1);
  // The span points into the model's own row, so it must not outlive the model.
  return std::span<const std::size_t>(row(index).cells).subspan(first, last - first);
}

double TimelineGraphModel::contentWidth(double areaWidth) const { return std::max(areaWidth, duration_ * pps_); }

void TimelineGraphModel::fit(double areaWidth) {
  if (pps_ != 0) return;
  // 10 s in 800 points gives 80 points per second; 1000 s would give 0.8 and is raised to minPPS_,
  // so the content becomes wider than the area and scrolls.
  pps_ = duration_ > 0 ? std::max(areaWidth / duration_, minPPS_) : minPPS_;
}

void TimelineGraphModel::zoomIn() { pps_ = std::min(pps_ * 1.6, maxPPS_); }
void TimelineGraphModel::zoomOut() { pps_ = std::max(pps_ / 1.6, minPPS_); }

void TimelineGraphModel::pinchChanged(double magnification) {
  // The magnification counts from the pinch's start, so the base is taken once: from 80,
  // magnifications of 1.5 and then 2 give 120 and 160, not 240.
  if (basePPS_ == 0) basePPS_ = pps_;
  pps_ = std::max(minPPS_, std::min(magnification * basePPS_, maxPPS_));
}

// Without this reset the next pinch would scale from the old base.
void TimelineGraphModel::pinchEnded() { basePPS_ = 0; }

std::optional<std::size_t> TimelineGraphModel::hitTest(double px, double py, double canvasWidth) const {
  if (py < rulerHeight_) return std::nullopt;
  const auto row = static_cast<std::int64_t>((py - rulerHeight_) / rowHeight_);
  if (row >= static_cast<std::int64_t>(rows_.size())) return std::nullopt;
  // Without a duration x() puts each cell at 0, so just that column can hit, and the lowest index
  // wins.
  if (!(duration_ > 0)) {
    const auto& indices = rows_[static_cast<std::size_t>(row)].cells;
    if (px != 0 || indices.empty()) return std::nullopt;
    return *std::min_element(indices.begin(), indices.end());
  }
  // The cells around the time under the point (a little either side, for the rounding of the positions).
  const double t = canvasWidth > 0 ? px / canvasWidth * duration_ : 0;
  const double slack = canvasWidth > 0 ? duration_ / canvasWidth : duration_;
  std::optional<std::size_t> first;
  for (std::size_t i : rowCells(row, t - slack, t + slack)) {
    const auto& cell = cells_[i];
    // Both edges count, so two touching bars can both match; rowCells runs in time order, hence
    // the explicit comparison for the lowest index.
    if (x(cell.start, canvasWidth) <= px && px <= x(cell.end, canvasWidth) && (!first || i < *first)) first = i;
  }
  return first;
}

// A tap that hits nothing clears the selection.
void TimelineGraphModel::tap(double px, double py, double canvasWidth) { selected_ = hitTest(px, py, canvasWidth); }

const KorrinTimeCell* TimelineGraphModel::selected() const { return selected_ ? &cells_[*selected_] : nullptr; }

double TimelineGraphModel::tickStep(double canvasWidth, double duration) {
  const double raw = 80.0 / std::max(1.0, canvasWidth) * duration;
  // Also catches NaN, and keeps zero and negative values away from the logarithm.
  if (!(raw > 0)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / p;
  // Rounds up, so ticks do not crowd below the 80-point target: 30 s over 1000 points gives 2.4,
  // hence a step of 5 s.
  const double nice = m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10;
  return nice * p;
}

std::vector<TimelineGraphModel::Tick> TimelineGraphModel::ticks(double canvasWidth) const {
  return ticks(canvasWidth, 0, duration_);
}

std::vector<TimelineGraphModel::Tick> TimelineGraphModel::ticks(double canvasWidth, double t0, double t1) const {
  std::vector<Tick> ticks;
  if (!(duration_ > 0)) return ticks;
  const double step = tickStep(canvasWidth, duration_);
  char buffer[48];
  // Ticks are whole multiples of the step, so rounding errors do not add up; the small tolerance
  // keeps a tick that lies exactly on t0.
  const double first = std::max(0.0, std::ceil(t0 / step - 1e-9));
  for (double k = first;; ++k) {
    const double t = k * step;
    if (t > duration_ + 1e-9 || t > t1 + 1e-9) break;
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
