#pragma once

// Small UTF-8 helpers shared by the highlighter. Kept free of heavy headers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffsHighlight::text {

// Length in bytes of the UTF-8 sequence that starts with lead byte b (1 for stray bytes).
inline std::size_t sequenceLength(unsigned char b) noexcept {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

bool isValidUtf8(std::string_view bytes) noexcept;

// Number of UTF-16 code units of the text, decoding scalar by scalar (stray bytes count one each).
std::size_t utf16Length(std::string_view text) noexcept;

// Byte offsets at which extended grapheme clusters start, plus text.size() at the end.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view text);

// Decodes one scalar at offset i; returns the scalar and advances i. Ill-formed bytes give U+FFFD.
char32_t decodeAt(std::string_view text, std::size_t& i) noexcept;

void appendUtf8(std::string& out, char32_t c);

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD (one per byte, so UTF-16
// offsets computed with utf16Length on the original text stay valid).
std::string repairedUtf8(std::string_view text);

// Whitespace in the sense of Unicode White_Space.
bool isWhitespace(char32_t c) noexcept;

}  // namespace TolverDiffsHighlight::text
