#pragma once

// Links in chat text: what kind of link a URL is and which actions its menu offers, and the menu itself.
//
//   for (auto action : ChatLink::actions(url, webHost)) ...           // New Tab, Split View, Browser, Copy, ...
//   QMenu* menu = makeChatLinkMenu(url, context, parentWidget);       // the right- or Ctrl-click menu
//
// In-app links (relative, "sandbox:", "orvek-commit:", conversation and approval links, links to the VM's own web
// host) open in a new tab or beside the current pane; other web links open in the browser. Links leave the app only
// as http, https or mailto: for any other scheme "Open Link" stays disabled.

#include <QtCore/QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QWidget;

namespace orvek {

namespace ChatLink {

enum class Action { openInNewTab, openInSplit, open, openInBrowser, copy, share };

// Where an in-app link lands.
enum class Place { newTab, split };

struct ActionInfo {
  std::string_view title;
  std::string_view symbol;
  std::string_view identifier;
};
ActionInfo info(Action action);

// The scheme, lower-cased, is http or https.
bool isWebLink(const QUrl& url);
// `isConversationLink`: whether an http(s) URL is an agent conversation link (none: no link is).
bool opensInApp(const QUrl& url, const std::optional<std::string>& webHost,
                const std::function<bool(const QUrl&)>& isConversationLink = {});
std::vector<Action> actions(const QUrl& url, const std::optional<std::string>& webHost,
                            const std::function<bool(const QUrl&)>& isConversationLink = {});
// http, https and mailto: the only links handed to something outside the app.
bool mayLeaveApp(const QUrl& url);

}  // namespace ChatLink

// What the link menu acts with; each field may be empty.
struct ChatLinkContext {
  // The chat's web host (the VM's web address host, lower-cased); links to it count as in-app.
  std::optional<std::string> webHost;
  // The screen's open-URL action: in-app handlers first, then the system.
  std::function<void(const QUrl&)> openURL;
  // The window's tab actions: runs the body so that whatever it opens lands at the place.
  std::function<void(ChatLink::Place, const std::function<void()>&)> opening;
  std::function<bool(const QUrl&)> isConversationLink;
};

// Runs one menu action for the URL. Main thread.
void performChatLinkAction(ChatLink::Action action, const QUrl& url, const ChatLinkContext& context);
// The action menu of a link (object name "link-menu"), items named by their identifiers; nullptr for no actions.
QMenu* makeChatLinkMenu(const QUrl& url, const ChatLinkContext& context, QWidget* parent);

}  // namespace orvek
