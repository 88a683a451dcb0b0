/*
 * Turns a list of rows into a QMenu and places it by a control or at the mouse. The menu is built
 * and sized first, because the ticked row's position and the fit on the screen depend on its
 * layout; then the origin is computed and the menu popped. Without a visible view, the mouse path
 * takes over.
 */
#include "App/Composer/PopUpAnchor.h"

#include <algorithm>

#include <QtGui/QCursor>
#include <QtGui/QScreen>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

PopUpAnchor::BuiltMenu PopUpAnchor::makeMenu(const std::vector<PopUpItem>& items, QWidget* parent) {
  BuiltMenu built;
  built.menu = new QMenu(parent);
  built.menu->setToolTipsVisible(true);
  for (const auto& row : items) {
    switch (row.kind) {
      case PopUpItem::Kind::item: {
        auto* action = built.menu->addAction(QString::fromStdString(row.title));
        action->setEnabled(row.isEnabled);
        if (row.toolTip) action->setToolTip(plainToolTip(QString::fromStdString(*row.toolTip)));
        if (row.isChecked) {
          action->setCheckable(true);
          action->setChecked(true);
          if (!built.checked) built.checked = action;
        }
        // The action is copied into the connection, as the caller's `items` may be gone by the
        // time a row is chosen.
        if (row.action) QObject::connect(action, &QAction::triggered, action, [run = row.action] { run(); });
        break;
      }
      case PopUpItem::Kind::header:
        built.menu->addSection(QString::fromStdString(row.title));
        break;
      case PopUpItem::Kind::separator:
        built.menu->addSeparator();
        break;
    }
  }
  return built;
}

QPoint PopUpAnchor::menuOrigin(const QRect& controlGlobal, bool below, const std::optional<QRect>& checkedGeometry) {
  if (below) return QPoint(controlGlobal.left(), controlGlobal.top() + controlGlobal.height() + 4);
  // With the control at (100, 200) and the ticked row at (1, 50) inside the menu, the origin goes
  // from (77, 197) to (76, 147), which puts that row at (77, 197).
  QPoint origin(controlGlobal.left() - 23, controlGlobal.top() - 3);
  if (checkedGeometry) origin -= checkedGeometry->topLeft();
  return origin;
}

QMenu* PopUpAnchor::popUp(const std::vector<PopUpItem>& items, bool below) const {
  QWidget* view = view_.data();
  if (!view || !view->isVisible() || !view->window()) {
    static const platform::Logger log("ui");
    log.notice("PopUpAnchor: no hosted anchor, popping at mouse");
    return popUpAtMouse(items);
  }
  auto built = makeMenu(items, view);
  built.menu->setAttribute(Qt::WA_DeleteOnClose);
  built.menu->ensurePolished();
  built.menu->adjustSize();
  std::optional<QRect> checked;
  if (!below && built.checked) checked = built.menu->actionGeometry(built.checked);
  const QRect global(view->mapToGlobal(QPoint(0, 0)), view->size());
  QPoint origin = menuOrigin(global, below, checked);
  // Slid inside the screen's free area here: a menu Qt finds past the screen's edge is flipped to the other side of
  // the pointer instead, far from its control.
  if (const QScreen* screen = view->screen()) {
    const QRect area = screen->availableGeometry();
    const QSize size = built.menu->sizeHint();
    // `right()` is the last pixel inside, hence the + 1: an area from 0 to 1919 and a menu 200
    // wide allow x up to 1720. The inner max keeps the clamp's bounds in order when the menu is
    // wider than the area; it then starts at the left edge.
    origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
    origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - size.height() + 1)));
  }
  built.menu->popup(origin);
  return built.menu;
}

QMenu* PopUpAnchor::popUpAtMouse(const std::vector<PopUpItem>& items) {
  auto built = makeMenu(items);
  built.menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QMenu> menu = built.menu;
  // The menu may be deleted before the posted call runs; the QPointer is then null.
  platform::postToMain([menu] {
    if (menu) menu->popup(QCursor::pos());
  });
  return built.menu;
}

}  // namespace orvek
