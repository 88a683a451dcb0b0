#include "App/Markdown/TextLayoutBudget.h"

#include <QtCore/QLocale>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "Platform/Text.h"

namespace orvek::TextLayoutBudget {

namespace {

constexpr std::int64_t kLineCountLimitBytes = 65536;

// Byte length of the longest prefix of `text` holding at most `maxCharacters` characters.
std::size_t prefixOfCharacters(std::string_view text, std::size_t maxCharacters, std::size_t* counted) {
  std::size_t pos = 0;
  std::size_t n = 0;
  while (pos < text.size() && n < maxCharacters) {
    pos = platform::nextGraphemeBoundary(text, pos);
    ++n;
  }
  if (counted) *counted = n;
  return pos;
}

}  // namespace

std::string Capped::hiddenSummary() const {
  if (hiddenBytes < 1) return {};
  if (!hiddenLines || *hiddenLines < 2) {
    const std::int64_t kb = hiddenBytes <= 1024 ? 1 : hiddenBytes / 1024;
    return std::to_string(kb) + " KB more";
  }
  return QLocale().toString(static_cast<qlonglong>(*hiddenLines)).toStdString() + " more lines";
}

bool isLarge(std::string_view text) {
  if (text.size() > kMaxCharacters) return true;
  // Fewer bytes than the line limit cannot hold that many line breaks.
  if (text.size() < kMaxLines) return false;
  std::size_t lines = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end && (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
    if (++lines >= kMaxLines) return true;
    ++p;
  }
  return false;
}

namespace {

// The cut at byte `p`: the head is what comes before it; the hidden lines are counted from the line feeds of the
// rest, plus one for a last line without a line feed.
Capped cutAt(std::string_view text, std::size_t p) {
  Capped result;
  result.head = std::string(text.substr(0, p));
  result.hiddenBytes = static_cast<std::int64_t>(text.size() - p);
  if (result.hiddenBytes <= kLineCountLimitBytes) {
    const std::string_view rest = text.substr(p);
    const auto feeds = static_cast<std::int64_t>(std::count(rest.begin(), rest.end(), '\n'));
    result.hiddenLines = feeds + (text.back() == '\n' ? 0 : 1);
  } else {
    result.hiddenLines = std::nullopt;
  }
  return result;
}

// The next line feed from `from` that is a character of its own: a carriage return before it makes the pair one
// character, which does not end a line.
std::size_t nextLineFeed(std::string_view text, std::size_t from) {
  while (true) {
    const std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos || nl == 0 || text[nl - 1] != '\r') return nl;
    from = nl + 1;
  }
}

}  // namespace

Capped cap(std::string_view text, std::size_t maxLines) {
  std::size_t pos = 0;
  std::size_t lines = 0;
  std::size_t used = 0;  // characters taken, line feeds included
  const auto whole = [&] {
    Capped all;
    all.head = std::string(text);
    all.hiddenLines = 0;
    return all;
  };
  while (true) {
    if (pos == text.size()) return whole();
    if (lines >= maxLines || used >= kMaxCharacters) return cutAt(text, pos);
    const std::size_t budget = kMaxCharacters - used;
    const std::size_t nl = nextLineFeed(text, pos);
    if (nl == std::string_view::npos) {
      std::size_t counted = 0;
      // Counting stops one past the budget: that is enough to know the line does not fit.
      const std::size_t fitBytes = prefixOfCharacters(text.substr(pos), budget + 1, &counted);
      if (counted <= budget && pos + fitBytes == text.size()) return whole();
      return cutAt(text, pos + prefixOfCharacters(text.substr(pos), budget, nullptr));
    }
    std::size_t counted = 0;
    prefixOfCharacters(text.substr(pos, nl - pos), budget + 1, &counted);
    const std::size_t length = counted + 1;
    if (lines > 0 && used + length > kMaxCharacters) return cutAt(text, pos);
    pos = nl + 1;
    ++lines;
    used += length;
  }
}

namespace {

template <class Lines>
void splitLinesInto(std::string_view text, Lines& lines) {
  lines.clear();
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t pos = 0;  // start of the current line
  std::size_t i = 0;    // bytes before this have been searched
#if defined(__SSE2__)
  // Lines are short, so a search per line would mostly pay for its start; sixteen bytes are tested at once and
  // every line break among them is taken from the bit mask.
  const __m128i newline = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), newline)));
    while (mask != 0) {
      const std::size_t nl = i + static_cast<std::size_t>(__builtin_ctz(mask));
      lines.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
      mask &= mask - 1;
    }
  }
#endif
  while (true) {
    const std::size_t nl = text.find('\n', std::max(i, pos));
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  (void)data;
}

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The lines are views for the caller's own pass and do not outlive it; room for lines of 32 bytes on average
  // spares most regrowths.
  lines.reserve(text.size() / 32 + 1);
  splitLinesInto(text, lines);
  return lines;
}

void splitLines(std::string_view text, std::vector<std::string_view, LargeBufferAllocator<std::string_view>>& lines) {
  splitLinesInto(text, lines);
}

namespace {

// The line groups as views into the text: the lines of a group are contiguous in it.
std::vector<std::string_view> lineGroupViews(std::string_view text) {
  const std::vector<std::string_view> lines = splitLines(text);
  if (lines.size() < kLinesPerGroup + 1) return {text};
  std::vector<std::string_view> groups;
  groups.reserve(lines.size() / kLinesPerGroup + 1);
  for (std::size_t i = 0; i < lines.size(); i += kLinesPerGroup) {
    const std::size_t end = std::min(lines.size(), i + kLinesPerGroup);
    const std::size_t from = static_cast<std::size_t>(lines[i].data() - text.data());
    const std::size_t to = static_cast<std::size_t>(lines[end - 1].data() - text.data()) + lines[end - 1].size();
    groups.push_back(text.substr(from, to - from));
  }
  return groups;
}

}  // namespace

std::vector<std::string> lineGroups(std::string_view text) {
  std::vector<std::string> out;
  for (const auto group : lineGroupViews(text)) out.emplace_back(group);
  return out;
}

std::vector<std::pair<std::int64_t, std::string_view>> chunks(std::string_view text, std::int64_t baseID) {
  if (!isLarge(text)) return {{baseID, text}};
  // The capped head is a prefix of the text, so its groups are views into the text too.
  const Capped capped = cap(text, kMaxLines);
  const std::string_view head = text.substr(0, capped.head.size());
  std::vector<std::pair<std::int64_t, std::string_view>> out;
  std::int64_t i = 0;
  for (const auto group : lineGroupViews(head)) {
    out.emplace_back(-(baseID * 1000 + i) - 1, group);
    ++i;
  }
  return out;
}

}  // namespace orvek::TextLayoutBudget
