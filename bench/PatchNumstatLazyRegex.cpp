// patch_numstat_tool's side of its regular expressions: the patterns and searches the parser calls, each handed to
// libpatch_numstat_regex.so (PatchNumstatRegex.h), which is loaded from the tool's folder on the first call. The
// Regex objects are the module's; this file only passes them back to it.

#include "PatchNumstatRegex.h"

#include "TolverDiffs/Constants/HalvetRegex.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using orvek::bench::patchregex::Entry;

const Entry& load() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string path = (ec ? std::filesystem::path(".") : exe.parent_path()) / orvek::bench::patchregex::kModuleFile;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  using GetEntry = const Entry* (*)();
  const GetEntry get =
      handle ? reinterpret_cast<GetEntry>(dlsym(handle, orvek::bench::patchregex::kEntrySymbol)) : nullptr;
  const Entry* entry = get ? get() : nullptr;
  if (!entry) {
    const char* why = dlerror();
    std::fprintf(stderr, "patch_numstat_tool: cannot load %s: %s\n", path.c_str(), why ? why : "no entry");
    std::exit(1);
  }
  return *entry;
}

const Entry& entry() {
  static const Entry& e = load();
  return e;
}

}  // namespace

namespace TolverDiffs::HalvetRegex {

const platform::Regex& mboxFromLine() { return entry().mboxFromLine(); }
const platform::Regex& hunkHeader() { return entry().hunkHeader(); }
const platform::Regex& fileHeader() { return entry().fileHeader(); }
const platform::Regex& gitFileHeader() { return entry().gitFileHeader(); }
const platform::Regex& gitDiffHeader() { return entry().gitDiffHeader(); }
const platform::Regex& indexLine() { return entry().indexLine(); }

}  // namespace TolverDiffs::HalvetRegex

namespace platform {

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, std::size_t from) const {
  return entry().firstMatch(*this, text, from);
}

void Regex::forEachMatch(std::string_view text, const std::function<bool(const RegexMatch&)>& f) const {
  entry().forEachMatch(*this, text, f);
}

std::optional<std::string_view> RegexMatch::group(std::string_view text, std::size_t i) const {
  return entry().group(*this, text, i);
}

}  // namespace platform
