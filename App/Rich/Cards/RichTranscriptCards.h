#pragma once

// Puts the rich cards into a transcript: MCP app cards for app messages, the context notes under user messages,
// and HTML output cards for tool results that carry a page.
//
//   installRichCards(*context, {app.mcpAppSessions, app.htmlOutputPages});   // before the rows are built

#include <QtCore/QUrl>

#include <functional>
#include <string>

namespace orvek {

class McpAppSessions;
class PreparedPageCache;
struct MessageGroupContext;

struct RichCardServices {
  McpAppSessions* sessions = nullptr;  // none: app messages keep their plain card
  PreparedPageCache* pages = nullptr;  // none: HTML output keeps its plain card
  // Opens an HTML page in a viewer tab; none: the page's full-screen sheet.
  std::function<void(const std::string& html, const std::string& title)> openInNewTab;
  std::function<void(const QUrl&)> openLink;  // none: the desktop's opener
};

void installRichCards(MessageGroupContext& context, RichCardServices services);

}  // namespace orvek
