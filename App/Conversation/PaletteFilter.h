#pragma once

// The state of a filter over a command palette's items: each item's id beside its search text in lower case, and
// the previous query with the positions of the items that matched it. It holds no matching rules of its own; a
// palette that filters through it decides how a query is matched and whether a longer query narrows the last
// matches. Main thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class PaletteFilter {
 public:
  std::vector<std::string> ids;
  std::vector<std::string> lowercasedTargets;
  std::optional<std::string> lastQuery;
  std::vector<std::size_t> lastIndices;
};

}  // namespace orvek
