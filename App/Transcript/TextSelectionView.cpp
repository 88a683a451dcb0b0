/*
 * Lays a mouse-transparent widget over an area and gives the text pieces beneath it one selection,
 * whose highlight the widget paints itself. Presses, moves and releases arrive through registered
 * event filters: a press that lands on text starts tracking, moves and a repeating timer extend
 * the selection, and the release ends it. Points become text positions through a layout snapshot
 * that is only marked stale when the area changes and is rebuilt the next time it is asked for.
 * Where a span joins several areas, gestures, keys and copying ask it first and fall back to this
 * area's own selection. Code that changes the selection has to call updateClickMonitor()
 * afterwards, so that a press elsewhere can clear it.
 */
#include "App/Transcript/TextSelectionView.h"

#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Networking/Clipboard.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextSelectionSpan.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// Linear mix per channel: t = 0 gives a, t = 1 gives b. Red 0.2 towards 1.0 at t = 0.45 becomes
// 0.2 + 0.8 * 0.45 = 0.56. Alpha is not carried over, so the result is opaque.
QColor mixed(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// A null on either side counts as not under. isAncestorOf() stops at window borders, so a popup
// parented inside root is not under it.
bool isUnder(const QWidget* widget, const QWidget* root) {
  return widget && root && (widget == root || root->isAncestorOf(widget));
}

// The keys that move a selection's far end while Shift is held.
bool isExtendingKey(int key) {
  return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
         key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}


}  // namespace

TextSelectionView::TextSelectionView(QWidget* area, TextSelection& selection, platform::AppEventMonitors& monitors,
                                     platform::Scheduler& scheduler)
    : TextSelectionArea(area), area_(area), selection_(selection), monitors_(monitors), scheduler_(scheduler) {
  setObjectName("text-selection");
  // Presses go through to the widgets beneath, so no mouse event is delivered to this widget
  // directly. The input filter below supplies them, and handlePress() takes the focus by hand.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::ClickFocus);
  // Covering the area exactly makes both coordinate systems the same. rebuild() maps pieces to
  // area_ while hit tests map the pointer to this widget, and the two must agree.
  setGeometry(area->rect());
  area->installEventFilter(this);

  copy_ = new QAction(QStringLiteral("Copy"), this);
  copy_->setShortcut(QKeySequence::Copy);
  // Widget context ties the shortcut to this widget's focus, so overlays of several areas in one
  // window do not compete for the same keys.
  copy_->setShortcutContext(Qt::WidgetShortcut);
  copy_->setEnabled(false);
  connect(copy_, &QAction::triggered, this, [this] { copySelection(); });
  addAction(copy_);
  selectAll_ = new QAction(QStringLiteral("Select All"), this);
  selectAll_->setShortcut(QKeySequence::SelectAll);
  selectAll_->setShortcutContext(Qt::WidgetShortcut);
  connect(selectAll_, &QAction::triggered, this, [this] { selectAllText(); });
  addAction(selectAll_);

  QPointer<TextSelectionView> self(this);
  inputFilter_ = monitors_.addFilter(
      {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick, QEvent::MouseMove, QEvent::MouseButtonRelease},
      [self](QObject* watched, QEvent* event) {
        // Mouse events also pass through objects that are not widgets, such as the native window.
        // The handlers cast watched to QWidget, so those have to be turned away here.
        if (!self || !watched->isWidgetType()) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
          case QEvent::MouseButtonPress:
          case QEvent::MouseButtonDblClick: return self->handlePress(watched, mouse);
          case QEvent::MouseMove: return self->handleMove(watched, mouse);
          default: return self->handleRelease(mouse);
        }
      });
  keyFilter_ = monitors_.addFilter({QEvent::KeyPress}, [self](QObject* watched, QEvent* event) {
    // Only keys sent to this overlay count, which means it must hold the focus.
    return self && watched == self.data() && self->handleKey(static_cast<QKeyEvent*>(event));
  });

  platform::observeRendering(static_cast<QObject*>(this), [this] {
    const bool has = selection_.anchor.get() && selection_.focus.get() && selection_.hasSelection();
    const bool emphasized = selection_.isEmphasized.get();
    copy_->setEnabled(has || spansFromHere());
    // With no layout built yet, it is unknown whether there is any text, so Select All stays
    // enabled. Reading layout_ instead of calling currentLayout() keeps this from forcing a build.
    selectAll_->setEnabled(selection_.source.has_value() || !layout_ || !layout_->fragments().empty());
    // A change of emphasis recolours rects whose geometry stays the same, which the rect
    // comparison would miss, so it asks for a full repaint.
    repaintChangedRects(emphasized != paintedEmphasis_);
  });
  // The highlight is blended over what the siblings have painted, so the overlay has to be the
  // topmost child.
  raise();
  show();
}

TextSelectionView::~TextSelectionView() {
  monitors_.remove(inputFilter_);
  monitors_.remove(keyFilter_);
  monitors_.remove(clickMonitor_);
}

// Three clicks or more all select by paragraph; there is no further cycle.
TextSelectionView::Granularity TextSelectionView::granularity(int clickCount) {
  if (clickCount <= 1) return Granularity::character;
  return clickCount == 2 ? Granularity::word : Granularity::paragraph;
}

// Sets a flag and leaves the work to currentLayout(), so a burst of resize and move events costs
// one rebuild. A repaint is requested only when there is a highlight that could have moved.
void TextSelectionView::markDirty() {
  dirty_ = true;
  if (selection_.hasSelection()) update();
}

// The way to reach the layout, since it rebuilds a stale one first. The pointer belongs to layout_
// and should not be kept past a later call, which may replace the layout. It is null if the area
// was gone before the first build.
const SelectableTextLayout* TextSelectionView::currentLayout() {
  if (dirty_) rebuild();
  return layout_.get();
}

// Takes a snapshot of the visible pieces and swaps it in for the old one. The flag is cleared
// first, so a markDirty() during the build stays in force and leads to another pass.
void TextSelectionView::rebuild() {
  dirty_ = false;
  ++rebuilds_;
  if (!area_) return;
  std::vector<SelectableTextLayout::Input> inputs;
  std::vector<QRectF> exclusions;
  for (QWidget* child : area_->findChildren<QWidget*>()) {
    // Visibility is judged relative to the area, so pieces still count while the area itself is
    // hidden.
    if (child == this || !child->isVisibleTo(area_)) continue;
    if (auto* piece = qobject_cast<SelectableTextView*>(child)) {
      if (auto fragment = SelectableTextFragment::of(piece)) {
        const QPointF origin(piece->mapTo(area_, QPoint(0, 0)));
        // A list item's marker reads before its text, as a text of its own.
        if (auto marker = piece->markerLayout()) inputs.push_back({piece->markerFragment(), std::move(marker), origin});
        inputs.push_back({std::move(*fragment), piece->layoutSnapshot(), origin});
      }
    } else if (qobject_cast<QAbstractButton*>(child)) {
      // Buttons are kept as exclusions, so that shouldTrack() does not take a press on one for the
      // start of a selection.
      exclusions.emplace_back(QRectF(QRect(child->mapTo(area_, QPoint(0, 0)), child->size())));
    }
  }
  auto next = std::make_shared<const SelectableTextLayout>(std::move(inputs));
  const auto old = selection_.layout;
  // A selection that the new layout cannot carry over is cleared later, not here. paintEvent() and
  // visibleSelectionRects() look at anchor and focus before they ask for the layout, and clearing
  // during the build would change the selection under them.
  if (old && !selection_.survives(*old, *next)) {
    QPointer<TextSelectionView> self(this);
    platform::postToMain([self] {
      if (!self) return;
      self->selection_.clear();
      self->updateClickMonitor();
    });
  }
  selection_.layout = next;
  selection_.exclusions = std::move(exclusions);
  layout_ = std::move(next);
  // The cursor plan and the painted rects describe the old geometry. markDirty() has already
  // requested a full repaint if there was a highlight, so forgetting the old rects leaves no stale
  // marks.
  cursorPlanValid_ = false;
  paintedRects_.clear();
  watchPieces();
}

// Runs after each rebuild and hooks up only pieces not seen before; connecting one again would
// call markDirty() twice for each layout. Destroyed pieces turn into null pointers and are dropped
// at the end.
void TextSelectionView::watchPieces() {
  if (!area_) return;
  for (SelectableTextView* piece : area_->findChildren<SelectableTextView*>()) {
    bool known = false;
    for (const auto& w : watched_) known = known || w == piece;
    if (known) continue;
    watched_.emplace_back(piece);
    piece->installEventFilter(this);
    connect(piece, &SelectableTextView::laidOut, this, [this] { markDirty(); });
  }
  std::erase_if(watched_, [](const QPointer<QWidget>& w) { return w.isNull(); });
}

// Only observes: each case falls through to the base class, so the watched widget still gets its
// event.
bool TextSelectionView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      if (watched == area_) setGeometry(area_->rect());
      markDirty();
      break;
    case QEvent::ChildAdded:
      if (watched == area_) {
        QPointer<TextSelectionView> self(this);
        // A new child is stacked on top and may still be under construction when this event
        // arrives. Raising from the main queue puts the overlay back above it afterwards.
        platform::postToMain([self] {
          if (self) self->raise();
        });
      }
      markDirty();
      break;
    case QEvent::Move:
      // The area moving in its scroll view moves nothing inside it.
      if (watched != area_) markDirty();
      break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ChildRemoved:
    case QEvent::LayoutRequest: markDirty(); break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// Decides whether a press at this point, in overlay coordinates, belongs to text selection. Only
// the height is compared with the lines, so empty space beside a line also starts one. Shift over
// a link extends the selection, while a plain press leaves the link to its own handler.
bool TextSelectionView::shouldTrack(QPointF point, Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::MetaModifier) return false;
  if (!QRectF(rect()).contains(point)) return false;
  // Must come before the exclusions are read, because a rebuild refreshes them as well.
  const SelectableTextLayout* layout = currentLayout();
  if (!layout) return false;
  if (!layout->containsLine(point.y())) return false;
  if (!(modifiers & Qt::ShiftModifier) && layout->linkHit(point)) return false;
  for (const QRectF& r : selection_.exclusions) {
    if (r.contains(point)) return false;
  }
  return true;
}

// Counts presses close in place and time, and records each one, so it may be called only once per
// press. The distance is the sum of both axes: 3 across and 1 down is 4 and still near, 3 and 2 is
// 5 and starts again at 1.
int TextSelectionView::clickCount(QMouseEvent* event) {
  const QPointF point = event->globalPosition();
  const bool near = std::abs(point.x() - lastPressPoint_.x()) + std::abs(point.y() - lastPressPoint_.y()) < 5;
  // The order check comes before the subtraction because timestamps are unsigned; an earlier one
  // would wrap to a huge difference.
  const bool soon = lastClickCount_ > 0 && event->timestamp() >= lastPressTime_ &&
                    event->timestamp() - lastPressTime_ <= static_cast<std::uint64_t>(QApplication::doubleClickInterval());
  int count = near && soon ? lastClickCount_ + 1 : 1;
  // A double click reported by Qt counts as at least 2, even when the pointer drifted too far for
  // the test above.
  if (event->type() == QEvent::MouseButtonDblClick) count = std::max(count, 2);
  lastPressTime_ = event->timestamp();
  lastPressPoint_ = point;
  lastClickCount_ = count;
  return count;
}

bool TextSelectionView::handlePress(QObject* watched, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // During a drag any further left press is taken, wherever it lands, so it cannot start something
  // else midway.
  if (tracking_) return true;
  if (!area_ || widget->window() != window()) return false;
  // Only a press that lands on the text's own area: a view laid over it (a callout, a floating button) keeps its
  // clicks.
  if (widget != area_ && !area_->isAncestorOf(widget)) return false;
  const QPointF point = mapFromGlobal(event->globalPosition());
  if (!shouldTrack(point, event->modifiers())) return false;
  // The press of a second click was already counted; its double-click event only upgrades a missed count.
  if (event->type() == QEvent::MouseButtonDblClick && lastClickCount_ >= 2 &&
      event->timestamp() == lastPressTime_) {
    return true;
  }
  const int count = clickCount(event);
  const SelectableTextLayout* layout = currentLayout();
  const auto position = layout->position(point);
  if (!position) return false;
  setFocus(Qt::MouseFocusReason);
  TextSelectionSpan* span = TextSelectionSpan::of(this);
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  // Shift extends the selection, also one that began in another area of the list.
  const bool extendingSpan = shift && span && span->extend(this, *position);
  const bool extending = extendingSpan || (shift && selection_.anchor.peek().has_value());
  const Granularity g = granularity(count);
  Range initial{*position, *position};
  if (g == Granularity::word) initial = layout->wordRange(*position);
  if (g == Granularity::paragraph) initial = layout->paragraphRange(*position);
  if (extendingSpan) {
    // The span set this area's part.
  } else if (extending) {
    selection_.setSelection(selection_.anchor.peek(), *position);
  } else {
    selection_.setSelection(initial.first, initial.second);
    if (span) span->begin(this);
  }
  updateClickMonitor();

  tracking_ = true;
  // An empty initial range marks an extension: extendTo() then keeps the existing anchor and moves
  // only the focus. Otherwise the range first clicked stays selected whole during the drag.
  initialRange_ = extending ? std::nullopt : std::optional<Range>(initial);
  granularity_ = g;
  lastDrag_.reset();
  selection_.isTracking.set(true);
  QPointer<TextSelectionView> self(this);
  // A pointer held still outside the viewport sends no moves, so a timer has to keep the scrolling
  // going. The first tick comes after 0.1 s; each tick then schedules the next one 0.05 s later.
  autoscrollTimer_ = scheduler_.schedule(platform::seconds(0.1), platform::mainExecutor(), [self] {
    if (self) self->autoscrollTick();
  });
  return true;
}

// Without a drag this only updates the cursor and lets the event pass.
bool TextSelectionView::handleMove(QObject* watched, QMouseEvent* event) {
  if (!tracking_) {
    if (!isUnder(static_cast<QWidget*>(watched), area_)) return false;
    const QPointF point = mapFromGlobal(event->globalPosition());
    if (QRectF(rect()).contains(point) && event->buttons() == Qt::NoButton) updateCursor(point);
    return false;
  }
  // The button is up although no release was seen, so the drag is ended here instead of following
  // a pointer that no longer drags.
  if (!(event->buttons() & Qt::LeftButton)) {
    endTracking();
    return true;
  }
  // Kept in global coordinates because scrolling moves this widget under a resting pointer. The
  // point is mapped again after autoscroll() for the same reason.
  lastDrag_ = event->globalPosition();
  autoscroll(mapFromGlobal(*lastDrag_));
  extendTo(mapFromGlobal(*lastDrag_));
  return true;
}

bool TextSelectionView::handleRelease(QMouseEvent* event) {
  if (!tracking_ || event->button() != Qt::LeftButton) return false;
  endTracking();
  return true;
}

void TextSelectionView::autoscrollTick() {
  if (!tracking_) return;
  // A tick without scrolling changes nothing under the pointer, so the selection is extended only
  // when the bar moved.
  if (lastDrag_ && autoscroll(mapFromGlobal(*lastDrag_))) extendTo(mapFromGlobal(*lastDrag_));
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
    endTracking();
    return;
  }
  QPointer<TextSelectionView> self(this);
  autoscrollTimer_ = scheduler_.schedule(platform::seconds(0.05), platform::mainExecutor(), [self] {
    if (self) self->autoscrollTick();
  });
}

// Scrolls the nearest enclosing scroll area by the distance the point lies outside its viewport,
// so pulling further scrolls faster. With the visible top at 200 and the point at 188, the bar
// goes back by 12. Returns false when the point is inside, there is no scroll area, or the bar is
// already at its end.
bool TextSelectionView::autoscroll(QPointF point) {
  QAbstractScrollArea* scroll = nullptr;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* s = qobject_cast<QAbstractScrollArea*>(w); s && s->viewport()->isAncestorOf(this)) {
      scroll = s;
      break;
    }
  }
  if (!scroll) return false;
  // The viewport expressed in overlay coordinates, the same as point.
  const QRect visible(mapFrom(scroll->viewport(), QPoint(0, 0)), scroll->viewport()->size());
  qreal dy = 0;
  if (point.y() < visible.top()) dy = point.y() - visible.top();
  if (point.y() > visible.bottom()) dy = point.y() - visible.bottom();
  if (dy == 0) return false;
  QScrollBar* bar = scroll->verticalScrollBar();
  const int before = bar->value();
  auto* user = dynamic_cast<UserScrollInput*>(scroll);
  if (user) user->beginUserScroll();
  // Rounds away from zero, so an overshoot of 0.3 still moves the bar by a whole step.
  bar->setValue(before + static_cast<int>(dy < 0 ? std::floor(dy) : std::ceil(dy)));
  if (user) user->endUserScroll();
  return bar->value() != before;
}

// Tries the span first, for a pointer over another area, and otherwise extends within this one.
// The point is in overlay coordinates and may lie outside the widget.
void TextSelectionView::extendTo(QPointF point) {
  if (TextSelectionSpan* span = TextSelectionSpan::of(this)) {
    // Beyond this area the drag goes on in the area of another row nearest the pointer.
    const QPointF global = mapToGlobal(point);
    TextSelectionArea* target = span->areaAt(global);
    if (target && target != this) {
      const SelectableTextLayout* other = target->currentLayout();
      auto position = other ? other->position(target->mapFromGlobal(global)) : std::nullopt;
      std::optional<Position> anchorAt;
      if (position && initialRange_ && granularity_ != Granularity::character) {
        // A drag by words or paragraphs takes whole ones in the other row too, and keeps the whole one first clicked.
        const bool forward = span->precedes(this, target).value_or(true);
        const Range pointer =
            granularity_ == Granularity::word ? other->wordRange(*position) : other->paragraphRange(*position);
        position = forward ? pointer.second : pointer.first;
        anchorAt = forward ? initialRange_->first : initialRange_->second;
      }
      // If the span does not accept the extension, the code below still extends within this area.
      if (position && span->extend(target, *position, anchorAt)) return;
    }
    // A Shift extension may have its anchor in another area, so the span has to be asked even when
    // the pointer is over this one.
    if (!initialRange_ && target == this) {
      const SelectableTextLayout* own = currentLayout();
      const auto position = own ? own->position(point) : std::nullopt;
      if (position && span->extend(this, *position)) return;
    }
    // Back inside the area where it began: the other areas let go.
    if (span->spansAreas() && target == this) span->begin(this);
  }
  const SelectableTextLayout* layout = currentLayout();
  if (!layout) return;
  const auto& anchor = selection_.anchor.peek();
  const auto position = layout->position(point, anchor ? std::optional<int>(anchor->column) : std::nullopt);
  if (!position) return;
  if (!initialRange_) {
    if (!anchor) return;
    selection_.setSelection(anchor, *position);
    return;
  }
  Range pointer{*position, *position};
  if (granularity_ == Granularity::word) pointer = layout->wordRange(*position);
  if (granularity_ == Granularity::paragraph) pointer = layout->paragraphRange(*position);
  const Range& initial = *initialRange_;
  // Keeps the first unit selected whichever way the drag goes, by switching the anchor to its far
  // end. With a first word at 10 to 15, a pointer word at 20 to 25 gives anchor 10 and focus 25,
  // while one at 3 to 7 gives anchor 15 and focus 3. Over the first word itself the selection
  // stays 10 to 15.
  if (!pointer.first.before(initial.first)) {
    const Position focus = initial.second.before(pointer.second) ? pointer.second : initial.second;
    selection_.setSelection(initial.first, focus);
  } else {
    selection_.setSelection(initial.second, pointer.first);
  }
}

// Shared end for a release, a missed release and hiding. The primary selection is filled here,
// once per drag, and not at each move.
void TextSelectionView::endTracking() {
  tracking_ = false;
  autoscrollTimer_.reset();
  lastDrag_.reset();
  selection_.isTracking.set(false);
  updateClickMonitor();
  fillPrimarySelection();
}

// Does nothing on platforms without a separate mouse selection. With no text selected, the
// previous content stays.
void TextSelectionView::fillPrimarySelection() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard || !clipboard->supportsSelection()) return;
  if (const auto text = selectedText()) clipboard->setText(*text, QClipboard::Selection);
}

std::optional<QString> TextSelectionView::selectedText() const {
  if (const TextSelectionSpan* span = TextSelectionSpan::of(this); span && span->spansAreas()) return span->text();
  return selection_.selectedText();
}

bool TextSelectionView::spansFromHere() const {
  // A span over several areas is copied from any of them, also from one whose own part is empty (the anchor at the
  // start of its text, the span running back from it).
  const TextSelectionSpan* span = TextSelectionSpan::of(this);
  return selection_.anchor.peek() && span && span->spansAreas();
}

// A span can change in other areas while this one's anchor and focus stay as they are, so the Copy
// state is worked out here as well as in the rendering observer.
void TextSelectionView::spanChanged() {
  copy_->setEnabled((selection_.anchor.peek() && selection_.focus.peek() && selection_.hasSelection()) ||
                    spansFromHere());
  updateClickMonitor();
  updateEmphasis();
  repaintChangedRects(false);
}

// Keeps a monitor registered just while there is a selection, with 0 standing for none. Repeated
// calls change nothing.
void TextSelectionView::updateClickMonitor() {
  if (selection_.hasSelection() && clickMonitor_ == 0) {
    QPointer<TextSelectionView> self(this);
    clickMonitor_ = monitors_.add({QEvent::MouseButtonPress, QEvent::MouseButtonDblClick},
                                  [self](QObject* watched, QEvent* event) {
                                    if (self && watched->isWidgetType()) {
                                      self->outsideClick(watched, static_cast<QMouseEvent*>(event));
                                    }
                                  });
  } else if (!selection_.hasSelection() && clickMonitor_ != 0) {
    monitors_.remove(clickMonitor_);
    clickMonitor_ = 0;
  }
}

void TextSelectionView::outsideClick(QObject* watched, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || tracking_) return;
  auto* widget = static_cast<QWidget*>(watched);
  const QPointF point = mapFromGlobal(event->globalPosition());
  // A press that can start or extend a selection here is left to handlePress(), which replaces or
  // extends the old one.
  if (widget->window() == window() && shouldTrack(point, event->modifiers())) return;
  if (TextSelectionSpan* span = TextSelectionSpan::of(this)) {
    // A press that starts a selection in another area of the list begins a new span there; any other press ends it.
    bool startsSelection = false;
    if (auto* other = qobject_cast<TextSelectionView*>(span->areaAt(event->globalPosition())); other && other != this) {
      startsSelection = widget->window() == window() &&
                        other->shouldTrack(other->mapFromGlobal(event->globalPosition()), event->modifiers());
    }
    if (!startsSelection) span->forget();
  }
  selection_.clear();
  QPointer<TextSelectionView> self(this);
  // The monitor is removed after the dispatch that runs it.
  platform::postToMain([self] {
    if (self) self->updateClickMonitor();
  });
}

// Order matters: Escape clears, then Shift with a movement key extends, and only then is a key
// considered typed text. A true result means the key was used.
bool TextSelectionView::handleKey(QKeyEvent* event) {
  // Without a selection Escape is not used up, so it can still reach whatever else handles it.
  if (selection_.hasSelection() && event->key() == Qt::Key_Escape) {
    if (TextSelectionSpan* span = TextSelectionSpan::of(this)) span->clear();
    selection_.clear();
    updateClickMonitor();
    return true;
  }
  // Shift with an arrow, paging, Home or End key moves the selection's far end, on into the other rows of the list.
  const bool shiftOnly = (event->modifiers() & Qt::ShiftModifier) &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier));
  if (shiftOnly && isExtendingKey(event->key()) && selection_.anchor.peek()) {
    const auto key = static_cast<Qt::Key>(event->key());
    if (TextSelectionSpan* span = TextSelectionSpan::of(this); span && span->extendByKey(key)) {
      fillPrimarySelection();
      return true;
    }
    const SelectableTextLayout* layout = currentLayout();
    const auto& focus = selection_.focus.peek();
    if (layout && focus) {
      if (const auto to = stepped(*layout, *focus, key)) {
        selection_.setSelection(selection_.anchor.peek(), *to);
        updateClickMonitor();
        fillPrimarySelection();
      }
    }
    // Taken even when the focus cannot move further, so that Shift with an arrow at the end of the
    // text does not act on something else.
    return true;
  }
  // Control and Meta combinations are left out because they are commands, not typing. The
  // handler's own result decides whether the key is used up.
  if (selection_.hasSelection() && selection_.onType &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && TextSelection::isTypedText(event->text())) {
    return selection_.onType(event->text());
  }
  return false;
}

// Ignoring the event passes it on to the parent widget.
void TextSelectionView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

// Returns false and leaves the clipboard as it is when nothing is selected.
bool TextSelectionView::copySelection() {
  const auto text = selectedText();
  if (!text) return false;
  copyToClipboard(text->toStdString());
  return true;
}

void TextSelectionView::selectAllText() {
  if (TextSelectionSpan* span = TextSelectionSpan::of(this)) {
    span->selectAll();
    fillPrimarySelection();
    return;
  }
  // Called for its effect: a stale layout is rebuilt into selection_ before the range is taken
  // from it.
  currentLayout();
  const auto range = selection_.selectAllRange();
  if (!range) return;
  selection_.setSelection(range->first, range->second);
  updateClickMonitor();
  fillPrimarySelection();
}

void TextSelectionView::updateEmphasis() {
  // The parts of a selection over several areas are drawn alike: emphasized while any of its areas has the focus.
  bool focused = hasFocus();
  if (const TextSelectionSpan* span = TextSelectionSpan::of(this); !focused && span && span->spansAreas()) {
    QWidget* focus = QApplication::focusWidget();
    focused = qobject_cast<TextSelectionView*>(focus) && TextSelectionSpan::of(focus) == span;
  }
  const bool emphasized = window() && window()->isActiveWindow() && focused;
  selection_.isEmphasized.set(emphasized);
}

// Evaluated after the event, once the focus has settled. When it passes between two areas of one
// span, both then see the new focus widget and the highlight does not lose its emphasis in
// between.
void TextSelectionView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  QPointer<TextSelectionView> self(this);
  platform::postToMain([self] {
    if (!self) return;
    self->updateEmphasis();
    if (TextSelectionSpan* span = TextSelectionSpan::of(self); span && span->spansAreas()) span->touch();
  });
}

void TextSelectionView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  QPointer<TextSelectionView> self(this);
  platform::postToMain([self] {
    if (!self) return;
    self->updateEmphasis();
    if (TextSelectionSpan* span = TextSelectionSpan::of(self); span && span->spansAreas()) span->touch();
  });
}

void TextSelectionView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) updateEmphasis();
}

void TextSelectionView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A row that comes into view again takes its part of a selection that runs over several rows.
  QPointer<TextSelectionView> self(this);
  platform::postToMain([self] {
    if (!self) return;
    if (TextSelectionSpan* span = TextSelectionSpan::of(self)) span->refresh(self);
  });
}

// Spontaneous hiding comes from the window system, for example when the window is minimized, and
// keeps the selection. Otherwise tracking ends before the selection is cleared, while the dragged
// text can still be put in the primary selection.
void TextSelectionView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  if (tracking_) endTracking();
  selection_.clear();
  updateClickMonitor();
}

// The plan is built on the first move after a rebuild and reused until the next one. The cursor is
// set on the area, since the overlay lets the mouse through and its own cursor would not show.
void TextSelectionView::updateCursor(QPointF point) {
  if (!area_) return;
  const SelectableTextLayout* layout = currentLayout();
  if (!layout) return;
  if (!cursorPlanValid_) {
    std::vector<QRectF> lines;
    for (const auto& f : layout->fragments()) lines.insert(lines.end(), f.lineRects().begin(), f.lineRects().end());
    cursorPlan_ = cursorRectPlan(lines, layout->linkRects(), QRectF(rect()));
    cursorPlanValid_ = true;
  }
  for (const CursorPiece& piece : cursorPlan_) {
    if (piece.rect.contains(point)) {
      area_->setCursor(piece.link ? Qt::PointingHandCursor : Qt::IBeamCursor);
      return;
    }
  }
  area_->unsetCursor();
}

// Cuts each line's full-width band into link and text pieces that do not overlap. For a band from
// 0 to 300 with links at 50 to 90 and 80 to 120, it yields text 0 to 50, link 50 to 90, link 90 to
// 120 and text 120 to 300.
std::vector<TextSelectionView::CursorPiece> TextSelectionView::cursorRectPlan(const std::vector<QRectF>& lineRects,
                                                                              const std::vector<QRectF>& linkRects,
                                                                              const QRectF& bounds) {
  std::vector<CursorPiece> out;
  for (const QRectF& line : lineRects) {
    const QRectF band = QRectF(bounds.left(), line.top(), bounds.width(), line.height()).intersected(bounds);
    if (band.isEmpty() || !std::isfinite(band.width()) || !std::isfinite(band.height())) continue;
    std::vector<QRectF> links;
    for (const QRectF& k : linkRects) {
      const qreal overlap = std::min(k.bottom(), band.bottom()) - std::max(k.top(), band.top());
      // A link belongs to a line when they share more than half of the lower height. With a band
      // of 20 and a link of 16, an overlap of 6 is under 8, so a link that merely touches the
      // neighbouring line is left out.
      if (overlap > std::min(k.height(), band.height()) * 0.5) links.push_back(k);
    }
    // The loop below eats the band from the left, so a link handled out of order would already be
    // cut away.
    std::stable_sort(links.begin(), links.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
    QRectF rest = band;
    for (const QRectF& k : links) {
      const QRectF piece = QRectF(k.left(), rest.top(), k.width(), rest.height()).intersected(rest);
      if (piece.isEmpty()) continue;
      if (rest.left() < piece.left()) {
        out.push_back({QRectF(rest.left(), rest.top(), piece.left() - rest.left(), rest.height()), false});
      }
      out.push_back({piece, true});
      rest = QRectF(piece.right(), rest.top(), rest.right() - piece.right(), rest.height());
    }
    if (!rest.isEmpty()) out.push_back({rest, false});
  }
  return out;
}

QColor TextSelectionView::selectionFill(const QPalette& palette, bool emphasized) {
  QColor base = palette.color(emphasized ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
  // Without emphasis the highlight loses its saturation and turns grey at the same lightness.
  if (!emphasized) base = QColor::fromHslF(base.hslHueF(), 0, base.lightnessF());
  // Multiplied over light text backgrounds the fill must be light; screened over dark ones, dark.
  return paletteIsDark(palette) ? mixed(base, color(ColorRole::schemeExtreme, palette), 0.45) : mixed(base, color(ColorRole::schemeExtreme, palette), 0.65);
}

std::vector<QRectF> TextSelectionView::visibleSelectionRects() {
  // Without a selection nothing is laid out: most areas are never selected in.
  const auto& anchor = selection_.anchor.peek();
  const auto& focus = selection_.focus.peek();
  if (!anchor || !focus || *anchor == *focus) return {};
  const SelectableTextLayout* layout = currentLayout();
  if (!layout) return {};
  QRectF visible = QRectF(visibleRegion().boundingRect());
  // The visible region is empty while the widget is not shown; the whole area then stands in for
  // it.
  if (visible.isEmpty()) visible = QRectF(rect());
  return layout->selectionRects(*anchor, *focus, visible);
}

void TextSelectionView::repaintChangedRects(bool all) {
  // Comes first because it may rebuild the layout, which empties paintedRects_; the comparison
  // below must see that.
  std::vector<QRectF> now = visibleSelectionRects();
  if (all) {
    update();
  } else {
    // Only what changed: lines that gained or lost highlight.
    QRegion before;
    QRegion after;
    for (const QRectF& r : paintedRects_) before += r.toAlignedRect();
    for (const QRectF& r : now) after += r.toAlignedRect();
    // Regions in both sets cancel out: if three lines were highlighted and the first two still
    // are, only the third is repainted. The rects are rounded outwards beforehand, so fractional
    // edges are covered.
    const QRegion changed = before.xored(after);
    if (!changed.isEmpty()) update(changed);
  }
  paintedRects_ = std::move(now);
  paintedEmphasis_ = selection_.isEmphasized.peek();
}

void TextSelectionView::paintEvent(QPaintEvent* event) {
  const auto& anchor = selection_.anchor.peek();
  const auto& focus = selection_.focus.peek();
  if (!anchor || !focus || *anchor == *focus) return;
  const SelectableTextLayout* layout = currentLayout();
  if (!layout) return;
  const bool dark = paletteIsDark(palette());
  QPainter painter(this);
  // The overlay is drawn after the text, so it has to blend. Multiply keeps dark text dark on a
  // light background, and Screen keeps light text light on a dark one.
  painter.setCompositionMode(dark ? QPainter::CompositionMode_Screen : QPainter::CompositionMode_Multiply);
  const QColor fill = selectionFill(palette(), selection_.isEmphasized.peek());
  const QRectF exposed(event->rect());
  for (const QRectF& r : layout->selectionRects(*anchor, *focus, exposed)) {
    if (r.intersects(exposed)) painter.fillRect(r, fill);
  }
}

}  // namespace orvek

#include "moc_TextSelectionView.cpp"
