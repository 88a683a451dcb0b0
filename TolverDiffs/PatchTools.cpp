/*
 * Trims patch context in one forward pass over the text and resolves single hunks inside a parsed
 * file diff. For trimming, a HunkBodyReader classifies each line of the open hunk, unchanged lines
 * wait in contextLines until a change or the hunk's end decides how many are kept, and writeHunk
 * emits the rebuilt hunk once its counts are final. Resolving copies the file diff, makes both
 * sides of one hunk equal, and shifts the hunks after it by the differences in line counts. Both
 * halves use saturating arithmetic, because their positions can come from numbers in patch text.
 */
#include "TolverDiffs/PatchTools.h"

#include "Platform/Regex.h"
#include "TolverDiffs/Constants/HalvetRegex.h"
#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchParserInternal.h"
#include "TolverDiffs/Saturating.h"

#include <algorithm>

namespace TolverDiffs {

namespace {

// A line of the hunk being re-cut, with the "\ No newline at end of file" marker that follows it, if any (the
// marker stays with its line: kept when the line is kept, dropped when it is trimmed away).
struct TrimLine {
  // Views the caller's patch text, which must stay alive until writeHunk has copied the line out.
  std::string_view text;
  std::optional<std::string_view> marker;
};

// The output hunk being built. The starts and counts describe hunkLines only; lines waiting in
// contextLines are not counted until takeContext moves them over.
struct TrimCurrentHunk {
  std::string hunkContextString;
  bool headerEndsInCr = false;
  std::int64_t additionStart = 0;
  std::int64_t deletionStart = 0;
  std::int64_t additionCount = 0;
  std::int64_t deletionCount = 0;
  // While this is empty no change has been met, so pending context is still leading context.
  std::vector<TrimLine> hunkLines;
  std::vector<TrimLine> contextLines;
};

// A count of 1 is left out, as the unified format allows: (12, 1) gives "12", while (12, 3) gives
// "12,3" and (12, 0) gives "12,0".
std::string range(std::int64_t start, std::int64_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + "," + std::to_string(count);
}

// Moves pending lines [from, to) into the hunk and counts them on both sides. All pending lines
// are cleared, including those outside the range, so a caller that drops lines at the front must
// move the starts itself.
void takeContext(TrimCurrentHunk& h, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) h.hunkLines.push_back(h.contextLines[i]);
  auto kept = static_cast<std::int64_t>(to - from);
  h.additionCount = satAdd(h.additionCount, kept);
  h.deletionCount = satAdd(h.deletionCount, kept);
  h.contextLines.clear();
}

// Keeps the last n pending lines before the first change. The starts move past the dropped ones:
// with start 10, five pending lines and n = 3, two are dropped and the hunk starts at 12.
void flushLeading(TrimCurrentHunk& h, std::size_t n) {
  std::size_t pending = h.contextLines.size();
  if (pending > n) {
    auto dropped = static_cast<std::int64_t>(pending - n);
    h.additionStart = satAdd(h.additionStart, dropped);
    h.deletionStart = satAdd(h.deletionStart, dropped);
    takeContext(h, pending - n, pending);
  } else {
    takeContext(h, 0, pending);
  }
}

// Keeps the first n pending lines after the last change. What is dropped lies behind the hunk, so
// the starts stay as they are.
void flushTrailing(TrimCurrentHunk& h, std::size_t n) { takeContext(h, 0, std::min(n, h.contextLines.size())); }

// The header is built from the counts, so trailing context must be flushed before this call.
// Entries carry no "\n"; trimLines adds it when joining.
void writeHunk(const TrimCurrentHunk& h, std::vector<std::string>& out) {
  std::string header = "@@ -" + range(h.deletionStart, h.deletionCount) + " +" + range(h.additionStart, h.additionCount) + " @@";
  if (!h.hunkContextString.empty()) header += " " + h.hunkContextString;
  if (h.headerEndsInCr) header += "\r";
  out.push_back(std::move(header));
  for (const auto& line : h.hunkLines) {
    out.emplace_back(line.text);
    if (line.marker) out.emplace_back(*line.marker);
  }
}

std::string trimLines(std::string_view text, std::int64_t contextSize) {
  // The upper cap keeps 2 * n + 1 from overflowing for huge context sizes.
  const std::size_t n = contextSize < 0 ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(contextSize, 1LL << 40));
  // Up to 2 * n unchanged lines between changes are all kept, n for each side, so only one more
  // makes a cut worthwhile: with n = 3, six lines stay joined and the seventh cuts.
  const std::size_t cutAt = 2 * n + 1;
  std::vector<std::string> out;
  std::optional<TrimCurrentHunk> open;
  // The open hunk's body, followed against its header's counts: the lines after it (the next file's headers, a
  // mail signature) are outside the hunk and pass through unchanged.
  std::optional<detail::HunkBodyReader> body;

  // A hunk that never took a line into hunkLines is discarded here, together with its pending
  // context. This also drops the context left over after a cut when no further change follows.
  auto close = [&] {
    if (open && !open->hunkLines.empty()) {
      flushTrailing(*open, n);
      writeHunk(*open, out);
    }
    open.reset();
    body.reset();
  };

  // Lines end at "\n" only; a final "\n" is written back at the end.
  const bool finalNewline = !text.empty() && text.back() == '\n';
  // Without removing the final "\n", the split would yield an extra empty line at the end.
  const std::string_view lines = finalNewline ? text.substr(0, text.size() - 1) : text;
  std::size_t start = 0;
  while (true) {
    auto nl = lines.find('\n', start);
    std::string_view line = lines.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);

    auto kind = detail::HunkBodyReader::Line::outside;
    if (open) {
      // The reader counts lines down, so it must see each body line exactly once. After close()
      // the same line goes on to the next test, since it may itself be the header of the next
      // hunk.
      kind = body->next(line);
      if (kind == detail::HunkBodyReader::Line::outside) close();
    }
    if (!open) {
      if (auto header = detail::matchHunkHeader(line)) {
        auto deletionStart = detail::parseDecimalInt64(header->oldStart);
        auto additionStart = detail::parseDecimalInt64(header->newStart);
        // A start that does not fit 64 bits leaves no hunk open, so the header and the lines of
        // its body pass through unchanged.
        if (!deletionStart || !additionStart) {
          out.emplace_back(line);
        } else {
          TrimCurrentHunk h;
          if (header->section) h.hunkContextString = std::string(*header->section);
          // The header is rebuilt from its fields, so a carriage return at its end has to be
          // remembered to be written back.
          h.headerEndsInCr = !line.empty() && line.back() == '\r';
          h.deletionStart = *deletionStart;
          h.additionStart = *additionStart;
          open = std::move(h);
          // An absent count means 1. A count that is present but unreadable becomes nullopt, which
          // makes the reader run without bounds.
          auto count = [](const std::optional<std::string_view>& c) -> std::optional<std::int64_t> {
            return c ? detail::parseDecimalInt64(*c) : std::optional<std::int64_t>(1);
          };
          body.emplace(count(header->oldCount), count(header->newCount));
        }
      } else {
        out.emplace_back(line);
      }
    } else if (kind == detail::HunkBodyReader::Line::marker) {
      // Stays with the line before it: a pending context line, or the last line taken into the hunk.
      if (!open->contextLines.empty()) open->contextLines.back().marker = line;
      else if (!open->hunkLines.empty() && !open->hunkLines.back().marker) open->hunkLines.back().marker = line;
      else open->hunkLines.push_back(TrimLine{line, std::nullopt});
    } else if (kind == detail::HunkBodyReader::Line::context) {
      open->contextLines.push_back(TrimLine{line, std::nullopt});
      // Cuts the hunk once the gap is too long. Example with n = 1 and additionStart 10: after
      // "-x" and "+y", the context c1, c2, c3 reaches cutAt = 3. The first hunk keeps c1, so
      // additionCount is 2; c2 is dropped and the next hunk starts at 10 + 2 + 1 = 13, the line of
      // c3. The body reader is not reset, as the input hunk is still running.
      if (!open->hunkLines.empty() && open->contextLines.size() == cutAt) {
        // Copied before flushTrailing, which clears contextLines. The first of the n + 1 lines is
        // the one the extra 1 in the new starts skips.
        std::vector<TrimLine> setAside(open->contextLines.end() - static_cast<std::ptrdiff_t>(n + 1), open->contextLines.end());
        flushTrailing(*open, n);
        writeHunk(*open, out);
        TrimCurrentHunk next;
        next.additionStart = satAdd(satAdd(open->additionStart, open->additionCount), 1);
        next.deletionStart = satAdd(satAdd(open->deletionStart, open->deletionCount), 1);
        next.contextLines.assign(setAside.begin() + 1, setAside.end());
        open = std::move(next);
      }
    } else if (line.empty() || line == "\r") {
      // A blank line inside a body: dropped.
    } else {
      // Before the first change only n lines of context are kept; between changes the whole gap is
      // taken, since a longer one would already have been cut.
      if (open->hunkLines.empty()) flushLeading(*open, n);
      else takeContext(*open, 0, open->contextLines.size());
      open->hunkLines.push_back(TrimLine{line, std::nullopt});
      // A skipped line that is not blank is kept in the hunk but counts for neither side.
      if (kind == detail::HunkBodyReader::Line::addition) open->additionCount = satAdd(open->additionCount, 1);
      else if (kind == detail::HunkBodyReader::Line::deletion) open->deletionCount = satAdd(open->deletionCount, 1);
    }

    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  close();

  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += out[i];
  }
  if (finalNewline) joined.push_back('\n');
  return joined;
}

// Subtracts instead of adding index and count, which could overflow; checking index against size
// first keeps the subtraction from wrapping. For size 10, index 8 allows a count of 2 but not 3,
// and index 10 allows only 0.
bool rangeInside(std::int64_t index, std::int64_t count, std::size_t size) {
  return index >= 0 && count >= 0 && static_cast<std::uint64_t>(index) <= size &&
         static_cast<std::uint64_t>(count) <= size - static_cast<std::uint64_t>(index);
}

}  // namespace

std::string trimPatchContext(std::string_view patch, std::int64_t contextSize) {
  // Works on the patch's bytes: a line that is not UTF-8 (a Latin-1 file's text) goes through as it is, or the
  // trimmed patch would no longer match the file it was made from.
  return trimLines(patch, contextSize);
}

FileDiffMetadata parseSingleFileDiff(std::string_view patch) {
  // Parsed without throwing, so a damaged file diff is still returned, marked isDamaged, if it is
  // the only one.
  auto patches = parsePatchFiles(patch, std::nullopt, false);
  if (patches.size() != 1) throw DiffParseError::other("PatchDiff: Provided patch must include only 1 patch, with 1 diff");
  if (patches[0].files.size() != 1) throw DiffParseError::other("FileDiff: Provided patch must contain exactly 1 file diff");
  return std::move(patches[0].files[0]);
}

FileDiffMetadata diffResolveRejectHunk(const FileDiffMetadata& d, std::int64_t i, AcceptRejectType t) {
  const bool accept = t == AcceptRejectType::accept;
  if (i < 0 || static_cast<std::uint64_t>(i) >= d.hunks.size())
    throw DiffParseError::other("diffResolveRejectHunk: Invalid hunk index: " + std::to_string(i));
  const Hunk& h = d.hunks[static_cast<std::size_t>(i)];
  // The ranges become iterators for erase and insert below, where a position outside the arrays
  // would be undefined behaviour.
  if (!rangeInside(h.deletionLineIndex, h.deletionCount, d.deletionLines.size()) ||
      !rangeInside(h.additionLineIndex, h.additionCount, d.additionLines.size()))
    throw DiffParseError::other("diffResolveRejectHunk: Hunk lines out of range: " + std::to_string(i));

  FileDiffMetadata r = d;
  // Extends the key so that the result is not confused with its source: accepting hunk 2 of "k"
  // gives "k:a-2".
  if (d.cacheKey) r.cacheKey = *d.cacheKey + ":" + (accept ? "a" : "r") + "-" + std::to_string(i);

  auto delBegin = static_cast<std::ptrdiff_t>(h.deletionLineIndex);
  auto addBegin = static_cast<std::ptrdiff_t>(h.additionLineIndex);
  auto delCount = static_cast<std::ptrdiff_t>(h.deletionCount);
  auto addCount = static_cast<std::ptrdiff_t>(h.additionCount);
  // Only the losing side's array changes. The replacement lines come from d, and the position is
  // taken from begin() again after the erase because the erase invalidates iterators.
  if (accept) {
    r.deletionLines.erase(r.deletionLines.begin() + delBegin, r.deletionLines.begin() + delBegin + delCount);
    r.deletionLines.insert(r.deletionLines.begin() + delBegin, d.additionLines.begin() + addBegin,
                           d.additionLines.begin() + addBegin + addCount);
  } else {
    r.additionLines.erase(r.additionLines.begin() + addBegin, r.additionLines.begin() + addBegin + addCount);
    r.additionLines.insert(r.additionLines.begin() + addBegin, d.deletionLines.begin() + delBegin,
                           d.deletionLines.begin() + delBegin + delCount);
  }

  // u is the hunk's length after resolving: its context plus the lines of the chosen side.
  std::int64_t u = 0;
  for (const auto& c : h.hunkContent) {
    if (auto* ctx = std::get_if<ContextContent>(&c)) u = satAdd(u, ctx->lines);
    else u = satAdd(u, accept ? std::get<ChangeContent>(c).additions : std::get<ChangeContent>(c).deletions);
  }
  // Each difference is new length minus old. Accepting a hunk with additionCount 9 and
  // deletionCount 7, where u is 9, gives addition 0 and deletion 2, matching the two lines
  // deletionLines has grown by.
  const std::int64_t split = satSub(u, h.splitLineCount);
  const std::int64_t unified = satSub(u, h.unifiedLineCount);
  const std::int64_t addition = satSub(u, h.additionCount);
  const std::int64_t deletion = satSub(u, h.deletionCount);

  Hunk& rh = r.hunks[static_cast<std::size_t>(i)];
  rh.splitLineCount = rh.unifiedLineCount = rh.additionCount = rh.deletionCount = u;
  rh.additionLines = rh.deletionLines = 0;
  // The hunk's own start does not move, so the single block begins at its old indexes.
  rh.hunkContent = {ContextContent{u, h.additionLineIndex, h.deletionLineIndex}};
  // Both sides now end in the same line, so they share the chosen side's end-of-file flag.
  const bool noEOF = accept ? h.noEOFCRAdditions : h.noEOFCRDeletions;
  rh.noEOFCRAdditions = rh.noEOFCRDeletions = noEOF;

  r.splitLineCount = satAdd(r.splitLineCount, split);
  r.unifiedLineCount = satAdd(r.unifiedLineCount, unified);
  if (split == 0 && unified == 0 && addition == 0 && deletion == 0) return r;

  for (std::size_t k = static_cast<std::size_t>(i) + 1; k < r.hunks.size(); ++k) {
    Hunk& later = r.hunks[k];
    later.splitLineStart = satAdd(later.splitLineStart, split);
    later.unifiedLineStart = satAdd(later.unifiedLineStart, unified);
    later.additionStart = satAdd(later.additionStart, addition);
    later.additionLineIndex = satAdd(later.additionLineIndex, addition);
    later.deletionStart = satAdd(later.deletionStart, deletion);
    later.deletionLineIndex = satAdd(later.deletionLineIndex, deletion);
    if (addition != 0 || deletion != 0) {
      // Blocks hold their own indexes into the line arrays, so they must move along with their
      // hunk.
      for (auto& c : later.hunkContent) {
        std::visit(
            [&](auto& block) {
              block.additionLineIndex = satAdd(block.additionLineIndex, addition);
              block.deletionLineIndex = satAdd(block.deletionLineIndex, deletion);
            },
            c);
      }
    }
  }
  return r;
}

FileDiffMetadata diffAcceptHunk(const FileDiffMetadata& diff, std::int64_t hunkIndex) {
  return diffResolveRejectHunk(diff, hunkIndex, AcceptRejectType::accept);
}

FileDiffMetadata diffRejectHunk(const FileDiffMetadata& diff, std::int64_t hunkIndex) {
  return diffResolveRejectHunk(diff, hunkIndex, AcceptRejectType::reject);
}

}  // namespace TolverDiffs
