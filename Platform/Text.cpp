/*
 * Decodes, repairs, splits, measures, case-maps, normalizes and trims UTF-8 text. The scalar loops
 * step by the length decodeUtf8 reports, so they agree on where an ill-formed sequence ends and
 * count it as one U+FFFD. Validation and repair share wellFormedRunEnd, which skips ASCII in wide
 * steps and falls back to that decoder. Folding and non-ASCII normalization repair the text first
 * and hand it to utf8proc, whereas lowercasing works on decoded scalars. No state is kept between
 * calls; returned string views point into the caller's text, which must outlive them.
 */
#include "Platform/Text.h"

#include <utf8proc.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

inline bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// utf8proc_map allocates its result with malloc, so it has to go back through free, not delete.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

std::string mapWith(std::string_view text, int options) {
  if (text.empty()) return {};
  // utf8proc_map fails on ill-formed UTF-8, so the input is repaired before the call.
  std::string input = isValidUtf8(text) ? std::string(text) : repairedUtf8(text);
  utf8proc_uint8_t* out = nullptr;
  // The length is passed explicitly, so a zero byte inside the text does not end it.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(input.data()),
                                    static_cast<utf8proc_ssize_t>(input.size()), &out,
                                    static_cast<utf8proc_option_t>(options));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> guard(out);
  if (n < 0 || out == nullptr) return input;  // only on allocation failure; the input is valid
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

bool isCased(char32_t c) {
  auto* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  auto cat = p->category;
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
  // Catches characters outside the letter categories that still have case, such as the circled
  // letter U+24B6, which lowercases to U+24D0.
  return utf8proc_tolower(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c) ||
         utf8proc_toupper(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c);
}

// Marks, format characters and some punctuation that the final sigma search in lowercased looks
// past.
bool isCaseIgnorable(char32_t c) {
  auto cat = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->category;
  if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
      cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK)
    return true;
  // These go by code point because the categories above miss several of them, such as the
  // apostrophes 0x27 and U+2019.
  return c == 0x27 || c == 0x2E || c == 0x3A || c == 0x5E || c == 0x60 || c == 0xA8 || c == 0xAD || c == 0xAF ||
         c == 0xB4 || c == 0xB7 || c == 0xB8 || c == 0x2019;
}

}  // namespace

// Before the end of the text the length is 1 to 4 even for bad input, which is what lets callers
// loop with i += length. It is 0 only at or past the end, so those loops must test the offset
// first.
DecodedScalar decodeUtf8(std::string_view text, std::size_t i) noexcept {
  const std::size_t n = text.size();
  if (i >= n) return {0, 0, true};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char c = s[i];
  if (c < 0x80) return {c, 1, true};
  const DecodedScalar bad{kReplacementCharacter, 1, false};
  // 0x80 to 0xBF cannot lead a sequence, 0xC0 and 0xC1 could only start overlong forms, and leads
  // above 0xF4 would exceed U+10FFFF.
  if (c < 0xC2 || c > 0xF4) return bad;
  if (c < 0xE0) {
    if (i + 1 < n && isCont(s[i + 1])) return {static_cast<char32_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F)), 2, true};
    return bad;
  }
  // Second byte range depends on the lead byte (no overlongs, no surrogates, nothing above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  else if (c == 0xED) hi = 0x9F;
  else if (c == 0xF0) lo = 0x90;
  else if (c == 0xF4) hi = 0x8F;
  // Only the lead byte is consumed here; the rejected second byte is decoded afresh. ED A0 80, an
  // encoded surrogate, therefore gives three replacements of one byte each.
  if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return bad;
  if (c < 0xF0) {
    // The first two bytes were a proper start, so they count as one ill-formed sequence: E2 82 at
    // the end of the text gives a single U+FFFD of length 2.
    if (i + 2 >= n || !isCont(s[i + 2])) return {kReplacementCharacter, 2, false};
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)), 3, true};
  }
  if (i + 2 >= n || !isCont(s[i + 2])) return {kReplacementCharacter, 2, false};
  if (i + 3 >= n || !isCont(s[i + 3])) return {kReplacementCharacter, 3, false};
  return {static_cast<char32_t>(((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                                (s[i + 3] & 0x3F)),
          4, true};
}

bool isAscii(std::string_view text) noexcept {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

namespace {

// Where the well-formed run that starts at `i` ends: the first ill-formed byte, or the end. ASCII goes 32, then
// eight bytes at a time.
std::size_t wellFormedRunEnd(std::string_view text, std::size_t i) noexcept {
  const std::size_t n = text.size();
  const char* s = text.data();
  while (i < n) {
    while (i + 32 <= n) {
      std::uint64_t words[4];
      // memcpy reads the bytes without requiring s + i to be aligned.
      std::memcpy(words, s + i, sizeof words);
      // A set high bit marks a non-ASCII byte somewhere in the 32. The eight-byte loop below then
      // narrows down where.
      if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    // Fewer than eight ASCII bytes precede the next non-ASCII byte or the end here; they are
    // stepped over singly.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto d = decodeUtf8(text, i);
    if (!d.valid) return i;
    i += d.length;
  }
  return n;
}

}  // namespace

bool isValidUtf8(std::string_view text) noexcept { return wellFormedRunEnd(text, 0) == text.size(); }

std::size_t wellFormedUtf8End(std::string_view text, std::size_t from) noexcept { return wellFormedRunEnd(text, from); }

std::string repairedUtf8(std::string_view text) {
  std::string out;
  // A starting size only: one bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = wellFormedRunEnd(text, i);
    out.append(text.data() + i, end - i);
    i = end;
    if (i >= text.size()) break;
    appendUtf8(out, kReplacementCharacter);
    // Skips the whole ill-formed sequence just replaced. Its length is at least 1, so the loop
    // advances even when the next run is empty.
    i += decodeUtf8(text, i).length;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps whatever is
  // appended well-formed.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string utf8ToScalars(std::string_view text) {
  std::u32string out;
  // Enough for any input, since each scalar consumes at least one byte.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = decodeUtf8(text, i);
    out.push_back(d.scalar);
    i += d.length;
  }
  return out;
}

std::string scalarsToUtf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) appendUtf8(out, c);
  return out;
}

std::size_t nextGraphemeBoundary(std::string_view text, std::size_t offset) noexcept {
  const std::size_t n = text.size();
  if (offset >= n) return n;
  auto first = decodeUtf8(text, offset);
  std::size_t pos = offset + first.length;
  // Fast path: two ASCII characters other than CR never join.
  if (first.scalar < 0x80 && first.scalar != '\r' && pos < n && static_cast<unsigned char>(text[pos]) < 0x80)
    return pos;
  // The state carries context beyond the adjacent pair, such as how regional indicators pair into
  // flags. It starts fresh on each call, so offset must be the start of a cluster: in two adjacent
  // flags (16 bytes), offset 0 gives 8, but offset 4 would pair the wrong halves and give 12.
  utf8proc_int32_t state = 0;
  auto prev = static_cast<utf8proc_int32_t>(first.scalar);
  while (pos < n) {
    auto d = decodeUtf8(text, pos);
    auto cur = static_cast<utf8proc_int32_t>(d.scalar);
    if (utf8proc_grapheme_break_stateful(prev, cur, &state)) break;
    prev = cur;
    pos += d.length;
  }
  return pos;
}

namespace {

// Whether the eight bytes at `at` are ASCII other than CR: each of them is then a character of its own when the byte
// after it is ASCII too.
bool isAsciiWordWithoutCR(const char* at) noexcept {
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if (word & high) return false;
  // A byte equal to CR is a zero byte of word ^ CRs (the bytes are below 0x80, so no borrow crosses a byte).
  const std::uint64_t crs = word ^ (ones * '\r');
  // A CR byte is now 0x00, and subtracting 1 sets its high bit. Without a CR the bytes are 0x01 to
  // 0x7F, which become 0x00 to 0x7E and leave every high bit clear.
  return ((crs - ones) & ~crs & high) == 0;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) noexcept {
  const std::size_t n = text.size();
  const char* data = text.data();
  std::size_t count = 0, pos = 0;
  while (pos < n) {
    // A run of ASCII: each character other than CR ends where the next ASCII character begins. Long runs go a
    // machine word at a time.
    while (pos + 1 < n) {
      // The ninth byte must be ASCII too, because a combining mark there would join the eighth
      // character.
      if (pos + 8 < n && static_cast<unsigned char>(data[pos + 8]) < 0x80 && isAsciiWordWithoutCR(data + pos)) {
        pos += 8;
        count += 8;
        continue;
      }
      // These cases need the full rules: "\r\n" is one character, and a non-ASCII scalar may
      // extend the ASCII one before it. In "a\r\nb" this loop counts a, and nextGraphemeBoundary
      // handles the CR LF pair and the final b, giving 3.
      if (static_cast<unsigned char>(data[pos]) >= 0x80 || data[pos] == '\r' ||
          static_cast<unsigned char>(data[pos + 1]) >= 0x80) {
        break;
      }
      ++pos;
      ++count;
    }
    if (pos >= n) break;
    pos = nextGraphemeBoundary(text, pos);
    ++count;
  }
  return count;
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> out;
  forEachGraphemeCluster(text, [&](std::string_view c) { out.push_back(c); });
  return out;
}

std::size_t utf16Length(std::string_view text) noexcept {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    auto d = decodeUtf8(text, i);
    // Scalars from U+10000 up take a surrogate pair. An ill-formed sequence counts as U+FFFD, one
    // unit.
    units += d.scalar >= 0x10000 ? 2 : 1;
    i += d.length;
  }
  return units;
}

std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t byteOffset) noexcept {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    auto d = decodeUtf8(text, i);
    // For "a" followed by U+1F600, byte offset 3 falls inside the four-byte scalar, so the result
    // stays at 1.
    if (i + d.length > byteOffset) break;
    units += d.scalar >= 0x10000 ? 2 : 1;
    i += d.length;
  }
  return units;
}

std::size_t utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset) noexcept {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    auto d = decodeUtf8(text, i);
    std::size_t w = d.scalar >= 0x10000 ? 2 : 1;
    // In the same text, UTF-16 offset 2 would split the pair (1 + 2 > 2), so byte offset 1 is
    // returned.
    if (units + w > utf16Offset) break;
    units += w;
    i += d.length;
  }
  return i;
}

std::string lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // The whole text is decoded up front because the sigma rule looks both backwards and forwards.
  std::u32string s = utf8ToScalars(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // utf8proc_tolower returns a single scalar, so this two-scalar mapping is written out here.
    if (c == 0x0130) {  // capital I with dot above keeps its dot as a combining mark
      out.push_back('i');
      appendUtf8(out, 0x0307);
      continue;
    }
    if (c == 0x03A3) {
      // Final sigma: preceded by a cased letter and not followed by one (case-ignorable characters skipped).
      bool before = false, after = false;
      // The test runs before the decrement, so the unsigned index stops at 0 without wrapping, and
      // a sigma at the start leaves before false.
      for (std::size_t j = i; j-- > 0;) {
        if (isCaseIgnorable(s[j])) continue;
        before = isCased(s[j]);
        break;
      }
      for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (isCaseIgnorable(s[j])) continue;
        after = isCased(s[j]);
        break;
      }
      // A sigma ending a word becomes U+03C2; one that starts a word or stands alone becomes
      // U+03C3.
      appendUtf8(out, before && !after ? 0x03C2 : 0x03C3);
      continue;
    }
    appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

// No normalization option is set, so a composed and a decomposed accented letter can still fold to
// different bytes.
std::string caseFolded(std::string_view text) { return mapWith(text, UTF8PROC_CASEFOLD); }

bool equalsAsciiCaseInsensitive(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: passing std::tolower a negative char is undefined behavior.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string nfc(std::string_view text) {
  // Pure ASCII is already in both normal forms, so it is copied without calling utf8proc.
  if (isAscii(text)) return std::string(text);
  return mapWith(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

std::string nfd(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return mapWith(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Differing byte strings can only be equivalent when non-ASCII scalars are involved.
  if (isAscii(a) && isAscii(b)) return false;
  // C3 A9 and 65 CC 81 both decompose to 65 CC 81 and match. Ill-formed sequences become U+FFFD
  // first, so texts differing only in those can match as well.
  return nfd(a) == nfd(b);
}

bool isWhitespace(char32_t c) noexcept {
  if (c == 0x09 || c == 0x20) return true;
  // Answers the rest of ASCII without a table lookup; line breaks are not whitespace in this set.
  if (c < 0x80) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

bool isNewline(char32_t c) noexcept {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespaceOrNewline(char32_t c) noexcept {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
  if (c < 0x80) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

bool characterSetContains(CharacterSet set, char32_t c) noexcept {
  switch (set) {
    case CharacterSet::whitespaces: return isWhitespace(c);
    case CharacterSet::newlines: return isNewline(c);
    case CharacterSet::whitespacesAndNewlines: return isWhitespaceOrNewline(c);
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

std::string_view trimmedStart(std::string_view text, CharacterSet set) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = decodeUtf8(text, i);
    // U+FFFD is in none of the sets, so trimming stops at ill-formed bytes and keeps them.
    if (!characterSetContains(set, d.scalar)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trimmedEnd(std::string_view text, CharacterSet set) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && isCont(static_cast<unsigned char>(text[start]))) --start;
    auto d = decodeUtf8(text, start);
    // For "a" followed by a stray 0x80, the step back lands on "a", whose length 1 does not reach
    // end 2.
    if (start + d.length != end) {
      // Ill-formed tail byte: it decodes as U+FFFD, which belongs to no set.
      break;
    }
    if (!characterSetContains(set, d.scalar)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trimmed(std::string_view text, CharacterSet set) noexcept {
  // When everything belongs to the set, the first pass leaves an empty view and the second has
  // nothing to do.
  return trimmedEnd(trimmedStart(text, set), set);
}

}  // namespace platform
