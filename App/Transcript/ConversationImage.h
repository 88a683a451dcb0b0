#pragma once

// Every image of a conversation, for the image viewer and its region comments: the agent's screenshots, Markdown
// images of VM files, Markdown links to image files on the VM, and image attachments sent with "message_user".
//
//   auto images = ConversationImage::collect(derivation.messages(), agentURL, derivation.toolResults());
//   ConversationImage::positionText(2, 7);   // "3 of 7"
//
// Every URL points at the conversation's agent; "+" in a query value travels as "%2B". Sources that give no URL
// are skipped silently.

#include <QtCore/QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AppCore/Git/ImageRegionComments.h"

namespace orvek {

class MessageSnapshot;

struct ConversationImage {
  QUrl url;
  std::string name;
  ImageCommentSource source;
  friend bool operator==(const ConversationImage&, const ConversationImage&) = default;

  static std::vector<ConversationImage> collect(const std::vector<MessageSnapshot>& messages,
                                                const std::string& drevanURL,
                                                const std::unordered_map<std::string, MessageSnapshot>& toolResults);
  // "3 of 7" for index 2 of 7; none below two images.
  static std::optional<std::string> positionText(std::size_t index, std::size_t count);
};

// The VM file path a Markdown link names, percent-decoded: a "sandbox:" link without its scheme, or a non-empty
// link without a scheme that does not begin with "#", "?", "//", "/api/" or "/c/".
std::optional<std::string> messageFilePath(std::string_view link);
// The agent URL of that file for a message: ".../api/message/<id>/file" for relative image links, else ".../download",
// with the query "path".
std::optional<QUrl> messageFileURL(std::string_view link, std::string_view messageID, std::string_view drevanURL);

}  // namespace orvek
