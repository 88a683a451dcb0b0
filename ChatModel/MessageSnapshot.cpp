/*
 * Builds MessageSnapshot values, splits a message with several tool blocks into one snapshot per
 * block, and defines their equality and hash. Construction stores the fields, moves the four long
 * texts into one immutable shared block, totals the usage and then splits; from then on those
 * texts are read through the accessors, as their slots in f_ are empty. The split decodes the
 * model message and deals the display entries out by tool id. Equality and hashing cover the same
 * state, nested sub-snapshots included.
 */
#include "ChatModel/MessageSnapshot.h"

#include "ChatModel/ChatMessageRecords.h"
#include "ChatModel/UsageCounts.h"
#include <cstring>
#include <utility>

#include "Platform/Json.h"

namespace orvek {

MessageSnapshot::MessageSnapshot(Fields fields) : f_(std::move(fields)) {
  // The texts move first because makeParallelToolBlocks reads llmData and displayData through
  // texts_; contextTokens_ is set before the split because the first sub-snapshot copies it.
  shareTexts();
  contextTokens_ = usageRecordTotal(f_.usageData);
  // The stored block count gates the split, so other messages do not pay for decoding llmData
  // here.
  if (isToolUseOrResult() && f_.toolBlockCount >= 2) parallelToolBlocks_ = makeParallelToolBlocks();
}

// The braces fill Fields by position, so the order of these arguments must follow its declaration
// order.
MessageSnapshot::MessageSnapshot(
    std::string messageID, std::string conversationID, std::string vmName, std::int64_t sequenceID, std::string type,
    platform::Instant createdAt, std::optional<bool> endOfTurn, std::string displayText,
    std::optional<std::string> thinkingText, bool isToolUse, std::optional<std::string> toolName,
    std::optional<std::string> toolInputSummary, std::optional<std::string> toolUseID,
    std::optional<std::string> toolResultText, std::optional<std::string> screenshotPath,
    std::optional<std::int64_t> screenshotWidth, std::optional<std::int64_t> screenshotHeight,
    std::optional<std::string> displayData, std::optional<std::string> userData, std::optional<std::string> usageData,
    std::optional<std::string> llmData, std::int64_t generation, std::optional<std::string> otherUsageData,
    std::int64_t toolBlockCount)
    : MessageSnapshot(Fields{std::move(messageID), std::move(conversationID), std::move(vmName), sequenceID,
                             std::move(type), createdAt, endOfTurn, std::move(displayText), std::move(thinkingText),
                             isToolUse, std::move(toolName), std::move(toolInputSummary), std::move(toolUseID),
                             std::move(toolResultText), std::move(screenshotPath), screenshotWidth, screenshotHeight,
                             std::move(displayData), std::move(userData), std::move(usageData), std::move(llmData),
                             generation, std::move(otherUsageData), toolBlockCount}) {}

// Serves a default-constructed snapshot, whose texts_ is null; being static, it keeps the returned
// references valid.
const MessageSnapshot::Texts& MessageSnapshot::noTexts() noexcept {
  static const Texts none;
  return none;
}

void MessageSnapshot::shareTexts() {
  // std::exchange resets the slots in f_; a plain move would leave an optional engaged with a
  // moved-from string.
  texts_ = std::make_shared<const Texts>(Texts{std::exchange(f_.displayText, std::string()),
                                               std::exchange(f_.toolResultText, std::nullopt),
                                               std::exchange(f_.displayData, std::nullopt),
                                               std::exchange(f_.llmData, std::nullopt)});
}

std::shared_ptr<const std::string> MessageSnapshot::sharedDisplayText() const {
  if (!texts_ || texts_->displayText.empty()) return nullptr;
  // The aliasing constructor points at the string but owns the whole Texts block, so the result
  // may outlive the snapshot and keeps all four texts alive.
  return std::shared_ptr<const std::string>(texts_, &texts_->displayText);
}

std::shared_ptr<const std::string> MessageSnapshot::sharedToolResultText() const {
  if (!texts_ || !texts_->toolResultText || texts_->toolResultText->empty()) return nullptr;
  return std::shared_ptr<const std::string>(texts_, &*texts_->toolResultText);
}

std::size_t ConversationMessageSource::hashValue() const {
  Hasher h;
  h.combine(std::string_view(conversationID));
  h.combine(std::string_view(slug));
  h.combine(static_cast<std::uint64_t>(relationship));
  return static_cast<std::size_t>(h.finalize());
}

bool MessageSnapshot::isToolUseOrResult() const noexcept {
  return f_.isToolUse || (f_.type == "user" && f_.toolUseID.has_value());
}

std::optional<std::vector<std::map<std::string, AnyCodable>>> parseDisplayEntries(const std::string& text) {
  auto parsed = platform::tryParseJson(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  // One element that is not an object rejects the whole text, while an empty array passes and
  // yields an empty list.
  for (const auto& element : parsed->get_array()) {
    if (!element.is_object()) return std::nullopt;
  }
  try {
    return platform::decodeJsonValue<std::vector<std::map<std::string, AnyCodable>>>(*parsed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The non-empty text under "tool_use_id" of a display entry.
std::optional<std::string> entryToolUseID(const std::map<std::string, AnyCodable>& entry) {
  auto it = entry.find("tool_use_id");
  if (it == entry.end()) return std::nullopt;
  const std::string* s = it->second.string();
  if (s == nullptr || s->empty()) return std::nullopt;
  return *s;
}

std::optional<std::string> writeEntries(const std::vector<const std::map<std::string, AnyCodable>*>& entries) {
  if (entries.empty()) return std::nullopt;
  boost::json::array array;
  for (const auto* entry : entries) {
    boost::json::object object;
    for (const auto& [key, value] : *entry) object.insert_or_assign(key, toJson(value));
    array.push_back(std::move(object));
  }
  try {
    platform::JsonWriteOptions options;
    // Sorted keys give equal entries equal text, which matters because snapshots compare and hash
    // display data as text.
    options.sortedKeys = true;
    return platform::writeJson(array, options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<MessageSnapshot>> MessageSnapshot::makeParallelToolBlocks() const {
  if (!llmData()) return std::nullopt;
  auto message = platform::tryDecodeJson<LLMMessage>(*llmData());
  if (!message) return std::nullopt;
  // These point into message->content, so message must stay alive and unchanged until the loop
  // below ends.
  std::vector<const LLMContentBlock*> toolBlocks;
  for (const LLMContentBlock& block : message->content) {
    if (block.type == 5 || block.type == 6) toolBlocks.push_back(&block);
  }
  // The actual blocks are counted again, since toolBlockCount comes from the caller and may
  // differ.
  if (toolBlocks.size() < 2) return std::nullopt;

  std::optional<std::vector<std::map<std::string, AnyCodable>>> entries;
  if (displayData()) entries = parseDisplayEntries(*displayData());

  std::vector<MessageSnapshot> out;
  out.reserve(toolBlocks.size());
  for (std::size_t i = 0; i < toolBlocks.size(); ++i) {
    const LLMContentBlock& block = *toolBlocks[i];
    const bool first = i == 0;
    const bool isUse = block.type == 5;
    // Default construction bypasses the splitting constructor, so contextTokens_ and the shared
    // texts have to be set by hand below.
    MessageSnapshot sub;
    Fields& s = sub.f_;
    // The index keeps the ids distinct: message m7 with two blocks yields m7#t0 and m7#t1, both
    // with the parent's sequence id.
    s.messageID = f_.messageID + "#t" + std::to_string(i);
    s.conversationID = f_.conversationID;
    s.vmName = f_.vmName;
    s.sequenceID = f_.sequenceID;
    s.type = f_.type;
    s.createdAt = f_.createdAt;
    s.endOfTurn = f_.endOfTurn;
    // The reply and thinking belong to the message as a whole, so only the first block carries
    // them and they are not repeated.
    s.displayText = first ? displayText() : std::string();
    s.thinkingText = first ? f_.thinkingText : std::nullopt;
    s.isToolUse = isUse;
    std::optional<std::string> blockToolID;
    if (isUse) {
      s.toolName = block.toolName;
      s.toolInputSummary = orvek::toolInputSummary(&block);
      s.toolUseID = block.id;
      blockToolID = block.id;
    } else {
      s.toolUseID = block.toolUseID;
      s.toolResultText = orvek::toolResultText(block);
      if (auto shot = orvek::screenshot(block)) {
        s.screenshotPath = shot->path;
        s.screenshotWidth = shot->width;
        s.screenshotHeight = shot->height;
      }
      blockToolID = block.toolUseID;
    }
    if (!s.screenshotPath) {
      s.screenshotWidth.reset();
      s.screenshotHeight.reset();
    }
    if (entries) {
      std::vector<const std::map<std::string, AnyCodable>*> kept;
      for (const auto& entry : *entries) {
        auto id = entryToolUseID(entry);
        // With blocks a and b, an entry tagged b goes to b, an untagged one to the first block,
        // and one tagged c to neither.
        if (id ? (blockToolID && *id == *blockToolID) : first) kept.push_back(&entry);
      }
      s.displayData = writeEntries(kept);
    } else {
      // Display data that did not parse as entries cannot be divided, so the first block takes it
      // raw.
      s.displayData = first ? displayData() : std::nullopt;
    }
    // Usage stays with the first block so that summing over the blocks counts it once.
    if (first) {
      s.userData = f_.userData;
      s.usageData = f_.usageData;
      s.otherUsageData = f_.otherUsageData;
      sub.contextTokens_ = contextTokens_;
    }
    // Each sub-snapshot gets its own copy of the whole model message, not just its block.
    s.llmData = llmData();
    s.generation = f_.generation;
    s.toolBlockCount = 1;
    // Must follow the last text assignment, as the accessors read only the shared block.
    sub.shareTexts();
    out.push_back(std::move(sub));
  }
  return out;
}

bool operator==(const MessageSnapshot& a, const MessageSnapshot& b) {
  const auto& x = a.f_;
  const auto& y = b.f_;
  // Copies of one snapshot share their long texts: equal without reading them.
  const bool sameTexts = a.texts_ == b.texts_ ||
                         (a.displayText() == b.displayText() && a.toolResultText() == b.toolResultText() &&
                          a.displayData() == b.displayData() && a.llmData() == b.llmData());
  return x.messageID == y.messageID && x.conversationID == y.conversationID && x.vmName == y.vmName &&
         x.sequenceID == y.sequenceID && x.type == y.type && x.createdAt == y.createdAt && x.endOfTurn == y.endOfTurn &&
         x.thinkingText == y.thinkingText && x.isToolUse == y.isToolUse && x.toolName == y.toolName &&
         x.toolInputSummary == y.toolInputSummary && x.toolUseID == y.toolUseID && x.screenshotPath == y.screenshotPath &&
         x.screenshotWidth == y.screenshotWidth && x.screenshotHeight == y.screenshotHeight && x.userData == y.userData &&
         x.usageData == y.usageData && x.generation == y.generation && x.otherUsageData == y.otherUsageData &&
         a.contextTokens_ == b.contextTokens_ && x.toolBlockCount == y.toolBlockCount && sameTexts &&
         a.parallelToolBlocks_ == b.parallelToolBlocks_;
}

namespace {

// The flag keeps a missing text distinct from an empty one, as operator== does.
void feedText(Hasher& h, const std::optional<std::string>& v) {
  h.combine(v.has_value());
  if (v) h.combine(std::string_view(*v));
}
void feedInt(Hasher& h, const std::optional<std::int64_t>& v) {
  h.combine(v.has_value());
  if (v) h.combine(*v);
}

}  // namespace

// Must stay in step with operator==: a value hashed here but not compared there would let equal
// snapshots hash differently.
void MessageSnapshot::feed(Hasher& h) const {
  h.combine(std::string_view(f_.messageID));
  h.combine(std::string_view(f_.conversationID));
  h.combine(std::string_view(f_.vmName));
  h.combine(f_.sequenceID);
  h.combine(std::string_view(f_.type));
  // Equal instants give equal bits, except that 0.0 and -0.0 compare equal: hash them alike.
  double seconds = f_.createdAt.secondsSinceReference;
  if (seconds == 0) seconds = 0;
  std::uint64_t bits;
  static_assert(sizeof bits == sizeof seconds);
  // Copies the bit pattern; a cast to an integer would drop fractions of a second.
  std::memcpy(&bits, &seconds, sizeof bits);
  h.combine(bits);
  h.combine(f_.endOfTurn.has_value());
  if (f_.endOfTurn) h.combine(*f_.endOfTurn);
  h.combine(std::string_view(displayText()));
  feedText(h, f_.thinkingText);
  h.combine(f_.isToolUse);
  feedText(h, f_.toolName);
  feedText(h, f_.toolInputSummary);
  feedText(h, f_.toolUseID);
  feedText(h, toolResultText());
  feedText(h, f_.screenshotPath);
  feedInt(h, f_.screenshotWidth);
  feedInt(h, f_.screenshotHeight);
  feedText(h, displayData());
  feedText(h, f_.userData);
  feedText(h, f_.usageData);
  feedText(h, llmData());
  h.combine(f_.generation);
  feedText(h, f_.otherUsageData);
  h.combine(contextTokens_.has_value());
  if (contextTokens_) h.combine(*contextTokens_);
  h.combine(f_.toolBlockCount);
  h.combine(parallelToolBlocks_.has_value());
  if (parallelToolBlocks_) {
    h.combine(static_cast<std::uint64_t>(parallelToolBlocks_->size()));
    // Nested blocks go into the same hasher, in order, with their count fed ahead of them.
    for (const MessageSnapshot& sub : *parallelToolBlocks_) sub.feed(h);
  }
}

std::size_t MessageSnapshot::hashValue() const {
  Hasher h;
  feed(h);
  return static_cast<std::size_t>(h.finalize());
}

}  // namespace orvek
