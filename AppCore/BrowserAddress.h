#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "AppCore/WebURL.h"

namespace orvek {

// Turns the text typed into a web pane's address bar into a URL: full web addresses as typed, paths and ports
// against the page on screen, bare host names with a scheme, anything else as a web search.
namespace BrowserAddress {

// Host of the web search engine that free text is sent to ("https://<host>/?q=<text>").
inline constexpr std::string_view kSearchEngineHost = "duckduckgo.com";

std::optional<WebURL> url(std::string_view text, const std::optional<WebURL>& relativeTo);
std::optional<WebURL> relativeURL(std::string_view text, const std::optional<WebURL>& relativeTo);
std::optional<WebURL> bareHostURL(std::string_view text);
std::string hostText(const std::optional<WebURL>& url);
std::string displayText(const std::optional<WebURL>& url);

// Percent-encodes everything but ASCII letters, digits and !$'()*,-./:;@_~ (the search query encoding).
std::string encodeSearchQuery(std::string_view text);

}  // namespace BrowserAddress
}  // namespace orvek
