#pragma once

// How a diff tab reaches the composer of a conversation: review blocks offered to the composer keeping a draft, and
// sends of a conversation's draft asked for before or while its composer shows. Main thread only.
//
//   DiffCommentDelivery delivery{key, block, false};
//   center.post(kDiffCommentDeliveryNotification, &delivery);   // a composer on `key` appends it and marks it
//   diffDraftSendRequests().insert(vm + "|" + conversationID);   // then post kDiffDraftSendNotification

#include <set>
#include <string>

namespace orvek {

inline constexpr const char* kDiffCommentDeliveryNotification = "DiffCommentDelivery";
inline constexpr const char* kDiffDraftSendNotification = "DiffDraftSend";

// Posted (as the notification's object) to offer a review block to the open composer of a chat. The composer that
// keeps the draft under `draftKey` takes the block and sets `delivered`.
struct DiffCommentDelivery {
  std::string draftKey;
  std::string block;
  bool delivered = false;
};

// The chats whose drafts were asked to be sent from a diff tab ("<vm>|<conversation id>"); the chat's composer takes
// its entry when it shows.
std::set<std::string>& diffDraftSendRequests();

}  // namespace orvek
