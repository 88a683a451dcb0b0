#pragma once

// Facts of the whole transcript that single rows need: the names that resolve Slack ids, and which group shows
// the approval card of each integration-approval request.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChatModel/SlackEvent.h"
#include "ChatModel/SlackEventPresentation.h"

namespace orvek {

class MessageSnapshot;
struct ChannelMessageGroup;

struct TranscriptFacts {
  SlackNames slackNames;
  std::map<std::string, std::string> approvalCardOwners;  // approval token -> id of the group showing its card
  std::int64_t slackNamesVersion = 0;                     // hash of slackNames

  TranscriptFacts();

  static TranscriptFacts build(const std::vector<MessageSnapshot>& messages,
                               const std::vector<ChannelMessageGroup>& groups);
  // The same, reading Slack events only from the messages at the given ascending positions, which must include
  // every message that carries one (see mayCarrySlackEvent).
  static TranscriptFacts build(const std::vector<MessageSnapshot>& messages,
                               const std::vector<std::size_t>& slackPositions,
                               const std::vector<ChannelMessageGroup>& groups);
  // A cheap test that holds for every message with a Slack event.
  static bool mayCarrySlackEvent(const MessageSnapshot& message);

  // The group's approval tokens whose card this group shows.
  std::vector<std::string> ownedApprovalTokens(const ChannelMessageGroup& group) const;
  // The group's Slack event with the transcript-wide names; nothing for a group without one.
  std::optional<SlackEventPresentation> slackPresentation(const ChannelMessageGroup& group) const;

  friend bool operator==(const TranscriptFacts&, const TranscriptFacts&) = default;
};

}  // namespace orvek
