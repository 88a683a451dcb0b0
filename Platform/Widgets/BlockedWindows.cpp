#include "Platform/Widgets/BlockedWindows.h"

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

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr std::uint32_t kKeysymLowerQ = 0x71, kKeysymUpperQ = 0x51;
// The modifier bits of a key event's state: Shift, Control, Mod1 (Alt) and Mod4 (Super).
constexpr std::uint16_t kShift = XCB_MOD_MASK_SHIFT, kControl = XCB_MOD_MASK_CONTROL, kAlt = XCB_MOD_MASK_1,
                        kSuper = XCB_MOD_MASK_4;

xcb_atom_t atomNamed(xcb_connection_t* connection, const std::string& name) {
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                            nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The key codes whose first two levels give the letter q.
std::vector<xcb_keycode_t> keycodesOfQ(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
      xcb_get_keyboard_mapping_reply(
          connection,
          xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count)),
          nullptr),
      &std::free);
  std::vector<xcb_keycode_t> codes;
  if (!mapping) return codes;
  const int per = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  for (int k = 0; k < count; ++k) {
    for (int level = 0; level < std::min(per, 2); ++level) {
      const xcb_keysym_t sym = syms[k * per + level];
      if (sym == kKeysymLowerQ || sym == kKeysymUpperQ) {
        codes.push_back(static_cast<xcb_keycode_t>(first + k));
        break;
      }
    }
  }
  return codes;
}

// Whether `modal` keeps input from `window`: an application-modal window keeps it from every other window, a
// window-modal one from the windows it stands over.
bool blocks(const QWidget* modal, const QWidget* window) {
  if (modal == window || !modal->isVisible()) return false;
  if (modal->windowModality() == Qt::ApplicationModal) return true;
  if (modal->windowModality() != Qt::WindowModal) return false;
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

// The app's visible top-level window that is the X window `id`, when a modal window blocks it.
QWidget* blockedWindow(xcb_window_t id) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->internalWinId() == static_cast<WId>(id)) {
      return modalsBlocking(top).empty() ? nullptr : top;
    }
  }
  return nullptr;
}

// Closes `window` once nothing blocks it any more (the cancelled dialogs' loops return first).
void closeWhenFree(QPointer<QWidget> window, int turnsLeft) {
  QTimer::singleShot(0, qApp, [window, turnsLeft] {
    if (!window || !window->isVisible()) return;
    if (!modalsBlocking(window).empty() && turnsLeft > 0) {
      closeWhenFree(window, turnsLeft - 1);
      return;
    }
    window->close();
  });
}

class BlockedWindowsFilter final : public QAbstractNativeEventFilter {
 public:
  std::function<void()> quitKey;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS:
        return keyPressed(*static_cast<const xcb_key_press_event_t*>(message));
      case XCB_CLIENT_MESSAGE:
        return clientMessage(*static_cast<const xcb_client_message_event_t*>(message));
      default:
        return false;
    }
  }

 private:
  bool keyPressed(const xcb_key_press_event_t& key) {
    if ((key.state & (kShift | kControl | kAlt | kSuper)) != kControl || !resolve()) return false;
    if (std::find(qKeys_.begin(), qKeys_.end(), key.detail) == qKeys_.end()) return false;
    if (!blockedWindow(key.event)) return false;
    // On the next turn: the quit question may open its own loop, outside this event's delivery.
    QTimer::singleShot(0, qApp, [action = quitKey] {
      if (action) action();
    });
    return true;
  }

  bool clientMessage(const xcb_client_message_event_t& client) {
    if (client.format != 32 || !resolve() || client.type != protocols_ || client.data.data32[0] != deleteWindow_) {
      return false;
    }
    QWidget* window = blockedWindow(client.window);
    if (!window) return false;  // not blocked: Qt delivers it
    for (QWidget* modal : modalsBlocking(window)) {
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

  bool resolve() {
    if (resolved_) return protocols_ != XCB_ATOM_NONE;
    resolved_ = true;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    protocols_ = atomNamed(x11->connection(), "WM_PROTOCOLS");
    deleteWindow_ = atomNamed(x11->connection(), "WM_DELETE_WINDOW");
    qKeys_ = keycodesOfQ(x11->connection());
    return protocols_ != XCB_ATOM_NONE;
  }

  bool resolved_ = false;
  xcb_atom_t protocols_ = static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  xcb_atom_t deleteWindow_ = static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::vector<xcb_keycode_t> qKeys_;
};

}  // namespace

void handleBlockedWindows(std::function<void()> quitKey) {
  if (!qApp || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  // One filter for the process, installed on the application that runs now.
  static BlockedWindowsFilter filter;
  static QPointer<QCoreApplication> installedOn;
  if (installedOn != QCoreApplication::instance()) {
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    installedOn = QCoreApplication::instance();
  }
  filter.quitKey = std::move(quitKey);
}

}  // namespace platform
