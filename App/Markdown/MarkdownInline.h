#pragma once

// Inline Markdown: the text of one block (a heading, paragraph, quote, list item or table cell) turned into
// attributed runs.
//
// parseInline() applies CommonMark's inline rules (backslash escapes, entity and numeric references, code spans,
// emphasis and strong emphasis by delimiter runs, links, images and autolinks, strikethrough with one or two
// tildes, line breaks) and keeps white space as written: line breaks and runs of spaces survive. Link reference
// definitions are block syntax, so "[text][ref]" and "[text]" stay text; raw HTML stays text as written.
//
// render() is what the views show: the pre-pass (prepare) protects code spans, link syntax and raw HTML and turns
// bare addresses (http and https URLs, "www." addresses and e-mail addresses, ended as GitHub's Markdown ends them)
// and commit hashes into links, then parseInline() runs with only http, https, mailto and commit links kept as links;
// a link to any other scheme (or a relative one) keeps its text and loses the link.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// One stretch of text with the same attributes. Offsets are UTF-8 byte offsets into MarkdownAttributedText::text.
struct MarkdownRun {
  enum Style : std::uint8_t { emphasis = 1, strong = 2, code = 4, strikethrough = 8 };

  std::size_t start = 0;
  std::size_t length = 0;
  std::uint8_t styles = 0;
  std::string link;       // link destination, empty for none
  std::string imageURL;   // for the alt text of an inline image
  friend bool operator==(const MarkdownRun&, const MarkdownRun&) = default;
};

struct MarkdownAttributedText {
  std::string text;
  std::vector<MarkdownRun> runs;  // cover text in order, without gaps

  // The characters without attributes.
  const std::string& plainText() const { return text; }
  // Plain text with no attributes.
  static MarkdownAttributedText plain(std::string text);
  friend bool operator==(const MarkdownAttributedText&, const MarkdownAttributedText&) = default;
};

struct InlineParseOptions {
  // When set, only safe destinations and links to VM files stay links; links with any other scheme (and relative
  // links that name no file) keep their text but carry no link.
  bool onlySafeLinks = true;
};

// Nothing when the text is not valid UTF-8 (the caller shows it unprocessed).
std::optional<MarkdownAttributedText> parseInline(std::string_view markdown, InlineParseOptions options = {});

// True for http, https and mailto destinations and the app's own commit links.
bool isSafeLinkDestination(std::string_view url);
// True for a link to a file on the VM: a "sandbox:" link with a path, or a non-empty link without a scheme that
// does not begin with "#", "?", "//", "/api/" or "/c/". The message's file handler opens these.
bool isVMFileLinkDestination(std::string_view url);
// What text shows as a link: a safe destination or a VM file.
inline bool isShownLinkDestination(std::string_view url) {
  return isSafeLinkDestination(url) || isVMFileLinkDestination(url);
}

// Sets a commit link on every code span of `text` that carries no link and is, as a whole, a commit hash (`abc1234`
// between backticks); hashes in prose are linked in the Markdown source instead.
void linkifyCommitHashes(MarkdownAttributedText& text);

namespace MarkdownInline {

// The attributed string shown for one block text (pre-pass, inline parse, commit links); never fails.
MarkdownAttributedText render(std::string_view text);
// The pre-pass: the text with bare addresses and commit hashes outside code spans, link syntax and raw HTML written
// as links.
std::string prepare(std::string_view text);
// Bare addresses and commit hashes of prose written as links. A URL ends at white space or one of ] > ` " <;
// trailing punctuation (? ! . , : * _ ~ ' " ;), an entity-like "&name;" and closing parentheses without an opening
// partner stay outside. "www." addresses link to http, e-mail addresses to mailto.
std::string autolink(std::string_view text);
// Start of the next run of exactly `length` backticks at or after `from`, or nothing.
std::optional<std::size_t> closingBacktickRun(std::string_view text, std::size_t from, std::size_t length);
// Past the backtick run at `from` and the code span it opens when a run of its length closes it, else past the run
// alone. `unclosed` remembers the lengths that found no closing run: none is found further on either (a long text of
// unpaired backticks would otherwise be searched to its end at each of them).
using UnclosedBacktickRuns = std::array<bool, 64>;
std::size_t pastCodeSpan(std::string_view text, std::size_t from, UnclosedBacktickRuns& unclosed);

}  // namespace MarkdownInline

}  // namespace orvek
