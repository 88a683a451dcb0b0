#pragma once

// The link targets of a message text; the age test of the Markdown repair's record comes with it.
//
//   markdownLinkURLs("See [docs](https://x.dev) and `[no](y)`");   // {"https://x.dev"}

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "App/Markdown/MarkdownRepair.h"  // isRecentRepair, the age test of the repair record

namespace orvek {

// The link URLs of the text's prose, in text order: fenced code is skipped, each prose piece is parsed as inline
// Markdown with white space kept and every link kept (relative ones too), and each run that carries a link adds its
// URL, so a link written twice, or one whose text is split into runs, is listed once per run. A piece that does not
// parse adds nothing.
std::vector<std::string> markdownLinkURLs(std::string_view text);

}  // namespace orvek
