#pragma once

// Server-sent-event parsing: bytes to lines, lines to the payloads of "data:" fields.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace DrevanWire {

// The most bytes one line, or the data of one event, may hold: far above the largest real frame, low enough that
// a stream that never ends a line or an event cannot use up the memory.
inline constexpr std::size_t kSSEMaxBufferedBytes = 64u * 1024u * 1024u;

// A stream passed kSSEMaxBufferedBytes without ending a line or an event; the connection is to be dropped.
class SSEBufferOverflow : public std::runtime_error {
 public:
  explicit SSEBufferOverflow(const std::string& what) : std::runtime_error(what) {}
};

// Cuts a byte stream into lines at CR, LF or CR LF. A CR LF split across two pushes is still one line end.
struct SSELineSplitter {
  std::string buf;     // bytes of the line being collected; never holds CR or LF
  bool sawCR = false;  // the last byte ended a line with CR
  std::size_t repairedLines = 0;  // lines so far that were not UTF-8 and had ill-formed sequences replaced
  std::size_t maxLineBytes = kSSEMaxBufferedBytes;  // a longer line throws SSEBufferOverflow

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
    if (buf.size() >= maxLineBytes) failOverflow();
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
      const std::uint8_t* q = lineEnd(p, end);
      const std::string_view bytes(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
      if (q != p) {
        sawCR = false;
        if (bytes.size() > maxLineBytes - buf.size()) failOverflow();
      }
      if (q == end) {
        buf.append(bytes);
        break;
      }
      sawCR = *q == '\r';
      if (buf.empty()) {
        // The whole line is in this chunk: made from it directly.
        onLine(takeLine(bytes));
      } else {
        buf.append(bytes);
        onLine(takeLine());
      }
      p = q + 1;
    }
  }

  // At the end of the stream: the unfinished line, if any bytes are pending.
  std::optional<std::string> finish();

  static std::vector<std::string> lines(std::span<const std::uint8_t> bytes);
  static std::vector<std::string> lines(std::string_view bytes);

 private:
  // The first CR or LF in [p, end), or end.
  static const std::uint8_t* lineEnd(const std::uint8_t* p, const std::uint8_t* end) noexcept {
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const std::uint8_t* stop = lf != nullptr ? lf : end;
    const auto* cr = static_cast<const std::uint8_t*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    return cr != nullptr ? cr : stop;
  }
  std::string takeLine();                       // the collected line, buf emptied
  std::string takeLine(std::string_view bytes);  // a line of the given bytes (buf stays empty)
  [[noreturn]] void failOverflow() const;
};

// Gathers the "data:" lines of each event and hands out the joined payload at the blank line that ends it.
struct SSEDataParser {
  std::vector<std::string> dataLines;
  std::size_t dataBytes = 0;                        // bytes of the joined payload of dataLines so far
  std::size_t maxDataBytes = kSSEMaxBufferedBytes;  // a larger event throws SSEBufferOverflow

  std::optional<std::string> consume(std::string_view line);
  std::optional<std::string> finish();

  static std::vector<std::string> payloads(const std::vector<std::string>& lines);

 private:
  std::string takePayload();
  [[noreturn]] void failOverflow() const;
};

}  // namespace DrevanWire
