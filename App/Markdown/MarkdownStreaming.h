#pragma once

// A reply that is still being written: its last block may end inside a span whose closing delimiter has not
// arrived yet ("4. **Cancel the s"). The inline parser leaves such a delimiter as text, so the reader would see the
// markers until the rest arrives. finishOpenSpans() gives the text as it will read once the span is closed: the
// missing closers of the last block's open emphasis, strong emphasis, strikethrough and code spans are written at
// its end (before trailing white space), and an opener with nothing after it yet is left out.
//
//   const std::string shown = MarkdownStreaming::finishOpenSpans(streamedSoFar);
//
// Text inside an unclosed code fence, and text whose spans are all closed, comes back unchanged. Pure; any thread.

#include <string>
#include <string_view>

namespace orvek::MarkdownStreaming {

std::string finishOpenSpans(std::string_view text);

}  // namespace orvek::MarkdownStreaming
