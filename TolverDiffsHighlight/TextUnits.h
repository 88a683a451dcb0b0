#pragma once

// UTF-8 helpers of the highlighter that read every ill-formed byte as one U+FFFD of its own, so that offsets
// line up with what the regex library is given. Validity checks and white space come from Platform/Text.h.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffsHighlight::text {

// Number of UTF-16 code units of the text, decoding scalar by scalar (stray bytes count one each).
std::size_t utf16Length(std::string_view text) noexcept;

// Byte offsets at which extended grapheme clusters start, plus text.size() at the end.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view text);

// Decodes one scalar at offset i; returns the scalar and advances i. Ill-formed bytes give U+FFFD.
char32_t decodeAt(std::string_view text, std::size_t& i) noexcept;

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD (one per byte, so UTF-16
// offsets computed with utf16Length on the original text stay valid).
std::string repairedUtf8(std::string_view text);

}  // namespace TolverDiffsHighlight::text
