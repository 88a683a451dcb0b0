#pragma once

// Styled diff lines: one file of a parsed diff cut into coloured tokens per row, for the unified and the split
// layout, with word-level change ranges on paired changed lines.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TolverDiffs/DiffModel.h"
#include "TolverDiffs/DisplayOptions.h"
#include "TolverDiffs/InlineDecorations.h"
#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Grammar.h"
#include "TolverDiffsHighlight/Theme.h"

namespace TolverDiffsHighlight {

struct StyledToken {
  std::string text;
  std::optional<std::string> foreground;
  std::optional<std::string> background;  // only when it differs from the theme's background
  FontStyle fontStyle;
  friend bool operator==(const StyledToken&, const StyledToken&) = default;
};

struct StyledLine {
  std::vector<StyledToken> tokens;
  TolverDiffs::ParsedLine::Kind kind = TolverDiffs::ParsedLine::Kind::context;
  std::optional<std::int64_t> oldLineNumber;
  std::optional<std::int64_t> newLineNumber;
  std::optional<TolverDiffs::DiffDecorations> inlineDecorations;
  friend bool operator==(const StyledLine&, const StyledLine&) = default;
};

struct HunkSeparatorEvent {
  std::int64_t index = 0;
  std::int64_t collapsedCount = 0;
  friend bool operator==(const HunkSeparatorEvent&, const HunkSeparatorEvent&) = default;
};

struct FileHeaderEvent {
  friend bool operator==(const FileHeaderEvent&, const FileHeaderEvent&) = default;
};

struct HighlightedDiffEvent {
  using Kind = std::variant<HunkSeparatorEvent, StyledLine, FileHeaderEvent>;
  Kind kind;
  friend bool operator==(const HighlightedDiffEvent&, const HighlightedDiffEvent&) = default;
};

struct StyledDiffPair {
  std::optional<StyledLine> left;
  std::optional<StyledLine> right;
  friend bool operator==(const StyledDiffPair&, const StyledDiffPair&) = default;
};

struct HighlightedDiffSplitEvent {
  using Kind = std::variant<HunkSeparatorEvent, StyledDiffPair, FileHeaderEvent>;
  Kind kind;
  friend bool operator==(const HighlightedDiffSplitEvent&, const HighlightedDiffSplitEvent&) = default;
};

std::vector<HighlightedDiffEvent> highlightDiffUnified(const TolverDiffs::FileDiffMetadata& file,
                                                       GrammarRegistry& registry, const Theme& theme,
                                                       const TolverDiffs::BaseDiffOptions& options);
std::vector<HighlightedDiffSplitEvent> highlightDiffSplit(const TolverDiffs::FileDiffMetadata& file,
                                                          GrammarRegistry& registry, const Theme& theme,
                                                          const TolverDiffs::BaseDiffOptions& options);

// Both sides' styled tokens of one file diff, made a line at a time as they are asked for, equal to what
// highlightDiffUnified and highlightDiffSplit give each line. Each side is tokenized from its top, as far as the lines
// asked for need: asking for a line far down tokenizes the lines above it first (once), and styles only the lines
// asked for. The file, registry and theme must outlive it; one thread at a time.
class DiffLineStyler {
 public:
  DiffLineStyler(const TolverDiffs::FileDiffMetadata& file, GrammarRegistry& registry, const Theme& theme);
  ~DiffLineStyler();
  DiffLineStyler(const DiffLineStyler&) = delete;
  DiffLineStyler& operator=(const DiffLineStyler&) = delete;

  // Whether the file's language has a grammar: without one every line is one token of the default style.
  bool hasGrammar() const;
  // The styled tokens of the old (deletion side) or new (addition side) line at `index` (0-based); none past the end.
  std::optional<std::vector<StyledToken>> oldLine(std::size_t index);
  std::optional<std::vector<StyledToken>> newLine(std::size_t index);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One token array per line (line endings removed), tokenized in order as one text; none without a grammar.
std::optional<std::vector<std::vector<Token>>> tokenizeFileLines(const std::vector<std::string>& lines,
                                                                 CompiledGrammar* grammar);
std::vector<StyledToken> styledTokens(const std::string& text, const std::vector<Token>& tokens, const Theme& theme);

// The text of a side's line without its line ending ("\r\n" or "\n"; a lone "\r" stays).
std::string lineTextWithoutEnding(const std::string& line);

}  // namespace TolverDiffsHighlight
