#include "AppCore/TextHelpers.h"

#include <utf8proc.h>

#include <cstring>

namespace orvek::text {
namespace {

struct Scalar {
  char32_t value;
  std::size_t length;
};

Scalar decodeAt(std::string_view text, std::size_t offset) noexcept {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset);
  const auto remaining = static_cast<utf8proc_ssize_t>(text.size() - offset);
  if (static_cast<unsigned char>(text[offset]) < 0x80) return {static_cast<char32_t>(text[offset]), 1};
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(bytes, remaining, &cp);
  if (n <= 0 || cp < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

void appendScalar(std::string& out, char32_t c) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

bool isWhitespace(char32_t c) noexcept {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  if (c < 0x80) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trimmed(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    const Scalar s = decodeAt(text, start);
    if (!isWhitespace(s.value)) break;
    start += s.length;
  }
  std::size_t end = start;
  std::size_t offset = start;
  while (offset < text.size()) {
    const Scalar s = decodeAt(text, offset);
    offset += s.length;
    if (!isWhitespace(s.value)) end = offset;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t offset = 0;
  std::size_t wordStart = std::string_view::npos;
  while (offset < text.size()) {
    const Scalar s = decodeAt(text, offset);
    if (isWhitespace(s.value)) {
      if (wordStart != std::string_view::npos) result.push_back(text.substr(wordStart, offset - wordStart));
      wordStart = std::string_view::npos;
    } else if (wordStart == std::string_view::npos) {
      wordStart = offset;
    }
    offset += s.length;
  }
  if (wordStart != std::string_view::npos) result.push_back(text.substr(wordStart));
  return result;
}

bool endsWithWhitespace(std::string_view text) noexcept {
  if (text.empty()) return false;
  std::size_t offset = 0;
  char32_t last = 0;
  while (offset < text.size()) {
    const Scalar s = decodeAt(text, offset);
    last = s.value;
    offset += s.length;
  }
  return isWhitespace(last);
}

std::string lowercased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
      ++offset;
      continue;
    }
    const Scalar s = decodeAt(text, offset);
    if (s.value == 0x130) {
      // Capital I with dot above lower-cases to "i" followed by a combining dot above.
      out.push_back('i');
      appendScalar(out, 0x307);
    } else {
      appendScalar(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(s.value))));
    }
    offset += s.length;
  }
  return out;
}

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  std::size_t offset = 0;
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  bool first = true;
  while (offset < text.size()) {
    const Scalar s = decodeAt(text, offset);
    if (!first) {
      bool breaks;
      if (previous < 0x80 && s.value < 0x80 && !(previous == '\r' && s.value == '\n')) {
        breaks = true;
        state = 0;
      } else {
        breaks = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                  static_cast<utf8proc_int32_t>(s.value), &state);
      }
      if (breaks) {
        result.push_back(text.substr(start, offset - start));
        start = offset;
      }
    }
    first = false;
    previous = s.value;
    offset += s.length;
  }
  if (start < text.size()) result.push_back(text.substr(start));
  return result;
}

bool isLetterOrNumber(std::string_view character) noexcept {
  if (character.empty()) return false;
  const Scalar s = decodeAt(character, 0);
  if (s.value < 0x80) {
    const char c = static_cast<char>(s.value);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(s.value))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool isNumericScalar(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO;
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Scalar s = decodeAt(text, offset);
    out.push_back(s.value);
    offset += s.length;
  }
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) noexcept { return text.starts_with(prefix); }
bool endsWith(std::string_view text, std::string_view suffix) noexcept { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view part) noexcept {
  if (part.empty()) return true;
  return text.find(part) != std::string_view::npos;
}

}  // namespace orvek::text
