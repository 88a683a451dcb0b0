/*
 * Links message_user calls to the chat messages they answer or react to, and counts the reactions
 * for each target. Positions holds ascending indexes of the chat messages and calls in a message
 * list, so later steps need not scan the list again; it must describe the same list that is passed
 * along with it. The grouping constructor obtains each call from the provider, resolves its
 * target, stamps a version and then tallies reactions. A sequence ID here is the carried one when
 * a message has it, otherwise the message's own.
 */
#include "Transcript/MessageUserGrouping.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <utility>

#include "ChatModel/MessageSnapshot.h"
#include "Platform/Utf8Contains.h"
#include "DrevanWire/DrevanMessage.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

namespace MessageUserChat {

namespace {

const std::string& toolResultNeedle() {
  static const std::string needle = DrevanWire::jsonTypeNeedle(DrevanWire::ContentBlockType::toolResult);
  return needle;
}

// A decimal integer with an optional sign and digits only, within the 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate as unsigned to reach the most negative value too.
  std::uint64_t magnitude = 0;
  // The magnitude may reach 2^63 for a negative number but only 2^63 - 1 for a positive one.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : text) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot overflow. With the positive limit
    // 9223372036854775807 and magnitude 922337203685477580, a next digit 7 passes and an 8 is
    // refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // The most negative value is returned directly, because its magnitude has no positive 64-bit
    // counterpart to negate.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

// Collapses each run of whitespace to one space and drops it at both ends, so "  a \n b " gives "a
// b". The result is then cut after 200 graphemes, which keeps combined characters whole. The
// ellipsis is added only when something was cut off; exactly 200 graphemes stay as they are.
std::string oneLineExcerpt(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  std::size_t pieceStart = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (pieceStart == std::string_view::npos) return;
    if (!joined.empty()) joined += ' ';
    joined.append(text.substr(pieceStart, end - pieceStart));
    pieceStart = std::string_view::npos;
  };
  while (i < text.size()) {
    auto decoded = platform::decodeUtf8(text, i);
    // A zero decode length counts as one byte so that the loop always moves forward.
    std::size_t length = decoded.length == 0 ? 1 : decoded.length;
    if (platform::isWhitespaceOrNewline(decoded.scalar)) {
      flush(i);
    } else if (pieceStart == std::string_view::npos) {
      pieceStart = i;
    }
    i += length;
  }
  flush(text.size());

  constexpr std::size_t kLimit = 200;
  std::size_t position = 0;
  for (std::size_t count = 0; count < kLimit && position < joined.size(); ++count) {
    position = platform::nextGraphemeBoundary(joined, position);
  }
  if (position >= joined.size()) return joined;
  return joined.substr(0, position) + "\u2026";
}

}  // namespace

bool isChatMessage(const MessageSnapshot& message) {
  if (message.type() != "user") return false;
  if (message.toolUseID()) return false;
  if (message.llmData() && platform::utf8Contains(*message.llmData(), toolResultNeedle())) return false;
  const auto& userData = message.userData();
  if (!userData || userData->empty() || *userData == "{}") return true;
  // A cheap substring test before parsing: object text that mentions none of the allowed keys is
  // rejected here. A mention may also sit inside a value, so a hit still needs the parse below.
  if (userData->front() == '{') {
    bool mentionsAllowed = false;
    for (auto key : allowedUserDataKeys) {
      if (platform::utf8Contains(*userData, key)) {
        mentionsAllowed = true;
        break;
      }
    }
    if (!mentionsAllowed) return false;
  }
  auto parsed = platform::tryParseJson(*userData);
  // User data that does not parse to an object does not disqualify the message. For an object, a
  // single key outside the allowed list does.
  if (!parsed || !parsed->is_object()) return true;
  for (const auto& member : parsed->get_object()) {
    bool allowed = false;
    for (auto key : allowedUserDataKeys) {
      if (std::string_view(member.key()) == key) {
        allowed = true;
        break;
      }
    }
    if (!allowed) return false;
  }
  return true;
}

// Every failure falls back to the message's own sequence ID. The carried value must be a string of
// decimal digits with an optional sign: "42" gives 42, while the JSON number 42 is ignored. The
// substring test spares most messages the parse.
std::int64_t carriedSequenceID(const MessageSnapshot& message) {
  const auto& userData = message.userData();
  if (!userData || !platform::utf8Contains(*userData, "carried_from_sequence_id")) return message.sequenceID();
  auto parsed = platform::tryParseJson(*userData);
  if (!parsed || !parsed->is_object()) return message.sequenceID();
  const auto* value = parsed->get_object().if_contains("carried_from_sequence_id");
  if (value == nullptr || !value->is_string()) return message.sequenceID();
  return decimalInteger(value->get_string()).value_or(message.sequenceID());
}

namespace {

MessageUserDisplay replyDisplayOf(const MessageSnapshot& message, std::int64_t sequenceID) {
  MessageUserDisplay display;
  display.targetMessageID = message.messageID();
  display.targetSequenceID = sequenceID;
  std::string excerpt = oneLineExcerpt(message.displayText());
  // A blank message leaves the excerpt unset, so statusText adds no reply line with empty quotes.
  if (!excerpt.empty()) display.targetExcerpt = std::move(excerpt);
  return display;
}

}  // namespace

MessageUserDisplay replyDisplay(std::int64_t sequenceID, const std::vector<MessageSnapshot>& messages) {
  // Searches from the end, so the latest chat message wins when several share a sequence ID.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (isChatMessage(*it) && carriedSequenceID(*it) == sequenceID) return replyDisplayOf(*it, sequenceID);
  }
  return {};
}

MessageUserDisplay replyDisplay(std::int64_t sequenceID, const std::vector<MessageSnapshot>& messages,
                                const Positions& positions) {
  // The listed indexes are already known to be chat messages, so only the sequence ID is compared.
  for (auto it = positions.chats.rbegin(); it != positions.chats.rend(); ++it) {
    const MessageSnapshot& m = messages[*it];
    if (carriedSequenceID(m) == sequenceID) return replyDisplayOf(m, sequenceID);
  }
  return {};
}

// Drops the indexes at or after from and scans again from there. With chats {0, 3, 5} and from 3,
// only 0 is kept. Messages before from must be unchanged since the last update. The binary search
// needs ascending lists, which the forward scan maintains.
void Positions::update(const std::vector<MessageSnapshot>& messages, std::size_t from) {
  auto cut = [from](std::vector<std::size_t>& list) {
    list.erase(std::lower_bound(list.begin(), list.end(), from), list.end());
  };
  cut(chats);
  cut(calls);
  for (std::size_t i = from; i < messages.size(); ++i) {
    if (MessageUserCall::isCall(messages[i])) calls.push_back(i);
    if (isChatMessage(messages[i])) chats.push_back(i);
  }
}

Positions Positions::of(const std::vector<MessageSnapshot>& messages) {
  Positions positions;
  positions.update(messages, 0);
  return positions;
}

}  // namespace MessageUserChat

MessageUserTargetResolver::MessageUserTargetResolver(const std::vector<MessageSnapshot>& messages)
    : MessageUserTargetResolver(messages, MessageUserChat::Positions::of(messages)) {}

MessageUserTargetResolver::MessageUserTargetResolver(const std::vector<MessageSnapshot>& messages,
                                                     const MessageUserChat::Positions& positions) {
  ids.reserve(positions.chats.size());
  bySequence.reserve(positions.chats.size());
  for (std::size_t i : positions.chats) {
    const MessageSnapshot& m = messages[i];
    ids.insert(m.messageID());
    // try_emplace keeps the first chat message for a repeated sequence ID. A display that names a
    // known message ID is unaffected, since resolve tries that first.
    bySequence.try_emplace(MessageUserChat::carriedSequenceID(m), m.messageID());
  }
}

// An unknown message ID is not final: the sequence ID is tried next, and only when both miss is
// there no target.
std::optional<std::string> MessageUserTargetResolver::resolve(const MessageUserDisplay& display) const {
  if (display.targetMessageID && ids.count(*display.targetMessageID) > 0) return display.targetMessageID;
  if (display.targetSequenceID) {
    auto found = bySequence.find(*display.targetSequenceID);
    if (found != bySequence.end()) return found->second;
  }
  return std::nullopt;
}

MessageUserGrouping::MessageUserGrouping(const std::vector<MessageSnapshot>& messages, const ToolResults& toolResults,
                                         bool brief, const CallProvider& provider)
    : MessageUserGrouping(messages, MessageUserChat::Positions::of(messages), toolResults, brief, provider) {}

MessageUserGrouping::MessageUserGrouping(const std::vector<MessageSnapshot>& messages,
                                         const MessageUserChat::Positions& positions, const ToolResults& toolResults,
                                         bool brief, const CallProvider& provider)
    : brief(brief) {
  MessageUserTargetResolver resolver(messages, positions);
  std::vector<const MessageUserCall*> ordered;
  ordered.reserve(positions.calls.size());
  // A deque, because ordered keeps pointers to its elements and push_back on a deque does not move
  // them. Elements of the calls map stay in place as well, even when it rehashes.
  std::deque<MessageUserCall> repeated;
  std::unordered_map<std::string, const MessageUserCall*> latest;
  calls.reserve(positions.calls.size());
  for (std::size_t i : positions.calls) {
    const MessageSnapshot& m = messages[i];
    auto found = toolResults.find(m.messageID());
    const MessageSnapshot* result = found != toolResults.end() ? &found->second : nullptr;
    MessageUserCall call = provider(m, result);
    // Until the result arrives, a text reply gets its quoted target from the loaded messages. Once
    // there is a result, its own display is used.
    if (!call.hasResult && !call.text.empty() && call.replyTo) {
      call.display = MessageUserChat::replyDisplay(*call.replyTo, messages, positions);
    }
    call.targetMessageID = resolver.resolve(call.display);
    // The version is part of the hash, so it is zeroed first; otherwise a value set by the
    // provider would change the outcome for equal content. The display and target are settled
    // before this, so a change in either gives a new hash.
    call.version = 0;
    call.version = call.hashValue();
    // try_emplace leaves call untouched when the key already exists, so the other branch can still
    // move it.
    auto [it, inserted] = calls.try_emplace(m.messageID(), std::move(call));
    if (inserted) {
      ordered.push_back(&it->second);
    } else {
      // A repeated tool-use message id: every call counts in order, and the map keeps the latest.
      repeated.push_back(std::move(call));
      ordered.push_back(&repeated.back());
      latest.insert_or_assign(m.messageID(), &repeated.back());
    }
  }
  // Must run before the map is overwritten below, because ordered points at the first call stored
  // under each ID and would otherwise see the latest one in its place.
  reactions = reactionsOf(ordered, resolver);
  for (const auto& [id, call] : latest) calls.insert_or_assign(id, *call);
}

std::unordered_map<std::string, std::vector<MessageUserReaction>> MessageUserGrouping::reactionsOf(
    const std::vector<MessageUserCall>& calls, const MessageUserTargetResolver& resolver) {
  std::vector<const MessageUserCall*> pointers;
  pointers.reserve(calls.size());
  for (const auto& call : calls) pointers.push_back(&call);
  return reactionsOf(pointers, resolver);
}

std::unordered_map<std::string, std::vector<MessageUserReaction>> MessageUserGrouping::reactionsOf(
    const std::vector<const MessageUserCall*>& calls, const MessageUserTargetResolver& resolver) {
  std::unordered_map<std::string, std::vector<MessageUserReaction>> out;
  std::unordered_set<std::string> seen;
  for (const MessageUserCall* entry : calls) {
    const MessageUserCall& call = *entry;
    if (!call.hasResult || call.toolError || !call.toolUseID) continue;
    // Each tool-use ID counts once. Calls without a result, failed calls and calls without an ID
    // are skipped before this, so a pending call does not use up the ID of its finished copy.
    if (!seen.insert(*call.toolUseID).second) continue;
    if (call.reaction.empty()) continue;
    auto target = resolver.resolve(call.display);
    if (!target) continue;
    auto& list = out[*target];
    bool counted = false;
    // Equal reactions share one entry and entries keep the order of first appearance: reactions A,
    // B, A on one message give A with 2, then B with 1.
    for (auto& entry : list) {
      if (entry.emoji == call.reaction) {
        ++entry.count;
        counted = true;
        break;
      }
    }
    if (!counted) list.push_back(MessageUserReaction{call.reaction, 1});
  }
  return out;
}

}  // namespace orvek
