#pragma once

// Prose and code of one message text, as the block parser reads it (App/Markdown/MarkdownBlock.h).

#include <string>
#include <string_view>
#include <vector>

#include "App/Markdown/LargeBuffers.h"

namespace orvek {

struct FormattedTextSegment;
// The segments of one text. A long text's list keeps its storage for the next split (LargeBuffers).
using FormattedTextSegments = std::vector<FormattedTextSegment, LargeBufferAllocator<FormattedTextSegment>>;
// The lines of a text as a parse reads them.
using MarkdownLines = std::vector<std::string_view, LargeBufferAllocator<std::string_view>>;

struct FormattedTextSegment {
  // For code: the code without its fence line and without an info line of letters and digits.
  std::string content;
  // Text that stood between a pair of fence markers.
  bool isCode = false;

  // Cuts the text into prose and code, starting and ending with prose (but ending with code when a fence is never
  // closed); never empty. Code is a fenced block (three or more backticks or tildes on a line of their own, closed
  // by a line of at least as many of the same character), an indented block (four columns past its container,
  // after a blank line or a block that is no paragraph), or the text between two "```" that stand elsewhere in a
  // line. Quote markers are read first, so code in a block quote leaves the quote without them.
  static FormattedTextSegments split(std::string_view text);
  friend bool operator==(const FormattedTextSegment&, const FormattedTextSegment&) = default;
};

}  // namespace orvek
