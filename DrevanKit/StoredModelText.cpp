#include "DrevanKit/StoredModelText.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace DrevanKit {

namespace StoredModelText {

namespace {

// The ways of escaping a JSON string a hollow row records: the low bit of its textAt.
enum class Escaping : std::int64_t {
  minimal = 0,   // only what JSON requires: '"', '\\' and control characters
  htmlSafe = 1,  // also '<', '>', '&', U+2028 and U+2029 as \u escapes
};

bool needsEscape(unsigned char c, Escaping escaping) {
  if (c < 0x20 || c == '"' || c == '\\') return true;
  return escaping == Escaping::htmlSafe && (c == '<' || c == '>' || c == '&' || c == 0xE2);
}

// Where the next character from `from` on that may need escaping is (the text's size when none does). Model text is
// mostly plain: sixteen bytes are looked at at a time.
std::size_t nextSpecial(std::string_view text, std::size_t from, Escaping escaping) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  const bool htmlSafe = escaping == Escaping::htmlSafe;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl));  // v <= 0x1F
    if (htmlSafe) {
      hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
      hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, e2)));
    }
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    if (needsEscape(static_cast<unsigned char>(p[i]), escaping)) return i;
  }
  return n;
}

// Hands the escaped form of text to `piece` in order: runs of plain text and escape sequences.
template <class Piece>
bool forEachEscapedPiece(std::string_view text, Escaping escaping, Piece&& piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  std::size_t run = 0;
  while (true) {
    i = nextSpecial(text, i, escaping);
    if (i == text.size()) return piece(text.substr(run));
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view with;
    std::size_t length = 1;
    char unicode[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    switch (c) {
      case '"': with = "\\\""; break;
      case '\\': with = "\\\\"; break;
      case '\b': with = "\\b"; break;
      case '\f': with = "\\f"; break;
      case '\n': with = "\\n"; break;
      case '\r': with = "\\r"; break;
      case '\t': with = "\\t"; break;
      case '<': with = "\\u003c"; break;
      case '>': with = "\\u003e"; break;
      case '&': with = "\\u0026"; break;
      case 0xE2:
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; any other character starting with E2 is written as it is.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          with = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          length = 3;
        }
        break;
      default: with = std::string_view(unicode, sizeof unicode);
    }
    if (with.empty()) {
      ++i;
      continue;
    }
    if (!piece(text.substr(run, i - run)) || !piece(with)) return false;
    i += length;
    run = i;
  }
}

// Appends text as the inside of a JSON string literal, escaped the given way.
void appendEscaped(std::string& out, std::string_view text, Escaping escaping) {
  out.reserve(out.size() + text.size() + text.size() / 8 + 16);
  forEachEscapedPiece(text, escaping, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

}  // namespace

std::optional<std::string> rejoin(std::string_view hollow, std::int64_t textAt, std::string_view displayText) {
  if (textAt < 0) return std::nullopt;
  const auto at = static_cast<std::uint64_t>(textAt / 2);
  if (at > hollow.size()) return std::nullopt;
  const auto escaping = static_cast<Escaping>(textAt % 2);
  std::string whole;
  whole.reserve(hollow.size() + displayText.size() + displayText.size() / 8 + 16);
  whole.append(hollow.substr(0, at));
  appendEscaped(whole, displayText, escaping);
  whole.append(hollow.substr(at));
  return whole;
}

}  // namespace StoredModelText

}  // namespace DrevanKit
