#pragma once

// What patch_numstat_tool's regular expressions module (libpatch_numstat_regex.so, beside the tool) hands the tool.
// The parser reads the common header forms by hand and runs a pattern only for the rare ones (quoted or non-ASCII
// names, a hunk header that the plain reading leaves open); the patterns run on Qt Core, whose loading costs more than
// a few megabytes of patches take to parse, so the tool keeps them and Qt Core in the module and loads it the first
// time a pattern is used (bench/PatchNumstatLazyRegex.cpp). Every function here is the module's own code.

#include "Platform/Regex.h"

#include <functional>
#include <optional>
#include <string_view>

namespace orvek::bench::patchregex {

struct Entry {
  // The parser's patterns, as TolverDiffs::HalvetRegex compiles them.
  const platform::Regex& (*mboxFromLine)();
  const platform::Regex& (*hunkHeader)();
  const platform::Regex& (*fileHeader)();
  const platform::Regex& (*gitFileHeader)();
  const platform::Regex& (*gitDiffHeader)();
  const platform::Regex& (*indexLine)();
  // The searches the parser makes on them.
  std::optional<platform::RegexMatch> (*firstMatch)(const platform::Regex&, std::string_view text, std::size_t from);
  void (*forEachMatch)(const platform::Regex&, std::string_view text,
                       const std::function<bool(const platform::RegexMatch&)>& f);
  std::optional<std::string_view> (*group)(const platform::RegexMatch&, std::string_view text, std::size_t i);
};

// The module's one exported function, which returns its entry.
inline constexpr const char* kEntrySymbol = "orvekPatchNumstatRegexEntry";
inline constexpr const char* kModuleFile = "libpatch_numstat_regex.so";

}  // namespace orvek::bench::patchregex
