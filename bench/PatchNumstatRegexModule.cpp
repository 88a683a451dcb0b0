// libpatch_numstat_regex.so: the regular expressions of patch_numstat_tool, with Qt Core under them (see
// PatchNumstatRegex.h). Linked with -Bsymbolic, so its calls of platform::Regex stay in it whatever the loading
// program defines.

#include "PatchNumstatRegex.h"

#include "TolverDiffs/Constants/HalvetRegex.h"

extern "C" __attribute__((visibility("default"))) const orvek::bench::patchregex::Entry* orvekPatchNumstatRegexEntry() {
  namespace H = TolverDiffs::HalvetRegex;
  static const orvek::bench::patchregex::Entry entry{
      .mboxFromLine = &H::mboxFromLine,
      .hunkHeader = &H::hunkHeader,
      .fileHeader = &H::fileHeader,
      .gitFileHeader = &H::gitFileHeader,
      .gitDiffHeader = &H::gitDiffHeader,
      .indexLine = &H::indexLine,
      .firstMatch = [](const platform::Regex& re, std::string_view text, std::size_t from) { return re.firstMatch(text, from); },
      .forEachMatch = [](const platform::Regex& re, std::string_view text,
                         const std::function<bool(const platform::RegexMatch&)>& f) { re.forEachMatch(text, f); },
      .group = [](const platform::RegexMatch& m, std::string_view text, std::size_t i) { return m.group(text, i); },
  };
  return &entry;
}
