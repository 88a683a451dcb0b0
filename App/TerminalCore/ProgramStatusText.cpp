/*
 * Folds program-written text into one clean line by sorting each scalar into blank, dropped or
 * kept by its Unicode category. `clean` decodes scalar by scalar, rebuilds the text, and measures
 * the result in grapheme clusters only after that.
 */
#include "App/TerminalCore/ProgramStatusText.h"

#include <utf8proc.h>

#include "Platform/Text.h"

namespace orvek::ProgramStatusText {
namespace {

// The joiner is a format character, which `roleOf` would drop; losing it would split joined emoji
// into their parts.
constexpr char32_t kZeroWidthJoiner = 0x200D;

enum class ScalarRole { blank, dropped, kept };

ScalarRole roleOf(char32_t scalar) {
  if (scalar == kZeroWidthJoiner) return ScalarRole::kept;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_CC:
      return ScalarRole::blank;
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return ScalarRole::dropped;
    default:
      return ScalarRole::kept;
  }
}

}  // namespace

std::optional<std::string> clean(const std::optional<std::string>& text, std::size_t maxLength) {
  if (!text || text->empty()) return std::nullopt;
  std::string out;
  out.reserve(text->size());
  bool pendingSpace = false;
  std::size_t at = 0;
  while (at < text->size()) {
    const auto decoded = platform::decodeUtf8(*text, at);
    at += decoded.length;
    switch (roleOf(decoded.scalar)) {
      case ScalarRole::blank:
        pendingSpace = true;
        break;
      case ScalarRole::dropped:
        break;
      case ScalarRole::kept:
        // A space is written only before a kept scalar, so leading and trailing blanks vanish.
        if (pendingSpace && !out.empty()) out.push_back(' ');
        platform::appendUtf8(out, decoded.scalar);
        pendingSpace = false;
        break;
    }
  }
  if (out.empty()) return std::nullopt;
  if (platform::graphemeCount(out) > maxLength) {
    std::size_t end = 0;
    // Leaves one place for the ellipsis: with maxLength 5, "abc defg" is cut to "abc ", trimmed,
    // and becomes "abc…".
    for (std::size_t kept = 0; kept + 1 < maxLength; ++kept) end = platform::nextGraphemeBoundary(out, end);
    std::string shortened(platform::trimmed(std::string_view(out).substr(0, end)));
    shortened += "\u2026";
    return shortened;
  }
  return out;
}

}  // namespace orvek::ProgramStatusText
