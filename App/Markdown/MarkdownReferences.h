#pragma once

// Link reference definitions and the references they resolve, read before the block parse.
//
// READMEs write badges and logos as references: "[![logo][logo-img]][site]" with "[logo-img]: https://..." and
// "[site]: https://..." lines further down. The inline parser reads one block at a time and so never sees the
// definitions; here they are read from the whole prose text, taken out of it, and every reference they resolve
// ("[text][label]", "[text][]", "[text]", the same with "!" for images) is written in the inline form the rest of
// the parse reads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "App/Markdown/MarkdownBlock.h"

namespace orvek::MarkdownReferences {

// Label keys (the label's blanks collapsed to single spaces, its ASCII letters in lower case) to destinations.
using Definitions = std::unordered_map<std::string, std::string>;

// The text without its definitions (each line of one left blank), the definitions added to `definitions` (the first
// definition of a label wins); none when the text holds no definition.
std::optional<std::string> take(std::string_view text, Definitions& definitions);

// The text without its own definitions and with the references they resolve written inline; none when it holds no
// definition.
std::optional<std::string> resolvedAlone(std::string_view text);

// Writes each prose segment's content: its text as written (`prose`, by segment index), less the definitions taken
// out of it (`bodies`, by segment index, for the segments that held any) and with the references that any of the
// `definitions` resolves written inline. Hands every segment to `made` (when set) in order once its content is
// written.
void resolveSegments(FormattedTextSegments& segments, const MarkdownLines& prose, const Definitions& definitions,
                     std::vector<std::pair<std::size_t, std::string>>& bodies, const FormattedTextSegment::Made& made);

}  // namespace orvek::MarkdownReferences
