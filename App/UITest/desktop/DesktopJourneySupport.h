#pragma once

// What the desktop journeys share: the app's main window shown on the private desktop and framed by its window
// manager, and pointer moves in the window's coordinates sent as X input.
//
//   DESKTOP_OR_SKIP(desktop);
//   UITestDriver app;
//   ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
//   desktopjourney::pointAt(app, *desktop, row, QPoint(3, 3));   // waits until Qt has the pointer there

#include <QtCore/QPointer>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <string>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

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

// Moves the pointer to `at` in `widget` through the X server and waits until Qt has taken it into the widget. A
// window the window manager still places or the app centres again moves under the pointer: the pointer follows the
// point until it rests there with the widget under it.
inline bool pointAt(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* widget, QPoint at) {
  // A pointer moved to where it already rests makes no motion, and a window mapped under a resting pointer (the
  // last test's window stood there) is not entered until the pointer comes into it: it goes to the screen's corner
  // first.
  const auto aim = [&desktop, widget](QPoint point) {
    if (desktop.pointer() == point && !widget->underMouse()) desktop.movePointer(QPoint(0, 0));
    desktop.movePointer(point);
  };
  QPoint aimed = widget->mapToGlobal(at);
  aim(aimed);
  if (app.waitUntil([&] {
        const QPoint now = widget->mapToGlobal(at);
        if (now != aimed) {
          aimed = now;
          aim(aimed);
          return false;
        }
        return widget->underMouse() && desktop.pointer() == aimed;
      }, platform::seconds(20))) {
    return true;
  }
  std::string chain;
  for (QWidget* w = QApplication::widgetAt(widget->mapToGlobal(at)); w; w = w->parentWidget()) {
    chain += std::string(w->metaObject()->className()) + "(" + w->objectName().toStdString() + ") ";
  }
  // The app's windows as Qt and the server have them, and the server's window under the pointer.
  std::string windows;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    const auto id = static_cast<std::uint32_t>(top->internalWinId());
    windows += "; " + top->objectName().toStdString() + " " + std::to_string(id) + " Qt " +
               homefeedui::rectText(top->geometry()) + " X " + homefeedui::rectText(desktop.clientGeometry(id)) +
               (top->isActiveWindow() ? " active" : "") + (QApplication::activeModalWidget() == top ? " modal" : "");
  }
  ADD_FAILURE() << "the pointer at " << widget->mapToGlobal(at).x() << "," << widget->mapToGlobal(at).y()
                << " (X: " << desktop.pointer().x() << "," << desktop.pointer().y() << ", in the server's window "
                << desktop.topWindowAtPointer() << ") is over " << chain << "; under the mouse in Qt "
                << (widget->underMouse() ? "yes" : "no") << windows;
  return false;
}

// Clicks `at` in `widget` as a user does: the pointer brought there first (see pointAt), then the button pressed and
// released where it rests. False, with the reason added, when the pointer never came to rest over the widget.
inline bool clickOn(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* widget, QPoint at,
                    int button = 1) {
  if (!pointAt(app, desktop, widget, at)) return false;
  desktop.pressButton(button);
  desktop.releaseButton(button);
  return true;
}

inline bool clickOn(orvek::uitest::UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* widget) {
  return clickOn(app, desktop, widget, widget->rect().center());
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
