#pragma once

// The app-side value of one conversation message, as the chat views and the transcript derivation see it. The
// agent's raw JSON texts travel unparsed; the facts views need are derived on demand, each behind a cheap byte
// search of the raw text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChatModel/ChatMessageRecords.h"
#include "ChatModel/DistillationInfo.h"
#include "ChatModel/Hashing.h"
#include "ChatModel/OutputIframeData.h"
#include "ChatModel/SlackEvent.h"
#include "DrevanWire/MessageUserData.h"
#include "Platform/Instant.h"

namespace orvek {

// A message posted on behalf of another conversation (a subagent of this one, or its parent).
struct ConversationMessageSource {
  enum class Relationship { subagent, parent };

  std::string conversationID;
  std::string slug;
  Relationship relationship = Relationship::subagent;

  // The slug, or the conversation id when the slug is empty.
  const std::string& displayName() const noexcept { return slug.empty() ? conversationID : slug; }

  std::size_t hashValue() const;

  friend bool operator==(const ConversationMessageSource&, const ConversationMessageSource&) = default;
};

class MessageSnapshot {
 public:
  // The constructor's fields, for designated initialisers: every field but contextTokens and parallelToolBlocks.
  struct Fields {
    std::string messageID;
    std::string conversationID;
    std::string vmName;
    std::int64_t sequenceID = 0;
    std::string type;
    platform::Instant createdAt;
    std::optional<bool> endOfTurn;
    std::string displayText;
    std::optional<std::string> thinkingText;
    bool isToolUse = false;
    std::optional<std::string> toolName;
    std::optional<std::string> toolInputSummary;
    std::optional<std::string> toolUseID;
    std::optional<std::string> toolResultText;
    std::optional<std::string> screenshotPath;
    std::optional<std::int64_t> screenshotWidth;
    std::optional<std::int64_t> screenshotHeight;
    std::optional<std::string> displayData;
    std::optional<std::string> userData;
    std::optional<std::string> usageData;
    std::optional<std::string> llmData;
    std::int64_t generation = 0;
    std::optional<std::string> otherUsageData;
    std::int64_t toolBlockCount = 0;
  };

  MessageSnapshot() = default;
  // Stores the fields, computes contextTokens from usageData, and splits a tool message with several tool blocks
  // into one sub-snapshot per block.
  explicit MessageSnapshot(Fields fields);
  MessageSnapshot(std::string messageID, std::string conversationID, std::string vmName, std::int64_t sequenceID,
                  std::string type, platform::Instant createdAt, std::optional<bool> endOfTurn, std::string displayText,
                  std::optional<std::string> thinkingText, bool isToolUse, std::optional<std::string> toolName,
                  std::optional<std::string> toolInputSummary, std::optional<std::string> toolUseID,
                  std::optional<std::string> toolResultText, std::optional<std::string> screenshotPath,
                  std::optional<std::int64_t> screenshotWidth, std::optional<std::int64_t> screenshotHeight,
                  std::optional<std::string> displayData, std::optional<std::string> userData,
                  std::optional<std::string> usageData, std::optional<std::string> llmData, std::int64_t generation,
                  std::optional<std::string> otherUsageData, std::int64_t toolBlockCount);

  const std::string& id() const noexcept { return f_.messageID; }
  const std::string& messageID() const noexcept { return f_.messageID; }
  const std::string& conversationID() const noexcept { return f_.conversationID; }
  const std::string& vmName() const noexcept { return f_.vmName; }
  std::int64_t sequenceID() const noexcept { return f_.sequenceID; }
  const std::string& type() const noexcept { return f_.type; }
  platform::Instant createdAt() const noexcept { return f_.createdAt; }
  const std::optional<bool>& endOfTurn() const noexcept { return f_.endOfTurn; }
  const std::string& displayText() const noexcept { return texts().displayText; }
  const std::optional<std::string>& thinkingText() const noexcept { return f_.thinkingText; }
  bool isToolUse() const noexcept { return f_.isToolUse; }
  const std::optional<std::string>& toolName() const noexcept { return f_.toolName; }
  const std::optional<std::string>& toolInputSummary() const noexcept { return f_.toolInputSummary; }
  const std::optional<std::string>& toolUseID() const noexcept { return f_.toolUseID; }
  const std::optional<std::string>& toolResultText() const noexcept { return texts().toolResultText; }
  // The reply's and the tool output's text as a pointer that shares the snapshot's own copy (null when empty or
  // absent), for a value made of that text alone to hold it without a copy.
  std::shared_ptr<const std::string> sharedDisplayText() const;
  std::shared_ptr<const std::string> sharedToolResultText() const;
  const std::optional<std::string>& screenshotPath() const noexcept { return f_.screenshotPath; }
  const std::optional<std::int64_t>& screenshotWidth() const noexcept { return f_.screenshotWidth; }
  const std::optional<std::int64_t>& screenshotHeight() const noexcept { return f_.screenshotHeight; }
  const std::optional<std::string>& displayData() const noexcept { return texts().displayData; }
  const std::optional<std::string>& userData() const noexcept { return f_.userData; }
  const std::optional<std::string>& usageData() const noexcept { return f_.usageData; }
  const std::optional<std::string>& llmData() const noexcept { return texts().llmData; }
  std::int64_t generation() const noexcept { return f_.generation; }
  const std::optional<std::string>& otherUsageData() const noexcept { return f_.otherUsageData; }
  const std::optional<std::uint64_t>& contextTokens() const noexcept { return contextTokens_; }
  std::int64_t toolBlockCount() const noexcept { return f_.toolBlockCount; }
  const std::optional<std::vector<MessageSnapshot>>& parallelToolBlocks() const noexcept { return parallelToolBlocks_; }
  void setParallelToolBlocks(std::optional<std::vector<MessageSnapshot>> blocks) {
    parallelToolBlocks_ = std::move(blocks);
  }

  // A tool call, or a user message that carries a tool result.
  bool isToolUseOrResult() const noexcept;
  // One sub-snapshot per tool block of the model message, or nothing when there are fewer than two.
  std::optional<std::vector<MessageSnapshot>> makeParallelToolBlocks() const;

  // Facts derived from the raw texts.
  std::optional<ConversationMessageSource> conversationSource() const;
  std::optional<DrevanWire::MessageNotice> notice() const;
  std::optional<DistilledMessageInfo> distilledMessageInfo() const;
  std::optional<DistillStatusInfo> distillStatusInfo() const;
  bool hasDistillStatus() const { return distillStatusInfo().has_value(); }
  std::optional<OutputIframeData> outputIframe() const;
  bool isRetryableError() const;
  // The subagent conversation a tool message started: (conversation id, slug).
  std::optional<std::pair<std::string, std::string>> subagentConversation() const;
  bool isInPlaceCompaction() const noexcept { return f_.type == "inplacecompaction"; }
  bool isCompactInPlaceCall() const noexcept { return f_.isToolUse && f_.toolName == "compact_in_place"; }
  std::optional<std::string> compactionSummary() const;
  bool isCompactionCarried() const noexcept;
  std::optional<std::string> contextNudgeText() const;
  std::optional<SlackEvent> slackEvent() const;

  std::size_t hashValue() const;

  friend bool operator==(const MessageSnapshot& a, const MessageSnapshot& b);

 private:
  void feed(Hasher& h) const;

  // The long texts of a message (its reply, a tool's output, the raw model message), shared by the snapshot's
  // copies: the model, its derivation, the rows' groups and their views each hold one, and a conversation of
  // thousands of long replies would otherwise hold each text as many times over.
  struct Texts {
    std::string displayText;
    std::optional<std::string> toolResultText;
    std::optional<std::string> displayData;
    std::optional<std::string> llmData;
  };
  const Texts& texts() const noexcept { return texts_ ? *texts_ : noTexts(); }
  static const Texts& noTexts() noexcept;
  // Moves the long texts of `f_` into the shared block.
  void shareTexts();

  Fields f_;
  std::shared_ptr<const Texts> texts_;
  std::optional<std::uint64_t> contextTokens_;
  std::optional<std::vector<MessageSnapshot>> parallelToolBlocks_;
};

// Parses display data into its entries: a JSON array of objects, or nothing for any other text.
std::optional<std::vector<std::map<std::string, DrevanWire::AnyCodable>>> parseDisplayEntries(const std::string& text);

}  // namespace orvek

template <>
struct std::hash<orvek::ConversationMessageSource> {
  std::size_t operator()(const orvek::ConversationMessageSource& s) const { return s.hashValue(); }
};
template <>
struct std::hash<orvek::MessageSnapshot> {
  std::size_t operator()(const orvek::MessageSnapshot& m) const { return m.hashValue(); }
};
