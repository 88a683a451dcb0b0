/*
 * Compiles the fixed patterns when they are first asked for and hands out shared references to
 * them. Each accessor keeps its regex in a function-local static, so later calls cost no
 * compilation. Patterns built with kLines may match at line starts inside a longer text.
 */
#include "TolverDiffs/Constants/HalvetRegex.h"

#include "Platform/Regex.h"
#include "Platform/Failure.h"

#include <cstdio>
#include <cstdlib>

namespace TolverDiffs::HalvetRegex {

namespace {

// Has no return after the catch, so it relies on fatalError not coming back.
const platform::Regex& compileOrDie(const char* pattern, unsigned options) {
  try {
    // Owned for the life of the process.
    return *new platform::Regex(pattern, options);
  } catch (const platform::RegexError& e) {
    platform::fatalError(std::string("fixed pattern does not compile: ") + e.what());
  }
}

constexpr unsigned kLines = platform::Regex::anchorsMatchLines;

}  // namespace

const platform::Regex& commitSplit() {
  static const platform::Regex& re = compileOrDie(R"((?=^From [a-f0-9]+ .+$))", kLines);
  return re;
}

const platform::Regex& mboxFromLine() {
  // The day field takes "5", " 5" and "15"; the object id must have 40 or 64 digits.
  static const platform::Regex& re = compileOrDie(
      R"(^From [0-9a-f]{40}(?:[0-9a-f]{24})? [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]?[0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\r?$)", 0);
  return re;
}

const platform::Regex& gitDiffSplit() {
  static const platform::Regex& re = compileOrDie(R"((?=^diff --git))", kLines);
  return re;
}

const platform::Regex& unifiedDiffSplit() {
  static const platform::Regex& re = compileOrDie(R"((?=^---\s+\S))", kLines);
  return re;
}

const platform::Regex& hunkSplit() {
  static const platform::Regex& re = compileOrDie(R"((?=^@@ ))", kLines);
  return re;
}

const platform::Regex& hunkHeader() {
  // "@@ -3 +4,2 @@ foo" gives groups 3, unset, 4, 2 and foo; a count left out stays unset.
  static const platform::Regex& re = compileOrDie(R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(?: (.*))?)", kLines);
  return re;
}

const platform::Regex& lineSplit() {
  static const platform::Regex& re = compileOrDie(R"((?<=\n))", 0);
  return re;
}

const platform::Regex& fileHeader() {
  // The name stops at a tab, which cuts off a timestamp after it.
  static const platform::Regex& re = compileOrDie(R"(^(---|\+\+\+)\s+([^\t\r\n]+))", 0);
  return re;
}

const platform::Regex& gitFileHeader() {
  static const platform::Regex& re = compileOrDie(R"(^(---|\+\+\+)\s+[ab]\/([^\t\r\n]+))", 0);
  return re;
}

const platform::Regex& gitDiffHeader() {
  // A quoted path fills group 1 or 3, a bare one group 2 or 4, so callers must look at both of a
  // pair.
  static const platform::Regex& re = compileOrDie(R"re(^diff --git (?:"a\/(.+?)"|a\/(.+?)) (?:"b\/(.+?)"|b\/(.+?))$)re", 0);
  return re;
}

const platform::Regex& indexLine() {
  static const platform::Regex& re = compileOrDie(R"(^index ([0-9a-f]+)\.\.([0-9a-f]+)(?: (\d+))?$)", platform::Regex::caseInsensitive);
  return re;
}
}  // namespace TolverDiffs::HalvetRegex
