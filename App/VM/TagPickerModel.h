#pragma once

// The rules of the tag picker field, free of widgets: which known tags are offered for a query, when the typed name
// may be created, what the line under the field says, and how choosing and removing change the host's tag list.
//
//   TagPickerModel picker{selectedTags, summaries, query};
//   for (const auto& s : picker.filteredSummaries()) ...          // options, in the service's order
//   if (auto next = picker.adding("Prod")) host.setTags(*next);   // {"prod", ...} sorted; nothing for a bad name
//
// A tag name is one lower-case ASCII letter followed by lower-case ASCII letters, digits, "_" and "-". Nothing that
// breaks the rule is ever added, whatever an option or the query holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/API/ConversationValues.h"

namespace orvek {

struct TagPickerModel {
  std::vector<std::string> selectedTags;          // the host's list, in its order
  std::vector<TagIntegrationSummary> summaries;   // the known tags, in the service's order
  std::string query;                              // the search text as typed

  enum class OptionsForm { list, message, nothing };

  // Whether a name, as it stands, is a valid tag name.
  static bool isValidTagName(std::string_view name);

  // A query trimmed of white space and line breaks, lower-cased.
  static std::string normalized(std::string_view query);
  // Whether a known tag matches a normalized query: an empty one, or a part of its name or of one of its
  // integrations' names in any case.
  static bool matches(const TagIntegrationSummary& summary, std::string_view normalizedQuery);

  std::string normalizedQuery() const { return normalized(query); }
  bool isQueryValid() const;
  // The red line under the field; none when the hint shows instead.
  std::optional<std::string> validationMessage() const;
  // Known tags not yet chosen (exact comparison) that match the query by name or by integration, in order.
  std::vector<TagIntegrationSummary> filteredSummaries() const;
  // The typed name offered for creation: valid, not chosen, and no known tag of that name in any case.
  std::optional<TagIntegrationSummary> createCandidate() const;
  OptionsForm optionsForm() const;
  // The text under the field: the validation message, else the hint.
  std::string bottomLine() const;

  // The host's new list after choosing `raw`: trimmed of blanks and tabs, lower-cased, appended and sorted by code
  // point. None when that name is empty, breaks the rule or is already chosen (then nothing changes).
  std::optional<std::vector<std::string>> adding(std::string_view raw) const;
  // The host's list without every entry equal to `tag`, the rest in order.
  std::vector<std::string> removing(std::string_view tag) const;
  // What Return chooses: the first listed option, else the create candidate, else nothing.
  std::optional<std::string> submitChoice() const;

  // The integrations text of a row: the names joined by ", " and " +N" for further ones; for none, "No integrations
  // yet" on the create row and "No integrations" on an option row (`isPlaceholder` tells the caller to dim it).
  static std::string integrationsText(const TagIntegrationSummary& summary, bool isCreateRow, bool* isPlaceholder);
};

inline constexpr const char* kTagPickerHint = "Tags attach matching integrations to this VM.";
inline constexpr const char* kTagPickerRuleMessage = "Tag names must match [a-z][a-z0-9_-]*";
inline constexpr const char* kTagPickerNoMatch = "No matching tags";
inline constexpr const char* kTagPickerPlaceholder = "Search or add a tag\u2026";

}  // namespace orvek
