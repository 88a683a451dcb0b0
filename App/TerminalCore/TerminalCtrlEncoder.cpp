/*
 * Turns one typed character into its control byte by subtracting its range's offset: "C" is 67 -
 * 64 = 3 and "c" is 99 - 96 = 3, while "ab" or a digit gives none.
 */
#include "App/TerminalCore/TerminalCtrlEncoder.h"

#include "Platform/Text.h"

namespace orvek::TerminalCtrlEncoder {

std::optional<std::uint8_t> controlByte(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto decoded = platform::decodeUtf8(text, 0);
  if (decoded.length != text.size() || !decoded.valid) return std::nullopt;
  const char32_t scalar = decoded.scalar;
  if (scalar == U'@') return 0;
  if (scalar >= U'A' && scalar <= U'_') return static_cast<std::uint8_t>(scalar - 64);
  if (scalar >= U'a' && scalar <= U'z') return static_cast<std::uint8_t>(scalar - 96);
  return std::nullopt;
}

}  // namespace orvek::TerminalCtrlEncoder
