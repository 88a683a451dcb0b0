/*
 * Turns two texts into diff rows by way of unified diff text: the line diff is written out as a
 * git-style patch, parsed back into file metadata, and the metadata's hunks are walked to give
 * plain rows. Colouring starts from that same metadata, so make() has to run first and its file is
 * what coloured() takes.
 */
#include "App/Transcript/PatchOperationDiff.h"

#include "TolverDiffs/Language.h"
#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchTools.h"
#include "TolverDiffs/TextDiff.h"
#include "TolverDiffsHighlight/HighlightedDiff.h"

namespace orvek {

namespace {

// Removes one line ending. The order matters: "a\r\n" loses '\n' first, which leaves '\r' at the
// end for the second test. Further trailing carriage returns stay.
std::string withoutEnding(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// A line break inside the name would split a header line of the patch, and a tab could end the
// name early, so each becomes a space. An empty path becomes "patch".
std::string nameOf(std::string_view path) {
  std::string name(path);
  // Git writes names after "a/" and "b/"; spaces and the like are fine on these header lines.
  for (auto& c : name) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return name.empty() ? std::string("patch") : name;
}

}  // namespace

// For "a\nb\n" to "a\nc\n" the body is " a", "-b", "+c", both counts reach 2, and the hunk header
// reads "@@ -1,2 +1,2 @@".
std::string PatchOperationDiff::unifiedText(std::string_view path, std::string_view oldText, std::string_view newText) {
  const auto changes = TolverDiffs::sharedLineDiff().diff(oldText, newText, TolverDiffs::DiffOptions::standard());
  std::string body;
  std::int64_t oldCount = 0;
  std::int64_t newCount = 0;
  for (const auto& change : changes) {
    const char mark = change.added ? '+' : change.removed ? '-' : ' ';
    for (const auto& line : TolverDiffs::splitLinesKeepingTerminators(change.value)) {
      body += mark;
      body += line;
      // A last line without '\n' still needs one in the patch, or the next marked line would run
      // on from it; the backslash line records that the text itself had none.
      if (line.empty() || line.back() != '\n') body += "\n\\ No newline at end of file\n";
      // Context lines are in both texts and so raise both counts; the header's counts must match
      // the body.
      if (!change.added) ++oldCount;
      if (!change.removed) ++newCount;
    }
  }
  const std::string name = nameOf(path);
  const auto range = [](std::int64_t count) {
    return std::to_string(count == 0 ? 0 : 1) + "," + std::to_string(count);
  };
  return "diff --git a/" + name + " b/" + name + "\n--- a/" + name + "\n+++ b/" + name + "\n@@ -" + range(oldCount) +
         " +" + range(newCount) + " @@\n" + body;
}

PatchOperationDiff PatchOperationDiff::make(std::string_view path, std::string_view oldText, std::string_view newText) {
  PatchOperationDiff out;
  if (oldText != newText) {
    try {
      out.file = TolverDiffs::parseSingleFileDiff(unifiedText(path, oldText, newText));
    } catch (const std::exception&) {
      // A patch that fails to parse gives the same empty metadata as two equal texts, so the
      // caller gets a result and no exception from the parser.
      out.file = TolverDiffs::FileDiffMetadata::empty(nameOf(path));
    }
  } else {
    out.file = TolverDiffs::FileDiffMetadata::empty(nameOf(path));
  }
  out.file.lang = TolverDiffs::languageFromFileName(nameOf(path));
  for (const auto& hunk : out.file.hunks) {
    for (const auto& content : hunk.hunkContent) {
      if (const auto* context = std::get_if<TolverDiffs::ContextContent>(&content)) {
        for (std::int64_t i = 0; i < context->lines; ++i) {
          // Context is the same on both sides; the text is read from the addition side.
          const auto& line = out.file.additionLines.at(static_cast<std::size_t>(context->additionLineIndex + i));
          out.rows.push_back({PatchDiffRow::Kind::context, {{withoutEnding(line), std::nullopt}}});
        }
      } else {
        const auto& change = std::get<TolverDiffs::ChangeContent>(content);
        // All deletions of a change block come before its additions, as in a unified diff.
        for (std::int64_t i = 0; i < change.deletions; ++i) {
          const auto& line = out.file.deletionLines.at(static_cast<std::size_t>(change.deletionLineIndex + i));
          out.rows.push_back({PatchDiffRow::Kind::deletion, {{withoutEnding(line), std::nullopt}}});
        }
        for (std::int64_t i = 0; i < change.additions; ++i) {
          const auto& line = out.file.additionLines.at(static_cast<std::size_t>(change.additionLineIndex + i));
          out.rows.push_back({PatchDiffRow::Kind::addition, {{withoutEnding(line), std::nullopt}}});
        }
      }
    }
  }
  return out;
}

std::vector<PatchDiffRow> PatchOperationDiff::coloured(const TolverDiffs::FileDiffMetadata& file,
                                                       TolverDiffsHighlight::GrammarRegistry& registry,
                                                       const TolverDiffsHighlight::Theme& theme) {
  TolverDiffs::BaseDiffOptions options;
  options.disableFileHeader = true;
  const auto events = TolverDiffsHighlight::highlightDiffUnified(file, registry, theme, options);
  std::vector<PatchDiffRow> rows;
  for (const auto& event : events) {
    const auto* line = std::get_if<TolverDiffsHighlight::StyledLine>(&event.kind);
    // Events that are not styled lines make no row.
    if (!line) continue;
    PatchDiffRow row;
    row.kind = line->kind == TolverDiffs::ParsedLine::Kind::addition   ? PatchDiffRow::Kind::addition
               : line->kind == TolverDiffs::ParsedLine::Kind::deletion ? PatchDiffRow::Kind::deletion
                                                                       : PatchDiffRow::Kind::context;
    for (const auto& token : line->tokens) {
      // Font style is a bit set: 2 is bold, 1 is italic, so 3 gives both.
      row.runs.push_back({withoutEnding(token.text), token.foreground, (token.fontStyle.rawValue & 2) != 0,
                          (token.fontStyle.rawValue & 1) != 0});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orvek
