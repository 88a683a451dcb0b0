#include "App/Transcript/VirtualTranscriptList.h"
#include "App/Transcript/VirtualTranscriptListParts.h"

// The keyboard mark that moves over the rows and their controls, and clicks in the rows' web views.

namespace orvek {

// ---- Keyboard ----

bool VirtualTranscriptList::takesKey(const QKeyEvent& event) const {
  if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
      return true;
    default:
      return false;
  }
}

bool VirtualTranscriptList::isKeyboardStop(long index) const {
  if (index < 0 || index >= static_cast<long>(items_.size())) return false;
  const TranscriptItem& item = items_[static_cast<std::size_t>(index)];
  if (item.kind != TranscriptItem::Kind::row) return false;
  const ChannelMessageRow* row = rowFor(item.id);
  return row && (row->kind() == ChannelMessageRow::Kind::group || row->kind() == ChannelMessageRow::Kind::workBlock);
}

std::optional<long> VirtualTranscriptList::keyboardStopFrom(long from, long steps) const {
  const long count = static_cast<long>(items_.size());
  const long direction = steps < 0 ? -1 : 1;
  std::optional<long> found;
  long left = std::abs(steps);
  for (long i = from + direction; i >= 0 && i < count && left > 0; i += direction) {
    if (!isKeyboardStop(i)) continue;
    found = i;
    --left;
  }
  return found;
}

std::optional<long> VirtualTranscriptList::enteringStop(bool backward) const {
  const double top = scrollY_;
  const double bottom = scrollY_ + viewportHeight();
  const auto inView = [&](long i) {
    const double rowTopY = rowTop(i);
    return rowTopY < bottom && rowTopY + tableHeights_[static_cast<std::size_t>(i)] > top;
  };
  if (keyboardRow_) {
    const long kept = indexOf(*keyboardRow_);
    if (isKeyboardStop(kept) && inView(kept)) return kept;
  }
  const auto [first, end] = visibleRows();
  if (backward) {
    // The last message whose top shows, else the one the view stands in.
    for (long i = end - 1; i >= first; --i) {
      if (isKeyboardStop(i) && rowTop(i) >= top - 0.5) return i;
    }
    for (long i = end - 1; i >= first; --i) {
      if (isKeyboardStop(i)) return i;
    }
  } else {
    // The first message whose top shows, else the one the view stands in.
    for (long i = first; i < end; ++i) {
      if (isKeyboardStop(i) && rowTop(i) >= top - 0.5) return i;
    }
    for (long i = first; i < end; ++i) {
      if (isKeyboardStop(i)) return i;
    }
  }
  // No message in view: the nearest one on either side.
  if (auto before = keyboardStopFrom(first, -1)) return before;
  return keyboardStopFrom(first - 1, 1);
}

std::vector<TranscriptRowControl> VirtualTranscriptList::keyboardControls() const {
  if (!keyboardRow_) return {};
  const auto it = hostsByID_.find(*keyboardRow_);
  if (it == hostsByID_.end()) return {};
  return transcriptRowControls(it->second);
}

void VirtualTranscriptList::moveKeyboardMark(long index) {
  if (!isKeyboardStop(index)) return;
  keyboardRow_ = items_[static_cast<std::size_t>(index)].id;
  keyboardIndex_ = index;
  keyboardControl_ = -1;
  revealKeyboardMark();
  updateKeyboardMark();
}

void VirtualTranscriptList::moveKeyboardControl(int control) {
  if (!keyboardRow_) return;
  const int count = static_cast<int>(keyboardControls().size());
  keyboardControl_ = std::clamp(control, -1, count - 1);
  revealKeyboardMark();
  updateKeyboardMark();
}

void VirtualTranscriptList::revealKeyboardMark() {
  if (!keyboardRow_) return;
  // A row brought into view is measured as it is shown, which can move its end: the place is checked again then.
  for (int pass = 0; pass < 3; ++pass) {
    const long i = indexOf(*keyboardRow_);
    if (i < 0 || i >= static_cast<long>(tableHeights_.size())) return;
    constexpr double margin = 6;
    double top = rowTop(i) - margin;
    double bottom = rowTop(i) + tableHeights_[static_cast<std::size_t>(i)] + margin;
    if (keyboardControl_ >= 0) {
      const auto controls = keyboardControls();
      const auto host = hostsByID_.find(*keyboardRow_);
      if (keyboardControl_ < static_cast<int>(controls.size()) && host != hostsByID_.end()) {
        const QRect bounds = controls[static_cast<std::size_t>(keyboardControl_)].boundsIn(host->second);
        top = rowTop(i) + bounds.top() - 3 * margin;
        bottom = rowTop(i) + bounds.bottom() + 3 * margin;
      }
    }
    const double view = viewportHeight();
    double y = scrollY_;
    if (top < y || bottom - top > view) {
      y = top;
    } else if (bottom > y + view) {
      y = bottom - view;
    }
    y = std::clamp(y, 0.0, bottomOffset());
    if (std::abs(y - scrollY_) < 0.5) return;
    keyScroll_.stop();
    const bool end = y >= bottomOffset() - R::kBottomSlack;
    place().setTailing(end);
    if (end) {
      requestedAnchor_.reset();
    } else {
      requestedAnchor_ = anchorAtY(y);
    }
    withCause("explicit", [&] { scrollTo(end ? bottomOffset() : y); });
  }
}

void VirtualTranscriptList::updateKeyboardMark() {
  if (!mark_) return;
  if (keyboardRow_ && indexOf(*keyboardRow_) < 0 && !items_.empty()) {
    // The marked row went away: the mark goes to the message that now stands nearest its place.
    const long at = std::clamp(keyboardIndex_, 0L, static_cast<long>(items_.size()) - 1);
    std::optional<long> next = isKeyboardStop(at) ? std::optional(at) : keyboardStopFrom(at, -1);
    if (!next) next = keyboardStopFrom(at, 1);
    keyboardRow_.reset();
    keyboardControl_ = -1;
    if (next) {
      keyboardRow_ = items_[static_cast<std::size_t>(*next)].id;
      keyboardIndex_ = *next;
    }
  } else if (keyboardRow_) {
    keyboardIndex_ = indexOf(*keyboardRow_);
  } else if (hasFocus() && !items_.empty()) {
    // The keyboard came before the rows: the last message in view is marked, where the list stands.
    if (const auto stop = enteringStop(true)) {
      keyboardRow_ = items_[static_cast<std::size_t>(*stop)].id;
      keyboardIndex_ = *stop;
    }
  }
  TranscriptRowHost* host = markedRowHost();
  // The row's parts show or hide what the mark reaches on the next turn: this may run inside a wheel or mouse event
  // of the rows' own parent chain.
  if (host != markedHost_ || (host ? host->itemVersion : -1) != markedVersion_) {
    postOnce(&VirtualTranscriptList::markTellPosted_, &VirtualTranscriptList::tellMarkedRow);
  }
  if (!host || !host->isVisible()) {
    mark_->hide();
    return;
  }
  // Round a bubble where the row has one, else round the row's content; in the viewport's coordinates.
  QRect message;
  for (auto* bubbleRow : host->findChildren<ChatBubbleRow*>()) {
    if (QWidget* bubble = bubbleRow->bubble(); bubble && bubble->isVisibleTo(host)) {
      message |= QRect(bubble->mapTo(host, QPoint(0, 0)), bubble->size());
    }
  }
  constexpr int outset = 6;
  message = message.isEmpty() ? QRect(QPoint(0, 0), host->size()).adjusted(Metrics::larger - outset, 1,
                                                                            outset - Metrics::larger, -1)
                              : message.adjusted(-outset, -outset, outset, outset) &
                                    QRect(Metrics::larger - outset, -outset, host->width() - 2 * (Metrics::larger - outset),
                                          host->height() + 2 * outset);
  message.translate(host->pos());
  std::vector<QRect> control;
  if (keyboardControl_ >= 0) {
    const auto controls = transcriptRowControls(host);
    if (controls.empty()) {
      keyboardControl_ = -1;
    } else {
      keyboardControl_ = std::min(keyboardControl_, static_cast<int>(controls.size()) - 1);
      for (const QRect& rect : controls[static_cast<std::size_t>(keyboardControl_)].rectsIn(host)) {
        control.push_back(rect.translated(host->pos()));
      }
    }
  }
  mark_->setMark(message, std::move(control));
  // Above a row made after it only where that row would cover it (a raise paints the mark's place again).
  const QObjectList& siblings = viewport()->children();
  for (auto i = siblings.indexOf(mark_) + 1; i > 0 && i < siblings.size(); ++i) {
    const auto* sibling = qobject_cast<const QWidget*>(siblings[i]);
    if (sibling && sibling->isVisible() && sibling->geometry().intersects(mark_->geometry())) {
      mark_->raise();
      break;
    }
  }
  mark_->show();
}

TranscriptRowHost* VirtualTranscriptList::markedRowHost() const {
  if (!hasFocus() || !keyboardRow_) return nullptr;
  const auto it = hostsByID_.find(*keyboardRow_);
  return it == hostsByID_.end() ? nullptr : it->second;
}

void VirtualTranscriptList::tellMarkedRow() {
  TranscriptRowHost* host = markedRowHost();
  const std::int64_t version = host ? host->itemVersion : -1;
  if (host == markedHost_ && version == markedVersion_) return;
  if (markedHost_ && markedHost_ != host) RowKeyboardFocusWatch::tell(markedHost_, false);
  markedHost_ = host;
  markedVersion_ = version;
  if (host) RowKeyboardFocusWatch::tell(host, true);
}

void VirtualTranscriptList::keyPressEvent(QKeyEvent* event) {
  if (!hasFocus() || !takesKey(*event)) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
  if (event->key() == Qt::Key_Escape) {
    if (onEscape) {
      onEscape();
    } else {
      QAbstractScrollArea::focusNextPrevChild(true);
    }
    return;
  }
  long at = keyboardRow_ ? indexOf(*keyboardRow_) : -1;
  if (!isKeyboardStop(at)) {
    // No message marked yet (the rows came after the keyboard): the first key marks one.
    if (const auto stop = enteringStop(false)) moveKeyboardMark(*stop);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (const auto stop = keyboardStopFrom(at, event->key() == Qt::Key_Up ? -1 : 1)) {
        moveKeyboardMark(*stop);
      } else {
        // Already on the first or last message: it is shown whole.
        keyboardControl_ = -1;
        revealKeyboardMark();
        updateKeyboardMark();
      }
      return;
    case Qt::Key_Home:
      if (const auto stop = keyboardStopFrom(-1, 1)) moveKeyboardMark(*stop);
      return;
    case Qt::Key_End:
      if (const auto stop = keyboardStopFrom(static_cast<long>(items_.size()), -1)) moveKeyboardMark(*stop);
      return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      // About a screen on: the message that stands there, or at least the next one.
      const bool down = event->key() == Qt::Key_PageDown;
      const double from = rowTop(at);
      const double target = down ? from + viewportHeight() : from - viewportHeight();
      long there = rowAt(std::clamp(target, 0.0, std::max(documentHeight() - 0.001, 0.0)));
      std::optional<long> stop;
      if (there >= 0 && there != at) stop = isKeyboardStop(there) ? std::optional(there) : keyboardStopFrom(there, down ? -1 : 1);
      if (!stop || (down ? *stop <= at : *stop >= at)) stop = keyboardStopFrom(at, down ? 1 : -1);
      if (stop) moveKeyboardMark(*stop);
      return;
    }
    case Qt::Key_Left:
      if (keyboardControl_ >= 0) moveKeyboardControl(keyboardControl_ - 1);
      return;
    case Qt::Key_Right:
      moveKeyboardControl(keyboardControl_ + 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
      const auto controls = keyboardControls();
      if (keyboardControl_ < 0 || keyboardControl_ >= static_cast<int>(controls.size())) return;
      controls[static_cast<std::size_t>(keyboardControl_)].activate();
      updateKeyboardMark();
      return;
    }
    default:
      return;
  }
}

void VirtualTranscriptList::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  const bool backward = event->reason() == Qt::BacktabFocusReason;
  const long kept = keyboardRow_ ? indexOf(*keyboardRow_) : -1;
  const auto stop = enteringStop(backward);
  if (stop && *stop != kept) {
    moveKeyboardMark(*stop);
  } else {
    // Back onto the message it left (the window came back, or the keyboard went out and in).
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) keyboardControl_ = -1;
    revealKeyboardMark();
    updateKeyboardMark();
  }
}

void VirtualTranscriptList::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  updateKeyboardMark();
}

// ---- Clicks in web views ----

void VirtualTranscriptList::installWebClickMonitor() {
  if (!services_.monitors || webClickMonitor_.isActive() || !window()) return;
  webClickWindow_ = window();
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  const std::uint64_t token = services_.monitors->add(
      {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}, [weak](QObject* watched, QEvent* event) {
        if (const auto self = weak.lock(); self && *self) (*self)->webClick(watched, event);
      });
  webClickMonitor_ = platform::AppEventMonitorRegistration(*services_.monitors, token);
}

void VirtualTranscriptList::removeWebClickMonitor() {
  webClickMonitor_.reset();
  webClickWindow_ = nullptr;
}

void VirtualTranscriptList::webClick(QObject* watched, QEvent* event) {
  // The monitor only looks: every event goes on unchanged. A press in one of this list's rows would hold back
  // whatever delays clicks there for a web view under the pointer; no row hosts a web view and the list delays no
  // click, so there is nothing to hold back yet.
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || target->window() != webClickWindow_ || !isAncestorOf(target)) return;
  (void)event;
}

bool VirtualTranscriptList::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Wheel) return QAbstractScrollArea::viewportEvent(event);
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace orvek
