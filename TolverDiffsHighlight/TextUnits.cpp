/*
 * Decodes UTF-8 with utf8proc and derives UTF-16 lengths, grapheme boundaries and repaired text
 * from that one decoder, so they agree on how ill-formed bytes are counted.
 */
#include "TolverDiffsHighlight/TextUnits.h"

#include <utf8proc.h>

namespace TolverDiffsHighlight::text {

char32_t decodeAt(std::string_view text, std::size_t& i) noexcept {
  utf8proc_int32_t c = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &c);
  // A failed decode moves on by a single byte, so the calling loops still advance and the
  // following byte gets its own attempt.
  if (n <= 0) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(n);
  return static_cast<char32_t>(c);
}

std::size_t utf16Length(std::string_view text) noexcept {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++units;
      ++i;
      continue;
    }
    char32_t c = decodeAt(text, i);
    // Scalars above U+FFFF need a surrogate pair: "a" and a four-byte emoji make 1 + 2 = 3 units.
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> out;
  out.reserve(text.size() + 1);
  utf8proc_int32_t state = 0;
  utf8proc_int32_t prev = -1;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = decodeAt(text, i);
    if (prev < 0 || utf8proc_grapheme_break_stateful(prev, static_cast<utf8proc_int32_t>(c), &state)) {
      out.push_back(start);
    }
    prev = static_cast<utf8proc_int32_t>(c);
  }
  // Empty text gives just {0}, so graphemeCount can subtract one.
  out.push_back(text.size());
  return out;
}

std::size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

std::string repairedUtf8(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 8);
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t start = i;
    char32_t c = decodeAt(t, i);
    // A genuine U+FFFD occupies three bytes, so a one-byte step identifies a stray byte.
    if (c == 0xFFFD && i == start + 1 && static_cast<unsigned char>(t[start]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(t.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace TolverDiffsHighlight::text
