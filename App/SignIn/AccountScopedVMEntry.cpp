/*
 * Merges per-account VM lists by grouping entries under their VM name, picking one entry per group
 * and sorting the picks. mergedEntries drives this: it calls representative for each group and
 * hands sortsBefore to the sort. The functions share no state and return copies, leaving the input
 * lists unchanged.
 */
#include "App/SignIn/AccountScopedVMEntry.h"

#include <algorithm>
#include <map>

#include <QtCore/QCollator>
#include <QtCore/QLocale>
#include <QtCore/QString>

namespace orvek {

namespace {

// Whether `candidate` replaces `current` among the entries that passed the access and ownership rules.
bool replaces(const AccountScopedVMEntry& candidate, const AccountScopedVMEntry& current) {
  const auto& c = candidate.lastActivityAt;
  const auto& k = current.lastActivityAt;
  if (c && !k) return true;
  if (c && k && *c > *k) return true;
  // Equal dates, or none on both sides, fall to the smaller account id, so list order does not
  // decide between different accounts.
  const bool sameDate = (!c && !k) || (c && k && *c == *k);
  return sameDate && candidate.accountID < current.accountID;
}

}  // namespace

std::optional<AccountScopedVMEntry> AccountScopedVMEntry::representative(
    const std::vector<AccountScopedVMEntry>& group, const std::optional<std::string>& preferredAccountID) {
  if (group.empty()) return std::nullopt;
  std::vector<const AccountScopedVMEntry*> candidates;
  for (const auto& e : group) {
    if (e.vm.hasShellAccess) candidates.push_back(&e);
  }
  // Access and ownership are preferences, not requirements: a filter that would leave nobody is
  // skipped. A shared entry with shell access still beats an owned one without it.
  if (candidates.empty()) {
    for (const auto& e : group) candidates.push_back(&e);
  }
  std::vector<const AccountScopedVMEntry*> owned;
  for (const auto* e : candidates) {
    if (e->vm.shareKind == VMShareKind::own) owned.push_back(e);
  }
  if (!owned.empty()) candidates = std::move(owned);

  const AccountScopedVMEntry* chosen = nullptr;
  // The preferred account counts only if its entry survived both filters.
  if (preferredAccountID) {
    for (const auto* e : candidates) {
      if (e->accountID == *preferredAccountID) {
        chosen = e;
        break;
      }
    }
  }
  if (!chosen) {
    chosen = candidates.front();
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      if (replaces(*candidates[i], *chosen)) chosen = candidates[i];
    }
  }

  // Works on a copy, because the date may come from another entry of the group, even one filtered
  // out above.
  AccountScopedVMEntry result = *chosen;
  std::optional<platform::Instant> latest;
  for (const auto& e : group) {
    if (e.lastActivityAt && (!latest || *e.lastActivityAt > *latest)) latest = e.lastActivityAt;
  }
  result.lastActivityAt = latest ? latest : chosen->recent.lastActivityAt;
  return result;
}

// Returns false for equal entries, as the sort's strict ordering requires.
bool AccountScopedVMEntry::sortsBefore(const AccountScopedVMEntry& a, const AccountScopedVMEntry& b) {
  if (a.lastActivityAt && !b.lastActivityAt) return true;
  if (!a.lastActivityAt && b.lastActivityAt) return false;
  if (a.lastActivityAt && b.lastActivityAt && *a.lastActivityAt != *b.lastActivityAt) {
    return *a.lastActivityAt > *b.lastActivityAt;
  }
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator.compare(QString::fromStdString(a.vm.vmName), QString::fromStdString(b.vm.vmName)) < 0;
}

std::vector<AccountScopedVMEntry> AccountScopedVMEntry::mergedEntries(
    const std::vector<std::vector<AccountScopedVMEntry>>& lists, const std::optional<std::string>& preferredAccountID) {
  // The map iterates in name order, so first-seen order is kept here; the stable sort preserves it
  // for ties such as "Dev" and "dev" without dates.
  std::vector<std::string> order;
  std::map<std::string, std::vector<AccountScopedVMEntry>> groups;
  for (const auto& list : lists) {
    for (const auto& entry : list) {
      auto [it, inserted] = groups.try_emplace(entry.vm.vmName);
      if (inserted) order.push_back(entry.vm.vmName);
      it->second.push_back(entry);
    }
  }
  std::vector<AccountScopedVMEntry> merged;
  merged.reserve(order.size());
  for (const auto& name : order) {
    if (auto chosen = representative(groups[name], preferredAccountID)) merged.push_back(std::move(*chosen));
  }
  std::stable_sort(merged.begin(), merged.end(), sortsBefore);
  return merged;
}

}  // namespace orvek
