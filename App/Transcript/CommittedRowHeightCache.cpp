/*
 * Remembers measured row sizes by row id and variant, and finds the ids whose entries must go when
 * a nested view resizes. cachedRowSize builds the key, asks size() and runs measure only on a
 * miss, outside the lock, so two threads may measure the same row and the later store wins. The
 * members that touch the maps take mutex_ themselves; storeLocked expects it to be held already.
 */
#include "App/Transcript/CommittedRowHeightCache.h"

#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

namespace orvek {

namespace {
constexpr const char* kRowIDProperty = "orvekCommittedRowID";
}

CommittedRowHeightCache::Key CommittedRowHeightCache::key(const std::string& id, double width, std::int64_t revision,
                                                          double scale) {
  // std::llround rounds halves away from zero: width 404 is bucket 51.
  std::string variant = std::to_string(std::llround(width / 8.0)) + "#" + std::to_string(revision);
  // A scale of 1.25 appends "@125", so width 404 at revision 7 gives "51#7@125".
  if (scale != 1.0) variant += "@" + std::to_string(std::llround(scale * 100.0));
  return {id, std::move(variant)};
}

std::optional<CommittedRowHeightCache::Size> CommittedRowHeightCache::size(const Key& key) {
  std::lock_guard lock(mutex_);
  if (const auto row = sizes_.find(key.id); row != sizes_.end()) {
    if (const auto it = row->second.find(key.variant); it != row->second.end()) return it->second;
  }
  if (const auto row = older_.find(key.id); row != older_.end()) {
    if (const auto it = row->second.find(key.variant); it != row->second.end()) {
      // Copied out before the promotion: storeLocked may replace older_ and destroy the entry that
      // the iterator points to.
      const Size found = it->second;
      storeLocked(found, key);
      return found;
    }
  }
  return std::nullopt;
}

void CommittedRowHeightCache::store(Size size, const Key& key) {
  std::lock_guard lock(mutex_);
  storeLocked(size, key);
}

void CommittedRowHeightCache::storeLocked(Size size, const Key& key) {
  if (count_ >= kGenerationCapacity) {
    older_ = std::move(sizes_);
    // A moved-from map has no specified content, so it is cleared before it is filled again.
    sizes_.clear();
    count_ = 0;
  }
  auto& row = sizes_[key.id];
  // Only a new variant raises the count; overwriting an existing one leaves it alone.
  if (row.insert_or_assign(key.variant, size).second) ++count_;
}

void CommittedRowHeightCache::invalidate(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  for (const auto& id : ids) {
    if (const auto row = sizes_.find(id); row != sizes_.end()) {
      // Subtracted before the erase, while the row still knows its number of variants. older_ is
      // not counted, so its erase needs no such step.
      count_ -= static_cast<std::int64_t>(row->second.size());
      sizes_.erase(row);
    }
    older_.erase(id);
  }
}

std::int64_t CommittedRowHeightCache::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

CommittedRowHeightCache::Size cachedRowSize(
    CommittedRowHeightCache& cache, const std::string& id, std::int64_t contentVersion, double textScale, bool enabled,
    std::optional<double> width, const std::function<CommittedRowHeightCache::Size(std::optional<double>)>& measure) {
  const double w = width.value_or(0);
  if (!enabled || !std::isfinite(w) || w <= 1) return measure(width);
  const auto key = CommittedRowHeightCache::key(id, w, contentVersion, textScale);
  if (const auto hit = cache.size(key)) return *hit;
  const auto measured = measure(width);
  // A row without height is not remembered, so the next call measures it again.
  if (measured.height > 0) cache.store(measured, key);
  return measured;
}

void markCommittedRow(QWidget* row, const std::string& id) {
  row->setProperty(kRowIDProperty, QString::fromStdString(id));
}

std::vector<std::string> committedRowIDs(const QObject* view) {
  std::vector<std::string> ids;
  for (const QObject* o = view; o; o = o->parent()) {
    const QVariant id = o->property(kRowIDProperty);
    if (id.isValid()) ids.push_back(id.toString().toStdString());
  }
  // The walk climbs from the view to its ancestors, which yields the innermost id first.
  std::reverse(ids.begin(), ids.end());
  return ids;
}

}  // namespace orvek
