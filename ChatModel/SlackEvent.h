#pragma once

// Slack events that the agent embeds in user messages: the tag parser, the names learned from a transcript's
// events, and the labels and summaries the transcript shows for them. All functions are pure and thread-safe.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChatModel/SlackNames.h"

namespace orvek {

struct SlackEvent {
  enum class Kind { message, reaction, action };

  Kind kind = Kind::message;
  std::string channel;
  std::string channelName;
  std::string threadTS;
  std::string ts;
  std::string user;
  std::string userName;
  bool mentionsYou = false;
  std::string emoji;
  std::string text;
  std::vector<std::string> files;
  std::string permalink;

  friend bool operator==(const SlackEvent&, const SlackEvent&) = default;

  // The event of a message text that is exactly one "<slack_message", "<slack_reaction" or "<slack_action" tag;
  // nothing for any other text.
  static std::optional<SlackEvent> parse(std::string_view text);

  // Resolves backslash escapes (\xHH, \uHHHH, \UHHHHHHHH and the C escapes) of a quoted attribute value.
  static std::string unescapeAttributeValue(std::string_view value);
  // Decodes the five character entities an attribute value may carry, in one pass.
  static std::string decodeAttributeEntities(std::string_view value);

  // For a message that mentions you, the user id of the mention its text begins with.
  std::optional<std::string> leadingMentionID() const;

  // A reply inside a thread.
  bool isThreadReply() const { return threadTS != ts; }

  // The sender's label: userName, else the name table's entry for user, else the user id.
  std::string userLabel(const SlackNames& names) const;
  std::string senderName(const SlackNames& names) const { return userLabel(names); }
  // The channel's name from the table (else its id), with " · thread" for replies.
  std::string channelLabel(const SlackNames& names) const;
  // One line describing the event.
  std::string summaryText(const SlackNames& names) const;
  // The label of a clicked button from an action's text.
  static std::string actionLabel(std::string_view text);
  // The name shown for an attached file path.
  static std::string fileDisplayName(std::string_view path);
  // The https link that opens the event in Slack: the permalink when it points at Slack's web host over https,
  // otherwise the app-redirect link of the channel.
  std::string permalinkURL() const;
};

std::string_view rawValue(SlackEvent::Kind kind) noexcept;
std::optional<SlackEvent::Kind> slackEventKind(std::string_view rawValue) noexcept;

// The host of Slack's web client and of its app-redirect endpoint.
inline constexpr std::string_view kSlackWebHost = "slack.com";

// Whether a file name or path names an image, by its extension.
bool isImageFileName(std::string_view name);

// The text shortened to at most limit user-perceived characters, ending in "…" when cut. limit must be >= 1.
std::string truncatedWithEllipsis(std::string_view text, std::size_t limit);

std::size_t hashValue(const SlackEvent& event);

}  // namespace orvek

template <>
struct std::hash<orvek::SlackEvent> {
  std::size_t operator()(const orvek::SlackEvent& e) const { return orvek::hashValue(e); }
};
