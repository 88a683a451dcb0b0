#pragma once

// Small Unicode helpers of the app core over UTF-8 std::string (the general ones live in Platform/Text.h).

#include "Platform/Text.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvek::text {

// Maximal runs of characters that are neither white space nor line breaks; never yields empty words.
std::vector<std::string_view> words(std::string_view text);

// Whether the text ends with a white-space character.
bool endsWithWhitespace(std::string_view text) noexcept;

// Default lower-casing, shared with the platform layer.
using platform::lowercased;

// Whether the first scalar of a character is a letter or a number (general category L* or N*).
bool isLetterOrNumber(std::string_view character) noexcept;

// Whether the scalar has a numeric general category (Nd, Nl, No).
bool isNumericScalar(char32_t c) noexcept;

}  // namespace orvek::text
