// VM creation in the background, clearing the local caches, and the tabs the feed opens for the git graph and the
// sidebar's chat lists.

#include <exception>

#include "App/Composer/NewConversation.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

QCoro::Task<void> HomeFeedModel::createVMInBackground(platform::NotificationCenter& center, HomeAccountContext context,
                                                      std::string name, std::vector<std::string> tags) {
  // The new-VM sheet never sends a prompt and does not wait for the agent.
  co_await orvek::createVMInBackground(center, context.api, context.syncEngine, std::move(name), std::string(),
                                       std::move(tags), false);
}

QCoro::Task<void> HomeFeedModel::clearLocalCachesAndReload() {
  std::vector<std::shared_ptr<DrevanKitEngine>> engines;
  if (isViewingAllAccounts()) {
    for (const auto& [id, context] : loading().allAccountContexts.peek()) engines.push_back(context.syncEngine);
  } else {
    engines.push_back(d->syncEngine_);
  }
  for (const auto& engine : engines) {
    if (!engine || !engine->client()) continue;
    auto client = engine->client();
    try {
      co_await tasks_.guard(client->wipeAll());
    } catch (...) {
      platform::rethrowIfCancelled();
      // Clearing reports nothing; the reload shows what is left.
      platform::logCaughtFailure(homeFeedLog(), "wipeAll");
    }
  }
  // The reload ends without a word when the feed goes meanwhile: the notice is the feed's only while it lives.
  co_await tasks_.guard(reload());
  actions().cacheClearedNotice.set(std::string(HomeFeedActionState::kCacheClearedText));
}

void HomeFeedModel::openCommitDiffTab(const Tab& source, const std::optional<std::string>& cwd,
                                      const std::string& commit, const std::optional<std::string>& commitTo) {
  openCommitDiffTab(source, cwd, commit, commitTo, TabActions::currentMouseEvent());
}

void HomeFeedModel::openCommitDiffTab(const Tab& source, const std::optional<std::string>& cwd,
                                      const std::string& commit, const std::optional<std::string>& commitTo,
                                      const std::optional<TabActions::MouseEvent>& event) {
  OpenPlace place = OpenPlace::current;
  if (event && event->alt) {
    place = OpenPlace::split;
  } else if (event && event->ctrl) {
    place = d->tabs_->openPlace == OpenPlace::split ? OpenPlace::split : OpenPlace::newTab;
  }
  withOpenPlace(place, [&] {
    // No source conversation: the diff's machine conversation is the VM's selected chat, its title the folder's
    // base name (the VM's name without a folder).
    d->tabs_->openGit(TabKind::diff, source.vmName, source.accountID, cwd, commit, commitTo, std::nullopt);
  });
}

void HomeFeedModel::openChatTabBeside(const Tab& source, const std::string& conversationID,
                                      const std::optional<std::string>& title) {
  d->tabs_->openChat(source.vmName, source.accountID, conversationID, title);
}

}  // namespace orvek
