/*
 * Enforces a byte cap on a buffer that the caller owns: a chunk that fits is simply appended,
 * otherwise a new string is assembled from the marker, the tail of the old buffer and the tail of
 * the chunk, and replaces the buffer.
 */
#include "App/TerminalCore/TerminalOutputBufferLimiter.h"

#include <algorithm>
#include <limits>

namespace orvek::TerminalOutputBufferLimiter {
namespace {

// Counts above the int maximum are reported as that maximum, so the cast cannot wrap to a negative
// number.
int clampedCount(std::size_t n) {
  return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::numeric_limits<int>::max())));
}

}  // namespace

const std::string& dropMarker() {
  static const std::string marker = "\r\n[Orvek: output rate limit \u2014 bytes dropped]\r\n";
  return marker;
}

TerminalOutputBufferTrimResult append(std::string_view chunk, std::string& buffer, int maxBytes,
                                      std::string_view marker) {
  if (maxBytes <= 0) {
    const std::size_t dropped = buffer.size() + chunk.size();
    buffer.clear();
    return {clampedCount(dropped), false};
  }
  const auto cap = static_cast<std::size_t>(maxBytes);
  if (buffer.size() + chunk.size() <= cap) {
    buffer.append(chunk);
    return {0, false};
  }
  // Over the cap: build the trimmed buffer in one go instead of appending first and cutting afterwards.
  const std::size_t total = buffer.size() + chunk.size();
  // The marker must be strictly shorter than the cap, so at least one byte of output remains
  // behind it.
  const bool withMarker = !marker.empty() && marker.size() < cap;
  const std::size_t keep = std::min(withMarker ? cap - marker.size() : cap, total);
  std::string trimmed;
  trimmed.reserve(withMarker ? marker.size() + keep : keep);
  if (withMarker) trimmed.append(marker);
  // With a cap of 10, a 4-byte marker, 8 bytes buffered and a 5-byte chunk, keep is 6: the last
  // buffered byte plus the whole chunk, and 7 of the 13 bytes are dropped.
  if (keep > chunk.size()) {
    const std::size_t fromBuffer = keep - chunk.size();
    trimmed.append(buffer, buffer.size() - fromBuffer, fromBuffer);
    trimmed.append(chunk);
  } else {
    trimmed.append(chunk.substr(chunk.size() - keep));
  }
  buffer = std::move(trimmed);
  return {clampedCount(total - keep), withMarker};
}

}  // namespace orvek::TerminalOutputBufferLimiter
