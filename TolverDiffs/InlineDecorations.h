#pragma once

// Marks the changed parts of a deleted and an added line shown as a pair: ranges of the old line (deletions)
// and of the new line (additions), in characters (extended grapheme clusters) of the texts passed in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffs {

enum class DecorationMode { word, char_ };  // raw values "word" and "char"

std::string_view rawValue(DecorationMode mode) noexcept;
std::optional<DecorationMode> decorationModeFromRaw(std::string_view raw) noexcept;

struct DecorationSpan {
  std::int64_t start = 0;   // first highlighted character
  std::int64_t length = 0;  // characters highlighted
  friend bool operator==(const DecorationSpan&, const DecorationSpan&) = default;
};

struct DiffDecorations {
  std::vector<DecorationSpan> deletions;  // ranges of the old line, ascending, not overlapping
  std::vector<DecorationSpan> additions;  // ranges of the new line
  friend bool operator==(const DiffDecorations&, const DiffDecorations&) = default;
};

enum class SpanKind : int { neutral = 0, highlight = 1 };

struct SpanEntry {
  SpanKind kind = SpanKind::neutral;
  std::string value;
  friend bool operator==(const SpanEntry&, const SpanEntry&) = default;
};

// Word mode folds one-character gaps after a changed word into its highlight; character mode marks every change.
DiffDecorations inlineLineDiff(std::string_view oldLine, std::string_view newLine, DecorationMode mode);

// One span per highlight entry, at the running character offset of the entries before it.
std::vector<DecorationSpan> decorationSpans(const std::vector<SpanEntry>& entries);

std::size_t hashValue(const DecorationSpan& v) noexcept;
std::size_t hashValue(const DiffDecorations& v) noexcept;

}  // namespace TolverDiffs
