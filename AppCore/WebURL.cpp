/*
 * Splits a URL reference into its components and offers the small ASCII helpers this needs.
 * parse() first checks the whole text with validEscapes(), then cuts pieces off a shrinking view
 * in a fixed order: fragment, query, scheme, authority, and what is left is the path. The
 * components stay encoded; decodedPath() and lowerScheme() convert on request.
 */
#include "AppCore/WebURL.h"

#include <cstring>

namespace orvek {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that isHex() accepts; whatever is neither a digit nor a to f is taken for A to
// F.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters that may appear literally in a URL reference (unreserved, reserved, and '%' for escapes).
bool isURLCharacter(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  // strchr also finds the terminating zero of its string, so a NUL character in the text has to be
  // excluded separately.
  return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != '\0';
}

bool validEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!isURLCharacter(c)) return false;
    if (c == '%') {
      // The length test comes first, so the two lookups after it stay inside the text: "%4" at the
      // end fails here.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    }
  }
  return true;
}

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      // Yields one raw byte per escape, so "%C3%A9" becomes the two UTF-8 bytes of one letter. The
      // output is not scanned again: "%2541" gives "%41", not "A".
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<WebURL> WebURL::parse(std::string_view text) {
  if (!validEscapes(text)) return std::nullopt;
  WebURL url;
  url.absoluteString = std::string(text);
  std::string_view rest = text;

  // Fragment and query are cut off first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // A "?" after the "#" belongs to the fragment, which is why this cut comes before the query's:
    // "a#b?c" has the fragment "b?c" and no query. "a#" has an empty fragment, unlike "a", which
    // has none.
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (!rest.empty() && isAlpha(rest[0])) {
    std::size_t i = 1;
    while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) ++i;
    // Without the colon nothing is consumed, and "docs/a" stays a relative path. "box:80" reads as
    // scheme "box" and path "80".
    if (i < rest.size() && rest[i] == ':') {
      url.scheme = std::string(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
  }

  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    // The last "@" ends the user info, but the first colon inside it ends the user: "u:p:q@h"
    // gives user "u" and password "p:q".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (auto colon = userInfo.find(':'); colon != std::string_view::npos) {
        url.user = std::string(userInfo.substr(0, colon));
        url.password = std::string(userInfo.substr(colon + 1));
      } else {
        url.user = std::string(userInfo);
      }
    }
    std::string_view hostPart = authority;
    std::string_view portPart;
    bool hasPort = false;
    // The colons inside brackets belong to the address, so "[::1]:80" needs its own branch: host
    // "::1", port 80.
    if (!authority.empty() && authority[0] == '[') {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      hostPart = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        hasPort = true;
        portPart = after.substr(1);
      }
    } else {
      if (authority.find('[') != std::string_view::npos || authority.find(']') != std::string_view::npos) return std::nullopt;
      if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        hostPart = authority.substr(0, colon);
        portPart = authority.substr(colon + 1);
        hasPort = true;
      }
    }
    url.host = std::string(hostPart);
    // "host:" is accepted and leaves the port unset.
    if (hasPort && !portPart.empty()) {
      // Five digits at most keep the value under 100000, so the int cannot overflow. Leading zeros
      // count: "00080" is 80, "000080" is refused.
      if (portPart.size() > 5) return std::nullopt;
      int value = 0;
      for (char c : portPart) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
      }
      if (value > 65535) return std::nullopt;
      url.port = value;
    }
  }
  url.path = std::string(rest);
  return url;
}

std::string WebURL::decodedPath() const { return percentDecode(path); }

std::string WebURL::lowerScheme() const { return scheme ? asciiLower(*scheme) : std::string(); }

bool WebURL::hasWebScheme() const {
  const std::string s = lowerScheme();
  return s == "http" || s == "https";
}

}  // namespace orvek
