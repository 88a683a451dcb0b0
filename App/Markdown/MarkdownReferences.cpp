#include "App/Markdown/MarkdownReferences.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "App/Markdown/MarkdownInline.h"

namespace orvek::MarkdownReferences {

namespace {

// Label keys (the label's blanks collapsed to single spaces, its ASCII letters in lower case) to destinations.
using Definitions = std::unordered_map<std::string, std::string>;

std::string_view trimSpacesTabs(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Where `first` directly followed by `second` stands first at or after `from`, or npos. Every prose text is searched
// for the "]:" of a reference definition, and link-heavy text holds many "]" that a search for the first byte stops
// at one by one, so where the processor allows sixteen pairs are tested at once, and sixty-four passed over at once.
std::size_t findPair(std::string_view text, char first, char second, std::size_t from = 0) {
  const char* d = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(first);
  const __m128i b = _mm_set1_epi8(second);
  const auto pairs = [&](std::size_t at) {
    return _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at)), a),
                         _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at + 1)), b));
  };
  // Sixty-four bytes at a time, told apart only once one of them holds the pair.
  for (; i + 65 <= n; i += 64) {
    const __m128i m0 = pairs(i), m1 = pairs(i + 16), m2 = pairs(i + 32), m3 = pairs(i + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) == 0) continue;
    const std::uint64_t mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m0))) |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m1))) << 16 |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m2))) << 32 |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m3))) << 48;
    return i + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  for (; i + 17 <= n; i += 16) {
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(pairs(i)))) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    if (d[i] == first && d[i + 1] == second) return i;
  }
  return std::string_view::npos;
}

// The start of the line that holds `at`.
std::size_t lineStartOf(std::string_view text, std::size_t at) {
  const void* feed = at > 0 ? memrchr(text.data(), '\n', at) : nullptr;
  return feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1 : 0;
}

std::string referenceLabelKey(std::string_view label) {
  std::string key;
  key.reserve(label.size());
  bool space = false;
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !key.empty();
      continue;
    }
    if (space) key += ' ';
    space = false;
    // ASCII letters only: the label is UTF-8, whose other bytes no case mapping of single bytes may touch.
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::size_t skipBlanks(std::string_view s, std::size_t i, bool newlines, int* lineBreaks = nullptr) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (newlines && (c == '\n' || c == '\r')) {
      if (lineBreaks && c == '\n') ++*lineBreaks;
      ++i;
    } else {
      break;
    }
  }
  return i;
}

// A definition starting at `at` (the start of a line): "[label]:" then the destination and an optional title, the
// destination and the title each allowed on the next line. On a match the label's key, the destination and the end
// (after the line that ends the definition).
bool matchReferenceDefinition(std::string_view s, std::size_t at, std::string& key, std::string& destination,
                              std::size_t& end) {
  std::size_t i = at;
  int indent = 0;
  while (i < s.size() && s[i] == ' ' && indent < 4) {
    ++i;
    ++indent;
  }
  if (indent > 3 || i >= s.size() || s[i] != '[') return false;
  const std::size_t labelStart = ++i;
  while (i < s.size() && s[i] != ']' && s[i] != '[' && s[i] != '\n') {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    ++i;
  }
  if (i + 1 >= s.size() || s[i] != ']' || s[i + 1] != ':') return false;
  key = referenceLabelKey(s.substr(labelStart, i - labelStart));
  if (key.empty()) return false;
  int lineBreaks = 0;
  i = skipBlanks(s, i + 2, true, &lineBreaks);
  if (lineBreaks > 1 || i >= s.size()) return false;
  if (s[i] == '<') {
    const std::size_t close = s.find('>', i + 1);
    if (close == std::string_view::npos || s.substr(i + 1, close - i - 1).find('\n') != std::string_view::npos) return false;
    destination = std::string(s.substr(i + 1, close - i - 1));
    i = close + 1;
  } else {
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') ++i;
    destination = std::string(s.substr(start, i - start));
  }
  if (destination.empty()) return false;
  auto lineEnd = [&](std::size_t k) {
    k = skipBlanks(s, k, false);
    if (k < s.size() && s[k] == '\r') ++k;
    if (k >= s.size()) return std::optional<std::size_t>(s.size());
    if (s[k] == '\n') return std::optional<std::size_t>(k + 1);
    return std::optional<std::size_t>();
  };
  const auto afterDestination = lineEnd(i);
  // An optional title: on the same line, or alone on the next one.
  int titleBreaks = 0;
  std::size_t t = skipBlanks(s, i, true, &titleBreaks);
  if (t < s.size() && (s[t] == '"' || s[t] == '\'' || s[t] == '(') && titleBreaks <= 1) {
    const char closer = s[t] == '(' ? ')' : s[t];
    const std::size_t close = s.find(closer, t + 1);
    if (close != std::string_view::npos) {
      if (const auto afterTitle = lineEnd(close + 1)) {
        end = *afterTitle;
        return true;
      }
    }
  }
  if (!afterDestination) return false;
  end = *afterDestination;
  return true;
}

// Whether the line at `at` opens as a definition does: "[" after at most three spaces.
bool opensAsDefinition(std::string_view text, std::size_t at) {
  std::size_t k = at;
  while (k < text.size() && text[k] == ' ') {
    if (++k - at > 3) return false;
  }
  return k < text.size() && text[k] == '[';
}

// The start of the first line at or after the line start `at` that opens as a definition does, or npos. Most lines
// open with their text, so where the processor allows the line breaks followed by "[" or a space are found sixteen
// bytes at a time.
std::size_t nextDefinitionLine(std::string_view text, std::size_t at) {
  if (at < text.size() && opensAsDefinition(text, at)) return at;
  const char* d = text.data();
  const std::size_t n = text.size();
  std::size_t i = at;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n'), open = _mm_set1_epi8('['), space = _mm_set1_epi8(' ');
  for (; i + 17 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(here, feed), _mm_or_si128(_mm_cmpeq_epi8(next, open), _mm_cmpeq_epi8(next, space)))));
    while (mask != 0) {
      const std::size_t line = i + static_cast<std::size_t>(__builtin_ctz(mask)) + 1;
      if (opensAsDefinition(text, line)) return line;
      mask &= mask - 1;
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    if (d[i] == '\n' && opensAsDefinition(text, i + 1)) return i + 1;
  }
  return std::string_view::npos;
}

// The text without its definitions (each line of one left blank), the definitions added to `definitions` (the first
// definition of a label wins); none when the text holds no definition. A definition cannot interrupt a paragraph:
// it starts the text, follows a blank line or follows another definition.
std::optional<std::string> takeDefinitions(std::string_view text, Definitions& definitions) {
  std::size_t pair = findPair(text, ']', ':');  // the next "]:" from `at` on, found again once `at` passes it
  if (pair == std::string_view::npos) return std::nullopt;
  std::string body;
  std::size_t copied = 0;  // the text before this is in `body`, or (before the first definition) needs no copy
  std::size_t afterDefinition = 0;  // where the last definition ended (the text's start before the first)
  std::size_t at = 0;
  for (;;) {
    // A definition's label ends in the first "]:" after its line start, and reaches it without a line break but an
    // escaped one (a backslash before it, counted here whatever comes before the backslash). So no line that starts
    // before the one that holds the next "]:", and is not joined to it by such breaks, starts a definition: the
    // lines of a long text between its few definitions are passed over, not looked at one by one.
    if (pair < at) pair = findPair(text, ']', ':', at);
    if (pair == std::string_view::npos) break;
    std::size_t from = lineStartOf(text, pair);
    while (from >= 2 && text[from - 2] == '\\') from = lineStartOf(text, from - 1);
    at = std::max(at, from);
    if ((at = nextDefinitionLine(text, at)) == std::string_view::npos) break;
    bool mayStart = at == afterDefinition;
    if (!mayStart) {
      // The line before this one.
      const std::size_t start = lineStartOf(text, at - 1);
      mayStart = trimSpacesTabs(text.substr(start, at - start)).find_first_not_of("\r\n") == std::string_view::npos;
    }
    std::string key, destination;
    std::size_t end = 0;
    if (mayStart && matchReferenceDefinition(text, at, key, destination, end)) {
      definitions.emplace(std::move(key), std::move(destination));
      if (copied == 0 && body.empty()) body.reserve(text.size());
      // The lines since the last definition, then this one's lines as one line break.
      body.append(text.substr(copied, at - copied));
      body += '\n';
      at = copied = afterDefinition = end;
      continue;
    }
    const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
    if (!feed) break;
    at = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
  }
  if (afterDefinition == 0) return std::nullopt;
  body.append(text.substr(copied));
  return body;
}

// The bytes at which resolvedReferences stops.
constexpr auto kReferenceSyntax = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("\\`![]")) table[c] = true;
  return table;
}();

// The first of those bytes at or after `i`, or the text's size. Most of a text holds none, so where the processor
// allows sixteen bytes are tested at once.
std::size_t nextReferenceSyntax(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const char* data = text.data();
  const __m128i backslash = _mm_set1_epi8('\\'), backtick = _mm_set1_epi8('`'), bang = _mm_set1_epi8('!');
  const __m128i open = _mm_set1_epi8('['), close = _mm_set1_epi8(']');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, backtick)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, bang),
                                                   _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close))));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)))
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !kReferenceSyntax[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// The references of `body` that `definitions` resolve, written inline, while the text grows by at most `budget`
// bytes (see referenceBudget); `budget` is left with what remains. Nothing when no reference resolves: the text
// stands as it is. With `copy`, the text is written in any case (a caller that needs its own copy of it): then it is
// copied as it is read, a stretch at a time, while the stretch is still in the processor's cache.
std::optional<std::string> resolvedReferences(std::string_view body, const Definitions& definitions,
                                              std::size_t& budget, bool copy = false) {
  auto inlineDestination = [](const std::string& d) {
    return d.find_first_of(" ()<>") == std::string::npos ? d : "<" + d + ">";
  };
  struct Open {
    std::size_t outAt;     // where "[" or "![" starts in `out`
    std::size_t textAt;    // where the bracket's text starts in `body`
    std::size_t brackets;  // brackets read up to and with this one
    bool image;
  };
  // Brackets read outside escapes and code spans. A bracket's text that holds one is no label (a definition's label
  // holds none), so nested brackets are not read again as a label at every close.
  std::size_t brackets = 0;
  std::vector<Open> open;
  // What is written is the text as it stands but for the references resolved. So only those are written as they
  // are met: the text since the last one (from `pending`) is copied in one piece before the next one and at the end,
  // and nothing at all is written when none resolves.
  std::string out;
  bool copying = copy;
  std::size_t pending = 0;
  const std::size_t n = body.size();
  std::size_t i = 0;
  if (copy) out.reserve(n + 64);
  constexpr std::size_t kStretch = 32 << 10;
  // The size of the output up to `i`.
  const auto written = [&] { return out.size() + (i - pending); };
  MarkdownInline::UnclosedBacktickRuns unclosed{};
  while (i < n) {
    const char c = body[i];
    if (c == '\\' && i + 1 < n) {
      i += 2;
    } else if (c == '`') {
      i = MarkdownInline::pastCodeSpan(body, i, unclosed);
    } else if (c == '!' && i + 1 < n && body[i + 1] == '[') {
      open.push_back({written(), i + 2, ++brackets, true});
      i += 2;
    } else if (c == '[') {
      open.push_back({written(), i + 1, ++brackets, false});
      ++i;
    } else if (c == ']' && !open.empty()) {
      const Open o = open.back();
      open.pop_back();
      const bool rawMayBeLabel = brackets == o.brackets;
      ++brackets;
      // The bracket's text as written, and as it stands in `out` (its own references already resolved).
      const std::string_view raw = std::string_view(body).substr(o.textAt, i - o.textAt);
      const std::size_t innerSize = written() - o.outAt - (o.image ? 2 : 1);
      std::string_view label;
      std::size_t next = i + 1;
      if (next < n && body[next] == '(') {
        i = next;
        continue;
      }
      if (next < n && body[next] == '[') {
        const std::size_t close = body.find(']', next + 1);
        const std::size_t nested = body.find('[', next + 1);
        if (close != std::string::npos && (nested == std::string::npos || nested > close)) {
          label = std::string_view(body).substr(next + 1, close - next - 1);
          next = close + 1;
        }
      }
      // An empty label, or none: the bracket's text is the label (a collapsed or shortcut reference).
      const bool rawLabel = label.empty();
      if (rawLabel) label = raw;
      const auto found =
          rawLabel && !rawMayBeLabel ? definitions.end() : definitions.find(referenceLabelKey(label));
      if (found == definitions.end()) {
        ++i;
        continue;
      }
      const std::string destination = inlineDestination(found->second);
      const std::size_t asWritten = (written() - o.outAt) + 1 + (next - (i + 1));  // with "]" and label
      const std::size_t inlined = (o.image ? 2 : 1) + innerSize + 2 + destination.size() + 1;
      if (inlined > asWritten && inlined - asWritten > budget) {
        ++i;
        continue;
      }
      budget = inlined > asWritten ? budget - (inlined - asWritten) : budget + (asWritten - inlined);
      if (!copying) {
        out.reserve(body.size() + 64);
        copying = true;
      }
      // "[" or "![" and the text stay as they are; the destination follows them.
      out.append(body.substr(pending, i - pending));
      out += "](";
      out += destination;
      out += ')';
      i = pending = next;
    } else {
      // Up to the next byte this pass looks at.
      i = nextReferenceSyntax(body, i + 1);
    }
    if (copy && i - pending >= kStretch) {
      out.append(body.substr(pending, i - pending));
      pending = i;
    }
  }
  if (!copying) return std::nullopt;
  out.append(body.substr(pending));
  return out;
}

// How much resolving references may add to a text of `given` bytes whose definitions, `taken` bytes, were taken
// out: those bytes and as many again as the text holds, so a text at most doubles however many references name one
// long destination, and a reference used several times resolves at each use.
std::size_t referenceBudget(std::size_t given, std::size_t taken) { return taken + given; }

}  // namespace

std::optional<std::string> resolvedAlone(std::string_view text) {
  Definitions definitions;
  auto body = takeDefinitions(text, definitions);
  if (!body) return std::nullopt;
  std::size_t budget = referenceBudget(text.size(), text.size() - body->size());
  if (auto resolved = resolvedReferences(*body, definitions, budget)) return resolved;
  return body;
}

void resolveSegments(FormattedTextSegments& segments, const MarkdownLines& prose) {
  Definitions definitions;
  // The text without its definitions, of each segment that holds any (few do), in segment order.
  std::vector<std::pair<std::size_t, std::string>> bodies;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].isCode) continue;
    if (auto body = takeDefinitions(prose[i], definitions)) bodies.emplace_back(i, std::move(*body));
  }
  if (bodies.empty()) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (!segments[i].isCode) segments[i].content.assign(prose[i]);
    }
    return;
  }
  std::size_t given = 0, taken = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    given += segments[i].isCode ? segments[i].content.size() : prose[i].size();
  }
  for (const auto& [i, body] : bodies) taken += prose[i].size() - body.size();
  std::size_t budget = referenceBudget(given, taken);
  auto nextBody = bodies.begin();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].isCode) continue;
    std::string* own = nextBody != bodies.end() && nextBody->first == i ? &(nextBody++)->second : nullptr;
    const std::string_view body = own ? std::string_view(*own) : prose[i];
    // A segment without definitions is copied as it is read.
    if (auto resolved = resolvedReferences(body, definitions, budget, !own)) {
      segments[i].content = std::move(*resolved);
    } else {
      segments[i].content = std::move(*own);
    }
  }
}

}  // namespace orvek::MarkdownReferences
