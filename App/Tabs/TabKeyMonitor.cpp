/*
 * Key, mouse and window-blocking events for one main window arrive in filter(), which sends
 * modifier keys to the hint logic, other key presses to handleKey() and buttons to handleMouse().
 * Returning true consumes an event, and that happens only after a tab model operation has been
 * called. Hints follow one path: updateHints() hides at once and shows through a single delayed
 * timer, which checks the window again when it fires. Focus changes and modal blocking feed the
 * same path through followWindowState(). The model is reached through liveModel(), which gives
 * null once the model's lifetime has ended.
 */
#include "App/Tabs/TabKeyMonitor.h"

#include "Platform/MainQueue.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

namespace orvek {

namespace {

// Other flags, such as the keypad one, are masked off so that the exact comparisons below still
// match, for example for Ctrl with a keypad digit.
constexpr Qt::KeyboardModifiers kTabModifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The "[" and "]" key positions, with or without Shift.
bool isOpenBracketKey(int key) { return key == Qt::Key_BracketLeft || key == Qt::Key_BraceLeft; }
bool isCloseBracketKey(int key) { return key == Qt::Key_BracketRight || key == Qt::Key_BraceRight; }

// NoModifier marks an ordinary key; filter() relies on this to tell hint changes from possible
// commands.
Qt::KeyboardModifier modifierOfKey(int key) {
  switch (key) {
    case Qt::Key_Shift: return Qt::ShiftModifier;
    case Qt::Key_Control: return Qt::ControlModifier;
    case Qt::Key_Alt: return Qt::AltModifier;
    case Qt::Key_Meta: return Qt::MetaModifier;
    default: return Qt::NoModifier;
  }
}

}  // namespace

// Position-based shortcuts are tried first, then plain Ctrl with a character. The modifiers must
// match exactly: Ctrl+Shift+] is next, Ctrl+] is forward and Ctrl+Alt+] focuses the right pane.
std::optional<TabKeyMonitor::Command> TabKeyMonitor::command(int key, Qt::KeyboardModifiers modifiers,
                                                              const QString& text) {
  using K = Command::Kind;
  const auto mods = modifiers & kTabModifierMask;
  const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
  const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
  const auto meta = Qt::KeyboardModifiers(Qt::MetaModifier);
  const auto metaShift = Qt::MetaModifier | Qt::ShiftModifier;
  const bool close = isCloseBracketKey(key);
  const bool open = isOpenBracketKey(key);
  const bool tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;

  if (close && mods == ctrlShift) return Command::of(K::next);
  if (open && mods == ctrlShift) return Command::of(K::previous);
  if (tab && mods == meta && key == Qt::Key_Tab) return Command::of(K::next);
  // Qt usually reports Tab with Shift held as Key_Backtab, so either key code is accepted here.
  if (tab && mods == metaShift) return Command::of(K::previous);
  if (key == Qt::Key_Left && mods == ctrlAlt) return Command::of(K::previous);
  if (key == Qt::Key_Right && mods == ctrlAlt) return Command::of(K::next);
  if (open && mods == ctrl) return Command::of(K::back);
  if (close && mods == ctrl) return Command::of(K::forward);
  if (open && mods == ctrlAlt) return Command{K::pane, 0, true};
  if (close && mods == ctrlAlt) return Command{K::pane, 0, false};
  if (close) return std::nullopt;
  if (mods != ctrl) return std::nullopt;
  // By character: the digits (the key code carries them even when Ctrl changes the text) and the brackets of
  // layouts that put them elsewhere.
  QString characters = text;
  // Ctrl+3 may arrive with empty or altered text; the key code restores "3", and the command gets
  // number 3. Ctrl+0 becomes "0", which matches nothing below.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) characters = QString(QChar('0' + (key - Qt::Key_0)));
  if (characters.size() != 1) return std::nullopt;
  const QChar c = characters.front();
  if (c >= QChar('1') && c <= QChar('9')) return Command{K::number, c.digitValue(), false};
  if (c == QChar('[')) return Command::of(K::back);
  if (c == QChar(']')) return Command::of(K::forward);
  return std::nullopt;
}

TabKeyMonitor::TabKeyMonitor(platform::AppEventMonitors& events, platform::Scheduler& scheduler)
    : events_(events), scheduler_(scheduler) {}

// Disconnecting here stops focus callbacks before the members they use are destroyed; QObject's
// own cleanup would come after that.
TabKeyMonitor::~TabKeyMonitor() { QObject::disconnect(focusTracking_); }

void TabKeyMonitor::setModel(TabsModel* model) {
  model_ = model;
  // The old lifetime is dropped first, so a null model leaves no reference behind and liveModel()
  // returns null.
  modelLifetime_.reset();
  if (model != nullptr) modelLifetime_.emplace(model->lifetime());
}

void TabKeyMonitor::install() {
  // Repeated calls do nothing while the registration is active, so the focus signal is not
  // connected twice.
  if (registration_.isActive() || QCoreApplication::instance() == nullptr) return;
  registration_ = platform::AppEventMonitorRegistration(events_, events_.addFilter(
      {QEvent::KeyPress, QEvent::KeyRelease, QEvent::MouseButtonPress, QEvent::WindowBlocked, QEvent::WindowUnblocked},
      [this](QObject* watched, QEvent* event) { return filter(watched, event); }));
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    focusTracking_ = QObject::connect(app, &QGuiApplication::focusWindowChanged, this, [this] { followWindowState(); });
  }
}

bool TabKeyMonitor::ownWindowTakesKeys() const {
  // The native window handle is null until the widget has been given a native window.
  if (window == nullptr || window->windowHandle() == nullptr) return false;
  if (QGuiApplication::focusWindow() != window->windowHandle()) return false;
  return !blocked_;
}

void TabKeyMonitor::followWindowState() {
  // A lost keyboard may mean the Ctrl release is never delivered here, so hints are cleared
  // without waiting for it.
  const bool own = ownWindowTakesKeys();
  if (!own) {
    updateHints(false, false);
    return;
  }
  // Back in the window: what is held now decides (a Ctrl released while the dialog had the keyboard is up).
  updateHintsFor(QGuiApplication::queryKeyboardModifiers() & kTabModifierMask, own);
}

void TabKeyMonitor::updateHintsFor(Qt::KeyboardModifiers mods, bool own) {
  // Number hints need Ctrl alone, while the labels tolerate Shift and Meta: Ctrl+Shift gives
  // numbers false and shortcuts true.
  const bool numbers = own && mods == Qt::KeyboardModifiers(Qt::ControlModifier);
  const bool shortcuts =
      own && (mods & (Qt::ControlModifier | Qt::AltModifier)) == Qt::KeyboardModifiers(Qt::ControlModifier);
  // A pending timer rules out the early return, because what it is about to show may no longer be
  // wanted.
  if (numbers == (liveModel() && liveModel()->showsNumberHints()) && shortcuts == labelsShown_ &&
      !pendingHints_.isPending()) {
    return;  // nothing to change (a focus change inside the window)
  }
  updateHints(numbers, shortcuts);
}

void TabKeyMonitor::updateHints(bool numbers, bool shortcuts) {
  // Any earlier request is cancelled first, so the half second restarts with each call and at most
  // one show is waiting.
  pendingHints_.reset();
  if (!numbers) {
    if (auto* model = liveModel(); model && model->showsNumberHints()) model->setShowsNumberHints(false);
  }
  // labelsShown_ records the last value sent, so the switch is called only on a change.
  if (!shortcuts && labelsShown_) {
    labelsShown_ = false;
    if (setShortcutLabelsVisible) setShortcutLabelsVisible(false);
  }
  if (!numbers && !shortcuts) return;
  // The callback is run later by the scheduler, so it holds the monitor weakly.
  QPointer<TabKeyMonitor> self(this);
  pendingHints_ = scheduler_.schedule(
      platform::seconds(0.5), platform::mainExecutor(), [self, numbers, shortcuts] {
        if (self == nullptr) return;
        // The window lost the keyboard or a dialog opened in the half second: nothing shows.
        if (!self->ownWindowTakesKeys()) return;
        if (numbers) {
          // The model is looked up again because it may have been replaced or have ended during
          // the delay.
          if (auto* model = self->liveModel(); model && !model->showsNumberHints()) model->setShowsNumberHints(true);
        }
        if (shortcuts && !self->labelsShown_) {
          self->labelsShown_ = true;
          if (self->setShortcutLabelsVisible) self->setShortcutLabelsVisible(true);
        }
      });
}

bool TabKeyMonitor::isOwnMainWindowEvent(const QObject* target) const {
  // isWindowType() is true only for QWindow objects, which makes the cast below valid.
  if (window == nullptr || target == nullptr || !target->isWindowType()) return false;
  const auto* eventWindow = static_cast<const QWindow*>(target);
  return window->windowHandle() == eventWindow && QGuiApplication::focusWindow() == eventWindow;
}

void TabKeyMonitor::runCommand(TabsModel& model, const Command& command) {
  switch (command.kind) {
    // The number is passed on as 1 to 9, without conversion to a zero-based index.
    case Command::Kind::number: model.selectTab(command.number); break;
    case Command::Kind::pane: model.focusPane(command.left); break;
    case Command::Kind::next: model.selectAdjacentTab(1); break;
    case Command::Kind::previous: model.selectAdjacentTab(-1); break;
    case Command::Kind::back: model.go(true); break;
    case Command::Kind::forward: model.go(false); break;
  }
}

bool TabKeyMonitor::handleKey(const QKeyEvent& event, const QObject* target) {
  // A key press cancels a pending show; labels already shown stay.
  pendingHints_.reset();
  auto* model = liveModel();
  if (model == nullptr || model->tabCount() <= 0) return false;
  if (!isOwnMainWindowEvent(target) || QApplication::activeModalWidget() != nullptr) return false;
  // A focused terminal keeps the keys it turns into input for its shell (Ctrl+[ is ESC, Ctrl+] is GS).
  if (QWidget* focus = QApplication::focusWidget(); focus && focus->property(kKeepsShortcutKeysProperty).toBool()) {
    QKeyEvent asked(QEvent::ShortcutOverride, event.key(), event.modifiers(), event.text());
    // A new QEvent starts out accepted; without this reset, a widget that ignores the question
    // would seem to claim the key.
    asked.setAccepted(false);
    QCoreApplication::sendEvent(focus, &asked);
    if (asked.isAccepted()) return false;
  }
  const auto cmd = command(event.key(), event.modifiers(), event.text());
  if (!cmd) return false;
  // With no split selected there is no pane to focus, and the key travels on to the window.
  if (cmd->kind == Command::Kind::pane && !model->selectedSplit()) return false;
  runCommand(*model, *cmd);
  return true;
}

bool TabKeyMonitor::handleMouse(const QMouseEvent& event, const QObject* target) {
  if (event.button() == Qt::LeftButton) {
    // The click itself is not consumed, so Ctrl-click still reaches the widget under the pointer.
    if (event.modifiers().testFlag(Qt::ControlModifier)) updateHints(false, false);
    return false;
  }
  if (event.button() != Qt::BackButton && event.button() != Qt::ForwardButton) return false;
  auto* model = liveModel();
  if (model == nullptr || !isOwnMainWindowEvent(target) || QApplication::activeModalWidget() != nullptr) return false;
  // go(true) steps back and go(false) forward, as in runCommand().
  model->go(event.button() == Qt::BackButton);
  return true;
}

bool TabKeyMonitor::filter(QObject* watched, QEvent* event) {
  // Input reaches a window first and its widgets after; looking at the window's copy sees each event once.
  if (watched == nullptr || !watched->isWindowType()) return false;
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      const auto changed = modifierOfKey(key->key());
      if (changed != Qt::NoModifier) {
        // Platforms differ on whether a modifier's own event already includes it, so its bit is
        // set on press and cleared on release. Releasing Ctrl with Ctrl still reported therefore
        // gives an empty set, and the hints hide.
        auto mods = key->modifiers() & kTabModifierMask;
        if (event->type() == QEvent::KeyPress) {
          mods |= changed;
        } else {
          mods &= ~Qt::KeyboardModifiers(changed);
        }
        const bool own = isOwnMainWindowEvent(watched) && ownWindowTakesKeys();
        const bool numbers = own && mods == Qt::KeyboardModifiers(Qt::ControlModifier);
        const bool shortcuts =
            own && (mods & (Qt::ControlModifier | Qt::AltModifier)) == Qt::KeyboardModifiers(Qt::ControlModifier);
        updateHints(numbers, shortcuts);
        // Modifier events are never consumed, since widgets need them too.
        return false;
      }
      if (event->type() == QEvent::KeyPress) return handleKey(*key, watched);
      return false;
    }
    case QEvent::MouseButtonPress:
      return handleMouse(*static_cast<QMouseEvent*>(event), watched);
    case QEvent::WindowBlocked:
    case QEvent::WindowUnblocked:
      // A modal dialog opened over the window, or the last one over it closed.
      if (window != nullptr && watched == window->windowHandle()) {
        // The flag has to be stored first, because followWindowState() reads it through
        // ownWindowTakesKeys().
        blocked_ = event->type() == QEvent::WindowBlocked;
        followWindowState();
      }
      return false;
    default:
      return false;
  }
}

}  // namespace orvek
