// What the window does when the new-VM sheet or the new-conversation form reports success: a new VM is recorded as
// being created and opened on a new chat at once while its creation runs in the background; a chosen conversation
// target is opened.

#include <algorithm>

#include "App/Composer/NewConversation.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"

namespace orvek {

QCoro::Task<void> HomeFeedModel::vmCreateRequested(std::string name, std::vector<std::string> tags,
                                                   HomeAccountContext context) {
  if (context.syncEngine && context.syncEngine->client()) {
    auto client = context.syncEngine->client();
    co_await tasks_.guard(client->addCreatingVM(name, tags));
  }
  actions().creatingVMNames.mutate([&](auto& names) { names.insert(name); });
  // With several accounts shown together the VM's rows and detail must use the account it is created in, before
  // the service lists it.
  if (isViewingAllAccounts()) loading().vmAccountIDs.mutate([&](auto& owners) { owners[name] = context.accountID; });
  OpenedVMTarget target{name};
  target.forceNewConversation = true;
  openTarget(target);
  actions().newVMSheet.set(std::nullopt);
  startVMCreation(context, name, std::string(), tags, false);
}

void HomeFeedModel::startVMCreation(HomeAccountContext context, std::string name, std::string prompt,
                                    std::vector<std::string> tags, bool waitForAgent) {
  // Once started, the creation runs to its end even when the feed goes meanwhile.
  d->keepHandlerTask(tasks_.start([this, name, prompt, tags, context, waitForAgent]() -> QCoro::Task<void> {
    co_await orvek::createVMInBackground(d->platform_.notificationCenter(), context.api, context.syncEngine, name,
                                         prompt, tags, waitForAgent);
  }));
}

void HomeFeedModel::conversationTargetChosen(const OpenedVMTarget& target) {
  const auto& vms = loading().allVMs.peek();
  const bool listed =
      std::any_of(vms.begin(), vms.end(), [&](const VMListItem& vm) { return vm.vmName == target.vmName; });
  // The form made a new VM for this conversation: it shows as being created until the service lists it.
  if (!listed) actions().creatingVMNames.mutate([&](auto& names) { names.insert(target.vmName); });
  actions().newConvoRequest.set(std::nullopt);
  openTarget(target);
}

HomeAccountContext HomeFeedModel::newConversationContext() const {
  const auto& request = actions().newConvoRequest.peek();
  return accountContext(request ? request->initialTargetVM : std::nullopt);
}

}  // namespace orvek
