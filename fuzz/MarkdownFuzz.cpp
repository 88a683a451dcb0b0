// Markdown engine: no crash on any text; runs cover the rendered text exactly, a link is a safe destination or a file
// on the VM (never another scheme), segments alternate prose and code and hold at most twice the text (references
// resolve inline), closing a growing reply's open spans is stable, the capped head is a prefix of the text, and the
// one-line preview holds no line break and no white space at its ends or twice in a row.

#include <string>

#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/MarkdownInline.h"
#include "App/Markdown/MarkdownPreview.h"
#include "App/Markdown/MarkdownStreaming.h"
#include "App/Markdown/TextLayoutBudget.h"
#include "fuzz/FuzzSupport.h"

namespace {

void checkRuns(const orvek::MarkdownAttributedText& t) {
  std::size_t at = 0;
  for (const auto& run : t.runs) {
    orvekfuzz::check(run.start == at && run.length > 0, "runs leave a gap or overlap");
    orvekfuzz::check(run.link.empty() || orvek::isShownLinkDestination(run.link), "an unsafe link survived");
    at += run.length;
  }
  orvekfuzz::check(at == t.text.size(), "runs do not cover the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(orvekfuzz::text(data, size));
  std::size_t total = 0;
  const auto segments = orvek::FormattedTextSegment::split(text);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const auto& segment = segments[s];
    orvekfuzz::check(segment.isCode == (s % 2 == 1), "segments do not alternate prose and code");
    total += segment.content.size();
    if (segment.isCode) continue;
    // The views read the segment as it stands; another look for definitions finds none.
    const auto blocks = orvek::MarkdownBlock::parseResolved(segment.content);
    orvekfuzz::check(orvek::MarkdownBlock::parse(segment.content) == blocks,
                     "a split segment reads otherwise when parsed again");
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      for (const auto& [id, piece] : blocks[j].inlineTexts(static_cast<std::int64_t>(j))) {
        checkRuns(orvek::MarkdownInline::render(piece));
      }
    }
  }
  // The cut itself only drops bytes (fences, quote markers, indentation, definitions); resolving references writes
  // them inline at each use, which may at most double the text.
  orvekfuzz::check(total <= 2 * text.size(), "segments hold more than twice the text");
  if (auto parsed = orvek::parseInline(text, orvek::InlineParseOptions{.onlySafeLinks = true})) checkRuns(*parsed);
  // A growing reply's closed form keeps the text up to its last block's trailing white space, adds only markers and
  // is its own closed form.
  const std::string finished = orvek::MarkdownStreaming::finishOpenSpans(text);
  orvekfuzz::check(finished == orvek::MarkdownStreaming::finishOpenSpans(finished), "closing spans twice changes more");
  const auto capped = orvek::TextLayoutBudget::cap(text, 600);
  orvekfuzz::check(capped.head.size() <= text.size() && text.compare(0, capped.head.size(), capped.head) == 0,
                   "the capped head is not a prefix");
  const std::string preview = orvek::markdownPreviewText(text);
  orvekfuzz::check(preview.find_first_of("\r\n\t") == std::string::npos, "the preview holds a line break or tab");
  orvekfuzz::check(preview.empty() || (preview.front() != ' ' && preview.back() != ' '), "the preview is not trimmed");
  orvekfuzz::check(preview.find("  ") == std::string::npos, "the preview holds two spaces in a row");
  return 0;
}
