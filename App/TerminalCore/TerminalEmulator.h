#pragma once

// The emulator bridge of one terminal over libvterm. It feeds output bytes into the core (libvterm's parser and state
// layer, over a cell grid of its own, TerminalCellGrid, that stands in for libvterm's screen layer), turns the screen
// into snapshots (TerminalScreenState) with the rows that changed, keeps a 10,000-line scrollback ring with a scrollable
// viewport, encodes keys and mouse-wheel bursts, and collects what parsing produced: bytes to write back to the
// remote program, a title change, program-status reports (OSC 7501, read by the program-status sequence parser,
// which also answers its support query) and prompt starts (OSC 133;A).
//
// Our layer tracks the DEC private modes libvterm does not expose or lacks (1, 1006, 1007, 1015, 1016, 2004, 2026)
// with a small scanner run over the same bytes, and hands an operating system command that a chunk ends inside of
// to the core only once it is complete, so long reports split across chunks arrive whole.
//
// The same scanner follows the printed text far enough to know whether the core holds a preceding character of
// non-zero width: a repeat request (CSI Pn b) without one would make libvterm loop forever, so such a request is
// turned into a cancelled sequence before the core sees it.
//
// The core is handed whole UTF-8 sequences only: one that a chunk (or a 64 KiB slice of it) ends inside of waits for
// the rest. Where libvterm 0.1.4 reads a sequence unlike xterm, the scanner mends it around the core: it cancels the
// sequence and sends a corrected one, or follows it with one that completes it (clearing the scrollback for CSI 3 J,
// saving and restoring the cursor for CSI s and CSI u, restoring the character sets after ESC 8, switching screens
// for mode 47, clearing the screen for mode 3, the colon form of direct colours, repeating a wide character, a line
// erase or back tab while a wrap is pending). Hidden text (SGR 8) is carried in the core's alternative-font
// attribute, which nothing else sets, and read back as blank cells; a cell left holding one half of a wide character
// after the other half was written over reads as blank, as xterm shows it.
//
// libvterm 0.1.4 keeps no record of which rows a line of text ran on into, so this layer keeps one: a character
// printed at the first column right after one that filled the row up to its last column, with no cursor movement
// in between, is the text wrapping on. On a change of width the main screen's lines and the scrollback are wrapped
// anew at the new width (the cursor stays on its place in its line); the alternate screen is not, as the program
// on it draws itself anew. libvterm cuts the main screen to every size it passes through while the alternate one is
// shown, so this layer keeps a copy of the main screen when a program switches to the alternate one (modes 47, 1047
// and 1049), and when the size changed meanwhile, puts the copy back wrapped anew at the size there is when the
// program switches back.
//
// No locking: the owning TerminalDriver serialises every call.

#include "App/TerminalCore/ProgramStatus.h"
#include "App/TerminalCore/TerminalScreenState.h"
#include "App/TerminalCore/TerminalScrollback.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace orvek {

class CellWriter;
class TerminalCellGrid;

// Keys the encoder knows by name; `character` is any key that types text (given as text or unshifted code point).
enum class TerminalKey {
  character, enter, tab, backspace, escape, up, down, left, right, home, end, pageUp, pageDown, insert, deleteKey,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

enum class TerminalKeyAction : std::uint8_t { release = 0, press = 1, repeat = 2 };

// Modifier bits of key events.
namespace TerminalKeyMods {
inline constexpr std::uint16_t shift = 1 << 0;
inline constexpr std::uint16_t ctrl = 1 << 1;
inline constexpr std::uint16_t alt = 1 << 2;
inline constexpr std::uint16_t super = 1 << 3;
}  // namespace TerminalKeyMods

class TerminalEmulator {
 public:
  static constexpr std::size_t kScrollbackLimit = 10000;

  // Where the cells are kept: the emulator's own grid, or libvterm's screen layer, to check the grid against.
  enum class CellStore : std::uint8_t { own, library };

  TerminalEmulator(std::uint16_t cols, std::uint16_t rows, CellStore store = CellStore::own);
  ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  std::uint16_t cols() const { return cols_; }
  std::uint16_t rows() const { return rows_; }

  // Parses output bytes in order; callbacks fill responses(), titleChanged() and statusEvents().
  void feed(std::string_view bytes);
  // A new snapshot, or none when nothing visible changed.
  std::optional<TerminalScreenState> makeSnapshot(const TerminalScreenState& previous, bool forceFullRedraw);
  // The same, written over `screen` (the previous snapshot): false, leaving it as it is, when nothing visible changed.
  // Rows that did not change keep their cells, and rows read again reuse their storage.
  bool updateSnapshot(TerminalScreenState& screen, bool forceFullRedraw);
  // What the core holds in the viewport now (every row, the cursor, the size), leaving the damage that the next
  // snapshot reports untouched; for checking a view against the core.
  TerminalScreenState viewportContents();
  // Wheel steps at a cell for a program that tracks the mouse; none when nothing was encoded.
  std::optional<std::string> encodeMouseWheel(bool up, int col, int row, int count);
  // The bytes of a key event; none for releases, keys without an encoding, or bytes that are not UTF-8.
  std::optional<std::string> encodeKey(TerminalKey key, TerminalKeyAction action, std::uint16_t mods,
                                       const std::optional<std::string>& text, std::uint32_t unshiftedCodepoint);
  bool extendedMouseFormatActive() const;

  // Resizes the core (cell pixel sizes are accepted for the interface; libvterm works in cells), wrapping the main
  // screen's text and the scrollback anew when the width changes.
  void resize(std::uint16_t cols, std::uint16_t rows);
  // The width the grid takes when `requested` columns are asked for: two at the least, the room a wide character
  // needs (the core cannot print one into a grid one column wide).
  static std::uint16_t gridColumns(std::uint16_t requested) { return requested < 2 ? 2 : requested; }
  // For each row of the screen shown now: how many cells of the row above (of the newest scrollback line for row 0)
  // it continues; 0 when the row starts a line of its own.
  std::vector<std::uint16_t> rowJoins() const { return altScreen_ ? joinsAlt_ : joinsMain_; }
  // A DEC private mode's state; none for a mode this layer does not know.
  std::optional<bool> mode(int decMode) const;
  void setMode(int decMode, bool on);
  bool isAlternateScreen() const { return altScreen_; }
  bool isMouseTracking() const { return mouseMode_ != 0; }
  TerminalScrollbar scrollbar() const;
  // Moves the viewport by rows (negative: towards older output), or to the bottom.
  void scrollViewport(int delta);
  void scrollViewportToBottom();
  std::string title() const { return title_; }

  std::string& responses() { return responses_; }
  bool& titleChanged() { return titleChanged_; }
  std::vector<TerminalStatusEvent>& statusEvents() { return statusEvents_; }
  std::size_t scrollbackSize() const { return scrollback_.size(); }

 private:
  struct Callbacks;

  // What the scanner does to a sequence: the final byte at `at` is replaced by CAN when `cancel` is set, and
  // `insert` followed by `fix` (work that needs the core's state at that point) come right after it.
  enum class Fix : std::uint8_t {
    none, eraseLine, backTab, clearScrollback, resetRegion, clampCursor, repeatWide, leaveAlternate
  };
  struct Edit {
    std::size_t at = 0;
    bool cancel = false;
    bool keepMainScreen = false;  // the main screen is copied before the core reads the final byte
    Fix fix = Fix::none;
    int count = 0;               // the sequence's first parameter, for the one sent instead
    bool afterWide = false;      // a wide character was the last thing printed
    int drop = 0;                // instead: the bytes of a cut-short UTF-8 sequence ending at `at`, left out
    std::string insert;
  };

  void scan(std::string_view bytes, std::size_t& holdFrom, std::vector<Edit>& edits);
  static void joinEmojiModifiers(std::vector<TerminalCell>& row);
  std::size_t scanText(const char* data, std::size_t size, std::size_t offset, std::vector<Edit>& edits);
  void cutShort(std::size_t at, std::vector<Edit>& edits);
  void scanCsiFinal(unsigned char c, std::size_t at, std::vector<Edit>& edits);
  std::string scanSgr();
  void saveCursorState();
  std::string restoreCursorState();
  void writeEdited(std::string_view bytes, const std::vector<Edit>& edits, std::size_t shift);
  void runFix(const Edit& edit);
  int coreWidth(std::uint32_t c);
  void applyPrivateMode(bool on);
  void resetModes();
  void oscEnded(bool bel);
  void markRows(int startRow, int endRow);
  void noteUniformDamage(int startRow, int endRow, int startCol, int endCol);
  void noteUniformMove(const VTermRect& dest, const VTermRect& src);
  void forgetUniformEnds();
  void noteGlyphRun();
  void trackDamage(int startRow, int endRow, int startCol, int endCol);
  void trackMove(int destStart, int destEnd, int srcStart, int startCol, int endCol);
  void trackCursor(int row, int col);
  std::vector<std::uint16_t>& joins() { return altScreen_ ? joinsAlt_ : joinsMain_; }
  void resizeKeepingRows(std::uint16_t cols, std::uint16_t rows);
  void resetScrollRegionAtGround();
  // Resets the core's scroll region and puts its cursor back.
  void writeRegionReset();
  // The main screen as it was when the alternate one came, and whether the size changed since.
  struct MainScreenCopy;
  // Wraps the main screen (as the core shows it, or `from`, a copy of it at another size) and the scrollback anew.
  void rewrap(std::uint16_t cols, std::uint16_t rows, const MainScreenCopy* from = nullptr);
  void keepMainScreen();
  void restoreMainScreen();
  void markAll() { dirtyAll_ = true; }
  struct CellShape {
    bool wide = false;
    bool covered = false;
    bool blank = false;
  };
  CellShape cellShape(std::uint32_t ch, bool wide, bool rightHalf);
  std::vector<TerminalCell> readScreenRow(int row, TerminalColor defaultFg);
  void fillScreenRow(int row, std::vector<TerminalCell>& out, CellWriter& writer);
  std::vector<TerminalCell> readScrollbackRow(TerminalScrollback::Line line, TerminalColor defaultFg);
  void write(std::string_view bytes);

  std::uint16_t cols_ = 0;
  std::uint16_t rows_ = 0;
  VTerm* vt_ = nullptr;
  std::unique_ptr<TerminalCellGrid> grid_;
  VTermState* state_ = nullptr;
  std::uint64_t snapshotSeq_ = 0;
  std::string responses_;
  bool titleChanged_ = false;
  std::vector<TerminalStatusEvent> statusEvents_;
  std::string title_;

  // Damage since the last snapshot.
  std::vector<char> dirtyRows_;
  bool dirtyAll_ = true;
  // Per screen row, the column from which the row holds one cell repeated to its end (the columns after the text
  // that an erase left alike), so a snapshot reads that cell once; the width when unknown. Followed through damage
  // and moved rows; `uniformUnsure_` while bytes that may redraw rows otherwise (screen switches, line sizes,
  // selective erases, resets) are being parsed, which leaves every row they damage unknown.
  std::vector<std::uint16_t> uniformFrom_;
  bool uniformUnsure_ = false;
  bool glyphRunOpen_ = false;  // characters printed since the run was last noted in uniformFrom_

  // Scrollback ring (oldest first) and the viewport's distance from the bottom in rows.
  TerminalScrollback scrollback_{kScrollbackLimit};
  std::size_t viewportOffset_ = 0;

  // Modes and properties.
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  int mouseMode_ = 0;
  bool modeAppCursor_ = false, modeSgrMouse_ = false, modeAltScroll_ = false, modeUrxvtMouse_ = false,
       modeSgrPixels_ = false, modeBracketedPaste_ = false, modeSyncOutput_ = false;

  // Scanner state, kept across chunks.
  enum class Scan { ground, escape, escapeIntermediate, csi, osc, oscEscape, string, stringEscape };
  Scan scanState_ = Scan::ground;
  bool csiPrivate_ = false;
  bool csiBang_ = false;
  bool csiOther_ = false;
  std::vector<int> csiParams_;
  std::vector<char> csiColon_;  // per parameter: it is a sub-parameter (follows a colon)
  char escIntermediate_ = 0;    // the intermediate of an escape sequence; 0 after a second one
  std::string oscHead_;  // the first bytes of the command being scanned (enough to know its number)
  std::string held_;     // an unfinished operating system command, held back from the core
  bool holdingOverflowed_ = false;
  std::deque<bool> statusTerminators_;  // per complete OSC 7501 handed to the core: true for BEL, false for ST
  // Whether the last character the core printed can be repeated (it has one, of non-zero width), and the UTF-8
  // sequence of printed text still being decoded.
  bool repeatable_ = false;
  std::uint32_t textScalar_ = 0;
  int textPending_ = 0;
  int textHave_ = 0;  // bytes of that sequence seen so far
  // Whether printed text came last (nothing since moved the cursor), so a wrap may be pending, and whether its
  // last character was wide.
  bool wrapMayPend_ = false;
  bool lastPrintedWide_ = false;
  // An incomplete UTF-8 sequence that ended the last chunk, held back from the core.
  std::string utf8Tail_;
  // Designated character sets G0-G3 (final bytes), the one shifted in, hidden text, left-right margin mode, and
  // what a cursor save kept of them.
  struct CursorExtras {
    std::array<char, 4> charsets{'B', 'B', 'B', 'B'};
    int shift = 0;
    bool concealed = false;
  };
  CursorExtras extras_;
  std::optional<CursorExtras> savedExtras_;
  bool leftRightMargins_ = false;
  // A one-row core used to learn the width the core gives a character, and what it answered.
  VTerm* widthProbe_ = nullptr;
  std::unordered_map<std::uint32_t, std::uint8_t> widths_;

  // Where lines of text run on from one row into the next, per screen row (see rowJoins()), for the main and the
  // alternate screen; the last character printed (its row and columns) while nothing has moved the cursor since;
  // the rows libvterm pushed to the scrollback since it last moved rows, and the lines it took back during a
  // resize. `trackCols_` is the width a full-width rectangle has while a resize runs.
  std::vector<std::uint16_t> joinsMain_;
  std::vector<std::uint16_t> joinsAlt_;
  bool glyphValid_ = false;
  int glyphRow_ = 0;
  int glyphStart_ = 0;
  int glyphEnd_ = 0;
  std::size_t pushIndex_ = 0;
  std::vector<std::uint16_t> popped_;
  int trackCols_ = 0;
  bool rewrapping_ = false;
  bool resizing_ = false;
  bool noPopline_ = false;
  // A resize came while a sequence was half read: the scroll region is reset once the core is between sequences.
  bool regionResetPending_ = false;
  // The main screen kept while the alternate one is shown; none otherwise.
  std::unique_ptr<MainScreenCopy> mainScreen_;

  // Key encoding writes into this buffer instead of responses_ while it runs.
  std::string* capture_ = nullptr;
};

}  // namespace orvek
