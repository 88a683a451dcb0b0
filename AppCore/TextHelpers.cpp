/*
 * Splits and classifies UTF-8 text by decoding one scalar at a time and advancing by the length
 * the decoder reports. The two category tests answer ASCII with range checks and ask utf8proc only
 * from U+0080 up.
 */
#include "AppCore/TextHelpers.h"

#include <utf8proc.h>

#include "Platform/Text.h"

namespace orvek::text {
// The returned views point into the caller's buffer and must not outlive it. For "a  bc" wordStart
// goes from 0 to npos, then to 3, which gives "a" and "bc"; the second space finds no open word
// and adds nothing.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t offset = 0;
  std::size_t wordStart = std::string_view::npos;
  while (offset < text.size()) {
    const auto s = platform::decodeUtf8(text, offset);
    if (platform::isWhitespaceOrNewline(s.scalar)) {
      if (wordStart != std::string_view::npos) result.push_back(text.substr(wordStart, offset - wordStart));
      wordStart = std::string_view::npos;
    } else if (wordStart == std::string_view::npos) {
      wordStart = offset;
    }
    offset += s.length;
  }
  // A word that runs to the end of the text meets no white space to close it, so it is added here.
  if (wordStart != std::string_view::npos) result.push_back(text.substr(wordStart));
  return result;
}

bool endsWithWhitespace(std::string_view text) noexcept {
  if (text.empty()) return false;
  std::size_t offset = 0;
  char32_t last = 0;
  // Walks from the front so that each decode starts on a scalar boundary; the cost grows with the
  // text.
  while (offset < text.size()) {
    const auto s = platform::decodeUtf8(text, offset);
    last = s.scalar;
    offset += s.length;
  }
  return platform::isWhitespaceOrNewline(last);
}

bool isLetterOrNumber(std::string_view character) noexcept {
  if (character.empty()) return false;
  const auto s = platform::decodeUtf8(character, 0);
  if (s.scalar < 0x80) {
    const char c = static_cast<char>(s.scalar);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(s.scalar))) {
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

}  // namespace orvek::text
