// The service-side conversation search: after a short pause, every running VM of the accounts in view is asked at
// once with a short timeout; answers become extra conversation rows as they arrive. Each run takes a generation,
// so the answers of an older run never replace those of a newer one.

#include <cstdio>

#include "App/HomeFeed/FeedSearch.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Networking/RemoteLog.h"
#include "App/VoiceTools/VoiceSearch.h"
#include "AppCore/FeedSearchQuery.h"
#include "Platform/ErrorText.h"

namespace orvek {
namespace {

// Formats with one decimal for the log, so 2.34 gives "2.3". The buffer size passed to snprintf
// bounds the write, and a longer number would be cut off.
std::string searchSecondsText(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

}  // namespace

// Takes the next generation straight away, before the task starts, so a run still in progress
// turns stale at this call and not after the pause.
std::optional<platform::TaskHandle<void>> HomeFeedModel::runServerSearchTask(const std::string& query) {
  const std::int64_t generation = ++sidebar().serverSearchGeneration;
  return tasks_.start(
      [this, scope = tasks_.ref(), query, generation](platform::CancellationToken token) -> QCoro::Task<> {
        // Tested after each wait in this body. The scope comes first because the sidebar state
        // belongs to the feed and may be read just while the feed lives.
        auto stale = [&] {
          return !scope.isActive() || token.isCancelled() || sidebar().serverSearchGeneration != generation;
        };
        // A cancelled pause is swallowed here because the stale test right after it ends the run.
        try {
          co_await platform::sleep(platform::seconds(kServerSearchPauseSeconds), token);
        } catch (const platform::CancellationError&) {
        }
        if (stale()) co_return;
        // Old hits are cleared after the pause, so a run that is replaced while it waits leaves
        // the list alone.
        sidebar().serverSearchHits.set({});
        const FeedSearchQuery parsed(query);
        const bool allAccounts = isViewingAllAccounts();
        // The contexts are copied, since the loop below waits on each account's cache and the
        // account map may change in between.
        std::vector<HomeAccountContext> contexts;
        if (allAccounts) {
          for (const auto& [id, context] : loading().allAccountContexts.get()) contexts.push_back(context);
        } else {
          contexts.push_back(defaultAccountContext());
        }
        std::vector<FeedVMSearchTarget> targets;
        for (const auto& context : contexts) {
          // Only the VMs the cache holds as running, with shell access, are asked.
          std::vector<std::pair<std::string, std::string>> pairs;
          // An account without a sync engine yields no pairs and so adds no targets.
          if (context.syncEngine) pairs = co_await VoiceSearch::storedVMAgentURLs(*context.syncEngine);
          if (stale()) co_return;
          for (const auto& [vmName, url] : pairs) {
            if (allAccounts) {
              // A VM is searched through the account that owns it and through no other.
              const auto& owners = loading().vmAccountIDs.get();
              auto owner = owners.find(vmName);
              // A VM name with no known owner is skipped as well. If "box" is cached by accounts A
              // and B and owned by B, the pass over A drops it and the pass over B adds it, so it
              // is asked once.
              if (owner == owners.end() || owner->second != context.accountID) continue;
            }
            // The query may come out differently for each VM; no result means that this VM has
            // nothing to be asked.
            auto words = parsed.serverQuery(vmName);
            if (!words) continue;
            targets.push_back({context.api, vmName, url, *words});
          }
        }
        if (stale()) co_return;
        // Published before the requests go out, so that each outcome finds its VM in the set and
        // takes it out.
        std::set<std::string> pending;
        for (const auto& target : targets) pending.insert(target.vmName);
        sidebar().serverSearchPending.set(std::move(pending));
        sidebar().serverSearchFailed.set({});
        // Gathers the rows of all answers so far. It and the callback live in this coroutine's
        // frame, which the await at the end keeps alive while outcomes arrive.
        std::vector<RecentConversation> collected;
        std::function<bool(FeedVMSearchOutcome)> onOutcome = [&](FeedVMSearchOutcome outcome) {
          // Answers false once the run is stale or the sidebar's query has moved on, and changes
          // nothing in that case; handled outcomes answer true.
          if (stale() || sidebar().serverSearchQuery.peek() != query) return false;
          auto stillPending = sidebar().serverSearchPending.peek();
          stillPending.erase(outcome.vmName);
          sidebar().serverSearchPending.set(std::move(stillPending));
          // A cancelled VM leaves the pending set but is neither listed as failed nor searched for
          // hits.
          if (outcome.cancelled) return true;
          if (outcome.error) {
            auto failed = sidebar().serverSearchFailed.peek();
            failed.insert(outcome.vmName);
            sidebar().serverSearchFailed.set(std::move(failed));
            RemoteLog::warn("[Search] VM search failed", RemoteLog::Attributes{
                                                             {"vm", outcome.vmName},
                                                             {"seconds", searchSecondsText(outcome.seconds)},
                                                             {"error", platform::errorText(outcome.error)},
                                                         });
            return true;
          }
          // A slow answer is logged and its hits are still used.
          if (outcome.seconds > kServerSearchSlowSeconds) {
            RemoteLog::warn("[Search] slow VM search", RemoteLog::Attributes{
                                                           {"vm", outcome.vmName},
                                                           {"seconds", searchSecondsText(outcome.seconds)},
                                                           {"hits", std::to_string(outcome.hits.size())},
                                                       });
          }
          const auto& vms = loading().allVMs.peek();
          const VMListItem* vm = findListedVM(vms, outcome.vmName);
          bool added = false;
          for (const auto& hit : outcome.hits) {
            // Hits inside a child conversation are left out, as in the archived list.
            if (hit.parentConversationID) continue;
            collected.push_back(serverSearchRow(hit, outcome.vmName, outcome.drevanURL, vm));
            added = true;
          }
          // The whole collection is published, not just the new rows: after 2 hits from one VM and
          // 3 from the next, the list holds 5. An answer without usable hits publishes nothing.
          if (added) sidebar().serverSearchHits.set(collected);
          return true;
        };
        const std::optional<double> timeout = kServerSearchTimeoutSeconds;
        co_await searchVMsConcurrently(d->platform_.scheduler(), targets, kServerSearchHitLimit, timeout, onOutcome,
                                       token);
      });
}

}  // namespace orvek
