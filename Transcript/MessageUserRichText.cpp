// The rich text of a message-to-user call: backtick fences and spans as code, web links as links. A small fixed
// dialect, not Markdown.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Utf8Contains.h"
#include "Platform/Text.h"
#include "Transcript/MessageUserCall.h"

namespace orvek {

// ---------------------------------------------------------------------------------------------------------------
// Attributed text

std::string MessageUserRichText::plainText() const {
  std::string out;
  for (const auto& run : runs) out += run.text;
  return out;
}

// Extends the last run when code flag and link both match, so appending piece by piece does not
// split equally styled text. Empty text adds no run, which lets callers pass empty pieces without
// checking.
void MessageUserRichText::append(std::string_view text, bool code, std::optional<std::string> link) {
  if (text.empty()) return;
  if (!runs.empty() && runs.back().code == code && runs.back().link == link) {
    runs.back().text.append(text);
    return;
  }
  runs.push_back(Run{std::string(text), code, std::move(link)});
}

void MessageUserRichText::append(const MessageUserRichText& other) {
  for (const auto& run : other.runs) append(run.text, run.code, run.link);
}

// ---------------------------------------------------------------------------------------------------------------
// Link detection

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }

// Characters that end a link: ASCII white space and controls, and the delimiters that never appear unquoted in a
// URL written in prose.
bool endsLink(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c <= 0x20 || c == 0x7F) return true;
  if (c == '<' || c == '>' || c == '"' || c == '`' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^') {
    return true;
  }
  // Non-ASCII text is decoded so that Unicode white space ends the link while other characters,
  // such as accented letters, stay part of it.
  if (c >= 0x80) {
    auto decoded = platform::decodeUtf8(text, i);
    return platform::isWhitespaceOrNewline(decoded.scalar);
  }
  return false;
}

// The end of a link that starts at `begin` and whose body starts at `bodyStart`, with trailing punctuation and
// unbalanced closing brackets left out.
std::size_t linkEnd(std::string_view text, std::size_t bodyStart) {
  std::size_t end = bodyStart;
  while (end < text.size() && !endsLink(text, end)) {
    // Steps over whole characters; the minimum of 1 keeps the loop moving even if a decoded length
    // is 0.
    end += std::max<std::size_t>(1, platform::decodeUtf8(text, end).length);
  }
  // Trims from the back until a character may stay. For a body "x.org/a_(b))." the full stop goes,
  // then one bracket, as there is one "(" against two ")"; the next ")" is balanced and ends the
  // trimming.
  while (end > bodyStart) {
    char c = text[end - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '*') {
      --end;
      continue;
    }
    if (c == ')' || c == ']') {
      char open = c == ')' ? '(' : '[';
      auto body = text.substr(bodyStart, end - bodyStart);
      if (std::count(body.begin(), body.end(), open) < std::count(body.begin(), body.end(), c)) {
        --end;
        continue;
      }
    }
    break;
  }
  return end;
}

bool insideAny(const std::vector<DetectedLink>& links, std::size_t position) {
  for (const auto& link : links) {
    if (position >= link.begin && position < link.end) return true;
  }
  return false;
}

bool isEmailLocal(char c) { return isAsciiAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool isHostChar(char c) { return isAsciiAlnum(c) || c == '.' || c == '-'; }

}  // namespace

std::vector<DetectedLink> detectLinks(std::string_view text) {
  std::vector<DetectedLink> links;

  // scheme://rest
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    std::size_t begin = at;
    while (begin > 0) {
      char c = text[begin - 1];
      if (isAsciiAlnum(c) || c == '+' || c == '.' || c == '-') {
        --begin;
      } else {
        break;
      }
    }
    while (begin < at && !isAsciiAlpha(text[begin])) ++begin;
    if (begin == at) continue;
    std::size_t end = linkEnd(text, at + 3);
    // Nothing usable follows the "://", so it is left as plain text.
    if (end == at + 3) continue;
    links.push_back(DetectedLink{begin, end, std::string(text.substr(begin, end - begin))});
  }

  // bare www. hosts
  for (std::size_t at = text.find("www."); at != std::string_view::npos; at = text.find("www.", at + 4)) {
    if (at > 0 && (isAsciiAlnum(text[at - 1]) || text[at - 1] == '/' || text[at - 1] == '.')) continue;
    if (insideAny(links, at)) continue;
    std::size_t end = linkEnd(text, at + 4);
    if (end == at + 4) continue;
    // The prefix goes into the url alone; begin and end still cover the text as written.
    links.push_back(DetectedLink{at, end, "http://" + std::string(text.substr(at, end - at))});
  }

  // e-mail addresses, as mailto: links
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (insideAny(links, at)) continue;
    std::size_t begin = at;
    while (begin > 0 && isEmailLocal(text[begin - 1])) --begin;
    std::size_t end = at + 1;
    while (end < text.size() && isHostChar(text[end])) ++end;
    while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
    auto host = text.substr(at + 1, end - at - 1);
    auto dot = host.rfind('.');
    if (begin == at || dot == std::string_view::npos || dot == 0 || host.size() - dot - 1 < 2) continue;
    bool tldLetters = std::all_of(host.begin() + static_cast<std::ptrdiff_t>(dot) + 1, host.end(), isAsciiAlpha);
    if (!tldLetters) continue;
    links.push_back(DetectedLink{begin, end, "mailto:" + std::string(text.substr(begin, end - begin))});
  }

  // The passes append one after another, so text order is restored here; appendLinkedText relies
  // on it.
  std::sort(links.begin(), links.end(), [](const DetectedLink& a, const DetectedLink& b) { return a.begin < b.begin; });
  return links;
}

// ---------------------------------------------------------------------------------------------------------------
// Building

namespace {

constexpr std::string_view kFence = "```";

// Keeps empty pieces and returns at least one, so n separators give n + 1 pieces. Callers use
// this: pieces at odd indexes follow an opening delimiter, and an odd last piece means that it was
// never closed.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// A url without a colon gives an empty scheme.
std::string lowercasedScheme(std::string_view url) {
  auto colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return scheme;
}

void appendLinkedText(std::string_view piece, MessageUserRichText& out) {
  if (!platform::utf8Contains(piece, "http")) {
    out.append(piece);
    return;
  }
  std::size_t position = 0;
  for (const auto& link : detectLinks(piece)) {
    auto scheme = lowercasedScheme(link.url);
    // The mailto: links that detectLinks reports are passed over here and stay plain text.
    if (scheme != "http" && scheme != "https") continue;
    // position is the end of the last link written. A link starting before it overlaps that one
    // and is skipped, so no text is written twice.
    if (link.begin < position || link.end > piece.size() || link.begin >= link.end) continue;
    out.append(piece.substr(position, link.begin - position));
    out.append(piece.substr(link.begin, link.end - link.begin), false, link.url);
    position = link.end;
  }
  out.append(piece.substr(position));
}

void appendCode(std::string_view code, MessageUserRichText& out) { out.append(code, true); }

// Splits at single backticks. "a `b` c" gives "a ", "b" as code and " c". In "a `b" the last piece
// has an odd index, so the backtick is put back and the piece is treated as prose.
void appendProse(std::string_view prose, MessageUserRichText& out) {
  auto pieces = split(prose, "`");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0) {
      appendLinkedText(pieces[i], out);
    } else if (i + 1 == pieces.size()) {
      appendLinkedText("`" + std::string(pieces[i]), out);
    } else {
      out.append(pieces[i], true);
    }
  }
}

}  // namespace

MessageUserRichText MessageUserCall::makeRichText(std::string_view text) {
  MessageUserRichText out;
  auto pieces = split(text, kFence);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0) {
      appendProse(pieces[i], out);
    } else if (i + 1 == pieces.size()) {
      appendProse(std::string(kFence) + std::string(pieces[i]), out);
    } else {
      // Just the line breaks around the fenced text are trimmed, not its indentation. Anything
      // else after the opening fence, such as a language name, remains in the code.
      appendCode(platform::trimmed(pieces[i], platform::CharacterSet::newlines), out);
    }
  }
  return out;
}

}  // namespace orvek
