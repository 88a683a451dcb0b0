#pragma once

// The web views of the transcript's rich content, on QtWebEngine, made by the web engine module (WebEngineModule.h)
// on first use. This header names no QtWebEngine type. Where the module cannot be loaded, a page's view and an output
// view say why instead.
//
// - An MCP app page: its own off-the-record profile, the document served from the "orvek-view" scheme (so no size
//   limit applies), a main-world bridge that makes `window.parent.postMessage` and `__orvekMcpAppDeliver` work as
//   in an iframe and hands text to an isolated world, which alone holds the page's web channel and the trusted-press
//   listeners (page scripts cannot post presses). After the first load the main frame navigates nowhere, new
//   windows open nothing.
// - An HTML output view (IframeWebView): its own off-the-record profile, the page served under the fixed base
//   "orvek-view://output/", height reports through `window.webkit.messageHandlers.iframeHeight`, and clicked
//   http(s) links handed to `openLink` instead of navigating.

#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <string>

#include "App/Rich/Cards/McpAppWebPage.h"

class QWidget;

namespace orvek::RichWebViews {

inline constexpr char kScheme[] = "orvek-view";

// Makes MCP app pages; `log` gets the page's own log lines.
McpAppWebPageFactory mcpAppPageFactory(std::function<void(const std::string&)> log);

// The fixed base URL of HTML output pages.
QUrl outputBaseURL();

// An HTML output view showing `html`, reporting heights to `onHeight` on the main thread, after the message that
// carried them, and clicked http(s) links to `openLink`.
QWidget* makeIframeWebView(const std::string& html, std::function<void(double)> onHeight,
                           std::function<void(const QUrl&)> openLink, QWidget* parent);

}  // namespace orvek::RichWebViews
