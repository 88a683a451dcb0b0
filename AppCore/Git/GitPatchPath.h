#pragma once

// File names as git writes them in patch headers ("diff --git", "---", "+++"): plain when that reads back the same,
// else in git's C-style quoting, so that a patch written for any path parses back to that path.

#include <string>
#include <string_view>

namespace orvek {

namespace GitPatchPath {

// Whether the name must be quoted: it holds a double quote, a backslash or a control character, or begins or ends
// with white space (which a reader trims from a plain name).
bool needsQuoting(std::string_view name);
// prefix + path ("a/src/x.c"), quoted as a whole when needed ("\"a/tab\\there.c\"").
std::string headerName(std::string_view prefix, std::string_view path);

}  // namespace GitPatchPath

}  // namespace orvek
