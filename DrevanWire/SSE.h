#pragma once

// Server-sent-event parsing: bytes to lines, lines to the payloads of "data:" fields.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace DrevanWire {

// Cuts a byte stream into lines at CR, LF or CR LF. A CR LF split across two pushes is still one line end.
struct SSELineSplitter {
  std::string buf;     // bytes of the line being collected; never holds CR or LF
  bool sawCR = false;  // the last byte ended a line with CR
  std::size_t repairedLines = 0;  // lines so far that were not UTF-8 and had ill-formed sequences replaced

  // Returns the completed line (UTF-8 repaired) when this byte ends one.
  std::optional<std::string> push(std::uint8_t byte) {
    if (byte == '\n') {
      if (sawCR) {
        sawCR = false;
        return std::nullopt;
      }
      return takeLine();
    }
    if (byte == '\r') {
      sawCR = true;
      return takeLine();
    }
    sawCR = false;
    buf.push_back(static_cast<char>(byte));
    return std::nullopt;
  }

  // The same as push(byte) for every byte of chunk in order: onLine(std::string&&) receives each completed line
  // as soon as its line end is read, before the rest of the chunk is looked at.
  template <class F>
  void push(std::span<const std::uint8_t> chunk, F&& onLine) {
    const std::uint8_t* p = chunk.data();
    const std::uint8_t* const end = p + chunk.size();
    while (p < end) {
      if (sawCR && *p == '\n') {
        sawCR = false;
        ++p;
        continue;
      }
      const std::uint8_t* q = p;
      while (q < end && *q != '\n' && *q != '\r') ++q;
      if (q != p) {
        sawCR = false;
        buf.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
      }
      if (q == end) break;
      sawCR = *q == '\r';
      onLine(takeLine());
      p = q + 1;
    }
  }

  // At the end of the stream: the unfinished line, if any bytes are pending.
  std::optional<std::string> finish();

  static std::vector<std::string> lines(std::span<const std::uint8_t> bytes);
  static std::vector<std::string> lines(std::string_view bytes);

 private:
  std::string takeLine();
};

// Gathers the "data:" lines of each event and hands out the joined payload at the blank line that ends it.
struct SSEDataParser {
  std::vector<std::string> dataLines;

  std::optional<std::string> consume(std::string_view line);
  std::optional<std::string> finish();

  static std::vector<std::string> payloads(const std::vector<std::string>& lines);

 private:
  std::string takePayload();
};

}  // namespace DrevanWire
