/*
 * Walks a file diff from top to bottom and hands one event per shown row to a sink, which can stop
 * the walk by returning true. Each hunk gives the fold above it, then its content blocks; the last
 * is followed by the unchanged tail. Two cursors count the shown rows of the unified and split
 * layouts and are compared with the requested window, while the row indexes in events come from
 * the hunks and also count folded lines. The tail is planned before the last hunk's rows, because
 * one of them may have to carry its folded count.
 */
#include "TolverDiffs/LineIteration.h"

#include "TolverDiffs/Saturating.h"

#include <algorithm>
#include <array>

namespace TolverDiffs {

std::string_view rawValue(IterationDiffStyle v) noexcept {
  switch (v) {
    case IterationDiffStyle::unified: return "unified";
    case IterationDiffStyle::split: return "split";
    case IterationDiffStyle::both: return "both";
  }
  return "unified";
}

std::optional<IterationDiffStyle> iterationDiffStyleFromRaw(std::string_view raw) noexcept {
  if (raw == "unified") return IterationDiffStyle::unified;
  if (raw == "split") return IterationDiffStyle::split;
  if (raw == "both") return IterationDiffStyle::both;
  return std::nullopt;
}

std::string_view rawValue(DiffLineEventType v) noexcept {
  switch (v) {
    case DiffLineEventType::context: return "context";
    case DiffLineEventType::change: return "change";
    case DiffLineEventType::contextExpanded: return "context-expanded";
  }
  return "context";
}

std::optional<DiffLineEventType> diffLineEventTypeFromRaw(std::string_view raw) noexcept {
  if (raw == "context") return DiffLineEventType::context;
  if (raw == "change") return DiffLineEventType::change;
  if (raw == "context-expanded") return DiffLineEventType::contextExpanded;
  return std::nullopt;
}

namespace {

struct Range {
  std::int64_t lo, hi;  // half-open row offsets within a run
};

// Good for one run(), since the cursors are not reset. It keeps references to the diff and the
// options, so both must outlive it.
class Walk {
 public:
  Walk(const FileDiffMetadata& diff, const IterateOverDiffOptions& o, detail::RowSink sink, void* context)
      : diff_(diff), o_(o), sink_(sink), context_(context) {
    const bool unbounded = o.totalLines == IterateOverDiffOptions::unbounded;
    // Without a window, clipping and end checks are skipped. Otherwise the window is
    // [startingLine, end_): start 10 with 5 lines ends before row 15.
    windowActive_ = o.startingLine >= 1 || !unbounded;
    end_ = unbounded ? IterateOverDiffOptions::unbounded : satAdd(o.startingLine, o.totalLines);
    movesUnified_ = o.diffStyle != IterationDiffStyle::split;
    movesSplit_ = o.diffStyle != IterationDiffStyle::unified;
  }

  // A diff without hunks gives no rows at all, not even a tail. Each step returns false to end the
  // whole walk.
  void run() {
    const auto& hunks = diff_.hunks;
    if (hunks.empty()) return;
    const auto hunkCount = static_cast<std::int64_t>(hunks.size());
    for (std::size_t hi = 0; hi < hunks.size(); ++hi) {
      if (reachedEnd()) return;
      const Hunk& h = hunks[hi];
      const bool isLast = hi + 1 == hunks.size();
      const auto i = static_cast<std::int64_t>(hi);
      if (isLast) planTail(h, hunkCount);
      if (!fold(h, i)) return;
      if (!content(h, i, isLast)) return;
      if (isLast && !tail(hunkCount)) return;
    }
  }

 private:
  // With both layouts, the walk goes on until both cursors have passed the window, as change
  // blocks can move them by different amounts.
  bool reachedEnd() const {
    if (!windowActive_) return false;
    switch (o_.diffStyle) {
      case IterationDiffStyle::unified: return cu_ >= end_;
      case IterationDiffStyle::split: return cs_ >= end_;
      case IterationDiffStyle::both: return cu_ >= end_ && cs_ >= end_;
    }
    return false;
  }

  // Takes the full size of a run, including rows clipped away, so the cursors stay right for the
  // next run. 3 deletions and 2 additions move unified by 5 and split by 3.
  void advance(std::int64_t unifiedRows, std::int64_t splitRows) {
    if (movesUnified_) cu_ = satAdd(cu_, unifiedRows);
    if (movesSplit_) cs_ = satAdd(cs_, splitRows);
  }

  // Clips the run [start, start + len) to the window, as row offsets within the run.
  std::optional<Range> clip(std::int64_t start, std::int64_t len) const {
    // Window [10, 15) and a run of 4 rows starting at 8 give lo 2 and hi 4, so rows 10 and 11 are
    // given. An empty run or one outside the window gives nothing.
    if (o_.startingLine >= satAdd(start, len) || start >= end_) return std::nullopt;
    std::int64_t lo = std::max<std::int64_t>(satSub(o_.startingLine, start), 0);
    std::int64_t hi = std::min(satSub(end_, start), len);
    if (lo >= hi) return std::nullopt;
    return Range{lo, hi};
  }

  // Joins overlapping and touching ranges so that a row wanted by two layouts is given once and
  // rows stay in ascending order: {0, 3} and {2, 5} become {0, 5}.
  static std::vector<Range> merge(std::vector<Range> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
    std::vector<Range> out;
    for (const auto& r : ranges) {
      if (!out.empty() && r.lo <= out.back().hi) out.back().hi = std::max(out.back().hi, r.hi);
      else out.push_back(r);
    }
    return out;
  }

  // Row offsets of a run of `len` rows that each take one row in both layouts.
  std::vector<Range> singleRowRun(std::int64_t len) const {
    if (len <= 0) return {};
    if (!windowActive_) return {Range{0, len}};
    std::vector<Range> ranges;
    auto add = [&](std::optional<Range> r) {
      if (r) ranges.push_back(*r);
    };
    // Each layout clips with its own cursor; with both, a row is given when it falls in the window
    // of either one.
    if (o_.diffStyle != IterationDiffStyle::split) add(clip(cu_, len));
    if (o_.diffStyle != IterationDiffStyle::unified) add(clip(cs_, len));
    return merge(std::move(ranges));
  }

  bool give(const DiffLineEvent& e) {
    if (sink_(context_, e)) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  static DiffLineMetadata side(std::int64_t u, std::int64_t s, std::int64_t index, std::int64_t number, bool noEOF = false) {
    return DiffLineMetadata{u, s, index, number, noEOF};
  }

  // The fold above hunk i: the collapsed lines between the previous hunk (or the file start) and this one.
  bool fold(const Hunk& h, std::int64_t i) {
    const std::int64_t n = std::max<std::int64_t>(h.collapsedBefore, 0);
    std::int64_t top = 0, bottom = 0, folded = 0;
    if (n == 0) {
    } else if (diff_.isPartial) {
      // A partial diff reveals none of these lines, whatever the options say.
      folded = n;
    } else if (n <= o_.collapsedContextThreshold || o_.expandedHunks.kind == ExpandedHunks::Kind::all) {
      // Small gaps are shown whole: with threshold 1, a single collapsed line becomes a row.
      top = n;
    } else {
      HunkExpansionRegion region;
      if (o_.expandedHunks.kind == ExpandedHunks::Kind::map) {
        auto it = o_.expandedHunks.regions.find(i);
        if (it != o_.expandedHunks.regions.end()) region = it->second;
      }
      std::int64_t t = std::min(n, std::max<std::int64_t>(region.fromStart, 0));
      std::int64_t b = std::min(n, std::max<std::int64_t>(region.fromEnd, 0));
      // With n 10, fromStart 3 and fromEnd 2 give top 3, bottom 2 and folded 5; 6 and 4 meet, so
      // all 10 are shown.
      if (satAdd(t, b) >= n) {
        top = n;
      } else {
        top = t;
        bottom = b;
        folded = n - t - b;
      }
    }
    // Without bottom rows the count stays pending for the first row of the hunk's content.
    pendingCollapsed_ = folded;
    const std::int64_t rows = top + bottom;
    auto ranges = singleRowRun(rows);
    for (const auto& r : ranges) {
      for (std::int64_t k = r.lo; k < r.hi; ++k) {
        // Maps a shown row to its place among the n collapsed lines, jumping over the folded
        // middle: with n 10, top 3 and bottom 2, k 0 to 2 stay as they are, and k 3 and 4 become 8
        // and 9.
        const std::int64_t p = k < top ? k : n - bottom + (k - top);
        DiffLineEvent e;
        e.type = DiffLineEventType::contextExpanded;
        e.hunkIndex = i;
        e.hasHunk = true;
        e.collapsedBefore = (bottom > 0 && k == top) ? folded : 0;
        const std::int64_t u = h.unifiedLineStart - n + p, s = h.splitLineStart - n + p;
        e.deletionLine = side(u, s, h.deletionLineIndex - n + p, h.deletionStart - n + p);
        e.additionLine = side(u, s, h.additionLineIndex - n + p, h.additionStart - n + p);
        if (!give(e)) return false;
      }
    }
    advance(rows, rows);
    if (bottom > 0) pendingCollapsed_ = 0;  // carried by the first bottom row (or lost outside the window)
    return true;
  }

  // Reads the count without clearing it; content() clears it after the hunk's first block. If the
  // window leaves out the first row, the count is not reported.
  std::int64_t takePending(bool firstRowOfContent) {
    if (!firstRowOfContent) return 0;
    return pendingCollapsed_;
  }

  // Unified compares unified rows; split and both compare split rows, matching how planTail()
  // picked the target.
  std::int64_t collapsedAfterFor(std::int64_t unifiedPos, std::int64_t splitPos) const {
    if (!lastRowTarget_) return 0;
    const std::int64_t pos = o_.diffStyle == IterationDiffStyle::unified ? unifiedPos : splitPos;
    return pos == *lastRowTarget_ ? tailFolded_ : 0;
  }

  // The content blocks of hunk i: context, deletions and additions, with the rows that reveal or fold them.
  bool content(const Hunk& h, std::int64_t i, bool isLastHunk) {
    // u and s are the unified and split rows of the next line, di and ai its indexes on the
    // deletion and addition sides, dn and an its line numbers there.
    std::int64_t u = h.unifiedLineStart, s = h.splitLineStart, di = h.deletionLineIndex, ai = h.additionLineIndex,
                 dn = h.deletionStart, an = h.additionStart;
    bool firstRow = true;
    const auto& blocks = h.hunkContent;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (reachedEnd()) {
        stopped_ = true;
        return false;
      }
      const bool lastBlock = b + 1 == blocks.size();
      if (const auto* ctx = std::get_if<ContextContent>(&blocks[b])) {
        const std::int64_t L = std::max<std::int64_t>(ctx->lines, 0);
        for (const auto& r : singleRowRun(L)) {
          for (std::int64_t l = r.lo; l < r.hi; ++l) {
            // The end-of-file flags belong to the hunk, so they go only on the last line of its
            // last block.
            const bool lastLine = lastBlock && l == L - 1;
            DiffLineEvent e;
            e.type = DiffLineEventType::context;
            e.hunkIndex = i;
            e.collapsedBefore = takePending(firstRow && l == 0);
            e.deletionLine = side(u + l, s + l, di + l, dn + l, lastLine && h.noEOFCRDeletions);
            e.additionLine = side(u + l, s + l, ai + l, an + l, lastLine && h.noEOFCRAdditions);
            if (isLastHunk) e.collapsedAfter = collapsedAfterFor(u + l, s + l);
            if (!give(e)) return false;
          }
        }
        advance(L, L);
        u += L; s += L; di += L; ai += L; dn += L; an += L;
      } else {
        const auto& ch = std::get<ChangeContent>(blocks[b]);
        const std::int64_t D = std::max<std::int64_t>(ch.deletions, 0), A = std::max<std::int64_t>(ch.additions, 0);
        const bool unified = o_.diffStyle == IterationDiffStyle::unified;
        // 3 deletions and 2 additions take 5 unified rows, deletions first, but 3 paired rows, the
        // last without an addition.
        const std::int64_t rows = unified ? D + A : std::max(D, A);
        std::vector<Range> ranges;
        if (!windowActive_) {
          if (rows > 0) ranges.push_back({0, rows});
        } else {
          auto add = [&](std::optional<Range> r, std::int64_t shift) {
            if (r) ranges.push_back({r->lo + shift, r->hi + shift});
          };
          switch (o_.diffStyle) {
            case IterationDiffStyle::unified:
              add(clip(cu_, D), 0);
              // Unified additions start D rows down, so their range is shifted back to block
              // offsets. With cu_ 0, D 3, A 2 and window [4, 5), the clip gives {1, 2} and the
              // shift {4, 5}, the second addition.
              add(clip(cu_ + D, A), D);
              break;
            case IterationDiffStyle::split:
              add(clip(cs_, D), 0);
              add(clip(cs_, A), 0);
              break;
            case IterationDiffStyle::both:
              // Rows are pairs here, so addition m belongs to row m although its unified row is
              // cu_ + D + m; hence no shift. A pair is given if either of its lines is inside the
              // window of either layout.
              add(clip(cu_, D), 0);
              add(clip(cu_ + D, A), 0);
              add(clip(cs_, D), 0);
              add(clip(cs_, A), 0);
              break;
          }
          ranges = merge(std::move(ranges));
        }
        for (const auto& r : ranges) {
          for (std::int64_t m = r.lo; m < r.hi; ++m) {
            DiffLineEvent e;
            e.type = DiffLineEventType::change;
            e.hunkIndex = i;
            e.collapsedBefore = takePending(firstRow && m == 0);
            std::int64_t rowU = 0, rowS = 0;
            if (unified) {
              if (m < D) {
                e.deletionLine = side(u + m, s + m, di + m, dn + m, lastBlock && m == D - 1 && h.noEOFCRDeletions);
                rowU = u + m;
                rowS = s + m;
              } else {
                // k restarts at 0 so that additions share split rows with the deletions: with D 3,
                // row 3 is addition 0, at unified row u + 3 and split row s.
                const std::int64_t k = m - D;
                e.additionLine = side(u + m, s + k, ai + k, an + k, lastBlock && k == A - 1 && h.noEOFCRAdditions);
                rowU = u + m;
                rowS = s + k;
              }
            } else {
              if (m < D) e.deletionLine = side(u + m, s + m, di + m, dn + m, lastBlock && m == D - 1 && h.noEOFCRDeletions);
              // The addition's unified row still lies below all D deletions, even though the pair
              // shares one split row.
              if (m < A)
                e.additionLine = side(u + D + m, s + m, ai + m, an + m, lastBlock && m == A - 1 && h.noEOFCRAdditions);
              rowU = u + m;
              rowS = s + m;
            }
            if (isLastHunk) e.collapsedAfter = collapsedAfterFor(rowU, rowS);
            if (!give(e)) return false;
          }
        }
        advance(D + A, std::max(D, A));
        u += D + A; s += std::max(D, A); di += D; ai += A; dn += D; an += A;
      }
      firstRow = false;
      pendingCollapsed_ = 0;
    }
    // Points just past this hunk; after the last hunk, tail() counts on from here.
    tailU_ = u; tailS_ = s; tailDi_ = di; tailAi_ = ai; tailDn_ = dn; tailAn_ = an;
    return true;
  }

  // The fold below the last hunk, planned before that hunk's rows so that its last row can carry the folded count.
  void planTail(const Hunk& h, std::int64_t hunkCount) {
    tailRevealed_ = tailFolded_ = 0;
    lastRowTarget_.reset();
    const auto addCount = static_cast<std::int64_t>(diff_.additionLines.size());
    const auto delCount = static_cast<std::int64_t>(diff_.deletionLines.size());
    if (diff_.isPartial || addCount == 0 || delCount == 0) return;
    const std::int64_t addEnd = satAdd(h.additionLineIndex, h.additionCount);
    const std::int64_t delEnd = satAdd(h.deletionLineIndex, h.deletionCount);
    if (!(addEnd < addCount || delEnd < delCount)) return;
    // The length comes from the addition side alone: 100 lines with the hunk ending at 90 leave
    // 10.
    const std::int64_t t = addCount - addEnd;
    if (t <= 0) return;
    if (t <= o_.collapsedContextThreshold || o_.expandedHunks.kind == ExpandedHunks::Kind::all) {
      tailRevealed_ = t;
    } else {
      HunkExpansionRegion region;
      bool found = false;
      if (o_.expandedHunks.kind == ExpandedHunks::Kind::map) {
        // The tail's key is one past the last hunk index: with 3 hunks it is 3. Without an entry
        // the whole tail stays folded.
        auto it = o_.expandedHunks.regions.find(hunkCount);
        if (it != o_.expandedHunks.regions.end()) {
          region = it->second;
          found = true;
        }
      }
      if (!found) {
        tailFolded_ = t;
      } else {
        const std::int64_t f = std::min(t, std::max<std::int64_t>(region.fromStart, 0));
        const std::int64_t e = std::min(t, std::max<std::int64_t>(region.fromEnd, 0));
        if (satAdd(f, e) >= t) {
          tailRevealed_ = t;
        } else {
          // Both amounts form one run right after the hunk: with t 10, 3 and 2 reveal 5 rows and
          // fold 5.
          tailRevealed_ = f + e;
          tailFolded_ = t - f - e;
        }
      }
    }
    // With no revealed row to carry the count, the last row of the hunk takes it: a split start of
    // 20 with 5 rows targets row 24.
    if (tailFolded_ > 0 && tailRevealed_ == 0) {
      lastRowTarget_ = o_.diffStyle == IterationDiffStyle::unified ? h.unifiedLineStart + h.unifiedLineCount - 1
                                                                     : h.splitLineStart + h.splitLineCount - 1;
    }
  }

  // Goes row by row and moves the cursors even for rows outside the window, so rows before the
  // window are passed over until it starts.
  bool tail(std::int64_t hunkCount) {
    for (std::int64_t j = 0; j < tailRevealed_; ++j) {
      if (reachedEnd()) return false;
      bool inside = true;
      if (windowActive_) {
        auto in = [&](std::int64_t c) { return o_.startingLine <= c && c < end_; };
        switch (o_.diffStyle) {
          case IterationDiffStyle::unified: inside = in(cu_); break;
          case IterationDiffStyle::split: inside = in(cs_); break;
          case IterationDiffStyle::both: inside = in(cu_) || in(cs_); break;
        }
      }
      if (inside) {
        DiffLineEvent e;
        e.type = DiffLineEventType::contextExpanded;
        e.hunkIndex = hunkCount;
        e.hasHunk = false;
        // The count of lines still folded goes on the last revealed row.
        e.collapsedAfter = j == tailRevealed_ - 1 ? tailFolded_ : 0;
        e.deletionLine = side(tailU_ + j, tailS_ + j, tailDi_ + j, tailDn_ + j);
        e.additionLine = side(tailU_ + j, tailS_ + j, tailAi_ + j, tailAn_ + j);
        if (!give(e)) return false;
      }
      advance(1, 1);
    }
    return true;
  }

  const FileDiffMetadata& diff_;
  const IterateOverDiffOptions& o_;
  detail::RowSink sink_;
  void* context_;
  bool windowActive_ = false;
  std::int64_t end_ = 0;
  bool movesUnified_ = true, movesSplit_ = false;
  std::int64_t cu_ = 0, cs_ = 0;
  std::int64_t pendingCollapsed_ = 0;
  bool stopped_ = false;
  std::int64_t tailRevealed_ = 0, tailFolded_ = 0;
  std::optional<std::int64_t> lastRowTarget_;
  std::int64_t tailU_ = 0, tailS_ = 0, tailDi_ = 0, tailAi_ = 0, tailDn_ = 0, tailAn_ = 0;
};

}  // namespace

namespace detail {
// The sink gets context back with each event. The walk ends before this returns, so it uses the
// arguments only during the call.
void iterateOverDiffImpl(const FileDiffMetadata& diff, const IterateOverDiffOptions& options, RowSink sink, void* context) {
  Walk(diff, options, sink, context).run();
}
}  // namespace detail

std::vector<DiffLineEvent> diffLineEvents(const FileDiffMetadata& diff, const IterateOverDiffOptions& options) {
  struct Collector {
    std::vector<DiffLineEvent> rows;
    bool visit(const DiffLineEvent& e) {
      rows.push_back(e);
      return false;
    }
  } collector;
  iterateOverDiff(diff, options, collector);
  // A member of a local variable is not moved implicitly, so std::move avoids copying the rows.
  return std::move(collector.rows);
}

// Asks for the whole diff without a window. Threshold 1 makes a non-partial diff show a single
// collapsed line instead of folding it.
std::vector<DiffLineEvent> diffLineEvents(const FileDiffMetadata& diff, const BaseDiffOptions& options) {
  IterateOverDiffOptions o;
  o.diffStyle = options.diffStyle == DiffStyle::unified ? IterationDiffStyle::unified : IterationDiffStyle::split;
  o.startingLine = 0;
  o.totalLines = IterateOverDiffOptions::unbounded;
  o.expandedHunks = options.resolvedExpandedHunks();
  o.collapsedContextThreshold = 1;
  return diffLineEvents(diff, o);
}

std::size_t hashValue(const DiffLineMetadata& v) noexcept {
  std::size_t seed = std::hash<std::int64_t>{}(v.unifiedLineIndex);
  for (std::int64_t x : {v.splitLineIndex, v.lineIndex, v.lineNumber}) hashCombine(seed, std::hash<std::int64_t>{}(x));
  hashCombine(seed, v.noEOFCR);
  return seed;
}

std::size_t hashValue(const DiffLineEvent& v) noexcept {
  std::size_t seed = static_cast<std::size_t>(v.type);
  for (std::int64_t x : {v.hunkIndex, v.collapsedBefore, v.collapsedAfter}) hashCombine(seed, std::hash<std::int64_t>{}(x));
  hashCombine(seed, v.hasHunk);
  // Absent gives 0 and present its hash plus 1, so a missing side differs from one that hashes to
  // 0.
  hashCombine(seed, v.deletionLine ? hashValue(*v.deletionLine) + 1 : 0);
  hashCombine(seed, v.additionLine ? hashValue(*v.additionLine) + 1 : 0);
  return seed;
}

std::size_t hashValue(const HunkExpansionRegion& v) noexcept {
  std::size_t seed = std::hash<std::int64_t>{}(v.fromStart);
  hashCombine(seed, std::hash<std::int64_t>{}(v.fromEnd));
  return seed;
}

std::size_t hashValue(const ExpandedHunks& v) noexcept {
  std::size_t seed = static_cast<std::size_t>(v.kind);
  for (const auto& [k, r] : v.regions) {
    hashCombine(seed, std::hash<std::int64_t>{}(k));
    hashCombine(seed, hashValue(r));
  }
  return seed;
}

}  // namespace TolverDiffs
