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

  void see(QEvent* event) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease: {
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
        remember(std::nullopt);
        break;
    }
  }

 private:
  void remember(std::optional<TabActions::MouseEvent> event) {
    current = event;
    if (!clearQueued_) {
      clearQueued_ = true;
      QTimer::singleShot(0, this, [this] {
        clearQueued_ = false;
        current.reset();
      });
    }
  }
  bool clearQueued_ = false;
};

CurrentInputEvent* currentInputEvent() {
  static QPointer<CurrentInputEvent> tracker;
  auto* app = QCoreApplication::instance();
  if (tracker == nullptr && app != nullptr) {
    tracker = new CurrentInputEvent;
    tracker->setParent(app);
    // Registered for the life of the process (the tracker goes with the application object).
    QPointer<CurrentInputEvent> weak = tracker;
    platform::AppEventMonitors::shared().add(
        {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::KeyPress, QEvent::KeyRelease,
         QEvent::ShortcutOverride, QEvent::Shortcut, QEvent::Wheel, QEvent::MouseButtonDblClick},
        [weak](QObject*, QEvent* event) {
          if (weak != nullptr) weak->see(event);
        });
  }
  return tracker;
}

}  // namespace

void TabActions::installCurrentEventTracking() { currentInputEvent(); }

std::optional<TabActions::MouseEvent> TabActions::currentMouseEvent() {
  auto* tracker = currentInputEvent();
  return tracker != nullptr ? tracker->current : std::nullopt;
}

OpenPlace TabActions::placeFromEvent(const std::optional<MouseEvent>& event) {
  if (!event) return OpenPlace::current;
  if (event->alt) return OpenPlace::split;
  if (event->ctrl) return OpenPlace::newTab;
  return OpenPlace::current;
}

OpenPlace TabActions::newTabPlaceFromEvent(const std::optional<MouseEvent>& event) {
  return event && event->alt ? OpenPlace::split : OpenPlace::newTab;
}

void TabActions::opening(OpenPlace place, const std::function<void()>& action) const {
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
  if (h.openPlace && h.openPlace() != OpenPlace::current) {
    action();
    return;
  }
  const auto event = currentMouseEvent();
  if (event && (event->alt || event->ctrl)) {
    opening(event->alt ? OpenPlace::split : OpenPlace::newTab, action);
    return;
  }
  action();
}

}  // namespace orvek
