// Requests the VM screen hands back to the feed: another VM picked in its chooser, another target to show, a
// conversation link to follow, and the shown VM deleted.

#include <algorithm>

#include "App/Networking/API/APIClient.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"

namespace orvek {

void HomeFeedModel::selectChooserVM(const std::optional<OpenedVMTarget>& shown, const std::string& vmName) {
  if (shown && shown->vmName == vmName) return;
  OpenedVMTarget target;
  target.vmName = vmName;
  target.forceNewConversation = true;
  openInSelectedTab(target);
}

void HomeFeedModel::navigateToVM(const OpenedVMTarget& requested, const std::string& shownVMName,
                                 const std::string& screenAccountID) {
  OpenedVMTarget target = requested;
  // The screen's own VM is served by the screen's account, whatever the request named.
  if (target.vmName == shownVMName) target.accountID = screenAccountID;
  openInSelectedTab(target);
}

OpenPlace HomeFeedModel::linkOpenPlace(const std::optional<LinkClick>& click) const {
  if (d->tabs_->openPlace != OpenPlace::current) return d->tabs_->openPlace;
  // Only a left or middle/extra button click carries a placement; keyboard activation and right clicks open in place.
  if (!click || click->button == Qt::RightButton || click->button == Qt::NoButton) return OpenPlace::current;
  if (click->modifiers.testFlag(Qt::AltModifier)) return OpenPlace::split;
  if (click->modifiers.testFlag(Qt::ControlModifier)) return OpenPlace::newTab;
  return OpenPlace::current;
}

void HomeFeedModel::openConversationLink(const std::string& vmName, const std::string& slug,
                                         const std::optional<LinkClick>& click) {
  const auto& vms = loading().allVMs.peek();
  const auto vm = std::find_if(vms.begin(), vms.end(), [&](const VMListItem& v) { return v.vmName == vmName; });
  if (vm == vms.end() || !vm->drevanURL || vm->drevanURL->empty()) return;
  auto task = [this, vmName, slug, agentURL = *vm->drevanURL, context = accountContext(vmName),
               scopeKey = accountScopeKey(), place = linkOpenPlace(click)]() -> QCoro::Task<void> {
    co_await d->finishConversationLink(vmName, slug, agentURL, context, scopeKey, place);
  };
  routing().navigationTasks.push_back(tasks_.start(std::move(task)));
  std::erase_if(routing().navigationTasks, [](const auto& t) { return t.isFinished(); });
}

QCoro::Task<void> HomeFeedModel::Private::finishConversationLink(std::string vmName, std::string slug,
                                                                 std::string agentURL, HomeAccountContext context,
                                                                 std::string scopeKey, OpenPlace place) {
  if (!context.api) co_return;
  std::optional<std::string> conversationID;
  try {
    // The slug goes into the request path through the client's path-segment encoder.
    const auto conversation = co_await feed_.tasks_.guard(context.api->resolveConversationSlug(agentURL, slug));
    conversationID = conversation.id();
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "resolveConversationSlug");
    co_return;
  }
  // Drop the answer when the feed moved on while it was on its way.
  if (feed_.accountScopeKey() != scopeKey) co_return;
  const auto active = auth_ ? auth_->activeID() : std::nullopt;
  if (!active || *active != accountID_) co_return;
  if (feed_.accountContext(vmName).accountID != context.accountID) co_return;

  OpenedVMTarget target;
  target.vmName = vmName;
  target.conversationID = conversationID;
  if (place == OpenPlace::current) {
    feed_.openInSelectedTab(target);
    co_return;
  }
  const OpenPlace remembered = tabs_->openPlace;
  tabs_->openPlace = (place == OpenPlace::newTab && remembered == OpenPlace::split) ? OpenPlace::split : place;
  feed_.openTarget(target);
  tabs_->openPlace = remembered;
}

void HomeFeedModel::handleVMDeleted(const std::string& vmName, const HomeAccountContext& context) {
  closeOpenedTarget();
  // The tombstone is written even when the feed goes meanwhile; the feed reloads only while it lives.
  auto task = [this, scope = tasks_.ref(), vmName, context]() -> QCoro::Task<void> {
    co_await d->forgetDeletedVM(scope, context, vmName);
  };
  routing().navigationTasks.push_back(platform::TaskHandle<void>::start(std::move(task)));
  std::erase_if(routing().navigationTasks, [](const auto& t) { return t.isFinished(); });
}

QCoro::Task<void> HomeFeedModel::Private::forgetDeletedVM(platform::TaskScope::Ref scope, HomeAccountContext context,
                                                          std::string vmName) {
  // The tombstone keeps an older VM snapshot from bringing the VM back into the feed.
  if (context.syncEngine) co_await context.syncEngine->tombstoneDeletedVM(vmName);
  if (!scope.isActive()) co_return;
  co_await feed_.reload();
}

}  // namespace orvek
