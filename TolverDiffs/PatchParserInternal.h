#pragma once

// Helpers shared by the patch parser and the patch tools; not part of the module's interface.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
class Regex;
}

namespace TolverDiffs::detail {

// splitText over views of the (valid UTF-8) text.
std::vector<std::string_view> splitViews(std::string_view text, const platform::Regex& pattern);
// The pieces of splitting by "(?<=\n)": after every "\n", plus the rest (possibly empty).
std::vector<std::string_view> splitLineViews(std::string_view text);
// A signed decimal of ASCII digits that fits in 64 bits.
std::optional<std::int64_t> parseDecimalInt64(std::string_view s);

}  // namespace TolverDiffs::detail
