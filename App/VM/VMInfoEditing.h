#pragma once

// The editing rules of the VM info sheet's small editors, free of widgets:
//
// - AddTagModel: the add-tag sheet's list (known tags matching the search, not-applied ones first), the offer to
//   create the typed name, picking and the sorted submission.
// - EmojiChoice: the emoji field keeps one user-perceived character (a flag or a joined family is one).
// - InlineCommentState: the comment field's text and baseline; an edit ends with one commit at most.
//
//   AddTagModel sheet{vm.tags, summaries};
//   sheet.query = " Deploy-Prod ";
//   if (sheet.canCreate()) sheet.create();            // picks "deploy-prod", clears the search
//   onSubmit(sheet.submission());                     // the picked names, sorted by code point

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/API/ConversationValues.h"

namespace orvek {

struct AddTagModel {
  std::vector<std::string> existingTags;
  std::vector<TagIntegrationSummary> summaries;
  std::set<std::string> picked;
  std::string query;  // as typed

  // The query trimmed of white space and line breaks, lower-cased.
  std::string normalizedQuery() const;
  // Matching summaries (by tag or by an integration name, as a plain substring of the lower-cased text): the ones the
  // VM does not have first, each group by tag ignoring case.
  std::vector<TagIntegrationSummary> filteredSummaries() const;
  // The typed name can be created: valid, not the VM's, and no known tag of that name in any case.
  bool canCreate() const;
  // A trimmed, lower-cased name is a tag's: a letter first, then only lower-case letters of any script, decimal
  // digits, "-" and "_".
  static bool isValidTagName(std::string_view name);
  bool isApplied(const std::string& tag) const;
  bool isPicked(const std::string& tag) const { return picked.contains(tag); }
  // Picks the typed name and clears the search.
  void create();
  // A row's click: nothing for an applied tag, else picks or unpicks it.
  void toggle(const std::string& tag);
  std::vector<std::string> submission() const { return {picked.begin(), picked.end()}; }
  // The text under the list when no row shows.
  std::string emptyText() const;

  // "slack · github · +2 more"; "" for no integrations and no more.
  static std::string integrationSummaryText(const std::vector<std::string>& integrations, std::int64_t more);
};

namespace EmojiChoice {
// The last user-perceived character of `text` when it holds two or more; otherwise `text` unchanged.
std::string keepLastCharacter(std::string_view text);
// What the preview shows: the choice, else the VM's own emoji, else the fallback.
std::string preview(std::string_view selected, std::string_view current, std::string_view fallback);
// The choice trimmed of white space and line breaks.
std::string trimmed(std::string_view selected);
}  // namespace EmojiChoice

struct InlineCommentState {
  std::string text;
  std::string baseline;
  bool focused = false;

  // The saved comment arrives (at first show, and on every change while not editing).
  void savedChanged(const std::string& saved);
  // Ends an edit: the text is trimmed; returns it when it differs from the baseline (which it then becomes).
  std::optional<std::string> commit();
  // Escape: the text goes back to the baseline.
  void revert() { text = baseline; }
};

}  // namespace orvek
