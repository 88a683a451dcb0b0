#pragma once

// Regular expressions written in ICU syntax, run on PCRE2 (through QRegularExpression).
//
// A Regex is compiled once, when it is made; it is immutable afterwards and may be used from any number of
// threads at once. Regex::shared() hands out one compiled instance per (pattern, options) for the process.
//
// Texts are UTF-8. Every match reports its ranges twice: as UTF-8 byte ranges of the text and as UTF-16
// code-unit ranges (the units positions are exchanged in elsewhere). A text that is not valid UTF-8 is matched as
// its repaired form, platform::repairedUtf8 (each maximal ill-formed sequence read as one U+FFFD); its byte and
// UTF-16 ranges, and the `from` offset of firstMatch, then refer to that repaired form.
//
// Limits: PCRE2 bounds the work and memory of one match attempt. A search that hits such a limit (a pattern that
// backtracks heavily over a long subject) throws RegexLimitError instead of reporting "no match", so a caller
// never mistakes an unfinished search for a text without matches.
//
// How ICU behaviour is obtained on PCRE2, and what still differs:
// - Line ends. ICU treats \n, \r, \r\n, U+000B, U+000C, U+0085, U+2028 and U+2029 as line ends for "^" and "$"
//   (with anchorsMatchLines) and for ".". PCRE2 only knows "\n" unless told otherwise, so every pattern is
//   compiled with the (*ANY) newline convention, which is that same set.
// - Unicode classes. ICU's \d, \w, \b and POSIX-like classes are Unicode-aware; PCRE2 needs UCP
//   (QRegularExpression::UseUnicodePropertiesOption), which is always on. So \d matches digits of every script.
// - \s. ICU: [\t\n\f\r\p{Z}]. PCRE2 with UCP also matches U+000B and U+0085. Patterns that must exclude those
//   two have to say so explicitly.
// - \w and \b. ICU's word characters also include \p{Mark}, U+200C and U+200D; PCRE2 UCP uses letters, numbers
//   and "_" (and, in recent versions, marks and connector punctuation).
// - Escapes. ICU's \uhhhh and \Uhhhhhhhh are rewritten to \x{...} before compiling (PCRE2 rejects \u).
//   ICU's \N{NAME} and set operations inside classes ([[a-z]&&[^aeiou]], [[a-z]--[aeiou]]) have no PCRE2 form
//   and fail to compile.
// - Case-insensitive matching. ICU folds case fully (so "ß" matches "SS"); PCRE2 folds one character to one
//   character only.
// - Empty matches. When listing matches, an empty match at position p is followed by a search that starts one
//   character after p, as ICU does (PCRE2's own global loop would first retry a non-empty match at p).
// - Speed. A pattern that begins with a line-anchored look-ahead, "(?=^X)", is compiled as the equivalent
//   "^(?=X)" so that PCRE2 skips from line start to line start instead of trying every position. Subjects are
//   converted once per search and handed to PCRE2 without its per-call UTF check (they are valid by construction).
// - Comments mode ("allowCommentsAndWhitespace"): both ignore white space and "#" comments outside classes; ICU
//   also ignores white space inside classes, PCRE2 (extended mode) does not.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class RegexError : public std::runtime_error {
 public:
  RegexError(const std::string& message, std::int64_t patternOffset)
      : std::runtime_error(message), patternOffset_(patternOffset) {}
  std::int64_t patternOffset() const noexcept { return patternOffset_; }

 private:
  std::int64_t patternOffset_;
};

// A search that the matching engine gave up on: it hit its match, depth or heap limit.
class RegexLimitError : public RegexError {
 public:
  explicit RegexLimitError(const std::string& message) : RegexError(message, -1) {}
};

// A half-open range [begin, end) of offsets.
struct OffsetRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t length() const noexcept { return end - begin; }
  friend bool operator==(const OffsetRange&, const OffsetRange&) = default;
};

struct RegexMatch {
  // Index 0 is the whole match, index n the n-th capture group; absent when the group took no part.
  std::vector<std::optional<OffsetRange>> utf8Ranges;
  std::vector<std::optional<OffsetRange>> utf16Ranges;

  std::size_t rangeCount() const noexcept { return utf8Ranges.size(); }
  std::optional<OffsetRange> range(std::size_t i) const {
    return i < utf8Ranges.size() ? utf8Ranges[i] : std::nullopt;
  }
  std::optional<OffsetRange> utf16Range(std::size_t i) const {
    return i < utf16Ranges.size() ? utf16Ranges[i] : std::nullopt;
  }
  // The text of range i as a view into text (the text that was matched); absent when the group took no part.
  std::optional<std::string_view> group(std::string_view text, std::size_t i) const;
};

class Regex {
 public:
  enum Option : unsigned {
    none = 0,
    caseInsensitive = 1u << 0,
    allowCommentsAndWhitespace = 1u << 1,
    dotMatchesLineSeparators = 1u << 2,
    anchorsMatchLines = 1u << 3,
  };

  // Compiles the pattern; throws RegexError when it does not compile.
  explicit Regex(std::string_view pattern, unsigned options = none);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // One compiled instance per (pattern, options) for the whole process; throws RegexError.
  static std::shared_ptr<const Regex> shared(std::string_view pattern, unsigned options = none);

  const std::string& pattern() const noexcept { return pattern_; }
  unsigned options() const noexcept { return options_; }
  // Number of capture groups (not counting the whole match).
  int captureCount() const;

  // The searches below throw RegexLimitError when the engine hits a limit before it can tell.

  // The first match at or after the byte offset `from`.
  std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t from = 0) const;
  // Every match over the whole text, left to right, non-overlapping.
  std::vector<RegexMatch> allMatches(std::string_view text) const;
  // Calls f for each match in order until it returns false.
  void forEachMatch(std::string_view text, const std::function<bool(const RegexMatch&)>& f) const;
  std::size_t numberOfMatches(std::string_view text) const;
  bool matches(std::string_view text) const { return firstMatch(text).has_value(); }
  // True when the whole text matches.
  bool matchesEntirely(std::string_view text) const;

  // Replaces every match with the template: "$n" inserts group n (as many digits as name an existing group),
  // "${name}" a named group, "\" takes the next character literally. Absent groups insert nothing.
  std::string replacingMatches(std::string_view text, std::string_view templ) const;
  // The template expanded for one match of text.
  std::string expandTemplate(std::string_view text, const RegexMatch& match, std::string_view templ) const;

  // Escapes text so that it matches itself as a pattern / inserts itself as a template.
  static std::string escapedPattern(std::string_view text);
  static std::string escapedTemplate(std::string_view text);

  // The pattern as handed to PCRE2 (for diagnostics).
  std::string translatedPattern() const;

 private:
  struct Impl;
  std::string pattern_;
  unsigned options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
