#pragma once

// The conversation models an account session keeps: one per VM and slot, made the first time they are asked for.

#include <memory>
#include <optional>
#include <string>

#include "App/Conversation/ChannelViewModel.h"
#include "App/SignIn/SessionServices.h"

namespace orvek {

class MarkdownCaches;

// The cached model of the VM and slot, or a new one kept under that key. A cached model whose agent URL differs
// from a given non-nil URL takes the new URL.
std::shared_ptr<ChannelViewModel> channelViewModel(ChannelViewModelCache& cache, const std::string& vmName,
                                                   const std::optional<std::string>& slot,
                                                   const std::optional<std::string>& drevanURL,
                                                   std::shared_ptr<APIClient> api,
                                                   const std::optional<std::string>& initialConversationID,
                                                   bool startsNewConversation, MarkdownCaches& markdownCaches);

}  // namespace orvek
