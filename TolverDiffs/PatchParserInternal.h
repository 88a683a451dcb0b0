#pragma once

// Helpers shared inside the module (patch parser, patch tools, text diff); not part of its interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text.h"

namespace platform {
class Regex;
}

namespace TolverDiffs::detail {

// splitText over views of the (valid UTF-8) text.
std::vector<std::string_view> splitViews(std::string_view text, const platform::Regex& pattern);
// The pieces of splitting by "(?<=\n)": after every "\n", plus the rest (possibly empty).
std::vector<std::string_view> splitLineViews(std::string_view text);
// The text itself when it is valid UTF-8; otherwise its repaired form, held in `storage`.
inline std::string_view validUtf8(std::string_view text, std::string& storage) {
  if (platform::isValidUtf8(text)) return text;
  storage = platform::repairedUtf8(text);
  return storage;
}
// A signed decimal of ASCII digits that fits in 64 bits.
std::optional<std::int64_t> parseDecimalInt64(std::string_view s);

}  // namespace TolverDiffs::detail
