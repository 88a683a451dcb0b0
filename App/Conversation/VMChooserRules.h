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

template <typename Choice>
std::vector<Section<Choice>> sections(const std::vector<Choice>& candidates, platform::Instant now) {
  std::vector<Choice> recent;
  std::vector<Choice> remaining = candidates;
  if (candidates.size() >= 8) {
    std::vector<std::tuple<std::size_t, platform::Instant>> dated;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].lastActivity) dated.emplace_back(i, *candidates[i].lastActivity);
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return std::get<1>(a) > std::get<1>(b); });
    const platform::Instant cutoff = now.addingSeconds(-kRecentWindowSeconds);
    std::size_t withinWindow = 0;
    while (withinWindow < dated.size() && std::get<1>(dated[withinWindow]) >= cutoff) ++withinWindow;
    const std::size_t taken = std::min({std::max(withinWindow, kRecentAtLeast), kRecentAtMost, dated.size()});
    std::set<std::string> recentNames;
    for (std::size_t i = 0; i < taken; ++i) {
      recent.push_back(candidates[std::get<0>(dated[i])]);
      recentNames.insert(recent.back().vmName);
    }
    if (!recent.empty()) {
      remaining.clear();
      for (const auto& choice : candidates) {
        if (!recentNames.contains(choice.vmName)) remaining.push_back(choice);
      }
      std::stable_sort(remaining.begin(), remaining.end(), [](const Choice& a, const Choice& b) {
        return DiffFileTree::localizedStandardCompare(a.vmName, b.vmName) < 0;
      });
    }
  }
  std::vector<Section<Choice>> out;
  if (!recent.empty()) out.push_back(Section<Choice>{"recent", "Recent", std::move(recent)});
  const std::tuple<DrevanWire::VMShareKind, const char*, const char*> kinds[] = {
      {DrevanWire::VMShareKind::own, "own", "Your VMs"},
      {DrevanWire::VMShareKind::direct, "direct", "Shared with you"},
      {DrevanWire::VMShareKind::team, "team", "Team"},
  };
  for (const auto& [kind, id, title] : kinds) {
    Section<Choice> section{id, title, {}};
    for (const auto& choice : remaining) {
      if (choice.shareKind == kind) section.choices.push_back(choice);
    }
    if (!section.choices.empty()) out.push_back(std::move(section));
  }
  return out;
}

template <typename Choice>
std::vector<Choice> filter(const std::vector<Choice>& candidates, std::string_view query) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!query.empty() && isSpace(static_cast<unsigned char>(query.front()))) query.remove_prefix(1);
  while (!query.empty() && isSpace(static_cast<unsigned char>(query.back()))) query.remove_suffix(1);
  if (query.empty()) return candidates;
  const std::string needle = lowercased(query);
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
