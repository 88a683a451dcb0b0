#include "App/Transcript/CommittedRowHeightCache.h"

#include <cmath>

namespace orvek {

std::string CommittedRowHeightCache::key(const std::string& id, double width, std::int64_t revision, double scale) {
  // Widths to a tenth of a point, scales to a thousandth: equal layouts give equal keys.
  // The id comes last so that ids holding the separator stay whole.
  return std::to_string(std::llround(width * 10)) + "|" + std::to_string(revision) + "|" +
         std::to_string(std::llround(scale * 1000)) + "|" + id;
}

std::optional<CommittedRowHeightCache::Size> CommittedRowHeightCache::size(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = sizes_.find(key);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

void CommittedRowHeightCache::store(Size size, const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto [it, inserted] = sizes_.insert_or_assign(key, size);
  if (!inserted) return;
  std::size_t cut = 0;
  for (int i = 0; i < 3 && cut != std::string::npos; ++i) cut = key.find('|', cut == 0 && i == 0 ? 0 : cut + 1);
  keysByID_[cut == std::string::npos ? key : key.substr(cut + 1)].push_back(key);
}

void CommittedRowHeightCache::invalidate(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  for (const auto& id : ids) {
    const auto it = keysByID_.find(id);
    if (it == keysByID_.end()) continue;
    for (const auto& key : it->second) sizes_.erase(key);
    keysByID_.erase(it);
  }
}

std::size_t CommittedRowHeightCache::count() const {
  std::lock_guard lock(mutex_);
  return sizes_.size();
}

}  // namespace orvek
