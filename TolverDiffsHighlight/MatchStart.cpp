#include "TolverDiffsHighlight/MatchStart.h"

#include <algorithm>

#include <cctype>
#include <cstdint>
#include <limits>
#include <utility>

#include "Platform/Text.h"

namespace TolverDiffsHighlight {

namespace {

// What is known of a part of a pattern matched at some position: the bytes its match can begin with when it takes
// at least one character, and the symbols found at the position when it can match without taking any (a lookahead
// narrows these; an assertion such as \b leaves them all). Both only ever err on the side of more.
// `needs` are sets of bytes of which every match of the part reads one at or after its position (none: nothing
// known), so they may only ever be fewer and wider.
struct StartFacts {
  StartSymbols consuming;
  StartSymbols empty;
  std::vector<StartSymbols> needs;
};

// At most this many sets are kept for a sequence, the narrowest; a set of more bytes than kWideNeed tells too little.
constexpr std::size_t kMostNeeds = 3;
constexpr std::size_t kWideNeed = 160;

// The needs of a sequence: those of each of its parts.
void addNeeds(std::vector<StartSymbols>& into, const std::vector<StartSymbols>& more) {
  for (const StartSymbols& s : more) {
    if (s.count() > kWideNeed || std::find(into.begin(), into.end(), s) != into.end()) continue;
    into.push_back(s);
  }
  std::stable_sort(into.begin(), into.end(), [](const StartSymbols& a, const StartSymbols& b) { return a.count() < b.count(); });
  if (into.size() > kMostNeeds) into.resize(kMostNeeds);
}

// The needs of an alternation: a match takes one branch, so it reads a byte of the union of a set of each.
std::vector<StartSymbols> eitherNeeds(const std::vector<StartSymbols>& a, const std::vector<StartSymbols>& b) {
  if (a.empty() || b.empty()) return {};
  StartSymbols u = a.front() | b.front();
  if (u.count() > kWideNeed) return {};
  return {u};
}

StartSymbols everySymbol() { return StartSymbols().set(); }

StartSymbols everyByte() {
  StartSymbols s;
  s.set();
  s.reset(kEndOfText);
  return s;
}

StartSymbols bytesFrom(unsigned lo, unsigned hi) {
  StartSymbols s;
  for (unsigned b = lo; b <= hi; ++b) s.set(b);
  return s;
}

// Lead and continuation bytes of every character outside ASCII: where a Unicode class or a case fold may match.
StartSymbols nonAsciiBytes() { return bytesFrom(0x80, 0xFF); }

bool isAsciiLetter(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// An interval quantifier ("{2}", "{1,3}", "{,4}", "{2,}"): its length (0 where "{" stands for itself), its least
// count, whether it is a fixed count, and whether it is a range written high to low, which the regex library reads as
// the lazy range from the lower count ({3,1} as {1,3}?).
struct Interval {
  std::size_t length = 0;
  std::size_t least = 0;
  bool fixed = false;
  bool highToLow = false;
};
Interval intervalAt(std::string_view p, std::size_t i) {
  std::size_t k = i + 1;
  std::size_t digits = 0;
  auto number = [&] {
    std::size_t n = 0;
    for (; k < p.size() && isAsciiDigit(p[k]); ++k, ++digits) {
      n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(p[k] - '0'), 1000000);
    }
    return n;
  };
  Interval interval;
  const std::size_t low = number();
  std::size_t high = low;
  bool highGiven = false;
  interval.fixed = !(k < p.size() && p[k] == ',');
  if (!interval.fixed) {
    ++k;
    const std::size_t before = digits;
    high = number();
    highGiven = digits > before;
  }
  if (digits == 0 || k >= p.size() || p[k] != '}') return {};
  interval.length = k + 1 - i;
  interval.highToLow = highGiven && high < low;
  interval.least = interval.highToLow ? high : low;
  return interval;
}

// The length of an interval quantifier at `i`, or 0 where "{" stands for itself.
std::size_t intervalLength(std::string_view p, std::size_t i) { return intervalAt(p, i).length; }

// One quantifier at `i` with the lazy or possessive mark ("?" or "+") after it: its length (0 where no quantifier
// stands there) and whether it lets what it follows be left out. Quantifiers may follow one another ("+*" repeats a
// repetition any number of times, so none). A mark leaves the count as it is, except that "?" after a fixed count
// ({n}?) makes the count optional, and a range written high to low takes no mark: what follows it is another
// quantifier.
struct Quantifier {
  std::size_t length = 0;
  bool allowsNone = false;
};
Quantifier quantifierAt(std::string_view p, std::size_t i) {
  if (i >= p.size()) return {};
  const char c = p[i];
  Quantifier q;
  bool markMayFollow = true;
  if (c == '?' || c == '*' || c == '+') {
    q = {1, c != '+'};
  } else if (c == '{') {
    const Interval interval = intervalAt(p, i);
    if (interval.length == 0) return {};
    q = {interval.length, interval.least == 0};
    if (interval.fixed && i + q.length < p.size() && p[i + q.length] == '?') return {q.length + 1, true};
    markMayFollow = !interval.highToLow;
  } else {
    return {};
  }
  if (markMayFollow && i + q.length < p.size() && (p[i + q.length] == '?' || p[i + q.length] == '+')) ++q.length;
  return q;
}

class StartAnalyzer {
 public:
  explicit StartAnalyzer(std::string_view pattern) : p_(pattern) {}

  std::optional<MatchFacts> run() {
    // The bytes are read here as well-formed UTF-8; the regex library refuses any other pattern.
    if (!platform::isValidUtf8(p_)) return std::nullopt;
    StartFacts f = alternation();
    if (failed_ || i_ != p_.size()) return std::nullopt;
    if (inlineOptions_) f.needs.clear();
    return MatchFacts{f.consuming | f.empty, std::move(f.needs)};
  }

 private:
  std::string_view p_;
  std::size_t i_ = 0;
  bool ignoreCase_ = false;  // once an option group turns it on, it stays on: more bytes, never fewer
  bool failed_ = false;
  bool inlineOptions_ = false;
  int depth_ = 0;

  bool atEnd() const { return i_ >= p_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead] : '\0'; }
  StartFacts fail() {
    failed_ = true;
    return {everyByte(), everySymbol(), {}};
  }
  static StartFacts zeroWidth() { return {StartSymbols(), everySymbol(), {}}; }
  static StartFacts unknownWidth() { return {everyByte(), everySymbol(), {}}; }
  static StartFacts consumes(StartSymbols s) {
    StartFacts f{s, StartSymbols(), {}};
    addNeeds(f.needs, {s});
    return f;
  }

  // A character of the pattern as the set of bytes its match can start with.
  StartSymbols character(std::uint32_t code, bool rawByte = false) {
    StartSymbols s;
    if (code < 0x80) {
      if (ignoreCase_ && isAsciiLetter(code)) {
        s = nonAsciiBytes();  // folds such as K to the Kelvin sign, or "ss" to sharp s
        s.set(code | 0x20u);
        s.set(code & ~0x20u);
        return s;
      }
      s.set(code);
      return s;
    }
    if (ignoreCase_) return everyByte();  // a character outside ASCII may fold to ASCII letters
    if (rawByte && code <= 0xFF) s.set(code);
    return s | nonAsciiBytes();
  }

  StartFacts alternation() {
    if (++depth_ > 200) return fail();
    StartFacts f = sequence();
    while (!failed_ && peek() == '|') {
      ++i_;
      StartFacts g = sequence();
      f.consuming |= g.consuming;
      f.empty |= g.empty;
      f.needs = eitherNeeds(f.needs, g.needs);
    }
    --depth_;
    return f;
  }

  StartFacts sequence() {
    StartFacts acc = zeroWidth();
    while (!failed_ && !atEnd() && peek() != '|' && peek() != ')') {
      StartFacts a = atom();
      if (failed_) break;
      quantifiers(a);
      acc.consuming |= acc.empty & a.consuming;
      acc.empty &= a.empty;
      addNeeds(acc.needs, a.needs);
    }
    return acc;
  }

  void quantifiers(StartFacts& f) {
    while (!failed_) {
      const Quantifier q = quantifierAt(p_, i_);
      if (q.length == 0) return;
      i_ += q.length;
      if (q.allowsNone) {
        f.empty = everySymbol();
        f.needs.clear();
      }
    }
  }

  StartFacts atom() {
    const char c = peek();
    switch (c) {
      case '(':
        return group();
      case '[': {
        ++i_;
        StartSymbols s = charClass();
        return consumes(s);
      }
      case '.':
        ++i_;
        return consumes(everyByte());
      case '^':
      case '$':
        ++i_;
        return zeroWidth();
      case '\\':
        return escape();
      case '*':
      case '+':
      case '?':
        return fail();
      default: {
        const auto lead = static_cast<unsigned char>(c);
        const std::size_t len = utf8Length(lead);
        i_ += len;
        if (i_ > p_.size()) return fail();
        return consumes(character(lead < 0x80 ? lead : 0x80));
      }
    }
  }

  // After '(': groups of every kind, lookarounds, option settings and comments.
  StartFacts group() {
    ++i_;
    auto inner = [&]() -> StartFacts {
      StartFacts f = alternation();
      if (failed_ || peek() != ')') return fail();
      ++i_;
      return f;
    };
    if (peek() != '?') return inner();
    ++i_;
    const char c = peek();
    if (c == ':' || c == '>') {
      ++i_;
      return inner();
    }
    if (c == '=') {
      ++i_;
      StartFacts f = inner();
      return {StartSymbols(), f.consuming | f.empty, std::move(f.needs)};
    }
    if (c == '!') {
      ++i_;
      inner();
      return zeroWidth();
    }
    if (c == '<' && (peek(1) == '=' || peek(1) == '!')) {
      i_ += 2;
      inner();
      return zeroWidth();
    }
    if (c == '<' || c == '\'') {
      const char close = c == '<' ? '>' : '\'';
      ++i_;
      std::size_t start = i_;
      while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++i_;
      if (i_ == start || peek() != close) return fail();
      ++i_;
      return inner();
    }
    if (c == '#') {
      while (!atEnd() && peek() != ')') {
        if (peek() == '\\') return fail();
        ++i_;
      }
      if (atEnd()) return fail();
      ++i_;
      // The regex library drops a comment before it reads what follows, so a quantifier after one applies to the
      // atom before the comment ("a(?#)?" is "a?"): such a pattern is not worked out.
      if (!atEnd() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) return fail();
      return zeroWidth();
    }
    // Option settings: (?i), (?-i), (?m), (?im-i:...). Free spacing and the other options are not worked out.
    bool sawOption = false;
    while (!atEnd() && (peek() == 'i' || peek() == 'm' || peek() == '-')) {
      if (peek() == 'i') ignoreCase_ = true;
      sawOption = true;
      ++i_;
    }
    if (!sawOption) return fail();
    if (peek() == ')') {
      ++i_;
      // An option set this way reaches into the alternatives that follow it in its group, which are then read as
      // one with what precedes: what a match must read is not worked out for such a pattern.
      inlineOptions_ = true;
      return zeroWidth();
    }
    if (peek() == ':') {
      ++i_;
      return inner();
    }
    return fail();
  }

  // Reads \x.., \x{..} or \u.... after the letter; returns the code and whether it is a raw byte.
  std::optional<std::pair<std::uint32_t, bool>> hexCode(char kind) {
    std::uint32_t code = 0;
    if (kind == 'x' && peek() == '{') {
      ++i_;
      std::size_t digits = 0;
      while (!atEnd() && hexValue(peek()) >= 0 && digits < 8) {
        code = code * 16 + static_cast<std::uint32_t>(hexValue(peek()));
        ++i_;
        ++digits;
      }
      if (digits == 0 || peek() != '}') return std::nullopt;
      ++i_;
      return std::pair{code, false};
    }
    const std::size_t most = kind == 'x' ? 2 : 4;
    std::size_t digits = 0;
    while (!atEnd() && hexValue(peek()) >= 0 && digits < most) {
      code = code * 16 + static_cast<std::uint32_t>(hexValue(peek()));
      ++i_;
      ++digits;
    }
    if (digits == 0 || (kind == 'u' && digits != 4)) return std::nullopt;
    return std::pair{code, kind == 'x'};
  }

  static StartSymbols wordBytes() {
    StartSymbols s = bytesFrom('a', 'z') | bytesFrom('A', 'Z') | bytesFrom('0', '9') | nonAsciiBytes();
    s.set('_');
    return s;
  }
  static StartSymbols spaceBytes() {
    StartSymbols s = bytesFrom('\t', '\r') | nonAsciiBytes();
    s.set(' ');
    return s;
  }
  static StartSymbols digitBytes() { return bytesFrom('0', '9') | nonAsciiBytes(); }
  static StartSymbols hexBytes() { return bytesFrom('0', '9') | bytesFrom('a', 'f') | bytesFrom('A', 'F') | nonAsciiBytes(); }

  // The code of a one-character escape (\n, \t, ...), or nullopt.
  static std::optional<std::uint32_t> controlEscape(char c) {
    switch (c) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'f': return '\f';
      case 'v': return '\v';
      case 'a': return 0x07;
      case 'e': return 0x1B;
      default: return std::nullopt;
    }
  }

  bool skipBraced() {
    if (peek() != '{') return false;
    while (!atEnd() && peek() != '}') ++i_;
    if (atEnd()) return false;
    ++i_;
    return true;
  }

  StartFacts escape() {
    ++i_;
    if (atEnd()) return fail();
    const char c = peek();
    ++i_;
    switch (c) {
      case 'w': return consumes(wordBytes());
      case 'd': return consumes(digitBytes());
      case 's': return consumes(spaceBytes());
      case 'h': return consumes(hexBytes());
      case 'W': case 'D': case 'S': case 'H': case 'X': case 'R': case 'N': case 'O':
        return consumes(everyByte());
      case 'b': case 'B': case 'A': case 'z': case 'Z': case 'G': case 'K': case 'y': case 'Y':
        return zeroWidth();
      case 'p': case 'P':
        if (!skipBraced()) return fail();
        return consumes(everyByte());
      case 'k': case 'g': {
        const char open = peek();
        const char close = open == '<' ? '>' : open == '\'' ? '\'' : '\0';
        if (!close) return fail();
        ++i_;
        while (!atEnd() && peek() != close) ++i_;
        if (atEnd()) return fail();
        ++i_;
        return unknownWidth();
      }
      case 'x': case 'u': {
        auto code = hexCode(c);
        if (!code) return fail();
        return consumes(character(code->first, code->second));
      }
      default:
        break;
    }
    if (isAsciiDigit(c)) {
      // A back reference (possibly empty) or an octal code: anything may follow.
      while (!atEnd() && isAsciiDigit(peek())) ++i_;
      return unknownWidth();
    }
    if (auto code = controlEscape(c)) return consumes(character(*code));
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      i_ += utf8Length(byte) - 1;
      if (i_ > p_.size()) return fail();
      return consumes(character(0x80));
    }
    if (std::isalnum(byte)) return fail();  // an escape not worked out here
    return consumes(character(byte));
  }

  // One member of a class: a single code (returned) or a set (added to `into`, nullopt returned).
  std::optional<std::uint32_t> classMember(StartSymbols& into, bool& nonAscii) {
    const char c = peek();
    if (c == '\\') {
      ++i_;
      if (atEnd()) {
        failed_ = true;
        return std::nullopt;
      }
      const char e = peek();
      ++i_;
      switch (e) {
        case 'w': into |= wordBytes(); return std::nullopt;
        case 'd': into |= digitBytes(); return std::nullopt;
        case 's': into |= spaceBytes(); return std::nullopt;
        case 'h': into |= hexBytes(); return std::nullopt;
        case 'W': case 'D': case 'S': case 'H':
          into |= everyByte();
          nonAscii = true;
          return std::nullopt;
        case 'p': case 'P':
          if (!skipBraced()) failed_ = true;
          into |= everyByte();
          nonAscii = true;
          return std::nullopt;
        case 'b': return 0x08;
        case 'x': case 'u': {
          auto code = hexCode(e);
          if (!code) {
            failed_ = true;
            return std::nullopt;
          }
          if (code->first >= 0x80) nonAscii = true;
          return code->first;
        }
        default:
          break;
      }
      if (auto code = controlEscape(e)) return *code;
      const auto byte = static_cast<unsigned char>(e);
      if (byte >= 0x80) {
        i_ += utf8Length(byte) - 1;
        nonAscii = true;
        return 0x80;
      }
      if (std::isalnum(byte)) {
        failed_ = true;
        return std::nullopt;
      }
      return byte;
    }
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t len = utf8Length(byte);
    i_ += len;
    if (i_ > p_.size()) {
      failed_ = true;
      return std::nullopt;
    }
    if (byte >= 0x80) {
      nonAscii = true;
      return 0x80;  // stands for any character outside ASCII
    }
    return byte;
  }

  // After '[': the bytes the class can match the first byte of.
  StartSymbols charClass() {
    StartSymbols s;
    bool negated = false;
    bool nonAscii = false;
    if (peek() == '^') {
      negated = true;
      ++i_;
    }
    bool first = true;
    while (!failed_) {
      if (atEnd()) {
        failed_ = true;
        break;
      }
      const char c = peek();
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      if (c == '[') {
        if (peek(1) != ':') {
          failed_ = true;  // nested classes are not worked out
          break;
        }
        const auto close = p_.find(":]", i_ + 2);
        if (close == std::string_view::npos) {
          failed_ = true;
          break;
        }
        i_ = close + 2;
        s |= everyByte();
        nonAscii = true;
        continue;
      }
      if (c == '&' && peek(1) == '&') {
        failed_ = true;
        break;
      }
      auto low = classMember(s, nonAscii);
      if (failed_ || !low) continue;
      std::uint32_t high = *low;
      if (peek() == '-' && peek(1) != ']' && peek(1) != '\0') {
        ++i_;
        if (peek() == '[') {
          failed_ = true;
          break;
        }
        StartSymbols ignored;
        auto end = classMember(ignored, nonAscii);
        if (failed_ || !end || ignored.any()) {
          failed_ = true;
          break;
        }
        high = *end;
      }
      for (std::uint32_t code = *low; code <= high && code < 0x80; ++code) s |= character(code);
      if (high >= 0x80) {
        s |= nonAsciiBytes();
        nonAscii = true;
      }
    }
    if (negated || (ignoreCase_ && nonAscii)) return everyByte();
    if (ignoreCase_) {
      for (unsigned upper = 'A'; upper <= 'Z'; ++upper) {
        const unsigned lower = upper | 0x20u;
        if (s.test(upper) || s.test(lower)) {
          s.set(upper);
          s.set(lower);
        }
      }
      s |= nonAsciiBytes();
    }
    s.reset(kEndOfText);
    return s;
  }
};

}  // namespace

namespace {

bool isWordByte(char c) { return isAsciiLetter(static_cast<unsigned char>(c)) || isAsciiDigit(c) || c == '_'; }

// The index just past the escape that opens at `i`. Most escapes are a backslash and one character; a control or
// meta character (\cX, \C-X, \M-X) takes any character after it, "]", ")" and "|" among them, or another escape;
// a property, a braced code and a named group reference run to their closing mark.
std::size_t escapeEnd(std::string_view p, std::size_t i) {
  std::size_t k = i + 1;
  if (k >= p.size()) return p.size();
  const char e = p[k++];
  auto escapedValue = [&](std::size_t at) {
    if (at >= p.size()) return p.size();
    if (p[at] == '\\') return escapeEnd(p, at);
    return std::min(p.size(), at + utf8Length(static_cast<unsigned char>(p[at])));
  };
  // Past the closing mark when only a name's or a code's characters stand before it; otherwise the escape is read as
  // a backslash and one letter (the regex library may read the rest as text, which must not hide a "|" or a bracket).
  auto through = [&](char close) {
    std::size_t at = k + 1;
    while (at < p.size() && (isWordByte(p[at]) || p[at] == ' ' || p[at] == '^' || p[at] == '-' || p[at] == '+')) ++at;
    return at < p.size() && p[at] == close ? at + 1 : k;
  };
  if (e == 'c') return escapedValue(k);
  if ((e == 'C' || e == 'M') && k < p.size() && p[k] == '-') return escapedValue(k + 1);
  if ((e == 'p' || e == 'P' || e == 'x' || e == 'o') && k < p.size() && p[k] == '{') return through('}');
  if ((e == 'k' || e == 'g') && k < p.size() && p[k] == '<') return through('>');
  if ((e == 'k' || e == 'g') && k < p.size() && p[k] == '\'') return through('\'');
  return std::min(p.size(), k - 1 + utf8Length(static_cast<unsigned char>(e)));
}

// Whether the pattern holds a \K outside a bracket: what it matched before it is left out of the match, so the match
// starts after bytes the pattern's start set speaks of.
bool keepsOutItsHead(std::string_view pattern) {
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] == 'K') return true;
    i = escapeEnd(pattern, i) - 1;
  }
  return false;
}

// The index just past the bracket expression that opens at `i` (nested brackets and escapes inside), or npos.
std::size_t pastBracket(std::string_view p, std::size_t i) {
  int depth = 0;
  for (std::size_t k = i; k < p.size(); ++k) {
    const char c = p[k];
    if (c == '\\') {
      k = escapeEnd(p, k) - 1;
    } else if (c == '[') {
      ++depth;
      // A "]" right after the opening (or after "^") stands for itself.
      if (k + 1 < p.size() && p[k + 1] == '^') ++k;
      if (k + 1 < p.size() && p[k + 1] == ']') ++k;
    } else if (c == ']' && --depth == 0) {
      return k + 1;
    }
  }
  return std::string_view::npos;
}

// The index of the ")" that closes the group opening at `i`, or npos.
std::size_t groupClose(std::string_view p, std::size_t i) {
  int depth = 0;
  for (std::size_t k = i; k < p.size(); ++k) {
    const char c = p[k];
    if (c == '\\') {
      k = escapeEnd(p, k) - 1;
    } else if (c == '[') {
      const std::size_t past = pastBracket(p, k);
      if (past == std::string_view::npos) return past;
      k = past - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return k;
    }
  }
  return std::string_view::npos;
}

// Whether the quantifiers at `i` (if any) let what they follow be left out.
bool mayLeaveOut(std::string_view p, std::size_t i) {
  for (Quantifier q; (q = quantifierAt(p, i)).length > 0; i += q.length) {
    if (q.allowsNone) return true;
  }
  return false;
}

bool isQuantifier(std::string_view p, std::size_t i) { return quantifierAt(p, i).length > 0; }


// One of these words is taken by every match (empty: nothing known).
using WordSet = std::vector<std::string>;
constexpr std::size_t kMostWords = 24;
constexpr int kDeepestGroup = 32;

// Whether `a` tells more than `b`: its shortest word is longer, or as long and it has fewer words.
bool tellsMore(const WordSet& a, const WordSet& b) {
  if (a.empty()) return false;
  if (b.empty()) return true;
  auto shortest = [](const WordSet& s) {
    std::size_t n = std::numeric_limits<std::size_t>::max();
    for (const auto& w : s) n = std::min(n, w.size());
    return n;
  };
  const std::size_t sa = shortest(a);
  const std::size_t sb = shortest(b);
  return sa != sb ? sa > sb : a.size() < b.size();
}

WordSet wordsOf(std::string_view p, int depth);

// The words of a sequence (no alternative at its top level): the set that tells most of its parts'.
WordSet wordsOfSequence(std::string_view p, int depth) {
  WordSet best;
  std::string run;
  auto consider = [&](WordSet set) {
    if (tellsMore(set, best)) best = std::move(set);
  };
  auto endRun = [&] {
    if (!run.empty()) consider({run});
    run.clear();
  };
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (isWordByte(c)) {
      if (isQuantifier(p, i + 1)) {
        // The character may be left out or repeated: the run ends before it.
        endRun();
      } else {
        run.push_back(c);
      }
      ++i;
      continue;
    }
    if (c == ')' || c == '|') return {};
    endRun();
    if (c == '{' && intervalLength(p, i) > 0) {
      i += intervalLength(p, i);
      continue;
    }
    if (c == '\\') {
      // An escape. After a one-letter escape, what may be its argument (hex or octal digits, a group's number) is
      // not spelled either.
      const std::size_t end = escapeEnd(p, i);
      const bool oneLetter = end == i + 2;
      i = end;
      if (oneLetter)
        while (i < p.size() && (isWordByte(p[i]) || p[i] == '{' || p[i] == '}' || p[i] == '<' || p[i] == '>' ||
                                p[i] == ',' || p[i] == '-' || p[i] == '\'' || p[i] == '+'))
          ++i;
      continue;
    }
    if (c == '[') {
      const std::size_t past = pastBracket(p, i);
      if (past == std::string_view::npos) return {};
      i = past;
      continue;
    }
    if (c == '(') {
      const std::size_t close = groupClose(p, i);
      if (close == std::string_view::npos) return {};
      std::string_view body = p.substr(i + 1, close - i - 1);
      bool consuming = true;
      if (body.starts_with("?:") || body.starts_with("?>")) {
        body.remove_prefix(2);
      } else if (body.starts_with("?<") && body.size() > 2 && isAsciiLetter(static_cast<unsigned char>(body[2]))) {
        const std::size_t nameEnd = body.find('>');
        if (nameEnd == std::string_view::npos) return {};
        body.remove_prefix(nameEnd + 1);
      } else if (body.starts_with("?")) {
        consuming = false;  // a look-around: what it reads is not taken
      }
      i = close + 1;
      if (consuming && !mayLeaveOut(p, i) && depth < kDeepestGroup) consider(wordsOf(body, depth + 1));
      continue;
    }
    ++i;
  }
  endRun();
  return best;
}

// The words of a sequence or of alternatives: a match takes one alternative, so one of the words of each.
WordSet wordsOf(std::string_view p, int depth) {
  std::vector<std::string_view> branches;
  std::size_t from = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const char c = p[k];
    if (c == '\\') {
      k = escapeEnd(p, k) - 1;
    } else if (c == '[') {
      const std::size_t past = pastBracket(p, k);
      if (past == std::string_view::npos) return {};
      k = past - 1;
    } else if (c == '(') {
      const std::size_t close = groupClose(p, k);
      if (close == std::string_view::npos) return {};
      k = close;
    } else if (c == '|') {
      branches.push_back(p.substr(from, k - from));
      from = k + 1;
    }
  }
  if (branches.empty()) return wordsOfSequence(p, depth);
  branches.push_back(p.substr(from));
  WordSet all;
  for (std::string_view branch : branches) {
    WordSet words = wordsOfSequence(branch, depth);
    if (words.empty()) return {};
    for (auto& w : words)
      if (std::find(all.begin(), all.end(), w) == all.end()) all.push_back(std::move(w));
    if (all.size() > kMostWords) return {};
  }
  return all;
}

}  // namespace

std::vector<std::string> requiredWords(std::string_view p) {
  // A match that \K starts after its head need not hold what the head read.
  if (keepsOutItsHead(p)) return {};
  // Options (case folding, free spacing) change what a letter matches or whether it counts: such patterns are not
  // read, nor are the kinds of group not named here.
  for (std::size_t k = 0; k + 2 < p.size(); ++k) {
    if (p[k] == '\\') {
      k = escapeEnd(p, k) - 1;
      continue;
    }
    if (p[k] != '(' || p[k + 1] != '?') continue;
    const char kind = p[k + 2];
    const bool known = kind == ':' || kind == '=' || kind == '!' || kind == '>' ||
                       (kind == '<' && k + 3 < p.size() &&
                        (p[k + 3] == '=' || p[k + 3] == '!' || isAsciiLetter(static_cast<unsigned char>(p[k + 3]))));
    if (!known) return {};
  }
  return wordsOf(p, 0);
}

std::optional<MatchFacts> matchFacts(std::string_view pattern) {
  // No start set is known for a match that starts where \K puts it.
  if (keepsOutItsHead(pattern)) return std::nullopt;
  return StartAnalyzer(pattern).run();
}

std::optional<StartSymbols> matchStartSymbols(std::string_view pattern) {
  auto facts = matchFacts(pattern);
  if (!facts) return std::nullopt;
  return facts->starts;
}

}  // namespace TolverDiffsHighlight
