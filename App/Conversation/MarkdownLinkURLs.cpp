/*
 * Splits a text into code and prose, parses the prose as inline Markdown and gathers the links of
 * the parsed runs.
 */
#include "App/Conversation/MarkdownLinkURLs.h"

#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/MarkdownInline.h"

namespace orvek {

std::vector<std::string> markdownLinkURLs(std::string_view text) {
  std::vector<std::string> urls;
  for (const auto& segment : FormattedTextSegment::split(text)) {
    if (segment.isCode) continue;
    const auto parsed = parseInline(segment.content, InlineParseOptions{.onlySafeLinks = false});
    if (!parsed) continue;
    for (const auto& run : parsed->runs) {
      // A run outside a link carries an empty string, which must not enter the list.
      if (!run.link.empty()) urls.push_back(run.link);
    }
  }
  return urls;
}

}  // namespace orvek
