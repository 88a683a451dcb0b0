/*
 * Collects the buttons and links of a transcript row into one list in reading order, lets a caller
 * activate an entry, and paints the outlines that mark a message and its control. The search uses
 * rectsIn to place what it finds, and rectangles of that form, taken in the overlay's parent, are
 * what setMark expects. setMark fits the overlay to its drawing and stores the rectangles relative
 * to its own corner, so painting uses them directly and controlRects adds the position back.
 * Controls hold guarded pointers, so a list may outlive the widgets it names.
 */
#include "App/Transcript/TranscriptKeyboardMark.h"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "App/Look/Colors.h"
#include "App/Transcript/CopyButton.h"
#include "App/Transcript/SelectableTextView.h"

namespace orvek {

// ---- Controls ----

std::vector<QRect> TranscriptRowControl::rectsIn(const QWidget* in) const {
  std::vector<QRect> rects;
  if (!in) return rects;
  if (!isLink()) {
    if (button) rects.emplace_back(button->mapTo(in, QPoint(0, 0)), button->size());
    return rects;
  }
  if (!piece) return rects;
  const QTextLayout& layout = piece->textLayout();
  const QPointF origin = layout.position();
  const int end = start + length;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    const int from = std::max(start, line.textStart());
    const int to = std::min(end, line.textStart() + line.textLength());
    if (from >= to) continue;
    const double left = line.cursorToX(from);
    const double right = line.cursorToX(to);
    // In right-to-left text the end of a range can lie left of its start, hence the minimum and
    // the absolute width.
    const QRectF drawn(origin.x() + std::min(left, right), origin.y() + line.y(), std::abs(right - left),
                       line.height());
    rects.emplace_back(piece->mapTo(in, drawn.topLeft().toPoint()), drawn.size().toSize());
  }
  return rects;
}

QRect TranscriptRowControl::boundsIn(const QWidget* in) const {
  QRect bounds;
  // Uniting with a null rectangle gives the other one, so the null start adds no stray corner at
  // the origin, and a control that is gone yields a null result.
  for (const QRect& rect : rectsIn(in)) bounds |= rect;
  return bounds;
}

QString TranscriptRowControl::name() const {
  if (isLink()) return link;
  return button ? button->objectName() : QString();
}

void TranscriptRowControl::activate() const {
  if (isLink()) {
    if (piece) piece->activateLink(link);
    return;
  }
  // Asked again here because the button may have been disabled since the row was searched.
  if (button && button->isEnabled()) button->click();
}

std::vector<TranscriptRowControl> transcriptRowControls(const QWidget* row) {
  std::vector<TranscriptRowControl> controls;
  if (!row) return controls;
  for (auto* button : row->findChildren<QAbstractButton*>()) {
    // isVisibleTo ignores whether the row itself is shown, so a row in a hidden parent still
    // yields its controls.
    if (!button->isVisibleTo(row) || !button->isEnabled() || button->size().isEmpty()) continue;
    TranscriptRowControl control;
    control.button = button;
    controls.push_back(std::move(control));
  }
  for (auto* piece : row->findChildren<SelectableTextView*>()) {
    if (!piece->isVisibleTo(row)) continue;
    auto spans = piece->spans();
    // The merge below looks only at the last control added, so the spans must come in text order.
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    for (const auto& span : spans) {
      if (span.link.isEmpty() || span.length <= 0) continue;
      // Touching or overlapping spans join: 0 to 4 and 4 to 9 become 0 to 9, while a span from 10
      // starts a new control even with the same link.
      if (!controls.empty() && controls.back().piece == piece && controls.back().link == span.link &&
          span.start <= controls.back().start + controls.back().length) {
        // The same link going on in another style.
        controls.back().length = std::max(controls.back().length, span.start + span.length - controls.back().start);
        continue;
      }
      TranscriptRowControl control;
      control.piece = piece;
      control.link = span.link;
      control.start = span.start;
      control.length = span.length;
      controls.push_back(std::move(control));
    }
  }
  // Reading order: line by line (tops within a few points stand on one line), leading to trailing.
  std::vector<std::pair<QRect, std::size_t>> placed;
  placed.reserve(controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // A wrapped link is placed by its first line. A control without a rectangle gets an empty one
    // here and is dropped below.
    const auto rects = controls[i].rectsIn(row);
    placed.emplace_back(rects.empty() ? QRect() : rects.front(), i);
  }
  placed.erase(std::remove_if(placed.begin(), placed.end(), [](const auto& p) { return p.first.isEmpty(); }),
               placed.end());
  // A message's own copy button floats over the row's end: it comes after everything in the message.
  const auto ownCopy = [&](std::size_t i) { return qobject_cast<MessageCopyButton*>(controls[i].button.data()) != nullptr; };
  std::stable_sort(placed.begin(), placed.end(), [&](const auto& a, const auto& b) {
    // A link has a null button, for which the cast gives null, so links never count as the copy
    // button.
    if (ownCopy(a.second) != ownCopy(b.second)) return ownCopy(b.second);
    if (std::abs(a.first.top() - b.first.top()) > 4) return a.first.top() < b.first.top();
    return a.first.left() < b.first.left();
  });
  std::vector<TranscriptRowControl> ordered;
  ordered.reserve(placed.size());
  for (const auto& [rect, index] : placed) ordered.push_back(controls[index]);
  return ordered;
}

// ---- Mark ----

TranscriptKeyboardMarkView::TranscriptKeyboardMarkView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("transcript-keyboard-mark"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // setMark does not show the view, so its owner has to.
  hide();
}

void TranscriptKeyboardMarkView::setMark(QRect message, std::vector<QRect> control) {
  // Just as large as the outlines with their pens: the message's lies inside its rectangle, a control's outside.
  constexpr int pad = kMarkWidth + kControlOutset + 1;
  QRect bounds = message;
  // A control at the message's edge widens the view by 5 points beyond itself (2 of pen, 2 of
  // outset, 1 spare), or its ring would be clipped.
  for (const QRect& rect : control) bounds |= rect.marginsAdded(QMargins(pad, pad, pad, pad));
  const QPoint at = bounds.topLeft();
  for (QRect& rect : control) rect.translate(-at);
  message.translate(-at);
  // Done before the comparison: when message and control move together their relative rectangles
  // stay equal, and the new position is all that is needed.
  if (bounds != geometry()) setGeometry(bounds);
  if (message == message_ && control == control_) return;
  message_ = message;
  control_ = std::move(control);
  update();
}

std::vector<QRect> TranscriptKeyboardMarkView::controlRects() const {
  std::vector<QRect> rects;
  for (const QRect& rect : control_) rects.push_back(rect.translated(pos()));
  return rects;
}

void TranscriptKeyboardMarkView::paintEvent(QPaintEvent*) {
  if (message_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = color(ColorRole::accent, this);
  constexpr double half = kMarkWidth / 2.0;
  // The message's outline steps back while one of its controls carries the mark.
  QColor outline = accent;
  if (!control_.empty()) outline.setAlphaF(0.6);
  painter.setPen(QPen(outline, kMarkWidth));
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the path goes in by half its width to keep the stroke inside
  // the message's rectangle.
  painter.drawRoundedRect(QRectF(message_).adjusted(half, half, -half, -half), 10, 10);
  if (control_.empty()) return;
  QColor fill = accent;
  fill.setAlphaF(0.14);
  painter.setPen(QPen(accent, kMarkWidth));
  painter.setBrush(fill);
  const QMargins out(kControlOutset, kControlOutset, kControlOutset, kControlOutset);
  for (const QRect& rect : control_) {
    // Here the path goes outwards instead: with an outset of 2 and a pen of 2, the stroke covers
    // the points from 2 to 4 outside the control.
    const QRectF ring = QRectF(rect.marginsAdded(out)).adjusted(-half, -half, half, half);
    painter.drawRoundedRect(ring, 4, 4);
  }
}

}  // namespace orvek

#include "moc_TranscriptKeyboardMark.cpp"
