#include "App/Conversation/ChannelViewModelCacheAccess.h"

namespace orvek {

std::shared_ptr<ChannelViewModel> channelViewModel(ChannelViewModelCache& cache, const std::string& vmName,
                                                   const std::optional<std::string>& slot,
                                                   const std::optional<std::string>& drevanURL,
                                                   std::shared_ptr<APIClient> api,
                                                   const std::optional<std::string>& initialConversationID,
                                                   bool startsNewConversation) {
  auto& entry = cache.byVMName()[vmName][slot.value_or(std::string())];
  if (auto existing = std::static_pointer_cast<ChannelViewModel>(entry.model)) {
    if (drevanURL && existing->drevanURL.peek() != drevanURL) existing->drevanURL.set(drevanURL);
    return existing;
  }
  auto model = ChannelViewModel::make(vmName, drevanURL, std::move(api), cache.syncEngine(), initialConversationID,
                                      startsNewConversation, cache.services());
  entry.model = model;
  return model;
}

std::vector<std::string> releaseDraft(ChannelViewModelCache& cache, const std::string& conversationID,
                                      const std::string& vmName) {
  std::vector<std::string> slots;
  auto& byVM = cache.byVMName();
  const auto vm = byVM.find(vmName);
  if (vm == byVM.end()) return slots;
  for (auto& [slot, entry] : vm->second) {
    auto model = std::static_pointer_cast<ChannelViewModel>(entry.model);
    if (!model) continue;
    const bool shows = model->conversationID().peek() == conversationID;
    const bool lazy = model->lazyDraftID.peek() == conversationID;
    if (lazy) {
      model->lazyDraftID.set(std::nullopt);
      model->draftAutosave().cancel();
    }
    if (shows || lazy) slots.push_back(slot);
  }
  return slots;
}

}  // namespace orvek
