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
#include <cstring>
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

// What the filter needs of the X server: the two atoms of the window manager's close and the keyboard's mapping. The
// requests go out when the filter is installed and their replies are taken when the first event that needs them
// comes, so that event waits for no round trip to the server.
struct ServerFacts {
  xcb_atom_t protocols = static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  xcb_atom_t deleteWindow = static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::vector<xcb_keycode_t> qKeys;  // the key codes whose first two levels give the letter q
};

class ServerFactsRequest {
 public:
  explicit ServerFactsRequest(xcb_connection_t* connection)
      : connection_(connection),
        protocols_(intern(connection, "WM_PROTOCOLS")),
        deleteWindow_(intern(connection, "WM_DELETE_WINDOW")),
        first_(xcb_get_setup(connection)->min_keycode),
        count_(xcb_get_setup(connection)->max_keycode - xcb_get_setup(connection)->min_keycode + 1),
        mapping_(xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(first_),
                                          static_cast<std::uint8_t>(count_))) {
    xcb_flush(connection);
  }
  ServerFactsRequest(const ServerFactsRequest&) = delete;
  ServerFactsRequest& operator=(const ServerFactsRequest&) = delete;
  // Replies never taken stay with the connection, which frees them as it closes: the connection may be gone already.
  ~ServerFactsRequest() = default;

  // Once only, while the connection is open.
  ServerFacts take() {
    ServerFacts facts;
    facts.protocols = atom(protocols_);
    facts.deleteWindow = atom(deleteWindow_);
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(connection_, mapping_, nullptr), &std::free);
    if (!mapping) return facts;
    const int per = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    for (int k = 0; k < count_; ++k) {
      for (int level = 0; level < std::min(per, 2); ++level) {
        const xcb_keysym_t sym = syms[k * per + level];
        if (sym == kKeysymLowerQ || sym == kKeysymUpperQ) {
          facts.qKeys.push_back(static_cast<xcb_keycode_t>(first_ + k));
          break;
        }
      }
    }
    return facts;
  }

 private:
  static xcb_intern_atom_cookie_t intern(xcb_connection_t* connection, const char* name) {
    return xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  }
  xcb_atom_t atom(xcb_intern_atom_cookie_t cookie) const {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  xcb_connection_t* connection_;
  xcb_intern_atom_cookie_t protocols_;
  xcb_intern_atom_cookie_t deleteWindow_;
  int first_;
  int count_;
  xcb_get_keyboard_mapping_cookie_t mapping_;
};

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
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

  // Asks the server for what the filter needs, on the application's connection; the replies are taken when needed.
  void requestServerFacts() {
    resolved_ = false;
    facts_ = ServerFacts{};
    request_.reset();
    requestedBy_ = QCoreApplication::instance();
    if (xcb_connection_t* connection = x11Connection()) request_ = std::make_unique<ServerFactsRequest>(connection);
  }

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
    if (std::find(facts_.qKeys.begin(), facts_.qKeys.end(), key.detail) == facts_.qKeys.end()) return false;
    if (!blockedWindow(key.event)) return false;
    // On the next turn: the quit question may open its own loop, outside this event's delivery.
    QTimer::singleShot(0, qApp, [action = quitKey] {
      if (action) action();
    });
    return true;
  }

  bool clientMessage(const xcb_client_message_event_t& client) {
    if (client.format != 32 || !resolve() || client.type != facts_.protocols ||
        client.data.data32[0] != facts_.deleteWindow) {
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
    if (resolved_) return facts_.protocols != XCB_ATOM_NONE;
    resolved_ = true;
    xcb_connection_t* connection = x11Connection();
    if (!connection) return false;
    // A request of an application that is gone went out on a connection that is gone with it.
    if (!request_ || requestedBy_ != QCoreApplication::instance()) {
      request_ = std::make_unique<ServerFactsRequest>(connection);
    }
    facts_ = request_->take();
    request_.reset();
    return facts_.protocols != XCB_ATOM_NONE;
  }

  bool resolved_ = false;
  ServerFacts facts_;
  std::unique_ptr<ServerFactsRequest> request_;
  QPointer<QCoreApplication> requestedBy_;
};

}  // namespace

struct BlockedWindowsHandling::Installed {
  BlockedWindowsFilter filter;
  QPointer<QCoreApplication> on;
};

BlockedWindowsHandling::BlockedWindowsHandling(std::function<void()> quitKey) {
  if (!qApp || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  installed_ = std::make_unique<Installed>();
  installed_->filter.quitKey = std::move(quitKey);
  installed_->on = QCoreApplication::instance();
  installed_->on->installNativeEventFilter(&installed_->filter);
  installed_->filter.requestServerFacts();
}

BlockedWindowsHandling::~BlockedWindowsHandling() {
  if (installed_ && installed_->on) installed_->on->removeNativeEventFilter(&installed_->filter);
}

}  // namespace platform
