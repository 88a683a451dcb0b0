/*
 * Captures the inputs a message group's view was drawn from and answers whether new inputs would
 * draw the same. make copies the group without its messages and takes one fingerprint entry per
 * message. matches then tests live inputs against that copy without building a second memo, while
 * operator== compares two stored memos. Each comparison tries the group first and goes on to
 * names, tokens and fingerprints only while everything so far agrees.
 */
#include "App/Transcript/MessageGroupViewMemo.h"

#include <algorithm>

namespace orvek {

MessageGroupViewMemo MessageGroupViewMemo::make(const ChannelMessageGroup& group,
                                                const GroupToolResultFingerprints& fingerprints,
                                                const TranscriptFacts& facts) {
  MessageGroupViewMemo memo;
  // The messages take no part in what the memo tells (their changes show through the fingerprints), so a long
  // reply's text is not copied into it with them.
  memo.group.id = group.id;
  memo.group.kind = group.kind;
  memo.group.timestamp = group.timestamp;
  memo.group.fingerprints = group.fingerprints;
  memo.group.accessibilityLabel = group.accessibilityLabel;
  memo.group.messageUserCall = group.messageUserCall;
  memo.group.reactions = group.reactions;
  memo.group.approvalTokens = group.approvalTokens;
  memo.group.slackEvent = group.slackEvent;
  // Names and tokens are recorded only for groups that show them, so a change in either leaves
  // other groups' memos matching.
  if (group.slackEvent) memo.slackNames = facts.slackNames;
  if (!group.approvalTokens.empty()) memo.ownedApprovalTokens = facts.ownedApprovalTokens(group);
  memo.resultFingerprints.reserve(group.messages.size());
  for (const auto& message : group.messages) {
    const auto found = fingerprints.find(message.messageID());
    // A message without a result still gets an entry, holding nullopt, so a result that arrives
    // later differs from it and the group is drawn again.
    memo.resultFingerprints.emplace_back(
        message.messageID(),
        found == fingerprints.end() ? std::nullopt : std::optional<MessageContentFingerprint>(found->second));
  }
  return memo;
}

bool operator==(const MessageGroupViewMemo& a, const MessageGroupViewMemo& b) {
  if (!(a.group == b.group)) return false;
  if (a.group.slackEvent && !(a.slackNames == b.slackNames)) return false;
  if (!a.group.approvalTokens.empty() && a.ownedApprovalTokens != b.ownedApprovalTokens) return false;
  for (const auto& [id, fingerprint] : a.resultFingerprints) {
    const auto other = std::find_if(b.resultFingerprints.begin(), b.resultFingerprints.end(),
                                    [&id](const auto& entry) { return entry.first == id; });
    const std::optional<MessageContentFingerprint> theirs =
        other == b.resultFingerprints.end() ? std::nullopt : other->second;
    if (fingerprint != theirs) return false;
  }
  return true;
}

bool MessageGroupViewMemo::matches(const ChannelMessageGroup& next, const GroupToolResultFingerprints& fingerprints,
                                   const TranscriptFacts& facts) const {
  if (!(group == next)) return false;
  // The optional is tested before it is read: a memo with a Slack event but no recorded names
  // counts as no match.
  if (group.slackEvent && !(slackNames && *slackNames == facts.slackNames)) return false;
  if (!group.approvalTokens.empty() && ownedApprovalTokens != facts.ownedApprovalTokens(next)) return false;
  // Only ids recorded by make are looked up, so fingerprints of other messages in the map have no
  // effect here.
  for (const auto& [id, fingerprint] : resultFingerprints) {
    const auto found = fingerprints.find(id);
    const std::optional<MessageContentFingerprint> theirs =
        found == fingerprints.end() ? std::nullopt : std::optional<MessageContentFingerprint>(found->second);
    if (fingerprint != theirs) return false;
  }
  return true;
}

}  // namespace orvek
