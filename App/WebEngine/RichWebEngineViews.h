#pragma once

// The transcript's rich web views over QtWebEngine (RichWebViews.h says what they do): the MCP app page and the HTML
// output view, and the registration of their URL scheme.

#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <string>

#include "App/Rich/Cards/McpAppWebPage.h"

class QWidget;

namespace orvek::richwebengine {

// Registers the views' scheme with WebEngine; must run before the first web engine object is made; runs at most once.
void registerSchemes();

std::unique_ptr<McpAppWebPage> makeMcpAppPage(const McpAppWebPageOptions& options,
                                              const std::function<void(const std::string&)>& log);

QWidget* makeIframeWebView(const std::string& html, std::function<void(double)> onHeight,
                           std::function<void(const QUrl&)> openLink, QWidget* parent);

}  // namespace orvek::richwebengine
