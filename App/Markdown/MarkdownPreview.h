#pragma once

// A Markdown text as one line of plain text, for the places that preview a message in a line or two (a sidebar row,
// a palette entry): what the formatted text would show, without its markers. Headings, paragraphs, quotes, list
// items and table cells give their text without emphasis, code, link or heading markers; an image gives its alt
// text; fenced code gives its code without the fences and the language word; a rule gives nothing. White space,
// line breaks included, runs together into single spaces.
//
//   row.subtitle = markdownPreviewText(conversation.snippet);   // "build log: network diagram let value0 = 1"
//   card.snippet = markdownSnippetText(*conversation.snippet);  // the same, kept for the next paint

#include <string>
#include <string_view>

namespace orvek {

std::string markdownPreviewText(std::string_view markdown);

// markdownPreviewText of a stored snippet, for lists that draw their rows often: each text is worked out once (on
// each thread). Search marks in it (\x02 … \x03) stay around the words they mark.
std::string markdownSnippetText(const std::string& snippet);

}  // namespace orvek
