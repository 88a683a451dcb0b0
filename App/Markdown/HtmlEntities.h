#pragma once

// Decoding of HTML named character references ("&amp;", "&ouml;"), as inline Markdown accepts them.

#include <optional>
#include <string_view>

namespace orvek {

// The replacement text (UTF-8) of the named reference `name` (without "&" and ";"), or nothing for an unknown name.
std::optional<std::string_view> htmlEntityText(std::string_view name);

}  // namespace orvek
