#pragma once

// The values of the window tabs: what one tab shows (`Tab`), its kind, the document of a viewer tab, a tab's back and
// forward stacks, a two-pane pairing, where an open action lands, and the target the detail pane opens for a tab.
// Plain values compared by their fields; the JSON form of a tab is the one the stored tab state uses.

#include <QtCore/QUuid>

#include <boost/json/fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvek {

// ---------------------------------------------------------------------------------------------------------------
// Tab ids

// The 36-character upper-case form of a tab id ("6F9619FF-8B86-D011-B42D-00C04FC964FF").
std::string tabIDString(const QUuid& id);
// A tab id read from its 36-character form in either letter case; nothing for any other text.
std::optional<QUuid> parseTabID(std::string_view text);
// A fresh random tab id.
QUuid newTabID();
// A random salt that tells an otherwise equal pane apart: uniform in 1...2147483647.
std::int64_t newChatSalt();

// ---------------------------------------------------------------------------------------------------------------
// Kinds

enum class TabKind { chat, web, terminal, info, viewer, diff, gitGraph };

inline constexpr std::array<TabKind, 7> kAllTabKinds = {TabKind::chat,   TabKind::web,  TabKind::terminal,
                                                        TabKind::info,   TabKind::viewer, TabKind::diff,
                                                        TabKind::gitGraph};

// The JSON form of a kind ("chat", "gitGraph", ...).
std::string_view tabKindRawValue(TabKind kind);
// The kind whose raw value equals the text exactly; nothing for another letter case or word.
std::optional<TabKind> tabKindFromRawValue(std::string_view raw);
// The display word ("Chat", "VM Info", "Git Graph", ...).
std::string_view tabKindTitle(TabKind kind);
// Viewer, diff and git-graph tabs: the tool kinds.
inline bool isToolKind(TabKind kind) {
  return kind == TabKind::viewer || kind == TabKind::diff || kind == TabKind::gitGraph;
}

// ---------------------------------------------------------------------------------------------------------------
// Viewer documents

// What a viewer tab shows: an HTML document of the viewer's own store, or a file to download and show.
struct ViewedContent {
  struct Html {
    std::string key;
    friend bool operator==(const Html&, const Html&) = default;
    friend auto operator<=>(const Html&, const Html&) = default;
  };
  struct RemoteFile {
    std::string url;
    std::string name;
    friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
    friend auto operator<=>(const RemoteFile&, const RemoteFile&) = default;
  };

  std::variant<Html, RemoteFile> value;

  static ViewedContent html(std::string key) { return ViewedContent{Html{std::move(key)}}; }
  static ViewedContent remoteFile(std::string url, std::string name) {
    return ViewedContent{RemoteFile{std::move(url), std::move(name)}};
  }
  const Html* asHtml() const { return std::get_if<Html>(&value); }
  const RemoteFile* asRemoteFile() const { return std::get_if<RemoteFile>(&value); }

  friend bool operator==(const ViewedContent&, const ViewedContent&) = default;
  friend auto operator<=>(const ViewedContent&, const ViewedContent&) = default;
};

// ---------------------------------------------------------------------------------------------------------------
// The detail pane's target

enum class VMMode { chat, web, terminal, info, diff };

// The mode of a raw value 0...4 (chat, web, terminal, info, diff); none for any other.
constexpr std::optional<VMMode> vmModeFromRaw(int raw) {
  if (raw < 0 || raw > static_cast<int>(VMMode::diff)) return std::nullopt;
  return static_cast<VMMode>(raw);
}

// What the detail pane opens for a tab.
struct OpenedVMTarget {
  std::string vmName;
  std::optional<std::string> conversationID;
  std::optional<std::string> draft;
  std::optional<std::string> accountID;
  bool forceNewConversation = false;
  std::int64_t salt = 0;
  std::optional<VMMode> mode;
  std::optional<std::string> terminalSession;
  std::optional<std::string> terminalConversationID;

  friend bool operator==(const OpenedVMTarget&, const OpenedVMTarget&) = default;
};

// A title and a subtitle for a tab.
struct TabTitle {
  std::string title;
  std::string subtitle;
  friend bool operator==(const TabTitle&, const TabTitle&) = default;
};

// ---------------------------------------------------------------------------------------------------------------
// A tab

struct Tab {
  QUuid id;
  std::optional<std::string> accountID;
  std::string vmName;
  TabKind kind = TabKind::chat;
  std::optional<std::string> conversationID;
  bool wantsNewConversation = false;
  std::optional<std::int64_t> newChatSalt;
  std::string title;
  std::optional<ViewedContent> content;
  std::optional<std::string> repoCwd;
  std::optional<std::string> diffCommit;
  std::optional<std::string> diffTo;
  std::optional<std::string> machineConversationID;
  std::optional<std::string> sourceConversationID;
  std::optional<std::string> sourceConversationTitle;
  std::optional<std::string> terminalSession;
  std::optional<std::string> terminalConversationID;

  friend bool operator==(const Tab&, const Tab&) = default;

  // For viewer, diff and git-graph tabs: the title (else the kind's display word) over the VM name.
  std::optional<TabTitle> toolTabTitle() const;
  // The target the detail pane opens for the tab (a chat target of the VM for tool tabs).
  OpenedVMTarget openedTarget() const;
  // Whether this value shows what `existing` shows (ids, titles and flags play no part).
  bool showsSameTarget(const Tab& existing) const;
  // A terminal tab on the VM holding a session for that terminal conversation.
  bool holdsTerminalSession(const std::string& vm, const std::optional<std::string>& conversation) const {
    return kind == TabKind::terminal && vmName == vm && terminalSession.has_value() &&
           terminalConversationID == conversation;
  }
};

// The back and forward stacks of one tab; the last element of each is the one a step brings back.
struct TabHistory {
  std::vector<Tab> back;
  std::vector<Tab> forward;
  friend bool operator==(const TabHistory&, const TabHistory&) = default;
  bool empty() const { return back.empty() && forward.empty(); }
};

// Two tabs shown side by side; `fraction` is the left pane's share of the width.
struct TabSplit {
  QUuid left;
  QUuid right;
  double fraction = 0.5;
  friend bool operator==(const TabSplit&, const TabSplit&) = default;
};

// Where an open action lands.
enum class OpenPlace { current, newTab, split };

// How a caller asks a target to be opened.
enum class OpenDisposition { push, replace, newTab, focusOrNewTab, split };

// ---------------------------------------------------------------------------------------------------------------
// JSON

// Thrown when a stored tab, history or split cannot be read.
struct TabDecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

boost::json::value tabToJson(const Tab& tab);
// Throws TabDecodingError (the text says what and where).
Tab tabFromJson(const boost::json::value& json);

boost::json::value viewedContentToJson(const ViewedContent& content);
ViewedContent viewedContentFromJson(const boost::json::value& json);

boost::json::value tabHistoryToJson(const TabHistory& history);
TabHistory tabHistoryFromJson(const boost::json::value& json);

boost::json::value tabSplitToJson(const TabSplit& split);
TabSplit tabSplitFromJson(const boost::json::value& json);

}  // namespace orvek
