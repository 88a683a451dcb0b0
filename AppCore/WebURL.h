#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

// A URL reference parsed strictly (RFC 3986): the text must consist of URL characters only (ASCII, no spaces or
// control characters, well-formed percent escapes). Components are kept as written; nothing is lower-cased or
// normalised, so `absoluteString` is the parsed text itself.
struct WebURL {
  std::string absoluteString;
  std::optional<std::string> scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;  // without the brackets of an IP literal
  std::optional<int> port;
  std::string path;  // still percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  static std::optional<WebURL> parse(std::string_view text);

  // The path with percent escapes decoded (escapes that do not decode stay as written).
  std::string decodedPath() const;
  // The scheme lower-cased, or "" without one.
  std::string lowerScheme() const;
  bool hasWebScheme() const;  // http or https
  bool hasNonEmptyHost() const { return host && !host->empty(); }

  friend bool operator==(const WebURL& a, const WebURL& b) { return a.absoluteString == b.absoluteString; }
};

// ASCII lower-casing (host names and schemes are ASCII here).
std::string asciiLower(std::string_view text);

// Percent-decodes `text`; an escape that is not two hex digits stays as written.
std::string percentDecode(std::string_view text);

}  // namespace orvek
