/*
 * Decides what the model switcher shows, through functions that hold no state and work only from
 * their arguments. visibleModels and hiddenModelCount apply the same tier rule from opposite
 * sides, so the number in showAllTitle matches the rows that its button reveals. A query that is
 * not blank switches the tier rule off: it searches the whole list, and the button goes away.
 */
#include "App/Composer/ModelSwitcher.h"

#include <cctype>

namespace orvek::ModelSwitcherRules {

namespace {
std::string lower(std::string text) {
  // std::tolower needs a value in the unsigned char range; a negative char, such as a byte of a
  // UTF-8 character, would be undefined behaviour without the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

std::string normalisedQuery(const std::string& query) {
  const auto first = query.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = query.find_last_not_of(" \t\r\n");
  return lower(query.substr(first, last - first + 1));
}

std::vector<DrevanModelInfo> visibleModels(const std::vector<DrevanModelInfo>& models,
                                           const std::optional<std::string>& activeModel, const std::string& query,
                                           bool showAll) {
  const std::string q = normalisedQuery(query);
  std::vector<DrevanModelInfo> out;
  for (const auto& m : models) {
    bool shown;
    if (!q.empty()) {
      shown = lower(m.displayLabel()).find(q) != std::string::npos || lower(m.id).find(q) != std::string::npos ||
              (m.source && lower(*m.source).find(q) != std::string::npos);
    } else {
      // An active tier-2 model stays listed even when the others are collapsed. With no active
      // model the comparison is false, so tier 2 is hidden unless showAll is set.
      shown = showAll || m.tier != 2 || m.id == activeModel;
    }
    if (shown) out.push_back(m);
  }
  return out;
}

std::int64_t hiddenModelCount(const std::vector<DrevanModelInfo>& models,
                              const std::optional<std::string>& activeModel) {
  std::int64_t n = 0;
  for (const auto& m : models) n += (m.tier == 2 && m.id != activeModel) ? 1 : 0;
  return n;
}

std::optional<std::string> showAllTitle(const std::vector<DrevanModelInfo>& models,
                                        const std::optional<std::string>& activeModel, const std::string& query,
                                        bool showAll) {
  const auto hidden = hiddenModelCount(models, activeModel);
  if (!normalisedQuery(query).empty() || hidden < 1) return std::nullopt;
  if (showAll) return std::string("Show fewer models");
  return "Show all models (" + std::to_string(hidden) + " more)";
}

std::optional<std::string> noMatchText(const std::vector<DrevanModelInfo>& visible, const std::string& query) {
  if (!visible.empty()) return std::nullopt;
  return "No models match \u201c" + query + "\u201d";
}

std::optional<std::string> rowMark(const DrevanModelInfo& model, const std::optional<std::string>& activeModel) {
  // Active wins over not ready, so an active model that is not ready gets the checkmark.
  if (model.id == activeModel) return std::string("checkmark");
  if (!model.ready) return std::string("unavailable");
  return std::nullopt;
}

ProfileSection profileSection(const std::vector<DrevanProfile>& profiles, const std::optional<std::string>& active,
                              bool edited, const std::string& changes) {
  bool saved = false;
  for (const auto& p : profiles) saved = saved || (active && p.name == *active);
  ProfileSection out;
  // A deleted or missing active profile makes saved false, which leaves showsActions true but
  // hides update and revert: there is no stored profile to update or return to.
  out.showsActions = !(saved && !edited);
  out.showsUpdate = out.showsRevert = saved && out.showsActions;
  if (!active) {
    out.footer = "Not saved as a profile.";
  } else if (!saved) {
    out.footer = "\u201c" + *active + "\u201d was deleted.";
  } else if (!edited) {
    out.footer = "Switching takes on the profile's model, reasoning, tools and system prompt.";
  } else if (!changes.empty()) {
    out.footer = "Differs from \u201c" + *active + "\u201d: " + changes + ".";
  } else {
    out.footer = "Settings differ from \u201c" + *active + "\u201d.";
  }
  return out;
}

}  // namespace orvek::ModelSwitcherRules
