// Waits for a window's layouts (or its picture) to come to rest, for widget tests that check sizes and places after a change.
//
// A size change climbs the layouts one level per turn of the event loop (a child laid out asks its parent for a new
// size, the parent's new size lays the child out again). layoutsSettled runs the posted events until a round of
// them leaves every widget of `top` where it was, or the real-time limit passes (a safety net against a layout that
// never rests, not a timing assertion).
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEvent>
#include <QtCore/QRect>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <type_traits>
#include <utility>
#include <vector>

namespace testsupport {

// The helpers take any widget; the widget class is named through it, since this module does not use Qt Widgets
// itself (only the widget tests that call these do).

// True when two rounds of posted events in a row moved no widget of `top` (a change may take a quiet turn before it
// reaches the widgets), false when the limit passed first. It sees changes that come through this thread's event
// queue: a change still being made on another thread (text laid out ahead on a worker, a highlighter, a web page)
// lands later, so wait for that work's own state first.
template <class Top>
bool layoutsSettled(Top& top, int limitMs = 10000) {
  using Widget = std::remove_pointer_t<decltype(top.window())>;
  const auto places = [&top] {
    std::vector<std::pair<const Widget*, QRect>> all{{&top, top.geometry()}};
    for (const auto* w : top.template findChildren<Widget*>()) {
      all.emplace_back(w, w->isVisibleTo(&top) ? w->geometry() : QRect());
    }
    return all;
  };
  QDeadlineTimer deadline(limitMs);
  auto before = places();
  int quiet = 0;
  for (;;) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    auto after = places();
    quiet = after == before ? quiet + 1 : 0;
    if (quiet == 2) return true;
    if (deadline.hasExpired()) return false;
    before = std::move(after);
  }
}

// True when two rounds of posted events in a row left both `top`'s layouts and its picture as they were (for a
// picture taken after a change that reaches the widgets through the event queue, such as a new palette, which text
// roles take a turn later), false when the limit passed first.
template <class Top>
bool pictureSettled(Top& top, int limitMs = 10000) {
  QDeadlineTimer deadline(limitMs);
  QImage before = top.grab().toImage();
  int quiet = 0;
  for (;;) {
    if (!layoutsSettled(top, limitMs)) return false;
    QImage after = top.grab().toImage();
    quiet = after == before ? quiet + 1 : 0;
    if (quiet == 2) return true;
    if (deadline.hasExpired()) return false;
    before = std::move(after);
  }
}

}  // namespace testsupport
