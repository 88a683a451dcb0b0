#pragma once

// The conversation models an account session keeps: one per VM and slot, made the first time they are asked for.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModel.h"
#include "App/SignIn/SessionServices.h"

namespace orvek {

// The cached model of the VM and slot, or a new one kept under that key (made on the cache's app services). A cached
// model whose agent URL differs from a given non-nil URL takes the new URL. The initial conversation is recorded
// under the key; when it changed from the last request (and the model shows another conversation and the agent URL
// is known) the model selects it one main-queue turn later, unless a later request replaced it by then.
std::shared_ptr<ChannelViewModel> channelViewModel(ChannelViewModelCache& cache, const std::string& vmName,
                                                   const std::optional<std::string>& slot,
                                                   const std::optional<std::string>& drevanURL,
                                                   std::shared_ptr<APIClient> api,
                                                   const std::optional<std::string>& initialConversationID,
                                                   bool startsNewConversation);

// The cached model of the VM and slot; never makes one.
std::shared_ptr<ChannelViewModel> existingModel(ChannelViewModelCache& cache, const std::string& vmName,
                                                const std::optional<std::string>& slot);

// Lets go of a draft that is being deleted: answers the slots of the VM's cached models that show the draft or
// hold it as their lazy draft (in slot order), and makes each model holding it as its lazy draft forget it and drop
// its pending autosave, so no later save brings the deleted draft back.
std::vector<std::string> releaseDraft(ChannelViewModelCache& cache, const std::string& conversationID,
                                      const std::string& vmName);

}  // namespace orvek
