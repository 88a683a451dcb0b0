/*
 * Turns the typed query, the chosen tags and the known tags into what the picker shows and what
 * choosing or removing a tag yields. Nothing is cached: the answers are worked out again from the
 * three fields, so they follow a changed field at once. The option list, the create row and the
 * message share one normalized query. Choosing and removing return a new list and leave the model
 * as it was.
 */
#include "App/VM/TagPickerModel.h"

#include <algorithm>

#include "Platform/Text.h"

namespace orvek {

namespace {

// Lower-cases the whole text; tag names themselves are ASCII, but integration names and queries may not be.
std::string tagPickerLowered(std::string_view text) { return platform::lowercased(text); }

bool tagPickerContains(const std::vector<std::string>& list, std::string_view tag) {
  return std::find(list.begin(), list.end(), tag) != list.end();
}

}  // namespace

// The empty test comes first because front() needs a character. Bytes are compared with ASCII
// ranges, so a letter outside ASCII fails: "prod-2" passes, "2prod" and "Prod" do not.
bool TagPickerModel::isValidTagName(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string TagPickerModel::normalized(std::string_view query) {
  return tagPickerLowered(platform::trimmed(query, platform::CharacterSet::whitespacesAndNewlines));
}

// The query must already be normalized, since only the names are lower-cased here: "sla" finds
// "Slack", while "Sla" finds nothing.
bool TagPickerModel::matches(const TagIntegrationSummary& summary, std::string_view normalizedQuery) {
  const auto holds = [&](std::string_view name) { return tagPickerLowered(name).find(normalizedQuery) != std::string::npos; };
  return normalizedQuery.empty() || holds(summary.tag) || std::any_of(summary.integrations.begin(), summary.integrations.end(), holds);
}

bool TagPickerModel::isQueryValid() const { return isValidTagName(normalizedQuery()); }

std::optional<std::string> TagPickerModel::validationMessage() const {
  const std::string q = normalizedQuery();
  if (q.empty()) return std::nullopt;
  if (!isValidTagName(q)) return std::string(kTagPickerRuleMessage);
  if (tagPickerContains(selectedTags, q)) return "#" + q + " is already on this VM";
  return std::nullopt;
}

std::vector<TagIntegrationSummary> TagPickerModel::filteredSummaries() const {
  const std::string q = normalizedQuery();
  std::vector<TagIntegrationSummary> out;
  for (const auto& summary : summaries) {
    if (!tagPickerContains(selectedTags, summary.tag) && matches(summary, q)) out.push_back(summary);
  }
  return out;
}

std::optional<TagIntegrationSummary> TagPickerModel::createCandidate() const {
  const std::string q = normalizedQuery();
  if (!isValidTagName(q) || tagPickerContains(selectedTags, q)) return std::nullopt;
  // Known names are lower-cased for this comparison, so a known "Prod" keeps "prod" from being
  // offered as new.
  const bool known = std::any_of(summaries.begin(), summaries.end(),
                                 [&](const TagIntegrationSummary& s) { return tagPickerLowered(s.tag) == q; });
  if (known) return std::nullopt;
  return TagIntegrationSummary{q, {}, 0};
}

// A create candidate alone is enough for a list. Without any row, a non-empty query gives the
// message and an empty one gives nothing, as when every known tag is chosen.
TagPickerModel::OptionsForm TagPickerModel::optionsForm() const {
  if (!filteredSummaries().empty() || createCandidate()) return OptionsForm::list;
  if (!normalizedQuery().empty()) return OptionsForm::message;
  return OptionsForm::nothing;
}

std::string TagPickerModel::bottomLine() const { return validationMessage().value_or(kTagPickerHint); }

std::optional<std::vector<std::string>> TagPickerModel::adding(std::string_view raw) const {
  std::string tag = tagPickerLowered(platform::trimmed(raw, platform::CharacterSet::whitespaces));
  if (!isValidTagName(tag) || tagPickerContains(selectedTags, tag)) return std::nullopt;
  // The whole list is sorted, not just the new entry placed: {"web", "db"} with " Prod" becomes
  // {"db", "prod", "web"}.
  std::vector<std::string> next = selectedTags;
  next.push_back(std::move(tag));
  std::sort(next.begin(), next.end());  // std::string compares bytes: UTF-8 byte order is code-point order
  return next;
}

std::vector<std::string> TagPickerModel::removing(std::string_view tag) const {
  std::vector<std::string> next;
  for (const auto& t : selectedTags) {
    if (t != tag) next.push_back(t);
  }
  return next;
}

// A known match wins over the typed name: with "prod" known and unchosen, "pro" yields "prod". An
// empty query matches everything, so it yields the first unchosen tag.
std::optional<std::string> TagPickerModel::submitChoice() const {
  const auto filtered = filteredSummaries();
  if (!filtered.empty()) return filtered.front().tag;
  if (auto candidate = createCandidate()) return candidate->tag;
  return std::nullopt;
}

std::string TagPickerModel::integrationsText(const TagIntegrationSummary& summary, bool isCreateRow,
                                             bool* isPlaceholder) {
  if (isPlaceholder) *isPlaceholder = summary.integrations.empty();
  if (summary.integrations.empty()) return isCreateRow ? "No integrations yet" : "No integrations";
  std::string text;
  for (const auto& name : summary.integrations) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  if (summary.more > 0) text += " +" + std::to_string(summary.more);
  return text;
}

}  // namespace orvek
