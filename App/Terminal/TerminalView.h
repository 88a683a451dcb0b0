#pragma once

// The widget that shows one terminal session: it paints the cell grid of the latest snapshot the session's driver
// produced, with its own fonts, colours, cursor block and selection highlight, and tells its owner how many columns
// and rows fit. It holds no terminal logic: every keystroke, paste, scroll and size change leaves through a callback,
// which the session pane connects to the session's TerminalViewModel.
//
//   auto* view = new TerminalView(app);           // app: settings (font size) and notification centre
//   view->onInput = [model](const std::string& text) { model->sendInput(text); };
//   view->setScreenState(model->screenState.get());
//
// Painting: after a new snapshot only the rows the redraw planner names are invalidated, each as one full-width
// strip; runs of cells with equal attributes are drawn as one text item whose glyphs sit at the cell positions (the
// font's letter spacing makes its advance exactly one cell). A wide character is drawn over both of its cells.
//
// Keys: Backspace sends DEL, Return and Enter a carriage return; Tab, Escape, the arrows, Home, End, Page Up/Down,
// Insert, Delete and F1-F12 go through the key encoder (onSendKeyEvent) with the modifier bits Shift 1, Ctrl 2,
// Alt 4, Meta 8; Ctrl+key sends its control byte; Alt+printable goes through the encoder with the Alt bit (ESC b);
// AltGr-composed text and any other text is sent as typed. Ctrl+Shift+C copies the selection, Ctrl+Shift+V pastes,
// Ctrl+Shift+A selects everything. While focused the view takes every Ctrl and Alt key it turns into input before
// any shortcut of the window does.
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/TerminalCore/TerminalAppearance.h"
#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalScreenState.h"
#include "Platform/Net/AppContext.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

class TerminalView : public QWidget {
  Q_OBJECT

 public:
  struct GridPoint {
    int x = 0;  // column
    int y = 0;  // row
    friend bool operator==(const GridPoint&, const GridPoint&) = default;
  };

  using InputHandler = std::function<void(const std::string& text)>;
  using KeyHandler = std::function<void(TerminalKey key, TerminalKeyAction action, std::uint16_t mods,
                                        std::optional<std::string> text, std::uint32_t unshiftedCodepoint)>;
  using ResizeHandler =
      std::function<void(std::uint16_t cols, std::uint16_t rows, std::uint32_t cellWidth, std::uint32_t cellHeight)>;
  using ScrollHandler = std::function<void(int lines, int col, int row)>;

  explicit TerminalView(platform::AppContext platform = {}, QWidget* parent = nullptr);
  ~TerminalView() override;

  // Text and bytes for the session; a paste goes to onInput when onPaste is unset.
  InputHandler onInput;
  InputHandler onPaste;
  KeyHandler onSendKeyEvent;
  ResizeHandler onGridResize;
  // Whole lines of vertical scrolling (negative: towards older output) at the cell under the pointer.
  ScrollHandler onScroll;

  // Replaces the snapshot and invalidates what the redraw planner names. A snapshot that asks for a full redraw or
  // has another number of rows clears the selection.
  void setScreenState(TerminalScreenState state);
  const TerminalScreenState& screenState() const { return screen_; }

  void setAppearance(TerminalAppearance appearance);
  TerminalAppearance appearance() const { return appearance_; }

  // Rebuilds the four faces and the cell size from the stored font size (clamped to 9...22, 13 when unset).
  void reloadFonts();
  const QFont& termFont() const { return fonts_[0]; }
  QSizeF cellSize() const { return cell_; }
  // The input method's questions: the view takes composed text, with its window at the cursor's cell.
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // Columns and rows that fit, each at least 1; 80 x 24 before the cell size is known.
  std::pair<int, int> gridSize() const;
  // Reports the grid through onGridResize when it differs from the last one reported.
  void reportGridIfChanged();

  // The cell under a point in widget coordinates, clamped to existing cells.
  GridPoint gridPoint(QPointF point) const;
  const std::optional<GridPoint>& selectionAnchor() const { return anchor_; }
  const std::optional<GridPoint>& selectionFocus() const { return focus_; }
  // The selected cells as text: rows joined by line feeds, trailing blanks dropped, a wide character once; none for
  // no selection or nothing selected.
  std::optional<std::string> selectedText() const;
  // The word under a cell (letters, digits and -#%&+,./:=?@\_~, as a shell path or address reads) and the whole
  // row of a cell, as a double and a triple click select them.
  void selectWord(GridPoint at);
  void selectRow(int row);
  void selectAllCells();
  void copySelection();
  void pasteClipboard();

  // The rectangles the last snapshot update invalidated (the whole view for a full redraw).
  const std::vector<QRect>& lastInvalidation() const { return lastInvalidation_; }

  // The process-wide map from a session (its view model) to the view that shows it, so other screens can give the
  // session the keyboard focus. Neither side is kept alive by the map.
  void setFocusOwner(const std::shared_ptr<void>& owner);
  static TerminalView* viewFor(const void* owner);

  // Whether a key press is one the terminal turns into input while focused (so it wins over window shortcuts).
  static bool takesShortcutKey(int key, Qt::KeyboardModifiers modifiers);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void fullRedraw();
  void applyBackground();
  QColor defaultBackground() const;

  platform::AppContext platform_;
  TerminalAppearance appearance_ = TerminalAppearance::dark;
  TerminalScreenState screen_;
  std::optional<GridPoint> anchor_;
  std::optional<GridPoint> focus_;
  // Where and when the last double click was: a press there soon after is the third click.
  std::optional<std::pair<int, quint64>> doubleClickRowAt_;
  double scrollAccumulatorY_ = 0;
  std::pair<int, int> lastReportedGrid_{0, 0};
  QFont fonts_[4];  // regular, bold, italic, bold italic
  QFont emojiFont_;  // the colour emoji face before the app's font, at the terminal's size
  QSizeF cell_;
  double ascent_ = 0;
  std::vector<QRect> lastInvalidation_;
  platform::ScopedObserver fontObserver_;
  const void* focusOwner_ = nullptr;
};

}  // namespace orvek
