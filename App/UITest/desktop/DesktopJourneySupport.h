#pragma once

// What the desktop journeys share: the app's main window shown on the private desktop and framed by its window
// manager, and pointer moves in the window's coordinates sent as X input.
//
//   DESKTOP_OR_SKIP(desktop);
//   UITestDriver app;
//   ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
//   desktopjourney::pointAt(app, *desktop, row, QPoint(3, 3));   // waits until Qt has the pointer there

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <string>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Info/VMInfoView.h"
#include "HomeFeedUITestSupport.h"
#include "TestSupport/RealDesktop.h"

#define DESKTOP_OR_SKIP(name)                                              \
  testsupport::RealDesktop* name = testsupport::currentDesktop();          \
  if (!(name)) GTEST_SKIP() << "no private X server with a window manager"

namespace desktopjourney {

// The shown top-level of that object name (a window, a menu, a popover), null while none shows.
inline QWidget* shownTopLevel(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == name && top->isVisible()) return top;
  }
  return nullptr;
}

// Shows the window as the app does and waits until the window manager has framed and mapped it and Qt has it exposed.
inline bool shownOnDesktop(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop) {
  QMainWindow& window = app.window();
  window.show();
  window.raise();
  window.activateWindow();
  return app.waitUntil([&]() -> bool {
    return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed() &&
           desktop.frameExtents(static_cast<std::uint32_t>(window.winId())).has_value();
  }, platform::seconds(30));
}

// Waits until the keys typed next reach `widget`'s window: the X server gives that window the keyboard and Qt has
// it as its active window. Qt's word alone is not enough: a window that stands over an active one counts as active
// too, and Qt may take a new modal window for the focus window before the window manager has handed it the
// keyboard (keys typed then go to the window manager's own window and are lost).
inline bool hasKeyboard(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop, const QWidget* widget) {
  const QPointer<const QWidget> guarded(widget);
  return app.waitUntil([&] {
    const QWidget* window = guarded ? guarded->window() : nullptr;
    return window && window->isVisible() && window->isActiveWindow() &&
           desktop.inputFocus() == static_cast<std::uint32_t>(window->internalWinId());
  });
}

// Where `at` in `widget` is on the screen as the X server shows it: the server's place of the widget's window and the
// widget's place in that window. Qt hears of a window's place late, and may hold a place the window manager has not
// given the window yet (at launch, before it has framed the window), so Qt's mapToGlobal can point beside it.
inline QPoint shownAt(const testsupport::RealDesktop& desktop, const QWidget* widget, QPoint at) {
  const QWidget* window = widget->window();
  return desktop.clientGeometry(static_cast<std::uint32_t>(window->internalWinId())).topLeft() +
         widget->mapTo(window, at);
}

// Whether the X server shows the pointer resting at `aimed` over `widget`: the pointer there, the innermost window
// under it the widget's native window (no other window stacked over the point), the window the size Qt lays it out
// for, and the widget what that window holds where the server puts the pointer in it. A button pressed then goes to
// that window at that point and Qt gives it to the widget, however far Qt has got with the crossings and moves
// before it. The window's place is not compared: Qt may hold a stale one, which the press does not depend on.
inline bool restsOver(testsupport::RealDesktop& desktop, QWidget* widget, QPoint aimed) {
  QWidget* native = widget->internalWinId() ? widget : widget->nativeParentWidget();
  if (!native || !widget->isVisible() || desktop.pointer() != aimed) return false;
  const auto id = static_cast<std::uint32_t>(native->internalWinId());
  if (desktop.windowAtPointer() != id || desktop.clientGeometry(id).size() != native->size()) return false;
  QWidget* hit = native->childAt(desktop.pointerIn(id));
  if (!hit) hit = native;
  return hit == widget || widget->isAncestorOf(hit);
}

// Why the pointer did not come to rest over `widget` at `at`: where it is aimed on the server and where Qt would put
// it, the app's windows in Qt and on the X server, which of them is active and modal, the server's windows under the
// pointer and whether Qt has the widget under the mouse.
inline std::string pointerReport(testsupport::RealDesktop& desktop, QWidget* widget, QPoint at) {
  const QPoint aimed = shownAt(desktop, widget, at);
  std::string chain;
  for (QWidget* w = QApplication::widgetAt(widget->mapToGlobal(at)); w; w = w->parentWidget()) {
    chain += std::string(w->metaObject()->className()) + "(" + w->objectName().toStdString() + ") ";
  }
  std::string windows;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    const auto id = static_cast<std::uint32_t>(top->internalWinId());
    windows += "; " + top->objectName().toStdString() + " " + std::to_string(id) + " Qt " +
               homefeedui::rectText(top->geometry()) + " X " + homefeedui::rectText(desktop.clientGeometry(id)) +
               (top->isActiveWindow() ? " active" : "") + (QApplication::activeModalWidget() == top ? " modal" : "");
  }
  return "the pointer aimed at " + std::to_string(aimed.x()) + "," + std::to_string(aimed.y()) + " (Qt: " +
         std::to_string(widget->mapToGlobal(at).x()) + "," + std::to_string(widget->mapToGlobal(at).y()) +
         "; X: " + std::to_string(desktop.pointer().x()) + "," + std::to_string(desktop.pointer().y()) +
         ", in the server's window " + std::to_string(desktop.topWindowAtPointer()) + ", innermost " +
         std::to_string(desktop.windowAtPointer()) + ") is over " + chain + "; under the mouse in Qt " +
         (widget->underMouse() ? "yes" : "no") + windows;
}

// Moves the pointer to `at` in `widget` through the X server until `there(aimed)` holds. A window the window manager
// still places or the app centres again moves under the pointer: the pointer follows the point until it rests there.
template <typename Aim, typename There>
bool bringPointer(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* widget, QPoint at,
                  Aim aim, There there) {
  QPoint aimed = shownAt(desktop, widget, at);
  aim(aimed);
  return app.waitUntil([&] {
    const QPoint now = shownAt(desktop, widget, at);
    if (now != aimed) {
      aimed = now;
      aim(aimed);
      return false;
    }
    return there(aimed);
  }, platform::seconds(20));
}

// Moves the pointer to `at` in `widget` through the X server and waits until Qt has taken it into the widget (for
// what the widget shows under the mouse). False, with the reason added, when it never did.
inline bool pointAt(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* widget, QPoint at) {
  // A pointer moved to where it already rests makes no motion, and a window mapped under a resting pointer (the
  // last test's window stood there) may not be entered until the pointer comes into it: it goes to the screen's
  // corner and comes back through the pixel beside the point, as a hand would. Sent straight back to the pixel it
  // left, its one move there is a move Qt drops (Qt already had the pointer at that place), and Qt, which pairs the
  // leave with the enter after it, then has the window itself under the mouse instead of the widget for good.
  const auto aim = [&desktop, widget](QPoint point) {
    if (desktop.pointer() == point && !widget->underMouse()) {
      desktop.movePointer(QPoint(0, 0));
      desktop.movePointer(point + QPoint(point.x() > 0 ? -1 : 1, 0));
    }
    desktop.movePointer(point);
  };
  if (bringPointer(app, desktop, widget, at, aim,
                   [&](QPoint aimed) { return widget->underMouse() && desktop.pointer() == aimed; })) {
    return true;
  }
  ADD_FAILURE() << pointerReport(desktop, widget, at);
  return false;
}

// Clicks `at` in `widget` as a user does: the pointer brought there first, then the button pressed and released
// where it rests once the server shows it over the widget (see restsOver). Qt's word that the widget is under the
// mouse is not waited for: Qt takes the crossings of a pointer that windows move under in its own order and may
// leave the widget the pointer rests on unmarked until the pointer moves, while a press goes to it all the same.
// False, with the reason added, when the pointer never came to rest there.
// Whether a release of `button` has reached any of the app's windows since it was made.
class ReleaseWatch : public QObject {
 public:
  explicit ReleaseWatch(Qt::MouseButton button) : button_(button) { qApp->installEventFilter(this); }
  bool seen = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == button_) {
      seen = true;
    }
    return false;
  }

 private:
  Qt::MouseButton button_;
};

inline bool clickOn(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* widget, QPoint at,
                    int button = 1) {
  const auto aim = [&desktop](QPoint point) {
    if (desktop.pointer() != point) desktop.movePointer(point);
  };
  if (!bringPointer(app, desktop, widget, at, aim, [&](QPoint aimed) { return restsOver(desktop, widget, aimed); })) {
    ADD_FAILURE() << pointerReport(desktop, widget, at);
    return false;
  }
  // The window manager takes a press on a window first (to raise and focus it) and lets the server hand it on only
  // when it gets to it: until then the server holds the pointer's events back but not the keyboard's, so keys typed
  // after the click could reach the window before the click does. The click is done once the app has its release.
  ReleaseWatch release(static_cast<Qt::MouseButton>(1 << (button - 1)));
  desktop.pressButton(button);
  desktop.releaseButton(button);
  if (!app.waitUntil([&] { return release.seen; })) {
    ADD_FAILURE() << "the app never had the click's release";
    return false;
  }
  return true;
}

inline bool clickOn(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* widget) {
  return clickOn(app, desktop, widget, widget->rect().center());
}

// Clicks the conversation's row in the sidebar's conversation list through the X server, as a user opens it; false
// when the list never showed the row or the pointer never came to rest on it.
inline bool clickConversationRow(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop,
                                 const std::string& conversation) {
  auto* feed = homefeedui::loadedFeed(app);
  if (!feed) return false;
  homefeedui::usePaintedRows(feed);
  auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  if (!list || !app.click(QStringLiteral("home-mode-conversations"))) return false;
  if (!app.waitUntil([&] { return homefeedui::feedRow(list, conversation) >= 0; })) return false;
  const auto index = list->model()->index(homefeedui::feedRow(list, conversation), 0);
  list->scrollTo(index);
  app.settle();
  return clickOn(app, desktop, list->viewport(), list->visualRect(index).center());
}

// Opens the VM's screen in VM Info mode and answers its info view once it shows the VM's details; null when it did
// not. The mode is chosen as the mode buttons or, in a narrow window, their menu choose it.
inline orvek::VMInfoView* openVMInfo(orvek::uitest::UITestDriver& app, const std::string& vm) {
  orvek::VMDetailView* screen = homefeedui::openVM(app, vm, orvek::VMMode::info);
  if (!screen) return nullptr;
  orvek::VMInfoView* info = nullptr;
  app.waitUntil([&] {
    QWidget* pane = screen->pane(orvek::VMMode::info);
    info = pane ? pane->findChild<orvek::VMInfoView*>() : nullptr;
    if (!info && pane) info = qobject_cast<orvek::VMInfoView*>(pane);
    return info && info->isVisible() && info->model()->detail.peek().has_value();
  });
  return info;
}

}  // namespace desktopjourney
