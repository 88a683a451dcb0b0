#pragma once

// The VM chooser's lists: the candidates grouped into sections (recently active VMs first, then by how each VM is
// shared), the search filter and the flat order the keyboard moves through. Works on any choice type with the
// chooser's fields (vmName, subtitle, shareKind, lastActivity), so the host's own choice type is used as it is.
//
//   auto sections = VMChooserRules::sections(candidates, now);   // "Recent", "Your VMs", "Shared with you", "Team"
//   auto shown = VMChooserRules::filter(candidates, " Dev ");      // case-insensitive, name or subtitle

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "AppCore/Git/DiffFileTree.h"
#include "DrevanWire/VM.h"
#include "Platform/Instant.h"

namespace orvek::VMChooserRules {

template <typename Choice>
struct Section {
  std::string id;
  std::string title;
  std::vector<Choice> choices;
};

inline constexpr double kRecentWindowSeconds = 604'800;
inline constexpr std::size_t kRecentAtLeast = 5;
inline constexpr std::size_t kRecentAtMost = 20;

inline std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A section as positions in the candidate list.
struct IndexSection {
  std::string id;
  std::string title;
  std::vector<std::size_t> members;
};

// The candidates' positions with an activity date, newest first (ties keep the list's order).
template <typename Choice>
std::vector<std::size_t> byActivity(const std::vector<Choice>& candidates) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].lastActivity) out.push_back(i);
  }
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
    return *candidates[a].lastActivity > *candidates[b].lastActivity;
  });
  return out;
}

// All the candidates' positions in name order (ties keep the list's order).
template <typename Choice>
std::vector<std::size_t> byName(const std::vector<Choice>& candidates) {
  std::vector<std::size_t> out(candidates.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
    return DiffFileTree::localizedStandardCompare(candidates[a].vmName, candidates[b].vmName) < 0;
  });
  return out;
}

// The sections of the candidates at `shown` (positions in ascending order). `activityOrder` and `nameOrder` are
// byActivity and byName of the whole list: computed once, they serve every search of it.
template <typename Choice>
std::vector<IndexSection> sectionsAt(const std::vector<Choice>& candidates, const std::vector<std::size_t>& shown,
                                     platform::Instant now, const std::vector<std::size_t>& activityOrder,
                                     const std::vector<std::size_t>& nameOrder) {
  std::vector<std::size_t> recent;
  std::vector<std::size_t> remaining = shown;
  if (shown.size() >= 8) {
    std::vector<char> isShown(candidates.size(), 0);
    for (const std::size_t i : shown) isShown[i] = 1;
    std::vector<std::size_t> dated;
    for (const std::size_t i : activityOrder) {
      if (isShown[i]) dated.push_back(i);
    }
    const platform::Instant cutoff = now.addingSeconds(-kRecentWindowSeconds);
    std::size_t withinWindow = 0;
    while (withinWindow < dated.size() && *candidates[dated[withinWindow]].lastActivity >= cutoff) ++withinWindow;
    const std::size_t taken = std::min({std::max(withinWindow, kRecentAtLeast), kRecentAtMost, dated.size()});
    std::set<std::string_view> recentNames;
    for (std::size_t i = 0; i < taken; ++i) {
      recent.push_back(dated[i]);
      recentNames.insert(candidates[dated[i]].vmName);
    }
    if (!recent.empty()) {
      remaining.clear();
      for (const std::size_t i : nameOrder) {
        if (isShown[i] && !recentNames.contains(candidates[i].vmName)) remaining.push_back(i);
      }
    }
  }
  std::vector<IndexSection> out;
  if (!recent.empty()) out.push_back(IndexSection{"recent", "Recent", std::move(recent)});
  const std::tuple<DrevanWire::VMShareKind, const char*, const char*> kinds[] = {
      {DrevanWire::VMShareKind::own, "own", "Your VMs"},
      {DrevanWire::VMShareKind::direct, "direct", "Shared with you"},
      {DrevanWire::VMShareKind::team, "team", "Team"},
  };
  for (const auto& [kind, id, title] : kinds) {
    IndexSection section{id, title, {}};
    for (const std::size_t i : remaining) {
      if (candidates[i].shareKind == kind) section.members.push_back(i);
    }
    if (!section.members.empty()) out.push_back(std::move(section));
  }
  return out;
}

template <typename Choice>
std::vector<Section<Choice>> sections(const std::vector<Choice>& candidates, platform::Instant now) {
  std::vector<std::size_t> all(candidates.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const bool sorts = candidates.size() >= 8;
  const auto found = sectionsAt(candidates, all, now, sorts ? byActivity(candidates) : std::vector<std::size_t>{},
                                sorts ? byName(candidates) : std::vector<std::size_t>{});
  std::vector<Section<Choice>> out;
  for (const auto& section : found) {
    Section<Choice> copy{section.id, section.title, {}};
    for (const std::size_t i : section.members) copy.choices.push_back(candidates[i]);
    out.push_back(std::move(copy));
  }
  return out;
}

// The search text trimmed of white space and lowercased; empty: everything matches.
inline std::string searchNeedle(std::string_view query) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!query.empty() && isSpace(static_cast<unsigned char>(query.front()))) query.remove_prefix(1);
  while (!query.empty() && isSpace(static_cast<unsigned char>(query.back()))) query.remove_suffix(1);
  return lowercased(query);
}

template <typename Choice>
std::vector<Choice> filter(const std::vector<Choice>& candidates, std::string_view query) {
  const std::string needle = searchNeedle(query);
  if (needle.empty()) return candidates;
  std::vector<Choice> out;
  for (const auto& choice : candidates) {
    if (lowercased(choice.vmName).find(needle) != std::string::npos ||
        lowercased(choice.subtitle).find(needle) != std::string::npos) {
      out.push_back(choice);
    }
  }
  return out;
}

template <typename Choice>
std::vector<Choice> orderedChoices(const std::vector<Choice>& candidates, platform::Instant now) {
  std::vector<Choice> out;
  for (auto& section : sections(candidates, now)) {
    for (auto& choice : section.choices) out.push_back(std::move(choice));
  }
  return out;
}

}  // namespace orvek::VMChooserRules
