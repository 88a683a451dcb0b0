// Patches: any text parses into patches (or throws) without crashing, and as its repaired form does; so does trimming
// context. Every line that may be a header line reads by hand as the header patterns read it.

#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "TolverDiffs/Constants/HalvetRegex.h"
#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchParserInternal.h"
#include "TolverDiffs/PatchTools.h"
#include "fuzz/FuzzSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace TolverDiffs;

std::optional<std::pair<std::size_t, std::size_t>> range(const platform::RegexMatch& m, std::size_t group) {
  if (auto r = m.range(group)) return std::make_pair(r->begin, r->end);
  return std::nullopt;
}

void checkHeaderLine(std::string_view line) {
  const std::string_view t = platform::trimmed(line);
  if (line.starts_with("diff --git")) {
    const auto got = detail::matchGitDiffHeader(t);
    const auto m = HalvetRegex::gitDiffHeader().firstMatch(t);
    orvekfuzz::check(got.has_value() == m.has_value(), "diff --git line matched otherwise");
    if (m) {
      orvekfuzz::check(got->oldQuoted == range(*m, 1) && got->oldPlain == range(*m, 2) && got->newQuoted == range(*m, 3) &&
                           got->newPlain == range(*m, 4),
                       "diff --git names read otherwise");
    }
  }
  if (line.starts_with("---") || line.starts_with("+++")) {
    for (const bool isGit : {true, false}) {
      const auto got = detail::matchFileHeader(line, isGit);
      const auto m = (isGit ? HalvetRegex::gitFileHeader() : HalvetRegex::fileHeader()).firstMatch(line);
      orvekfuzz::check(got.has_value() == m.has_value(), "file header line matched otherwise");
      if (m) orvekfuzz::check(got->kind == *m->group(line, 1) && got->name == *m->group(line, 2), "file name read otherwise");
    }
  }
  std::string word(t.substr(0, 6));
  for (char& c : word) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (word == "index ") {
    const auto got = detail::matchIndexLine(t);
    const auto m = HalvetRegex::indexLine().firstMatch(t);
    orvekfuzz::check(got.has_value() == m.has_value(), "index line matched otherwise");
    if (m) {
      orvekfuzz::check(got->prevObjectId == *m->group(t, 1) && got->newObjectId == *m->group(t, 2) &&
                           got->mode == m->group(t, 3),
                       "index line read otherwise");
    }
  }
  if (line.starts_with("From ")) {
    orvekfuzz::check(detail::isMboxFromLine(line) == HalvetRegex::mboxFromLine().matches(detail::withoutTerminator(line)),
                     "mbox From line matched otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const std::uint8_t context = reader.byte();
  const std::string_view text = reader.rest();
  // Text with ill-formed bytes reads as its repaired form does: each patch that holds one is read from its repaired
  // copy, the others as they stand, cut where the repaired text is cut.
  const std::string repairedText = platform::repairedUtf8(text);
  for (const bool throwing : {false, true}) {
    std::optional<std::vector<ParsedPatch>> raw, fixed;
    bool rawFailed = false, fixedFailed = false;
    try {
      raw = TolverDiffs::parsePatchFiles(text, std::string("k"), throwing);
    } catch (const std::exception&) {
      rawFailed = true;
    }
    try {
      fixed = TolverDiffs::parsePatchFiles(repairedText, std::string("k"), throwing);
    } catch (const std::exception&) {
      fixedFailed = true;
    }
    orvekfuzz::check(rawFailed == fixedFailed && raw == fixed, "text with ill-formed bytes read otherwise than repaired");
  }
  try {
    (void)TolverDiffs::trimPatchContext(text, context % 8);
  } catch (const std::exception&) {
  }
  // The parser reads valid UTF-8 (the repaired text otherwise), a line at a time.
  std::string repaired;
  detail::PatchLineCursor lines(detail::validUtf8(text, repaired));
  std::string_view line;
  while (lines.next(line)) {
    try {
      checkHeaderLine(line);
    } catch (const platform::RegexLimitError&) {
      // The pattern gave up on this line (a long run its lazy groups try at every length): nothing to compare with.
    }
  }
  return 0;
}
