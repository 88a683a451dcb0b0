/*
 * Collects the transcript-wide data that single rows read. The shorter build finds the messages
 * that may hold Slack events and passes their positions to the longer one, which derives names
 * from those events and one owning group for each approval token. The per-group queries then read
 * these tables, so a group's answer can change when only another group did.
 */
#include "Transcript/TranscriptFacts.h"

#include <utility>

#include "AppCore/IntegrationApprovalPush.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/ChannelMessageGroup.h"

namespace orvek {

// Hashing the default names keeps the version in step with them from the start, instead of the
// field's own 0.
TranscriptFacts::TranscriptFacts() : slackNamesVersion(static_cast<std::int64_t>(slackNames.hashValue())) {}

bool TranscriptFacts::mayCarrySlackEvent(const MessageSnapshot& m) {
  // Searching backwards from position 0 can match only at the very start, so a long text costs no
  // full scan. A match is just a candidate: build still asks for the event and skips a message
  // without one.
  return m.type() == "user" && m.displayText().rfind("<slack_", 0) == 0;
}

TranscriptFacts TranscriptFacts::build(const std::vector<MessageSnapshot>& messages,
                                       const std::vector<ChannelMessageGroup>& groups) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (mayCarrySlackEvent(messages[i])) positions.push_back(i);
  }
  return build(messages, positions, groups);
}

TranscriptFacts TranscriptFacts::build(const std::vector<MessageSnapshot>& messages,
                                       const std::vector<std::size_t>& slackPositions,
                                       const std::vector<ChannelMessageGroup>& groups) {
  std::vector<SlackEvent> events;
  for (std::size_t i : slackPositions) {
    if (auto event = messages[i].slackEvent()) events.push_back(std::move(*event));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& group : groups) {
    // A token present in two groups yields two pairs, in group order, from which one owner is
    // chosen.
    for (const auto& token : group.approvalTokens) pairs.emplace_back(token, group.id);
  }
  TranscriptFacts facts;
  facts.slackNames = SlackNames(events);
  facts.approvalCardOwners = pairs.empty() ? std::map<std::string, std::string>{}
                                           : IntegrationApprovalPush::newestTokenOwners(pairs);
  facts.slackNamesVersion = static_cast<std::int64_t>(facts.slackNames.hashValue());
  return facts;
}

std::vector<std::string> TranscriptFacts::ownedApprovalTokens(const ChannelMessageGroup& group) const {
  std::vector<std::string> owned;
  for (const auto& token : group.approvalTokens) {
    auto found = approvalCardOwners.find(token);
    // A token owned by another group is left out here, so its card is not shown twice.
    if (found != approvalCardOwners.end() && found->second == group.id) owned.push_back(token);
  }
  return owned;
}

std::optional<SlackEventPresentation> TranscriptFacts::slackPresentation(const ChannelMessageGroup& group) const {
  if (!group.slackEvent) return std::nullopt;
  return SlackEventPresentation{*group.slackEvent, slackNames};
}

}  // namespace orvek
