/*
 * Keeps one selection going across many areas by holding its two ends as row, area number and
 * position, and handing each area in view its own slice. Drags and keys move the focus end through
 * extend, the page step or the edge step. These end in apply, which turns both ends into keys,
 * compares them with each area's key and sets that area's selection. Keys are worked out afresh on
 * each use, so they follow the list as it changes. The text is then gathered from the areas' own
 * selections, with whole rows filled in from rowText. A selection must begin in an area before it
 * can be extended.
 */
#include "App/Transcript/TextSelectionSpan.h"

#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "App/Transcript/TextSelection.h"

namespace orvek {

namespace {

constexpr const char* kSpanProperty = "orvek.textSelectionSpan";

// Where the caret of a position stands: at the left edge of the glyph at its offset (past the line's last glyph at
// the line's end), halfway down its line; with the line's rectangle.
std::optional<std::pair<QPointF, QRectF>> caretOf(const SelectableTextLayout& layout,
                                                  const SelectableTextLayout::Position& at) {
  const auto* fragment = layout.fragment(at.fragment, at.column);
  if (!fragment || fragment->lines().empty()) return std::nullopt;
  const auto& lines = fragment->lines();
  std::size_t index = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The last line starting at or before the offset wins, so with lines starting at 0 and 10,
    // offset 10 is the start of the second line, not the end of the first.
    if (lines[i].lower <= at.offset) index = i;
  }
  const auto& line = lines[index];
  qreal x = line.rect.left();
  bool onGlyph = false;
  for (const auto& glyph : line.glyphs) {
    if (glyph.lower == at.offset) {
      x = glyph.minX;
      onGlyph = true;
      break;
    }
  }
  // The end offset of a line matches no glyph, so the caret goes to the greatest right edge. An
  // offset inside the line that no glyph starts at keeps the line's left edge.
  if (!onGlyph && at.offset >= line.upper) {
    for (const auto& glyph : line.glyphs) x = std::max(x, glyph.maxX);
  }
  return std::make_pair(QPointF(x, line.rect.center().y()), line.rect);
}

}  // namespace

// ---- TextSelectionArea ----

std::optional<QPointF> TextSelectionArea::caretPoint(const SelectableTextLayout& layout,
                                                      const SelectableTextLayout::Position& at) {
  const auto caret = caretOf(layout, at);
  if (!caret) return std::nullopt;
  return caret->first;
}

// None means that the area has nothing further that way, and extendByKey takes it as the sign to
// go on into the neighbouring area.
std::optional<SelectableTextLayout::Position> TextSelectionArea::stepped(const SelectableTextLayout& layout,
                                                                        const SelectableTextLayout::Position& from,
                                                                        Qt::Key key) {
  const auto* fragment = layout.fragment(from.fragment, from.column);
  if (!fragment) return std::nullopt;
  if (key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
    // Within one area these reach its start or its end.
    const auto range = layout.fullRange(from.column);
    if (!range) return std::nullopt;
    const bool forward = key == Qt::Key_End || key == Qt::Key_PageDown;
    const Position to = forward ? range->second : range->first;
    if (to == from) return std::nullopt;
    return to;
  }
  if (key == Qt::Key_Left || key == Qt::Key_Right) {
    const QString& text = fragment->text();
    Position to = from;
    if (key == Qt::Key_Right && from.offset < text.size()) {
      // Offsets count UTF-16 units, so a surrogate pair is crossed in one step: Right at offset 3
      // before an emoji goes to 5, and Left from 5 goes back to 3. Stopping at 4 would cut the
      // character in two.
      to.offset += text[from.offset].isHighSurrogate() && from.offset + 1 < text.size() ? 2 : 1;
      return to;
    }
    if (key == Qt::Key_Left && from.offset > 0) {
      to.offset -= from.offset >= 2 && text[from.offset - 1].isLowSurrogate() ? 2 : 1;
      return to;
    }
    // On into the neighbouring piece of the same column.
    const SelectableTextLayout::Fragment* next = nullptr;
    for (const auto& f : layout.fragments()) {
      if (f.column() != from.column || f.key() == from.fragment) continue;
      const bool after = key == Qt::Key_Right ? f.key() > from.fragment : f.key() < from.fragment;
      if (!after) continue;
      // Picks the nearest key whatever order the fragments come in: Right from piece 2 with pieces
      // 5 and 3 beyond it takes 3.
      if (!next || (key == Qt::Key_Right ? f.key() < next->key() : f.key() > next->key())) next = &f;
    }
    if (!next) return std::nullopt;
    return Position{next->key(), key == Qt::Key_Right ? 0 : next->text().size(), from.column};
  }
  const auto caret = caretOf(layout, from);
  if (!caret) return std::nullopt;
  const auto& [point, line] = *caret;
  // The nearest line above or below, in any piece of the column.
  std::optional<QRectF> target;
  for (const auto& f : layout.fragments()) {
    if (f.column() != from.column) continue;
    for (const QRectF& r : f.lineRects()) {
      // Half a pixel of overlap is allowed: below a line whose bottom is at 20, a line with its
      // top at 19.6 still counts as the next one.
      const bool beyond = key == Qt::Key_Down ? r.top() >= line.bottom() - 0.5 : r.bottom() <= line.top() + 0.5;
      if (!beyond) continue;
      if (!target || (key == Qt::Key_Down ? r.top() < target->top() : r.bottom() > target->bottom())) target = r;
    }
  }
  if (!target) return std::nullopt;
  // The x is that of the caret at `from`, worked out anew for each step and not remembered from an
  // earlier one.
  return layout.position(QPointF(point.x(), target->center().y()), from.column);
}

// ---- TextSelectionSpan ----

TextSelectionSpan::TextSelectionSpan(QWidget* root) : root_(root) {}

// Stores a bare pointer and takes no ownership, so the span has to stay alive while widgets below
// the root can look it up. Attaching null also ends the search at this root, because the stored
// value is still a valid variant.
void TextSelectionSpan::attach(QWidget* root, TextSelectionSpan* span) {
  root->setProperty(kSpanProperty, QVariant::fromValue(static_cast<void*>(span)));
}

TextSelectionSpan* TextSelectionSpan::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant value = w->property(kSpanProperty);
    if (value.isValid()) return static_cast<TextSelectionSpan*>(value.value<void*>());
  }
  return nullptr;
}

std::vector<TextSelectionArea*> TextSelectionSpan::areas() const {
  std::vector<TextSelectionArea*> out;
  if (!root_) return out;
  for (TextSelectionArea* view : root_->findChildren<TextSelectionArea*>()) {
    if (view->isVisible()) out.push_back(view);
  }
  return out;
}

// The area number is the count of visible areas of the same row that start higher up: with tops at
// 10, 50 and 90, the area at 50 gets 1. None when the row is unknown or no longer listed.
std::optional<TextSelectionSpan::Key> TextSelectionSpan::keyOf(TextSelectionArea* view) const {
  if (!view || !root_ || !rowOf || !rowIndex) return std::nullopt;
  const auto row = rowOf(view);
  if (!row) return std::nullopt;
  const long index = rowIndex(*row);
  if (index < 0) return std::nullopt;
  // Areas of one row stand one above the other.
  const int top = view->mapTo(root_, QPoint(0, 0)).y();
  int area = 0;
  for (TextSelectionArea* other : areas()) {
    if (other == view || rowOf(other) != row) continue;
    if (other->mapTo(root_, QPoint(0, 0)).y() < top) ++area;
  }
  return Key{index, area};
}

// Looks up the row's index each time, so an end stays with its row when rows are added or removed
// above it. The area number is passed on as stored, including the extreme values that extendToEdge
// uses.
std::optional<TextSelectionSpan::Key> TextSelectionSpan::keyOf(const End& end) const {
  if (!rowIndex) return std::nullopt;
  const long index = rowIndex(end.row);
  if (index < 0) return std::nullopt;
  return Key{index, end.area};
}

// The area's own anchor must be set before this call, since it is copied as the anchor of the
// span. Without it the span has no anchor and extend returns false.
void TextSelectionSpan::begin(TextSelectionArea* view) {
  all_ = false;
  focus_.reset();
  anchor_.reset();
  const auto key = keyOf(view);
  const auto& anchor = view->selection().anchor.peek();
  if (key && anchor && rowOf) anchor_ = End{*rowOf(view), key->area, *anchor};
  for (TextSelectionArea* other : areas()) {
    if (other == view || !other->selection().anchor.peek()) continue;
    other->selection().clear();
    other->spanChanged();
  }
}

bool TextSelectionSpan::extend(TextSelectionArea* target, const Position& position,
                               std::optional<Position> anchorPosition) {
  if (!anchor_ || !rowOf) return false;
  const auto key = keyOf(target);
  if (!key) return false;
  all_ = false;
  if (anchorPosition) anchor_->position = *anchorPosition;
  focus_ = End{*rowOf(target), key->area, position};
  // Returning to the first area ends the span, so the parts given to other areas on the way have
  // to be cleared here. The other path leaves that to apply, which clears the areas outside the
  // ends.
  if (keyOf(*anchor_) == key) {
    // Back in the area where it began: that area's selection alone.
    for (TextSelectionArea* other : areas()) {
      if (other == target || !other->selection().anchor.peek()) continue;
      other->selection().clear();
      other->spanChanged();
    }
    target->selection().setSelection(anchor_->position, position);
    target->spanChanged();
    return true;
  }
  apply();
  return true;
}

std::optional<bool> TextSelectionSpan::precedes(TextSelectionArea* a, TextSelectionArea* b) const {
  const auto first = keyOf(a);
  const auto second = keyOf(b);
  if (!first || !second) return std::nullopt;
  // Rows are compared first and areas only within a row, so row 2 area 5 comes before row 3 area
  // 0.
  return *first < *second;
}

bool TextSelectionSpan::extendToEdge(bool forward) {
  if (!rowIDs) return false;
  const std::vector<std::string> rows = rowIDs();
  if (rows.empty()) return false;
  // Before every area of the first row, or after every area of the last: the rows on the way are taken whole.
  all_ = false;
  // The extreme area numbers sort beyond every real area and equal none of them. No area is
  // therefore treated as the one holding the focus, and the empty position stored here is not
  // read.
  focus_ = forward ? End{rows.back(), std::numeric_limits<int>::max(), {}}
                   : End{rows.front(), std::numeric_limits<int>::min(), {}};
  apply();
  return true;
}

bool TextSelectionSpan::extendByPage(TextSelectionArea* view, const Position& from, bool forward) {
  if (!root_ || !rowIDs || !rowIndex) return false;
  const SelectableTextLayout* layout = view ? view->currentLayout() : nullptr;
  const auto caret = layout ? TextSelectionArea::caretPoint(*layout, from) : std::nullopt;
  // A view's height on from the caret, kept inside the view.
  if (caret) {
    const QPoint inRoot = view->mapTo(root_, caret->toPoint());
    // In a root 400 high a page is 384, which leaves 16 pixels of overlap. A caret at y 100 paging
    // down aims at 484 and is held at 398. The inner limits keep the range valid for a very small
    // root.
    const int page = std::max(root_->height() - 16, 16);
    const int y = std::clamp(inRoot.y() + (forward ? page : -page), 1, std::max(root_->height() - 2, 1));
    const QPointF global = QPointF(root_->mapToGlobal(QPoint(inRoot.x(), y)));
    if (TextSelectionArea* target = areaAt(global)) {
      if (const SelectableTextLayout* other = target->currentLayout()) {
        const auto position = other->position(target->mapFromGlobal(global));
        const auto here = keyOf(view);
        const auto there = keyOf(target);
        // Near the edge the held point can fall on the position the focus already has, or behind
        // it. Within the same area only a real move in the asked direction counts. Otherwise the
        // search goes on to rows out of view.
        const bool moves = position && here && there &&
                           (*here != *there || (forward ? from.before(*position) : position->before(from)));
        if (moves) return extend(target, *position);
      }
    }
  }
  // Nothing more in view that way: the next row beyond the focus's is taken whole.
  const std::vector<std::string> rows = rowIDs();
  // Needs an anchor when there is no focus yet, which extendByKey checks before it gets here.
  const auto focusRow = focus_ ? focus_->row : anchor_->row;
  long index = rowIndex(focusRow);
  if (index < 0) return false;
  for (long i = index + (forward ? 1 : -1); i >= 0 && i < static_cast<long>(rows.size()); i += forward ? 1 : -1) {
    const auto& id = rows[static_cast<std::size_t>(i)];
    // Rows without text are passed over, as stopping on one would make the key press seem to do
    // nothing.
    if (rowText && !rowText(id).value_or("").empty()) {
      all_ = false;
      focus_ = forward ? End{id, std::numeric_limits<int>::max(), {}} : End{id, std::numeric_limits<int>::min(), {}};
      apply();
      return true;
    }
  }
  return extendToEdge(forward);
}

// True means that the key was dealt with, even when the focus is already at the last text in view
// and stays there. False leaves it to the caller.
bool TextSelectionSpan::extendByKey(Qt::Key key) {
  if (!anchor_) return false;
  if (key == Qt::Key_Home || key == Qt::Key_End) return extendToEdge(key == Qt::Key_End);
  const End& end = focus_ ? *focus_ : *anchor_;
  const auto endKey = keyOf(end);
  if (!endKey) return false;
  std::map<Key, TextSelectionArea*> shown;
  for (TextSelectionArea* view : areas()) {
    if (const auto k = keyOf(view)) shown[*k] = view;
  }
  const auto here = shown.find(*endKey);
  const bool paging = key == Qt::Key_PageUp || key == Qt::Key_PageDown;
  // The focus may be on a row out of view, or on an extreme area number after a page step. Paging
  // can go on from the row alone, but an arrow key needs a position in a shown area.
  if (here == shown.end()) return paging && extendByPage(nullptr, {}, key == Qt::Key_PageDown);
  TextSelectionArea* view = here->second;
  const SelectableTextLayout* layout = view->currentLayout();
  // Without a span of its own yet the focus is the area's own.
  std::optional<Position> from = focus_ ? std::optional<Position>(focus_->position) : view->selection().focus.peek();
  if (!layout || !from) return false;
  if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) return extendByPage(view, *from, key == Qt::Key_PageDown);
  if (const auto to = TextSelectionArea::stepped(*layout, *from, key)) return extend(view, *to);
  const bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
  // The map is sorted in reading order, so its neighbours are the adjoining areas. Stepping back
  // from the first entry is not allowed, so that case is turned into end() as well.
  auto neighbour = forward ? std::next(here) : (here == shown.begin() ? shown.end() : std::prev(here));
  if (neighbour == shown.end()) return true;  // the first or the last text in view: nothing to take
  TextSelectionArea* next = neighbour->second;
  // Called for its effect: the layout is brought up to date before the range is read from it.
  next->currentLayout();
  const auto range = next->selection().selectAllRange();
  if (!range) return true;
  // Entering an area lands on its near edge: its start when going forward, its end when going
  // back.
  return extend(next, forward ? range->first : range->second);
}

void TextSelectionSpan::selectAll() {
  all_ = true;
  anchor_.reset();
  focus_.reset();
  apply();
}

void TextSelectionSpan::forget() {
  all_ = false;
  anchor_.reset();
  focus_.reset();
}

// The span is forgotten first, so that a refresh called from within spanChanged finds nothing to
// hand back to the area.
void TextSelectionSpan::clear() {
  forget();
  for (TextSelectionArea* view : areas()) {
    if (!view->selection().anchor.peek()) continue;
    view->selection().clear();
    view->spanChanged();
  }
}

void TextSelectionSpan::refresh(TextSelectionArea* view) {
  // While apply runs it reaches the areas in view itself, so a refresh called from inside it does
  // nothing. A selection within one area is left to that area.
  if (applying_ || !spansAreas()) return;
  if (const auto key = keyOf(view)) applyTo(view, *key);
}

void TextSelectionSpan::touch() {
  for (TextSelectionArea* view : areas()) {
    if (view->selection().anchor.peek()) view->spanChanged();
  }
}

bool TextSelectionSpan::spansAreas() const {
  if (all_) return true;
  if (!anchor_ || !focus_) return false;
  return anchor_->row != focus_->row || anchor_->area != focus_->area;
}

void TextSelectionSpan::apply() {
  applying_ = true;
  for (TextSelectionArea* view : areas()) {
    if (const auto key = keyOf(view)) applyTo(view, *key);
  }
  applying_ = false;
}

// Gives one area its slice. If a row that holds an end has left the list, the area keeps the
// selection it has.
void TextSelectionSpan::applyTo(TextSelectionArea* view, const Key& key) {
  TextSelection& selection = view->selection();
  view->currentLayout();
  const auto range = selection.selectAllRange();
  if (all_) {
    if (range) selection.setSelection(range->first, range->second);
    view->spanChanged();
    return;
  }
  if (!anchor_ || !focus_) return;
  const auto anchorKey = keyOf(*anchor_);
  const auto focusKey = keyOf(*focus_);
  if (!anchorKey || !focusKey) return;
  const bool forward = *anchorKey <= *focusKey;
  const Key& lower = forward ? *anchorKey : *focusKey;
  const Key& upper = forward ? *focusKey : *anchorKey;
  // Areas outside the two ends lose their part, which is how a shrinking span lets go of areas it
  // had covered. An area with no range to select is treated alike.
  if (key < lower || upper < key || !range) {
    if (selection.anchor.peek()) selection.clear();
    view->spanChanged();
    return;
  }
  // From the anchor towards the focus: the area of the anchor up to its far end, the areas between whole, the area
  // of the focus from its near end.
  const Position nearEnd = forward ? range->first : range->second;
  const Position farEnd = forward ? range->second : range->first;
  const Position from = key == *anchorKey ? anchor_->position : nearEnd;
  const Position to = key == *focusKey ? focus_->position : farEnd;
  selection.setSelection(from, to);
  view->spanChanged();
}

// Only the vertical distance counts, so a point beside an area is at distance 0. At y 130, between
// an area ending at 120 and one starting at 150, the distances are 10 and 20 and the upper one
// wins. Null when no area is shown in the root's window.
TextSelectionArea* TextSelectionSpan::areaAt(QPointF global) const {
  TextSelectionArea* best = nullptr;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (TextSelectionArea* view : areas()) {
    if (!root_ || view->window() != root_->window()) continue;
    const QRectF rect(QPointF(view->mapToGlobal(QPoint(0, 0))), QSizeF(view->size()));
    double distance = 0;
    if (global.y() < rect.top()) distance = rect.top() - global.y();
    if (global.y() > rect.bottom()) distance = global.y() - rect.bottom();
    if (distance < bestDistance) {
      bestDistance = distance;
      best = view;
    }
  }
  return best;
}

std::optional<QString> TextSelectionSpan::text() const {
  if (!spansAreas() || !rowIDs) return std::nullopt;
  const std::vector<std::string> rows = rowIDs();
  if (rows.empty()) return std::nullopt;
  long first = 0;
  long last = static_cast<long>(rows.size()) - 1;
  std::optional<Key> lower;
  std::optional<Key> upper;
  // Both ends are set here, because spansAreas returned true without all_.
  if (!all_) {
    const auto anchorKey = keyOf(*anchor_);
    const auto focusKey = keyOf(*focus_);
    if (!anchorKey || !focusKey) return std::nullopt;
    lower = std::min(*anchorKey, *focusKey);
    upper = std::max(*anchorKey, *focusKey);
    first = lower->row;
    // An index from rowIndex is held to the rows just listed, so the loop does not read past their
    // end.
    last = std::min(upper->row, last);
  }
  std::map<Key, TextSelectionArea*> shown;
  for (TextSelectionArea* view : areas()) {
    if (const auto key = keyOf(view)) shown[*key] = view;
  }
  QStringList parts;
  for (long row = first; row <= last; ++row) {
    bool inView = false;
    // The keys of shown areas start at area 0, so this finds the first one of the row and walks
    // down from it.
    for (auto it = shown.lower_bound(Key{row, 0}); it != shown.end() && it->first.row == row; ++it) {
      inView = true;
      if (lower && (it->first < *lower || *upper < it->first)) continue;
      if (const auto part = it->second->selection().selectedText()) parts << *part;
    }
    // A row with any area in view is taken from its areas alone, even if they gave no text. Adding
    // rowText too would repeat it. A row out of view gives its whole text even when an end lies in
    // it.
    if (inView || !rowText) continue;
    if (const auto whole = rowText(rows[static_cast<std::size_t>(row)]); whole && !whole->empty()) {
      parts << QString::fromStdString(*whole);
    }
  }
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral("\n\n"));
}

}  // namespace orvek

#include "moc_TextSelectionSpan.cpp"
