#include "AppCore/BracketedPasteEncoder.h"

namespace orvek::BracketedPasteEncoder {
namespace {

// The end marker as a terminal with 8-bit controls reads it: the one-byte CSI (0x9b) in place of ESC '['.
constexpr std::string_view kEightBitEnd{"\x9b" "201~", 5};

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && std::string_view(text).substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string removingEndMarkers(std::string_view payload) {
  // One pass with the output as a stack: each byte is appended, and a marker completed at the end of the output is
  // cut off at once. Bytes before the end never change afterwards, so a marker that forms once another is cut out
  // is completed (and cut) by the byte that closes it, and the result holds no marker of either form.
  std::string out;
  out.reserve(payload.size());
  for (const char c : payload) {
    out.push_back(c);
    if (c != '~') continue;
    if (endsWith(out, end)) {
      out.resize(out.size() - end.size());
    } else if (endsWith(out, kEightBitEnd)) {
      out.resize(out.size() - kEightBitEnd.size());
    }
  }
  return out;
}

std::string wrap(std::string_view payload) {
  std::string out;
  out.reserve(start.size() + payload.size() + end.size());
  out.append(start);
  out.append(removingEndMarkers(payload));
  out.append(end);
  return out;
}

std::string encode(std::string_view payload) { return wrap(payload); }

std::string encode(std::string_view payload, bool bracketed) {
  return bracketed ? wrap(payload) : std::string(payload);
}

}  // namespace orvek::BracketedPasteEncoder
