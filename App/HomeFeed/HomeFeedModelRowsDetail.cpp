// The VM screen of a detail page: the key that decides when it is built again, the conversation model it shows, the
// callbacks it is wired with, and the window's sidebar toggle it offers.

#include <algorithm>

#include "App/Conversation/ChannelViewModelCacheAccess.h"
#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/VM/Detail/VMDetailInputs.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/ShellController.h"
#include "App/SignIn/AuthManager.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/MarkdownTableView.h"

namespace orvek {

VMDetailKey HomeFeedModel::vmDetailKey(const OpenedVMTarget& target, const HomeAccountContext& context,
                                       const std::optional<std::string>& channelSlot) const {
  VMDetailKey key;
  key.target = target;
  key.showsAllAccounts = isViewingAllAccounts();
  // With several accounts in view the same name may be listed by two accounts: look in the context's own list.
  const std::vector<VMListItem>* list = &loading().allVMs.get();
  static const std::vector<VMListItem> kNoVMs;
  if (key.showsAllAccounts) {
    const auto& byAccount = loading().accountVMs.get();
    auto it = byAccount.find(context.accountID);
    list = it == byAccount.end() ? &kNoVMs : &it->second;
  }
  auto found =
      std::find_if(list->begin(), list->end(), [&](const VMListItem& vm) { return vm.vmName == target.vmName; });
  key.vm = found == list->end() ? placeholderVMListItem(target.vmName) : *found;
  key.accountID = context.accountID;
  if (d->auth_) key.token = d->auth_->mirroredToken(context.accountID);
  if (auto tab = d->tabs_->selectedTab()) key.tabTitle = tab->toolTabTitle();
  key.channelSlot = channelSlot;
  return key;
}

std::shared_ptr<ChannelViewModel> HomeFeedModel::vmDetailChannel(const VMDetailKey& key,
                                                                const HomeAccountContext& context) {
  if (!context.channelViewModelCache) return nullptr;
  const OpenedVMTarget& target = key.target;
  const bool hasDraft = target.draft.has_value();
  const bool startsNew = !target.conversationID && (target.forceNewConversation || hasDraft);
  auto model = channelViewModel(*context.channelViewModelCache, key.vm.vmName, key.channelSlot, key.vm.drevanURL,
                                context.api, target.conversationID, startsNew);
  // Each new-conversation request on a VM keeps its own draft: the salt names the draft's scope.
  if (!target.conversationID && target.forceNewConversation && !hasDraft && target.salt != 0 &&
      !model->selection().conversationID().peek()) {
    const std::string scope = std::to_string(target.salt);
    if (model->composer().newChatDraftScope.peek() != scope) model->composer().newChatDraftScope.set(scope);
  }
  return model;
}

VMDetailInputs HomeFeedModel::vmDetailInputs(const VMDetailKey& key, const HomeAccountContext& context) {
  VMDetailInputs in;
  in.key = key;
  in.context = context;
  in.channelViewModel = vmDetailChannel(key, context);
  // The callbacks outlive nothing: each is bound to the feed's scope and does nothing once the feed is gone.
  auto guarded = [this](auto body) {
    return tasks_.bind([this, body](auto&&... args) { body(*this, std::forward<decltype(args)>(args)...); });
  };
  in.onToggleSplitSidebar = guarded([](HomeFeedModel& m) { m.toggleWindowSidebar(); });
  const std::string shownVM = key.vm.vmName;
  const std::string accountID = context.accountID;
  in.onNavigateToVM = guarded([shownVM, accountID](HomeFeedModel& m, const OpenedVMTarget& requested) {
    m.navigateToVM(requested, shownVM, accountID);
  });
  if (key.showsAllAccounts) {
    in.onNavigateToConversationLink = guarded([](HomeFeedModel& m, const std::string& vm, const std::string& slug) {
      m.openConversationLink(vm, slug, std::nullopt);
    });
  }
  in.onDeleted = guarded([shownVM, context](HomeFeedModel& m) { m.handleVMDeleted(shownVM, context); });
  in.vmChooser.listCandidates = [scope = tasks_.ref(), this]() -> std::vector<FeedSort::VMChoice> {
    if (!scope.isActive()) return {};
    return FeedSort::vmChooserCandidates(visibleFeed(), loading().allVMs.peek());
  };
  const OpenedVMTarget shown = key.target;
  in.vmChooser.onSelect = guarded([shown](HomeFeedModel& m, const std::string& vm) { m.selectChooserVM(shown, vm); });
  in.vmChooser.onNewVM = guarded([](HomeFeedModel& m) { m.createVM(); });
  return in;
}

void HomeFeedModel::toggleWindowSidebar() {
  MainWindow* window = d->env_.window ? d->env_.window() : nullptr;
  if (!window || !window->shell().controller) return;
  window->shell().controller->toggleSidebar();
}

}  // namespace orvek
