#pragma once

// Sizes of transcript rows measured once they settled, shared by every transcript list of the process, so a row
// measured at a width bucket, content version and text scale is not measured again wherever it is shown.
//
//   const auto key = CommittedRowHeightCache::key(rowID, width, version, textScale);   // widths in buckets of 8
//   if (auto size = cache.size(key)) return *size;  else cache.store(measured, key);
//
// Two generations bound the memory: once 4000 variants are counted in the current one, the next store makes it the
// older one (dropping the previous older one). A hit in the older generation is copied back into the current one.
// A row whose own height changes after it was laid out (an expanded card, a loaded image) drops its entries first;
// views nested in rows find every enclosing row's id (outermost first) with committedRowIDs.
// Safe from any thread; every call takes the cache's lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QObject;
class QWidget;

namespace orvek {

class CommittedRowHeightCache {
 public:
  struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  struct Key {
    std::string id;       // the row id
    std::string variant;  // width bucket "#" version, then "@" scale*100 when the scale is not 1
    friend bool operator==(const Key&, const Key&) = default;
  };

  static constexpr std::int64_t kGenerationCapacity = 4000;

  static Key key(const std::string& id, double width, std::int64_t revision, double scale);

  // The size under the key, from the current generation or (promoted back into it) the older one.
  std::optional<Size> size(const Key& key);
  void store(Size size, const Key& key);
  // Drops every variant of these row ids from both generations.
  void invalidate(const std::vector<std::string>& ids);
  // Variants counted in the current generation.
  std::int64_t count() const;

 private:
  using Generation = std::unordered_map<std::string, std::unordered_map<std::string, Size>>;
  void storeLocked(Size size, const Key& key);

  mutable std::mutex mutex_;
  Generation sizes_;
  std::int64_t count_ = 0;
  Generation older_;
};

// The size of a row for a proposed width: the cached one when caching applies (enabled, width finite and above 1),
// else measured; a measured height above 0 is stored. Without a width the row is measured for none.
CommittedRowHeightCache::Size cachedRowSize(CommittedRowHeightCache& cache, const std::string& id,
                                            std::int64_t contentVersion, double textScale, bool enabled,
                                            std::optional<double> width,
                                            const std::function<CommittedRowHeightCache::Size(std::optional<double>)>& measure);

// The row ids a view inside cached rows hands to invalidate after its size changed: every enclosing row marked with
// markCommittedRow, outermost first.
void markCommittedRow(QWidget* row, const std::string& id);
std::vector<std::string> committedRowIDs(const QObject* view);

}  // namespace orvek
