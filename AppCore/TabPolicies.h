#pragma once

// Window-tab decisions: whether a restored tab may open its VM target yet, and which tab to select after closing.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvek {

namespace RestoredTabPolicy {

bool canShow(bool detailIsShowing, const std::string& tabVMName, const std::set<std::string>& knownVMNames,
             bool needsVM);

}  // namespace RestoredTabPolicy

namespace TabClosePlanner {

// The current tab when it survives, else the most recently selected surviving tab, else the nearest surviving
// neighbour (right first, then left); none when no tab remains.
template <typename ID, typename Set>
std::optional<ID> selection(const Set& afterClosing, const std::vector<ID>& tabs, const std::optional<ID>& selection,
                            const std::vector<ID>& recent) {
  auto closing = [&](const ID& id) { return afterClosing.find(id) != afterClosing.end(); };
  std::vector<ID> remaining;
  for (const auto& tab : tabs) {
    if (!closing(tab)) remaining.push_back(tab);
  }
  auto firstRemaining = [&]() -> std::optional<ID> {
    if (remaining.empty()) return std::nullopt;
    return remaining.front();
  };
  if (!selection) return firstRemaining();
  const auto position = std::find(tabs.begin(), tabs.end(), *selection);
  if (!closing(*selection) && position != tabs.end()) return selection;

  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (std::find(remaining.begin(), remaining.end(), *it) != remaining.end()) return *it;
  }
  if (position == tabs.end()) return firstRemaining();
  const std::size_t index = static_cast<std::size_t>(position - tabs.begin());
  for (std::size_t i = index + 1; i < tabs.size(); ++i) {
    if (!closing(tabs[i])) return tabs[i];
  }
  for (std::size_t i = index; i-- > 0;) {
    if (!closing(tabs[i])) return tabs[i];
  }
  return std::nullopt;
}

}  // namespace TabClosePlanner
}  // namespace orvek
