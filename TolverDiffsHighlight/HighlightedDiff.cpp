/*
 * Turns one file's diff into rows of coloured tokens, either whole (highlightDiffUnified,
 * highlightDiffSplit) or line by line (DiffLineStyler). Both forms pick a grammar from the file's
 * language and tokenize each side from its top, because a line's tokens depend on the state the
 * line above left. When both sides have lines, an unchanged old line borrows the new side's tokens
 * if the tokenizer enters both in an equal state. Tokens are then cut out of the line text and
 * matched against the theme. tokenizeBothSides and DiffLineStyler::State hold the same walk, so a
 * change to one belongs in the other too.
 */
#include "TolverDiffsHighlight/HighlightedDiff.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "TolverDiffs/Language.h"
#include "TolverDiffs/LineIteration.h"
#include "TolverDiffsHighlight/TextUnits.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace TolverDiffsHighlight {

using TolverDiffs::ParsedLine;

std::string lineTextWithoutEnding(const std::string& line) {
  // The two-byte ending has to be tested first, since the "\n" test alone would leave the "\r" on
  // the line. One ending goes at most: "a\r\n" gives "a", and "a\n\n" gives "a\n".
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return line.substr(0, line.size() - 2);
  if (!line.empty() && line.back() == '\n') return line.substr(0, line.size() - 1);
  return line;
}

std::optional<std::vector<std::vector<Token>>> tokenizeFileLines(const std::vector<std::string>& lines,
                                                                 CompiledGrammar* grammar) {
  // No grammar gives nullopt, while a side without lines gives an empty table, so callers can tell
  // the two apart.
  if (!grammar) return std::nullopt;
  std::vector<std::vector<Token>> out;
  if (lines.empty()) return out;
  std::string text;
  for (const auto& l : lines) {
    text += lineTextWithoutEnding(l);
    // Each line gets exactly one "\n", also a last line that had none, so "\r\n" and "\n" files
    // tokenize alike and line k of the text is lines[k].
    text += '\n';
  }
  out = grammar->tokenizeLines(text);
  // Forces one entry per input line, so the table can be indexed with the same index as `lines`.
  out.resize(lines.size());
  return out;
}

namespace {

// Byte offsets of UTF-16 offsets (clamped to the text; an offset inside a surrogate pair maps to the pair's start).
// Tokens come in order, so each lookup resumes where the previous one stopped instead of walking from the start.
class Utf16Cursor {
 public:
  // Holds a reference, so the text must outlive the cursor.
  explicit Utf16Cursor(const std::string& text) : text_(text) {}

  // For a text of "a", a four-byte character outside the BMP and "b", the UTF-16 offsets 0, 1, 2,
  // 3, 4 give the bytes 0, 1, 1, 5, 6. Offset 2 lies inside the surrogate pair and falls back to
  // byte 1.
  std::size_t byteOffset(std::int64_t utf16) {
    // A lookup behind the current place starts over from the top, so tokens out of order cost time
    // but still get the right offset.
    if (utf16 < units_) {
      units_ = 0;
      byte_ = 0;
    }
    while (byte_ < text_.size() && units_ < utf16) {
      std::size_t next = byte_;
      char32_t c = text::decodeAt(text_, next);
      std::int64_t w = c > 0xFFFF ? 2 : 1;
      // Stops before a character that would step over the offset, so a cut never lands inside a
      // UTF-8 sequence.
      if (units_ + w > utf16) break;
      units_ += w;
      byte_ = next;
    }
    return byte_;
  }

 private:
  const std::string& text_;
  std::int64_t units_ = 0;  // UTF-16 offset of byte_
  std::size_t byte_ = 0;
};

// Folds ASCII letters only; other bytes must match exactly.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

namespace {

// The theme's answers for the scope paths of one diff's tokens, by path: the tokens of a file share few paths, and
// the tokens (which hold their paths) outlive the highlighting call that uses the memo.
class StyleMemo {
 public:
  explicit StyleMemo(const Theme& theme) : theme_(theme) {}
  // The key is the address of the path's head, not its content. Two equal paths at different
  // addresses are matched twice, but an address freed and used again would return the style of the
  // old path, so the tokens must stay alive as long as the memo.
  TokenStyle style(const ScopeList& scopes) {
    const ScopeStack* head = scopes.head();
    if (const auto it = styles_.find(head); it != styles_.end()) return it->second;
    return styles_.emplace(head, theme_.matchScopeNames(scopes)).first->second;
  }

 private:
  const Theme& theme_;
  std::unordered_map<const ScopeStack*, TokenStyle> styles_;
};

// Declared ahead because styledTokens, outside this namespace block, calls it before its
// definition. `memo` may be null, and then the theme is asked again for each token.
std::vector<StyledToken> styledTokensWith(const std::string& text, const std::vector<Token>& tokens, const Theme& theme,
                                          StyleMemo* memo);

}  // namespace

std::vector<StyledToken> styledTokens(const std::string& text, const std::vector<Token>& tokens, const Theme& theme) {
  return styledTokensWith(text, tokens, theme, nullptr);
}

namespace {

std::vector<StyledToken> styledTokensWith(const std::string& text, const std::vector<Token>& tokens, const Theme& theme,
                                          StyleMemo* memo) {
  std::vector<StyledToken> out;
  // Without tokens the whole text becomes one token of the default style, even when the text is
  // empty. A line that has tokens but no text gives an empty list instead, because each token is
  // clamped away below.
  if (tokens.empty()) {
    auto d = theme.defaultTokenStyle();
    out.push_back(StyledToken{text, d.foreground, std::nullopt, d.fontStyle});
    return out;
  }
  const auto len = static_cast<std::int64_t>(text::utf16Length(text));
  Utf16Cursor cursor(text);
  for (const auto& t : tokens) {
    // Clamps the token to the text, in UTF-16 units. With a text of length 2, a token 0..3 becomes
    // 0..2, and a token 2..3 becomes 2..2 and is dropped.
    const std::int64_t s = std::max<std::int64_t>(t.startIndex, 0);
    const std::int64_t e = std::min(t.endIndex, len);
    if (s >= e) continue;
    // The start is looked up before the end, so the cursor only moves forward while the tokens are
    // in order.
    const std::size_t bs = cursor.byteOffset(s);
    const std::size_t be = cursor.byteOffset(e);
    const TokenStyle style = memo ? memo->style(t.scopes) : theme.matchScopeNames(t.scopes);
    std::optional<std::string> background = style.background;
    // A background equal to the theme's own is left unset, so a renderer can let the row's colour
    // show through.
    if (background && equalsIgnoringCase(*background, theme.bg)) background.reset();
    out.push_back(StyledToken{text.substr(bs, be - bs), style.foreground, background, style.fontStyle});
  }
  return out;
}

}  // namespace

namespace {

// Whether two tokenizer states tokenize the next line alike: the same rules, end patterns and scopes all the way
// down (positions inside a line are reset at each line start).
bool sameState(const StateStack* a, const StateStack* b) {
  while (a && b) {
    // From a shared node on, the rest of both chains is the same, so the walk can stop. States
    // that continue from one another's side meet here at once.
    if (a == b) return true;
    if (a->depth != b->depth || a->ruleId != b->ruleId || a->endRule != b->endRule ||
        a->beginRuleCapturedEOL != b->beginRuleCapturedEOL || !(a->nameScopesList == b->nameScopesList) ||
        !(a->contentNameScopesList == b->contentNameScopesList)) {
      return false;
    }
    a = a->parent.get();
    b = b->parent.get();
  }
  // At least one chain has ended here: the states are equal only if both ended together.
  return a == b;
}

// Marks the old and new lines that the file's hunks change (1), leaving the unchanged ones 0.
void markChangedLines(const TolverDiffs::FileDiffMetadata& file, std::vector<char>& deleted, std::vector<char>& added) {
  // Marks the part of start..start+count that lies inside the list: start -2 with count 5 marks 0,
  // 1 and 2. A count of zero or less marks nothing. Comparing k - start with count avoids the sum
  // start + count, which could overflow for large parsed values.
  const auto mark = [](std::vector<char>& marks, std::int64_t start, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(marks.size());
    for (std::int64_t k = std::max<std::int64_t>(start, 0); k < size && count > 0 && k - start < count; ++k) {
      marks[static_cast<std::size_t>(k)] = 1;
    }
  };
  for (const auto& hunk : file.hunks) {
    for (const auto& content : hunk.hunkContent) {
      if (const auto* change = std::get_if<TolverDiffs::ChangeContent>(&content)) {
        mark(deleted, change->deletionLineIndex, change->deletions);
        mark(added, change->additionLineIndex, change->additions);
      }
    }
  }
}

// Both sides' tokens (an old line that takes the new side's tokens is left empty and named in `oldFromNew`),
// tokenizing the unchanged old lines only where the tokenizer state differs from the new side's
// at the same line: an unchanged line entered in an equal state yields the same tokens and an equal end state, so it
// takes the new side's tokens and continues from the new side's state. The changed lines come from the hunks; the
// unchanged lines of both sides pair up in order, and a pair whose texts differ is tokenized on its own.
struct BothSides {
  std::vector<std::vector<Token>> oldTokens;
  std::vector<std::vector<Token>> newTokens;
  std::vector<std::int64_t> oldFromNew;  // per old line: the new line whose tokens it takes, or -1
};

BothSides tokenizeBothSides(const TolverDiffs::FileDiffMetadata& file, CompiledGrammar& grammar) {
  const auto& oldLines = file.deletionLines;
  const auto& newLines = file.additionLines;
  std::vector<char> deleted(oldLines.size(), 0), added(newLines.size(), 0);
  markChangedLines(file, deleted, added);
  std::vector<std::vector<Token>> newTokens(newLines.size());
  // before[j] is the state that enters new line j and before[j + 1] the one that leaves it, hence
  // the extra entry for the state after the last line.
  std::vector<StateStackRef> before(newLines.size() + 1);
  StateStackRef state = grammar.getInitialStack();
  for (std::size_t j = 0; j < newLines.size(); ++j) {
    before[j] = state;
    auto result = grammar.tokenizeLine(lineTextWithoutEnding(newLines[j]), state);
    newTokens[j] = std::move(result.tokens);
    state = std::move(result.endState);
  }
  before[newLines.size()] = state;

  std::vector<std::vector<Token>> oldTokens(oldLines.size());
  std::vector<std::int64_t> oldFromNew(oldLines.size(), -1);
  // Both sides start from the grammar's initial state, so equal first lines can be shared.
  state = before[0];
  std::size_t j = 0;
  for (std::size_t i = 0; i < oldLines.size(); ++i) {
    if (!deleted[i]) {
      while (j < newLines.size() && added[j]) ++j;
      if (j < newLines.size()) {
        // The new line is used up even when the comparison below fails, otherwise all later
        // unchanged lines would pair one line off.
        const std::size_t paired = j++;
        if (sameState(state.get(), before[paired].get()) &&
            lineTextWithoutEnding(oldLines[i]) == lineTextWithoutEnding(newLines[paired])) {
          oldFromNew[i] = static_cast<std::int64_t>(paired);
          // The old walk jumps to the state after the shared line without tokenizing it. It now
          // holds the new side's own pointer, which makes the next sameState call quick.
          state = before[paired + 1];
          continue;
        }
      }
    }
    // Reached by deleted lines, by unchanged lines with no new line left to pair with, and by
    // pairs that differ in state or text.
    auto result = grammar.tokenizeLine(lineTextWithoutEnding(oldLines[i]), state);
    oldTokens[i] = std::move(result.tokens);
    state = std::move(result.endState);
  }
  return {std::move(oldTokens), std::move(newTokens), std::move(oldFromNew)};
}

// The lazy form of tokenizeBothSides (and, with one side empty, of tokenizeFileLines on each side): the same walk,
// stopped where the lines asked for end and resumed from there.
}  // namespace

struct DiffLineStyler::State {
  // File and theme are references and are not owned here; lines and colours are read from them at
  // each call.
  const TolverDiffs::FileDiffMetadata& file;
  const Theme& theme;
  std::shared_ptr<CompiledGrammar> grammar;
  StyleMemo memo;
  bool paired = false;  // both sides have lines: unchanged old lines may take the new side's tokens
  std::vector<char> deleted, added;
  // Sized once in the constructor and filled from the top, so these lists also keep alive the
  // scope paths whose addresses the memo uses as keys.
  std::vector<std::vector<Token>> newTokens, oldTokens;
  std::vector<StateStackRef> before;  // the state before each new line (one more: after the last) as far as tokenized
  // The lines before newDone and oldDone are finished; the counts only grow, and newState and
  // oldState are the states that enter the next line of each side.
  std::size_t newDone = 0, oldDone = 0;
  StateStackRef newState, oldState;
  std::size_t nextNew = 0;  // the old walk's place among the new lines
  std::vector<std::int64_t> oldFromNew;

  State(const TolverDiffs::FileDiffMetadata& f, GrammarRegistry& registry, const Theme& t) : file(f), theme(t), memo(t) {
    // A language given in the file's data wins over the one derived from its name.
    const std::string language = file.lang ? *file.lang : TolverDiffs::languageFromFileName(file.name);
    if (auto scope = scopeNameForLanguage(language)) grammar = registry.compiledGrammar(*scope);
    // Without a grammar the token tables and oldFromNew stay empty, so oldLine and newLine test
    // `grammar` before they index them.
    if (!grammar) return;
    paired = !file.deletionLines.empty() && !file.additionLines.empty();
    newTokens.resize(file.additionLines.size());
    oldTokens.resize(file.deletionLines.size());
    oldFromNew.assign(file.deletionLines.size(), -1);
    newState = grammar->getInitialStack();
    oldState = newState;
    // With one side empty there is nothing to pair: `deleted`, `added` and `before` stay empty, so
    // the walks test `paired` before they touch them.
    if (!paired) return;
    deleted.assign(file.deletionLines.size(), 0);
    added.assign(file.additionLines.size(), 0);
    markChangedLines(file, deleted, added);
    before.reserve(file.additionLines.size() + 1);
    // From here on `before` holds newDone + 1 states; tokenizeNew keeps this by adding one for
    // each line it finishes.
    before.push_back(newState);
  }

  // Tokenizes the new side's lines before `end`.
  void tokenizeNew(std::size_t end) {
    // `end` is exclusive and is clamped to the side's length. If those lines are already done, the
    // loop does nothing, so repeated requests cost no tokenizing.
    end = std::min(end, newTokens.size());
    for (; newDone < end; ++newDone) {
      auto result = grammar->tokenizeLine(lineTextWithoutEnding(file.additionLines[newDone]), newState);
      newTokens[newDone] = std::move(result.tokens);
      newState = std::move(result.endState);
      if (paired) before.push_back(newState);
    }
  }

  void tokenizeOld(std::size_t end) {
    end = std::min(end, oldTokens.size());
    const auto& newLines = file.additionLines;
    for (; oldDone < end; ++oldDone) {
      const std::size_t i = oldDone;
      if (paired && !deleted[i]) {
        while (nextNew < newLines.size() && added[nextNew]) ++nextNew;
        if (nextNew < newLines.size()) {
          const std::size_t pairedLine = nextNew++;
          // Must come before the reads below: it makes before[pairedLine], before[pairedLine + 1]
          // and the tokens the old line may borrow.
          tokenizeNew(pairedLine + 1);
          if (sameState(oldState.get(), before[pairedLine].get()) &&
              lineTextWithoutEnding(file.deletionLines[i]) == lineTextWithoutEnding(newLines[pairedLine])) {
            // Only the index is stored; the tokens are not copied, and oldTokens[i] stays empty.
            oldFromNew[i] = static_cast<std::int64_t>(pairedLine);
            oldState = before[pairedLine + 1];
            continue;
          }
        }
      }
      auto result = grammar->tokenizeLine(lineTextWithoutEnding(file.deletionLines[i]), oldState);
      oldTokens[i] = std::move(result.tokens);
      oldState = std::move(result.endState);
    }
  }

  // Styled results are not kept, so asking again cuts the text again, but the theme's answers come
  // from the memo.
  std::vector<StyledToken> styled(const std::string& line, const std::vector<Token>& tokens) {
    return styledTokensWith(lineTextWithoutEnding(line), tokens, theme, &memo);
  }
};

DiffLineStyler::DiffLineStyler(const TolverDiffs::FileDiffMetadata& file, GrammarRegistry& registry, const Theme& theme)
    : state_(std::make_unique<State>(file, registry, theme)) {}
// Defined here, where State is complete, because unique_ptr cannot delete an incomplete type.
DiffLineStyler::~DiffLineStyler() = default;

bool DiffLineStyler::hasGrammar() const { return state_->grammar != nullptr; }

std::optional<std::vector<StyledToken>> DiffLineStyler::oldLine(std::size_t index) {
  auto& s = *state_;
  if (index >= s.file.deletionLines.size()) return std::nullopt;
  static const std::vector<Token> none;
  if (!s.grammar) return s.styled(s.file.deletionLines[index], none);
  // The end is exclusive, so index + 1 includes the line asked for.
  s.tokenizeOld(index + 1);
  const auto from = s.oldFromNew[index];
  // A borrowed line has an empty entry in oldTokens; reading that one would style it as plain
  // text.
  return s.styled(s.file.deletionLines[index], from >= 0 ? s.newTokens[static_cast<std::size_t>(from)] : s.oldTokens[index]);
}

std::optional<std::vector<StyledToken>> DiffLineStyler::newLine(std::size_t index) {
  auto& s = *state_;
  if (index >= s.file.additionLines.size()) return std::nullopt;
  static const std::vector<Token> none;
  if (!s.grammar) return s.styled(s.file.additionLines[index], none);
  // The new side never depends on the old one, so no old line is tokenized here.
  s.tokenizeNew(index + 1);
  return s.styled(s.file.additionLines[index], s.newTokens[index]);
}

namespace {

// What both layouts need before they walk the rows. The token tables are nullopt without a
// grammar. The decoration maps are keyed by 0-based line index, not by the line number shown.
struct Prepared {
  std::optional<std::vector<std::vector<Token>>> oldTokens;
  std::optional<std::vector<std::vector<Token>>> newTokens;
  std::vector<std::int64_t> oldFromNew;  // see tokenizeBothSides; empty when every old line has its own tokens
  std::map<std::int64_t, TolverDiffs::DiffDecorations> oldDecorations;
  std::map<std::int64_t, TolverDiffs::DiffDecorations> newDecorations;
  std::vector<TolverDiffs::DiffLineEvent> rows;
};

Prepared prepare(const TolverDiffs::FileDiffMetadata& file, GrammarRegistry& registry,
                 const TolverDiffs::BaseDiffOptions& options, TolverDiffs::IterationDiffStyle style) {
  Prepared p;
  const std::string language = file.lang ? *file.lang : TolverDiffs::languageFromFileName(file.name);
  std::shared_ptr<CompiledGrammar> grammar;
  if (auto scope = scopeNameForLanguage(language)) grammar = registry.compiledGrammar(*scope);
  // Sharing tokens needs lines on both sides. A file with only added or only deleted lines, or
  // without a grammar, goes through tokenizeFileLines, and oldFromNew stays empty.
  if (grammar && !file.deletionLines.empty() && !file.additionLines.empty()) {
    auto both = tokenizeBothSides(file, *grammar);
    p.oldTokens = std::move(both.oldTokens);
    p.newTokens = std::move(both.newTokens);
    p.oldFromNew = std::move(both.oldFromNew);
  } else {
    p.oldTokens = tokenizeFileLines(file.deletionLines, grammar.get());
    p.newTokens = tokenizeFileLines(file.additionLines, grammar.get());
  }

  const auto oldCount = static_cast<std::int64_t>(file.deletionLines.size());
  const auto newCount = static_cast<std::int64_t>(file.additionLines.size());
  for (const auto& hunk : file.hunks) {
    for (const auto& content : hunk.hunkContent) {
      const auto* change = std::get_if<TolverDiffs::ChangeContent>(&content);
      if (!change) continue;
      // Changed lines pair up by position within their block. With 3 deletions and 5 additions,
      // three pairs are compared and the last two additions get no word ranges. The lower bound of
      // 0 covers negative counts.
      const std::int64_t n = std::max<std::int64_t>(0, std::min(change->deletions, change->additions));
      for (std::int64_t j = 0; j < n; ++j) {
        // Indexes come from parsed input: guard the sums against overflow and the ranges against the line lists.
        if (change->deletionLineIndex > std::numeric_limits<std::int64_t>::max() - j ||
            change->additionLineIndex > std::numeric_limits<std::int64_t>::max() - j)
          break;
        const std::int64_t oi = change->deletionLineIndex + j;
        const std::int64_t ni = change->additionLineIndex + j;
        // Skips the pair instead of ending the loop, because a negative start can still reach
        // valid lines: from -1, j = 1 gives index 0.
        if (oi < 0 || ni < 0 || oi >= oldCount || ni >= newCount) continue;
        // Compared without line endings, so the ranges refer to the same text that is styled, and
        // a change from "\r\n" to "\n" alone marks no words.
        auto d = TolverDiffs::inlineLineDiff(lineTextWithoutEnding(file.deletionLines[static_cast<std::size_t>(oi)]),
                                             lineTextWithoutEnding(file.additionLines[static_cast<std::size_t>(ni)]),
                                             TolverDiffs::DecorationMode::word);
        p.oldDecorations[oi] = TolverDiffs::DiffDecorations{d.deletions, {}};
        p.newDecorations[ni] = TolverDiffs::DiffDecorations{{}, d.additions};
      }
    }
  }
  TolverDiffs::IterateOverDiffOptions it;
  it.diffStyle = style;
  it.startingLine = 0;
  // No limit on the rows: the whole file's diff is asked for.
  it.totalLines = std::numeric_limits<std::int64_t>::max();
  it.expandedHunks = options.resolvedExpandedHunks();
  it.collapsedContextThreshold = 1;
  p.rows = TolverDiffs::diffLineEvents(file, it);
  return p;
}

// The text is a copy, but `tokens` points into the tables of a Prepared, which must outlive this
// and must not be resized meanwhile.
struct SideLine {
  std::string text;
  const std::vector<Token>* tokens = nullptr;  // none: no grammar
};

// Text and tokens are checked against their own lists, so an index outside them gives empty text
// or null tokens instead of a read out of range.
SideLine sideLine(const std::vector<std::string>& lines, const std::optional<std::vector<std::vector<Token>>>& table,
                  std::int64_t index) {
  SideLine s;
  if (index >= 0 && index < static_cast<std::int64_t>(lines.size()))
    s.text = lineTextWithoutEnding(lines[static_cast<std::size_t>(index)]);
  if (table && index >= 0 && index < static_cast<std::int64_t>(table->size()))
    s.tokens = &(*table)[static_cast<std::size_t>(index)];
  return s;
}

// An old line, with the new side's tokens when it takes them.
SideLine oldSideLine(const TolverDiffs::FileDiffMetadata& file, const Prepared& p, std::int64_t index) {
  SideLine s = sideLine(file.deletionLines, p.oldTokens, index);
  if (index >= 0 && index < static_cast<std::int64_t>(p.oldFromNew.size())) {
    const auto from = p.oldFromNew[static_cast<std::size_t>(index)];
    if (from >= 0 && p.newTokens && from < static_cast<std::int64_t>(p.newTokens->size())) {
      s.tokens = &(*p.newTokens)[static_cast<std::size_t>(from)];
    }
  }
  return s;
}

std::optional<TolverDiffs::DiffDecorations> decorationAt(const std::map<std::int64_t, TolverDiffs::DiffDecorations>& m,
                                                         std::int64_t index) {
  auto it = m.find(index);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Null tokens become the empty list, for which styledTokensWith returns the whole text as one
// token of the default style.
StyledLine makeLine(StyleMemo& memo, const SideLine& side, const Theme& theme, ParsedLine::Kind kind,
                    std::optional<std::int64_t> oldNumber, std::optional<std::int64_t> newNumber,
                    std::optional<TolverDiffs::DiffDecorations> decorations) {
  static const std::vector<Token> none;
  return StyledLine{styledTokensWith(side.text, side.tokens ? *side.tokens : none, theme, &memo), kind, oldNumber, newNumber,
                    std::move(decorations)};
}

}  // namespace

std::vector<HighlightedDiffEvent> highlightDiffUnified(const TolverDiffs::FileDiffMetadata& file,
                                                       GrammarRegistry& registry, const Theme& theme,
                                                       const TolverDiffs::BaseDiffOptions& options) {
  std::vector<HighlightedDiffEvent> out;
  if (!options.disableFileHeader) out.push_back({FileHeaderEvent{}});
  Prepared p = prepare(file, registry, options, TolverDiffs::IterationDiffStyle::unified);
  // Declared after `p`, whose tokens own the paths the memo is keyed by, so the memo goes first.
  StyleMemo memo(theme);
  // Numbers the separators put out, not the hunks: one before the first row gets 0, and one after
  // the last row then gets the next free number.
  std::int64_t separator = 0;
  for (const auto& row : p.rows) {
    if (row.collapsedBefore > 0) out.push_back({HunkSeparatorEvent{separator++, row.collapsedBefore}});
    if (row.type == TolverDiffs::DiffLineEventType::change) {
      // A change row gives one line: the deletion if it has one, otherwise the addition. The
      // number of the other side stays unset.
      if (row.deletionLine) {
        const auto& d = *row.deletionLine;
        out.push_back({makeLine(memo, oldSideLine(file, p, d.lineIndex), theme, ParsedLine::Kind::deletion,
                                d.lineNumber, std::nullopt, decorationAt(p.oldDecorations, d.lineIndex))});
      } else if (row.additionLine) {
        const auto& a = *row.additionLine;
        out.push_back({makeLine(memo, sideLine(file.additionLines, p.newTokens, a.lineIndex), theme, ParsedLine::Kind::addition,
                                std::nullopt, a.lineNumber, decorationAt(p.newDecorations, a.lineIndex))});
      }
    } else {
      // A context row shows the new side's text and tokens with both line numbers, and falls back
      // to the old side only when the row has no new line.
      if (row.additionLine) {
        const auto& a = *row.additionLine;
        std::optional<std::int64_t> oldNumber;
        if (row.deletionLine) oldNumber = row.deletionLine->lineNumber;
        out.push_back({makeLine(memo, sideLine(file.additionLines, p.newTokens, a.lineIndex), theme, ParsedLine::Kind::context,
                                oldNumber, a.lineNumber, std::nullopt)});
      } else if (row.deletionLine) {
        const auto& d = *row.deletionLine;
        out.push_back({makeLine(memo, oldSideLine(file, p, d.lineIndex), theme, ParsedLine::Kind::context,
                                d.lineNumber, std::nullopt, std::nullopt)});
      }
    }
    if (row.collapsedAfter > 0) out.push_back({HunkSeparatorEvent{separator++, row.collapsedAfter}});
  }
  return out;
}

std::vector<HighlightedDiffSplitEvent> highlightDiffSplit(const TolverDiffs::FileDiffMetadata& file,
                                                          GrammarRegistry& registry, const Theme& theme,
                                                          const TolverDiffs::BaseDiffOptions& options) {
  std::vector<HighlightedDiffSplitEvent> out;
  if (!options.disableFileHeader) out.push_back({FileHeaderEvent{}});
  Prepared p = prepare(file, registry, options, TolverDiffs::IterationDiffStyle::split);
  StyleMemo memo(theme);
  std::int64_t separator = 0;
  for (const auto& row : p.rows) {
    if (row.collapsedBefore > 0) out.push_back({HunkSeparatorEvent{separator++, row.collapsedBefore}});
    const bool changed = row.type == TolverDiffs::DiffLineEventType::change;
    // Either side may stay unset, as for an addition with no deletion beside it, which leaves a
    // gap on the left.
    StyledDiffPair pair;
    if (row.deletionLine) {
      const auto& d = *row.deletionLine;
      // Unlike the unified layout, a context row here shows each side's own text, and each side
      // carries only its own line number. Word ranges are looked up for change rows only.
      pair.left = makeLine(memo, oldSideLine(file, p, d.lineIndex), theme,
                           changed ? ParsedLine::Kind::deletion : ParsedLine::Kind::context, d.lineNumber, std::nullopt,
                           changed ? decorationAt(p.oldDecorations, d.lineIndex) : std::nullopt);
    }
    if (row.additionLine) {
      const auto& a = *row.additionLine;
      pair.right = makeLine(memo, sideLine(file.additionLines, p.newTokens, a.lineIndex), theme,
                            changed ? ParsedLine::Kind::addition : ParsedLine::Kind::context, std::nullopt, a.lineNumber,
                            changed ? decorationAt(p.newDecorations, a.lineIndex) : std::nullopt);
    }
    out.push_back({std::move(pair)});
    // Uses the same counter as the separator before a row, so the indexes rise in output order.
    if (row.collapsedAfter > 0) out.push_back({HunkSeparatorEvent{separator++, row.collapsedAfter}});
  }
  return out;
}

}  // namespace TolverDiffsHighlight
