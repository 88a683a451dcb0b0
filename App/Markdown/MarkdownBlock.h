#pragma once

// The Markdown engine of message text, block level.
//
//   auto segments = FormattedTextSegment::split(text);                 // prose and fenced code
//   auto blocks = MarkdownBlock::parseResolved(segments[0].content);  // headings, paragraphs, lists, tables, ...
//   auto pieces = blocks[j].inlineTexts(j);                            // the inline texts drawn, with their ids
//
// A small line-oriented dialect, not CommonMark's block structure: indentation never nests, lists end at a blank
// line, and tables, images and rules are recognised line by line. Where a construct is read at all, it is read as
// CommonMark (with GitHub's tables) reads it: fenced and indented code, ATX and setext headings, thematic breaks,
// "1." and "1)" items. Pure functions, safe on any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Markdown/FormattedTextSegment.h"
#include "App/Markdown/LargeBuffers.h"

namespace orvek {

// The body rows of a table. Only tables have them, so they are held behind one pointer and every other block
// keeps its record small: a long text of short blocks makes one record per line. Reads like the vector of rows.
class MarkdownTableRows {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  MarkdownTableRows() = default;
  MarkdownTableRows(Rows rows) : rows_(rows.empty() ? nullptr : std::make_unique<Rows>(std::move(rows))) {}
  MarkdownTableRows(const MarkdownTableRows& other)
      : rows_(other.rows_ ? std::make_unique<Rows>(*other.rows_) : nullptr) {}
  MarkdownTableRows(MarkdownTableRows&&) noexcept = default;
  MarkdownTableRows& operator=(const MarkdownTableRows& other) {
    if (this != &other) rows_ = other.rows_ ? std::make_unique<Rows>(*other.rows_) : nullptr;
    return *this;
  }
  MarkdownTableRows& operator=(MarkdownTableRows&&) noexcept = default;

  const Rows& get() const { return rows_ ? *rows_ : none(); }
  operator const Rows&() const { return get(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const std::vector<std::string>& operator[](std::size_t row) const { return get()[row]; }
  Rows::const_iterator begin() const { return get().begin(); }
  Rows::const_iterator end() const { return get().end(); }
  friend bool operator==(const MarkdownTableRows& a, const MarkdownTableRows& b) { return a.get() == b.get(); }

 private:
  static const Rows& none();
  std::unique_ptr<Rows> rows_;
};

struct MarkdownBlock;
// The blocks of one prose text. A long text's list keeps its storage for the next parse (LargeBuffers).
using MarkdownBlockList = std::vector<MarkdownBlock, LargeBufferAllocator<MarkdownBlock>>;
struct MarkdownBlock {
  enum class Kind : std::uint8_t {
    heading,
    paragraph,
    blockquote,
    bulletList,
    orderedList,
    table,
    image,
    horizontalRule,
  };

  Kind kind = Kind::paragraph;
  int level = 0;                    // heading: 1-6; image: the length of the alt text at the start of `text`
  std::string text;                 // heading, paragraph, blockquote; image: the alt text, then the source
  std::vector<std::string> items;   // bulletList, orderedList; table: the header cells
  MarkdownTableRows rows;           // table body rows

  // An image's alt text and source, views into `text`.
  std::string_view alt() const { return std::string_view(text).substr(0, static_cast<std::size_t>(level)); }
  std::string_view source() const { return std::string_view(text).substr(static_cast<std::size_t>(level)); }

  static MarkdownBlock heading(int level, std::string text);
  static MarkdownBlock paragraph(std::string text);
  static MarkdownBlock blockquote(std::string text);
  static MarkdownBlock bulletList(std::vector<std::string> items);
  static MarkdownBlock orderedList(std::vector<std::string> items);
  static MarkdownBlock table(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows);
  static MarkdownBlock image(std::string alt, std::string source);
  static MarkdownBlock horizontalRule();

  const std::vector<std::string>& headers() const { return items; }

  // The blocks of one prose text. Link reference definitions ("[label]: destination") are taken out of the text and
  // the references they resolve, images inside links among them, are read as inline links and images.
  static MarkdownBlockList parse(std::string_view text);
  // The blocks of a prose segment's content as FormattedTextSegment::split leaves it: its definitions are out and the
  // references they resolve written inline already, so the text is read as it stands (parse() of it reads the same
  // blocks, after looking once more for definitions that are not there).
  static MarkdownBlockList parseResolved(std::string_view text);

  // The inline pieces drawn for this block at position blockIndex of its list, as (id, text) in drawing order.
  // The texts are views into this block.
  std::vector<std::pair<std::int64_t, std::string_view>> inlineTexts(std::int64_t blockIndex) const;

  // Cells of one trimmed table line: "\|" is a pipe, code spans keep their pipes, outer pipes are dropped.
  static std::vector<std::string> tableCells(std::string_view line);
  static bool isTableStart(const MarkdownLines& lines, std::size_t index);
  // The item text of a trimmed "- x" / "* x" / "+ x" line.
  static std::optional<std::string_view> bulletItem(std::string_view line);
  // The item text of a trimmed "12. x" or "12) x" line (any number characters before the delimiter).
  static std::optional<std::string_view> orderedItem(std::string_view line);
  // A paragraph, split around the images it holds that are not inside a link.
  static void appendParagraph(std::string_view text, MarkdownBlockList& blocks);

  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

// The column count of a table: the larger of the header count and the longest body row.
std::size_t markdownTableColumnCount(const MarkdownBlock& table);
// Characters (grapheme clusters) of a text; ASCII text is counted without decoding.
std::size_t markdownCharacterCount(std::string_view text);
// Sum of the character counts of every header and body cell.
std::size_t markdownTableCharacterTotal(const MarkdownBlock& table);

// makeCountedKey(prefix, separator, value, count) = prefix + separator + value + ":" + count, numbers in decimal.
std::string makeCountedKey(std::string_view prefix, std::string_view separator, std::int64_t value,
                           std::int64_t count);

}  // namespace orvek
