/*
 * Pops up a menu of places to open something when a secondary press lands on a bar button. Each
 * anchor is a child of its button and registers itself with the monitor, which keeps one
 * application-wide press filter while it has anchors. A qualifying press is offered to the anchors
 * in registration order; the first that accepts it shows its menu, and the chosen item comes back
 * through choose to the anchor's callback.
 */
#include "App/Shell/BarOpenMenu.h"

#include "Platform/MainQueue.h"

#include <QtGui/QAction>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

namespace orvek {

namespace {

constexpr const char* kBarOpenMenuAnchorName = "orvek-bar-open-menu-anchor";

// The key of a shortcut with only Ctrl, Shift, Alt and Meta kept.
QKeySequence openMenuShortcutKeys(const QKeySequence& shortcut) {
  // Only the first chord is kept, so "Ctrl+K, Ctrl+D" becomes "Ctrl+K", and a keypad modifier is
  // dropped.
  if (shortcut.isEmpty()) return {};
  const QKeyCombination combination = shortcut[0];
  const Qt::KeyboardModifiers kept =
      combination.keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  return QKeySequence(QKeyCombination(kept, combination.key()));
}

}  // namespace

// The button is the QObject parent, so it owns the anchor and deletes it. The object name set
// below is what attachBarOpenMenu searches for.
BarOpenMenuAnchor::BarOpenMenuAnchor(BarOpenMenuMonitor& monitor, QWidget* target, BarOpenMenu menu, bool enabled,
                                     std::function<void(OpenPlace)> open)
    : QObject(target), monitor_(&monitor), target_(target), menu_(std::move(menu)), enabled_(enabled),
      open_(std::move(open)) {
  platform::assertMainThread();
  setObjectName(QString::fromLatin1(kBarOpenMenuAnchorName));
  monitor.registerAnchor(this);
}

BarOpenMenuAnchor::~BarOpenMenuAnchor() {
  // The pointer is null when the monitor was destroyed first, and then there is nothing to leave.
  if (monitor_) monitor_->unregisterAnchor(this);
}

// A menu already on screen keeps its old titles, but its items call the new callback, since choose
// reads open_ only when an item is triggered.
void BarOpenMenuAnchor::update(BarOpenMenu menu, bool enabled, std::function<void(OpenPlace)> open) {
  menu_ = std::move(menu);
  enabled_ = enabled;
  open_ = std::move(open);
}

bool BarOpenMenuAnchor::accepts(const QWidget* window, QPoint windowPos) const {
  if (!enabled_ || !target_ || window == nullptr) return false;
  if (target_->window() != window) return false;
  if (!target_->isVisible()) return false;  // hidden itself or below a hidden ancestor
  // A 28 × 24 button at (100, 4) covers x 100 to 127 and y 4 to 27, so (127, 27) is inside and
  // (128, 10) is not.
  const QRect inWindow(target_->mapTo(window, QPoint(0, 0)), target_->size());
  if (!inWindow.contains(windowPos)) return false;
  // Something else covering the button at this point gets the click instead.
  const QWidget* hit = window->childAt(windowPos);
  if (hit == nullptr) return false;
  return hit == target_ || target_->isAncestorOf(hit);
}

QMenu* BarOpenMenuAnchor::showMenu(QPoint globalPos) {
  platform::assertMainThread();
  auto* menu = new QMenu(target_);
  menu->setObjectName(QStringLiteral("bar-open-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  struct Item {
    const QString* title;
    OpenPlace place;
  };
  const Item items[] = {{&menu_.title, OpenPlace::current},
                        {&menu_.newTabTitle, OpenPlace::newTab},
                        {&menu_.splitTitle, OpenPlace::split}};
  for (const auto& item : items) {
    auto* action = menu->addAction(*item.title);
    action->setData(QVariant::fromValue(static_cast<int>(item.place)));
    // With the anchor as context object, the connection ends if the anchor is destroyed before the
    // item is triggered.
    connect(action, &QAction::triggered, this, [this, action] { choose(action->data()); });
  }
  if (menu_.shortcut) {
    // A hint mirroring the button's keyboard shortcut; the menu bar binds the keystroke itself.
    auto* first = menu->actions().front();
    first->setShortcut(openMenuShortcutKeys(*menu_.shortcut));
    // Widget context keeps this copy of the shortcut from competing with the real binding
    // elsewhere in the window.
    first->setShortcutContext(Qt::WidgetShortcut);
    first->setShortcutVisibleInContextMenu(true);
  }
  // popup returns at once, so the menu outlives this call and the returned pointer dangles once it
  // has closed; the monitor therefore keeps it in a QPointer.
  menu->popup(globalPos);
  return menu;
}

void BarOpenMenuAnchor::choose(const QVariant& place) {
  platform::assertMainThread();
  OpenPlace chosen = OpenPlace::current;
  bool ok = false;
  const int value = place.toInt(&ok);
  // Data that is no integer, or an unknown number, falls back to the current place instead of
  // being cast to an invalid OpenPlace.
  if (ok && (value == static_cast<int>(OpenPlace::newTab) || value == static_cast<int>(OpenPlace::split))) {
    chosen = static_cast<OpenPlace>(value);
  }
  if (open_) open_(chosen);
}

BarOpenMenuAnchor* attachBarOpenMenu(BarOpenMenuMonitor& monitor, QWidget* button, BarOpenMenu menu, bool enabled,
                                     std::function<void(OpenPlace)> open) {
  // Looking at direct children only avoids picking up the anchor of a button nested deeper. An
  // existing anchor stays with the monitor it first registered with.
  auto* existing =
      button->findChild<BarOpenMenuAnchor*>(QString::fromLatin1(kBarOpenMenuAnchorName), Qt::FindDirectChildrenOnly);
  if (existing) {
    existing->update(std::move(menu), enabled, std::move(open));
    return existing;
  }
  return new BarOpenMenuAnchor(monitor, button, std::move(menu), enabled, std::move(open));
}

BarOpenMenuMonitor::BarOpenMenuMonitor(platform::AppEventMonitors& events) : events_(events) {}

// registration_ is declared last and so destroyed first, before the anchor list its filter reads.
BarOpenMenuMonitor::~BarOpenMenuMonitor() = default;

void BarOpenMenuMonitor::registerAnchor(BarOpenMenuAnchor* anchor) {
  std::erase_if(anchors_, [](const QPointer<BarOpenMenuAnchor>& a) { return a.isNull(); });
  for (const auto& a : anchors_) {
    if (a == anchor) return;
  }
  anchors_.emplace_back(anchor);
  // The filter is added for the first anchor only; later anchors share it.
  if (!registration_.isActive()) {
    registration_ = platform::AppEventMonitorRegistration(events_, events_.addFilter(
        {QEvent::MouseButtonPress}, [this](QObject* watched, QEvent* event) { return filter(watched, event); }));
  }
}

void BarOpenMenuMonitor::unregisterAnchor(BarOpenMenuAnchor* anchor) {
  // The departing anchor is matched by address because its QPointer is not yet null: its
  // destructor is still running, and QPointers clear only in the QObject base.
  std::erase_if(anchors_, [anchor](const QPointer<BarOpenMenuAnchor>& a) { return a.isNull() || a == anchor; });
  if (anchors_.empty()) registration_.reset();
}

std::vector<BarOpenMenuAnchor*> BarOpenMenuMonitor::anchors() const {
  std::vector<BarOpenMenuAnchor*> out;
  for (const auto& a : anchors_) {
    if (a) out.push_back(a.data());
  }
  return out;
}

bool BarOpenMenuMonitor::qualifies(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  if (button == Qt::RightButton) return true;
  if (button != Qt::LeftButton) return false;
  const auto relevant =
      modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Meta must stand alone: a left press with Ctrl+Meta stays an ordinary click.
  return relevant == Qt::MetaModifier;
}

bool BarOpenMenuMonitor::filter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (!qualifies(mouse->button(), mouse->modifiers())) return false;
  auto* widget = static_cast<QWidget*>(watched);
  QWidget* window = widget->window();
  const QPoint windowPos = widget->mapTo(window, mouse->position().toPoint());
  // The loop runs over a copy of the list, so anchors registering or leaving while a menu is shown
  // cannot upset it.
  for (auto* anchor : anchors()) {
    if (!anchor->accepts(window, windowPos)) continue;
    lastMenu_ = anchor->showMenu(mouse->globalPosition().toPoint());
    Q_EMIT menuShown(lastMenu_);
    return true;  // the widget under the pointer never sees this press
  }
  return false;
}

}  // namespace orvek

#include "moc_BarOpenMenu.cpp"
