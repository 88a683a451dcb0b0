#pragma once

// The lines that scrolled off the top of a terminal screen, newest last, up to a fixed number of lines.
//
// Output floods push a line per line feed, so storing one must be cheap. Each line is packed to what a screen snapshot
// needs (the first code point, both colours, bold, italic, inverse, hidden, the wide flag; further code points of a
// cell only when it has them) with its trailing blank cells left out, three 32-bit words per cell. Lines are written
// one after the other into large blocks of words; a block whose lines have all fallen off is reused for new lines, so a
// terminal that keeps scrolling allocates nothing and touches no fresh memory once its scrollback is full.
//
// A line also keeps whether it continues the line before it (the text ran past the last column there rather than
// ending in a line break), as the number of cells of the line before that belong to the text, so the emulator can
// wrap the text again at another width.

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvek {

class TerminalScrollback {
 public:
  // The core's alternative font that marks hidden text (the emulator sets no other).
  static constexpr unsigned kHiddenFont = 9;

  // A stored cell, read through the line it belongs to.
  struct Cell {
    std::uint32_t ch = 0;  // the first code point; 0 when empty, 0xFFFFFFFF for the right half of a wide character
    VTermColor fg{};
    VTermColor bg{};
    bool bold = false;
    bool italic = false;
    bool inverse = false;
    bool hidden = false;
    bool wide = false;
    const std::uint32_t* more = nullptr;  // further code points of the cell, 0-terminated; null when none
  };

  // A stored line; valid until the scrollback is next changed.
  class Line {
   public:
    std::size_t size() const { return cells_; }
    // The cells of the line before that this one continues; 0 when it starts a line of text of its own.
    std::uint16_t joins() const { return joins_; }
    // The line as `count` core cells (padded with `blank`, or cut).
    void read(VTermScreenCell* cells, int count, const VTermScreenCell& blank) const;
    // Cells must be read in order from the first (further code points are found by walking the line).
    class Reader {
     public:
      explicit Reader(const Line& line) : words_(line.words_), extras_(line.words_ + 3 * line.cells_) {}
      Cell next();

     private:
      const std::uint32_t* words_;
      const std::uint32_t* extras_;
    };

   private:
    friend class TerminalScrollback;
    const std::uint32_t* words_ = nullptr;
    std::size_t cells_ = 0;
    std::uint32_t wordCount_ = 0;  // cells and further code points together
    std::uint16_t joins_ = 0;
  };

  explicit TerminalScrollback(std::size_t limit);
  TerminalScrollback(const TerminalScrollback&) = delete;
  TerminalScrollback& operator=(const TerminalScrollback&) = delete;

  std::size_t size() const { return count_; }
  std::size_t limit() const { return limit_; }

  // Stores a line of `count` cells as libvterm hands it over, continuing the one before it by `joins` of its cells
  // (0: it does not); at the limit the oldest line falls off (returns true). `uniformFrom`, when below `count`, is a
  // column from which every cell of the line is the same.
  bool push(const VTermScreenCell* cells, int count, std::uint16_t joins = 0, int uniformFrom = -1);
  // Stores a copy of a line of another scrollback as it is packed, continuing the one before it by `joins` cells.
  bool pushCopy(const Line& line, std::uint16_t joins);
  // Line `index`, 0 being the oldest.
  Line line(std::size_t index) const;
  // Moves the newest line back into `cells` (`count` of them, padded with `blank`), with what it continues of the
  // line before it in `joins` when given; false when there is none.
  bool popNewest(VTermScreenCell* cells, int count, const VTermScreenCell& blank, std::uint16_t* joins = nullptr);
  // Drops every line.
  void clear();
  // Exchanges the lines of two scrollbacks of the same limit.
  void swap(TerminalScrollback& other) noexcept;

 private:
  struct Block {
    std::unique_ptr<std::uint32_t[]> words;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    std::uint32_t lines = 0;
  };
  struct Entry {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;  // in words
    std::uint32_t cells = 0;
    std::uint32_t words = 0;  // cells and further code points together
    std::uint16_t joins = 0;
  };

  std::uint32_t* reserve(std::uint32_t words, Entry& entry);
  void release(const Entry& entry);
  // Drops the oldest line when the ring holds its limit; true when one went.
  bool dropOldestWhenFull();
  // Puts `entry` after the newest line.
  void append(const Entry& entry);

  std::size_t limit_;
  std::vector<Entry> ring_;  // `limit_` entries once full; the oldest at head_
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::vector<Block> blocks_;
  std::vector<std::uint32_t> freeBlocks_;
  std::uint32_t current_ = 0;  // the block being written; blocks_ is empty until the first line
};

}  // namespace orvek
