/*
 * An application-wide event filter watches Tab keys, mouse presses and geometry changes, and keeps
 * one flag saying whether focus was last moved by keyboard. Changes of that flag, of focus or of
 * geometry near the focused widget queue one ring update, which places or hides a single overlay.
 * Before a Tab key is handled, excluded controls lose Tab focus first and the regions are chained
 * second, so the chaining already skips them and the walk that follows sees the new order.
 */
#include "App/Look/KeyboardFocus.h"

#include "App/Look/Colors.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>

namespace orvek {

// The ring itself: a child of the focused widget's window that lets every click through and draws only its edge.
class FocusRingOverlay : public QWidget {
 public:
  explicit FocusRingOverlay(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("focus-ring"));
    // The overlay covers the focused widget, so without this it would take the clicks meant for
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the path is inset by half the width to keep the stroke
    // inside the overlay. A 16 by 12 overlay gives a 14 by 10 edge and a radius of 5; larger ones
    // stop at 8.
    constexpr double half = KeyboardFocus::kRingWidth / 2.0;
    const QRectF edge = QRectF(rect()).adjusted(half, half, -half, -half);
    const double radius = std::min(8.0, std::min(edge.width(), edge.height()) / 2);
    painter.setPen(QPen(color(ColorRole::accent, this), KeyboardFocus::kRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(edge, radius, radius);
  }
};

namespace {

bool isTabKey(int key) { return key == Qt::Key_Tab || key == Qt::Key_Backtab; }

}  // namespace

KeyboardFocus* KeyboardFocus::install(QApplication& app) {
  // Found by the name the constructor sets, so both strings must stay equal.
  if (auto* existing = app.findChild<KeyboardFocus*>(QStringLiteral("keyboard-focus"), Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  return new KeyboardFocus(app);
}

KeyboardFocus::KeyboardFocus(QApplication& app) : QObject(&app) {
  setObjectName(QStringLiteral("keyboard-focus"));
  app.installEventFilter(this);
  connect(&app, &QApplication::focusChanged, this, [this] { scheduleUpdate(); });
}

QRect KeyboardFocus::ringRect(const QWidget& focused) {
  const QWidget* window = focused.window();
  const QMargins out(kRingOutset, kRingOutset, kRingOutset, kRingOutset);
  QRect ring = QRect(focused.mapTo(window, QPoint(0, 0)), focused.size()).marginsAdded(out);
  for (const QWidget* p = focused.parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
    // Clips to each ancestor in turn. A 40 by 20 control at (10, 40) has a ring spanning y 37 to
    // 62; in a 100 by 50 viewport at the origin, grown to end at y 52, only 37 to 52 remains. A
    // control scrolled fully away gives an empty rect.
    ring &= QRect(p->mapTo(window, QPoint(0, 0)), p->size()).marginsAdded(out);
  }
  return ring & window->rect();
}

bool KeyboardFocus::moveFocus(QWidget& from, bool forward) {
  QWidget* window = from.window();
  QWidget* at = &from;
  // The chain is a ring over every widget of the window; one turn round it is enough.
  for (int guard = 0; guard < 100000; ++guard) {
    at = forward ? at->nextInFocusChain() : at->previousInFocusChain();
    if (at == nullptr || at == &from) return false;
    if (at->window() != window || at->focusProxy() != nullptr) continue;
    // TabFocus is a single bit, so this test also accepts StrongFocus and WheelFocus.
    if ((at->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !at->isVisible() || !at->isEnabled()) continue;
    at->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return false;
}

void KeyboardFocus::leaveOutOfTabWalk(QWidget& window) {
  for (QWidget* outside : window.findChildren<QWidget*>()) {
    if (!outside->property(kOutsideTabWalk).toBool()) continue;
    for (QWidget* control : outside->findChildren<QWidget*>()) {
      const Qt::FocusPolicy policy = control->focusPolicy();
      if ((policy & Qt::TabFocus) != Qt::TabFocus) continue;
      // StrongFocus contains the click bit and becomes ClickFocus; plain TabFocus becomes NoFocus.
      // The old policy is not kept, so clearing the property later does not bring Tab focus back.
      control->setFocusPolicy((policy & Qt::ClickFocus) == Qt::ClickFocus ? Qt::ClickFocus : Qt::NoFocus);
    }
  }
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      // Seen once per key: when it reaches the focused widget, before that widget handles it.
      auto* focused = QApplication::focusWidget();
      // An application filter sees the same key again at other receivers, such as parents it
      // propagates to; only the focused widget's turn counts.
      if (watched != focused || focused == nullptr) break;
      const auto* key = static_cast<QKeyEvent*>(event);
      if (!isTabKey(key->key())) break;
      leaveOutOfTabWalk(*focused->window());
      if (auto* regions = FocusRegions::of(focused->window())) regions->apply();
      // Shift is left out of the mask, so Ctrl+Shift+Tab also equals plain Ctrl here, while
      // Ctrl+Alt+Tab does not.
      const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
      if (mods == Qt::ControlModifier) {
        setKeyboardNavigation(true);
        const bool backward = key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
        moveFocus(*focused, !backward);
        // Consumed even when no other control takes focus, so the widget never receives Ctrl+Tab.
        return true;
      }
      if (mods == Qt::NoModifier) setKeyboardNavigation(true);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (watched->isWidgetType()) setKeyboardNavigation(false);
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide: {
      if (!keyboard_ || !watched->isWidgetType() || watched == ring_) break;
      auto* focused = QApplication::focusWidget();
      auto* widget = static_cast<QWidget*>(watched);
      // The ring's place is mapped through the ancestors, so a change to one of them can move or
      // clip it too.
      if (focused != nullptr && (widget == focused || widget->isAncestorOf(focused))) scheduleUpdate();
      break;
    }
    default:
      break;
  }
  return false;
}

void KeyboardFocus::setKeyboardNavigation(bool keyboard) {
  if (keyboard == keyboard_) return;
  keyboard_ = keyboard;
  scheduleUpdate();
}

void KeyboardFocus::scheduleUpdate() {
  if (updateQueued_) return;
  updateQueued_ = true;
  // Queued so that a burst of events costs one update, run after focus and geometry have changed.
  QMetaObject::invokeMethod(this, [this] { updateRing(); }, Qt::QueuedConnection);
}

void KeyboardFocus::updateRing() {
  // Cleared first, so a request made during this update queues another.
  updateQueued_ = false;
  QWidget* focused = QApplication::focusWidget();
  QWidget* window = focused != nullptr ? focused->window() : nullptr;
  const bool shows = keyboard_ && focused != nullptr && focused->isVisible() &&
                     !focused->property(kDrawsOwnFocusRing).toBool() && window->windowType() != Qt::Popup;
  if (!shows) {
    if (ring_) ring_->hide();
    return;
  }
  // The pointer turns null by itself when the ring is destroyed along with its window.
  if (!ring_ || ring_->parentWidget() != window) {
    if (ring_) ring_->deleteLater();
    ring_ = new FocusRingOverlay(window);
  }
  const QRect rect = ringRect(*focused);
  if (rect.isEmpty()) {
    ring_->hide();
    return;
  }
  ring_->setGeometry(rect);
  ring_->raise();
  ring_->show();
  ring_->update();
}

FocusRegions::FocusRegions(QWidget* window, std::function<std::vector<QWidget*>()> regions)
    : QObject(window), window_(window), regions_(std::move(regions)) {
  setObjectName(QStringLiteral("focus-regions"));
}

FocusRegions* FocusRegions::of(QWidget* window) {
  if (window == nullptr) return nullptr;
  return window->findChild<FocusRegions*>(QStringLiteral("focus-regions"), Qt::FindDirectChildrenOnly);
}

void FocusRegions::apply() {
  // The callback runs on every call, so it can return widgets made since the last one; null
  // entries are skipped below.
  if (!window_ || !regions_) return;
  const std::vector<QWidget*> regions = regions_();
  std::vector<std::vector<QWidget*>> byRegion(regions.size());
  // One turn round the window's chain, from the window itself, sorting its Tab stops into their regions.
  QWidget* at = window_;
  for (int guard = 0; guard < 100000; ++guard) {
    at = at->nextInFocusChain();
    if (at == nullptr || at == window_) break;
    if ((at->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || at->focusProxy() != nullptr) continue;
    for (std::size_t r = 0; r < regions.size(); ++r) {
      if (regions[r] != nullptr && (regions[r] == at || regions[r]->isAncestorOf(at))) {
        byRegion[r].push_back(at);
        // Stopping at the first match gives a control inside two regions to the earlier one.
        break;
      }
    }
  }
  QWidget* previous = nullptr;
  for (const auto& stops : byRegion) {
    for (QWidget* stop : stops) {
      // With chain A1, B1, A2 and regions A then B, the stops are A1, A2, B1: A2 is moved behind
      // A1, after which B1 already follows A2 and needs no call.
      if (previous != nullptr && previous->nextInFocusChain() != stop) QWidget::setTabOrder(previous, stop);
      previous = stop;
    }
  }
}

}  // namespace orvek

#include "moc_KeyboardFocus.cpp"
