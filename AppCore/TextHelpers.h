#pragma once

// Small Unicode helpers of the app core over UTF-8 std::string.

#include <string>
#include <string_view>
#include <vector>

namespace orvek::text {

// Unicode White_Space: general category Z*, U+0009-U+000D and U+0085.
bool isWhitespace(char32_t c) noexcept;

// Trims white space and line breaks from both ends.
std::string_view trimmed(std::string_view text) noexcept;

// Maximal runs of non-white-space characters; never yields empty words.
std::vector<std::string_view> words(std::string_view text);

// Whether the text ends with a white-space character.
bool endsWithWhitespace(std::string_view text) noexcept;

// Default lower-casing (ASCII fast path, full Unicode mapping otherwise).
std::string lowercased(std::string_view text);

// Extended grapheme clusters as views into text.
std::vector<std::string_view> graphemes(std::string_view text);

// Whether the first scalar of a character is a letter or a number (general category L* or N*).
bool isLetterOrNumber(std::string_view character) noexcept;

// Whether every scalar of the text has a numeric general category (Nd, Nl, No).
bool isNumericScalar(char32_t c) noexcept;

// Decodes the scalars of UTF-8 text (ill-formed bytes become U+FFFD).
std::u32string scalars(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix) noexcept;
bool endsWith(std::string_view text, std::string_view suffix) noexcept;
bool contains(std::string_view text, std::string_view part) noexcept;

}  // namespace orvek::text
