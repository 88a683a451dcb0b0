/*
 * Classified messages are folded left to right into display groups, and a spoken label is built
 * for each new group. Tool steps and carried messages wait in two buffers until something ends
 * their run, while other visible roles become groups at once. Each group passes through one reuse
 * test, which copies an equal earlier group or builds a new one. After the last message the caller
 * has to flush both buffers, since their contents are not in the group list until then. A restore
 * cuts the list back to a checkpoint and supplies the earlier groups for that test.
 */
#include "Transcript/ChannelMessageGroup.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "AppCore/IntegrationApprovalPush.h"
#include "Transcript/McpAppRecord.h"
#include "Platform/Failure.h"

namespace orvek {

namespace {

using Case = ChannelMessageGroupKind::Case;

// The separator goes before each piece except the first, so "a" and "b" with a blank line between
// give "a\n\nb", and no pieces give an empty string.
std::string joined(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

// displayText, thinkingText and toolResultText of each message, the non-empty ones. One message's reply or tool
// output alone is the label as it is, shared with the message.
GroupLabel textRule(const std::vector<MessageSnapshot>& messages) {
  // These are views, not copies, so the message texts must stay alive until the join at the end
  // has copied them.
  std::vector<std::string_view> pieces;
  std::shared_ptr<const std::string> single;
  for (const auto& m : messages) {
    if (!m.displayText().empty()) {
      pieces.push_back(m.displayText());
      single = m.sharedDisplayText();
    }
    if (m.thinkingText() && !m.thinkingText()->empty()) pieces.push_back(*m.thinkingText());
    if (m.toolResultText() && !m.toolResultText()->empty()) {
      pieces.push_back(*m.toolResultText());
      single = m.sharedToolResultText();
    }
  }
  // Sharing needs exactly one piece, and the pointer comparison confirms that the shared string is
  // the very buffer that piece views. A lone reasoning text leaves the shared pointer null and is
  // copied, as are two or more pieces.
  if (pieces.size() == 1 && single && single->data() == pieces.front().data()) return GroupLabel(std::move(single));
  return GroupLabel(joined(pieces, "\n\n"));
}

std::string thinkingRule(const std::vector<MessageSnapshot>& messages) {
  std::vector<std::string_view> pieces;
  for (const auto& m : messages) {
    if (m.thinkingText() && !m.thinkingText()->empty()) pieces.push_back(*m.thinkingText());
  }
  return joined(pieces, "\n\n");
}

// Without reactions this is the general text rule, which may share the message's string. With
// reactions the label is always a new string made from display texts, leaving out reasoning and
// tool output: "Hi" with two reactions reads "Hi", a blank line, then "Reactions: " and both emoji
// separated by a space.
GroupLabel userRule(const std::vector<MessageSnapshot>& messages, const std::vector<MessageUserReaction>& reactions) {
  if (reactions.empty()) return textRule(messages);
  std::vector<std::string_view> texts;
  for (const auto& m : messages) {
    if (!m.displayText().empty()) texts.push_back(m.displayText());
  }
  std::vector<std::string_view> emoji;
  for (const auto& r : reactions) emoji.push_back(r.emoji);
  return GroupLabel(joined(texts, "\n\n") + "\n\nReactions: " + joined(emoji, " "));
}

}  // namespace

GroupLabel ChannelMessageGroup::makeAccessibilityLabel(const ChannelMessageGroupKind& kind,
                                                        const std::vector<MessageSnapshot>& messages,
                                                        const MessageUserCall* call,
                                                        const std::vector<MessageUserReaction>& reactions) {
  // Divider groups are built with no messages, so the cases that read the first message test for
  // null.
  const MessageSnapshot* first = messages.empty() ? nullptr : &messages.front();
  switch (kind.value) {
    case Case::generationDivider:
    case Case::gitInfo:
    case Case::warning:
    case Case::distillStatus:
    case Case::inPlaceCompaction:
    case Case::carriedForward:
    case Case::slackEvent:
      return {};
    case Case::user:
      return userRule(messages, reactions);
    case Case::agentText:
    case Case::tools:
      return textRule(messages);
    case Case::agentThinking:
      return GroupLabel(thinkingRule(messages));
    case Case::conversationMessage: {
      if (first == nullptr) return {};
      std::string sender;
      if (auto source = first->conversationSource()) sender = source->displayName();
      return GroupLabel("Message from " + sender + "\n\n" + first->displayText());
    }
    case Case::notice:
    case Case::error:
      return first != nullptr ? GroupLabel(first->sharedDisplayText()) : GroupLabel();
    case Case::distilledHandoff: {
      if (first == nullptr) return {};
      auto info = first->distilledMessageInfo();
      return info ? GroupLabel(info->initialContent) : GroupLabel();
    }
    case Case::compactionSummary:
      if (first == nullptr) return {};
      return GroupLabel("Compaction summary\n\n" + first->compactionSummary().value_or(std::string()));
    // The label comes from the call's status and not from the message, so a null call gives an
    // empty label.
    case Case::messageUser:
      return call != nullptr ? GroupLabel(call->statusText()) : GroupLabel();
    case Case::mcpApp: {
      if (first == nullptr) return {};
      auto record = McpAppRecord::parse(first->userData());
      return record ? GroupLabel("View from " + record->qualifiedName()) : GroupLabel();
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Reuse

const ChannelMessageGroup* GroupReuse::take(const std::string& id) {
  // While ids are requested in the stored order, the cursor answers without hashing. The first
  // miss builds a map over all stored groups, including those already taken, and from then on the
  // map answers every request. With a, b, c stored, requests for a and b move the cursor to 2, a
  // request for x builds the map and returns null, and c is then found through the map.
  if (!previousByID) {
    if (cursor < previous.size() && previous[cursor].id == id) return &previous[cursor++];
    std::unordered_map<std::string, std::size_t> map;
    map.reserve(previous.size());
    // If an id occurs twice, the later index wins.
    for (std::size_t i = 0; i < previous.size(); ++i) map.insert_or_assign(previous[i].id, i);
    previousByID = std::move(map);
  }
  auto found = previousByID->find(id);
  // The pointer refers into the stored vector, so it must not be kept once that vector is replaced
  // or changed.
  return found != previousByID->end() ? &previous[found->second] : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Fold

void TranscriptFold::add(std::string id, ChannelMessageGroupKind kind, std::vector<MessageSnapshot> messages,
                         platform::Instant timestamp, std::optional<MessageUserCall> call,
                         std::vector<MessageUserReaction> reactions, std::optional<SlackEvent> slackEvent) {
  if (const ChannelMessageGroup* candidate = reuse.take(id)) {
    // Full messages are compared here, not fingerprints. Label and approval tokens are derived
    // from the compared values, so a match lets the copy carry them over unchanged. A candidate
    // that fails has still advanced the cursor, which keeps the following groups on the quick path
    // after one edited group.
    if (candidate->kind == kind && candidate->timestamp == timestamp && candidate->messageUserCall == call &&
        candidate->reactions == reactions && candidate->slackEvent == slackEvent && candidate->messages == messages) {
      groups.push_back(*candidate);
      return;
    }
  }
  ++reuse.rebuilt;
  ChannelMessageGroup group;
  group.id = std::move(id);
  group.kind = kind;
  group.timestamp = timestamp;
  group.fingerprints.reserve(messages.size());
  // Fingerprints, label and tokens are computed from the parameters before the moves below empty
  // them.
  for (const auto& m : messages) group.fingerprints.emplace_back(m);
  group.accessibilityLabel =
      ChannelMessageGroup::makeAccessibilityLabel(kind, messages, call ? &*call : nullptr, reactions);
  if (kind == Case::agentText) {
    std::vector<std::string> texts;
    texts.reserve(messages.size());
    for (const auto& m : messages) texts.push_back(m.displayText());
    group.approvalTokens = IntegrationApprovalPush::linkTokens(texts);
  }
  group.messages = std::move(messages);
  group.messageUserCall = std::move(call);
  group.reactions = std::move(reactions);
  group.slackEvent = std::move(slackEvent);
  groups.push_back(std::move(group));
}

// Flushing first puts a pending tool run ahead of this group. The suffix keeps ids distinct when
// one message yields several groups, such as "m3#thinking" and "m3#text".
void TranscriptFold::appendSingle(const MessageSnapshot& message, const char* suffix, ChannelMessageGroupKind kind) {
  flushTools();
  add(message.messageID() + suffix, kind, {message}, message.createdAt(), std::nullopt, {}, std::nullopt);
}

// Nothing is flushed here, so callers must empty the buffers first or older messages would land
// after the divider. Generation 2 starting at message m7 gives the id "gen-divider-2-m7".
void TranscriptFold::appendGenerationDivider(const MessageSnapshot& message) {
  add("gen-divider-" + std::to_string(message.generation()) + "-" + message.messageID(),
      ChannelMessageGroupKind::generationDivider(message.generation()), {}, message.createdAt(), std::nullopt, {},
      std::nullopt);
}

void TranscriptFold::flushTools() {
  if (toolBuf.empty()) return;
  // The first message names the run, so its id stays the same as more steps join. Id and timestamp
  // are read before the swap empties the buffer.
  std::string id = toolBuf.front().messageID();
  platform::Instant timestamp = toolBuf.front().createdAt();
  std::vector<MessageSnapshot> messages;
  messages.swap(toolBuf);
  add(std::move(id), Case::tools, std::move(messages), timestamp, std::nullopt, {}, std::nullopt);
}

void TranscriptFold::flushCarried() {
  if (carriedBuf.empty()) return;
  std::string id = carriedBuf.front().messageID() + "#carried";
  platform::Instant timestamp = carriedBuf.front().createdAt();
  std::vector<MessageSnapshot> messages;
  messages.swap(carriedBuf);
  add(std::move(id), Case::carriedForward, std::move(messages), timestamp, std::nullopt, {}, std::nullopt);
}

void TranscriptFold::append(const MessageSnapshot& message, const TranscriptRole& role) {
  using K = TranscriptRole::Kind;
  // A hidden message returns before any state changes, so it neither ends a tool run nor moves the
  // current generation.
  if (role.kind == K::hidden) return;
  // The first message never gets a divider because no generation is set yet. Afterwards any
  // different number counts, whether higher or lower.
  const bool newGeneration = currentGen && *currentGen != message.generation();
  if (role.kind == K::carried) {
    // Tools are flushed before a carried message is buffered, and carried messages before any
    // other visible role is handled, so this method never leaves both buffers filled.
    flushTools();
    if (newGeneration) {
      flushCarried();
      appendGenerationDivider(message);
    }
    currentGen = message.generation();
    carriedBuf.push_back(message);
    return;
  }

  // Carried messages c1 and c2 of generation 1 followed by user message u1 of generation 2 give
  // "c1#carried", the divider, then u1.
  flushCarried();
  if (newGeneration) {
    flushTools();
    appendGenerationDivider(message);
  }
  currentGen = message.generation();

  switch (role.kind) {
    case K::slackEvent:
      flushTools();
      add(message.messageID(), Case::slackEvent, {message}, message.createdAt(), std::nullopt, role.reactions,
          role.slackEvent);
      break;
    case K::user:
      flushTools();
      add(message.messageID(), Case::user, {message}, message.createdAt(), std::nullopt, role.reactions, std::nullopt);
      break;
    case K::agent:
      // One agent message can yield reasoning, text and then a call or tool step, in that order.
      // Reasoning or text ends the earlier tool run, whereas a message with just a tool step
      // extends it. A user call takes precedence, so such a message is not buffered as a tool step
      // as well.
      if (role.thinking) appendSingle(message, "#thinking", Case::agentThinking);
      if (role.text) appendSingle(message, "#text", Case::agentText);
      if (role.messageUserCall) {
        flushTools();
        add(message.messageID() + "#message-user", Case::messageUser, {message}, message.createdAt(),
            role.messageUserCall, {}, std::nullopt);
      } else if (role.tool) {
        toolBuf.push_back(message);
      }
      break;
    case K::jobNotice:
      // A job notice joins the open tool run, or starts one, and is not shown as a card of its
      // own.
      toolBuf.push_back(message);
      break;
    case K::gitInfo:
      appendSingle(message, "#gitinfo", Case::gitInfo);
      break;
    case K::warning:
      appendSingle(message, "#warning", Case::warning);
      break;
    case K::error:
      appendSingle(message, "#error", Case::error);
      break;
    case K::distillStatus:
      appendSingle(message, "#distill-status", Case::distillStatus);
      break;
    case K::distilledHandoff:
      appendSingle(message, "#distilled", Case::distilledHandoff);
      break;
    case K::compactionSummary:
      appendSingle(message, "#compaction-summary", Case::compactionSummary);
      break;
    case K::mcpApp:
      appendSingle(message, "#mcpapp", Case::mcpApp);
      break;
    case K::inPlaceCompaction:
      appendSingle(message, "#inplacecompaction", Case::inPlaceCompaction);
      break;
    case K::notice:
      appendSingle(message, "#notice", Case::notice);
      break;
    case K::conversationMessage:
      appendSingle(message, "#conversation", Case::conversationMessage);
      break;
    case K::hidden:
    case K::carried:
      break;
  }
}

void TranscriptFold::restore(const Checkpoint& checkpoint, std::vector<ChannelMessageGroup> previous) {
  // This check must precede the erase, whose start would otherwise lie past the end. A count equal
  // to the size is valid and removes nothing.
  if (checkpoint.groupCount > groups.size()) {
    platform::fatalError("TranscriptFold: checkpoint names " + std::to_string(checkpoint.groupCount) + " groups, " +
                         std::to_string(groups.size()) + " exist");
  }
  groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(checkpoint.groupCount), groups.end());
  // A checkpoint records no buffered messages, so those pending when it was taken have to be
  // appended again.
  toolBuf.clear();
  carriedBuf.clear();
  currentGen = checkpoint.currentGen;
  // Cursor, map and rebuilt count start afresh, because old indexes would not fit the new vector.
  reuse = GroupReuse{std::move(previous), 0, std::nullopt, 0};
}

}  // namespace orvek
