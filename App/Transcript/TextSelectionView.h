#pragma once

// Makes the text pieces of one area selectable as one text: the view lies over the area, paints the selection
// highlight and turns mouse and key input into changes of the area's TextSelection.
//
//   auto* overlay = new orvek::TextSelectionView(bubbleText, selection, monitors, scheduler);
//
// Pieces are the SelectableTextView widgets below the area that carry a SelectableTextFragment; the layout is
// rebuilt from what they drew after every change of their geometry or text, and a selection survives the rebuild
// while nothing up to its end changed. Buttons below the area keep their clicks.
//
// Input: a left press is taken only where it starts or extends a selection (on a line band, not on a link without
// Shift, not in an exclusion); one, two and three clicks select by character, word and paragraph; Shift extends; a
// drag beyond the visible part of the enclosing scroll area scrolls it (after 0.1 s, then every 0.05 s) as user
// input. Escape clears, typing goes to the selection's onType, Copy (Ctrl+C) and Select All (Ctrl+A) are actions of
// the view. A press anywhere else clears the selection. Press, key and outside-click handling run as monitors and
// filters of the app's AppEventMonitors. Main thread only.

#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "App/Transcript/TextSelection.h"
#include "App/Transcript/TextSelectionSpan.h"
#include "Platform/Scheduler.h"

class QAction;
class QMouseEvent;

namespace platform {
class AppEventMonitors;
}

namespace orvek {

// A scroll area that wants to know when it is scrolled on the user's behalf (the transcript counts such scrolls as
// the user's own): begin raises its user-input depth and notes the time, end lowers it and notes the time again.
class UserScrollInput {
 public:
  virtual ~UserScrollInput() = default;
  virtual void beginUserScroll() = 0;
  virtual void endUserScroll() = 0;
};

class TextSelectionView : public TextSelectionArea {
  Q_OBJECT

 public:
  enum class Granularity { character, word, paragraph };
  struct CursorPiece {
    QRectF rect;
    bool link = false;
    friend bool operator==(const CursorPiece&, const CursorPiece&) = default;
  };

  // The scheduler times the autoscroll of a drag.
  TextSelectionView(QWidget* area, TextSelection& selection, platform::AppEventMonitors& monitors,
                    platform::Scheduler& scheduler);
  ~TextSelectionView() override;

  TextSelection& selection() const override { return selection_; }
  // The layout of the latest pass, rebuilt first when a piece changed since.
  const SelectableTextLayout* currentLayout() override;
  // Whether a left press at the point (view coordinates) starts or extends a selection.
  bool shouldTrack(QPointF point, Qt::KeyboardModifiers modifiers);

  QAction* copyAction() const { return copy_; }
  // Layouts built so far.
  int rebuildCount() const { return rebuilds_; }
  // Copies the selected text (of the whole span when the selection runs on into other areas of its list); false
  // when nothing is selected.
  bool copySelection();
  // Every area of the list when the area is in one (TextSelectionSpan), else the area's own text.
  void selectAllText();
  // The selected text: the span's when the selection runs over several areas, else the area's own.
  std::optional<QString> selectedText() const;
  // The span changed this area's part of the selection.
  void spanChanged() override;

  // Cursor regions of the line bands (full width of the bounds), links cut out of them.
  static std::vector<CursorPiece> cursorRectPlan(const std::vector<QRectF>& lineRects,
                                                 const std::vector<QRectF>& linkRects, const QRectF& bounds);
  static Granularity granularity(int clickCount);
  // Whether the span of the list runs over several areas from this one's part.
  bool spansFromHere() const;
  // The highlight's fill: the palette's selection colour (grey while not emphasized), made light for the multiply
  // blend of light palettes and dark for the screen blend of dark ones.
  static QColor selectionFill(const QPalette& palette, bool emphasized);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  using Position = SelectableTextLayout::Position;
  using Range = SelectableTextLayout::Range;

  void markDirty();
  void rebuild();
  void watchPieces();
  bool handlePress(QObject* watched, QMouseEvent* event);
  bool handleMove(QObject* watched, QMouseEvent* event);
  bool handleRelease(QMouseEvent* event);
  bool handleKey(QKeyEvent* event);
  void outsideClick(QObject* watched, QMouseEvent* event);
  void extendTo(QPointF point);
  void endTracking();
  void autoscrollTick();
  bool autoscroll(QPointF point);
  void updateClickMonitor();
  // A finished selection also fills the primary selection (middle-click paste) where the desktop has one.
  void fillPrimarySelection();
  void updateEmphasis();
  void updateCursor(QPointF point);
  int clickCount(QMouseEvent* event);
  std::vector<QRectF> visibleSelectionRects();
  void repaintChangedRects(bool all);

  QPointer<QWidget> area_;
  TextSelection& selection_;
  platform::AppEventMonitors& monitors_;
  platform::Scheduler& scheduler_;
  std::shared_ptr<const SelectableTextLayout> layout_;
  bool dirty_ = true;
  int rebuilds_ = 0;
  std::vector<QPointer<QWidget>> watched_;
  std::vector<CursorPiece> cursorPlan_;
  bool cursorPlanValid_ = false;
  std::vector<QRectF> paintedRects_;
  bool paintedEmphasis_ = false;
  std::uint64_t inputFilter_ = 0;
  std::uint64_t keyFilter_ = 0;
  std::uint64_t clickMonitor_ = 0;
  QAction* copy_ = nullptr;
  QAction* selectAll_ = nullptr;

  // Drag state.
  bool tracking_ = false;
  std::optional<Range> initialRange_;
  Granularity granularity_ = Granularity::character;
  std::optional<QPointF> lastDrag_;
  platform::ScopedTimer autoscrollTimer_;
  // Click counting.
  std::uint64_t lastPressTime_ = 0;
  QPointF lastPressPoint_;
  int lastClickCount_ = 0;
};

}  // namespace orvek
