#pragma once

// The compact form of a message by which transcript derivation tells whether a message's rows changed: the
// fields a row shows, with long texts as their UTF-8 length and a hash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvek {

class MessageSnapshot;

struct MessageContentFingerprint {
  std::string messageID;
  std::int64_t sequenceID = 0;
  bool endOfTurn = false;
  std::int64_t displayTextCount = 0;
  std::int64_t displayTextHash = 0;
  std::int64_t thinkingTextCount = 0;
  std::int64_t thinkingTextHash = 0;
  std::int64_t toolResultTextCount = 0;
  std::int64_t toolResultTextHash = 0;
  std::string screenshotPath;
  std::int64_t screenshotWidth = 0;
  std::int64_t screenshotHeight = 0;
  std::int64_t outputIframeHash = 0;
  bool isToolUse = false;
  std::string toolName;
  std::string toolInputSummary;
  bool errorRetryable = false;
  std::int64_t userDataHash = 0;

  MessageContentFingerprint() = default;
  explicit MessageContentFingerprint(const MessageSnapshot& message);

  std::size_t hashValue() const;

  friend bool operator==(const MessageContentFingerprint&, const MessageContentFingerprint&) = default;
};

}  // namespace orvek

template <>
struct std::hash<orvek::MessageContentFingerprint> {
  std::size_t operator()(const orvek::MessageContentFingerprint& f) const { return f.hashValue(); }
};
