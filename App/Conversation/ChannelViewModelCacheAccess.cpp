#include "App/Conversation/ChannelViewModelCacheAccess.h"

#include "App/Recording/ComposerRecorder.h"
#include "App/Services/AppServices.h"
#include "Platform/MainQueue.h"

namespace orvek {

std::shared_ptr<ChannelViewModel> channelViewModel(ChannelViewModelCache& cache, const std::string& vmName,
                                                   const std::optional<std::string>& slot,
                                                   const std::optional<std::string>& drevanURL,
                                                   std::shared_ptr<APIClient> api,
                                                   const std::optional<std::string>& initialConversationID,
                                                   bool startsNewConversation) {
  const ChannelViewModelCache::Key key{vmName, slot};
  auto& entry = cache.byVMName()[vmName][slot.value_or(std::string())];
  auto existing = std::static_pointer_cast<ChannelViewModel>(entry.model);
  if (!existing) {
    cache.recordInitialConversation(key, initialConversationID);
    auto model = ChannelViewModel::make(vmName, drevanURL, std::move(api), cache.syncEngine(), initialConversationID,
                                        startsNewConversation, cache.services());
    entry.model = model;
    // A model that leaves the cache gives up the recording it owns (its recording ends up among the unsent ones).
    // The recorder is looked up when the model leaves: the services outlive the cache, a recorder they name may not.
    entry.releaseComposerClaim =
        [services = &cache.services(),
         owner = static_cast<ComposerRecorder::Owner>(model.get())] {
          if (ComposerRecorder *recorder = services->recording.composerRecorder)
            recorder->releaseOwner(owner);
        };
    return model;
  }
  if (drevanURL && existing->drevanURL.peek() != drevanURL) existing->drevanURL.set(drevanURL);
  const bool changed = cache.recordInitialConversation(key, initialConversationID);
  if (!changed || !initialConversationID) return existing;
  if (existing->selection().conversationID().peek() == initialConversationID) return existing;
  if (!drevanURL) return existing;
  // Selected one main-queue turn later, unless a later request (or a forget) replaced the record meanwhile.
  platform::postToMain([lifetime = cache.lifetime(), cache = &cache, key, wanted = *initialConversationID,
                        weakModel = std::weak_ptr<ChannelViewModel>(existing)] {
    if (!lifetime.isActive() || !cache->recordsInitialConversation(key, wanted)) return;
    auto model = weakModel.lock();
    if (!model || model->selection().conversationID().peek() == wanted) return;
    model->selectConversation(wanted, false);
  });
  return existing;
}

std::shared_ptr<ChannelViewModel> existingModel(ChannelViewModelCache& cache, const std::string& vmName,
                                                const std::optional<std::string>& slot) {
  auto& byVM = cache.byVMName();
  const auto vm = byVM.find(vmName);
  if (vm == byVM.end()) return nullptr;
  const auto entry = vm->second.find(slot.value_or(std::string()));
  if (entry == vm->second.end()) return nullptr;
  return std::static_pointer_cast<ChannelViewModel>(entry->second.model);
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
    const bool shows = model->selection().conversationID().peek() == conversationID;
    const bool lazy = model->composer().lazyDraftID.peek() == conversationID;
    if (lazy) {
      model->composer().lazyDraftID.set(std::nullopt);
      model->draftAutosave().cancel();
    }
    if (shows || lazy) slots.push_back(slot);
  }
  return slots;
}

}  // namespace orvek
