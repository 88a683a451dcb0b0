#pragma once

// The VM summaries and the raw-upload list that the app keeps in the app-group settings for its share extension.
//
// Summaries are stored per account as JSON (AppCore/SharedVMCatalog.h) under "cached_vm_summaries.account." + the
// account id; the older list without an account sits under "cached_vm_summaries". One process-wide lock guards
// every read-modify-write of those lists; load() takes none (callers that need a consistent read hold lock() around
// it and release it before save(): the lock is not recursive). A second lock guards the raw-upload list.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppCore/SharedVMCatalog.h"

namespace orvek::SharedVMStore {

std::mutex& lock();
std::mutex& rawUploadLock();

// The summaries stored for an account; empty when none are stored or they do not decode. Takes no lock.
std::vector<SharedVMSummary> load(const std::string& accountID);
// Under the lock: stamps every summary with the account, keeps a stored last-activity date where the new summary has
// none, and stores the list for the account; a list whose bytes equal the stored ones is not written again.
void save(const std::vector<SharedVMSummary>& summaries, const std::string& accountID);
// Queues a save() on the store's own write thread and returns at once; queued saves run one at a time, in order.
void saveInBackground(std::vector<SharedVMSummary> summaries, std::string accountID);
// The same for a list the caller keeps too: the queued save reads the shared list, which nobody changes.
void saveInBackground(std::shared_ptr<const std::vector<SharedVMSummary>> summaries, std::string accountID);
// Blocks until every save queued so far by saveInBackground has run (at quit, and in tests).
void waitForBackgroundSaves();
// Under the lock: the summaries of every given account merged into one list (one per VM name, newest activity
// first). Only when no given account has anything stored under its key (even something that does not decode) and a
// legacy id is given, the older unscoped list joins the merge with every summary stamped with that id.
std::vector<SharedVMSummary> loadAll(const std::vector<std::string>& accountIDs,
                                     const std::optional<std::string>& legacyAccountID);
// The older unscoped list; absent when missing or it does not decode.
std::optional<std::vector<SharedVMSummary>> loadLegacy();

// Whether the agent URL is in the list of agents known to accept raw uploads (exact text).
bool isRawUploadSupported(const std::string& agentURL);
// Under the raw-upload lock: appends the agent URL to that list unless it is there.
void markRawUploadSupported(const std::string& agentURL);

}  // namespace orvek::SharedVMStore

namespace orvek::ShareSuggestions {

// Withdraws the share suggestions of the VM names that were in `previous` and are not in `current`; does nothing
// when there are none. The suggestions themselves belong to the sharing feature, which installs the handler that
// removes them (none installed: nothing to remove).
void prune(const std::set<std::string>& current, const std::set<std::string>& previous);
void setPruneHandler(std::function<void(const std::set<std::string>& withdrawn)> handler);

}  // namespace orvek::ShareSuggestions
