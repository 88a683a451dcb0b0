#pragma once

// The pure parts of the feed's server-side conversation search and of its status rows: the row a search hit
// becomes, the texts that name the VMs still searching or failed, and the rule that picks the placeholder an empty
// list shows.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"
#include "DrevanWire/Conversation.h"
#include "Platform/Cancellation.h"

namespace platform {
class Scheduler;
}  // namespace platform

namespace orvek {

class APIClient;

// How many hits one VM's search asks for, and how long it may take: a VM that does not answer within this short
// timeout counts as failed and the others go on.
inline constexpr int kServerSearchHitLimit = 25;
inline constexpr double kServerSearchTimeoutSeconds = 15;
inline constexpr double kServerSearchPauseSeconds = 0.3;
inline constexpr double kServerSearchSlowSeconds = 3.0;

// The conversation row of a search hit on a VM (`vm` is the listed VM, if any).
RecentConversation serverSearchRow(const DrevanWire::ConversationSearchHit& hit, const std::string& vmName,
                                   const std::string& drevanURL, const VMListItem* vm);

// The names in plain order: the first three joined with ", ", then " and N more" for the rest.
std::string feedVMNameList(const std::set<std::string>& names);

// The placeholder an empty sidebar list shows.
enum class FeedStatusPlaceholder { signedOut, unableToLoad, searching, noResults, nothingYet };

struct FeedStatusInputs {
  bool hasError = false;
  bool viewingSeveralAccounts = false;   // all accounts viewed while more than one is signed in
  bool accountTokenRejected = false;      // the feed's account is signed in with a rejected token
  bool searchPending = false;
  bool hasQueryOrFilter = false;          // a search text, or a feed filter in force
};

FeedStatusPlaceholder feedStatusPlaceholder(const FeedStatusInputs& in);

std::string signedOutDescription(const std::string& accountLabel);
std::string searchWaitingText(const std::set<std::string>& pending);
// "Couldn’t search " + names + "." when some VM failed, else the spelling hint.
std::string noResultsDescription(const std::set<std::string>& failed);

// One VM to search: the account's client, the VM, its agent URL and the words sent to it.
struct FeedVMSearchTarget {
  std::shared_ptr<APIClient> api;
  std::string vmName;
  std::string drevanURL;
  std::string words;
};

// What one VM's search gave: its hits, or the error (none for a search that was cancelled), and how long it took.
struct FeedVMSearchOutcome {
  std::string vmName;
  std::string drevanURL;
  std::vector<DrevanWire::ConversationSearchHit> hits;
  std::exception_ptr error;
  bool cancelled = false;
  double seconds = 0;
};

// Searches every target at once (each with `limit` hits and the given request timeout) and hands each outcome to
// `onOutcome` on the caller's executor in the order the VMs answer. Handing on stops when `onOutcome` returns false
// or `token` is cancelled; outcomes after that are dropped. Each outcome's time is measured on `clock`.
QCoro::Task<void> searchVMsConcurrently(platform::Scheduler& clock, std::vector<FeedVMSearchTarget> targets,
                                        int limit, std::optional<double> timeoutSeconds,
                                        std::function<bool(FeedVMSearchOutcome)> onOutcome,
                                        platform::CancellationToken token);

}  // namespace orvek
