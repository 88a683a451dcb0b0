/*
 * Splits text into tokens with one compiled pattern and hands them to the diff inherited from the
 * base class. The free function goes through a single shared instance, so its calls reuse one
 * compiled pattern.
 */
#include "TolverDiffs/WordDiff/WordsWithSpaceDiff.h"

#include "Platform/Regex.h"
#include "Platform/Failure.h"

#include <cstdio>
#include <cstdlib>

namespace TolverDiffs {

namespace {
// Word characters: ASCII letters and digits, "_", the soft hyphen U+00AD (it sits inside words), and the Latin
// letter and modifier ranges.
constexpr const char* kWordPattern =
    "(\\r?\\n)|[a-zA-Z0-9_\u00AD\u00C0-\u00D6\u00D8-\u00F6\u00F8-\u02C6\u02C8-\u02D7\u02DE-\u02FF\u1E00-\u1EFF]+|"
    "[^\\S\\n\\r]+|[^a-zA-Z0-9_\u00AD\u00C0-\u00D6\u00D8-\u00F6\u00F8-\u02C6\u02C8-\u02D7\u02DE-\u02FF\u1E00-\u1EFF]";
}  // namespace

WordsWithSpaceDiff::WordsWithSpaceDiff() {
  try {
    regex_ = std::make_unique<platform::Regex>(kWordPattern);
  } catch (const platform::RegexError& e) {
    platform::fatalError(std::string("word pattern does not compile: ") + e.what());
  }
}

// Defined here because the header only forward-declares platform::Regex, and unique_ptr needs the
// complete type to delete it.
WordsWithSpaceDiff::~WordsWithSpaceDiff() = default;

std::vector<std::string> WordsWithSpaceDiff::tokens(std::string_view text, const DiffOptions&) const {
  std::vector<std::string> out;
  regex_->forEachMatch(text, [&](const platform::RegexMatch& m) {
    // Group 0 is the whole match, whichever alternative of the pattern took it.
    out.emplace_back(*m.group(text, 0));
    return true;
  });
  return out;
}

std::vector<Change> wordsWithSpaceDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options) {
  return sharedWordsWithSpaceDiff().diffWithoutPreparing(oldText, newText, options);
}

const WordsWithSpaceDiff& sharedWordsWithSpaceDiff() {
  // Built on the first call; the language makes this initialization happen once even when several
  // threads arrive together.
  static const WordsWithSpaceDiff instance;
  return instance;
}

}  // namespace TolverDiffs
