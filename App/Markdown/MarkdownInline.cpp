#include "App/Markdown/MarkdownInline.h"

#include <QtCore/QChar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <forward_list>

#include "App/Markdown/CommitLinks.h"
#include "App/Markdown/HtmlEntities.h"
#include "App/Markdown/MarkdownInlineScan.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

using MarkdownInlineScan::kInlineSpecial;
using MarkdownInlineScan::nextDestinationSyntax;
using MarkdownInlineScan::nextInlineSpecial;
using MarkdownInlineScan::nextPrePassSyntax;
#if defined(__SSE2__)
using MarkdownInlineScan::inlineSpecialMask;
#endif

constexpr std::size_t npos = std::string_view::npos;


bool isAsciiPunct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}
constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unicode white space in the sense of the inline rules: category Zs, tab, line feed, form feed, carriage return.
bool isUnicodeSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  return QChar::category(c) == QChar::Separator_Space;
}

// Unicode punctuation: categories P and S.
bool isUnicodePunct(char32_t c) {
  if (c < 0x80) return isAsciiPunct(static_cast<unsigned char>(c));
  return QChar::isPunct(c) || QChar::isSymbol(c);
}

// The scalar that ends right before `pos`, or '\n' at the start (the start of a text counts as white space).
char32_t scalarBefore(std::string_view s, std::size_t pos) {
  if (pos == 0) return '\n';
  std::size_t start = pos - 1;
  int back = 0;
  while (start > 0 && back < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
    ++back;
  }
  const auto d = platform::decodeUtf8(s, start);
  return d.scalar;
}

char32_t scalarAt(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return '\n';
  return platform::decodeUtf8(s, pos).scalar;
}

// Percent-encodes a link destination the way HTML renderers of CommonMark do: existing %XX escapes and the URI
// characters stay, everything else is written as UTF-8 escapes.
// Letters, digits and the URI characters that stay as written.
constexpr auto kKeptInURL = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(";/?:@&=+$,-_.!~*'()#")) t[c] = true;
  for (int c = 0; c < 128; ++c) t[static_cast<std::size_t>(c)] |= isAsciiAlnum(static_cast<char>(c));
  return t;
}();

// The same without "&", which may start a reference in a destination as written (a backslash is not kept either).
constexpr auto kKeptInDestination = [] {
  std::array<bool, 256> t = kKeptInURL;
  t[static_cast<unsigned char>('&')] = false;
  return t;
}();

std::string normalizeURL(std::string_view url) {
  constexpr const auto& kKept = kKeptInURL;
  // Most destinations need no escape at all and are copied whole.
  std::size_t i = 0;
  while (i < url.size() && kKept[static_cast<unsigned char>(url[i])]) ++i;
  if (i == url.size()) return std::string(url);
  std::string out;
  out.reserve(url.size() + 8);
  out.append(url.substr(0, i));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (kKept[c]) {
      out.push_back(static_cast<char>(c));
    } else if (c == '%' && i + 2 < url.size() && isHexDigit(url[i + 1]) && isHexDigit(url[i + 2])) {
      out.push_back('%');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Closing sequences of raw HTML known to be missing from the rest of a text: once missing, missing for every later
// opening too, so text full of unclosed comments stays linear.
struct RawHtmlMisses {
  bool commentEnd = false;
  bool instructionEnd = false;
  bool cdataEnd = false;
  bool declarationEnd = false;
};

// End (one past ">") of a raw HTML tag, comment, processing instruction, declaration or CDATA section at p, or 0.
std::size_t rawHtmlEnd(std::string_view s, std::size_t p, RawHtmlMisses& misses) {
  const std::size_t n = s.size();
  const std::string_view rest = s.substr(p);
  auto find = [&](std::string_view what, std::size_t from, bool& missing) -> std::size_t {
    if (missing) return 0;
    const std::size_t at = s.find(what, from);
    if (at == npos) missing = true;
    return at == npos ? 0 : at + what.size();
  };
  if (rest.starts_with("<!--")) {
    if (rest.starts_with("<!-->")) return p + 5;
    if (rest.starts_with("<!--->")) return p + 6;
    return find("-->", p + 4, misses.commentEnd);
  }
  if (rest.starts_with("<?")) return find("?>", p + 2, misses.instructionEnd);
  if (rest.starts_with("<![CDATA[")) return find("]]>", p + 9, misses.cdataEnd);
  if (rest.starts_with("<!") && rest.size() > 2 && isAsciiAlpha(rest[2])) return find(">", p + 2, misses.declarationEnd);
  std::size_t q = p + 1;
  const bool closing = q < n && s[q] == '/';
  if (closing) ++q;
  if (q >= n || !isAsciiAlpha(s[q])) return 0;
  while (q < n && (isAsciiAlnum(s[q]) || s[q] == '-')) ++q;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  if (closing) {
    while (q < n && isSpace(s[q])) ++q;
    return q < n && s[q] == '>' ? q + 1 : 0;
  }
  while (true) {
    const std::size_t beforeSpace = q;
    while (q < n && isSpace(s[q])) ++q;
    if (q >= n) return 0;
    if (s[q] == '>') return q + 1;
    if (s[q] == '/') return q + 1 < n && s[q + 1] == '>' ? q + 2 : 0;
    if (q == beforeSpace) return 0;
    // Attribute name, then an optional value.
    if (!(isAsciiAlpha(s[q]) || s[q] == '_' || s[q] == ':')) return 0;
    while (q < n && (isAsciiAlnum(s[q]) || s[q] == '_' || s[q] == '.' || s[q] == ':' || s[q] == '-')) ++q;
    std::size_t v = q;
    while (v < n && isSpace(s[v])) ++v;
    if (v < n && s[v] == '=') {
      ++v;
      while (v < n && isSpace(s[v])) ++v;
      if (v >= n) return 0;
      if (s[v] == '"' || s[v] == '\'') {
        const std::size_t close = s.find(s[v], v + 1);
        if (close == npos) return 0;
        q = close + 1;
      } else {
        const std::size_t start = v;
        while (v < n && !isSpace(s[v]) && std::string_view("\"'=<>`").find(s[v]) == npos) ++v;
        if (v == start) return 0;
        q = v;
      }
    }
  }
}

enum class Kind : std::uint8_t { text, delim, code, linkOpen, linkClose, imageOpen, imageClose };

struct Item {
  Kind kind = Kind::text;
  char delimChar = 0;
  int count = 0;          // delimiter characters not used by emphasis
  int extra = -1;         // index of the item's Extra, when it has one
  bool bracket = false;   // the "[" or "![" of a possible link, which may become a link's start
  std::string_view text;  // text, code content, or a delimiter run
};

// What only matched delimiters and links carry.
struct Extra {
  std::string opens;   // styles opened after the remaining characters, outermost first
  std::string closes;  // styles closed before them, innermost first
  std::string url;     // link or image destination
  int givenTo = -1;    // the run the destination was moved to, once one has it
};

// The destinations of one run: the Extra of its link and of its image, -1 for none.
struct RunSources {
  int link = -1;
  int image = -1;
};

struct Delim {
  int item = 0;
  int prev = -1;
  int next = -1;
  char ch = 0;
  int origCount = 0;
  bool canOpen = false;
  bool canClose = false;
  bool removed = false;
};

struct Bracket {
  int item = 0;
  int delimBottom = -1;  // the newest delimiter when the bracket was seen
  bool image = false;
};

// The parser's side tables. One set per thread is reused from text to text, so a parse allocates only for its
// result; a set that grew on a very long text is released afterwards.
struct InlineScratch {
  std::vector<Item> items;
  std::vector<Extra> extras;
  std::vector<Delim> delims;
  std::vector<Bracket> brackets;
  std::vector<int> openLinks;
  std::vector<int> openImages;
  std::vector<RunSources> runSources;

  void clear() {
    items.clear();
    extras.clear();
    delims.clear();
    brackets.clear();
    openLinks.clear();
    openImages.clear();
    runSources.clear();
  }
  void releaseIfLarge() {
    // Items are kept for the largest text a view draws in one piece (60,000 bytes make at most about as many
    // items, 2 MB), so parsing piece after piece does not take fresh memory for each; the other tables stay small.
    constexpr std::size_t kKeptItems = 65536;
    constexpr std::size_t kKeptOthers = 16384;
    if (items.capacity() > kKeptItems || extras.capacity() > kKeptOthers || delims.capacity() > kKeptOthers ||
        brackets.capacity() > kKeptOthers || runSources.capacity() > kKeptOthers) {
      *this = InlineScratch();
    }
  }
};

class InlineParser {
 public:
  InlineParser(std::string_view s, InlineParseOptions options, InlineScratch& scratch)
      : s_(s),
        options_(options),
        items_(scratch.items),
        extras_(scratch.extras),
        delims_(scratch.delims),
        brackets_(scratch.brackets),
        openLinks_(scratch.openLinks),
        openImages_(scratch.openImages),
        runSources_(scratch.runSources) {
    scratch.clear();
    items_.reserve(std::min<std::size_t>(s.size() / 4 + 8, 4096));
  }

  MarkdownAttributedText parse() {
    const std::size_t n = s_.size();
    while (pos_ < n) {
      const std::size_t start = pos_;
      pos_ = nextInlineSpecial(s_, pos_);
      if (pos_ > start) addText(s_.substr(start, pos_ - start));
      if (pos_ >= n) break;
      switch (s_[pos_]) {
        case '\\': backslash(); break;
        case '`': backticks(); break;
        case '*':
        case '_':
        case '~': delimiterRun(); break;
        case '&': entity(); break;
        case '[': openBracket(false, 1); break;
        case '!':
          if (pos_ + 1 < n && s_[pos_ + 1] == '[') {
            openBracket(true, 2);
          } else {
            addText(s_.substr(pos_++, 1));
          }
          break;
        case ']': closeBracket(); break;
        case '<': angle(); break;
        default: addText(s_.substr(pos_++, 1)); break;
      }
    }
    processEmphasis(-1);
    return flatten();
  }

 private:
  Extra& extraOf(Item& item) {
    if (item.extra < 0) {
      extras_.emplace_back();
      item.extra = static_cast<int>(extras_.size()) - 1;
    }
    return extras_[static_cast<std::size_t>(item.extra)];
  }

  void addText(std::string_view t) {
    // Text that continues the previous text item in memory extends it: prose with stray special characters
    // ("&", "!", "<", ...) stays one item instead of one per character. Brackets stay items of their own, since
    // they may turn into a link's start.
    if (!items_.empty()) {
      Item& last = items_.back();
      if (last.kind == Kind::text && !last.bracket && last.text.data() + last.text.size() == t.data()) {
        last.text = std::string_view(last.text.data(), last.text.size() + t.size());
        return;
      }
    }
    newItem(Kind::text, t);
  }

  // A new item at the end, written in place: an item built aside and copied in is read back by wide loads from the
  // narrow stores that built it, which the processor cannot forward (a stall on every item of every text).
  Item& newItem(Kind kind, std::string_view text = {}) {
    Item& item = items_.emplace_back();
    item.kind = kind;
    item.text = text;
    return item;
  }

  std::string_view own(std::string s) {
    owned_.push_front(std::move(s));
    return owned_.front();
  }

  void backslash() {
    if (pos_ + 1 < s_.size()) {
      const char next = s_[pos_ + 1];
      if (isAsciiPunct(static_cast<unsigned char>(next)) || next == '\n') {
        // An escaped punctuation character is literal; a backslash before a line break makes a hard break, which
        // keeps the line break and drops the backslash.
        addText(s_.substr(pos_ + 1, 1));
        pos_ += 2;
        return;
      }
    }
    addText(s_.substr(pos_++, 1));
  }

  void backticks() {
    std::size_t k = 0;
    while (pos_ + k < s_.size() && s_[pos_ + k] == '`') ++k;
    std::optional<std::size_t> close;
    if (!(k < failedBackticks_.size() && failedBackticks_[k])) {
      close = MarkdownInline::closingBacktickRun(s_, pos_ + k, k);
      if (!close && k < failedBackticks_.size()) failedBackticks_[k] = true;
    }
    if (!close) {
      addText(s_.substr(pos_, k));
      pos_ += k;
      return;
    }
    std::string_view content = s_.substr(pos_ + k, *close - pos_ - k);
    if (content.find('\n') != npos) {
      std::string c(content);
      for (char& ch : c) {
        if (ch == '\n') ch = ' ';
      }
      content = own(std::move(c));
    }
    if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
        content.find_first_not_of(' ') != npos) {
      content = content.substr(1, content.size() - 2);
    }
    newItem(Kind::code, content);
    pos_ = *close + k;
  }

  void delimiterRun() {
    const char ch = s_[pos_];
    std::size_t k = 0;
    while (pos_ + k < s_.size() && s_[pos_ + k] == ch) ++k;
    if (ch == '~' && k > 2) {
      addText(s_.substr(pos_, k));
      pos_ += k;
      return;
    }
    const char32_t before = scalarBefore(s_, pos_);
    const char32_t after = scalarAt(s_, pos_ + k);
    const bool beforeSpace = isUnicodeSpace(before), afterSpace = isUnicodeSpace(after);
    const bool beforePunct = isUnicodePunct(before), afterPunct = isUnicodePunct(after);
    const bool left = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
    const bool right = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
    bool canOpen = left;
    bool canClose = right;
    if (ch == '_') {
      canOpen = left && (!right || beforePunct);
      canClose = right && (!left || afterPunct);
    }
    Item& item = newItem(Kind::delim, s_.substr(pos_, k));
    item.delimChar = ch;
    item.count = static_cast<int>(k);
    if (canOpen || canClose) {
      Delim& d = delims_.emplace_back();
      d.item = static_cast<int>(items_.size()) - 1;
      d.ch = ch;
      d.origCount = static_cast<int>(k);
      d.canOpen = canOpen;
      d.canClose = canClose;
      d.prev = tail_;
      const int index = static_cast<int>(delims_.size()) - 1;
      if (tail_ >= 0) delims_[tail_].next = index;
      tail_ = index;
    }
    pos_ += k;
  }

  void entity() {
    const std::size_t n = s_.size();
    std::size_t p = pos_ + 1;
    if (p < n && s_[p] == '#') {
      ++p;
      bool hex = false;
      if (p < n && (s_[p] == 'x' || s_[p] == 'X')) {
        hex = true;
        ++p;
      }
      const std::size_t digitsStart = p;
      std::uint32_t value = 0;
      while (p < n && (hex ? isHexDigit(s_[p]) : isAsciiDigit(s_[p])) && p - digitsStart < (hex ? 6u : 7u)) {
        const char c = s_[p];
        const std::uint32_t d = isAsciiDigit(c) ? static_cast<std::uint32_t>(c - '0')
                                                : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
        value = value * (hex ? 16 : 10) + d;
        ++p;
      }
      if (p > digitsStart && p < n && s_[p] == ';') {
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
        std::string out;
        platform::appendUtf8(out, value);
        addText(own(std::move(out)));
        pos_ = p + 1;
        return;
      }
    } else if (p < n && isAsciiAlpha(s_[p])) {
      const std::size_t nameStart = p;
      while (p < n && isAsciiAlnum(s_[p]) && p - nameStart < 32) ++p;
      if (p < n && s_[p] == ';') {
        if (auto replacement = htmlEntityText(s_.substr(nameStart, p - nameStart))) {
          addText(*replacement);
          pos_ = p + 1;
          return;
        }
      }
    }
    addText(s_.substr(pos_++, 1));
  }

  void openBracket(bool image, std::size_t length) {
    newItem(Kind::text, s_.substr(pos_, length)).bracket = true;
    Bracket& b = brackets_.emplace_back();
    b.item = static_cast<int>(items_.size()) - 1;
    b.delimBottom = tail_;
    b.image = image;
    pos_ += length;
  }

  void closeBracket() {
    if (brackets_.empty()) {
      addText(s_.substr(pos_++, 1));
      return;
    }
    const Bracket b = brackets_.back();
    brackets_.pop_back();
    const bool active = b.image || brackets_.size() >= linkOpenersFrom_;
    linkOpenersFrom_ = std::min(linkOpenersFrom_, brackets_.size());
    if (!active) {
      addText(s_.substr(pos_++, 1));
      return;
    }
    std::string_view destination;
    std::size_t end = 0;
    if (!linkTail(pos_ + 1, destination, end)) {
      addText(s_.substr(pos_++, 1));
      return;
    }
    Item& open = items_[static_cast<std::size_t>(b.item)];
    open.kind = b.image ? Kind::imageOpen : Kind::linkOpen;
    open.text = {};
    std::string url = normalizedDestination(destination);
    if (options_.onlySafeLinks && !b.image && !isShownLinkDestination(url)) url.clear();
    extraOf(open).url = std::move(url);
    processEmphasis(b.delimBottom);
    newItem(b.image ? Kind::imageClose : Kind::linkClose);
    if (!b.image) {
      // Links do not nest: brackets that opened before this link cannot make one any more.
      linkOpenersFrom_ = brackets_.size();
    }
    pos_ = end;
  }

  // Skips spaces and tabs with at most one line ending among them.
  std::size_t skipSpace(std::size_t p) const {
    bool newline = false;
    while (p < s_.size()) {
      const char c = s_[p];
      if (c == ' ' || c == '\t') {
        ++p;
      } else if (c == '\n' && !newline) {
        newline = true;
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // A destination as the link carries it: escapes and references resolved, then percent-encoded. Most hold neither
  // escapes, references nor bytes to encode, which one pass over them tells, and are taken as written.
  static std::string normalizedDestination(std::string_view destination) {
    if (std::all_of(destination.begin(), destination.end(),
                    [](char c) { return kKeptInDestination[static_cast<unsigned char>(c)]; })) {
      return std::string(destination);
    }
    return hasEscapeOrReference(destination) ? normalizeURL(unescape(destination)) : normalizeURL(destination);
  }

  static bool hasEscapeOrReference(std::string_view raw) {
    return std::any_of(raw.begin(), raw.end(), [](char c) { return c == '\\' || c == '&'; });
  }

  // Backslash escapes and entity references of a destination or title, resolved.
  static std::string unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
      const char c = raw[i];
      if (c == '\\' && i + 1 < raw.size() && isAsciiPunct(static_cast<unsigned char>(raw[i + 1]))) {
        out.push_back(raw[i + 1]);
        i += 2;
      } else if (c == '&') {
        InlineScratch scratch;
        InlineParser sub(raw.substr(i), {}, scratch);
        sub.entity();
        if (sub.pos_ > 1) {
          out.append(sub.items_.back().text);
          i += sub.pos_;
        } else {
          out.push_back('&');
          ++i;
        }
      } else {
        out.push_back(c);
        ++i;
      }
    }
    return out;
  }

  // "(destination "title")" at p. On success the destination as written (escapes not yet resolved) and the position
  // after ")".
  bool linkTail(std::size_t p, std::string_view& destination, std::size_t& end) const {
    const std::size_t n = s_.size();
    if (p >= n || s_[p] != '(') return false;
    p = skipSpace(p + 1);
    if (p < n && s_[p] == '<') {
      std::size_t q = p + 1;
      while (q < n && s_[q] != '>') {
        if (s_[q] == '\n' || s_[q] == '<') return false;
        if (s_[q] == '\\' && q + 1 < n && isAsciiPunct(static_cast<unsigned char>(s_[q + 1]))) ++q;
        ++q;
      }
      if (q >= n) return false;
      destination = s_.substr(p + 1, q - p - 1);
      p = q + 1;
    } else {
      std::size_t q = p;
      int depth = 0;
      while (q < n) {
        // Most bytes of a destination are none of those below.
        q = nextDestinationSyntax(s_, q);
        if (q >= n) break;
        const auto c = static_cast<unsigned char>(s_[q]);
        if (c <= 0x20 || c == 0x7F) break;
        if (c == '\\' && q + 1 < n && isAsciiPunct(static_cast<unsigned char>(s_[q + 1]))) {
          q += 2;
          continue;
        }
        if (c == '(') {
          if (++depth > 32) return false;
        } else if (c == ')') {
          if (depth == 0) break;
          --depth;
        }
        ++q;
      }
      if (depth != 0) return false;
      destination = s_.substr(p, q - p);
      p = q;
    }
    const std::size_t afterDestination = p;
    std::size_t q = skipSpace(p);
    if (q > afterDestination && q < n && (s_[q] == '"' || s_[q] == '\'' || s_[q] == '(')) {
      const char open = s_[q];
      const char close = open == '(' ? ')' : open;
      std::size_t t = q + 1;
      bool ok = false;
      while (t < n) {
        const char c = s_[t];
        if (c == '\\' && t + 1 < n && isAsciiPunct(static_cast<unsigned char>(s_[t + 1]))) {
          t += 2;
          continue;
        }
        if (c == close) {
          ok = true;
          break;
        }
        if (open == '(' && c == '(') break;
        if (c == '\n') {
          // A title may span lines but not hold a blank one.
          std::size_t b = t + 1;
          while (b < n && (s_[b] == ' ' || s_[b] == '\t')) ++b;
          if (b < n && s_[b] == '\n') break;
        }
        ++t;
      }
      if (ok) {
        q = skipSpace(t + 1);
      } else {
        q = skipSpace(afterDestination);
      }
    }
    if (q >= n || s_[q] != ')') return false;
    end = q + 1;
    return true;
  }

  void angle() {
    const std::size_t n = s_.size();
    std::size_t p = pos_ + 1;
    // URI autolink: scheme ":" then no spaces, controls or angle brackets up to ">".
    if (p < n && isAsciiAlpha(s_[p])) {
      std::size_t q = p + 1;
      while (q < n && (isAsciiAlnum(s_[q]) || s_[q] == '+' || s_[q] == '.' || s_[q] == '-')) ++q;
      const std::size_t schemeLength = q - p;
      if (schemeLength >= 2 && schemeLength <= 32 && q < n && s_[q] == ':') {
        std::size_t r = q + 1;
        while (r < n) {
          const auto c = static_cast<unsigned char>(s_[r]);
          if (c <= 0x20 || c == '<' || c == '>' || c == 0x7F) break;
          ++r;
        }
        if (r < n && s_[r] == '>') {
          const std::string_view uri = s_.substr(p, r - p);
          autolinkItems(uri, normalizeURL(uri));
          pos_ = r + 1;
          return;
        }
      }
    }
    if (const std::size_t end = emailAutolinkEnd(p); end != 0) {
      const std::string_view address = s_.substr(p, end - p);
      autolinkItems(address, "mailto:" + normalizeURL(address));
      pos_ = end + 1;
      return;
    }
    if (const std::size_t end = htmlEnd(pos_); end != 0) {
      // Raw HTML is shown as written and nothing inside it is Markdown.
      addText(s_.substr(pos_, end - pos_));
      pos_ = end;
      return;
    }
    addText(s_.substr(pos_++, 1));
  }

  void autolinkItems(std::string_view shown, std::string url) {
    if (options_.onlySafeLinks && !isShownLinkDestination(url)) url.clear();
    extraOf(newItem(Kind::linkOpen)).url = std::move(url);
    addText(shown);
    newItem(Kind::linkClose);
  }

  // Position of ">" closing an e-mail autolink whose address starts at p, or 0.
  std::size_t emailAutolinkEnd(std::size_t p) const {
    static constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
    const std::size_t n = s_.size();
    std::size_t q = p;
    while (q < n && (isAsciiAlnum(s_[q]) || kLocal.find(s_[q]) != npos)) ++q;
    if (q == p || q >= n || s_[q] != '@') return 0;
    ++q;
    while (true) {
      const std::size_t labelStart = q;
      while (q < n && (isAsciiAlnum(s_[q]) || s_[q] == '-') && q - labelStart < 63) ++q;
      if (q == labelStart || s_[labelStart] == '-' || s_[q - 1] == '-') return 0;
      if (q < n && s_[q] == '.') {
        ++q;
        continue;
      }
      break;
    }
    return q < n && s_[q] == '>' ? q : 0;
  }

  std::size_t htmlEnd(std::size_t p) { return rawHtmlEnd(s_, p, htmlMisses_); }

  void remove(int d) {
    Delim& x = delims_[static_cast<std::size_t>(d)];
    if (x.removed) return;
    if (x.prev >= 0) delims_[static_cast<std::size_t>(x.prev)].next = x.next;
    if (x.next >= 0) {
      delims_[static_cast<std::size_t>(x.next)].prev = x.prev;
    } else {
      tail_ = x.prev;
    }
    x.removed = true;
  }

  // CommonMark's emphasis pass over the delimiters newer than `bottom`; they are all gone afterwards.
  void processEmphasis(int bottom) {
    int first = -1;
    for (int c = tail_; c > bottom; c = delims_[static_cast<std::size_t>(c)].prev) first = c;
    if (first < 0) return;
    std::array<int, 18> openersBottom;
    openersBottom.fill(bottom);
    int closer = first;
    while (closer >= 0) {
      Delim& cl = delims_[static_cast<std::size_t>(closer)];
      if (!cl.canClose) {
        closer = cl.next;
        continue;
      }
      const int chIndex = cl.ch == '*' ? 0 : cl.ch == '_' ? 1 : 2;
      const std::size_t slot = static_cast<std::size_t>(chIndex * 6 + (cl.canOpen ? 3 : 0) + cl.origCount % 3);
      int opener = cl.prev;
      bool found = false;
      while (opener > bottom && opener > openersBottom[slot]) {
        const Delim& op = delims_[static_cast<std::size_t>(opener)];
        if (op.canOpen && op.ch == cl.ch) {
          const int opCount = items_[static_cast<std::size_t>(op.item)].count;
          const int clCount = items_[static_cast<std::size_t>(cl.item)].count;
          bool ok;
          if (cl.ch == '~') {
            ok = opCount == clCount;
          } else {
            const bool oddMatch = (cl.canOpen || op.canClose) && (op.origCount + cl.origCount) % 3 == 0 &&
                                  !(op.origCount % 3 == 0 && cl.origCount % 3 == 0);
            ok = !oddMatch;
          }
          if (ok) {
            found = true;
            break;
          }
        }
        opener = op.prev;
      }
      if (found) {
        Item& opItem = items_[static_cast<std::size_t>(delims_[static_cast<std::size_t>(opener)].item)];
        Item& clItem = items_[static_cast<std::size_t>(cl.item)];
        int used;
        char style;
        if (cl.ch == '~') {
          used = clItem.count;
          style = MarkdownRun::strikethrough;
        } else {
          used = opItem.count >= 2 && clItem.count >= 2 ? 2 : 1;
          style = used == 2 ? MarkdownRun::strong : MarkdownRun::emphasis;
        }
        opItem.count -= used;
        clItem.count -= used;
        Extra& opExtra = extraOf(opItem);
        opExtra.opens.insert(opExtra.opens.begin(), style);
        extraOf(clItem).closes.push_back(style);
        for (int between = cl.prev; between != opener;) {
          const int prev = delims_[static_cast<std::size_t>(between)].prev;
          remove(between);
          between = prev;
        }
        if (opItem.count == 0) remove(opener);
        if (clItem.count == 0) {
          const int next = cl.next;
          remove(closer);
          closer = next;
        }
      } else {
        openersBottom[slot] = cl.prev;
        const int next = cl.next;
        if (!cl.canOpen) remove(closer);
        closer = next;
      }
    }
    while (tail_ > bottom) remove(tail_);
  }

  MarkdownAttributedText flatten() {
    MarkdownAttributedText out;
    out.text.reserve(s_.size());
    // Each run comes from at least one item; a small reserve saves the first regrowths without holding much.
    out.runs.reserve(std::min<std::size_t>(items_.size(), 8));
    int depth[9] = {};
    static const std::string kNone;
    auto destination = [&](int extra) -> const std::string& {
      return extra < 0 ? kNone : extras_[static_cast<std::size_t>(extra)].url;
    };
    auto styles = [&] {
      std::uint8_t st = 0;
      for (int bit : {1, 2, 8}) {
        if (depth[bit] > 0) st |= static_cast<std::uint8_t>(bit);
      }
      return st;
    };
    // The styles of the open emphasis, strong and strikethrough spans; recomputed only when a delimiter changes them.
    std::uint8_t open = 0;
    // Runs are made without their destinations, which are given to them once all runs stand (see below).
    auto appendRun = [&](std::string_view t, std::uint8_t extra) {
      if (t.empty()) return;
      const std::uint8_t st = static_cast<std::uint8_t>(open | extra);
      const int link = openLinks_.empty() ? -1 : openLinks_.back();
      // An image inside an image description is text.
      const int image = openImages_.empty() ? -1 : openImages_.front();
      if (!out.runs.empty()) {
        MarkdownRun& last = out.runs.back();
        const RunSources& was = runSources_.back();
        if (last.styles == st && (was.link == link || destination(was.link) == destination(link)) &&
            (was.image == image || destination(was.image) == destination(image))) {
          last.length += t.size();
          out.text.append(t);
          return;
        }
      }
      // Made in place: a run made aside would be moved in, its two strings by calls that are not inlined.
      MarkdownRun& run = out.runs.emplace_back();
      run.start = out.text.size();
      run.length = t.size();
      run.styles = st;
      runSources_.push_back({link, image});
      out.text.append(t);
    };
    for (const Item& item : items_) {
      switch (item.kind) {
        case Kind::text: appendRun(item.text, 0); break;
        case Kind::code: appendRun(item.text, MarkdownRun::code); break;
        case Kind::delim:
          if (item.extra >= 0) {
            for (char st : extras_[static_cast<std::size_t>(item.extra)].closes) --depth[static_cast<int>(st)];
            open = styles();
          }
          appendRun(item.text.substr(0, static_cast<std::size_t>(item.count)), 0);
          if (item.extra >= 0) {
            for (char st : extras_[static_cast<std::size_t>(item.extra)].opens) ++depth[static_cast<int>(st)];
            open = styles();
          }
          break;
        case Kind::linkOpen: openLinks_.push_back(item.extra); break;
        case Kind::linkClose:
          if (!openLinks_.empty()) openLinks_.pop_back();
          break;
        case Kind::imageOpen: openImages_.push_back(item.extra); break;
        case Kind::imageClose:
          if (!openImages_.empty()) openImages_.pop_back();
          break;
      }
    }
    // A destination goes to the first run that shows it by a move, and is copied from that run to any other: a
    // link's text is mostly one run, so the destination is mostly not copied at all.
    auto give = [&](int extra, std::string& to, std::string MarkdownRun::*field, std::size_t run) {
      if (extra < 0) return;
      Extra& from = extras_[static_cast<std::size_t>(extra)];
      if (from.givenTo >= 0) {
        to = out.runs[static_cast<std::size_t>(from.givenTo)].*field;
      } else {
        to = std::move(from.url);
        from.givenTo = static_cast<int>(run);
      }
    };
    for (std::size_t r = 0; r < out.runs.size(); ++r) {
      give(runSources_[r].link, out.runs[r].link, &MarkdownRun::link, r);
      give(runSources_[r].image, out.runs[r].imageURL, &MarkdownRun::imageURL, r);
    }
    return out;
  }

  std::string_view s_;
  InlineParseOptions options_;
  std::size_t pos_ = 0;
  std::vector<Item>& items_;
  std::vector<Extra>& extras_;  // never hold a reference to an entry across extraOf()
  std::vector<Delim>& delims_;
  int tail_ = -1;
  std::vector<Bracket>& brackets_;
  std::vector<int>& openLinks_;
  std::vector<int>& openImages_;
  std::vector<RunSources>& runSources_;
  // Brackets below this index cannot start a link any more (a link closed after they opened); images still can.
  std::size_t linkOpenersFrom_ = 0;
  std::forward_list<std::string> owned_;  // nodes keep their place, so views into them stay valid
  // Backtick run lengths known to have no closing run further on.
  std::array<bool, 64> failedBackticks_{};
  RawHtmlMisses htmlMisses_;
};

// Start of the "http://" or "https://" whose colon is at `c` and which starts at or after `from`, or npos.
std::size_t httpAtColon(std::string_view text, std::size_t from, std::size_t c) {
  if (c < from + 4 || c + 3 > text.size() || text[c + 1] != '/' || text[c + 2] != '/') return npos;
  if (text.compare(c - 4, 4, "http") == 0) return c - 4;
  if (c >= from + 5 && text.compare(c - 5, 5, "https") == 0) return c - 5;
  return npos;
}

// Position of the next "http://" or "https://" at or after `from`, or npos: the only "http" the pre-pass acts on.
// The search goes from colon to colon, which prose holds far fewer of than the letter "h".
std::size_t findHttp(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  std::size_t c = from + 4;
  while (c + 3 <= n) {
    const void* hit = std::memchr(text.data() + c, ':', n - c);
    if (!hit) return npos;
    c = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (const std::size_t at = httpAtColon(text, from, c); at != npos) return at;
    ++c;
  }
  return npos;
}

// Position of the next "www." at or after `from`, or npos.
std::size_t findWww(std::string_view text, std::size_t from) { return text.find("www.", from); }

// Whether the pre-pass may find an address to link: an "http://", "https://" or "www.", or an "@".
bool hasAddressCandidate(std::string_view text) {
  return findHttp(text, 0) != npos || text.find('@') != npos || findWww(text, 0) != npos;
}

// What render() needs to know of a text before it parses it, found in one pass over the text.
struct TextFacts {
  bool validUtf8 = true;
  bool inlineSyntax = false;  // a character that may start inline syntax
  bool address = false;       // an "http://", "https://", "www." or "@" (what hasAddressCandidate() looks for)
  bool commitHash = false;    // a commit hash, linkable or not
};

class TextScan {
 public:
  explicit TextScan(std::string_view text) : text_(text) {}

  // Stops early when the text proves not to be UTF-8: nothing else matters then.
  TextFacts run() {
    const char* d = text_.data();
    const std::size_t n = text_.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the bytes that need a closer look (non-ASCII bytes, colons and digits, while no
    // URL or hash has been found) come out as bit masks; special characters only need to be seen once.
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i at = _mm_set1_epi8('@');
    const __m128i dot = _mm_set1_epi8('.');
    const __m128i beforeZero = _mm_set1_epi8('0' - 1);
    const __m128i afterNine = _mm_set1_epi8('9' + 1);
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      if (!facts_.inlineSyntax && inlineSpecialMask(v) != 0) facts_.inlineSyntax = true;
      unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      unsigned marks =
          facts_.address
              ? 0u
              : static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, at)), _mm_cmpeq_epi8(v, dot))));
      unsigned digits =
          facts_.commitHash
              ? 0u
              : static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_and_si128(_mm_cmpgt_epi8(v, beforeZero), _mm_cmplt_epi8(v, afterNine))));
      for (; high != 0; high &= high - 1) {
        if (!nonAscii(i + static_cast<std::size_t>(__builtin_ctz(high)))) return facts_;
      }
      for (; marks != 0 && !facts_.address; marks &= marks - 1) {
        addressMarkAt(i + static_cast<std::size_t>(__builtin_ctz(marks)));
      }
      for (; digits != 0 && !facts_.commitHash; digits &= digits - 1) {
        digitAt(i + static_cast<std::size_t>(__builtin_ctz(digits)));
      }
    }
#endif
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(d[i]);
      if (c >= 0x80) {
        if (!nonAscii(i)) return facts_;
      } else if (c == ':' || c == '@' || c == '.') {
        if (!facts_.address) addressMarkAt(i);
      } else if (isAsciiDigit(static_cast<char>(c))) {
        if (!facts_.commitHash) digitAt(i);
      } else if (kInlineSpecial[c]) {
        facts_.inlineSyntax = true;
      }
    }
    return facts_;
  }

 private:
  // Checks the UTF-8 sequence starting at p unless an earlier one covered it; false when it is ill-formed.
  bool nonAscii(std::size_t p) {
    if (p < utf8End_) return true;
    const auto d = platform::decodeUtf8(text_, p);
    if (!d.valid) {
      facts_.validUtf8 = false;
      return false;
    }
    utf8End_ = p + d.length;
    return true;
  }
  // A colon, "@" or dot: the colon of an "http://", any "@", or the dot of a "www.".
  void addressMarkAt(std::size_t p) {
    const char c = text_[p];
    if (c == '@' || (c == ':' && httpAtColon(text_, 0, p) != npos) ||
        (c == '.' && p >= 3 && text_.compare(p - 3, 3, "www") == 0)) {
      facts_.address = true;
    }
  }
  void digitAt(std::size_t p) {
    if (p < judgedEnd_) return;
    bool hash = false;
    judgedEnd_ = judgeHashRunAt(text_, judgedEnd_, p, hash);
    if (hash) facts_.commitHash = true;
  }

  std::string_view text_;
  TextFacts facts_;
  std::size_t utf8End_ = 0;    // non-ASCII sequences before this have been checked
  std::size_t judgedEnd_ = 0;  // hash runs before this have been judged
};

bool isAutolinkURLByte(std::string_view s, std::size_t i, std::size_t* length) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *length = 1;
    if (c == ']' || c == '>' || c == '`' || c == '"' || c == '<') return false;
    return !(c == ' ' || (c >= 0x09 && c <= 0x0D));
  }
  const auto d = platform::decodeUtf8(s, i);
  *length = d.length == 0 ? 1 : d.length;
  return !platform::isWhitespaceOrNewline(d.scalar);
}

// End of a bare address's path from `from`: up to white space or one of ] > ` " <.
std::size_t addressEnd(std::string_view text, std::size_t from) {
  std::size_t end = from;
  std::size_t len = 0;
  while (end < text.size() && isAutolinkURLByte(text, end, &len)) end += len;
  return end;
}

// The length of a bare address without what follows it rather than belongs to it: trailing punctuation
// (? ! . , : * _ ~ ' "), an entity-like "&name;" or a lone ";", and closing parentheses without an opening partner
// in the address.
std::size_t addressKeptLength(std::string_view url) {
  std::size_t end = url.size();
  const auto opening = static_cast<std::size_t>(std::count(url.begin(), url.end(), '('));
  auto closing = static_cast<std::size_t>(std::count(url.begin(), url.end(), ')'));
  while (end > 0) {
    const char c = url[end - 1];
    if (std::string_view("?!.,:*_~'\"").find(c) != npos) {
      --end;
    } else if (c == ';') {
      std::size_t letters = end - 1;
      while (letters > 0 && isAsciiAlpha(url[letters - 1])) --letters;
      end = letters < end - 1 && letters > 0 && url[letters - 1] == '&' ? letters - 1 : end - 1;
    } else if (c == ')' && closing > opening) {
      --closing;
      --end;
    } else {
      break;
    }
  }
  return end;
}

// End of the domain that starts at p, or npos when it is none: labels of letters, digits, "-" and "_" (characters
// outside ASCII that are neither space nor punctuation count as letters) separated by dots, with no "_" in the last
// two labels and, when asked, at least one dot.
std::size_t domainEnd(std::string_view text, std::size_t p, bool needDot) {
  std::size_t i = p;
  std::size_t dots = 0, underscoresBefore = 0, underscoresLast = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '_') {
      ++underscoresLast;
    } else if (c == '.') {
      underscoresBefore = underscoresLast;
      underscoresLast = 0;
      ++dots;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const auto d = platform::decodeUtf8(text, i);
      if (isUnicodeSpace(d.scalar) || platform::isWhitespaceOrNewline(d.scalar) || isUnicodePunct(d.scalar)) break;
      i += d.length == 0 ? 1 : d.length;
      continue;
    } else if (c != '-' && !isAsciiAlnum(c)) {
      break;
    }
    ++i;
  }
  if (i == p || underscoresBefore > 0 || underscoresLast > 0 || (needDot && dots == 0)) return npos;
  return i;
}

struct AddressSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The e-mail address around the "@" at `at` whose name starts at or after `from`: a name of letters, digits and
// . + - _, then a domain of letters, digits, - and _ with at least one dot, ending in a letter. An address in angle
// brackets is left to the parser.
std::optional<AddressSpan> emailAddressAround(std::string_view text, std::size_t from, std::size_t at) {
  static constexpr std::string_view kNameMarks = ".+-_";
  std::size_t start = at;
  while (start > from && (isAsciiAlnum(text[start - 1]) || kNameMarks.find(text[start - 1]) != npos)) --start;
  if (start == at) return std::nullopt;
  const std::size_t n = text.size();
  std::size_t end = at + 1;
  std::size_t dots = 0;
  while (end < n) {
    const char c = text[end];
    if (c == '.' && end + 1 < n && isAsciiAlnum(text[end + 1])) {
      ++dots;
    } else if (!isAsciiAlnum(c) && c != '-' && c != '_') {
      break;
    }
    ++end;
  }
  if (end < n && text[end] == '@') return std::nullopt;
  if (end - at < 2 || dots == 0 || !isAsciiAlpha(text[end - 1])) return std::nullopt;
  if (start > 0 && text[start - 1] == '<' && end < n && text[end] == '>') return std::nullopt;
  return AddressSpan{start, at + addressKeptLength(text.substr(at, end - at))};
}

// Backslash-escapes the characters that would otherwise be read as Markdown inside a link written by the pre-pass.
void appendEscapedForLink(std::string& out, std::string_view url) {
  for (char c : url) {
    switch (c) {
      case '\\': case '(': case ')': case '*': case '_': case '~': case '`': case '[': case ']': case '<':
      case '&': case '!':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
}

}  // namespace

MarkdownAttributedText MarkdownAttributedText::plain(std::string text) {
  MarkdownAttributedText out;
  out.text = std::move(text);
  if (!out.text.empty()) {
    out.runs.emplace_back().length = out.text.size();
  }
  return out;
}

bool isSafeLinkDestination(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  // Schemes are ASCII; every link is asked, so their letters are lowered here rather than through the locale.
  auto is = [&](std::string_view lower) {
    if (scheme.size() != lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
      const char c = scheme[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
    }
    return true;
  };
  return is("http") || is("https") || is("mailto") || scheme == kCommitLinkScheme;
}

bool isVMFileLinkDestination(std::string_view url) {
  if (url.empty()) return false;
  // A scheme is letters, digits, "+", "-" and "." after a letter, ending in ":" before any "/", "?" or "#".
  std::size_t i = 0;
  while (i < url.size()) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool more = i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
    if (!letter && !more) break;
    ++i;
  }
  if (i > 0 && i < url.size() && url[i] == ':') {
    return platform::equalsAsciiCaseInsensitive(url.substr(0, i), "sandbox") && url.size() > i + 1;
  }
  for (std::string_view prefix : {"#", "?", "//", "/api/", "/c/"}) {
    if (url.starts_with(prefix)) return false;
  }
  return true;
}

namespace {

// The inline parse of text known to be UTF-8.
MarkdownAttributedText parseValidInline(std::string_view markdown, InlineParseOptions options) {
  thread_local InlineScratch scratch;
  MarkdownAttributedText parsed = InlineParser(markdown, options, scratch).parse();
  scratch.releaseIfLarge();
  return parsed;
}

}  // namespace

std::optional<MarkdownAttributedText> parseInline(std::string_view markdown, InlineParseOptions options) {
  if (!platform::isValidUtf8(markdown)) return std::nullopt;
  return parseValidInline(markdown, options);
}

void linkifyCommitHashes(MarkdownAttributedText& text) {
  for (MarkdownRun& run : text.runs) {
    if (!run.link.empty() || (run.styles & MarkdownRun::code) == 0) continue;
    const std::string_view piece = std::string_view(text.text).substr(run.start, run.length);
    if (isCommitHash(piece)) run.link = std::string(kCommitLinkScheme) + ":" + std::string(piece);
  }
}

namespace MarkdownInline {

std::optional<std::size_t> closingBacktickRun(std::string_view text, std::size_t from, std::size_t length) {
  std::size_t i = from;
  const std::size_t n = text.size();
  while (i < n) {
    const std::size_t at = text.find('`', i);
    if (at == npos) return std::nullopt;
    std::size_t end = at;
    while (end < n && text[end] == '`') ++end;
    if (end - at == length) return at;
    i = end;
  }
  return std::nullopt;
}

std::size_t pastCodeSpan(std::string_view text, std::size_t from, UnclosedBacktickRuns& unclosed) {
  std::size_t k = 0;
  while (from + k < text.size() && text[from + k] == '`') ++k;
  if (k < unclosed.size() && unclosed[k]) return from + k;
  const auto close = closingBacktickRun(text, from + k, k);
  if (!close && k < unclosed.size()) unclosed[k] = true;
  return close ? *close + k : from + k;
}

namespace {

// autolink(text), appended to `out`. What is known of the text it is part of spares searches: without `mayHaveAddress`
// it holds no address candidate, and without `mayHaveHash` no commit hash among its runs of letters, digits and "_"
// (a text whose every run is whole in it, as the pre-pass's pieces are: they end at syntax, never inside a run).
void appendAutolinked(std::string& out, std::string_view text, bool mayHaveAddress = true, bool mayHaveHash = true) {
  auto appendProse = [&](std::string_view prose) {
    if (mayHaveHash) {
      appendLinkingCommitHashes(out, prose);
    } else {
      out.append(prose);
    }
  };
  if (!mayHaveAddress) {
    appendProse(text);
    return;
  }
  // The next candidate of each kind; an e-mail address is known by its "@" and found around it.
  std::size_t http = findHttp(text, 0);
  std::size_t www = findWww(text, 0);
  std::size_t at = text.find('@');
  if (http == npos && www == npos && at == npos) {
    appendProse(text);
    return;
  }
  std::size_t copied = 0;
  const std::size_t n = text.size();
  auto appendLink = [&](std::size_t start, std::size_t end, std::string_view scheme) {
    const std::string_view shown = text.substr(start, end - start);
    appendLinkingCommitHashes(out, text.substr(copied, start - copied));
    out.push_back('[');
    appendEscapedForLink(out, shown);
    out.append("](").append(scheme);
    appendEscapedForLink(out, shown);
    out.push_back(')');
    copied = end;
  };
  AddressSpan email;
  bool emailKnown = false;
  while (true) {
    while (at != npos && !emailKnown) {
      if (const auto span = emailAddressAround(text, copied, at)) {
        email = *span;
        emailKnown = true;
      } else {
        at = text.find('@', at + 1);
      }
    }
    const std::size_t first = std::min({http, www, emailKnown ? email.start : npos});
    if (first == npos) break;
    if (first == http) {
      std::size_t p = http + 4;
      if (p < n && text[p] == 's') ++p;
      // Already link syntax: a destination, a link text, or an angle-bracket autolink (which the parser links).
      const bool afterLinkSyntax = (http >= 2 && text[http - 2] == ']' && text[http - 1] == '(') ||
                                   (http >= 1 && (text[http - 1] == '[' || text[http - 1] == '<'));
      const std::size_t end = afterLinkSyntax ? p + 3 : addressEnd(text, p + 3);
      if (end == p + 3) {
        http = findHttp(text, http + 1);
        continue;
      }
      appendLink(http, http + addressKeptLength(text.substr(http, end - http)), "");
    } else if (first == www) {
      const bool delimited = www == 0 || isUnicodeSpace(scalarBefore(text, www)) ||
                             std::string_view("*_~(").find(text[www - 1]) != npos;
      const std::size_t domain = delimited ? domainEnd(text, www, true) : npos;
      const std::size_t kept =
          domain == npos ? 0 : addressKeptLength(text.substr(www, addressEnd(text, domain) - www));
      if (kept <= 4) {
        www = findWww(text, www + 1);
        continue;
      }
      appendLink(www, www + kept, "http://");
    } else {
      const bool mailto = email.start >= copied + 7 && text.compare(email.start - 7, 7, "mailto:") == 0;
      if (mailto) email.start -= 7;
      appendLink(email.start, email.end, mailto ? "" : "mailto:");
      emailKnown = false;
    }
    if (http != npos && http < copied) http = findHttp(text, copied);
    if (www != npos && www < copied) www = findWww(text, copied);
    if (at != npos && at < copied) at = text.find('@', copied);
    // An address found before stays valid unless the link just written reached into it.
    if (emailKnown && email.start < copied) emailKnown = false;
  }
  appendLinkingCommitHashes(out, text.substr(copied));
}

std::string prepareKnowing(std::string_view text, bool hasCommitHash, bool hasAddress);

}  // namespace

std::string autolink(std::string_view text) {
  std::string out;
  appendAutolinked(out, text);
  return out;
}

std::string prepare(std::string_view text) {
  return prepareKnowing(text, textContainsCommitHash(text), hasAddressCandidate(text));
}

namespace {

std::string prepareKnowing(std::string_view text, bool hasCommitHash, bool hasAddress) {
  if (!hasCommitHash && !hasAddress) return std::string(text);
  std::string out;
  out.reserve(text.size() + 32);
  // What has been read but not written is always one stretch of the text, from `pending` to `i`: it is written
  // linked outside brackets and as it stands inside them.
  std::size_t pending = 0;
  int depth = 0;
  RawHtmlMisses htmlMisses;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto flush = [&] {
    const std::string_view piece = text.substr(pending, i - pending);
    if (depth == 0) {
      appendAutolinked(out, piece, hasAddress, hasCommitHash);
    } else {
      out.append(piece);
    }
    pending = i;
  };
  while (i < n) {
    const char c = text[i];
    if (c == '\\' && i + 1 < n) {
      i = platform::nextGraphemeBoundary(text, i + 1);
    } else if (c == '`') {
      std::size_t k = 0;
      while (i + k < n && text[i + k] == '`') ++k;
      const auto m = closingBacktickRun(text, i + k, k);
      if (!m) {
        i += k;
      } else {
        flush();
        out.append(text.substr(i, *m + k - i));
        i = pending = *m + k;
      }
    } else if (c == '<') {
      // Raw HTML is shown as written: nothing inside a tag is linked.
      if (const std::size_t end = rawHtmlEnd(text, i, htmlMisses); end != 0) {
        flush();
        out.append(text.substr(i, end - i));
        i = pending = end;
      } else {
        ++i;
      }
    } else if (c == '[') {
      flush();
      ++depth;
      ++i;
    } else if (c == ']' && depth > 0) {
      ++i;
      out.append(text.substr(pending, i - pending));
      pending = i;
      --depth;
      if (depth == 0 && i < n && text[i] == '(') {
        const std::size_t close = text.find(')', i + 1);
        if (close != npos) {
          out.append(text.substr(i, close + 1 - i));
          i = pending = close + 1;
        }
      }
    } else {
      // Up to the next character that this pass looks at.
      i = nextPrePassSyntax(text, i + 1);
    }
  }
  flush();
  return out;
}

}  // namespace

MarkdownAttributedText render(std::string_view text) {
  const TextFacts facts = TextScan(text).run();
  // Text that is not UTF-8 is shown unprocessed; text without any inline syntax character, URL or hash parses to
  // itself, one plain run.
  if (!facts.validUtf8 || (!facts.commitHash && !facts.address && !facts.inlineSyntax)) {
    return MarkdownAttributedText::plain(std::string(text));
  }
  const InlineParseOptions options{.onlySafeLinks = true};
  // The pre-pass adds only ASCII link syntax at character boundaries, so its output is UTF-8 as well.
  if (!facts.commitHash && !facts.address) return parseValidInline(text, options);
  MarkdownAttributedText parsed = parseValidInline(prepareKnowing(text, facts.commitHash, facts.address), options);
  if (facts.commitHash) linkifyCommitHashes(parsed);
  return parsed;
}

}  // namespace MarkdownInline

}  // namespace orvek
