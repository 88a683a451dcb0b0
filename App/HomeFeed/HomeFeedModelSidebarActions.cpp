// The sidebar's actions on one VM or conversation: deleting a VM, saving tags and copying a VM.

#include "App/HomeFeed/HomeFeedModel.h"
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
  const auto& vm = vmPendingDelete.get();
  if (!vm) return std::nullopt;
  auto context = knownAccountContext(vm->vmName, std::nullopt);
  if (!context) return std::nullopt;
  return context->accountLabel;
}

void HomeFeedModel::confirmVMDeletion() {
  auto vm = vmPendingDelete.peek();
  vmPendingDelete.set(std::nullopt);
  if (!vm) return;
  const std::weak_ptr<bool> alive = alive_;
  platform::TaskHandle<void>::start([this, alive, vm = *vm]() -> QCoro::Task<void> {
    if (alive.expired()) co_return;
    co_await deleteVM(vm);
  });
}

QCoro::Task<void> HomeFeedModel::deleteVM(VMListItem vm) {
  const std::string name = vm.vmName;
  // Nothing is composed for a name that is not a valid VM name.
  if (!CommandLine::isValidVMName(name)) {
    error.set("Couldn\u2019t delete " + name + ": it is not a valid VM name.");
    co_return;
  }
  // A destructive action runs only with the account that owns the VM; when the feed cannot tell it, it refuses.
  const auto context = knownAccountContext(name, std::nullopt);
  if (!context || !context->api) {
    error.set("Couldn\u2019t delete " + name + ": the account that owns it is not known.");
    co_return;
  }
  const std::weak_ptr<bool> alive = alive_;
  {
    auto deleting = deletingVMNames.peek();
    deleting.insert(name);
    deletingVMNames.set(std::move(deleting));
  }
  auto api = context->api;
  std::optional<std::string> failure;
  try {
    co_await api->deleteVM(name);
  } catch (...) {
    failure = platform::currentErrorText();
  }
  if (alive.expired()) co_return;
  if (failure) {
    error.set("Couldn\u2019t delete " + name + ": " + *failure);
  } else {
    const auto& opened = openedVMBox.value.peek();
    if (opened && opened->vmName == name) closeOpenedTarget();
    auto overrides = storedDefaults().vmChatsOverrideSet();
    if (overrides.erase(name)) storedDefaults().setVMChatsOverrides(HomeFeedDefaults::lineList(overrides));
    auto showing = storedDefaults().vmsShowingArchivedSet();
    if (showing.erase(name)) storedDefaults().setVMsShowingArchived(HomeFeedDefaults::lineList(showing));
    if (auto engine = context->syncEngine) {
      co_await engine->tombstoneDeletedVM(name);
      if (alive.expired()) co_return;
    }
    co_await loadFeed();
    if (alive.expired()) co_return;
    co_await reload();
    if (alive.expired()) co_return;
  }
  auto deleting = deletingVMNames.peek();
  deleting.erase(name);
  deletingVMNames.set(std::move(deleting));
}

QCoro::Task<std::optional<std::string>> HomeFeedModel::saveConversationTags(TaggingTarget target,
                                                                             std::vector<std::string> tags) {
  const auto context = accountContext(target.conversation.vmName);
  if (!context.syncEngine) co_return std::optional<std::string>("Couldn't update tags: the account is not available");
  const std::weak_ptr<bool> alive = alive_;
  auto client = context.syncEngine->client();
  std::optional<std::string> failure;
  try {
    co_await client->setTags(target.drevanURL, target.conversation.conversationID, target.conversation.vmName,
                             std::move(tags));
  } catch (...) {
    failure = "Couldn't update tags: " + platform::currentErrorText();
  }
  if (failure) co_return failure;
  if (!alive.expired()) co_await loadFeed();
  co_return std::nullopt;
}

void HomeFeedModel::vmTagsSaved(const VMListItem& vm) {
  const auto context = accountContext(vm.vmName);
  const std::weak_ptr<bool> alive = alive_;
  auto engine = context.syncEngine;
  platform::TaskHandle<void>::start([this, alive, engine]() -> QCoro::Task<void> {
    if (engine) {
      try {
        co_await engine->refreshVMs();
      } catch (...) {
        // The load below shows what the cache holds.
      }
    }
    if (!alive.expired()) co_await loadFeed();
  });
}

void HomeFeedModel::vmCopyCreated(const VMListItem& source, std::string newName, std::optional<std::string> prompt) {
  const auto context = accountContext(source.vmName);
  vmCopying.set(std::nullopt);
  {
    auto creating = creatingVMNames.peek();
    creating.insert(newName);
    creatingVMNames.set(std::move(creating));
  }
  if (isViewingAllAccounts()) {
    auto ids = vmAccountIDs.peek();
    ids[newName] = context.accountID;
    vmAccountIDs.set(std::move(ids));
  }
  vmTagsSaved(source);  // the same follow-up: refresh the VM list, then load the feed
  OpenedVMTarget target;
  target.vmName = newName;
  if (prompt && !prompt->empty()) target.draft = prompt;
  openTarget(target);
}

}  // namespace orvek
