#pragma once

// Small lookups over a strip of tabs shared by the tab model's source files.

#include "App/Tabs/Tab.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace orvek::tablookup {

inline std::vector<QUuid> ids(const std::vector<Tab>& tabs) {
  std::vector<QUuid> result;
  result.reserve(tabs.size());
  for (const auto& tab : tabs) result.push_back(tab.id);
  return result;
}

inline std::optional<std::size_t> indexOf(const std::vector<Tab>& tabs, const QUuid& id) {
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].id == id) return i;
  }
  return std::nullopt;
}

inline bool contains(const std::vector<QUuid>& ids, const QUuid& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

inline std::ptrdiff_t offset(std::size_t index) { return static_cast<std::ptrdiff_t>(index); }

}  // namespace orvek::tablookup
