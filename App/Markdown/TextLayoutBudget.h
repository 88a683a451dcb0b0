#pragma once

// The budget of text laid out at once in the transcript: at most 600 lines and 60000 characters are drawn, in
// pieces of ten lines, and the rest is reached through "Show all".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Markdown/LargeBuffers.h"

namespace orvek::TextLayoutBudget {

inline constexpr std::size_t kMaxCharacters = 60000;
inline constexpr std::size_t kMaxLines = 600;
inline constexpr std::size_t kLinesPerGroup = 10;

struct Capped {
  std::string head;
  // Lines in the hidden rest; absent when more than 65536 bytes are hidden.
  std::optional<std::int64_t> hiddenLines;
  // UTF-8 bytes of the hidden rest.
  std::int64_t hiddenBytes = 0;

  // "" when nothing is hidden; "<n> KB more" without a useful line count; else "<lines> more lines" with the
  // lines in the default locale's decimal style.
  std::string hiddenSummary() const;
  friend bool operator==(const Capped&, const Capped&) = default;
};

// More than 60000 UTF-8 bytes, or at least 600 line breaks.
bool isLarge(std::string_view text);

// The head of at most maxLines lines and 60000 characters. Whole lines are taken; the first line always is, and a
// final line without a line break that would pass the character limit is cut there.
Capped cap(std::string_view text, std::size_t maxLines);

// The text split at "\n" only (a carriage return stays in its line); n line breaks give n + 1 lines.
std::vector<std::string_view> splitLines(std::string_view text);
// The same into `lines` (cleared first), so a caller that splits many texts reuses one vector.
void splitLines(std::string_view text, std::vector<std::string_view, LargeBufferAllocator<std::string_view>>& lines);

// The text split at "\n"; under 11 lines one group, otherwise runs of ten lines joined again.
std::vector<std::string> lineGroups(std::string_view text);

// One piece (baseID, text) for an ordinary text; for a large text the line groups of its capped head, the i-th with
// id -(baseID * 1000 + i) - 1. The pieces are views into `text`.
std::vector<std::pair<std::int64_t, std::string_view>> chunks(std::string_view text, std::int64_t baseID);

}  // namespace orvek::TextLayoutBudget
