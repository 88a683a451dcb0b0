#include "App/Markdown/MarkdownBlock.h"

#include <QtCore/QChar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "App/Markdown/MarkdownInline.h"
#include "App/Markdown/MarkdownReferences.h"
#include "App/Markdown/TextLayoutBudget.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

constexpr std::size_t kNoPos = std::string_view::npos;

std::string_view trimSpacesTabs(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// A thematic break (trimmed line): three or more of one of "-", "*", "_", spaces and tabs between them allowed.
bool isRule(std::string_view t) {
  if (t.size() < 3 || (t[0] != '-' && t[0] != '*' && t[0] != '_')) return false;
  std::size_t count = 0;
  for (const char c : t) {
    if (c == t[0]) {
      ++count;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  return count >= 3;
}

// The level of a setext heading underline (a trimmed line of "=" or of "-"), or 0.
int setextLevel(std::string_view t) {
  if (t.empty() || (t[0] != '=' && t[0] != '-')) return 0;
  if (t.find_first_not_of(t[0]) != std::string_view::npos) return 0;
  return t[0] == '=' ? 1 : 2;
}

// Columns of indentation at the start of a line.
int indentColumns(std::string_view line) {
  int column = 0;
  for (const char c : line) {
    if (c == ' ') {
      ++column;
    } else if (c == '\t') {
      column = (column / 4 + 1) * 4;
    } else {
      break;
    }
  }
  return column;
}

// The text of a heading without its closing run of "#" (which must follow a blank); a heading that is nothing but
// such a run keeps it.
std::string_view withoutClosingHashes(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '#') --end;
  if (end == text.size() || end == 0) return text;
  if (text[end - 1] != ' ' && text[end - 1] != '\t') return text;
  return trimSpacesTabs(text.substr(0, end));
}

bool startsWithAny(std::string_view t, char a, char b) { return !t.empty() && (t[0] == a || t[0] == b); }

// White space as regular expressions see it (\s).
bool isRegexSpace(std::string_view s, std::size_t i, std::size_t* length) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *length = 1;
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
  }
  const auto d = platform::decodeUtf8(s, i);
  *length = d.length == 0 ? 1 : d.length;
  return platform::isWhitespaceOrNewline(d.scalar);
}

std::size_t skipRegexSpace(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  while (i < s.size() && isRegexSpace(s, i, &len)) i += len;
  return i;
}

// Characters that end a line for "." and "$" of a regular expression.
bool isLineTerminator(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool allNumberCharacters(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = platform::decodeUtf8(s, i);
    if (!QChar::isNumber(d.scalar)) return false;
    i += d.length == 0 ? 1 : d.length;
  }
  return true;
}

bool containsLetterOrNumber(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = platform::decodeUtf8(s, i);
    if (QChar::isLetterOrNumber(d.scalar)) return true;
    i += d.length == 0 ? 1 : d.length;
  }
  return false;
}

// An info line: only letters and numbers (marks that belong to them included); an empty one qualifies.
bool isInfoLine(std::string_view s) {
  bool first = true;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = platform::decodeUtf8(s, i);
    const bool mark = QChar::isMark(d.scalar);
    if (!(QChar::isLetterOrNumber(d.scalar) || (mark && !first))) return false;
    first = false;
    i += d.length == 0 ? 1 : d.length;
  }
  return true;
}

// "^(#{1,6})\s+(.*)$" on a trimmed line.
bool matchHeading(std::string_view t, int& level, std::string_view& text) {
  std::size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  if (n < 1 || n > 6 || n >= t.size()) return false;
  std::size_t len = 0;
  if (!isRegexSpace(t, n, &len)) return false;
  const std::size_t start = skipRegexSpace(t, n);
  std::string_view rest = t.substr(start);
  // "." stops at a line terminator; "$" matches only before one that ends the line.
  for (std::size_t i = 0; i < rest.size();) {
    const auto d = platform::decodeUtf8(rest, i);
    const std::size_t l = d.length == 0 ? 1 : d.length;
    if (isLineTerminator(d.scalar)) {
      if (i + l != rest.size()) return false;
      rest = rest.substr(0, i);
      break;
    }
    i += l;
  }
  text = trimSpacesTabs(rest);
  if (text.empty()) return false;
  text = withoutClosingHashes(text);
  level = static_cast<int>(n);
  return true;
}

// A line that ends a list instead of continuing its last item; a line holding "|" ends it only as a table's start.
bool endsList(const MarkdownLines& trimmed, std::size_t k) {
  const std::string_view u = trimmed[k];
  return startsWithAny(u, '#', '>') || isRule(u) || u.starts_with("```") || MarkdownBlock::isTableStart(trimmed, k);
}

// The character after an ordered item's number ("." or ")"); the item text is a view into the line behind "<n>. ".
char orderedDelimiter(std::string_view item) { return *(item.data() - 2); }

bool isSeparatorCell(std::string_view cell) {
  std::string_view c = cell;
  if (!c.empty() && c.front() == ':') c.remove_prefix(1);
  if (!c.empty() && c.back() == ':') c.remove_suffix(1);
  if (c.empty()) return false;
  return std::all_of(c.begin(), c.end(), [](char ch) { return ch == '-'; });
}

// The image syntax at `i` ("![alt](dest "title")"); on a match the alt, the source and the end of the match.
bool matchImage(std::string_view s, std::size_t i, std::string_view& alt, std::string_view& source,
                std::size_t& end) {
  const std::size_t n = s.size();
  if (i + 1 >= n || s[i] != '!' || s[i + 1] != '[') return false;
  const std::size_t close = s.find(']', i + 2);
  if (close == kNoPos || close + 1 >= n || s[close + 1] != '(') return false;
  alt = s.substr(i + 2, close - i - 2);
  const std::size_t destStart = skipRegexSpace(s, close + 2);
  // After the destination: an optional whitespace-led quoted title, white space, ")".
  auto tail = [&](std::size_t p) -> std::size_t {
    std::size_t q = skipRegexSpace(s, p);
    if (q > p && q < n && s[q] == '"') {
      const std::size_t quote = s.find('"', q + 1);
      if (quote != kNoPos) {
        const std::size_t r = skipRegexSpace(s, quote + 1);
        if (r < n && s[r] == ')') return r + 1;
      }
    }
    return q < n && s[q] == ')' ? q + 1 : 0;
  };
  if (destStart < n && s[destStart] == '<') {
    const std::size_t gt = s.find('>', destStart + 1);
    if (gt != kNoPos && gt > destStart + 1) {
      if (const std::size_t e = tail(gt + 1)) {
        source = s.substr(destStart + 1, gt - destStart - 1);
        end = e;
        return true;
      }
    }
  }
  std::size_t k = destStart;
  std::size_t len = 0;
  while (k < n && s[k] != ')' && !isRegexSpace(s, k, &len)) ++k;
  if (k == destStart) return false;
  if (const std::size_t e = tail(k)) {
    source = s.substr(destStart, k - destStart);
    end = e;
    return true;
  }
  return false;
}

// The paragraph that the text between two images makes: the text trimmed, or nothing without a letter or number.
std::string_view betweenText(std::string_view piece) {
  const std::string_view t = platform::trimmed(piece);
  return containsLetterOrNumber(t) ? t : std::string_view();
}

// The whole line of `text` that a trimmed line stands in: only spaces and tabs lie between the two, and a line feed or
// the text's end beyond them.
const char* lineStartOf(std::string_view text, std::string_view trimmedLine) {
  const char* p = trimmedLine.data();
  while (p > text.data() && (p[-1] == ' ' || p[-1] == '\t')) --p;
  return p;
}
const char* lineEndOf(std::string_view text, std::string_view trimmedLine) {
  const char* p = trimmedLine.data() + trimmedLine.size();
  const char* end = text.data() + text.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// Lines from..to-1 joined by line breaks: the lines are consecutive in one text, so that is the stretch of the text
// from the first line's start to the last line's end.
std::string_view joinedLines(std::string_view text, const MarkdownLines& trimmed, std::size_t from,
                             std::size_t to) {
  const char* begin = lineStartOf(text, trimmed[from]);
  const char* end = lineEndOf(text, trimmed[to - 1]);
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string makeCountedKey(std::string_view prefix, std::string_view separator, std::int64_t value,
                           std::int64_t count) {
  std::string key;
  key.reserve(prefix.size() + separator.size() + 24);
  key.append(prefix).append(separator).append(std::to_string(value)).push_back(':');
  key.append(std::to_string(count));
  return key;
}

namespace {

// The next "```" at or after pos. The search runs for every text shown, and code-heavy text holds a backtick every
// few words, so where the processor allows sixteen positions are compared at once: a block without a backtick is
// skipped whole, otherwise a fence is three consecutive bits of the block's mask (found for its first fourteen
// positions, so the next block starts there). The rest goes from backtick to backtick.
std::size_t findFence(std::string_view text, std::size_t pos) {
  const char* data = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i tick = _mm_set1_epi8('`');
  while (pos + 16 <= n) {
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos)), tick)));
    if (mask == 0) {
      pos += 16;
      continue;
    }
    const unsigned triple = mask & (mask >> 1) & (mask >> 2) & 0x3FFFu;
    if (triple != 0) return pos + static_cast<std::size_t>(__builtin_ctz(triple));
    pos += 14;
  }
#endif
  while (pos + 3 <= n) {
    const void* hit = std::memchr(data + pos, '`', n - pos);
    if (!hit) return kNoPos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (at + 3 > n) return kNoPos;
    if (data[at + 1] == '`' && data[at + 2] == '`') return at;
    pos = at + (data[at + 1] == '`' ? 2 : 1);
  }
  return kNoPos;
}

}  // namespace

namespace {

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }
constexpr int nextColumn(char c, int column) { return c == '\t' ? (column / 4 + 1) * 4 : column + 1; }

// The quote markers that open a line: each after at most three columns of indentation and followed by one optional
// blank, at most `limit` of them.
struct QuotePrefix {
  int depth = 0;
  std::size_t end = 0;  // first byte after the markers
  int column = 0;       // its column
};

QuotePrefix quotePrefix(std::string_view s, std::size_t lineStart, std::size_t lineEnd, int limit) {
  QuotePrefix q{0, lineStart, 0};
  while (q.depth < limit) {
    std::size_t p = q.end;
    int column = q.column;
    while (p < lineEnd && isBlank(s[p]) && column - q.column <= 3) column = nextColumn(s[p++], column);
    if (p >= lineEnd || s[p] != '>' || column - q.column > 3) break;
    ++p;
    ++column;
    if (p < lineEnd && isBlank(s[p])) column = nextColumn(s[p++], column);
    q = {q.depth + 1, p, column};
  }
  return q;
}

// A line after its quote markers: where its text starts and how far it is indented.
struct LineBody {
  std::size_t text = 0;
  int indent = 0;  // columns
  bool blank = false;
};

LineBody lineBody(std::string_view s, const QuotePrefix& q, std::size_t lineEnd) {
  std::size_t p = q.end;
  int column = q.column;
  while (p < lineEnd && isBlank(s[p])) column = nextColumn(s[p++], column);
  const bool blank = p == lineEnd || (s[p] == '\r' && p + 1 == lineEnd);
  return {p, column - q.column, blank};
}

// Appends the line from `from` (at `column`) to lineEnd with up to `columns` columns of indentation removed; a tab
// that reaches past them stays, so code never holds more than its text.
void appendUnindented(std::string& out, std::string_view s, std::size_t from, int column, std::size_t lineEnd,
                      int columns) {
  std::size_t p = from;
  int c = column;
  while (p < lineEnd && isBlank(s[p])) {
    const int next = nextColumn(s[p], c);
    if (next - column > columns) break;
    c = next;
    ++p;
  }
  out.append(s.substr(p, lineEnd - p));
}

// The column, counted from the marker, where the text of a list item starts, or 0 when the text is no list item.
int listItemContentColumn(std::string_view s, std::size_t p, std::size_t lineEnd, int column) {
  std::size_t q = p;
  if (q < lineEnd && (s[q] == '-' || s[q] == '*' || s[q] == '+')) {
    ++q;
  } else {
    while (q < lineEnd && q - p < 9 && s[q] >= '0' && s[q] <= '9') ++q;
    if (q == p || q >= lineEnd || (s[q] != '.' && s[q] != ')')) return 0;
    ++q;
  }
  const int marker = static_cast<int>(q - p);
  if (q == lineEnd) return marker + 1;
  if (!isBlank(s[q])) return 0;
  int c = column + marker;
  const int afterMarker = c;
  while (q < lineEnd && isBlank(s[q])) c = nextColumn(s[q++], c);
  // Text after five or more columns starts one column after the marker: the rest is its indentation.
  if (q == lineEnd || c - afterMarker > 4) return marker + 1;
  return c - column;
}

bool isAtxHeadingStart(std::string_view s, std::size_t p, std::size_t lineEnd) {
  std::size_t q = p;
  while (q < lineEnd && s[q] == '#') ++q;
  return q > p && q - p <= 6 && (q == lineEnd || isBlank(s[q]) || s[q] == '\r');
}

// A fence that opens a code block: three or more backticks (with no backtick after them on the line) or tildes.
struct FenceRun {
  char marker = 0;
  std::size_t length = 0;
};

std::optional<FenceRun> fenceOpener(std::string_view s, std::size_t p, std::size_t lineEnd) {
  if (p >= lineEnd || (s[p] != '`' && s[p] != '~')) return std::nullopt;
  const char marker = s[p];
  std::size_t q = p;
  while (q < lineEnd && s[q] == marker) ++q;
  if (q - p < 3) return std::nullopt;
  if (marker == '`' && s.substr(q, lineEnd - q).find('`') != kNoPos) return std::nullopt;
  return FenceRun{marker, q - p};
}

// A line that closes a fence: at most maxIndent columns of indentation, a run of the fence's marker at least as long
// as the opening run, then only blanks.
bool closesFence(std::string_view s, std::size_t from, int column, std::size_t lineEnd, FenceRun fence,
                 int maxIndent) {
  std::size_t p = from;
  int c = column;
  while (p < lineEnd && isBlank(s[p])) c = nextColumn(s[p++], c);
  if (c - column > maxIndent) return false;
  const std::size_t run = p;
  while (p < lineEnd && s[p] == fence.marker) ++p;
  if (p - run < fence.length) return false;
  while (p < lineEnd && (isBlank(s[p]) || s[p] == '\r')) ++p;
  return p == lineEnd;
}

// The code of a fenced piece: without its first line when that line is an info line (a language name).
std::string codeContent(std::string_view piece) {
  const std::size_t nl = piece.find('\n');
  return std::string(nl != kNoPos && isInfoLine(piece.substr(0, nl)) ? piece.substr(nl + 1) : piece);
}

// Cuts a text into prose and code. Code is a fenced block (a line of three or more backticks or tildes, closed by
// a line of at least as many of the same character, or by the end of the text or of its block quote), an indented
// block (lines indented four columns past their container, after a blank line or a block that is no paragraph), or
// text between two "```" that stand anywhere else in a line. Quote markers are read before fences and indentation,
// so code in a block quote is cut out of the quote without them. The only container besides quotes is the list
// item, whose text column an indented line must pass by four to be code.
class SegmentSplitter {
 public:
  explicit SegmentSplitter(std::string_view text) : s_(text), n_(text.size()) {}

  // The segments, a prose segment without its content: that is its stretch of the text in `prose` (at the
  // segment's index; empty for code), copied only once its references are resolved, which mostly rewrites it.
  FormattedTextSegments run(MarkdownLines& prose) {
    std::size_t line = 0;
    while (line <= n_ && !endedInCode_) line = proseLine(line);
    if (!endedInCode_) this->prose(n_);
    prose = std::move(prose_);
    return std::move(out_);
  }

 private:
  std::size_t lineEnd(std::size_t p) const {
    const void* hit = p < n_ ? std::memchr(s_.data() + p, '\n', n_ - p) : nullptr;
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data()) : n_;
  }

  // The first "```" at or after p; one search serves every line up to its hit.
  std::size_t nextTriple(std::size_t p) {
    if (!(tripleFrom_ <= p && (triple_ == kNoPos || triple_ >= p))) {
      triple_ = findFence(s_, p);
      tripleFrom_ = p;
    }
    return triple_;
  }

  void prose(std::size_t end) {
    out_.emplace_back();
    prose_.push_back(s_.substr(proseStart_, end - proseStart_));
  }
  void code(std::string content) {
    FormattedTextSegment& segment = out_.emplace_back();
    segment.content = std::move(content);
    segment.isCode = true;
    prose_.emplace_back();
  }

  // Reads the line at `start` as prose (or the start of code); returns where the next unread line starts.
  std::size_t proseLine(std::size_t start) {
    const std::size_t end = lineEnd(start);
    const QuotePrefix quote = quotePrefix(s_, start, end, std::numeric_limits<int>::max());
    const LineBody body = lineBody(s_, quote, end);
    const bool mayStartIndentedCode = previousBlank_ || previousEndedBlock_ || quote.depth > previousDepth_;
    if (quote.depth != previousDepth_) listColumn_ = -1;
    previousDepth_ = quote.depth;
    if (body.blank) {
      previousBlank_ = true;
      previousEndedBlock_ = false;
      return end + 1;
    }
    int container = 0;
    if (listColumn_ >= 0) {
      if (body.indent >= listColumn_) {
        container = listColumn_;
      } else if (previousBlank_) {
        listColumn_ = -1;
      }
    }
    const int indent = body.indent - container;
    previousBlank_ = false;
    previousEndedBlock_ = false;
    if (indent <= 3) {
      if (const auto fence = fenceOpener(s_, body.text, end)) {
        if (body.indent < listColumn_) listColumn_ = -1;
        return fencedCode(start, end, quote, body, *fence, container);
      }
    } else if (mayStartIndentedCode) {
      return indentedCode(start, quote.depth, container + 4);
    }
    if (indent <= 3) {
      const std::string_view text = s_.substr(body.text, end - body.text);
      if (isRule(trimSpacesTabs(text))) {
        previousEndedBlock_ = true;
        if (body.indent < listColumn_) listColumn_ = -1;
      } else if (isAtxHeadingStart(s_, body.text, end)) {
        previousEndedBlock_ = true;
        if (body.indent < listColumn_) listColumn_ = -1;
      } else if (const int column = listItemContentColumn(s_, body.text, end, quote.column + body.indent)) {
        listColumn_ = body.indent + column;
      }
    }
    return inlineFences(start, end);
  }

  // "```" inside a prose line: the text up to the next "```" anywhere is code.
  std::size_t inlineFences(std::size_t from, std::size_t end) {
    while (true) {
      const std::size_t open = nextTriple(from);
      if (open == kNoPos || open >= end) return end + 1;
      prose(open);
      const std::size_t close = nextTriple(open + 3);
      if (close == kNoPos) {
        code(codeContent(s_.substr(open + 3)));
        endedInCode_ = true;
        return n_ + 1;
      }
      code(codeContent(s_.substr(open + 3, close - open - 3)));
      proseStart_ = close + 3;
      from = close + 3;
      // The piece may have run over lines; then the rest of the line where it closed is read on.
      if (close >= end) end = lineEnd(close);
      previousEndedBlock_ = false;
    }
  }

  std::size_t fencedCode(std::size_t start, std::size_t end, const QuotePrefix& quote, const LineBody& body,
                         FenceRun fence, int container) {
    prose(start);
    const std::size_t afterRun = body.text + fence.length;
    std::string piece(s_.substr(afterRun, end - afterRun));
    if (end >= n_) {
      code(codeContent(piece));
      endedInCode_ = true;
      return n_ + 1;
    }
    piece.push_back('\n');
    std::size_t line = end + 1;
    while (true) {
      const std::size_t e = lineEnd(line);
      const QuotePrefix q = quotePrefix(s_, line, e, quote.depth);
      if (q.depth < quote.depth) {
        // The quote ends here, and with it the code.
        code(codeContent(piece));
        proseStart_ = line;
        previousEndedBlock_ = true;
        return line;
      }
      if (closesFence(s_, q.end, q.column, e, fence, container + 3)) {
        code(codeContent(piece));
        proseStart_ = e;
        previousEndedBlock_ = true;
        return e + 1;
      }
      appendUnindented(piece, s_, q.end, q.column, e, body.indent);
      if (e >= n_) break;
      piece.push_back('\n');
      line = e + 1;
    }
    code(codeContent(piece));
    endedInCode_ = true;
    return n_ + 1;
  }

  std::size_t indentedCode(std::size_t start, int depth, int columns) {
    prose(start);
    std::string content;
    std::size_t kept = 0;         // content up to the end of its last non-blank line
    std::size_t after = start;    // the line after that one
    std::size_t line = start;
    while (line <= n_) {
      const std::size_t e = lineEnd(line);
      const QuotePrefix q = quotePrefix(s_, line, e, depth);
      if (q.depth < depth) break;
      const LineBody body = lineBody(s_, q, e);
      if (!body.blank && body.indent < columns) break;
      appendUnindented(content, s_, q.end, q.column, e, columns);
      if (e < n_) content.push_back('\n');
      if (!body.blank) {
        kept = content.size();
        after = e < n_ ? e + 1 : n_;
      }
      line = e + 1;
    }
    content.resize(kept);
    code(std::move(content));
    proseStart_ = after;
    previousBlank_ = false;
    previousEndedBlock_ = true;
    return after;
  }

  std::string_view s_;
  std::size_t n_;
  FormattedTextSegments out_;
  MarkdownLines prose_;
  std::size_t proseStart_ = 0;
  bool endedInCode_ = false;
  // What the previous line leaves for this one: indented code follows only a blank line, the start of the text,
  // a heading, a rule, a closed code block or the start of a deeper quote.
  bool previousBlank_ = true;
  bool previousEndedBlock_ = false;
  int previousDepth_ = 0;
  int listColumn_ = -1;  // text column of the open list item, -1 outside lists
  std::size_t triple_ = kNoPos;
  std::size_t tripleFrom_ = kNoPos;
};

}  // namespace

FormattedTextSegments FormattedTextSegment::split(std::string_view text) {
  if (text.size() >= LargeBuffers::kLargeTextBytes) LargeBuffers::parseStarted();
  MarkdownLines prose;
  auto segments = SegmentSplitter(text).run(prose);
  MarkdownReferences::resolveSegments(segments, prose);
  return segments;
}

MarkdownBlock MarkdownBlock::heading(int level, std::string text) {
  MarkdownBlock b;
  b.kind = Kind::heading;
  b.level = level;
  b.text = std::move(text);
  return b;
}
MarkdownBlock MarkdownBlock::paragraph(std::string text) {
  MarkdownBlock b;
  b.kind = Kind::paragraph;
  b.text = std::move(text);
  return b;
}
MarkdownBlock MarkdownBlock::blockquote(std::string text) {
  MarkdownBlock b;
  b.kind = Kind::blockquote;
  b.text = std::move(text);
  return b;
}
MarkdownBlock MarkdownBlock::bulletList(std::vector<std::string> items) {
  MarkdownBlock b;
  b.kind = Kind::bulletList;
  b.items = std::move(items);
  return b;
}
MarkdownBlock MarkdownBlock::orderedList(std::vector<std::string> items) {
  MarkdownBlock b;
  b.kind = Kind::orderedList;
  b.items = std::move(items);
  return b;
}
MarkdownBlock MarkdownBlock::table(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
  MarkdownBlock b;
  b.kind = Kind::table;
  b.items = std::move(headers);
  b.rows = std::move(rows);
  return b;
}
MarkdownBlock MarkdownBlock::image(std::string alt, std::string source) {
  MarkdownBlock b;
  b.kind = Kind::image;
  b.level = static_cast<int>(alt.size());
  b.text = std::move(alt);
  b.text.append(source);
  return b;
}

// A long text of short blocks makes a record per line or two: a larger record makes a megabyte of such text take a
// list that the allocator maps afresh for every parse rather than keeps (what fell from 30 to 16 MB/s at 1 MB).
static_assert(sizeof(MarkdownBlock) <= 72, "a block record holds a text, the items and one pointer to table rows");

const MarkdownTableRows::Rows& MarkdownTableRows::none() {
  static const Rows kNone;
  return kNone;
}
MarkdownBlock MarkdownBlock::horizontalRule() {
  MarkdownBlock b;
  b.kind = Kind::horizontalRule;
  return b;
}

std::optional<std::string_view> MarkdownBlock::bulletItem(std::string_view line) {
  if (line.size() < 2) return std::nullopt;
  if (line[0] != '-' && line[0] != '*' && line[0] != '+') return std::nullopt;
  if (line[1] != ' ') return std::nullopt;
  return line.substr(2);
}

std::optional<std::string_view> MarkdownBlock::orderedItem(std::string_view line) {
  // The number characters of ASCII are the digits; a line starting with any other ASCII byte is no item, which
  // spares the search for the dot on ordinary text.
  if (line.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(line[0]);
  if (first < 0x80 && (first < '0' || first > '9')) return std::nullopt;
  const std::size_t dot = line.find_first_of(".)");
  if (dot == kNoPos || dot == 0) return std::nullopt;
  if (dot + 1 >= line.size() || line[dot + 1] != ' ') return std::nullopt;
  if (!allNumberCharacters(line.substr(0, dot))) return std::nullopt;
  return line.substr(dot + 2);
}

namespace {

// The bytes `c` of a text (a table row's pipes, a text's line breaks), and the next byte a table row's cell split
// looks at ("\\", "`" or "|"): the texts are long and hold few of them, so sixteen bytes are tested at once where
// the processor allows.
std::size_t countByte(std::string_view text, char c) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each lane counts its hits (a match is -1, subtracted) for at most 255 blocks before the lanes are summed.
  const __m128i wanted = _mm_set1_epi8(c);
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= text.size()) {
    __m128i lanes = zero;
    for (int block = 0; block < 255 && i + 16 <= text.size(); ++block, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, wanted));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == c ? 1 : 0;
  return count;
}

std::size_t nextCellSyntax(std::string_view line, std::size_t i) {
  const std::size_t n = line.size();
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i tick = _mm_set1_epi8('`');
  const __m128i pipe = _mm_set1_epi8('|');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, tick)), _mm_cmpeq_epi8(v, pipe));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && line[i] != '\\' && line[i] != '`' && line[i] != '|') ++i;
  return i;
}

}  // namespace

std::vector<std::string> MarkdownBlock::tableCells(std::string_view line) {
  std::vector<std::string> cells;
  cells.reserve(countByte(line, '|') + 1);
  // A cell is its stretch of the line, trimmed, with "\|" outside code spans read as "|"; the positions of those
  // escapes in the current cell (rare) are kept, so a cell without them is copied from the line in one piece.
  std::vector<std::size_t> escapes;
  const std::size_t n = line.size();
  std::size_t cellStart = 0;
  auto finishCell = [&](std::size_t cellEnd) {
    const std::string_view t = trimSpacesTabs(line.substr(cellStart, cellEnd - cellStart));
    if (escapes.empty()) {
      cells.emplace_back(t);
      return;
    }
    // Escapes are not blanks, so trimming kept them all.
    std::string cell;
    cell.reserve(t.size());
    const std::size_t from = static_cast<std::size_t>(t.data() - line.data());
    std::size_t copied = from;
    for (const std::size_t backslash : escapes) {
      cell.append(line.substr(copied, backslash - copied));
      copied = backslash + 1;
    }
    cell.append(line.substr(copied, from + t.size() - copied));
    escapes.clear();
    cells.push_back(std::move(cell));
  };
  std::size_t i = 0;
  while ((i = nextCellSyntax(line, i)) < n) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 < n && line[i + 1] == '|') {
        escapes.push_back(i);
        ++i;
      }
      ++i;
    } else if (c == '`') {
      std::size_t k = 0;
      while (i + k < n && line[i + k] == '`') ++k;
      const auto close = MarkdownInline::closingBacktickRun(line, i + k, k);
      i = close ? *close + k : i + k;
    } else {
      finishCell(i);
      ++i;
      cellStart = i;
    }
  }
  finishCell(n);
  if (line.starts_with('|') && !cells.empty()) cells.erase(cells.begin());
  if (line.ends_with('|') && !line.ends_with("\\|") && !cells.empty()) cells.pop_back();
  return cells;
}

bool MarkdownBlock::isTableStart(const MarkdownLines& lines, std::size_t index) {
  if (index + 1 >= lines.size()) return false;
  const std::string_view head = trimSpacesTabs(lines[index]);
  if (head.find('|') == kNoPos) return false;
  const std::string_view separator = trimSpacesTabs(lines[index + 1]);
  if (separator.find('-') == kNoPos) return false;
  // Separator cells hold only dashes and colons between pipes and blanks; any other byte rules the line out
  // before its cells are built.
  for (const char c : separator) {
    if (c != '-' && c != '|' && c != ':' && c != ' ' && c != '\t') return false;
  }
  const auto separatorCells = tableCells(separator);
  if (!std::all_of(separatorCells.begin(), separatorCells.end(), isSeparatorCell)) return false;
  return tableCells(head).size() == separatorCells.size();
}

void MarkdownBlock::appendParagraph(std::string_view text, MarkdownBlockList& blocks) {
  if (text.find("![") == kNoPos) {
    blocks.push_back(paragraph(std::string(text)));
    return;
  }
  // The images that stand on their own: an image inside the text of a link ("[![badge](b.png)](https://ci)") is
  // part of the paragraph. Brackets are paired as the text is read (escaped ones and those in code spans aside);
  // a pair followed by "(" is a link and takes back the images found inside it.
  struct Found {
    std::size_t start, end;
    std::string_view alt, source;
    std::string_view before;  // the paragraph between the previous image and this one, if any
  };
  // A long paragraph's lists keep their storage for the next one (LargeBuffers).
  thread_local std::vector<Found, LargeBufferAllocator<Found>> images;
  // For each open "[", the number of images found before it.
  thread_local std::vector<std::size_t, LargeBufferAllocator<std::size_t>> open;
  images.clear();
  open.clear();
  const std::size_t n = text.size();
  const std::size_t lastParen = text.rfind(')');
  MarkdownInline::UnclosedBacktickRuns unclosed{};
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '`') {
      i = MarkdownInline::pastCodeSpan(text, i, unclosed);
    } else if (c == '!' && i + 1 < n && text[i + 1] == '[') {
      Found image{};
      if (matchImage(text, i, image.alt, image.source, image.end)) {
        image.start = i;
        images.push_back(image);
        i = image.end;
      } else {
        open.push_back(images.size());
        i += 2;
      }
    } else if (c == '[') {
      open.push_back(images.size());
      ++i;
    } else if (c == ']') {
      if (!open.empty()) {
        if (i + 1 < n && text[i + 1] == '(' && lastParen != kNoPos && lastParen > i + 1) images.resize(open.back());
        open.pop_back();
      }
      ++i;
    } else {
      ++i;
    }
  }
  if (images.empty()) {
    blocks.push_back(paragraph(std::string(text)));
  } else {
    // Room for every image and the text around each that makes a paragraph, so that a paragraph of many images
    // moves the list at most once; the list still grows by doubling, as a room of just this much for each of many
    // such paragraphs would move it for every one.
    std::size_t needed = blocks.size() + images.size();
    std::size_t previousEnd = 0;
    for (Found& image : images) {
      image.before = betweenText(text.substr(previousEnd, image.start - previousEnd));
      needed += image.before.empty() ? 0 : 1;
      previousEnd = image.end;
    }
    const std::string_view after = betweenText(text.substr(previousEnd));
    needed += after.empty() ? 0 : 1;
    if (needed > blocks.capacity()) blocks.reserve(std::max(needed, 2 * blocks.capacity()));
    for (const Found& image : images) {
      if (!image.before.empty()) blocks.push_back(paragraph(std::string(image.before)));
      MarkdownBlock& block = blocks.emplace_back();
      block.kind = Kind::image;
      block.level = static_cast<int>(image.alt.size());
      block.text.reserve(image.alt.size() + image.source.size());
      block.text.append(image.alt).append(image.source);
    }
    if (!after.empty()) blocks.push_back(paragraph(std::string(after)));
  }
  if (images.capacity() > 4096) decltype(images)().swap(images);
  if (open.capacity() > 4096) decltype(open)().swap(open);
}

MarkdownBlockList MarkdownBlock::parse(std::string_view text) {
  if (text.size() >= LargeBuffers::kLargeTextBytes) LargeBuffers::parseStarted();
  if (auto own = MarkdownReferences::resolvedAlone(text)) return parseResolved(*own);
  return parseResolved(text);
}

MarkdownBlockList MarkdownBlock::parseResolved(std::string_view text) {
  MarkdownBlockList blocks;
  // Each line without its outer blanks, trimmed once (the whole line is found from it where it is needed: only blanks
  // stand between the two). The views are needed only during this call; one vector per thread serves every parse.
  thread_local MarkdownLines trimmed;
  // Sized once for every line: a large text's line list would otherwise be copied and its memory mapped afresh at
  // every doubling.
  trimmed.reserve(countByte(text, '\n') + 1);
  TextLayoutBudget::splitLines(text, trimmed);
  const std::size_t count = trimmed.size();
  std::size_t filled = 0;
  for (std::size_t k = 0; k < count; ++k) {
    trimmed[k] = trimSpacesTabs(trimmed[k]);
    filled += trimmed[k].empty() ? 0 : 1;
  }
  // A block takes at least one line that is not blank, and an image split out of a paragraph ("!" and more) adds
  // about one more (itself, with the text before it in the line it shares), so the list is mostly sized once:
  // growing it would move every block at every doubling. What a text of long paragraphs or of exclamation marks
  // leaves unused is given back at the end.
  blocks.reserve(filled + countByte(text, '!'));
  std::size_t i = 0;
  while (i < count) {
    const std::string_view t = trimmed[i];
    if (t.empty()) {
      ++i;
      continue;
    }
    if (isTableStart(trimmed, i)) {
      std::vector<std::vector<std::string>> rows;
      std::size_t k = i + 2;
      while (k < count) {
        const std::string_view u = trimmed[k];
        if (u.empty() || u.find('|') == kNoPos) break;
        rows.push_back(tableCells(u));
        ++k;
      }
      blocks.push_back(table(tableCells(t), std::move(rows)));
      i = k;
      continue;
    }
    if (isRule(t)) {
      blocks.push_back(horizontalRule());
      ++i;
      continue;
    }
    int level = 0;
    std::string_view headingText;
    if (matchHeading(t, level, headingText)) {
      blocks.push_back(heading(level, std::string(headingText)));
      ++i;
      continue;
    }
    if (t[0] == '>') {
      std::string quote;
      std::size_t k = i;
      while (k < count) {
        const std::string_view u = trimmed[k];
        if (u.empty() || u[0] != '>') break;
        std::string_view piece = u.substr(1);
        if (!piece.empty() && piece[0] == ' ') piece.remove_prefix(1);
        if (k > i) quote.push_back('\n');
        quote.append(piece);
        ++k;
      }
      blocks.push_back(blockquote(std::move(quote)));
      i = k;
      continue;
    }
    const auto bullet = bulletItem(t);
    const auto ordered = bullet ? std::nullopt : orderedItem(t);
    if (bullet || ordered) {
      std::vector<std::string> items{std::string(bullet ? *bullet : *ordered)};
      std::size_t k = i + 1;
      while (k < count) {
        const std::string_view u = trimmed[k];
        if (u.empty() || isRule(u)) break;
        if (const auto next = bullet ? bulletItem(u) : orderedItem(u)) {
          // "1." and "1)" items make separate lists.
          if (ordered && orderedDelimiter(*next) != orderedDelimiter(*ordered)) break;
          items.emplace_back(*next);
        } else if (endsList(trimmed, k)) {
          break;
        } else {
          items.back().push_back(' ');
          items.back().append(u);
        }
        ++k;
      }
      blocks.push_back(bullet ? bulletList(std::move(items)) : orderedList(std::move(items)));
      i = k;
      continue;
    }
    std::size_t k = i + 1;
    int setext = 0;
    while (k < count) {
      const std::string_view u = trimmed[k];
      if (u.empty()) break;
      // An underline of "=" or "-" makes the lines above it a heading.
      const char* lineStart = lineStartOf(text, u);
      const auto indent = std::string_view(lineStart, static_cast<std::size_t>(u.data() - lineStart));
      if ((setext = indentColumns(indent) <= 3 ? setextLevel(u) : 0) != 0) break;
      if (startsWithAny(u, '#', '>') || isRule(u) || bulletItem(u) || orderedItem(u) || isTableStart(trimmed, k)) {
        break;
      }
      ++k;
    }
    if (setext != 0) {
      std::string title;
      for (std::size_t line = i; line < k; ++line) {
        if (line > i) title.push_back('\n');
        title.append(trimmed[line]);
      }
      blocks.push_back(heading(setext, std::move(title)));
      i = k + 1;
      continue;
    }
    appendParagraph(joinedLines(text, trimmed, i, k), blocks);
    i = k;
  }
  // What a thread keeps between parses is bounded (2 MB of views).
  if (trimmed.capacity() > 131072) MarkdownLines().swap(trimmed);
  if (blocks.capacity() > 2 * blocks.size() + 16) blocks.shrink_to_fit();
  return blocks;
}

std::vector<std::pair<std::int64_t, std::string_view>> MarkdownBlock::inlineTexts(std::int64_t blockIndex) const {
  switch (kind) {
    case Kind::heading:
    case Kind::paragraph:
    case Kind::blockquote:
      return TextLayoutBudget::chunks(text, blockIndex);
    case Kind::bulletList:
    case Kind::orderedList: {
      std::vector<std::pair<std::int64_t, std::string_view>> out;
      out.reserve(items.size());
      for (std::size_t k = 0; k < items.size(); ++k) {
        const std::int64_t id = blockIndex * 1000 + static_cast<std::int64_t>(k) + 1;
        // An ordinary item is one piece; only a large one is cut into line groups.
        if (!TextLayoutBudget::isLarge(items[k])) {
          out.emplace_back(id, items[k]);
          continue;
        }
        for (const auto& p : TextLayoutBudget::chunks(items[k], id)) out.push_back(p);
      }
      return out;
    }
    case Kind::table: {
      std::vector<std::pair<std::int64_t, std::string_view>> out;
      std::size_t cells = items.size();
      for (const auto& row : rows) cells += row.size();
      out.reserve(cells);
      const std::int64_t base = blockIndex * 1000000;
      for (std::size_t c = 0; c < items.size(); ++c) out.emplace_back(base + static_cast<std::int64_t>(c) + 1, items[c]);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
          out.emplace_back(base + static_cast<std::int64_t>(r + 1) * 1000 + static_cast<std::int64_t>(c) + 1,
                           rows[r][c]);
        }
      }
      return out;
    }
    case Kind::image:
    case Kind::horizontalRule:
      return {};
  }
  return {};
}

std::size_t markdownCharacterCount(std::string_view text) {
  std::size_t crlf = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return platform::graphemeCount(text);
    // "\r\n" is one character.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++crlf;
  }
  return text.size() - crlf;
}

std::size_t markdownTableColumnCount(const MarkdownBlock& table) {
  std::size_t longest = 0;
  for (const auto& row : table.rows) longest = std::max(longest, row.size());
  return std::max(table.items.size(), longest);
}

std::size_t markdownTableCharacterTotal(const MarkdownBlock& table) {
  std::size_t total = 0;
  for (const auto& cell : table.items) total += markdownCharacterCount(cell);
  for (const auto& row : table.rows) {
    for (const auto& cell : row) total += markdownCharacterCount(cell);
  }
  return total;
}

}  // namespace orvek
