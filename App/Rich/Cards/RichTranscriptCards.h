#pragma once

// Puts the rich cards into a transcript: MCP app cards for app messages, the context notes under user messages,
// and HTML output cards for tool results that carry a page.
//
//   installRichCards(*context, {app.mcpAppSessions, app.htmlOutputPages, screenTabs});   // before the rows are built

#include <QtCore/QUrl>

#include "App/Tabs/TabActions.h"
#include "Platform/Net/UrlSession.h"

#include <functional>
#include <optional>
#include <string>

namespace orvek {

class McpAppSessions;
class PreparedPageCache;
struct MessageGroupContext;

struct RichCardServices {
  McpAppSessions* sessions = nullptr;  // none: app messages keep their plain card
  PreparedPageCache* pages = nullptr;  // none: HTML output keeps its plain card
  // The window's tab actions: an HTML page opens in a viewer tab, placed by the click (Alt: beside, Ctrl: a new
  // tab). None, or a window that has not published its handlers: the page's full-screen sheet.
  std::optional<TabActions> tabActions;
  std::function<void(const QUrl&)> openLink;  // none: the desktop's opener
  // The app's URL session the HTML pages' libraries load through; none: a page that needs libraries fails.
  std::shared_ptr<platform::UrlSession> urlSession;
};

void installRichCards(MessageGroupContext& context, RichCardServices services);

// What "Open in New Tab" of an HTML output card does with the window's tab actions: stores the page as a viewer
// document and opens a viewer tab on it, in the place of the click being handled. False (nothing done) when the
// window has published no viewer handler.
std::function<bool(const std::string& html, const std::string& title)> viewerTabOpener(TabActions actions);

}  // namespace orvek
