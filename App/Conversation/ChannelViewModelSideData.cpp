// The conversation's side data: draft state, subagents, queue and archived state.

#include "App/Conversation/ChannelViewModel.h"

namespace orvek {

QCoro::Task<void> ChannelViewModel::reloadDraftState(std::string id) {
  (void)id;
  co_return;
}

void ChannelViewModel::refreshSubagents() {}

void ChannelViewModel::scheduleSubagentRefresh() {}

}  // namespace orvek
