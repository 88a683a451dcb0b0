#pragma once

// One VM as one signed-in account sees it, and the merge of every account's VM list into the single list of the
// all-accounts feed: one entry per VM name, reached through the account best placed to use it, carrying the latest
// activity seen from any account, in feed order.

#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"
#include "Platform/Instant.h"

namespace orvek {

struct AccountScopedVMEntry {
  std::string accountID;
  VMListItem vm;
  RecentVM recent;
  std::optional<platform::Instant> lastActivityAt;

  // accountID + ":" + the VM name.
  std::string id() const { return accountID + ":" + vm.vmName; }

  // One list per account, in account order; `preferredAccountID` is the active account's.
  static std::vector<AccountScopedVMEntry> mergedEntries(const std::vector<std::vector<AccountScopedVMEntry>>& lists,
                                                         const std::optional<std::string>& preferredAccountID);
  // The entry that stands for a group of entries of one VM name (none for an empty group): shell access first, then
  // ownership, then the preferred account, then the latest activity, then the smallest account id.
  static std::optional<AccountScopedVMEntry> representative(const std::vector<AccountScopedVMEntry>& group,
                                                            const std::optional<std::string>& preferredAccountID);
  // Feed order: entries with an activity date first, later dates first; otherwise by VM name, ignoring case in the
  // current locale.
  static bool sortsBefore(const AccountScopedVMEntry& a, const AccountScopedVMEntry& b);

  friend bool operator==(const AccountScopedVMEntry&, const AccountScopedVMEntry&) = default;
};

}  // namespace orvek
