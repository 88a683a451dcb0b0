/*
 * Prepares and checks text on its way between MCP apps and the chat. trimmed works on UTF-8 bytes
 * and serves both text, which joins tool content, and isCommandText, which looks at the first
 * character left. hasHiddenCharacters works on decoded scalars instead: it first settles whether
 * the text has right-to-left letters, then asks allowedRun at each position before isHidden may
 * condemn the scalar. The character tests rest on utf8proc's categories and properties.
 */
#include "AppCore/Mcp/McpAppText.h"

#include <utf8proc.h>

#include <vector>

#include "Platform/Text.h"

namespace orvek {

namespace {

utf8proc_category_t category(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

bool isBlank(char32_t c) {
  // Tabs, line ends, U+2028, U+2029 and U+FEFF are not in category Zs, so they have to be named.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return true;
  return category(c) == UTF8PROC_CATEGORY_ZS;
}

bool isLetter(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return true;
    default: return false;
  }
}

bool isMark(char32_t c) {
  const auto cat = category(c);
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

// The Emoji property above ASCII: the extended pictographics, the regional indicators and the skin-tone modifiers.
bool isEmoji(char32_t c) {
  if (c < 0x80) return false;
  // Newer Unicode data classes skin tones as extending characters, which the boundary classes
  // below do not cover.
  if (c >= 0x1F3FB && c <= 0x1F3FF) return true;
  const auto* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  return p->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
         p->boundclass == UTF8PROC_BOUNDCLASS_E_ZWG || p->boundclass == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR ||
         p->boundclass == UTF8PROC_BOUNDCLASS_E_BASE || p->boundclass == UTF8PROC_BOUNDCLASS_E_BASE_GAZ ||
         p->boundclass == UTF8PROC_BOUNDCLASS_GLUE_AFTER_ZWJ;
}

bool isRightToLeftLetter(char32_t c) {
  const bool range = (c >= 0x0590 && c <= 0x07FF) || (c >= 0x0870 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
                     (c >= 0xFE70 && c <= 0xFEFF);
  // The letter test leaves out digits and punctuation of these blocks, and U+FEFF, which lies in
  // the last range but is a format character.
  return range && isLetter(c);
}

bool isDirectionMark(char32_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

bool isHidden(char32_t c) {
  // The ranges leave out tab, line feed and carriage return. U+2800 is a symbol by category, so no
  // later test would catch it.
  if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x2800) {
    return true;
  }
  const auto cat = category(c);
  if (cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_CO) return true;
  // Catches invisible characters of other categories, such as variation selectors, which are
  // marks, and the Hangul filler, which is a letter.
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->ignorable != 0;
}

// How many scalars from i the test may skip unexamined; 0: examine s[i].
std::size_t allowedRun(const std::u32string& s, std::size_t i, bool rightToLeft) {
  const std::size_t n = s.size();
  const char32_t cur = s[i];
  const bool hasPrev = i > 0;
  const bool hasNext = i + 1 < n;
  const char32_t prev = hasPrev ? s[i - 1] : 0;
  const char32_t next = hasNext ? s[i + 1] : 0;

  // 1. Variation selectors after an emoji.
  if ((cur == 0xFE0E || cur == 0xFE0F) && hasPrev && isEmoji(prev)) return 1;
  // 2. Keycaps: a digit, "#" or "*", U+FE0F, U+20E3.
  if (cur == 0xFE0F && hasPrev && (prev == '#' || prev == '*' || (prev >= '0' && prev <= '9')) && hasNext &&
      next == 0x20E3) {
    return 1;
  }
  // 3. A zero width joiner between emoji (the first possibly with a selector or skin tone).
  if (cur == 0x200D && hasNext && isEmoji(next) && hasPrev) {
    if (isEmoji(prev)) return 1;
    // In U+2764 U+FE0F U+200D U+1F525 the joiner is at i = 2: the selector before it is no emoji,
    // so the scalar at i - 2 decides.
    if ((prev == 0xFE0F || (prev >= 0x1F3FB && prev <= 0x1F3FF)) && i >= 2 && isEmoji(s[i - 2])) return 1;
  }
  // 4. The subdivision flags of England, Scotland and Wales.
  if (hasPrev && prev == 0x1F3F4 && i + 6 <= n) {
    for (const char* code : {"gbeng", "gbsct", "gbwls"}) {
      const std::u32string tags = McpAppText::tagSequence(code) + U'\U000E007F';
      if (s.compare(i, 6, tags) == 0) return 6;
    }
  }
  // 5. Joiners inside a word of a joining script.
  if ((cur == 0x200C || cur == 0x200D) && hasNext && isLetter(next) && McpAppText::isJoiningScript(next) && i > 0) {
    std::optional<char32_t> base;
    std::size_t j = i;  // looks at s[j - 1]
    int marks = 0;
    while (j > 0) {
      const char32_t c = s[j - 1];
      // Steps back over at most four marks to the base letter. In U+0915 U+094D U+200D U+0937 it
      // passes U+094D and finds U+0915. A fifth mark becomes the base itself and fails the letter
      // test.
      if (marks == 4 || !isMark(c)) {
        base = c;
        break;
      }
      ++marks;
      --j;
    }
    if (base && isLetter(*base) && McpAppText::isJoiningScript(*base)) return 1;
  }
  // 6. Single direction marks in right-to-left text.
  if (rightToLeft && isDirectionMark(cur)) {
    // Of two adjacent direction marks neither is excused, so both reach the hidden test.
    if (hasPrev && isDirectionMark(prev)) return 0;
    if (!hasNext) return 1;
    if (isDirectionMark(next)) return 0;
    return 1;
  }
  return 0;
}

}  // namespace

namespace McpAppText {

std::string trimmed(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end) {
    const auto d = platform::decodeUtf8(text, start);
    if (!isBlank(d.scalar)) break;
    start += d.length;
  }
  while (end > start) {
    // Moves back over continuation bytes to the start of the last scalar. For 61 C2 A0, back goes
    // from 2 to 1, U+00A0 is decoded and end becomes 1.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    const auto d = platform::decodeUtf8(text, back);
    if (!isBlank(d.scalar)) break;
    end = back;
  }
  return std::string(text.substr(start, end - start));
}

std::string text(const McpJSON* content, const McpJSON* structured) {
  std::string joined;
  bool first = true;
  auto add = [&](std::string_view piece) {
    if (!first) joined.push_back('\n');
    first = false;
    joined.append(piece);
  };
  if (content != nullptr) {
    if (const auto* array = content->arrayValue()) {
      for (const auto& element : *array) {
        const auto* type = element["type"];
        const auto* text = element["text"];
        if (type && type->stringValue() && *type->stringValue() == "text" && text && text->stringValue()) {
          add(*text->stringValue());
        }
      }
    }
  }
  if (structured != nullptr) add(structured->jsonText());
  return trimmed(joined);
}

bool hasHiddenCharacters(std::string_view text) {
  const std::u32string s = platform::utf8ToScalars(text);
  bool rightToLeft = false;
  // Looks at the whole text beforehand, so a direction mark is also allowed ahead of the first
  // right-to-left letter.
  for (char32_t c : s) {
    if (isRightToLeftLetter(c)) {
      rightToLeft = true;
      break;
    }
  }
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t run = allowedRun(s, i, rightToLeft); run > 0) {
      i += run;
      continue;
    }
    if (isHidden(s[i])) return true;
    ++i;
  }
  return false;
}

std::u32string tagSequence(std::string_view code) {
  std::u32string out;
  // The cast through unsigned char keeps a byte above 0x7F from being sign-extended.
  for (char c : code) out.push_back(static_cast<char32_t>(static_cast<unsigned char>(c)) + 0xE0000);
  return out;
}

bool isJoiningScript(char32_t c) {
  // Tests whole blocks, unassigned and non-letter scalars included, so allowedRun pairs it with
  // isLetter.
  return (c >= 0x0600 && c <= 0x077F) || (c >= 0x07C0 && c <= 0x07FF) || (c >= 0x0870 && c <= 0x0DFF) ||
         (c >= 0x1800 && c <= 0x18AF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

}  // namespace McpAppText

bool isCommandText(std::string_view text) {
  const std::string t = McpAppText::trimmed(text);
  // The emptiness test must come first, since front() on an empty string is undefined.
  return !t.empty() && (t.front() == '!' || t.front() == '/');
}

}  // namespace orvek
