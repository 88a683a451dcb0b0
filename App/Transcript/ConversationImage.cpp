/*
 * Gathers the images of a conversation, with URL, name and comment source, in message order. For
 * each message, collect() looks at the screenshot, then Markdown images, then links, then
 * attachments, and that order decides the order of the result. Links pass through messageFilePath,
 * which separates VM files from web links and page routes, and messageFileURL, which turns the
 * path into an agent URL. A source that yields no URL is skipped without affecting the others.
 */
#include "App/Transcript/ConversationImage.h"

#include "App/Rich/MarkdownImageSource.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <array>
#include <cctype>

#include "App/Conversation/MarkdownLinkURLs.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MessageUserParts.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/MessageUserCall.h"

namespace orvek {

namespace {

constexpr std::array<std::string_view, 6> kImageExtensions = {"png", "jpg", "jpeg", "gif", "webp", "heic"};

// Trailing slashes are dropped first: "/a/b/" gives "b". A lone "/" gives an empty name.
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "Photo.PNG" gives "png", and a name such as ".png" does too, as its leading dot counts. Without
// a dot the result is empty, which matches no image extension.
std::string lowerExtension(std::string_view path) {
  const std::string last = lastPathComponent(path);
  const auto dot = last.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = last.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool isImagePath(std::string_view path) {
  const std::string ext = lowerExtension(path);
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end();
}

bool hasScheme(std::string_view link) {
  const auto colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(link[0]))) return false;
  return std::all_of(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::optional<QUrl> agentMessageURL(std::string_view drevanURL, std::string_view messageID, std::string_view leaf,
                                    const std::string& filePath) {
  return messageFileAgentURL(drevanURL, messageID, leaf, filePath);
}

// A Markdown image source that names a VM file, as the Markdown image view resolves it: its agent URL.
std::optional<QUrl> markdownImageFileURL(std::string_view source, std::string_view messageID, std::string_view drevanURL) {
  const auto resolved = MarkdownImageSource::resolve(source, std::string(messageID), std::string(drevanURL));
  // Only sources that resolve to a VM file pass; other kinds of image are left out of the
  // collection.
  if (!resolved || resolved->kind != MarkdownImageSource::Kind::file) return std::nullopt;
  return resolved->url;
}

}  // namespace

// The "sandbox:" case has to come first, since hasScheme would reject it as a foreign scheme. Its
// remainder is decoded and returned without the prefix checks below.
std::optional<std::string> messageFilePath(std::string_view link) {
  if (link.starts_with("sandbox:")) {
    const QString decoded = QUrl::fromPercentEncoding(QByteArray(link.data() + 8, static_cast<qsizetype>(link.size() - 8)));
    if (decoded.isEmpty()) return std::nullopt;
    return decoded.toStdString();
  }
  if (link.empty() || hasScheme(link)) return std::nullopt;
  // Tested on the link as written, before decoding: "#top" is rejected, but "%23top.png" passes
  // and becomes "#top.png". Absolute paths such as "/home/a.png" pass too.
  for (const std::string_view prefix : {"#", "?", "//", "/api/", "/c/"}) {
    if (link.starts_with(prefix)) return std::nullopt;
  }
  return QUrl::fromPercentEncoding(QByteArray(link.data(), static_cast<qsizetype>(link.size()))).toStdString();
}

std::optional<QUrl> messageFileURL(std::string_view link, std::string_view messageID, std::string_view drevanURL) {
  const auto path = messageFilePath(link);
  if (!path) return std::nullopt;
  // "out/plot.png" uses the "file" leaf, while "sandbox:/tmp/plot.png" and "notes.txt" use
  // "download". An absolute image path without the prefix also counts as relative here.
  const bool relativeImage = !link.starts_with("sandbox:") && isImagePath(*path);
  return agentMessageURL(drevanURL, messageID, relativeImage ? "file" : "download", *path);
}

std::vector<ConversationImage> ConversationImage::collect(
    const std::vector<MessageSnapshot>& messages, const std::string& drevanURL,
    const std::unordered_map<std::string, MessageSnapshot>& toolResults) {
  std::vector<ConversationImage> out;
  for (const MessageSnapshot& message : messages) {
    // 1. The agent's screenshot.
    if (const auto& shot = message.screenshotPath()) {
      const QUrl url(QString::fromStdString(drevanURL + *shot), QUrl::StrictMode);
      // With an empty agent URL the path alone can still parse as a valid URL, so a scheme is
      // required as well.
      if (url.isValid() && !url.scheme().isEmpty()) {
        std::string nameText = *shot;
        const QUrlQuery query(url);
        // The name comes from the decoded "path" item when there is one: "?path=/tmp/a%20b.png" is
        // shown as "a b.png". Otherwise the screenshot path itself is used.
        if (query.hasQueryItem(QStringLiteral("path"))) {
          nameText = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded).toStdString();
        }
        out.push_back({url, lastPathComponent(nameText), ImageCommentSource::fromDisplayData(message.displayData())});
      }
    }
    const std::string& text = message.displayText();
    // 2. Markdown images of VM files (no duplicate check).
    if (text.find("![") != std::string::npos) {
      for (const auto& [alt, source] : markdownImageReferences(text)) {
        const auto url = markdownImageFileURL(source, message.id(), drevanURL);
        if (!url) continue;
        // Without alt text the name is the last component of the source as written, not decoded.
        out.push_back({*url, alt.empty() ? lastPathComponent(source) : alt, {}});
      }
    }
    // 3. Markdown links to image files on the VM, each URL once.
    if (text.find("](") != std::string::npos) {
      for (const std::string& link : markdownLinkURLs(text)) {
        const auto path = messageFilePath(link);
        if (!path || !isImagePath(*path)) continue;
        const auto url = messageFileURL(link, message.id(), drevanURL);
        if (!url) continue;
        // Compares with everything collected so far, including earlier messages and the
        // screenshots and Markdown images above, so a link to an image already shown adds nothing.
        if (std::any_of(out.begin(), out.end(), [&](const ConversationImage& i) { return i.url == *url; })) continue;
        out.push_back({*url, lastPathComponent(*path), {}});
      }
    }
    // 4. Image attachments of "message_user" (no duplicate check).
    if (message.isToolUse() && message.toolName() == std::optional<std::string>("message_user")) {
      const auto result = toolResults.find(message.id());
      const MessageUserCall call =
          MessageUserCall::parse(message, result == toolResults.end() ? nullptr : &result->second);
      // Moves on to the next message, so a further step added below this block would be skipped
      // for such calls.
      if (!call.resultMessageID) continue;
      for (const MessageUserAttachment& attachment : call.display.attachments) {
        if (!attachment.isImage()) continue;
        const auto url = MessageUserAttachmentURL::make(call, attachment, drevanURL, false);
        if (!url) continue;
        out.push_back({*url, attachment.name, {}});
      }
    }
  }
  return out;
}

// The index counts from zero: index 0 of 3 gives "1 of 3". A single image needs no position and
// gets none.
std::optional<std::string> ConversationImage::positionText(std::size_t index, std::size_t count) {
  if (count < 2) return std::nullopt;
  return std::to_string(index + 1) + " of " + std::to_string(count);
}

}  // namespace orvek
