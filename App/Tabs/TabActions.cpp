#include "App/Tabs/TabActions.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QInputEvent>
#include <QtGui/QMouseEvent>

namespace orvek {

namespace {

// Watches the application's input events and remembers the one being delivered now; the record is cleared once
// the event loop turns, so an action that runs later does not see a stale click.
class CurrentInputEventFilter : public QObject {
 public:
  std::optional<TabActions::MouseEvent> current;

  bool eventFilter(QObject* watched, QEvent* event) override {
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
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::MouseButtonDblClick:
        remember(std::nullopt);
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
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

CurrentInputEventFilter* currentInputEventFilter() {
  static QPointer<CurrentInputEventFilter> filter;
  auto* app = QCoreApplication::instance();
  if (filter == nullptr && app != nullptr) {
    filter = new CurrentInputEventFilter;
    filter->setParent(app);
    app->installEventFilter(filter);
  }
  return filter;
}

}  // namespace

void TabActions::installCurrentEventTracking() { currentInputEventFilter(); }

std::optional<TabActions::MouseEvent> TabActions::currentMouseEvent() {
  auto* filter = currentInputEventFilter();
  return filter != nullptr ? filter->current : std::nullopt;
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
