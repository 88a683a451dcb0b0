#pragma once

// Decisions of the home feed when conversations are archived: what to show next, and which tabs to close.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvek {

namespace ArchiveSuccessor {

// The neighbour below the first occurrence of `element`, else the one above, else none.
template <typename T>
std::optional<T> successor(const T& element, const std::vector<T>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!(list[i] == element)) continue;
    if (i + 1 < list.size()) return list[i + 1];
    if (i >= 1) return list[i - 1];
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ArchiveSuccessor

namespace ArchivedTabSweep {

using IdSet = std::set<std::string>;

// Returns (tabs to close, next seen-live set). A tab closes only when its conversation is open and archived and it
// was either seen live by an earlier sweep or archived here.
std::pair<IdSet, IdSet> sweep(const IdSet& open, const IdSet& archived, const IdSet& seenLive,
                              const IdSet& archivedHere);

}  // namespace ArchivedTabSweep
}  // namespace orvek
