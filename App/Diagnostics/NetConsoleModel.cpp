/*
 * Derives the console's rows, error count and selected entry from the inspector's lists on each
 * call, keeping no copy that could go stale. Filtered rows and single-entry checks share one
 * static rule, which takes its inputs as arguments.
 */
#include "App/Diagnostics/NetConsoleModel.h"

#include <QtCore/QString>

#include "App/Diagnostics/DiagnosticsFormat.h"

namespace orvek {

namespace {

bool containsFolded(const std::string& haystack, const QString& needle) {
  return QString::fromStdString(haystack).contains(needle, Qt::CaseInsensitive);
}

}  // namespace

std::vector<NetInspector::Entry> NetConsoleModel::allEntries() const {
  std::vector<NetInspector::Entry> entries = inspector_.inFlight();
  const auto& recent = inspector_.recent();
  entries.insert(entries.end(), recent.begin(), recent.end());
  return entries;
}

std::vector<NetInspector::Entry> NetConsoleModel::filteredEntries() const {
  std::vector<NetInspector::Entry> rows;
  const std::string& text = filter.get();
  const bool hide = hideOK.get();
  // The loop owns this fresh list, so moving entries out leaves the log untouched.
  for (auto& entry : allEntries()) {
    if (matches(entry, text, hide)) rows.push_back(std::move(entry));
  }
  return rows;
}

bool NetConsoleModel::matches(const NetInspector::Entry& entry) const {
  return matches(entry, filter.get(), hideOK.get());
}

bool NetConsoleModel::matches(const NetInspector::Entry& entry, const std::string& filter, bool hideOK) {
  // Checked before the text, so a 204 is hidden even when the filter matches it; a 304 or an entry
  // with no status yet goes on to the text check.
  if (hideOK && entry.status && *entry.status >= 200 && *entry.status <= 299) return false;
  if (filter.empty()) return true;
  const QString needle = QString::fromStdString(filter);
  return containsFolded(entry.method, needle) || containsFolded(entry.path, needle) ||
         containsFolded(entry.host, needle) || containsFolded(entry.url, needle) ||
         containsFolded(entry.note.value_or(std::string()), needle);
}

std::int64_t NetConsoleModel::errorsCount() const { return Diagnostics::errorCount(inspector_.recent()); }

// Searches both lists by id, so a selection survives its request moving from in flight to recent.
// The result is a copy, unaffected by later log changes.
std::optional<NetInspector::Entry> NetConsoleModel::selectedEntry() const {
  const auto& id = selection.get();
  if (!id) return std::nullopt;
  for (const auto* list : {&inspector_.inFlight(), &inspector_.recent()}) {
    for (const auto& entry : *list) {
      if (entry.id == *id) return entry;
    }
  }
  return std::nullopt;
}

}  // namespace orvek
