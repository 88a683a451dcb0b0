#pragma once

// Compares two texts as token sequences with Myers' greedy O(ND) search (forward over diagonals, the furthest
// path per diagonal kept), and returns the runs of common, removed and added tokens in text order.
//
// Diff holds the search; its subclasses cut texts into characters (CharacterDiff), lines (LineDiff) or words
// with the white space between them (WordsWithSpaceDiff, in "TolverDiffs/WordDiff/WordsWithSpaceDiff.h").
// A character is an extended grapheme cluster. Strings compare equal when they are canonically equivalent.
//
// The search takes the common prefix off before it starts, sizes its diagonal table by the edit length reached
// and keeps the working storage of two searches between calls, whichever threads make them (very large storage is
// released after its call).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffs {

struct DiffOptions {
  bool ignoreCase = false;          // tokens also equal when their lowercase forms are
  bool ignoreWhitespace = false;    // lines: trimmed of white space and line breaks before comparing
  bool newlineIsToken = false;      // lines: every line break is a token of its own
  bool stripTrailingCr = false;     // lines: every "\r\n" becomes "\n" first
  bool ignoreNewlineAtEof = false;  // lines: a final "\n" of a token is disregarded when comparing
  bool oneChangePerToken = false;   // every token its own change instead of runs
  std::optional<std::int64_t> maxEditLength;  // bound on insertions plus deletions explored

  // All switches off, no edit bound.
  static const DiffOptions& standard();

  friend bool operator==(const DiffOptions&, const DiffOptions&) = default;
};

struct Change {
  std::string value;  // the run's tokens joined (old text for removed runs, new text otherwise)
  bool added = false;
  bool removed = false;
  std::int64_t count = 0;  // tokens in the run

  friend bool operator==(const Change&, const Change&) = default;
};

class Diff {
 public:
  Diff() = default;
  virtual ~Diff() = default;

  virtual std::string prepareInput(std::string_view text, const DiffOptions& options) const;
  // One token per character.
  virtual std::vector<std::string> tokens(std::string_view text, const DiffOptions& options) const;
  virtual std::vector<std::string> droppingEmptyTokens(std::vector<std::string> tokens) const;
  // Compares an old token with a new one. Agrees with equalityKey(): equal exactly when the keys are equal.
  virtual bool tokensEqual(std::string_view oldToken, std::string_view newToken, const DiffOptions& options) const;
  virtual std::string joinTokens(std::span<const std::string> tokens) const;
  virtual bool prefersLongerToken() const { return false; }
  virtual std::vector<Change> finishChanges(std::vector<Change> changes, const DiffOptions& options) const;

  // The whole comparison: prepare both texts, cut them into tokens, drop empty tokens, search.
  std::vector<Change> diff(std::string_view oldText, std::string_view newText, const DiffOptions& options) const;
  // diff() without the prepareInput step (the module functions' form; prepareInput changes nothing in the
  // classes here).
  std::vector<Change> diffWithoutPreparing(std::string_view oldText, std::string_view newText, const DiffOptions& options) const;
  // The search over two token arrays (old first). Reaching maxEditLength gives the empty list.
  std::vector<Change> diffTokens(const std::vector<std::string>& oldTokens, const std::vector<std::string>& newTokens,
                                 const DiffOptions& options) const;

 protected:
  // A form of the token such that two tokens are equal exactly when their keys are byte-equal. The search
  // compares keys (interned to integers), so a subclass that changes equality overrides this.
  virtual std::string equalityKey(std::string_view token, const DiffOptions& options) const;
  // True when equalityKey(token) would return the token unchanged (so the search can skip making it).
  virtual bool isOwnKey(std::string_view token, const DiffOptions& options) const;
  // The base rule: canonical equivalence, and with ignoreCase the lowercase forms.
  static std::string baseKey(std::string_view token, const DiffOptions& options);

  std::vector<Change> diffPrepared(std::string_view oldText, std::string_view newText, const DiffOptions& options) const;

  // One edit-script step of the final path, in text order.
  struct Component {
    std::int64_t count = 0;
    bool added = false;
    bool removed = false;
  };
  std::vector<Change> buildChanges(const std::vector<Component>& components, const std::vector<std::string>& newTokens,
                                   const std::vector<std::string>& oldTokens, const DiffOptions& options) const;
};

class CharacterDiff : public Diff {};

class LineDiff : public Diff {
 public:
  std::vector<std::string> tokens(std::string_view text, const DiffOptions& options) const override;
  bool tokensEqual(std::string_view oldToken, std::string_view newToken, const DiffOptions& options) const override;

 protected:
  std::string equalityKey(std::string_view token, const DiffOptions& options) const override;
  bool isOwnKey(std::string_view token, const DiffOptions& options) const override;
};

// Module functions over shared instances (made once, on first use).
std::vector<Change> characterDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options = DiffOptions::standard());
std::vector<Change> lineDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options = DiffOptions::standard());
// lineDiff with ignoreWhitespace forced on.
std::vector<Change> trimmedLineDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options = DiffOptions::standard());
std::vector<Change> wordsWithSpaceDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options = DiffOptions::standard());
// The search with character behaviour over ready-made tokens.
std::vector<Change> diffTokens(const std::vector<std::string>& oldTokens, const std::vector<std::string>& newTokens,
                               const DiffOptions& options = DiffOptions::standard());

const CharacterDiff& sharedCharacterDiff();
const LineDiff& sharedLineDiff();

}  // namespace TolverDiffs
