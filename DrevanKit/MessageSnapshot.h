/*
 * These are value types whose equality compares their fields. A snapshot keeps its JSON parts as
 * unparsed text, and its methods read them only when asked, returning the small info and reference
 * structs. The fingerprint is built from a snapshot and replaces the long texts with counts and
 * hashes, so it can be kept and compared without holding those texts.
 */
#pragma once

// The store's value of one cached message, and the small values computed from it on demand: the
// content fingerprint, the distillation state and hand-off, and the sub-conversation it points to.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Instant.h"

namespace DrevanWire {
// A declaration is enough here, since the message is only passed by reference.
struct DrevanMessage;
}

namespace DrevanKit {

enum class DistillStatus { inProgress, complete, error };
// The returned view points at a string literal, so it stays valid for the whole run.
std::string_view rawValue(DistillStatus status);
std::optional<DistillStatus> distillStatusFromRawValue(std::string_view raw);

struct DistillStatusInfo {
  DistillStatus status = DistillStatus::inProgress;
  // Empty when the user data names no source.
  std::string sourceSlug;
  friend bool operator==(const DistillStatusInfo&, const DistillStatusInfo&) = default;
};

struct DistilledMessageInfo {
  // Not empty when it comes from distilledMessageInfo(), which gives no value without a path; the
  // content beside it may be empty.
  std::string filePath;
  std::string initialContent;
  friend bool operator==(const DistilledMessageInfo&, const DistilledMessageInfo&) = default;
};

// A message's user data read for distillation; every key optional text.
struct DistillUserData {
  // The field names are the JSON keys themselves. Decoding keeps any status text;
  // distillStatusInfo() is what turns down an unknown one.
  std::optional<std::string> distill_status;
  std::optional<std::string> source_slug;
  std::optional<std::string> distilled;
  std::optional<std::string> distillation_file;
  std::optional<std::string> distillation_content;

  // Absent when the text is not a JSON object or a known key holds anything but text or null.
  static std::optional<DistillUserData> decode(const std::string& userData);
};

struct SubagentConversationRef {
  std::string conversationID;
  std::string slug;
  friend bool operator==(const SubagentConversationRef&, const SubagentConversationRef&) = default;
};

struct MessageSnapshot {
  std::string messageID;
  std::string conversationID;
  std::string vmName;
  std::int64_t sequenceID = 0;
  std::string type;
  platform::Instant createdAt;
  // Absent and false are distinct here, but the fingerprint treats them alike.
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
  // Read by subagentConversation(), which accepts only a JSON array made up of objects.
  std::optional<std::string> displayData;
  std::optional<std::string> userData;
  std::optional<std::string> usageData;
  std::optional<std::string> otherUsageData;
  std::optional<std::string> llmData;
  std::int64_t generation = 1;
  std::int64_t toolBlockCount = 0;

  const std::string& id() const { return messageID; }

  static MessageSnapshot fromMessage(const DrevanWire::DrevanMessage& message, const std::string& vmName);

  std::optional<SubagentConversationRef> subagentConversation() const;
  std::optional<DistillStatusInfo> distillStatusInfo() const;
  // Parses the user data on every call, so code that also needs the value should call
  // distillStatusInfo() once and test that.
  bool hasDistillStatus() const { return distillStatusInfo().has_value(); }
  std::optional<DistilledMessageInfo> distilledMessageInfo() const;

  friend bool operator==(const MessageSnapshot&, const MessageSnapshot&) = default;
};

// Equal fingerprints do not mean equal snapshots: a change to createdAt, toolUseID or usageData
// alone leaves the fingerprint as it was. A newly displayed field must be added here and in the
// constructor to be noticed.
struct MessageContentFingerprint {
  std::string messageID;
  std::int64_t sequenceID = 0;
  bool endOfTurn = false;
  std::int64_t displayTextCount = 0;
  std::uint64_t displayTextHash = 0;
  std::int64_t thinkingTextCount = 0;
  std::uint64_t thinkingTextHash = 0;
  std::int64_t toolResultTextCount = 0;
  std::uint64_t toolResultTextHash = 0;
  std::string screenshotPath;
  bool isToolUse = false;
  std::string toolName;
  std::string toolInputSummary;

  // Walks the full display, thinking and tool result texts to count and hash them, so the cost
  // grows with their length.
  explicit MessageContentFingerprint(const MessageSnapshot& snapshot);
  friend bool operator==(const MessageContentFingerprint&, const MessageContentFingerprint&) = default;
};

}  // namespace DrevanKit
