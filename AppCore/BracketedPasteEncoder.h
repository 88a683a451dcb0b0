#pragma once

#include <string>
#include <string_view>

namespace orvek {

// Frames pasted bytes with the bracketed-paste markers (terminal private mode 2004). Byte buffers are std::string.
namespace BracketedPasteEncoder {

inline constexpr std::string_view start{"\x1b[200~", 6};
inline constexpr std::string_view end{"\x1b[201~", 6};

std::string encode(std::string_view payload);
std::string encode(std::string_view payload, bool bracketed);
std::string wrap(std::string_view payload);
// The payload without any end marker, 7-bit ("ESC [201~") or 8-bit (CSI byte 0x9b, "201~"), also none that only
// forms once an inner one is cut out, so pasted bytes can never close the bracket early. Linear in the payload.
std::string removingEndMarkers(std::string_view payload);

}  // namespace BracketedPasteEncoder
}  // namespace orvek
