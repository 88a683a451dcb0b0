#pragma once

// Sizes of transcript rows measured once they settled, shared by every transcript list of the process, so a row
// measured at a text width, version and text scale starts at its real height wherever it is shown again. A row
// whose own height changes after it was laid out (an expanded card, a loaded image) drops its entries first.
// Safe from any thread; each lookup and store takes the cache's lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvek {

class CommittedRowHeightCache {
 public:
  struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };

  static std::string key(const std::string& id, double width, std::int64_t revision, double scale);

  std::optional<Size> size(const std::string& key) const;
  void store(Size size, const std::string& key);
  // Drops every entry of these row ids (all widths, revisions and scales).
  void invalidate(const std::vector<std::string>& ids);
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Size> sizes_;
  std::unordered_map<std::string, std::vector<std::string>> keysByID_;
};

}  // namespace orvek
