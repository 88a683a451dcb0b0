/*
 * Listens to the application's raw X events through one native event filter and picks out the
 * window manager's delete request for a window that a modal window blocks. The filter cancels the
 * blocking windows at once but leaves the close itself to a chain of zero-delay timers, because
 * the dialogs' nested event loops can return only after the filter has. All other events are
 * answered with false and go on to Qt.
 */
#include "Platform/Widgets/BlockedWindowClose.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

// Waits for the server's reply, which xcb allocates with malloc, hence the std::free deleter. The
// 0 passed to xcb_intern_atom lets the server create a missing atom, so XCB_ATOM_NONE here means
// that the request failed.
xcb_atom_t atomNamed(xcb_connection_t* connection, const std::string& name) {
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                            nullptr),
      &std::free);
  return reply ? reply->atom : XCB_ATOM_NONE;
}

// Whether `modal` keeps input from `window`: an application-modal window keeps it from every other window, a
// window-modal one from the windows it stands over.
bool blocks(const QWidget* modal, const QWidget* window) {
  if (modal == window || !modal->isVisible()) return false;
  if (modal->windowModality() == Qt::ApplicationModal) return true;
  if (modal->windowModality() != Qt::WindowModal) return false;
  // Walks the whole parent chain, so a sheet opened over another sheet blocks the main window too.
  // window() maps a parent that is a mere child widget, such as a button, to its top-level window.
  for (const QWidget* over = modal->parentWidget(); over; over = over->parentWidget()) {
    if (over->window() == window) return true;
  }
  return false;
}

std::vector<QWidget*> modalsBlocking(const QWidget* window) {
  std::vector<QWidget*> found;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isModal() && blocks(top, window)) found.push_back(top);
  }
  return found;
}

// Closes `window` once nothing blocks it any more (the cancelled dialogs' loops return first).
void closeWhenFree(QPointer<QWidget> window, int turnsLeft) {
  QTimer::singleShot(0, qApp, [window, turnsLeft] {
    if (!window || !window->isVisible()) return;
    // The count drops by one at each new timer, so a dialog that stays open cannot keep the chain
    // going for ever.
    if (!modalsBlocking(window).empty() && turnsLeft > 0) {
      closeWhenFree(window, turnsLeft - 1);
      return;
    }
    window->close();
  });
}

class BlockedWindowCloseFilter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as these requests are: 0xA1 & 0x7f gives
    // 0x21, the client message type.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || !resolveAtoms() || client->type != protocols_ ||
        client->data.data32[0] != deleteWindow_) {
      return false;
    }
    QWidget* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // internalWinId() only reads the id, while winId() would create a native window for widgets
      // that have none.
      if (top->isVisible() && top->internalWinId() == static_cast<WId>(client->window)) window = top;
    }
    if (!window) return false;
    const auto modals = modalsBlocking(window);
    if (modals.empty()) return false;  // Qt delivers it
    for (QWidget* modal : modals) {
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    }
    // A dialog that refuses to go (or another that opens as one closes) leaves the window as it is after a while.
    closeWhenFree(window, 20);
    return true;
  }

 private:
  bool resolveAtoms() {
    // Once the first atom is known the server is not asked again; until then each 32-bit client
    // message retries.
    if (protocols_ != XCB_ATOM_NONE) return deleteWindow_ != XCB_ATOM_NONE;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    protocols_ = atomNamed(x11->connection(), "WM_PROTOCOLS");
    deleteWindow_ = atomNamed(x11->connection(), "WM_DELETE_WINDOW");
    return protocols_ != XCB_ATOM_NONE && deleteWindow_ != XCB_ATOM_NONE;
  }

  xcb_atom_t protocols_ = XCB_ATOM_NONE;
  xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
};

}  // namespace

void closeBlockedWindowsOnRequest() {
  static bool installed = false;
  if (installed || !qApp || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  // Set only after the checks pass, so a call made before the application exists does not use up
  // the one installation.
  installed = true;
  // Static because Qt keeps only the pointer and does not own the filter.
  static BlockedWindowCloseFilter filter;
  qApp->installNativeEventFilter(&filter);
}

}  // namespace platform
