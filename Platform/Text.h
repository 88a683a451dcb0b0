#pragma once

// Unicode helpers over UTF-8 text held in std::string.
//
// Conventions:
// - Text is UTF-8. Functions that decode repair invalid input as they go: every maximal ill-formed subsequence
//   counts as one U+FFFD (the same rule the standard library of most platforms uses when it builds a string
//   from bytes), so no input can make them read out of range.
// - "Character" means an extended grapheme cluster ("\r\n", a letter with its combining marks, an emoji
//   sequence), as user-visible character counts are taken.
// - Offsets are byte offsets into the UTF-8 text unless a name says utf16.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// ---- UTF-8 decoding and repair ----

struct DecodedScalar {
  char32_t scalar = 0;      // U+FFFD for an ill-formed sequence
  std::size_t length = 0;   // bytes consumed (at least 1 unless offset is at the end)
  bool valid = true;
};

// Decodes the scalar that starts at byteOffset. At or past the end: {0, 0, true}.
DecodedScalar decodeUtf8(std::string_view text, std::size_t byteOffset) noexcept;

bool isValidUtf8(std::string_view text) noexcept;
// Where the well-formed run that starts at `from` (the start of a sequence) ends: the offset of the first byte of an
// ill-formed sequence, or the text's size.
std::size_t wellFormedUtf8End(std::string_view text, std::size_t from) noexcept;
bool isAscii(std::string_view text) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD. Valid text comes back unchanged.
std::string repairedUtf8(std::string_view text);

void appendUtf8(std::string& out, char32_t scalar);
std::u32string utf8ToScalars(std::string_view text);
std::string scalarsToUtf8(std::u32string_view scalars);

// ---- Grapheme clusters ----

// Byte offset of the end of the grapheme cluster that starts at byteOffset (text.size() at the end).
std::size_t nextGraphemeBoundary(std::string_view text, std::size_t byteOffset) noexcept;

// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view text) noexcept;

// The clusters as views into text, in order.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// Calls f(std::string_view cluster) for each cluster in order.
template <class F>
void forEachGraphemeCluster(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = nextGraphemeBoundary(text, pos);
    f(text.substr(pos, next - pos));
    pos = next;
  }
}

// ---- UTF-16 views ----

// Number of UTF-16 code units of the (repaired) text.
std::size_t utf16Length(std::string_view text) noexcept;

// UTF-16 offset of a byte offset. A byte offset inside a scalar counts as that scalar's start; past the end clamps.
std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t byteOffset) noexcept;

// Byte offset of a UTF-16 offset. An offset between the two halves of a surrogate pair maps to the start of the
// scalar; past the end clamps to text.size().
std::size_t utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset) noexcept;

// ---- Case ----

// Default (locale-independent) lowercase mapping, including the unconditional full mappings and final sigma.
std::string lowercased(std::string_view text);

// Full case folding, for caseless comparison.
std::string caseFolded(std::string_view text);

// Byte-wise comparison that ignores ASCII case only (header names, methods, auth schemes).
bool equalsAsciiCaseInsensitive(std::string_view a, std::string_view b) noexcept;

// ---- Normalization and comparison ----

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

// True when both texts are canonically equivalent (as the app compares strings for equality).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// ---- White space ----

// U+0009 and general category Zs.
bool isWhitespace(char32_t c) noexcept;
// U+000A-U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t c) noexcept;
// General category Z*, U+0009-U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c) noexcept;

enum class CharacterSet { whitespaces, newlines, whitespacesAndNewlines };

bool characterSetContains(CharacterSet set, char32_t c) noexcept;

// Removes leading and trailing scalars that belong to the set.
std::string_view trimmed(std::string_view text, CharacterSet set = CharacterSet::whitespacesAndNewlines) noexcept;
std::string_view trimmedStart(std::string_view text, CharacterSet set = CharacterSet::whitespacesAndNewlines) noexcept;
std::string_view trimmedEnd(std::string_view text, CharacterSet set = CharacterSet::whitespacesAndNewlines) noexcept;

}  // namespace platform
