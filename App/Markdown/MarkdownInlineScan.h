#pragma once

// The byte searches of the inline parser and its pre-pass: each finds the next byte that may start the syntax its
// pass reads, sixteen bytes at a time where the processor allows. Internal to the Markdown engine.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstddef>
#include <string_view>

namespace orvek::MarkdownInlineScan {

// The characters at which the inline parser stops: each may start inline syntax.
inline constexpr auto kInlineSpecial = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("\\`*_~&[!]<")) table[c] = true;
  return table;
}();

#if defined(__SSE2__)
// Bit i set when byte i of the sixteen is one of the inline parser's special characters.
inline __attribute__((always_inline)) unsigned inlineSpecialMask(__m128i v) {
  const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
  const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('*')), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  const __m128i c = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('~')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  const __m128i d = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('[')), _mm_cmpeq_epi8(v, _mm_set1_epi8('!')));
  const __m128i e = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(_mm_or_si128(c, d), e));
  return static_cast<unsigned>(_mm_movemask_epi8(all));
}
#endif

// Position of the first special character at or after `from`, or the size of the text; where sixteen bytes are
// tested at once, a "^" may stop the search too (it is read as text, as any other byte the parser meets). Prose runs
// for dozens of bytes between them, so sixteen bytes are tested at once where the processor allows.
inline std::size_t nextInlineSpecial(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // "[", "\\", "]", "^", "_" and "`" are 0x5B to 0x60: one unsigned range test finds them.
    const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(0x5B));
    const __m128i range = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(5)), offset);
    const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('!')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('*')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    const __m128i c = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('~')), range);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), c)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !kInlineSpecial[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// Position of the first byte the pre-pass looks at ("\\", "`", "<", "[" or "]") at or after `from`, or the size of
// the text; sixteen bytes are tested at once where the processor allows.
inline std::size_t nextPrePassSyntax(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('`'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('[')), _mm_cmpeq_epi8(v, _mm_set1_epi8(']')))));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits))) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#endif
  while (i < n && s[i] != '\\' && s[i] != '`' && s[i] != '<' && s[i] != '[' && s[i] != ']') ++i;
  return i;
}

// The bytes a link destination's scan stops at: controls, space, DEL, backslash and parentheses.
inline constexpr auto kDestinationSyntax = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : std::string_view("\x7f\\()")) table[c] = true;
  return table;
}();

// Position of the first of those bytes at or after `from`, or the size of the text. Destinations are long (a URL
// runs for dozens of bytes), so sixteen bytes are tested at once where the processor allows.
inline std::size_t nextDestinationSyntax(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // A byte is at most 0x20 exactly when the unsigned minimum of it and 0x20 is itself.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, space), v);
    const __m128i other = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('(')), _mm_cmpeq_epi8(v, _mm_set1_epi8(')'))));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, other)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !kDestinationSyntax[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace orvek::MarkdownInlineScan
