#include "App/Look/MenuHover.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QCursor>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

namespace orvek {

namespace {

constexpr const char* kWatched = "orvekForgetsHoverWhenClosed";

// The leave the open menu took: the button no longer counts as under the mouse, and draws so.
void leaveIfPointerGone(QToolButton* button) {
  if (!button->isVisible() || !button->underMouse()) return;
  if (button->rect().contains(button->mapFromGlobal(QCursor::pos()))) return;
  button->setAttribute(Qt::WA_UnderMouse, false);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(button, &leave);
  button->update();
}

}  // namespace

void forgetHoverWhenClosed(QMenu* menu) {
  if (!menu || menu->property(kWatched).toBool()) return;
  menu->setProperty(kWatched, true);
  QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
    // Once the menu is gone and the button's own handling of its closing is done.
    QMetaObject::invokeMethod(
        menu,
        [menu] {
          if (auto* button = qobject_cast<QToolButton*>(menu->parentWidget())) leaveIfPointerGone(button);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace orvek
