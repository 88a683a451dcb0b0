#pragma once

// One text selection across the selectable areas of a list of rows (the bubbles of the transcript): a drag or a
// Shift-click that leaves its area carries on into the areas of other rows, Select All takes every row, and the
// selected text is assembled in reading order. Each area keeps drawing its own part through its TextSelection; the
// span tells every area in view which part is its own, and gives areas that come into view their part again.
//
//   TextSelectionSpan span(list->viewport());
//   span.rowOf = [](const QWidget* w) { return rowIDAbove(w); };
//   span.rowIndex = [list](const std::string& id) { return list->indexOf(id); };
//   TextSelectionSpan::attach(list->viewport(), &span);      // areas below find it with TextSelectionSpan::of
//
// The ends are kept by row id and by the area's place within its row, so they survive rows being scrolled out of
// view and built again. A row that is not in view takes part with its whole text (rowText). Main thread only.

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Transcript/SelectableTextLayout.h"

namespace orvek {

class TextSelection;

// One selectable area of a list as its span sees it (TextSelectionView, TextSelectionView.h, is the one kind): its
// selection, its layout, and being told that the span changed its part; with where an end of a selection moves
// within an area.
class TextSelectionArea : public QWidget {
  Q_OBJECT
 public:
  using Position = SelectableTextLayout::Position;
  using QWidget::QWidget;

  virtual TextSelection& selection() const = 0;
  // The layout of the latest pass, rebuilt first when a piece changed since.
  virtual const SelectableTextLayout* currentLayout() = 0;
  // The span changed this area's part of the selection.
  virtual void spanChanged() = 0;

  // Where Shift with an arrow key moves an end of the selection within one area: a character left or right (on into
  // the next or the previous piece), a line up or down at the same x; none past the area's first or last text.
  static std::optional<SelectableTextLayout::Position> stepped(const SelectableTextLayout& layout,
                                                               const SelectableTextLayout::Position& from,
                                                               Qt::Key key);
  // The point of the caret at a position (the left edge of its glyph, halfway down its line); none when the position
  // is not in the layout.
  static std::optional<QPointF> caretPoint(const SelectableTextLayout& layout,
                                           const SelectableTextLayout::Position& at);
};

class TextSelectionSpan {
 public:
  using Position = SelectableTextLayout::Position;

  // Where an area stands in reading order: its row's index, then its place among the areas of that row.
  struct Key {
    long row = -1;
    int area = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  explicit TextSelectionSpan(QWidget* root);

  // The row a widget below the root belongs to; none outside any row.
  std::function<std::optional<std::string>(const QWidget* widget)> rowOf;
  // The index of a row in reading order; -1 when it is not (any more) in the list.
  std::function<long(const std::string& rowID)> rowIndex;
  // Every row, in reading order.
  std::function<std::vector<std::string>()> rowIDs;
  // The whole text of a row that is not in view; none for rows without text.
  std::function<std::optional<std::string>(const std::string& rowID)> rowText;

  // Makes the span findable from the widgets below `root`.
  static void attach(QWidget* root, TextSelectionSpan* span);
  // The span of the list the widget is in; null outside one.
  static TextSelectionSpan* of(const QWidget* widget);

  // A selection begins in `view` (a press without Shift): every other area's part goes.
  void begin(TextSelectionArea* view);
  // The focus moved to `position` in `target` while the anchor stays where the selection began (moved to
  // `anchorPosition` within its area when one is given: a drag by words keeps the whole first word). False when
  // there is no anchor to extend from.
  bool extend(TextSelectionArea* target, const Position& position,
              std::optional<Position> anchorPosition = std::nullopt);
  // Whether area `a` comes before area `b` in reading order; none when either is not in the list.
  std::optional<bool> precedes(TextSelectionArea* a, TextSelectionArea* b) const;
  // Every row of the list.
  void selectAll();
  // Shift with an arrow key: the focus moves a character or a line, on into the next or the previous area in view.
  // Shift with Page Up or Page Down: the focus moves a view's height, on into the rows beyond the view whole; with
  // Home or End: to the start of the first row or the end of the last. False when the span has no anchor or its focus
  // is not in view.
  bool extendByKey(Qt::Key key);
  // Forgets the span; the areas keep or clear their own parts as they decide.
  void forget();
  // Clears every area's part and forgets the span.
  void clear();
  // Gives an area that came into view (or was built again) its part of the span.
  void refresh(TextSelectionArea* view);
  // Lets every area with a part redraw it (the focus moved between areas or away).
  void touch();

  // A selection that runs over more than one area.
  bool spansAreas() const;
  // The area below the root nearest to a global point: the one under it, else the nearest one above or below.
  TextSelectionArea* areaAt(QPointF global) const;
  // The selected text in reading order, parts two line feeds apart; none without a span over several areas.
  std::optional<QString> text() const;

 private:
  struct End {
    std::string row;
    int area = 0;
    Position position;
  };

  std::vector<TextSelectionArea*> areas() const;
  std::optional<Key> keyOf(TextSelectionArea* view) const;
  std::optional<Key> keyOf(const End& end) const;
  bool extendToEdge(bool forward);
  bool extendByPage(TextSelectionArea* view, const Position& from, bool forward);
  void apply();
  void applyTo(TextSelectionArea* view, const Key& key);

  QPointer<QWidget> root_;
  std::optional<End> anchor_;
  std::optional<End> focus_;
  bool all_ = false;
  bool applying_ = false;
};

}  // namespace orvek
