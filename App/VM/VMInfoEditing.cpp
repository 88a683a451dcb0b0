/*
 * Holds the state changes behind three small editors, without touching a widget or the network.
 * For tags, the normalized query drives both the filter and the offer to create, and picked names
 * gather in a set apart from the VM's own tags. For comments, a baseline remembers the last saved
 * or committed text and so decides whether ending an edit has anything to send. The emoji helpers
 * keep no state.
 */
#include "App/VM/VMInfoEditing.h"

#include <QtCore/QCollator>
#include <QtCore/QString>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <iterator>

#include "App/VM/TagPickerModel.h"
#include "Platform/Text.h"

namespace orvek {

std::string AddTagModel::normalizedQuery() const { return TagPickerModel::normalized(query); }

bool AddTagModel::isApplied(const std::string& tag) const {
  return std::find(existingTags.begin(), existingTags.end(), tag) != existingTags.end();
}

std::vector<TagIntegrationSummary> AddTagModel::filteredSummaries() const {
  const std::string q = normalizedQuery();
  std::vector<TagIntegrationSummary> kept;
  std::copy_if(summaries.begin(), summaries.end(), std::back_inserter(kept),
               [&](const TagIntegrationSummary& s) { return TagPickerModel::matches(s, q); });
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Unapplied rows come first, then names in order without regard to case: with "prod" applied,
  // "prod", "Web", "db" becomes "db", "Web", "prod". Names that compare equal keep their incoming
  // order.
  std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
    const bool appliedA = isApplied(a.tag);
    const bool appliedB = isApplied(b.tag);
    if (appliedA != appliedB) return !appliedA;
    return collator.compare(QString::fromStdString(a.tag), QString::fromStdString(b.tag)) < 0;
  });
  return kept;
}

bool AddTagModel::canCreate() const {
  const std::string q = normalizedQuery();
  if (q.empty() || isApplied(q)) return false;
  for (const auto& s : summaries) {
    if (platform::lowercased(s.tag) == q) return false;
  }
  return isValidTagName(q);
}

bool AddTagModel::isValidTagName(std::string_view name) {
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  // Works on code points, so a letter that takes two UTF-16 units counts once. The second test
  // covers the first character too, which must therefore be lower-case: "é1" passes, "1é" and "É1"
  // do not.
  const QList<uint> scalars = text.toUcs4();
  if (scalars.isEmpty() || !QChar::isLetter(scalars.front())) return false;
  return std::all_of(scalars.begin(), scalars.end(), [](uint c) {
    return QChar::isLower(c) || QChar::category(c) == QChar::Number_DecimalDigit || c == '-' || c == '_';
  });
}

void AddTagModel::create() {
  if (!canCreate()) return;
  // The name is read from the query, so it must be picked before the query is cleared.
  picked.insert(normalizedQuery());
  query.clear();
}

void AddTagModel::toggle(const std::string& tag) {
  if (isApplied(tag)) return;
  if (!picked.erase(tag)) picked.insert(tag);
}

std::string AddTagModel::emptyText() const {
  if (summaries.empty()) return "You don\u2019t have any tags yet. Type above to create one.";
  return "No tags match \u201c" + query + "\u201d. Type above to create a new tag.";
}

std::string AddTagModel::integrationSummaryText(const std::vector<std::string>& integrations, std::int64_t more) {
  std::vector<std::string> parts = integrations;
  if (more >= 1) parts.push_back("+" + std::to_string(more) + " more");
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " \u00b7 ") + part;
  return out;
}

namespace EmojiChoice {

std::string keepLastCharacter(std::string_view text) {
  const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
  finder.toEnd();
  const qsizetype end = value.size();
  // Positions are UTF-16 units: for two emoji of two units each, end is 4 and start is 2, so the
  // second one is returned.
  const qsizetype start = finder.toPreviousBoundary();
  if (start <= 0) return std::string(text);  // one character, or none
  return value.mid(start, end - start).toStdString();
}

std::string preview(std::string_view selected, std::string_view current, std::string_view fallback) {
  if (!selected.empty()) return std::string(selected);
  if (!current.empty()) return std::string(current);
  return std::string(fallback);
}

std::string trimmed(std::string_view selected) {
  return std::string(platform::trimmed(selected, platform::CharacterSet::whitespacesAndNewlines));
}

}  // namespace EmojiChoice

void InlineCommentState::savedChanged(const std::string& saved) {
  // A save arriving during an edit is dropped, so the typed text and the baseline it is compared
  // with both stay.
  if (focused) return;
  text = saved;
  baseline = saved;
}

// Moving the baseline makes a repeated call return nothing. Cleared text counts as a change:
// baseline "db" and blank text return an empty string.
std::optional<std::string> InlineCommentState::commit() {
  text = std::string(platform::trimmed(text, platform::CharacterSet::whitespacesAndNewlines));
  if (text == baseline) return std::nullopt;
  baseline = text;
  return text;
}

}  // namespace orvek
