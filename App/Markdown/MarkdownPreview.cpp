/*
 * Flattens Markdown into one line by walking its segments and their blocks in order and appending
 * each piece's words to a single growing string. Prose pieces are rendered inline first and only
 * the resulting characters kept, while code skips that step. A per-thread cache in front of this
 * serves repeated snippets.
 */
#include "App/Markdown/MarkdownPreview.h"

#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/MarkdownInline.h"

#include <unordered_map>
#include <vector>

namespace orvek {

namespace {

// Appends `text` to `out` with every run of white space as one space between words.
void appendWords(std::string& out, std::string_view text) {
  // Text already in `out` counts as a word before this one, so pieces from separate calls stay
  // apart: "a" then " b\n" gives "a b".
  bool gap = !out.empty();
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      gap = !out.empty();
      continue;
    }
    // The space is written only once another word follows, so trailing white space never reaches
    // `out`.
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
}

void appendInline(std::string& out, std::string_view text) { appendWords(out, MarkdownInline::render(text).text); }

}  // namespace

std::string markdownPreviewText(std::string_view markdown) {
  std::string out;
  for (const FormattedTextSegment& segment : FormattedTextSegment::split(markdown)) {
    if (segment.isCode) {
      // Code is not rendered inline, so a "*" or backtick in it stays as a character.
      appendWords(out, segment.content);
      continue;
    }
    for (const MarkdownBlock& block : MarkdownBlock::parseResolved(segment.content)) {
      switch (block.kind) {
        case MarkdownBlock::Kind::heading:
        case MarkdownBlock::Kind::paragraph:
        case MarkdownBlock::Kind::blockquote:
          appendInline(out, block.text);
          break;
        case MarkdownBlock::Kind::bulletList:
        case MarkdownBlock::Kind::orderedList:
        case MarkdownBlock::Kind::table:
          for (const std::string& item : block.items) appendInline(out, item);
          for (const auto& row : block.rows) {
            for (const std::string& cell : row) appendInline(out, cell);
          }
          break;
        case MarkdownBlock::Kind::image:
          appendInline(out, block.alt());
          break;
        case MarkdownBlock::Kind::horizontalRule:
          break;
      }
    }
  }
  return out;
}

std::string markdownSnippetText(const std::string& snippet) {
  thread_local std::unordered_map<std::string, std::string> plain;
  if (const auto it = plain.find(snippet); it != plain.end()) return it->second;
  // Bounds the memory each thread holds; callers get copies, so dropping every entry invalidates
  // no earlier result.
  if (plain.size() >= 1024) plain.clear();
  return plain.emplace(snippet, markdownPreviewText(snippet)).first->second;
}

}  // namespace orvek
