#include "App/Markdown/MarkdownBlock.h"

#include <QtCore/QChar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "App/Markdown/MarkdownInline.h"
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

bool isRule(std::string_view t) { return t == "---" || t == "***" || t == "___"; }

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
  level = static_cast<int>(n);
  return true;
}

bool endsList(std::string_view u) {
  return startsWithAny(u, '#', '>') || isRule(u) || u.starts_with("```") || u.find('|') != kNoPos;
}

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

void appendBetween(std::string_view piece, std::vector<MarkdownBlock>& blocks) {
  const std::string_view t = platform::trimmed(piece);
  if (containsLetterOrNumber(t)) blocks.push_back(MarkdownBlock::paragraph(std::string(t)));
}

// Lines from..to-1 joined by line breaks: the lines are consecutive views into one text, so that is the stretch of
// the text from the first line's start to the last line's end.
std::string_view joinedLines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  const char* begin = lines[from].data();
  const char* end = lines[to - 1].data() + lines[to - 1].size();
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

std::vector<FormattedTextSegment> FormattedTextSegment::split(std::string_view text) {
  // One search finds every fence; the segments are then cut with their vector allocated once, since a long
  // document can hold thousands of them and a growing vector would be reallocated and moved again and again.
  thread_local std::vector<std::size_t> fences;
  fences.clear();
  for (std::size_t at = findFence(text, 0); at != kNoPos; at = findFence(text, at + 3)) fences.push_back(at);
  std::vector<FormattedTextSegment> out(fences.size() + 1);
  std::size_t pos = 0;
  for (std::size_t k = 0; k <= fences.size(); ++k) {
    const std::size_t at = k < fences.size() ? fences[k] : text.size();
    const std::string_view piece = text.substr(pos, at - pos);
    FormattedTextSegment& segment = out[k];
    segment.isCode = k % 2 == 1;
    if (segment.isCode) {
      const std::size_t nl = piece.find('\n');
      segment.content = nl != kNoPos && isInfoLine(piece.substr(0, nl)) ? piece.substr(nl + 1) : piece;
    } else {
      segment.content = piece;
    }
    pos = at + 3;
  }
  if (fences.capacity() > 65536) std::vector<std::size_t>().swap(fences);
  return out;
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
  b.alt = std::move(alt);
  b.source = std::move(source);
  return b;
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
  const std::size_t dot = line.find('.');
  if (dot == kNoPos || dot == 0) return std::nullopt;
  if (dot + 1 >= line.size() || line[dot + 1] != ' ') return std::nullopt;
  if (!allNumberCharacters(line.substr(0, dot))) return std::nullopt;
  return line.substr(dot + 2);
}

namespace {

// The pipes of a line, and the next byte a table row's cell split looks at ("\\", "`" or "|"): table rows are long
// and hold few of them, so sixteen bytes are tested at once where the processor allows.
std::size_t countPipes(std::string_view line) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i pipe = _mm_set1_epi8('|');
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pipe)));
    count += static_cast<std::size_t>(__builtin_popcount(mask));
  }
#endif
  for (; i < line.size(); ++i) count += line[i] == '|' ? 1 : 0;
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
  cells.reserve(countPipes(line) + 1);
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

bool MarkdownBlock::isTableStart(const std::vector<std::string_view>& lines, std::size_t index) {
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

void MarkdownBlock::appendParagraph(std::string_view text, std::vector<MarkdownBlock>& blocks) {
  if (text.find("![") == kNoPos) {
    blocks.push_back(paragraph(std::string(text)));
    return;
  }
  std::size_t previousEnd = 0;
  bool matched = false;
  std::size_t i = 0;
  while ((i = text.find("![", i)) != kNoPos) {
    std::string_view alt;
    std::string_view source;
    std::size_t end = 0;
    if (!matchImage(text, i, alt, source, end)) {
      ++i;
      continue;
    }
    matched = true;
    appendBetween(text.substr(previousEnd, i - previousEnd), blocks);
    blocks.push_back(image(std::string(alt), std::string(source)));
    previousEnd = end;
    i = end;
  }
  if (!matched) {
    blocks.push_back(paragraph(std::string(text)));
    return;
  }
  appendBetween(text.substr(previousEnd), blocks);
}

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view text) {
  std::vector<MarkdownBlock> blocks;
  // The line views are needed only during this call; one vector per thread serves every parse.
  thread_local std::vector<std::string_view> lines;
  thread_local std::vector<std::string_view> trimmed;  // each line without its outer blanks, trimmed once
  TextLayoutBudget::splitLines(text, lines);
  const std::size_t count = lines.size();
  trimmed.resize(count);
  for (std::size_t k = 0; k < count; ++k) trimmed[k] = trimSpacesTabs(lines[k]);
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
        if (u.empty()) break;
        if (const auto next = bullet ? bulletItem(u) : orderedItem(u)) {
          items.emplace_back(*next);
        } else if (endsList(u)) {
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
    while (k < count) {
      const std::string_view u = trimmed[k];
      if (u.empty() || startsWithAny(u, '#', '>') || bulletItem(u) || orderedItem(u) || isRule(u) ||
          isTableStart(trimmed, k)) {
        break;
      }
      ++k;
    }
    appendParagraph(joinedLines(lines, i, k), blocks);
    i = k;
  }
  if (lines.capacity() > 65536) {
    std::vector<std::string_view>().swap(lines);
    std::vector<std::string_view>().swap(trimmed);
  }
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
