/*
 * Estimates how many tokens a conversation occupies, from the bytes of its content blocks. Each
 * amount is stored under a key of sequence range and tool use ID, and a running total is kept
 * beside the entries. Messages add entries; an in-place compaction later finds them by key,
 * removes them and puts in the cost of the placeholder text. Compactions must therefore be applied
 * in transcript order, after the messages they refer to.
 */
#include "ChatModel/EstimatedContext.h"

#include <cmath>
#include <limits>
#include <set>

#include "ChatModel/MessageSnapshot.h"
#include "Platform/Json.h"
#include "Platform/Numeric.h"

namespace orvek {

// Counts four bytes as a token, rounded up: 0 bytes give 0, 1 gives 1 and 5 give 2. Near the
// unsigned maximum, adding 3 would wrap, so the other branch divides first.
std::int64_t EstimatedContext::tokensForText(std::uint64_t bytes) {
  // Texts never come near 2^63 bytes; the division cannot overflow once the sum is in unsigned range.
  std::uint64_t rounded = bytes > std::numeric_limits<std::uint64_t>::max() - 3 ? bytes / 4 + 1 : (bytes + 3) / 4;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(rounded, std::numeric_limits<std::int64_t>::max()));
}

// The only place where amounts are added, which keeps the total in step with the entries. Blocks
// with an equal key accumulate, such as two text blocks of one message.
void EstimatedContext::add(const Key& key, std::int64_t tokens) {
  auto& entry = entries[key];
  entry = platform::saturatingAdd(entry, tokens);
  total = platform::saturatingAdd(total, tokens);
}

namespace {

std::uint64_t stringBytes(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return 0;
  return v->get_string().size();
}

std::string stringValue(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

bool hasMediaType(const boost::json::object& o) {
  const boost::json::value* v = o.if_contains("MediaType");
  return v != nullptr && v->is_string() && !v->get_string().empty();
}

std::optional<std::int64_t> integerValue(const boost::json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    if (v->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v->get_uint64());
  }
  if (v->is_double()) {
    double d = v->get_double();
    // Accepts a whole number written as a double, so 3.0 reads as 3 and 3.5 as nothing. The bounds
    // lie inside the signed 64-bit range, outside which the cast would be undefined.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

void EstimatedContext::addMessage(const MessageSnapshot& message) {
  if (!message.llmData()) return;
  auto parsed = platform::tryParseJson(*message.llmData());
  if (!parsed || !parsed->is_object()) return;
  const boost::json::object& object = parsed->get_object();
  if (const boost::json::value* excluded = object.if_contains("ExcludedFromContext");
      excluded != nullptr && excluded->is_bool() && excluded->get_bool()) {
    return;
  }
  const boost::json::value* content = object.if_contains("Content");
  if (content == nullptr || !content->is_array()) return;
  // All blocks are checked before the first is added, so a malformed message contributes nothing
  // rather than a part of itself.
  for (const auto& block : content->get_array()) {
    if (!block.is_object()) return;
  }
  const std::int64_t seq = message.sequenceID();
  for (const auto& value : content->get_array()) {
    const boost::json::object& block = value.get_object();
    auto type = integerValue(block.if_contains("Type"));
    // A missing or unreadable type equals none of these numbers and ends in the last branch, where
    // it is counted by its text.
    if (type == 3 || type == 4) {
      add(Key{seq, seq, {}}, tokensForText(stringBytes(block, "Thinking")));
    } else if (type == 5) {
      std::uint64_t bytes = stringBytes(block, "ToolName");
      const boost::json::value* input = block.if_contains("ToolInput");
      if (input != nullptr && !input->is_null()) {
        // When the input cannot be written out, the block still counts with the bytes of its tool
        // name.
        try {
          bytes += platform::writeJson(*input).size();
        } catch (const std::exception&) {
        }
      }
      add(Key{seq, seq, stringValue(block, "ID")}, tokensForText(bytes));
    } else if (type == 6) {
      std::int64_t images = 0;
      std::uint64_t bytes = 0;
      const boost::json::value* result = block.if_contains("ToolResult");
      bool arrayOfObjects = result != nullptr && result->is_array();
      if (arrayOfObjects) {
        // A single item that is not an object makes the whole result count as zero.
        for (const auto& item : result->get_array()) arrayOfObjects = arrayOfObjects && item.is_object();
      }
      if (arrayOfObjects) {
        for (const auto& item : result->get_array()) {
          const auto& itemObject = item.get_object();
          if (hasMediaType(itemObject)) images = platform::saturatingAdd(images, kTokensPerImage);
          // Bytes are summed over the items and rounded once: two items of one byte each cost one
          // token, not two.
          bytes += stringBytes(itemObject, "Text");
        }
      }
      add(Key{seq, seq, stringValue(block, "ToolUseID")}, platform::saturatingAdd(images, tokensForText(bytes)));
    } else {
      std::int64_t tokens = tokensForText(stringBytes(block, "Text"));
      if (hasMediaType(block)) tokens = platform::saturatingAdd(tokens, kTokensPerImage);
      add(Key{seq, seq, {}}, tokens);
    }
  }
}

// Trims run first, then squishes, then hiding. A squish can thus swallow the placeholders of trims
// within its range.
void EstimatedContext::applyInPlaceCompaction(const InPlaceCompactionInfo& info) {
  auto removeIf = [this](auto&& predicate) {
    for (auto it = entries.begin(); it != entries.end();) {
      if (predicate(it->first)) {
        // The amount leaves the total before the entry is erased, since the iterator is invalid
        // afterwards.
        total = platform::saturatingSub(total, it->second);
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  };
  for (const auto& trim : info.trims) {
    removeIf([&](const Key& k) { return k.from == trim.sequenceID && k.toolUseID == trim.toolUseID; });
    std::string placeholder =
        "[Tool output compacted: conversation_id cXXXXXX sequence_id " + std::to_string(trim.sequenceID) + "]";
    // The placeholder keeps the tool use ID, so a later trim or hide of the same tool still finds
    // it.
    add(Key{trim.sequenceID, trim.sequenceID, trim.toolUseID}, tokensForText(placeholder.size()));
  }
  for (const auto& squish : info.squishes) {
    // Only ranges lying wholly inside are removed: a squish of 10 to 20 replaces an earlier one of
    // 10 to 15 but keeps one of 5 to 12.
    removeIf([&](const Key& k) { return k.from >= squish.from && k.to <= squish.to; });
    std::string placeholder = "[Messages compacted: conversation_id cXXXXXX sequence_id " +
                              std::to_string(squish.from) + "-" + std::to_string(squish.to) + ". Summary:]\n" +
                              squish.summary;
    add(Key{squish.from, squish.to, {}}, tokensForText(placeholder.size()));
  }
  std::set<std::int64_t> hiddenSequences(info.hiddenSequenceIDs.begin(), info.hiddenSequenceIDs.end());
  std::set<std::string> hiddenTools(info.hiddenToolUseIDs.begin(), info.hiddenToolUseIDs.end());
  if (!hiddenSequences.empty() || !hiddenTools.empty()) {
    removeIf([&](const Key& k) {
      // A hidden sequence ID removes only single-message entries, so hiding 10 leaves a summary
      // that spans 10 to 20 in place.
      return (k.from == k.to && hiddenSequences.count(k.from) != 0) || hiddenTools.count(k.toolUseID) != 0;
    });
  }
}

}  // namespace orvek
