#pragma once

// What a message group row shows, decided without widgets: which view draws a group and with how much vertical
// padding (read from the kind's entry in GroupKindTable.h), the texts a bubble copies and announces, when a group must
// be drawn again (MessageGroupViewMemo.h), and what a click on a link inside message text does. (The bubble's own
// rules, its context menu's items among them, are in ChatBubbleRules.h.)
//
//   const auto plan = MessageGroupRules::plan(group);          // nothing: the group draws nothing at all
//   MessageGroupViewMemo::make(group, fingerprints, facts) == MessageGroupViewMemo::make(...)  // no redraw

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "App/Transcript/MessageGroupViewMemo.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/ChannelMessageGroup.h"
#include "Transcript/TranscriptFacts.h"

namespace orvek {

namespace MessageGroupRules {

// The view a group is drawn with: each kind has its own, named by the kind.
using Content = ChannelMessageGroupKind::Case;

struct Plan {
  Content content;
  int verticalPadding = 0;  // above and below
  friend bool operator==(const Plan&, const Plan&) = default;
};

// The view and padding of a group; nothing when the group draws nothing (its first message, or the value parsed
// from it, is missing).
std::optional<Plan> plan(const ChannelMessageGroup& group);

// The display texts of the messages that have one, joined by a blank line.
std::string joinedDisplayText(const std::vector<MessageSnapshot>& messages);
// "$ name", the input summary and the result text of each call, the calls joined by a blank line.
std::string toolText(const std::vector<MessageSnapshot>& messages, const GroupToolResults& toolResults);

// The calls of a tool run split into those drawn in the grouped row and those (with a screenshot or an HTML view
// in their result) drawn as bubbles of their own; each keeps the run's order.
struct ToolSplit {
  std::vector<MessageSnapshot> plain;
  std::vector<MessageSnapshot> rich;
};
ToolSplit splitTools(const std::vector<MessageSnapshot>& messages, const GroupToolResults& toolResults);

// The generation divider's label and its spoken form.
QString generationLabel(std::int64_t generation);
QString generationAccessibilityLabel(std::int64_t generation);

// The parse-cache key of a message's formatted text: conversation id, sequence id and character count.
std::string countedCacheKey(const MessageSnapshot& message);
// The same keys for one message whose text grows: the characters of the lines the previous text ended its last line
// with are carried over when the new text begins with them (a line feed always ends a character), so an update of a
// streamed reply counts its last line and what came after it, not the whole text again.
class CountedCacheKeys {
 public:
  std::string key(const MessageSnapshot& message);

 private:
  std::string lines_;  // the last text counted, up to and including its last line feed
  std::size_t linesCount_ = 0;
};
// Whether links in the text may name VM files ("sandbox:" or Markdown link syntax).
bool needsLinkHandler(std::string_view displayText);

}  // namespace MessageGroupRules

// Links inside message text that name files on the VM.
namespace MessageFileLinks {

// The VM file path a link names, percent-decoded: a "sandbox:" link without its scheme, or a non-empty link without
// a scheme that does not begin with "#", "?", "//", "/api/" or "/c/". Nothing otherwise.
std::optional<std::string> filePath(const QString& link);
// The agent URL serving the file: the agent URL's path (a trailing "/" removed) + "/api/message/<id>/download" (or
// ".../file" for relative links to images when `forViewing`), query "path" = the file path with "+" as "%2B".
// Nothing without a file path, message id or parseable http(s) agent URL.
std::optional<QUrl> fileURL(const QString& link, const std::optional<std::string>& messageID,
                            const std::optional<std::string>& agentURL, bool forViewing);
// Databases, archives, packages, executables, libraries and disk images by extension.
bool isBinaryFileName(std::string_view name);
bool isImageFileName(std::string_view name);

enum class Action {
  inherited,    // not a VM file (or no agent): the surrounding handler decides (web links only)
  download,     // fetched and saved under a cleaned name, shown in its folder
  imageViewer,  // shown in the image viewer
  viewerTab,    // shown in a viewer tab of the window
  openFile,     // fetched; opened with its application only when its type cannot run, else shown in its folder
  refused,      // a VM file whose name cleans to nothing: nothing is fetched
};
struct Decision {
  Action action = Action::inherited;
  QUrl downloadURL;
  QUrl fileURL;
  std::string name;  // the file's cleaned name; empty when refused
};
// What a click on `link` in message `messageID` does. A file whose name cleans to nothing ("/", "..", empty,
// control characters) is refused.
Decision decide(const QString& link, const std::optional<std::string>& messageID,
                const std::optional<std::string>& agentURL, bool hasViewerTabs);

}  // namespace MessageFileLinks

}  // namespace orvek
