#pragma once

// What a message group's view drew from, to tell whether the group must be drawn again: the transcript's row hosts
// keep one for the group they show.
//
//   if (!shown.matches(group, fingerprints, facts)) ...   // draw the group anew

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/ChannelMessageGroup.h"
#include "Transcript/TranscriptFacts.h"

namespace orvek {

// A group's tool results and their fingerprints, by the id of the message they answer.
using GroupToolResults = std::unordered_map<std::string, MessageSnapshot>;
using GroupToolResultFingerprints = std::unordered_map<std::string, MessageContentFingerprint>;

// What a group view drew from: the group and the facts it shows. Two memos are equal exactly when the view need not
// be drawn again: same group, same Slack names when it shows a Slack event, same owned approval cards when it has
// approval tokens, and the same result fingerprints for its messages (results themselves are never compared).
struct MessageGroupViewMemo {
  ChannelMessageGroup group;  // without its messages
  std::optional<SlackNames> slackNames;
  std::vector<std::string> ownedApprovalTokens;
  std::vector<std::pair<std::string, std::optional<MessageContentFingerprint>>> resultFingerprints;

  static MessageGroupViewMemo make(const ChannelMessageGroup& group, const GroupToolResultFingerprints& fingerprints,
                                   const TranscriptFacts& facts);
  // Whether `group` with these inputs would draw what the memo drew.
  bool matches(const ChannelMessageGroup& group, const GroupToolResultFingerprints& fingerprints,
               const TranscriptFacts& facts) const;
  friend bool operator==(const MessageGroupViewMemo& a, const MessageGroupViewMemo& b);
};

}  // namespace orvek
