// The feed's loading calls, run by its HomeFeedLoader.

#include "App/HomeFeed/HomeFeedModelPrivate.h"

namespace orvek {

// The generation, scope key and token go to the loader unchanged, and its answer comes back as is.
// The model keeps no second copy of the rule for a cache load being current, so a change to it
// belongs in the loader.
bool HomeFeedModel::isCacheLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                                            const platform::CancellationToken& token) const {
  return d->loader.isCacheLoadStillCurrent(generation, scopeKey, token);
}

// The counterpart of the cache check for loads in general. The loader has a separate method for
// each, so a caller has to pick the one that matches the kind of load it is running.
bool HomeFeedModel::isLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                                       const platform::CancellationToken& token) const {
  return d->loader.isLoadStillCurrent(generation, scopeKey, token);
}

QCoro::Task<void> HomeFeedModel::loadFeed() { return d->loader.loadFeed(); }

// This is a plain function that hands back the loader's task, not a coroutine of its own. The
// token is moved into the loader's call, so it must not be read here afterwards.
QCoro::Task<void> HomeFeedModel::loadFeed(platform::CancellationToken token, bool whole) {
  return d->loader.loadFeed(std::move(token), whole);
}

QCoro::Task<void> HomeFeedModel::Private::loadFeedOfAllAccounts(std::int64_t generation, std::string scopeKey,
                                                                platform::CancellationToken token) {
  return loader.loadFeedOfAllAccounts(generation, std::move(scopeKey), std::move(token));
}

// Both lists are taken by value and moved on, so a caller that moves them in pays for no copy of
// the rows.
void HomeFeedModel::applyFeed(std::vector<VMListItem> vms, std::vector<RecentFeedItem> items, HomeFeedStats counters) {
  d->loader.applyFeed(std::move(vms), std::move(items), counters);
}

QCoro::Task<void> HomeFeedModel::reload() { return d->loader.reload(); }

// The variant for callers that hold a token. The foreground and wake handlers use the one without
// a token and wrap it in the feed's task guard instead.
QCoro::Task<void> HomeFeedModel::reload(platform::CancellationToken token) {
  return d->loader.reload(std::move(token));
}

DrevanKit::ListRefreshBound HomeFeedModel::Private::launchListRefreshBound() const {
  return loader.launchListRefreshBound();
}

void HomeFeedModel::noteShownVMRows(const std::vector<std::string>& vmNames) { d->loader.noteShownVMRows(vmNames); }

int HomeFeedModel::Private::closeTabsOfGoneVMs() { return loader.closeTabsOfGoneVMs(); }

QCoro::Task<void> HomeFeedModel::Private::reloadAllAccounts(std::int64_t generation, std::string scopeKey,
                                                            platform::CancellationToken token) {
  return loader.reloadAllAccounts(generation, std::move(scopeKey), std::move(token));
}

QCoro::Task<void> HomeFeedModel::Private::rebuildAccountContexts() { return loader.rebuildAccountContexts(); }

// Mode and query are read at the moment of the call, so modeChanged can call this without passing
// either. The mode is compared in its raw stored form, and a value other than the conversations
// one, including an unset mode, resets the search. With the conversations mode and the query
// "disk", a search for "disk" starts; an empty query is handed over in the same way.
void HomeFeedModel::runSearchStep() {
  if (sidebar().sceneModeRaw.peek() == rawValue(HomeMode::conversations)) {
    startServerSearch(sidebar().searchQuery.peek());
  } else {
    resetServerSearch();
  }
}

QCoro::Task<void> HomeFeedModel::runScopeTask(platform::CancellationToken token) {
  return d->loader.runScopeTask(std::move(token));
}

void HomeFeedModel::startScopeTask() { d->loader.startScopeTask(); }

void HomeFeedModel::resetForScopeChange() { d->loader.resetForScopeChange(); }

void HomeFeedModel::Private::resetFeedState() { loader.resetFeedState(); }

void HomeFeedModel::Private::scheduleFeedReload() { loader.scheduleFeedReload(); }

void HomeFeedModel::handleStoreSave(const platform::Notification& note) { d->loader.handleStoreSave(note); }

void HomeFeedModel::rejectedTokensChanged(const std::set<std::string>& before, const std::set<std::string>& after) {
  d->loader.rejectedTokensChanged(before, after);
}

void HomeFeedModel::openedTargetChanged(const std::optional<OpenedVMTarget>& before,
                                        const std::optional<OpenedVMTarget>& after) {
  d->loader.openedTargetChanged(before, after);
}

bool HomeFeedModel::Private::vmBelongsToAccountContext(const std::string& vmName,
                                                       const HomeAccountContext& context) const {
  return loader.vmBelongsToAccountContext(vmName, context);
}

// The foreground and wake handlers await this after reload() has finished, so it works on the feed
// as that reload left it. Keep that order when adding another caller.
QCoro::Task<void> HomeFeedModel::refreshOnActivation() { return d->loader.refreshOnActivation(); }

}  // namespace orvek
