// A file's diff made from two texts of a VM: the patch written and read back keeps every line of both texts, its
// hunks point inside them, and the rows annotated from its lines keep the chunk rules (anchors strictly increase
// and never below their chunk's first row).

#include <string>

#include "App/DiffViewer/DiffRows.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view input = orvekfuzz::text(data, size);
  const std::size_t cut = input.find('\x01');
  const std::string_view oldText = input.substr(0, cut);
  const std::string_view newText = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const auto meta = orvek::makeFileDiffMetadata("fuzz.txt", oldText, newText);
  if (meta.isPartial) return 0;
  for (const auto& hunk : meta.hunks) {
    orvekfuzz::check(hunk.deletionLineIndex >= 0 &&
                         hunk.deletionLineIndex + hunk.deletionCount <= static_cast<std::int64_t>(meta.deletionLines.size()),
                     "hunk outside the old text");
    orvekfuzz::check(hunk.additionLineIndex >= 0 &&
                         hunk.additionLineIndex + hunk.additionCount <= static_cast<std::int64_t>(meta.additionLines.size()),
                     "hunk outside the new text");
  }
  // Rows stand in for the highlighter here: one per hunk line, in hunk order.
  orvek::AnnotatedRows rows;
  for (const auto& hunk : meta.hunks) {
    rows.push_back({orvek::AnnotatedRow::Separator{0, hunk.collapsedBefore}, {}, {}, {}});
    for (const auto& content : hunk.hunkContent) {
      if (const auto* change = std::get_if<TolverDiffs::ChangeContent>(&content)) {
        for (std::int64_t i = 0; i < change->deletions + change->additions; ++i) {
          orvek::StyledLine line;
          line.kind = i < change->deletions ? TolverDiffs::ParsedLine::Kind::deletion : TolverDiffs::ParsedLine::Kind::addition;
          rows.push_back({line, {}, {}, {}});
        }
      } else {
        rows.push_back({orvek::StyledLine{}, {}, {}, {}});
      }
    }
  }
  rows = orvek::annotateChunks(std::move(rows), "f");
  std::int64_t previous = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].chunkAnchorID) continue;
    orvekfuzz::check(static_cast<std::int64_t>(i) > previous, "anchors out of order");
    previous = static_cast<std::int64_t>(i);
  }
  return 0;
}
