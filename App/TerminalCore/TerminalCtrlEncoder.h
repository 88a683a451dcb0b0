#pragma once

// The control byte of a Control+key press: "@" 0, "A"-"_" 1-31, "a"-"z" 1-26.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::TerminalCtrlEncoder {

// None unless the text is exactly one Unicode scalar from one of the three ranges.
std::optional<std::uint8_t> controlByte(std::string_view text);

}  // namespace orvek::TerminalCtrlEncoder
