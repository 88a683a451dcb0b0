/*
 * Turns a server-sent-event byte stream into payload strings in two stages. SSELineSplitter
 * collects bytes into lines and repairs bad UTF-8, then SSEDataParser gathers the data lines and
 * releases them joined at a blank line. Both keep unfinished input between calls, so one object
 * serves one stream in order, and finish hands out what remains at its end. Both throw
 * SSEBufferOverflow past their limit.
 */
#include "DrevanWire/SSE.h"

#include <cstring>

#include "Platform/Text.h"

namespace DrevanWire {

namespace {

bool isAsciiFast(std::string_view s) noexcept {
  std::size_t i = 0;
  std::uint64_t bits = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // Merging the words lets one test at the end find a high bit in any byte, which ASCII never
    // has; memcpy allows unaligned reads.
    bits |= word;
  }
  for (; i < s.size(); ++i) bits |= static_cast<unsigned char>(s[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::string SSELineSplitter::takeLine(std::string_view bytes) {
  // The full UTF-8 check runs only when the cheap ASCII test fails.
  const bool valid = isAsciiFast(bytes) || platform::isValidUtf8(bytes);
  if (!valid) ++repairedLines;
  return valid ? std::string(bytes) : platform::repairedUtf8(bytes);
}

std::string SSELineSplitter::takeLine() {
  std::string line = takeLine(std::string_view(buf));
  buf.clear();  // keeps its capacity
  return line;
}

void SSELineSplitter::failOverflow() const {
  throw SSEBufferOverflow("event stream line longer than " + std::to_string(maxLineBytes) +
                          " bytes without a line end; dropping the connection");
}

std::optional<std::string> SSELineSplitter::finish() {
  // Forgets a trailing CR, so an LF that starts the next stream is not swallowed as half of a CR
  // LF.
  sawCR = false;
  if (buf.empty()) return std::nullopt;
  return takeLine();
}

std::vector<std::string> SSELineSplitter::lines(std::span<const std::uint8_t> bytes) {
  SSELineSplitter splitter;
  std::vector<std::string> out;
  for (std::uint8_t b : bytes) {
    if (auto line = splitter.push(b)) out.push_back(std::move(*line));
  }
  if (auto line = splitter.finish()) out.push_back(std::move(*line));
  return out;
}

std::vector<std::string> SSELineSplitter::lines(std::string_view bytes) {
  return lines(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SSEDataParser::failOverflow() const {
  throw SSEBufferOverflow("event stream event larger than " + std::to_string(maxDataBytes) +
                          " bytes without an end; dropping the connection");
}

std::string SSEDataParser::takePayload() {
  dataBytes = 0;
  // The usual single-line event is moved out rather than copied.
  if (dataLines.size() == 1) {
    std::string payload = std::move(dataLines.front());
    dataLines.clear();  // keeps its capacity
    return payload;
  }
  // Callers make sure dataLines is not empty, or this would wrap. "ab" and "c" need 1 + 3 = 4
  // bytes for "ab\nc".
  std::size_t size = dataLines.size() - 1;
  for (const auto& l : dataLines) size += l.size();
  std::string payload;
  payload.reserve(size);
  for (std::size_t i = 0; i < dataLines.size(); ++i) {
    if (i > 0) payload += '\n';
    payload += dataLines[i];
  }
  dataLines.clear();  // keeps its capacity
  return payload;
}

std::optional<std::string> SSEDataParser::consume(std::string_view line) {
  if (line.empty()) {
    // Tests the lines, not dataBytes, because a bare "data:" adds zero bytes yet still makes an
    // event with an empty payload.
    if (dataLines.empty()) return std::nullopt;
    return takePayload();
  }
  if (line.front() == ':') return std::nullopt;
  if (line.starts_with("data:")) {
    std::string_view value = line.substr(5);
    // Only one space is removed, so a second one stays in the payload.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    const std::size_t added = value.size() + (dataLines.empty() ? 0 : 1);  // with the joining line end
    // Written as a subtraction so the sum cannot overflow, with the first test keeping it from
    // wrapping. With a limit of 10, 8 bytes held and 3 added, 8 > 7 throws.
    if (added > maxDataBytes || dataBytes > maxDataBytes - added) failOverflow();
    dataBytes += added;
    dataLines.emplace_back(value);
  }
  // Other fields, such as "event:" or "id:", are ignored.
  return std::nullopt;
}

// An event cut off before its blank line is still handed out.
std::optional<std::string> SSEDataParser::finish() {
  if (dataLines.empty()) return std::nullopt;
  return takePayload();
}

std::vector<std::string> SSEDataParser::payloads(const std::vector<std::string>& lines) {
  SSEDataParser parser;
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (auto payload = parser.consume(line)) out.push_back(std::move(*payload));
  }
  if (auto payload = parser.finish()) out.push_back(std::move(*payload));
  return out;
}

}  // namespace DrevanWire
