#pragma once

// Link reference definitions and the references they resolve, read before the block parse.
//
// READMEs write badges and logos as references: "[![logo][logo-img]][site]" with "[logo-img]: https://..." and
// "[site]: https://..." lines further down. The inline parser reads one block at a time and so never sees the
// definitions; here they are read from the whole prose text, taken out of it, and every reference they resolve
// ("[text][label]", "[text][]", "[text]", the same with "!" for images) is written in the inline form the rest of
// the parse reads.

#include <optional>
#include <string>
#include <string_view>

#include "App/Markdown/FormattedTextSegment.h"

namespace orvek::MarkdownReferences {

// The text without its own definitions and with the references they resolve written inline; none when it holds no
// definition.
std::optional<std::string> resolvedAlone(std::string_view text);

// Writes each prose segment's content from its text as written (`prose`, by segment index): without the definitions
// it holds, and with the references that definitions anywhere in the prose resolve written inline.
void resolveSegments(FormattedTextSegments& segments, const MarkdownLines& prose);

}  // namespace orvek::MarkdownReferences
