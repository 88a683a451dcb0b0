#pragma once

// Word tokens: a line break (with an optional "\r" before it), a run of word characters, a run of white space
// other than "\r" and "\n", or any single other character. The tokens concatenate back to the text, and white
// space is compared exactly.

#include "TolverDiffs/TextDiff.h"

#include <memory>

namespace platform {
class Regex;
}

namespace TolverDiffs {

class WordsWithSpaceDiff : public Diff {
 public:
  WordsWithSpaceDiff();
  ~WordsWithSpaceDiff() override;

  std::vector<std::string> tokens(std::string_view text, const DiffOptions& options) const override;

  // The compiled word pattern.
  const platform::Regex& regex() const { return *regex_; }

 private:
  std::unique_ptr<platform::Regex> regex_;
};

const WordsWithSpaceDiff& sharedWordsWithSpaceDiff();

}  // namespace TolverDiffs
