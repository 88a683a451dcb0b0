#pragma once

// The diff of one patch operation's old and new text, as one file diff: a single hunk that spans both texts, made
// with the line diff. The plain rows come first; colouring them with a grammar and theme is a second, slower step.
// Both steps keep no state and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Transcript/PatchDiffRow.h"
#include "TolverDiffs/DiffModel.h"

namespace TolverDiffsHighlight {
class GrammarRegistry;
class Theme;
}  // namespace TolverDiffsHighlight

namespace orvek {

struct PatchOperationDiff {
  TolverDiffs::FileDiffMetadata file;
  std::vector<PatchDiffRow> rows;

  // The diff of `oldText` to `newText` for a file named `path` (whose name chooses the language).
  static PatchOperationDiff make(std::string_view path, std::string_view oldText, std::string_view newText);
  // The unified text of that single-hunk diff, as git would write it.
  static std::string unifiedText(std::string_view path, std::string_view oldText, std::string_view newText);
  // The rows coloured by the file's grammar in the theme; the plain rows when the file has no grammar.
  static std::vector<PatchDiffRow> coloured(const TolverDiffs::FileDiffMetadata& file,
                                            TolverDiffsHighlight::GrammarRegistry& registry,
                                            const TolverDiffsHighlight::Theme& theme);
};

}  // namespace orvek
