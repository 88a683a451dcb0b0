#pragma once

// The open menu of bar buttons that open something (the overlay bar's tool buttons, the VM detail bar's new-chat
// button): a right click, or a Meta-click (the Control-click of other desktops), on such a button pops up a context
// menu offering to open the thing in the current place, in a new tab or in a split view beside it.
//
//   attachBarOpenMenu(windows.barMenus(), button, BarOpenMenu{.shortcut = QKeySequence("Ctrl+Shift+D")}, true,
//                     [](OpenPlace place) { ... });
//
// The anchor never takes a mouse event itself, so ordinary clicks reach the button unchanged. The secondary clicks
// are caught by `BarOpenMenuMonitor`, a filter registered with the application's one event filter while any anchor
// lives, that knows every anchor of every window (the window registry holds the app's one); it swallows a click only when an enabled, visible anchor's button
// is what the click hits in that anchor's own window.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>

#include <functional>
#include <optional>
#include <vector>

#include "App/Tabs/Tab.h"
#include "Platform/Widgets/AppEventMonitors.h"

class QMouseEvent;
class QWidget;

namespace orvek {

class BarOpenMenuMonitor;

struct BarOpenMenu {
  QString title = QStringLiteral("Open");                        // opens in the current place
  QString newTabTitle = QStringLiteral("Open in New Tab");
  QString splitTitle = QStringLiteral("Open in Split View");
  std::optional<QKeySequence> shortcut;                           // shown on the first item
};

// Sits on the button it serves (a child object of it) and describes its menu.
class BarOpenMenuAnchor : public QObject {
  Q_OBJECT

 public:
  // Registers with `monitor` while both live.
  BarOpenMenuAnchor(BarOpenMenuMonitor& monitor, QWidget* target, BarOpenMenu menu, bool enabled,
                    std::function<void(OpenPlace)> open);
  ~BarOpenMenuAnchor() override;

  // Takes the latest values; the next menu shows them.
  void update(BarOpenMenu menu, bool enabled, std::function<void(OpenPlace)> open);

  QWidget* target() const { return target_; }
  const BarOpenMenu& menuSpec() const { return menu_; }
  bool enabled() const { return enabled_; }

  // Whether a mouse press at `windowPos` in `window` belongs to this anchor: enabled, visible, in that window, the
  // point inside the button, and the widget hit there is the button or lies inside it.
  bool accepts(const QWidget* window, QPoint windowPos) const;
  // Builds the menu and pops it up at `globalPos`; it deletes itself when it closes.
  QMenu* showMenu(QPoint globalPos);
  // Runs `open` with the place an item carries (`current` when it carries none).
  void choose(const QVariant& place);

 private:
  QPointer<BarOpenMenuMonitor> monitor_;
  QPointer<QWidget> target_;
  BarOpenMenu menu_;
  bool enabled_ = true;
  std::function<void(OpenPlace)> open_;
};

// Puts an open menu on `button`, or updates the one it has.
BarOpenMenuAnchor* attachBarOpenMenu(BarOpenMenuMonitor& monitor, QWidget* button, BarOpenMenu menu, bool enabled,
                                     std::function<void(OpenPlace)> open);

// Opens anchors' menus: registered with the application's one event filter while at least one anchor lives.
class BarOpenMenuMonitor : public QObject {
  Q_OBJECT

 public:
  // Registers its filter with `events` (the application's one event filter) while an anchor lives.
  explicit BarOpenMenuMonitor(platform::AppEventMonitors& events);
  ~BarOpenMenuMonitor() override;
  BarOpenMenuMonitor(const BarOpenMenuMonitor&) = delete;
  BarOpenMenuMonitor& operator=(const BarOpenMenuMonitor&) = delete;

  void registerAnchor(BarOpenMenuAnchor* anchor);
  // Called by an anchor going away; the last one ends the registration.
  void unregisterAnchor(BarOpenMenuAnchor* anchor);
  bool isRegistered() const { return registration_.isActive(); }
  // Live anchors in registration order.
  std::vector<BarOpenMenuAnchor*> anchors() const;
  // Whether a press qualifies: any right press, or a left press whose Shift/Ctrl/Alt/Meta set is exactly Meta.
  static bool qualifies(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  // The menu the last accepted click opened (while it is open).
  QMenu* lastMenu() const { return lastMenu_; }

 Q_SIGNALS:
  void menuShown(QMenu* menu);

 private:
  bool filter(QObject* watched, QEvent* event);

  platform::AppEventMonitors& events_;
  std::vector<QPointer<BarOpenMenuAnchor>> anchors_;
  QPointer<QMenu> lastMenu_;
  platform::AppEventMonitorRegistration registration_;
};

}  // namespace orvek
