/*
 * Searches several VMs at the same time and turns what comes back into feed rows and status texts.
 * One task per target sends its outcome into a shared channel, and a single loop hands the
 * outcomes to the caller's callback as they arrive. Either the callback or the cancellation token
 * can end that loop early. The remaining functions keep no state: they build a row from a hit,
 * choose the placeholder for an empty list and word its texts.
 */
#include "App/HomeFeed/FeedSearch.h"

#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"

namespace orvek {

// `vm` may be null: the row then gets no emoji and counts as running.
RecentConversation serverSearchRow(const DrevanWire::ConversationSearchHit& hit, const std::string& vmName,
                                   const std::string& drevanURL, const VMListItem* vm) {
  RecentConversation row;
  row.conversationID = hit.conversationID;
  row.vmName = vmName;
  if (hit.slug && !hit.slug->empty()) row.title = hit.slug;
  row.updatedAt = hit.updatedAt;
  row.working = hit.working.value_or(false);
  row.model = hit.model;
  if (hit.searchSnippet) {
    std::string snippet;
    // Bytes 2 and 3 are dropped, so "a\x02b\x03c" becomes "abc". Neither occurs inside a
    // multi-byte UTF-8 character, so filtering byte by byte keeps such characters whole.
    for (char ch : *hit.searchSnippet) {
      if (ch != '\x02' && ch != '\x03') snippet += ch;
    }
    row.snippet = std::move(snippet);
  }
  row.drevanURL = drevanURL;
  if (vm) row.vmEmoji = vm->emoji;
  row.vmIsRunning = vm ? vm->status == "running" : true;
  row.isArchived = hit.archived;
  // VM "Dev" with title "Fix Login" and snippet "Bad token" gives the name "dev\nfix login" and
  // the key "dev\nfix login\nbad token". The newline keeps a one-line query from matching across
  // two parts.
  row.searchName = platform::lowercased(vmName);
  if (row.title) row.searchName += "\n" + platform::lowercased(*row.title);
  row.searchKey = row.searchName;
  if (row.snippet && !row.snippet->empty()) row.searchKey += "\n" + platform::lowercased(*row.snippet);
  return row;
}

std::string feedVMNameList(const std::set<std::string>& names) {
  const auto sorted = FeedSort::plainSorted(names);
  std::string out;
  for (std::size_t i = 0; i < sorted.size() && i < 3; ++i) {
    if (i > 0) out += ", ";
    out += sorted[i];
  }
  if (sorted.size() > 3) out += " and " + std::to_string(sorted.size() - 3) + " more";
  return out;
}

// The order of the tests is the rule: an error outranks a pending search, which outranks an empty
// result. A rejected token leads to signedOut only together with an error and outside the
// several-accounts view; with several accounts the same error gives unableToLoad.
FeedStatusPlaceholder feedStatusPlaceholder(const FeedStatusInputs& in) {
  if (in.hasError && !in.viewingSeveralAccounts && in.accountTokenRejected) return FeedStatusPlaceholder::signedOut;
  if (in.hasError) return FeedStatusPlaceholder::unableToLoad;
  if (in.searchPending) return FeedStatusPlaceholder::searching;
  if (in.hasQueryOrFilter) return FeedStatusPlaceholder::noResults;
  return FeedStatusPlaceholder::nothingYet;
}

std::string signedOutDescription(const std::string& accountLabel) {
  return "Sign in to " + accountLabel + " to see its VMs and conversations.";
}

std::string searchWaitingText(const std::set<std::string>& pending) { return "Waiting on " + feedVMNameList(pending); }

std::string noResultsDescription(const std::set<std::string>& failed) {
  if (failed.empty()) return "Check the spelling or try a new search.";
  return "Couldn\u2019t search " + feedVMNameList(failed) + ".";
}

QCoro::Task<void> searchVMsConcurrently(platform::Scheduler& clock, std::vector<FeedVMSearchTarget> targets,
                                        int limit, std::optional<double> timeoutSeconds,
                                        std::function<bool(FeedVMSearchOutcome)> onOutcome,
                                        platform::CancellationToken token) {
  if (targets.empty()) co_return;
  // Declared before `children`, so on every exit the tasks are cancelled before the channel is
  // destroyed.
  platform::AsyncChannel<FeedVMSearchOutcome> results;
  auto producer = results.producer();
  // Every VM's search is cancelled when this run ends, however it ends (handing on stopped, cancelled, failed or
  // dropped): a VM that answers later must not reach the clock, which only the run's caller keeps alive.
  struct Children {
    std::vector<platform::TaskHandle<>> tasks;
    ~Children() {
      for (auto& task : tasks) task.cancel();
    }
  } children;
  children.tasks.reserve(targets.size());
  for (auto& target : targets) {
    children.tasks.push_back(platform::TaskHandle<>::start(
        [producer, target, limit, timeoutSeconds,
         clock = &clock](platform::CancellationToken cancelled) mutable -> QCoro::Task<> {
          if (cancelled.isCancelled()) co_return;  // the run ended before this VM's turn came
          FeedVMSearchOutcome outcome;
          outcome.vmName = target.vmName;
          outcome.drevanURL = target.drevanURL;
          const auto started = clock->now();
          // A failure, a missing client included, is stored in the outcome instead of leaving the
          // task. Each VM that the run has not cancelled therefore still reports once, which lets
          // the loop below stop after as many outcomes as there are tasks.
          try {
            if (!target.api) throw std::runtime_error("The account of this VM is not available.");
            outcome.hits = co_await target.api->searchConversations(target.drevanURL, target.words, limit,
                                                                    timeoutSeconds);
          } catch (const platform::CancellationError&) {
            outcome.cancelled = true;
          } catch (...) {
            platform::logCaughtFailure(homeFeedLog(), "searchConversations");
            outcome.error = std::current_exception();
          }
          // The run ended while this VM was searched: nobody reads the outcome, and the clock may be gone.
          if (cancelled.isCancelled()) co_return;
          outcome.seconds = platform::toSeconds(clock->now() - started);
          producer.yield(std::move(outcome));
        }));
  }
  std::size_t received = 0;
  while (received < children.tasks.size()) {
    std::optional<FeedVMSearchOutcome> outcome;
    try {
      outcome = co_await results.next(token);
    } catch (const platform::CancellationError&) {
      break;
    }
    if (!outcome) break;
    ++received;
    // The token is tested first, so an outcome that arrives together with a cancellation never
    // reaches the callback.
    if (token.isCancelled() || !onOutcome(std::move(*outcome))) break;
  }
}

}  // namespace orvek
