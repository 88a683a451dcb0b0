/*
 * A tracker object, parented to the application, notes the Alt and Ctrl state of the click being
 * delivered, and the place rules turn that note into an OpenPlace. The wrappers pass the place and
 * the action to the window's own `opening` handler, taken from the box at the moment of the call.
 * installCurrentEventTracking has to run first; until then no click is known and the wrappers act
 * as they do for a key press.
 */
#include "App/Tabs/TabActions.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QInputEvent>
#include <QtGui/QMouseEvent>

#include "Platform/Widgets/AppEventMonitors.h"

namespace orvek {

namespace {

// Remembers the input event being delivered now, seen through the application's one event filter; the record is
// cleared once the event loop turns, so an action that runs later does not see a stale click.
class CurrentInputEvent : public QObject {
 public:
  std::optional<TabActions::MouseEvent> current;
  platform::AppEventMonitorRegistration registration;

  void see(QEvent* event) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease: {
        // The cast holds because this branch is reached for mouse press and release types alone.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::MiddleButton) {
          remember(TabActions::MouseEvent{mouse->modifiers().testFlag(Qt::AltModifier),
                                          mouse->modifiers().testFlag(Qt::ControlModifier)});
        } else {
          remember(std::nullopt);
        }
        break;
      }
      default:
        // Other event types overwrite the record with nothing, so a key press handled in the same
        // turn as a click does not inherit that click's modifiers.
        remember(std::nullopt);
        break;
    }
  }

 private:
  void remember(std::optional<TabActions::MouseEvent> event) {
    current = event;
    // One queued clear serves all events seen before it fires; the flag keeps a burst of input
    // from stacking timers.
    if (!clearQueued_) {
      clearQueued_ = true;
      // With `this` as the context object, Qt drops the callback if the tracker is destroyed
      // first.
      QTimer::singleShot(0, this, [this] {
        clearQueued_ = false;
        current.reset();
      });
    }
  }
  bool clearQueued_ = false;
};

QPointer<CurrentInputEvent>& currentInputEvent() {
  // The QPointer turns null when the application deletes the tracker, which lets a later install
  // create a new one.
  static QPointer<CurrentInputEvent> tracker;
  return tracker;
}

}  // namespace

void TabActions::installCurrentEventTracking(platform::AppEventMonitors& events) {
  auto& tracker = currentInputEvent();
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  if (tracker == nullptr) {
    tracker = new CurrentInputEvent;
    tracker->setParent(app);  // goes with the application object
  }
  if (tracker->registration.isActive()) return;
  // Registered while the tracker and the registry both live.
  QPointer<CurrentInputEvent> weak = tracker;
  tracker->registration = platform::AppEventMonitorRegistration(
      events, events.add({QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::KeyPress, QEvent::KeyRelease,
                          QEvent::ShortcutOverride, QEvent::Shortcut, QEvent::Wheel, QEvent::MouseButtonDblClick},
                         [weak](QObject*, QEvent* event) {
                           // The closure may be kept longer than the tracker, hence the weak
                           // pointer and this check.
                           if (weak != nullptr) weak->see(event);
                         }));
}

std::optional<TabActions::MouseEvent> TabActions::currentMouseEvent() {
  const auto& tracker = currentInputEvent();
  return tracker != nullptr ? tracker->current : std::nullopt;
}

OpenPlace TabActions::placeFromEvent(const std::optional<MouseEvent>& event) {
  if (!event) return OpenPlace::current;
  // Alt is tested first, so Alt and Ctrl together give split.
  if (event->alt) return OpenPlace::split;
  if (event->ctrl) return OpenPlace::newTab;
  return OpenPlace::current;
}

OpenPlace TabActions::newTabPlaceFromEvent(const std::optional<MouseEvent>& event) {
  // Ctrl makes no difference here, and without a click the result is newTab.
  return event && event->alt ? OpenPlace::split : OpenPlace::newTab;
}

void TabActions::opening(OpenPlace place, const std::function<void()>& action) const {
  // This is a copy, so the closure stays alive while it runs even if the action causes new
  // handlers to be published.
  const Handlers h = handlers();
  // A box without handlers (never published) runs the action where it is.
  if (h.opening) {
    h.opening(place, action);
  } else {
    action();
  }
}

void TabActions::openingFromCurrentEvent(const std::function<void()>& action) const {
  opening(placeFromEvent(currentMouseEvent()), action);
}

void TabActions::openingInNewTabFromCurrentEvent(const std::function<void()>& action) const {
  opening(newTabPlaceFromEvent(currentMouseEvent()), action);
}

void TabActions::runFromCurrentEvent(const std::function<void()>& action) const {
  const Handlers h = handlers();
  // A place has already been chosen further out, so choosing again from the same click would nest
  // one opening in another.
  if (h.openPlace && h.openPlace() != OpenPlace::current) {
    action();
    return;
  }
  const auto event = currentMouseEvent();
  if (event && (event->alt || event->ctrl)) {
    opening(event->alt ? OpenPlace::split : OpenPlace::newTab, action);
    return;
  }
  // A plain click skips `opening` altogether, whereas openingFromCurrentEvent would call it with
  // `current`.
  action();
}

}  // namespace orvek
