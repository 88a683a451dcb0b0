#pragma once

// The agent's "message_user" tool: one call as the transcript shows it (a chat bubble, a reply, a reaction, files
// sent along), read from the tool-use message and its result message, with its presentation and status text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace orvek {

class MessageSnapshot;

// How message-to-user calls are shown.
enum class MessageUserViewMode { all, brief };

// "all" or "brief"; nothing for any other text.
std::optional<MessageUserViewMode> messageUserViewMode(std::string_view rawValue) noexcept;
std::string_view rawValue(MessageUserViewMode mode) noexcept;

namespace MessageUserViewModeSetting {
// The user-defaults key of the setting.
inline constexpr std::string_view key = "messageUser.viewMode";
// The stored mode: "all" reads as all; nothing stored, or any other text, reads as brief. Without settings: the
// process's standard settings.
MessageUserViewMode current();
MessageUserViewMode current(const platform::UserDefaults& settings);
void setCurrent(MessageUserViewMode mode);
void setCurrent(platform::UserDefaults& settings, MessageUserViewMode mode);
}  // namespace MessageUserViewModeSetting

struct MessageUserAttachment {
  std::string path;
  std::string name;
  std::int64_t size = 0;

  // Whether the name's extension names an image format.
  bool isImage() const;
  // "512 B", "2 KB", "1.5 MB".
  std::string sizeText() const;

  friend bool operator==(const MessageUserAttachment&, const MessageUserAttachment&) = default;
};

struct MessageUserReaction {
  std::string emoji;
  std::int64_t count = 0;

  friend bool operator==(const MessageUserReaction&, const MessageUserReaction&) = default;
};

// What a call's result reports about the delivered message.
struct MessageUserDisplay {
  std::optional<std::string> targetMessageID;
  std::optional<std::int64_t> targetSequenceID;
  std::optional<std::string> targetExcerpt;
  std::vector<MessageUserAttachment> attachments;
  bool chatFailed = false;

  // Reads a display object from JSON text; anything that is not an object gives the empty display.
  static MessageUserDisplay fromJSONText(std::string_view json);

  friend bool operator==(const MessageUserDisplay&, const MessageUserDisplay&) = default;
};

// Attributed text: runs of text with a code look and/or a link. Adjacent runs always differ in their attributes
// and no run is empty, so two texts with the same characters and attributes compare equal.
struct MessageUserRichText {
  struct Run {
    std::string text;
    bool code = false;  // monospaced body font on the secondary colour at opacity 0.15
    std::optional<std::string> link;

    friend bool operator==(const Run&, const Run&) = default;
  };

  std::vector<Run> runs;

  bool empty() const noexcept { return runs.empty(); }
  std::string plainText() const;
  void append(std::string_view text, bool code = false, std::optional<std::string> link = std::nullopt);
  void append(const MessageUserRichText& other);

  friend bool operator==(const MessageUserRichText&, const MessageUserRichText&) = default;
};

struct MessageUserCall {
  enum class Presentation { sending, failed, notSent, reaction, bubble };

  static constexpr std::string_view toolName = "message_user";

  std::optional<std::string> toolUseID;
  std::string text;
  std::optional<std::int64_t> replyTo;
  std::string reaction;
  std::int64_t inputAttachmentCount = 0;
  std::string inputJSON;
  bool hasResult = false;
  bool toolError = false;
  std::string resultText;
  std::optional<std::string> resultMessageID;
  MessageUserDisplay display;
  std::optional<std::string> targetMessageID;
  MessageUserRichText richText;
  std::int64_t version = 0;

  // Reads the call from its tool-use message and its result message (absent while the result has not arrived).
  // Never fails: input that does not match leaves the defaults.
  static MessageUserCall parse(const MessageSnapshot& use, const MessageSnapshot* result);
  // Whether the message is a tool use of this tool.
  static bool isCall(const MessageSnapshot& message);

  Presentation presentation() const;
  // The one-line status that stands for the call wherever plain text is needed.
  std::string statusText() const;

  // A message id without the "#t<digits>" suffix of a split tool message.
  static std::string baseMessageID(std::string_view id);

  // The code spans, code blocks and web links of a message text.
  static MessageUserRichText makeRichText(std::string_view text);

  // Hash of all fourteen fields, stable within one run of the process.
  std::int64_t hashValue() const;

  friend bool operator==(const MessageUserCall&, const MessageUserCall&) = default;
};

// A web link found in free text: its byte range and URL.
struct DetectedLink {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string url;
};

// Links in free text: "scheme://" addresses, "mailto:" addresses and bare "www." hosts (as http), with trailing
// punctuation left out. Callers decide which schemes they accept.
std::vector<DetectedLink> detectLinks(std::string_view text);

}  // namespace orvek
