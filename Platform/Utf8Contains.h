#pragma once

#include <string_view>

namespace platform {

// Byte-wise substring test over UTF-8: no normalisation, no case folding, no grapheme boundaries. It is the cheap
// pre-check run on raw JSON before parsing it. An empty needle is always found.
bool utf8Contains(std::string_view haystack, std::string_view needle) noexcept;

}  // namespace platform
