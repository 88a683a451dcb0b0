#pragma once

// The model switcher sheet's rules: which models show for a search (tier-2 models collapsed behind a show-all
// button unless active), the reasoning chips, and the profile section's footer and buttons.

#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/AgentValues.h"

namespace orvek::ModelSwitcherRules {

// The query trimmed of white space and line breaks and lower-cased.
std::string normalisedQuery(const std::string& query);
// With a query: models whose label, id or source contains it. Without: all when showAll, else all but the tier-2
// models that are not active.
std::vector<DrevanModelInfo> visibleModels(const std::vector<DrevanModelInfo>& models,
                                           const std::optional<std::string>& activeModel, const std::string& query,
                                           bool showAll);
// Tier-2 models that are not active.
std::int64_t hiddenModelCount(const std::vector<DrevanModelInfo>& models,
                              const std::optional<std::string>& activeModel);
// "Show fewer models" / "Show all models (N more)"; none with a query or nothing hidden.
std::optional<std::string> showAllTitle(const std::vector<DrevanModelInfo>& models,
                                        const std::optional<std::string>& activeModel, const std::string& query,
                                        bool showAll);
// "No models match “query”" when nothing shows.
std::optional<std::string> noMatchText(const std::vector<DrevanModelInfo>& visible, const std::string& query);
// The trailing mark of a row: "checkmark", "unavailable" or none.
std::optional<std::string> rowMark(const DrevanModelInfo& model, const std::optional<std::string>& activeModel);

struct ProfileSection {
  std::string footer;
  bool showsUpdate = false;
  bool showsRevert = false;
  bool showsActions = false;  // false for a saved, unedited active profile
};
ProfileSection profileSection(const std::vector<DrevanProfile>& profiles, const std::optional<std::string>& active,
                              bool edited, const std::string& changes);

}  // namespace orvek::ModelSwitcherRules
