#pragma once

// The tab keys and number hints of one main window, from a filter registered with the application's one event
// filter (platform::AppEventMonitors) while the monitor lives:
// - Ctrl held alone for half a second shows the chips' number hints (Ctrl without Alt also the window's shortcut
//   labels); releasing it, another modifier or a Ctrl-click hides them at once, and so does the window losing the
//   keyboard or a modal dialog opening over it; when the window is active and free again with Ctrl still held, they
//   come back after the same half second;
// - Ctrl with a digit, next and previous tab, back and forward, and pane focus become tab model operations;
// - the mouse's back and forward buttons step the selected tab back and forward.
// Ctrl stands for Command, Alt for Option, Meta for Control. The window, model and label switch are held weakly.
// Main thread only.

#include "App/Tabs/TabsModel.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"
#include "Platform/Widgets/AppEventMonitors.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QMouseEvent;

namespace orvek {

class TabKeyMonitor : public QObject {
 public:
  struct Command {
    enum class Kind { number, pane, next, previous, back, forward };
    Kind kind = Kind::next;
    int number = 0;     // number: 1...9
    bool left = false;  // pane
    friend bool operator==(const Command&, const Command&) = default;
    static Command of(Kind kind) { return Command{kind, 0, false}; }
  };

  // A widget that turns some of these keys into input of its own (a terminal, where Ctrl+[ is ESC) sets this property
  // to true; while it has the focus the monitor asks it with a ShortcutOverride event about each key and leaves the
  // keys it accepts to it.
  static constexpr const char* kKeepsShortcutKeysProperty = "orvekKeepsShortcutKeys";

  // The command of a key press: `key` a Qt key code, `modifiers` compared as the exact set of Shift, Ctrl, Alt and
  // Meta, `text` the characters ignoring modifiers.
  static std::optional<Command> command(int key, Qt::KeyboardModifiers modifiers, const QString& text);

  // Registers with `events` (the application's one event filter) and times the hints on `scheduler`.
  TabKeyMonitor(platform::AppEventMonitors& events, platform::Scheduler& scheduler);
  ~TabKeyMonitor() override;

  // The window's model (held weakly), its main window and the switch of its shortcut labels.
  void setModel(TabsModel* model);
  QPointer<QWidget> window;
  std::function<void(bool)> setShortcutLabelsVisible;

  // Starts watching the application's events (once); the registration ends with the monitor.
  void install();
  bool isInstalled() const { return registration_.isActive(); }

  // Shows or hides the number hints and the shortcut labels: hiding is immediate, showing waits half a second.
  void updateHints(bool numbers, bool shortcuts);
  bool handleKey(const QKeyEvent& event, const QObject* target);
  bool handleMouse(const QMouseEvent& event, const QObject* target);

 private:
  // Consumes the events it turns into tab commands.
  bool filter(QObject* watched, QEvent* event);

  TabsModel* liveModel() const { return modelLifetime_ && modelLifetime_->isActive() ? model_ : nullptr; }
  bool isOwnMainWindowEvent(const QObject* target) const;
  // The window has the keyboard and no modal dialog stands over it.
  bool ownWindowTakesKeys() const;
  // Hides the hints when the window lost the keyboard or is blocked; otherwise asks again for what the modifiers
  // held now want.
  void followWindowState();
  void updateHintsFor(Qt::KeyboardModifiers mods, bool own);
  void runCommand(TabsModel& model, const Command& command);

  platform::AppEventMonitors& events_;
  platform::Scheduler& scheduler_;
  TabsModel* model_ = nullptr;
  std::optional<platform::TaskScope::Ref> modelLifetime_;
  bool labelsShown_ = false;
  bool blocked_ = false;  // a modal dialog stands over the window
  platform::ScopedTimer pendingHints_;
  platform::AppEventMonitorRegistration registration_;
  QMetaObject::Connection focusTracking_;
};

}  // namespace orvek
