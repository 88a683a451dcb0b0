/*
 * Draws a terminal's cell grid and turns keys, input method text, paste, mouse and wheel into
 * callbacks, without knowing the session behind them. Snapshots enter through setScreenState(),
 * which invalidates rows or the whole view; paintEvent() later draws just the dirty cells from the
 * stored snapshot. reloadFonts() sets the cell size on which painting, hit testing and the
 * reported grid all depend, so it has to run before them. Selection is kept as two grid points,
 * anchor_ and focus_, in snapshot coordinates. A static table maps a session owner to the view
 * that last claimed it.
 */
#include "App/Terminal/TerminalView.h"

#include <QtGui/QInputMethodEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QStyleHints>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "App/Look/EmojiImages.h"
#include "App/Networking/Clipboard.h"
#include "App/TerminalCore/TerminalCtrlEncoder.h"
#include "App/TerminalCore/TerminalRedrawPlanner.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/KeyText.h"

namespace orvek {

namespace {

// Both ends are weak, so the table keeps neither alive. The weak owner also shows when a raw
// address used as key has outlived its object.
struct FocusEntry {
  std::weak_ptr<void> owner;
  QPointer<TerminalView> view;
};

// One table shared by all views of the process, created on first use. It has no lock, so it must
// be used from one thread.
std::map<const void*, FocusEntry>& focusTable() {
  static std::map<const void*, FocusEntry> table;
  return table;
}

// Combines the modifiers the encoder knows; others, such as the keypad flag, are dropped.
// Ctrl+Shift gives the ctrl and shift bits together.
std::uint16_t modifierBits(Qt::KeyboardModifiers modifiers) {
  std::uint16_t bits = 0;
  if (modifiers & Qt::ShiftModifier) bits |= TerminalKeyMods::shift;
  if (modifiers & Qt::ControlModifier) bits |= TerminalKeyMods::ctrl;
  if (modifiers & Qt::AltModifier) bits |= TerminalKeyMods::alt;
  if (modifiers & Qt::MetaModifier) bits |= TerminalKeyMods::super;
  return bits;
}

// The keys the key encoder handles, with the text and unshifted code point they carry.
struct SpecialKey {
  TerminalKey key;
  std::optional<std::string> text;
  std::uint32_t unshifted = 0;
};

// Returns nothing for keys that are handled as characters or control bytes. Qt reports Shift+Tab
// as Key_Backtab, which maps to the same tab key here; keyPressEvent() adds the shift bit.
std::optional<SpecialKey> specialKey(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return SpecialKey{TerminalKey::tab, std::string("\t"), 9};
    case Qt::Key_Escape: return SpecialKey{TerminalKey::escape, std::nullopt, 0};
    case Qt::Key_Left: return SpecialKey{TerminalKey::left, std::nullopt, 0};
    case Qt::Key_Right: return SpecialKey{TerminalKey::right, std::nullopt, 0};
    case Qt::Key_Down: return SpecialKey{TerminalKey::down, std::nullopt, 0};
    case Qt::Key_Up: return SpecialKey{TerminalKey::up, std::nullopt, 0};
    case Qt::Key_Home: return SpecialKey{TerminalKey::home, std::nullopt, 0};
    case Qt::Key_End: return SpecialKey{TerminalKey::end, std::nullopt, 0};
    case Qt::Key_PageUp: return SpecialKey{TerminalKey::pageUp, std::nullopt, 0};
    case Qt::Key_PageDown: return SpecialKey{TerminalKey::pageDown, std::nullopt, 0};
    case Qt::Key_Insert: return SpecialKey{TerminalKey::insert, std::nullopt, 0};
    case Qt::Key_Delete: return SpecialKey{TerminalKey::deleteKey, std::nullopt, 0};
    default: break;
  }
  // The function keys are mapped by distance, so TerminalKey must list f1 to f12 in a row: Key_F5
  // is 4 past Key_F1 and becomes f1 + 4.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    return SpecialKey{static_cast<TerminalKey>(static_cast<int>(TerminalKey::f1) + (key - Qt::Key_F1)), std::nullopt,
                      0};
  }
  return std::nullopt;
}

// The character of a key with the modifiers ignored (letters lower case unless Shift is held), for printable keys.
std::optional<char> plainCharacter(int key, Qt::KeyboardModifiers modifiers) {
  // Qt's key codes in this range equal the ASCII characters, with letters in upper case. Key_A is
  // 0x41, which gives 'a' without Shift and 'A' with it.
  if (key < 0x20 || key > 0x7e) return std::nullopt;
  char c = static_cast<char>(key);
  if (c >= 'A' && c <= 'Z' && !(modifiers & Qt::ShiftModifier)) c = static_cast<char>(c - 'A' + 'a');
  return c;
}

bool isAltGr(Qt::KeyboardModifiers modifiers) { return modifiers & Qt::GroupSwitchModifier; }

// Requires Ctrl and Shift together, so that plain Ctrl+C stays available as a control byte for the
// shell. Adding Alt makes it a different chord.
bool isClipboardChord(int key, Qt::KeyboardModifiers modifiers) {
  const bool chord = (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier) &&
                     !(modifiers & Qt::AltModifier);
  return chord && (key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_A);
}

QColor toQColor(const TerminalColor& c) { return QColor(c.red, c.green, c.blue); }

// Accepts exactly one byte from 0x20 to 0x7e. Other characters take several bytes in UTF-8 and
// fail the size test.
bool isPlainAscii(const std::string& s) {
  return s.size() == 1 && static_cast<unsigned char>(s[0]) >= 0x20 && static_cast<unsigned char>(s[0]) < 0x7f;
}

}  // namespace

TerminalView::TerminalView(platform::AppContext platform, QWidget* parent)
    : QWidget(parent), platform_(std::move(platform)) {
  // Until the first snapshot arrives there is a nominal 80 by 24 screen without cells, so
  // paintEvent() fills the background and stops.
  screen_.cursor = TerminalCursor{0, 0, true};
  screen_.cols = 80;
  screen_.rows = 24;
  screen_.needsFullRedraw = true;
  setObjectName(QStringLiteral("terminal-view"));
  // The window's tab keys (TabKeyMonitor::kKeepsShortcutKeysProperty) ask it about each key and leave to it the keys
  // that it takes for the shell (ShortcutOverride).
  setProperty("orvekKeepsShortcutKeys", true);
  setFocusPolicy(Qt::StrongFocus);
  // Tells Qt not to clear the area before painting, so paintEvent() must fill the whole dirty
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The input method composes dead keys and compose sequences (and text of other scripts) into characters, which it
  // commits to the view as typed text; nothing is shown while it composes.
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setAutoFillBackground(true);
  applyBackground();
  reloadFonts();
  auto& center = platform_.notificationCenter();
  fontObserver_ = platform::ScopedObserver(
      center, center.addObserver(std::string(TerminalAppearanceSettings::kFontSizeChangedNotification), nullptr,
                                 platform::DeliveryQueue::main, [this](const platform::Notification&) {
                                   reloadFonts();
                                   // A new cell size must reach the owner even when the counts stay the same.
                                   lastReportedGrid_ = {0, 0};
                                   fullRedraw();
                                   reportGridIfChanged();
                                 }));
}

TerminalView::~TerminalView() {
  // Another view may have claimed the same owner since, so the entry is removed only if it still
  // points here. The QPointer is still set at this stage because QObject's destructor, which
  // clears it, runs later.
  if (focusOwner_) {
    auto& table = focusTable();
    if (auto it = table.find(focusOwner_); it != table.end() && it->second.view == this) table.erase(it);
  }
}

// ---- Fonts, metrics and grid ----

void TerminalView::reloadFonts() {
  const double size = TerminalAppearanceSettings::terminalFontSize(platform_.standardDefaults());
  QFont base = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  base.setStyleHint(QFont::Monospace, QFont::PreferDefault);
  base.setPointSizeF(size);
  base.setKerning(false);
  const QFontMetricsF metrics(base);
  // Rounding up to whole units makes neighbouring cells meet on integer coordinates: 7.2 by 15.6
  // becomes 8 by 16. Rows then also match the strips that setScreenState() invalidates.
  cell_ = QSizeF(std::ceil(metrics.horizontalAdvance(QLatin1Char('M'))), std::ceil(metrics.height()));
  // The regular face's ascent serves all four faces, so bold and italic text stand on the same
  // baseline.
  ascent_ = metrics.ascent();
  for (int i = 0; i < 4; ++i) {
    QFont face = base;
    // The index is 1 for bold plus 2 for italic, so 3 is both. paintEvent() computes the same
    // index from a cell's flags, and the two must agree.
    face.setBold(i == 1 || i == 3);
    face.setItalic(i == 2 || i == 3);
    // Every glyph of a run advances exactly one cell.
    const double advance = QFontMetricsF(face).horizontalAdvance(QLatin1Char('M'));
    // Adds the difference between cell and glyph width after each character. With a cell of 8 and
    // an advance of 7.2 that is 0.8; without it a run of 80 characters would end 64 units too far
    // left.
    face.setLetterSpacing(QFont::AbsoluteSpacing, cell_.width() - advance);
    fonts_[i] = face;
  }
  QFont emoji = QApplication::font();
  emoji.setPointSizeF(size);
  emojiFont_ = EmojiImages::colourEmojiFont(emoji);
}

// Counts whole cells only: a width of 805 with cells of 8 gives 100 columns. The minimum of 1
// keeps a tiny widget from reporting an empty grid, and 80 by 24 stands in while there is no cell
// size.
std::pair<int, int> TerminalView::gridSize() const {
  if (cell_.width() <= 0 || cell_.height() <= 0) return {80, 24};
  const int cols = std::max(1, static_cast<int>(width() / cell_.width()));
  const int rows = std::max(1, static_cast<int>(height() / cell_.height()));
  return {cols, rows};
}

void TerminalView::reportGridIfChanged() {
  // Only a view on screen sizes its session: a hidden one (a pane behind another, or another page's view of the
  // same session) would cut the shown grid to its own size.
  if (!isVisible()) return;
  const auto grid = gridSize();
  if (grid == lastReportedGrid_) return;
  // Recorded even when no callback is set, so onGridResize should be set before the view is first
  // shown; otherwise this size counts as reported until the record is reset or the grid changes.
  lastReportedGrid_ = grid;
  if (!onGridResize) return;
  const auto cellW = static_cast<std::uint32_t>(std::max(1.0, std::ceil(cell_.width())));
  const auto cellH = static_cast<std::uint32_t>(std::max(1.0, std::ceil(cell_.height())));
  onGridResize(static_cast<std::uint16_t>(grid.first), static_cast<std::uint16_t>(grid.second), cellW, cellH);
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reportGridIfChanged();
  fullRedraw();
}

void TerminalView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Another view of the session may have sized it while this one was hidden.
  lastReportedGrid_ = {0, 0};
  reportGridIfChanged();
}

// ---- Snapshots and appearance ----

void TerminalView::setScreenState(TerminalScreenState state) {
  platform::assertMainThread();
  // The new snapshot is stored at once and the old one kept just for comparison, so the early
  // return below loses no content.
  TerminalScreenState old = std::exchange(screen_, std::move(state));
  lastInvalidation_.clear();
  // The selection is held in grid coordinates, which may name other text after a full redraw or a
  // change in the number of rows, so it is dropped. The redraw also removes its highlight.
  if (screen_.needsFullRedraw || screen_.cells.size() != old.cells.size()) {
    if (anchor_ || focus_) {
      anchor_.reset();
      focus_.reset();
      fullRedraw();
    }
  }
  // With no area there is nothing to invalidate; the resize that gives the view a size repaints
  // everything.
  if (width() == 0 || height() == 0) return;
  const bool sizeChanged = screen_.cols != old.cols || screen_.rows != old.rows;
  // The planner gets both sequence numbers along with the dirty rows and chooses between no
  // repaint, certain rows and the full view.
  const auto decision =
      TerminalRedrawPlanner::repaintDecision(static_cast<std::int64_t>(old.seq), static_cast<std::int64_t>(screen_.seq),
                                             screen_.needsFullRedraw, screen_.dirtyRows, sizeChanged);
  switch (decision.kind) {
    case TerminalRepaintDecision::Kind::none: break;
    case TerminalRepaintDecision::Kind::fullRedraw: fullRedraw(); break;
    case TerminalRepaintDecision::Kind::rows:
      for (int row : decision.rows) {
        const QRectF strip(0, row * cell_.height(), width(), cell_.height());
        // toAlignedRect() rounds outwards, so a strip with fractional edges is covered completely.
        const QRect integral = strip.toAlignedRect();
        lastInvalidation_.push_back(integral);
        update(integral);
      }
      break;
  }
}

void TerminalView::fullRedraw() {
  // lastInvalidation_ mirrors the areas requested through update(); a full redraw replaces the
  // rows collected so far.
  lastInvalidation_.assign(1, rect());
  update();
}

QColor TerminalView::defaultBackground() const {
  return appearance_ == TerminalAppearance::light ? QColor(Qt::white) : QColor(Qt::black);
}

// Changes the Window colour of the widget's palette; paintEvent() asks defaultBackground()
// directly, so both take the colour from one place.
void TerminalView::applyBackground() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, defaultBackground());
  setPalette(palette);
}

void TerminalView::setAppearance(TerminalAppearance appearance) {
  if (appearance == appearance_) return;
  appearance_ = appearance;
  applyBackground();
  fullRedraw();
}

// ---- Painting ----

void TerminalView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect dirty = event->rect();
  painter.fillRect(dirty, defaultBackground());
  const auto& cells = screen_.cells;
  if (cells.empty()) return;
  const double W = cell_.width();
  const double H = cell_.height();
  if (W <= 0 || H <= 0) return;
  const bool light = appearance_ == TerminalAppearance::light;
  const QColor cursorFill = light ? QColor(0, 0, 0, 128) : QColor(255, 255, 255, 128);
  const QColor underCursor = light ? QColor(Qt::white) : QColor(Qt::black);
  const int rowCount = static_cast<int>(cells.size());

  // The selection lies under everything else.
  if (anchor_ && focus_ && *anchor_ != *focus_) {
    // Orders the two points by row and then column, so a drag upwards or to the left covers the
    // same cells as one in the opposite direction.
    auto [start, end] = std::minmax(*anchor_, *focus_, [](const GridPoint& a, const GridPoint& b) {
      return std::pair(a.y, a.x) < std::pair(b.y, b.x);
    });
    QColor selection = palette().color(QPalette::Highlight);
    selection.setAlphaF(0.35f);
    // The selection runs like text, not as a rectangle: from column 5 of row 2 to column 3 of row
    // 4 it covers row 2 from column 5 on, all of row 3 and row 4 up to column 3. Bounds are
    // checked again because a snapshot may have shorter rows.
    for (int r = start.y; r <= end.y && r < rowCount; ++r) {
      const auto& row = cells[static_cast<std::size_t>(r)];
      if (row.empty()) continue;
      const int first = r == start.y ? start.x : 0;
      int last = static_cast<int>(row.size()) - 1;
      if (r == end.y) last = std::min(last, end.x);
      if (first > last) continue;
      const QRectF band(first * W, r * H, (last - first + 1) * W, H);
      if (band.intersects(dirty)) painter.fillRect(band, selection);
    }
  }

  const int firstRow = std::max(0, static_cast<int>(std::floor(dirty.top() / H)));
  if (firstRow >= rowCount) return;
  // QRect::bottom() is the last row of pixels inside, hence the + 1. With H = 16, a dirty area
  // from 32 to 47 gives 48 / 16 - 1 = 2, so just row 2 is drawn.
  const int lastRow = std::min(std::max(firstRow, static_cast<int>(std::ceil((dirty.bottom() + 1) / H)) - 1),
                               rowCount - 1);
  const int firstCol = std::max(0, static_cast<int>(std::floor(dirty.left() / W)));

  for (int r = firstRow; r <= lastRow; ++r) {
    const auto& row = cells[static_cast<std::size_t>(r)];
    if (row.empty() || static_cast<int>(row.size()) <= firstCol) continue;
    const int lastCol = std::min(std::max(firstCol, static_cast<int>(std::ceil((dirty.right() + 1) / W)) - 1),
                                 static_cast<int>(row.size()) - 1);
    // A pending run of plain cells that share a face and a text colour, drawn as one text item.
    QString run;
    int runStart = 0;
    int runFace = 0;
    QColor runColor;
    // Draws the pending run and empties it. It must be called before anything that breaks the run,
    // since the text has one start column, and before the row changes, since it uses r.
    auto flush = [&] {
      if (run.isEmpty()) return;
      painter.setFont(fonts_[runFace]);
      painter.setPen(runColor);
      // drawText() with a point places the baseline, not the top, so the ascent is added to the
      // row's upper edge.
      painter.drawText(QPointF(runStart * W, r * H + ascent_), run);
      run.clear();
    };
    // A dirty edge through a wide character (or an emoji sequence) repaints the whole of it.
    int startCol = firstCol;
    while (startCol > 0 && row[static_cast<std::size_t>(startCol)].width == 0) --startCol;
    for (int c = startCol; c <= lastCol; ++c) {
      const TerminalCell& cell = row[static_cast<std::size_t>(c)];
      if (cell.width == 0) {
        flush();  // the right half of a wide character: filled and painted with its left half
        continue;
      }
      // An emoji takes its own columns and those of the parts joined to it (a skin tone, emoji after a joiner),
      // which the program counted and the core left empty: the picture is drawn across all of them.
      const bool emoji = isWideEmoji(cell);
      // A wide emoji starts with span 2. If two more cells of width 0 follow its right half, the
      // loop extends it to 4, and the background and picture cover all four columns.
      int span = cell.width;
      if (emoji) {
        while (c + span < static_cast<int>(row.size()) && row[static_cast<std::size_t>(c + span)].width == 0) ++span;
      }
      const QRectF box(c * W, r * H, W * span, H);
      // In the light appearance the default text colour is replaced by black; colours set by the
      // program are used as they are.
      const QColor fg = light && cell.foregroundIsDefault ? QColor(Qt::black) : toQColor(cell.fg);
      QColor text = fg;
      // Inverse swaps the colours: the cell is filled with the text colour and the text takes the
      // cell's background, or the view's default if it has none.
      if (cell.inverse) {
        painter.fillRect(box, fg);
        text = cell.bg ? toQColor(*cell.bg) : defaultBackground();
      } else if (cell.bg) {
        painter.fillRect(box, toQColor(*cell.bg));
      }
      // The cursor covers one column, even on a wide character. It is drawn over the cell's
      // background and before the text, which switches to a contrasting colour.
      if (screen_.cursor.visible && screen_.cursor.x == c && screen_.cursor.y == r) {
        painter.fillRect(QRectF(c * W, r * H, W, H), cursorFill);
        text = underCursor;
      }
      const int face = (cell.bold ? 1 : 0) + (cell.italic ? 2 : 0);
      // An empty cell has had its background and cursor painted by now. The run ends here because
      // text after the gap needs a new start column.
      if (cell.character.empty()) {
        flush();
        continue;
      }
      // Plain cells are collected so that a stretch of equal style costs one drawText() call: "ab"
      // in red followed by "c" in blue gives two calls. Their width must be 1, since the letter
      // spacing of the faces assumes one cell per character.
      if (isPlainAscii(cell.character) && cell.width == 1) {
        if (!run.isEmpty() && (face != runFace || text != runColor)) flush();
        if (run.isEmpty()) {
          runStart = c;
          runFace = face;
          runColor = text;
        }
        run += QLatin1Char(cell.character[0]);
        continue;
      }
      // Drawn first so that the text before this cell is out before painting goes on with another
      // font or a picture.
      flush();
      if (emoji) {
        painter.drawPixmap(box.topLeft(), EmojiImages::framed(QString::fromStdString(cell.character), emojiFont_, text,
                                                              devicePixelRatioF(), box.size()));
        continue;
      }
      // Anything else (wide characters, combining sequences, symbols from fallback fonts) alone in its own cells.
      painter.save();
      // A fallback font's glyph may be wider than its cells. Without the clip it would spill into
      // neighbours that this pass may not repaint.
      painter.setClipRect(box);
      painter.setFont(fonts_[face]);
      painter.setPen(text);
      painter.drawText(QPointF(c * W, r * H + ascent_), QString::fromStdString(cell.character));
      painter.restore();
    }
    // The last run of a row has nothing after it to trigger the drawing.
    flush();
  }
}

// ---- Keys ----

bool TerminalView::takesShortcutKey(int key, Qt::KeyboardModifiers modifiers) {
  // These tests follow the order of keyPressEvent() and must stay in step with it, so that a key
  // withheld from the window's shortcuts is one that the view then handles. AltGr is typed text
  // and is not claimed.
  if (isAltGr(modifiers)) return false;
  if (isClipboardChord(key, modifiers)) return true;
  const auto plain = plainCharacter(key, modifiers);
  if ((modifiers & Qt::ControlModifier) && plain) {
    // Ctrl keys without a control byte are not claimed here, which leaves them to the window's
    // shortcuts.
    if (TerminalCtrlEncoder::controlByte(std::string_view(&*plain, 1))) return true;
  }
  // Alt without Ctrl is claimed for printable and special keys alike, so Alt+Left reaches the
  // program in the terminal.
  if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier) && (plain || specialKey(key))) return true;
  return false;
}

bool TerminalView::event(QEvent* event) {
  // Qt sends this event before it looks for a matching shortcut. Accepting it makes the key arrive
  // as an ordinary key press instead.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (takesShortcutKey(key->key(), key->modifiers())) {
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  const QString committed = event->commitString();
  // Just the committed text is sent; an event that carries nothing but a composition in progress
  // has an empty commit string.
  if (!committed.isEmpty() && onInput) onInput(committed.toStdString());
  event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      // The cell under the cursor, where a composing input method puts its window.
      return QRectF(screen_.cursor.x * cell_.width(), screen_.cursor.y * cell_.height(), cell_.width(),
                    cell_.height())
          .toAlignedRect();
    case Qt::ImHints:
      // Shell input is case-sensitive and rarely ordinary prose, so automatic capitals and word
      // prediction are discouraged.
      return static_cast<int>(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
    default:
      return QWidget::inputMethodQuery(query);
  }
}

// Returning false makes QWidget::event() go on and pass the Tab key to keyPressEvent() instead of
// moving the focus.
bool TerminalView::focusNextPrevChild(bool) { return false; }  // Tab and Shift+Tab belong to the shell

void TerminalView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers();
  const QString text = event->text();
  auto input = [this](const std::string& bytes) {
    if (onInput) onInput(bytes);
  };
  if (isAltGr(mods)) {
    // AltGr composes characters: they are typed text.
    if (!text.isEmpty()) input(text.toStdString());
    return;
  }
  // Backspace sends DEL (0x7f) and both Enter keys send a carriage return, whichever modifiers are
  // held other than AltGr.
  if (key == Qt::Key_Backspace) return input("\x7f");
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return input("\r");
  // Must come before the control byte case, which would otherwise see these keys as Ctrl with a
  // letter. The chord is consumed even when there is nothing to copy or paste.
  if (isClipboardChord(key, mods)) {
    if (key == Qt::Key_C) copySelection();
    if (key == Qt::Key_V) pasteClipboard();
    if (key == Qt::Key_A) selectAllCells();
    return;
  }
  if (const auto special = specialKey(key)) {
    std::uint16_t bits = modifierBits(mods);
    // Key_Backtab already means Shift+Tab, so the shift bit is added even if the event does not
    // list the modifier.
    if (key == Qt::Key_Backtab) bits |= TerminalKeyMods::shift;
    if (onSendKeyEvent) onSendKeyEvent(special->key, TerminalKeyAction::press, bits, special->text, special->unshifted);
    return;
  }
  const auto plain = plainCharacter(key, mods);
  if ((mods & Qt::ControlModifier) && plain) {
    // Works from the key instead of the event's text: Ctrl+C gives the plain character 'c', whose
    // usual control byte is 0x03. A key without such a byte falls through to the cases below.
    if (const auto byte = TerminalCtrlEncoder::controlByte(std::string_view(&*plain, 1))) {
      return input(std::string(1, static_cast<char>(*byte)));
    }
  }
  if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && plain) {
    // Alt (the Meta key of terminals) prefixes the key with ESC through the encoder.
    const std::string typed = platform::startsWithPrintable(text) ? text.toStdString() : std::string(1, *plain);
    if (onSendKeyEvent) {
      // For Alt+b the encoder gets the text "b", the alt bit and the code point 98.
      onSendKeyEvent(TerminalKey::character, TerminalKeyAction::press, modifierBits(mods), typed,
                     static_cast<std::uint32_t>(static_cast<unsigned char>(*plain)));
    }
    return;
  }
  // Anything else that carries printable text (Ctrl+1 included) is typed as it is.
  if (platform::startsWithPrintable(text)) return input(text.toStdString());
  // Keys without printable text, such as a modifier pressed alone, go to the base class, which
  // leaves them unaccepted for the parent.
  QWidget::keyPressEvent(event);
}

// ---- Selection and clipboard ----

TerminalView::GridPoint TerminalView::gridPoint(QPointF point) const {
  // Maps a position to the cell under it: with cells of 8 by 16 the point (20, 35) is column 2,
  // row 2. Without a cell size it returns a default point, avoiding a division by zero.
  if (cell_.width() <= 0 || cell_.height() <= 0) return {};
  const auto& cells = screen_.cells;
  int row = 0;
  if (!cells.empty()) {
    // Clamping turns a drag beyond the edge into the nearest cell. The row comes first because the
    // column's limit is that row's own length.
    row = std::clamp(static_cast<int>(point.y() / cell_.height()), 0, static_cast<int>(cells.size()) - 1);
  }
  int col = 0;
  if (!cells.empty() && !cells[static_cast<std::size_t>(row)].empty()) {
    col = std::clamp(static_cast<int>(point.x() / cell_.width()), 0,
                     static_cast<int>(cells[static_cast<std::size_t>(row)].size()) - 1);
  }
  return {col, row};
}

// Joins the selected rows with line breaks and strips trailing spaces from each, since a terminal
// row is often padded to its full width. A selection over several blank rows still returns their
// line breaks; a single blank row returns nothing.
std::optional<std::string> TerminalView::selectedText() const {
  if (!anchor_ || !focus_) return std::nullopt;
  auto [start, end] = std::minmax(*anchor_, *focus_, [](const GridPoint& a, const GridPoint& b) {
    return std::pair(a.y, a.x) < std::pair(b.y, b.x);
  });
  const auto& cells = screen_.cells;
  std::string out;
  for (int r = start.y; r <= end.y && r < static_cast<int>(cells.size()); ++r) {
    if (r > start.y) out += '\n';
    const auto& row = cells[static_cast<std::size_t>(r)];
    if (row.empty()) continue;
    const int first = r == start.y ? start.x : 0;
    int last = static_cast<int>(row.size()) - 1;
    // The end column applies to the last row alone and is limited to that row's present length;
    // earlier rows run to their own end.
    if (r == end.y) last = std::min(last, end.x);
    std::string line;
    for (int c = first; c <= last; ++c) {
      const auto& cell = row[static_cast<std::size_t>(c)];
      if (cell.width == 0) continue;  // a wide character's right half: copied with its left half
      line += cell.character;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void TerminalView::selectAllCells() {
  const auto& cells = screen_.cells;
  if (cells.empty()) return;
  const int lastRow = static_cast<int>(cells.size()) - 1;
  // Taking the column from the last row is enough, because rows before the end row are always
  // selected to their full length.
  const int lastCol = std::max(0, static_cast<int>(cells.back().size()) - 1);
  anchor_ = GridPoint{0, 0};
  focus_ = GridPoint{lastCol, lastRow};
  fullRedraw();
}

void TerminalView::copySelection() {
  // A single click leaves both points on one cell, which counts as no selection here and in
  // paintEvent(), so it does not overwrite the clipboard.
  if (!anchor_ || !focus_ || *anchor_ == *focus_) return;
  if (auto text = selectedText()) copyToClipboard(std::move(*text));
}

void TerminalView::pasteClipboard() {
  // Read through a copy: the clipboard's offer may vanish while it is read (the program that copied has closed).
  std::string text = clipboardText().value_or(std::string());
  if (text.empty()) return;
  // Paste has its own callback so that the receiver can tell it from typing; onInput is the
  // fallback when none is set.
  if (onPaste) {
    onPaste(std::move(text));
  } else if (onInput) {
    onInput(std::move(text));
  }
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton) {
    const GridPoint point = gridPoint(event->position());
    // Qt delivers the third press of a triple click as an ordinary press. Taking the remembered
    // double click out here means that it can be used once, so a fourth press starts a new
    // selection.
    const auto doubleClick = std::exchange(doubleClickRowAt_, std::nullopt);
    const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // Needs the same row and a press in time. With an interval of 400 ms and a double click at
    // 1000, a press at 1300 selects the row and one at 1500 starts a new selection.
    if (doubleClick && doubleClick->first == point.y && event->timestamp() - doubleClick->second <= interval) {
      selectRow(point.y);
      QWidget::mousePressEvent(event);
      return;
    }
    // Both points start on the pressed cell; dragging then moves focus_ alone, so the selection
    // can grow in either direction.
    anchor_ = point;
    focus_ = point;
    fullRedraw();
  }
  QWidget::mousePressEvent(event);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  const GridPoint point = gridPoint(event->position());
  selectWord(point);
  // Remembered for mousePressEvent(), which turns a quick third press on this row into a selection
  // of the whole row.
  doubleClickRowAt_ = std::pair<int, quint64>(point.y, event->timestamp());
}

namespace {

bool isTerminalWordCell(const TerminalCell& cell) {
  const QString text = QString::fromStdString(cell.character);
  if (text.isEmpty()) return false;
  // Converted to UCS-4 because a character beyond the basic plane takes two QChars. In a combining
  // sequence the first code point decides.
  const char32_t c = text.toUcs4().value(0);
  if (QChar::isLetterOrNumber(c)) return true;
  // The punctuation keeps paths, addresses and options together: a double click anywhere in
  // "/usr/lib" selects all of it.
  return c < 0x80 && std::string_view("-#%&+,./:=?@\\_~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

void TerminalView::selectWord(GridPoint at) {
  const auto& cells = screen_.cells;
  if (at.y < 0 || at.y >= static_cast<int>(cells.size())) return;
  const auto& row = cells[static_cast<std::size_t>(at.y)];
  if (row.empty()) return;
  int col = std::clamp(at.x, 0, static_cast<int>(row.size()) - 1);
  // The right half of a wide character belongs to the cell before it.
  while (col > 0 && row[static_cast<std::size_t>(col)].width == 0) --col;
  auto word = [&](int i) {
    const auto& cell = row[static_cast<std::size_t>(i)];
    // A cell of width 0 counts as part of the word, so the right half of a wide character does not
    // stop the search.
    return cell.width == 0 || isTerminalWordCell(cell);
  };
  int first = col;
  int last = col;
  // On a space or other non-word cell the range stays at that one cell, which is neither
  // highlighted nor copied.
  if (word(col)) {
    while (first > 0 && word(first - 1)) --first;
    while (last + 1 < static_cast<int>(row.size()) && word(last + 1)) ++last;
  }
  anchor_ = GridPoint{first, at.y};
  focus_ = GridPoint{last, at.y};
  fullRedraw();
}

void TerminalView::selectRow(int row) {
  const auto& cells = screen_.cells;
  if (row < 0 || row >= static_cast<int>(cells.size())) return;
  const int count = static_cast<int>(cells[static_cast<std::size_t>(row)].size());
  anchor_ = GridPoint{0, row};
  // For an empty row the maximum keeps the end column at 0 instead of -1.
  focus_ = GridPoint{std::max(0, count - 1), row};
  fullRedraw();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const GridPoint point = gridPoint(event->position());
  // Moves within the same cell change nothing, so they cause no repaint.
  if (focus_ && *focus_ == point) return;
  focus_ = point;
  fullRedraw();
}

// ---- Scrolling ----

void TerminalView::wheelEvent(QWheelEvent* event) {
  const double H = cell_.height();
  if (H <= 0) return;
  // Precise deltas (touchpads) are points; a wheel's 120 angle units are one line.
  const double step = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 120.0 * H;
  // Small steps add up until they make a line. With H = 16, two steps of 10 give no line at first,
  // then 20 / 16 = 1 line, and 4 stays for the next event.
  scrollAccumulatorY_ += step;
  // Truncating towards zero treats both directions alike; rounding down would turn a slight
  // backward step into a whole line.
  const int lines = static_cast<int>(std::trunc(scrollAccumulatorY_ / H));
  event->accept();
  if (lines == 0) return;
  scrollAccumulatorY_ -= lines * H;
  if (onScroll) {
    const GridPoint at = gridPoint(event->position());
    // Qt's deltas are positive when scrolling towards older content, while the callback expects
    // that direction as negative lines.
    onScroll(-lines, at.x, at.y);
  }
}

// ---- Focus map ----

void TerminalView::setFocusOwner(const std::shared_ptr<void>& owner) {
  auto& table = focusTable();
  // Stale entries are swept on each call, which also prevents an old entry from being taken for a
  // new owner at the same address.
  std::erase_if(table, [](const auto& entry) { return entry.second.owner.expired() || !entry.second.view; });
  if (!owner) return;
  auto it = table.find(owner.get());
  if (it != table.end() && it->second.view == this) return;
  // The latest view to claim an owner replaces an earlier one; that view's destructor then finds
  // the entry no longer its own and leaves it alone.
  table[owner.get()] = FocusEntry{owner, this};
  focusOwner_ = owner.get();
}

TerminalView* TerminalView::viewFor(const void* owner) {
  auto& table = focusTable();
  const auto it = table.find(owner);
  // An expired owner counts as not found, even if its entry has not been swept yet. For a view
  // that was destroyed the QPointer gives null as well.
  if (it == table.end() || it->second.owner.expired()) return nullptr;
  return it->second.view.data();
}

}  // namespace orvek

#include "moc_TerminalView.cpp"
