// The sidebar's actions on one VM or conversation: deleting a VM, saving tags and copying a VM.

#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/CommandLine.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/MainQueue.h"
#include "Platform/ErrorText.h"

namespace orvek {

std::optional<std::string> HomeFeedModel::vmPendingDeleteAccountLabel() const {
  const auto& vm = actions().vmPendingDelete.get();
  if (!vm) return std::nullopt;
  auto context = knownAccountContext(vm->vmName, std::nullopt);
  if (!context) return std::nullopt;
  return context->accountLabel;
}

void HomeFeedModel::confirmVMDeletion() {
  auto vm = actions().vmPendingDelete.peek();
  actions().vmPendingDelete.set(std::nullopt);
  if (!vm) return;
  tasks_.start([this, vm = *vm]() -> QCoro::Task<void> {
    co_await deleteVM(vm);
  });
}

QCoro::Task<void> HomeFeedModel::deleteVM(VMListItem vm) {
  const std::string name = vm.vmName;
  // Nothing is composed for a name that is not a valid VM name.
  if (!CommandLine::isValidVMName(name)) {
    loading().error.set("Couldn\u2019t delete " + name + ": it is not a valid VM name.");
    co_return;
  }
  // A destructive action runs only with the account that owns the VM; when the feed cannot tell it, it refuses.
  const auto context = knownAccountContext(name, std::nullopt);
  if (!context || !context->api) {
    loading().error.set("Couldn\u2019t delete " + name + ": the account that owns it is not known.");
    co_return;
  }
  {
    auto deleting = actions().deletingVMNames.peek();
    deleting.insert(name);
    actions().deletingVMNames.set(std::move(deleting));
  }
  auto api = context->api;
  std::optional<std::string> failure;
  try {
    co_await tasks_.guard(api->deleteVM(name));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "deleteVM");
    failure = platform::currentErrorText();
  }
  if (failure) {
    loading().error.set("Couldn\u2019t delete " + name + ": " + *failure);
  } else {
    const auto& opened = routing().openedVMBox.value.peek();
    if (opened && opened->vmName == name) closeOpenedTarget();
    auto overrides = storedDefaults().vmChatsOverrideSet();
    if (overrides.erase(name)) storedDefaults().setVMChatsOverrides(HomeFeedDefaults::lineList(overrides));
    auto showing = storedDefaults().vmsShowingArchivedSet();
    if (showing.erase(name)) storedDefaults().setVMsShowingArchived(HomeFeedDefaults::lineList(showing));
    if (auto engine = context->syncEngine) {
      co_await tasks_.guard(engine->tombstoneDeletedVM(name));
    }
    co_await tasks_.guard(loadFeed());
    co_await tasks_.guard(reload());
  }
  auto deleting = actions().deletingVMNames.peek();
  deleting.erase(name);
  actions().deletingVMNames.set(std::move(deleting));
}

QCoro::Task<std::optional<std::string>> HomeFeedModel::saveConversationTags(TaggingTarget target,
                                                                             std::vector<std::string> tags) {
  const auto context = accountContext(target.conversation.vmName);
  if (!context.syncEngine) co_return std::optional<std::string>("Couldn't update tags: the account is not available");
  // The tags are saved, and their outcome answered, even when the feed goes meanwhile.
  const auto scope = tasks_.ref();
  auto client = context.syncEngine->client();
  std::optional<std::string> failure;
  try {
    co_await client->setTags(target.drevanURL, target.conversation.conversationID, target.conversation.vmName,
                             std::move(tags));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "saveConversationTags");
    failure = "Couldn't update tags: " + platform::currentErrorText();
  }
  if (failure) co_return failure;
  if (scope.isActive()) co_await loadFeed();
  co_return std::nullopt;
}

void HomeFeedModel::vmTagsSaved(const VMListItem& vm) {
  const auto context = accountContext(vm.vmName);
  auto engine = context.syncEngine;
  // The account's VM list is refreshed even when the feed goes meanwhile; the feed loads only while it lives.
  platform::TaskHandle<void>::start([this, scope = tasks_.ref(), engine]() -> QCoro::Task<void> {
    if (engine) {
      try {
        co_await engine->refreshVMs();
      } catch (...) {
        // The load below shows what the cache holds.
        platform::logCaughtFailure(homeFeedLog(), "refreshVMs");
      }
    }
    if (scope.isActive()) co_await loadFeed();
  });
}

void HomeFeedModel::vmCopyCreated(const VMListItem& source, std::string newName, std::optional<std::string> prompt) {
  const auto context = accountContext(source.vmName);
  actions().vmCopying.set(std::nullopt);
  {
    auto creating = actions().creatingVMNames.peek();
    creating.insert(newName);
    actions().creatingVMNames.set(std::move(creating));
  }
  if (isViewingAllAccounts()) {
    auto ids = loading().vmAccountIDs.peek();
    ids[newName] = context.accountID;
    loading().vmAccountIDs.set(std::move(ids));
  }
  vmTagsSaved(source);  // the same follow-up: refresh the VM list, then load the feed
  OpenedVMTarget target;
  target.vmName = newName;
  if (prompt && !prompt->empty()) target.draft = prompt;
  openTarget(target);
}

}  // namespace orvek
