#pragma once

// The rows of a file diff as a view draws them, and the settings of one walk over them.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

namespace TolverDiffs {

// The layout the rows are made for.
enum class IterationDiffStyle {
  unified,  // "unified": one row per line, a change block's deleted lines before its added lines
  split,    // "split": the n-th deleted and n-th added line of a change block share a row
  both,     // "both": rows as in split, windowed against both layouts at once
};

enum class DiffLineEventType {
  context,          // "context": an unchanged line inside a hunk
  change,           // "change"
  contextExpanded,  // "context-expanded": an unchanged line outside the hunks that is shown
};

std::string_view rawValue(IterationDiffStyle v) noexcept;
std::optional<IterationDiffStyle> iterationDiffStyleFromRaw(std::string_view raw) noexcept;
std::string_view rawValue(DiffLineEventType v) noexcept;
std::optional<DiffLineEventType> diffLineEventTypeFromRaw(std::string_view raw) noexcept;

// One side's line in a row.
struct DiffLineMetadata {
  std::int64_t unifiedLineIndex = 0;  // row in the unified layout of the whole file, folded lines included
  std::int64_t splitLineIndex = 0;    // row in the split layout of the whole file, folded lines included
  std::int64_t lineIndex = 0;         // index into deletionLines (old side) or additionLines (new side)
  std::int64_t lineNumber = 0;        // line number in the old or the new file
  bool noEOFCR = false;               // last line of its file, without a line end

  friend bool operator==(const DiffLineMetadata&, const DiffLineMetadata&) = default;
};

// One row.
struct DiffLineEvent {
  DiffLineEventType type = DiffLineEventType::context;
  std::int64_t hunkIndex = 0;  // rows after the last hunk carry the number of hunks
  bool hasHunk = true;         // false only for rows after the last hunk
  std::int64_t collapsedBefore = 0;  // folded lines directly above this row
  std::int64_t collapsedAfter = 0;   // folded lines directly below this row (to the end of the file)
  std::optional<DiffLineMetadata> deletionLine;
  std::optional<DiffLineMetadata> additionLine;

  friend bool operator==(const DiffLineEvent&, const DiffLineEvent&) = default;
};

// How much of one fold is revealed; negative values count as 0.
struct HunkExpansionRegion {
  std::int64_t fromStart = 0;  // lines revealed at the top, below the previous hunk or the file start
  std::int64_t fromEnd = 0;    // lines revealed at the bottom, above the hunk

  friend bool operator==(const HunkExpansionRegion&, const HunkExpansionRegion&) = default;
};

// Which folds are revealed.
struct ExpandedHunks {
  enum class Kind { map, none, all };
  Kind kind = Kind::none;
  // For Kind::map: the fold before hunk i under key i; the fold after the last hunk under the number of hunks.
  std::map<std::int64_t, HunkExpansionRegion> regions;

  static ExpandedHunks none() { return {Kind::none, {}}; }
  static ExpandedHunks all() { return {Kind::all, {}}; }
  static ExpandedHunks map(std::map<std::int64_t, HunkExpansionRegion> regions) { return {Kind::map, std::move(regions)}; }

  friend bool operator==(const ExpandedHunks&, const ExpandedHunks&) = default;
};

struct IterateOverDiffOptions {
  static constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

  IterationDiffStyle diffStyle = IterationDiffStyle::unified;
  std::int64_t startingLine = 0;       // first row of the window
  std::int64_t totalLines = unbounded;  // rows in the window; `unbounded` for no bound
  ExpandedHunks expandedHunks = ExpandedHunks::none();
  std::int64_t collapsedContextThreshold = 1;  // a fold of no more lines than this is always shown whole
};

// The receiver of a walk: visit() returns true to end the walk at once.
class DiffVisitor {
 public:
  virtual ~DiffVisitor() = default;
  virtual bool visit(const DiffLineEvent& event) = 0;
};

std::size_t hashValue(const DiffLineMetadata& v) noexcept;
std::size_t hashValue(const DiffLineEvent& v) noexcept;
std::size_t hashValue(const HunkExpansionRegion& v) noexcept;
std::size_t hashValue(const ExpandedHunks& v) noexcept;

}  // namespace TolverDiffs
