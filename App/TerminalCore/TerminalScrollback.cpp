/*
 * Packs screen lines into shared blocks of 32-bit words and finds them again through a ring of
 * entries, each holding a block index and a word offset. Storing a line first drops the oldest one
 * if the ring is full, then reserves words, fills them, counts the line in its block and appends
 * the entry. Per-block line counts decide when a block can be reused: an emptied block goes to the
 * free list unless it is the one being written, which is rewound on the next reservation. Readers
 * walk the packed words directly, without a copy.
 */
#include "App/TerminalCore/TerminalScrollback.h"

#include <algorithm>
#include <cstring>

namespace orvek {

namespace {

// A block holds 64 Ki words (256 KiB): a few hundred lines of a typical width.
constexpr std::uint32_t kBlockWords = 64 * 1024;
constexpr std::uint32_t kRightHalf = 0xFFFFFFFFu;

// Cell flags live in the free high bits of the foreground colour's type byte (libvterm uses its low three bits).
constexpr std::uint32_t kTypeMask = 0x07;
constexpr std::uint32_t kBold = 1u << 3;
constexpr std::uint32_t kItalic = 1u << 4;
constexpr std::uint32_t kInverse = 1u << 5;
constexpr std::uint32_t kWide = 1u << 6;
constexpr std::uint32_t kMore = 1u << 7;
constexpr std::uint32_t kHidden = 1u << 3;  // in the background colour's type byte

static_assert(sizeof(VTermColor) == 4, "a colour is packed into one word");

// Assembling the word byte by byte puts the colour's first byte, its type, in the low eight bits
// on any byte order; the cell flags are then ORed into that byte.
std::uint32_t packColor(const VTermColor& color) {
  unsigned char b[4];
  std::memcpy(b, &color, 4);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Masking the type byte removes the cell flags: type 0x01 stored with bold and wide is 0x49, and
// 0x49 & 0x07 gives 0x01 back.
VTermColor unpackColor(std::uint32_t word) {
  const unsigned char b[4] = {static_cast<unsigned char>(word & kTypeMask), static_cast<unsigned char>(word >> 8),
                              static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  VTermColor color;
  std::memcpy(&color, b, 4);
  return color;
}

static_assert(sizeof(VTermScreenCellAttrs) == sizeof(std::uint32_t), "a cell's attributes fit one word");

// Where the attributes a line keeps sit in the word of a cell's attribute bit-fields.
struct AttrBits {
  std::uint32_t bold, italic, reverse, font, hiddenFont;
};

// The position of a bit-field within its word is up to the compiler, so it is found at run time:
// set one field in a zeroed struct and copy out the bytes.
template <typename Set>
std::uint32_t attrWord(Set set) {
  VTermScreenCellAttrs attrs{};
  set(attrs);
  std::uint32_t word = 0;
  std::memcpy(&word, &attrs, sizeof word);
  return word;
}

const AttrBits& attrBits() {
  static const AttrBits bits{
      attrWord([](VTermScreenCellAttrs& a) { a.bold = 1; }),
      attrWord([](VTermScreenCellAttrs& a) { a.italic = 1; }),
      attrWord([](VTermScreenCellAttrs& a) { a.reverse = 1; }),
      attrWord([](VTermScreenCellAttrs& a) { a.font = 15; }),
      attrWord([](VTermScreenCellAttrs& a) { a.font = TerminalScrollback::kHiddenFont; }),
  };
  return bits;
}

// An empty cell and the right half of a wide character never count as having further code points,
// whatever chars[1] holds. Both passes over the extras in push rely on this same test.
bool hasMore(const VTermScreenCell& cell) {
  return cell.chars[0] != 0 && cell.chars[0] != kRightHalf && cell.chars[1] != 0;
}

}  // namespace

TerminalScrollback::Cell TerminalScrollback::Line::Reader::next() {
  Cell cell;
  cell.ch = words_[0];
  const std::uint32_t fg = words_[1];
  cell.fg = unpackColor(fg);
  cell.bg = unpackColor(words_[2]);
  cell.bold = (fg & kBold) != 0;
  cell.italic = (fg & kItalic) != 0;
  cell.inverse = (fg & kInverse) != 0;
  cell.wide = (fg & kWide) != 0;
  cell.hidden = (words_[2] & kHidden) != 0;
  words_ += 3;
  // The runs of further code points lie behind all the cells, in cell order. Stepping over this
  // run and its closing 0 leaves extras_ at the run of the next flagged cell, which is why no cell
  // may be skipped.
  if (fg & kMore) {
    cell.more = extras_;
    while (*extras_ != 0) ++extras_;
    ++extras_;
  }
  return cell;
}

// A limit of 0 becomes 1, since the ring arithmetic divides by the limit.
TerminalScrollback::TerminalScrollback(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {
  ring_.reserve(limit_);
}

// Finds room for `words` consecutive words and fills in the entry's block and offset, but not the
// block's line count, which the caller raises once the line is final. The returned pointer may
// become stale at the next reservation.
std::uint32_t* TerminalScrollback::reserve(std::uint32_t words, Entry& entry) {
  if (!blocks_.empty()) {
    Block& current = blocks_[current_];
    if (current.lines == 0) current.used = 0;
    if (current.capacity - current.used >= words) {
      entry.block = current_;
      entry.offset = current.used;
      current.used += words;
      return current.words.get() + entry.offset;
    }
    // An emptied current block gets here only when it is too small. It goes on the free list and,
    // being last in, is taken straight back below and enlarged.
    if (current.lines == 0) freeBlocks_.push_back(current_);
  }
  std::uint32_t next = 0;
  if (!freeBlocks_.empty()) {
    next = freeBlocks_.back();
    freeBlocks_.pop_back();
  } else {
    next = static_cast<std::uint32_t>(blocks_.size());
    blocks_.emplace_back();
  }
  Block& block = blocks_[next];
  // A new block has capacity 0 and is allocated here. A line needing more than 65536 words, such
  // as 21846 cells at three words each, gets a block of exactly its size.
  if (block.capacity < words) {
    // Written before it is read: no need to clear it.
    block.capacity = std::max(kBlockWords, words);
    block.words = std::make_unique_for_overwrite<std::uint32_t[]>(block.capacity);
  }
  current_ = next;
  entry.block = next;
  entry.offset = 0;
  block.used = words;
  return block.words.get();
}

void TerminalScrollback::release(const Entry& entry) {
  Block& block = blocks_[entry.block];
  // The current block stays off the free list even when empty, because reserve rewinds it itself;
  // listing it here too could hand the same block out twice.
  if (--block.lines == 0 && entry.block != current_) {
    block.used = 0;
    freeBlocks_.push_back(entry.block);
  }
}

bool TerminalScrollback::dropOldestWhenFull() {
  if (count_ < limit_) return false;
  release(ring_[head_]);
  head_ = (head_ + 1) % limit_;
  --count_;
  return true;
}

void TerminalScrollback::append(const Entry& entry) {
  // Until the ring has grown to its limit, head_ is 0 and the slot is either the end or one left
  // by popNewest. Afterwards it wraps: with limit 4, head_ 3 and 3 lines, slot 6 becomes 2, the
  // one just vacated.
  std::size_t slot = head_ + count_;
  if (ring_.size() == limit_) slot %= limit_;
  if (slot == ring_.size()) {
    ring_.push_back(entry);
  } else {
    ring_[slot] = entry;
  }
  ++count_;
}

bool TerminalScrollback::push(const VTermScreenCell* cells, int count, std::uint16_t joins, int uniformFrom) {
  // Trailing blank cells are left out; most of a row usually is, so they are looked at four at a time.
  const VTermScreenCell* end = cells + std::max(count, 0);
  // If the first cell of the uniform stretch is blank, the whole stretch is, so it is skipped at
  // once. The loops below still trim blanks in front of it.
  if (uniformFrom >= 0 && uniformFrom < count && cells[uniformFrom].chars[0] == 0 &&
      VTERM_COLOR_IS_DEFAULT_BG(&cells[uniformFrom].bg)) {
    end = cells + uniformFrom;
  }
  // ORing the characters shows that all four are empty, ANDing the types that all four have the
  // default background; a coloured blank is kept. For 80 cells with 5 in use, this loop stops at 8
  // and the next one at 5.
  while (end - cells >= 4 && (end[-1].chars[0] | end[-2].chars[0] | end[-3].chars[0] | end[-4].chars[0]) == 0 &&
         (end[-1].bg.type & end[-2].bg.type & end[-3].bg.type & end[-4].bg.type & VTERM_COLOR_DEFAULT_BG) != 0) {
    end -= 4;
  }
  while (end != cells && end[-1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&end[-1].bg)) --end;
  const auto used = static_cast<std::uint32_t>(end - cells);

  // Dropping comes before reserving, so a block emptied by the oldest line can take this one, and
  // append finds a free slot.
  const bool dropped = dropOldestWhenFull();

  Entry entry;
  std::uint32_t* out = reserve(3 * used, entry);
  bool anyMore = false;
  const AttrBits bits = attrBits();
  const std::uint32_t styled = bits.bold | bits.italic | bits.reverse | bits.font;
  for (std::uint32_t i = 0; i < used; ++i) {
    const VTermScreenCell& cell = cells[i];
    std::uint32_t attrs = 0;
    std::memcpy(&attrs, &cell.attrs, sizeof attrs);
    std::uint32_t fg = packColor(cell.fg);
    // Most cells are one column of one code point in no style the line keeps: their colours go as they are.
    if (((attrs & styled) | static_cast<std::uint32_t>(cell.width ^ 1) | cell.chars[1]) == 0) {
      out[0] = cell.chars[0];
      out[1] = fg;
      out[2] = packColor(cell.bg);
      out += 3;
      continue;
    }
    fg |= (attrs & bits.bold) ? kBold : 0;
    fg |= (attrs & bits.italic) ? kItalic : 0;
    fg |= (attrs & bits.reverse) ? kInverse : 0;
    fg |= cell.width == 2 ? kWide : 0;
    if (hasMore(cell)) {
      fg |= kMore;
      anyMore = true;
    }
    out[0] = cell.chars[0];
    out[1] = fg;
    out[2] = packColor(cell.bg) | ((attrs & bits.font) == bits.hiddenFont ? kHidden : 0);
    out += 3;
  }
  std::uint32_t words = 3 * used;
  if (anyMore) {
    // Combining marks are rare: their code points follow the line's cells, each cell's run ended by a 0.
    std::uint32_t extra = 0;
    // Counts exactly what the writing loop below stores: a cell with two combining marks takes 3
    // words, the marks and the closing 0.
    for (std::uint32_t i = 0; i < used; ++i) {
      if (!hasMore(cells[i])) continue;
      for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && cells[i].chars[k] != 0; ++k) ++extra;
      ++extra;
    }
    Block* block = &blocks_[entry.block];
    if (block->capacity - block->used < extra) {
      // Move the line to a block with room for all of it.
      std::vector<std::uint32_t> packed(block->words.get() + entry.offset, block->words.get() + entry.offset + words);
      block->used = entry.offset;  // the line was the last thing written to the current block
      Entry moved;
      // If the current block holds no lines, this call may reallocate that very block, so the
      // cells had to be copied out first. It may also grow blocks_, so the block pointer is looked
      // up again afterwards.
      std::uint32_t* target = reserve(words + extra, moved);
      std::copy(packed.begin(), packed.end(), target);
      entry = moved;
      block = &blocks_[entry.block];
    } else {
      block->used += extra;
    }
    std::uint32_t* more = block->words.get() + entry.offset + words;
    for (std::uint32_t i = 0; i < used; ++i) {
      if (!hasMore(cells[i])) continue;
      for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && cells[i].chars[k] != 0; ++k) *more++ = cells[i].chars[k];
      *more++ = 0;
    }
    words += extra;
  }
  entry.cells = used;
  entry.words = words;
  entry.joins = joins;
  // Counted only now that the line has its final place; counting before a move would leave the old
  // block with a line that never gets released.
  ++blocks_[entry.block].lines;

  append(entry);
  return dropped;
}

// Blocks keep their memory for reuse. All but the current one go on the free list; reserve rewinds
// the current one because its line count is 0.
void TerminalScrollback::clear() {
  ring_.clear();
  head_ = 0;
  count_ = 0;
  freeBlocks_.clear();
  for (std::uint32_t i = 0; i < blocks_.size(); ++i) {
    blocks_[i].used = 0;
    blocks_[i].lines = 0;
    if (i != current_) freeBlocks_.push_back(i);
  }
}

TerminalScrollback::Line TerminalScrollback::line(std::size_t index) const {
  Line line;
  if (index >= count_) return line;
  // A valid index implies a non-empty ring, so the remainder is defined.
  const Entry& entry = ring_[(head_ + index) % ring_.size()];
  line.words_ = blocks_[entry.block].words.get() + entry.offset;
  line.cells_ = entry.cells;
  line.wordCount_ = entry.words;
  line.joins_ = entry.joins;
  return line;
}

// The words can be copied unchanged because a packed line holds no positions: its extras are found
// from the cell count alone. The source must belong to another scrollback, as dropping and
// reserving here may overwrite its words.
bool TerminalScrollback::pushCopy(const Line& line, std::uint16_t joins) {
  const bool dropped = dropOldestWhenFull();
  Entry entry;
  std::uint32_t* out = reserve(line.wordCount_, entry);
  if (line.wordCount_ > 0) std::copy_n(line.words_, line.wordCount_, out);
  entry.cells = static_cast<std::uint32_t>(line.cells_);
  entry.words = line.wordCount_;
  entry.joins = joins;
  ++blocks_[entry.block].lines;
  append(entry);
  return dropped;
}

void TerminalScrollback::Line::read(VTermScreenCell* cells, int count, const VTermScreenCell& blank) const {
  Reader reader(*this);
  const int n = std::min(count, static_cast<int>(cells_));
  for (int i = 0; i < n; ++i) {
    const Cell cell = reader.next();
    VTermScreenCell& out = cells[i];
    // Starting from `blank` gives the attributes that a packed line does not keep a defined value.
    out = blank;
    out.chars[0] = cell.ch;
    int k = 1;
    for (const std::uint32_t* m = cell.more; m && *m != 0 && k < VTERM_MAX_CHARS_PER_CELL; ++m) out.chars[k++] = *m;
    if (k < VTERM_MAX_CHARS_PER_CELL) out.chars[k] = 0;
    out.width = cell.wide ? 2 : 1;
    out.attrs.bold = cell.bold;
    out.attrs.italic = cell.italic;
    out.attrs.reverse = cell.inverse;
    out.attrs.font = cell.hidden ? kHiddenFont : 0;
    out.fg = cell.fg;
    out.bg = cell.bg;
  }
  for (int i = std::max(n, 0); i < count; ++i) cells[i] = blank;
}

// Entries refer to blocks by index, so the ring, the blocks, the free list and the current index
// must change hands together.
void TerminalScrollback::swap(TerminalScrollback& other) noexcept {
  std::swap(limit_, other.limit_);
  ring_.swap(other.ring_);
  std::swap(head_, other.head_);
  std::swap(count_, other.count_);
  blocks_.swap(other.blocks_);
  freeBlocks_.swap(other.freeBlocks_);
  std::swap(current_, other.current_);
}

bool TerminalScrollback::popNewest(VTermScreenCell* cells, int count, const VTermScreenCell& blank,
                                   std::uint16_t* joins) {
  if (count_ == 0) return false;
  const Entry entry = ring_[(head_ + count_ - 1) % ring_.size()];
  Line stored;
  stored.words_ = blocks_[entry.block].words.get() + entry.offset;
  stored.cells_ = entry.cells;
  stored.read(cells, count, blank);
  if (joins) *joins = entry.joins;

  --count_;
  Block& block = blocks_[entry.block];
  // Only a line at the very end of the current block gives its words back at once; elsewhere they
  // stay taken until the whole block is empty.
  if (entry.block == current_ && entry.offset + entry.words == block.used) block.used = entry.offset;
  release(entry);
  return true;
}

}  // namespace orvek
