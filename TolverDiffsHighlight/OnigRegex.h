#pragma once

// Thin layer over the Oniguruma library: compiles patterns, turns library error codes into OnigError and searches
// UTF-8 text reporting every capture in bytes, UTF-16 units and character-aligned positions.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffsHighlight {

// Half-open range of offsets.
struct OffsetRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;
  friend bool operator==(const OffsetRange&, const OffsetRange&) = default;
};

// Oniguruma compile option bits.
struct OnigOptions {
  std::uint32_t rawValue = 0;

  static constexpr OnigOptions none() { return {0}; }
  static constexpr OnigOptions ignoreCase() { return {1}; }
  static constexpr OnigOptions extend() { return {2}; }
  static constexpr OnigOptions multiline() { return {4}; }
  static constexpr OnigOptions singleLine() { return {8}; }
  static constexpr OnigOptions captureGroup() { return {256}; }

  constexpr OnigOptions unionWith(OnigOptions o) const { return {rawValue | o.rawValue}; }
  constexpr OnigOptions intersection(OnigOptions o) const { return {rawValue & o.rawValue}; }
  constexpr OnigOptions symmetricDifference(OnigOptions o) const { return {rawValue ^ o.rawValue}; }
  constexpr OnigOptions subtracting(OnigOptions o) const { return {rawValue & ~o.rawValue}; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(OnigOptions o) const { return (rawValue & o.rawValue) == o.rawValue; }
  constexpr bool isSubset(OnigOptions o) const { return (rawValue & ~o.rawValue) == 0; }
  constexpr bool isDisjoint(OnigOptions o) const { return (rawValue & o.rawValue) == 0; }
  friend constexpr OnigOptions operator|(OnigOptions a, OnigOptions b) { return a.unionWith(b); }
  friend constexpr OnigOptions operator&(OnigOptions a, OnigOptions b) { return a.intersection(b); }
  friend constexpr bool operator==(OnigOptions, OnigOptions) = default;
};

enum class OnigSyntax { Default, oniguruma };

class OnigError : public std::exception {
 public:
  OnigError(std::int32_t code, std::string message);
  std::int32_t code;
  std::string message;
  std::string description() const;
  const char* what() const noexcept override { return description_.c_str(); }
  friend bool operator==(const OnigError& a, const OnigError& b) {
    return a.code == b.code && a.message == b.message;
  }

 private:
  std::string description_;
};

// One capture group. `range` holds byte offsets that always lie on character (grapheme cluster) boundaries.
struct OnigCapture {
  bool isMatched = false;
  OffsetRange byteRange;
  OffsetRange utf16Range;
  OffsetRange range;
  friend bool operator==(const OnigCapture&, const OnigCapture&) = default;
};

struct OnigMatch {
  OnigCapture overall;
  std::vector<OnigCapture> captures;
  friend bool operator==(const OnigMatch&, const OnigMatch&) = default;
};

// Owns one compiled library regex; the handle never changes after construction.
class OnigRegex {
 public:
  // Throws OnigError when the library does not compile the pattern, and when the pattern is not well-formed UTF-8.
  OnigRegex(std::string pattern, OnigOptions options, OnigSyntax syntax);
  ~OnigRegex();
  OnigRegex(const OnigRegex&) = delete;
  OnigRegex& operator=(const OnigRegex&) = delete;

  // The library handle (an OnigRegexType*), or null.
  void* regex() const { return regex_; }
  const std::string& pattern() const { return pattern_; }

  // Searches `text` for the first match that starts inside `range` (byte offsets; none = the whole text).
  // Offsets of the range that are not on a character boundary fall back to the start / end of the text.
  // Malformed UTF-8 is searched as U+FFFD characters (one per byte), and offsets refer to that repaired text.
  std::optional<OnigMatch> search(std::string_view text, std::optional<OffsetRange> range = std::nullopt) const;

 private:
  void* regex_ = nullptr;
  std::string pattern_;
};

// Runs the library initialisation once per process (thread-safe). Called by every compilation.
void ensureOnigInitialized();

// The library's message for an error code ("unknown oniguruma error" for text that is not UTF-8).
std::string onigErrorMessage(int code, const void* errorInfo);

}  // namespace TolverDiffsHighlight
