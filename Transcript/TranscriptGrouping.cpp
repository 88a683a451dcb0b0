/*
 * Folds the expanded messages into groups, redoing only the tail a change can reach. An update
 * first lowers the refold position for changed messages, calls, reactions and distillation
 * statuses, then rewinds the fold to the last checkpoint at or before it and appends the rest,
 * each with its classified role. The fold, the checkpoints and the newest status carry over
 * between updates, so the caller must pass the first position that changed since the previous one.
 */
#include "Transcript/TranscriptGrouping.h"

#include <algorithm>
#include <iterator>

#include "ChatModel/DistillationInfo.h"
#include "Transcript/TranscriptRole.h"

namespace orvek {

namespace {

bool sameCall(const MessageUserGrouping& a, const MessageUserGrouping& b, const std::string& id) {
  auto x = a.calls.find(id);
  auto y = b.calls.find(id);
  if ((x == a.calls.end()) != (y == b.calls.end())) return false;
  return x == a.calls.end() || x->second == y->second;
}

bool sameReactions(const MessageUserGrouping& a, const MessageUserGrouping& b, const std::string& id) {
  auto x = a.reactions.find(id);
  auto y = b.reactions.find(id);
  if ((x == a.reactions.end()) != (y == b.reactions.end())) return false;
  return x == a.reactions.end() || x->second == y->second;
}

// The first position whose role can differ between two groupings of the same view: a message's role reads only its
// own call and its own reactions, and only calls and chat messages have those.
std::optional<std::size_t> firstAffected(const std::vector<MessageSnapshot>& all, const MessageUserGrouping& a,
                                         const MessageUserGrouping& b, const MessageUserChat::Positions& positions) {
  std::optional<std::size_t> first;
  for (std::size_t p : positions.calls) {
    if (!sameCall(a, b, all[p].messageID()) || !sameReactions(a, b, all[p].messageID())) {
      first = p;
      break;
    }
  }
  // Only a chat message before the first changed call can lower the result. With that call at 7
  // and chats at 2, 5 and 9, the loop tests 2 and 5 and stops at 9. Both position lists must
  // therefore be ascending.
  for (std::size_t p : positions.chats) {
    if (first && p >= *first) break;
    if (!sameReactions(a, b, all[p].messageID())) {
      first = p;
      break;
    }
  }
  return first;
}

}  // namespace

TranscriptGrouping::Result TranscriptGrouping::update(const std::vector<MessageSnapshot>& all, std::size_t e,
                                                      std::shared_ptr<const MessageUserGrouping> given,
                                                      const MessageUserChat::Positions* positions) {
  // Nothing past the folded count has been appended yet, so the refold cannot start beyond it.
  std::size_t f = std::min(folded, e);
  if (given != messageUser) {
    if (!given || !messageUser) {
      f = 0;
    } else if (positions != nullptr && given->brief == messageUser->brief) {
      if (auto first = firstAffected(all, *messageUser, *given, *positions)) f = std::min(f, *first);
    } else if (!(*given == *messageUser)) {
      // Reached without positions or when the brief flag differs; a distinct object with equal
      // contents still costs no refold.
      f = 0;
    }
    // Stored even when the contents are equal, so that the next update with this object passes on
    // the pointer test alone.
    messageUser = std::move(given);
  }

  // The newest distillation status decides whether earlier in-progress statuses are superseded.
  bool searchAgain = f == 0 || (newestStatus && *newestStatus >= e);
  for (std::size_t i = e; !searchAgain && i < all.size(); ++i) {
    if (all[i].distillStatusInfo()) searchAgain = true;
  }
  std::optional<DistillStatusInfo> newestInfo;
  if (searchAgain) {
    newestStatus.reset();
    for (std::size_t i = all.size(); i-- > 0;) {
      if (auto info = all[i].distillStatusInfo()) {
        newestStatus = i;
        newestInfo = std::move(info);
        break;
      }
    }
    // A new newest status can change the role of any earlier one, so everything is refolded. If an
    // in-progress status at 3 was the newest and another status arrives at 10, message 3 is now
    // superseded and must become hidden.
    f = 0;
    isDistilling = newestInfo && newestInfo->status == DistillStatus::inProgress;
  } else if (!newestStatus) {
    isDistilling = false;
  }

  while (!checkpoints.empty() && checkpoints.back().input > f) checkpoints.pop_back();
  std::size_t resume = 0;
  std::size_t firstChanged = 0;
  if (!checkpoints.empty()) {
    const CheckpointEntry entry = checkpoints.back();
    // The entry is taken off because the loop below records the same position again when it
    // resumes there.
    checkpoints.pop_back();
    const std::size_t k = std::min(entry.checkpoint.groupCount, fold.groups.size());
    std::vector<ChannelMessageGroup> dropped(std::make_move_iterator(fold.groups.begin() + static_cast<std::ptrdiff_t>(k)),
                                             std::make_move_iterator(fold.groups.end()));
    fold.restore(entry.checkpoint, std::move(dropped));
    resume = entry.input;
    firstChanged = entry.checkpoint.groupCount;
  } else {
    std::vector<ChannelMessageGroup> dropped(std::make_move_iterator(fold.groups.begin()),
                                             std::make_move_iterator(fold.groups.end()));
    fold.restore(TranscriptFold::Checkpoint{0, std::nullopt}, std::move(dropped));
  }

  const MessageUserGrouping* grouping = messageUser.get();
  for (std::size_t i = resume; i < all.size(); ++i) {
    // A checkpoint holds only a group count and the current generation, not buffered messages, so
    // it is valid only between runs. With checkpoints at 0, 5 and 9, a change at 8 discards 9 and
    // resumes at 5.
    if (fold.toolBuf.empty() && fold.carriedBuf.empty()) {
      checkpoints.push_back(CheckpointEntry{i, TranscriptFold::Checkpoint{fold.groups.size(), fold.currentGen}});
    }
    bool superseded = false;
    if (!newestStatus || *newestStatus != i) {
      // Only messages that mention a distillation pay for the user-data read.
      if (auto info = all[i].distillStatusInfo()) superseded = info->status == DistillStatus::inProgress;
    }
    fold.append(all[i], TranscriptRole::classify(all[i], grouping, superseded));
  }
  // Closes a run still open at the end of the list. If messages 5 and 6 are buffered, the last
  // checkpoint is at 5, so a message appended at 7 refolds from 5 and can still join their run.
  fold.flushTools();
  fold.flushCarried();
  folded = all.size();
  return Result{firstChanged, fold.reuse.rebuilt};
}

}  // namespace orvek
