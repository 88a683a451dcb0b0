/*
 * Reads typed text as an address by trying stricter meanings first, and turns URLs back into short
 * text for display. url takes the first reading that succeeds: a full web address, then a path or
 * port on the current page, then a bare host, and last a search. No state is kept, so the current
 * page has to be passed in each time. hostText and displayText call each other, but on opposite
 * conditions, so the exchange ends after one step.
 */
#include "AppCore/BrowserAddress.h"

#include <cstring>

#include "AppCore/TextHelpers.h"
#include "Platform/Text.h"

namespace orvek::BrowserAddress {
namespace {

std::string componentsText(const std::string& scheme, const std::string& host, std::optional<int> port) {
  std::string out = scheme + "://";
  if (host.find(':') != std::string::npos) {
    out += "[" + host + "]";
  } else {
    out += host;
  }
  if (port) out += ":" + std::to_string(*port);
  return out;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string encodeSearchQuery(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Without the unsigned cast, a byte of 0x80 or more could be negative and index outside kHex.
    // A two-byte é comes out as %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    // Zero is ruled out first because strchr also matches the terminator of its list and would let
    // a NUL through unencoded.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      (c != 0 && std::strchr("!$'()*,-./:;@_~", c) != nullptr);
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::optional<WebURL> url(std::string_view rawText, const std::optional<WebURL>& relativeTo) {
  const std::string_view text = platform::trimmed(rawText);
  if (text.empty()) return std::nullopt;

  // A web scheme without a host ends the attempt with no result, not a search. Text with any other
  // scheme falls through to the later readings.
  if (auto parsed = WebURL::parse(text); parsed && parsed->scheme && parsed->hasWebScheme()) {
    if (parsed->hasNonEmptyHost()) return parsed;
    return std::nullopt;
  }

  if (text.find(' ') == std::string_view::npos) {
    if (auto relative = relativeURL(text, relativeTo)) return relative;
    if (auto bare = bareHostURL(text)) return bare;
  }

  return WebURL::parse("https://" + std::string(kSearchEngineHost) + "/?q=" + encodeSearchQuery(text));
}

std::optional<WebURL> relativeURL(std::string_view text, const std::optional<WebURL>& relativeTo) {
  if (!relativeTo || !relativeTo->scheme || !relativeTo->hasWebScheme() || !relativeTo->hasNonEmptyHost()) {
    return std::nullopt;
  }
  const std::string scheme = relativeTo->lowerScheme();
  const std::string& host = *relativeTo->host;

  if (text.starts_with("/") && !text.starts_with("//")) {
    return WebURL::parse(componentsText(scheme, host, relativeTo->port) + std::string(text));
  }
  if (text.starts_with(":")) {
    std::size_t i = 1;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    const std::string_view digits = text.substr(1, i - 1);
    const std::string_view rest = text.substr(i);
    // Only a path may follow the port: :3000/x splits into 3000 and /x, while a lone colon or :80a
    // is refused.
    if (digits.empty() || !(rest.empty() || rest.starts_with("/"))) return std::nullopt;
    long long value = 0;
    for (char c : digits) {
      value = value * 10 + (c - '0');
      if (value > 65535) return std::nullopt;  // also keeps long digit runs from overflowing
    }
    if (value < 1) return std::nullopt;
    return WebURL::parse(componentsText(scheme, host, static_cast<int>(value)) + std::string(rest));
  }
  return std::nullopt;
}

std::optional<WebURL> bareHostURL(std::string_view text) {
  // The http prefix lets the parser find the host; dotted names are parsed again with https
  // further down.
  const std::string withScheme = "http://" + std::string(text);
  const auto parsed = WebURL::parse(withScheme);
  if (!parsed || !parsed->hasNonEmptyHost()) return std::nullopt;
  const std::string h = text::lowercased(*parsed->host);

  if (h == "localhost") return parsed;

  bool dottedNumbers = true;
  for (char32_t c : platform::utf8ToScalars(h)) {
    if (c != '.' && !text::isNumericScalar(c)) {
      dottedNumbers = false;
      break;
    }
  }
  if (dottedNumbers) {
    int pieces = 0;
    std::size_t start = 0;
    while (start <= h.size()) {
      const std::size_t dot = h.find('.', start);
      const std::size_t end = dot == std::string::npos ? h.size() : dot;
      if (end > start) ++pieces;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (pieces == 4) return parsed;
  }

  if (h.ends_with(".local") || h.ends_with(".test")) return parsed;
  // A dot inside the name is what marks it as a host. A single word such as weather yields nothing
  // here, which lets url search for it.
  if (h.find('.') != std::string::npos && !h.starts_with(".") && !h.ends_with(".")) {
    return WebURL::parse("https://" + std::string(text));
  }
  return std::nullopt;
}

std::string hostText(const std::optional<WebURL>& url) {
  if (!url) return "";
  if (url->hasWebScheme() && url->hasNonEmptyHost()) {
    std::string host = text::lowercased(*url->host);
    if (host.starts_with("www.") && host.size() > 4) host.erase(0, 4);
    if (url->port) {
      // A port is shown only when it differs from the scheme's default: https on 8443 keeps :8443,
      // https on 443 shows the host alone.
      const int defaultPort = url->lowerScheme() == "https" ? 443 : 80;
      if (*url->port != defaultPort) host += ":" + std::to_string(*url->port);
    }
    return host;
  }
  if (url->hasWebScheme()) return url->absoluteString;  // a web address without a host: show it as written
  return displayText(url);
}

std::string displayText(const std::optional<WebURL>& url) {
  if (!url) return "";
  if (url->hasWebScheme()) {
    if (!url->hasNonEmptyHost()) return url->absoluteString;
    std::string path = url->decodedPath();
    while (!path.empty() && path.back() == '/') path.pop_back();
    return hostText(url) + path;
  }
  if (url->absoluteString == "about:blank") return "";
  return url->absoluteString;
}

}  // namespace orvek::BrowserAddress
