#pragma once

// Walks the rows of one file diff for a unified or a split view: the unchanged lines shown or folded between
// hunks and after the last one, the rows of context and change blocks, each side's position in both layouts, its
// line index and line number. Folded lines give no rows; their number rides on the row next to the fold.

#include "TolverDiffs/DiffModel.h"
#include "TolverDiffs/DisplayOptions.h"
#include "TolverDiffs/LineIterationTypes.h"

#include <vector>

namespace TolverDiffs {

namespace detail {
// Receives one row; returns true to end the walk.
using RowSink = bool (*)(void* context, const DiffLineEvent& event);
void iterateOverDiffImpl(const FileDiffMetadata& diff, const IterateOverDiffOptions& options, RowSink sink, void* context);
}  // namespace detail

// Hands the rows to visitor.visit(event) one at a time, in display order, until it returns true. The visitor may
// be a DiffVisitor or any type with a `bool visit(const DiffLineEvent&)` member.
template <class Visitor>
void iterateOverDiff(const FileDiffMetadata& diff, const IterateOverDiffOptions& options, Visitor& visitor) {
  detail::iterateOverDiffImpl(
      diff, options, [](void* c, const DiffLineEvent& e) { return static_cast<bool>(static_cast<Visitor*>(c)->visit(e)); },
      &visitor);
}

// Every row of the walk.
std::vector<DiffLineEvent> diffLineEvents(const FileDiffMetadata& diff, const IterateOverDiffOptions& options);

// Every row for the options' style and expansion, unbounded, with threshold 1.
std::vector<DiffLineEvent> diffLineEvents(const FileDiffMetadata& diff, const BaseDiffOptions& options);

}  // namespace TolverDiffs
