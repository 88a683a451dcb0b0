#pragma once

// Bounds the output bytes that wait between a terminal transport and the emulator: the newest bytes survive, the
// oldest are dropped, and a marker line in front tells the user that output was lost.

#include <string>
#include <string_view>

namespace orvek {

struct TerminalOutputBufferTrimResult {
  int bytesDropped = 0;  // bytes of output discarded by one call, the marker not counted
  bool markerInserted = false;
  friend bool operator==(const TerminalOutputBufferTrimResult&, const TerminalOutputBufferTrimResult&) = default;
};

namespace TerminalOutputBufferLimiter {

inline constexpr int kDefaultMaxBytes = 4 * 1024 * 1024;
// "\r\n[Orvek: output rate limit — bytes dropped]\r\n"
const std::string& dropMarker();

// Appends the chunk to the buffer and trims the buffer to maxBytes from the front. With a marker shorter than the
// cap the trimmed buffer is the marker followed by the newest bytes, exactly maxBytes long; otherwise it is just
// the newest maxBytes bytes. A cap of 0 or less empties the buffer.
TerminalOutputBufferTrimResult append(std::string_view chunk, std::string& buffer, int maxBytes,
                                      std::string_view marker);

}  // namespace TerminalOutputBufferLimiter
}  // namespace orvek
