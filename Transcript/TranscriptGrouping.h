#pragma once

// The grouping stage: folds the expanded messages into message groups, resuming from a checkpoint at or before
// the first changed message, and tracks the newest distillation status.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Transcript/ChannelMessageGroup.h"
#include "Transcript/MessageUserGrouping.h"

namespace orvek {

struct TranscriptGrouping {
  struct CheckpointEntry {
    std::size_t input = 0;  // position in the expanded list at which both fold buffers were empty
    TranscriptFold::Checkpoint checkpoint;
  };

  struct Result {
    std::size_t firstChangedGroup = 0;
    std::int64_t rebuilt = 0;
  };

  TranscriptFold fold;
  std::vector<CheckpointEntry> checkpoints;
  std::shared_ptr<const MessageUserGrouping> messageUser;
  std::size_t folded = 0;
  std::optional<std::size_t> newestStatus;
  bool isDistilling = false;

  const std::vector<ChannelMessageGroup>& groups() const noexcept { return fold.groups; }

  // Regroups from expanded position `from` on with the given message-to-user grouping (null when off). The same
  // grouping object as last time needs no comparison. With the positions of the chat messages and calls of `all`, a
  // changed grouping refolds only from the first message whose call or reactions changed, else from the start.
  Result update(const std::vector<MessageSnapshot>& all, std::size_t from,
                std::shared_ptr<const MessageUserGrouping> messageUser,
                const MessageUserChat::Positions* positions = nullptr);
  Result update(const std::vector<MessageSnapshot>& all, std::size_t from, const MessageUserGrouping* messageUser) {
    return update(all, from,
                  messageUser != nullptr ? std::make_shared<const MessageUserGrouping>(*messageUser) : nullptr);
  }
};

}  // namespace orvek
