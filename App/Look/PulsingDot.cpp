#include "App/Look/PulsingDot.h"

#include "Platform/MainQueue.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QSequentialAnimationGroup>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>
#include <QtGui/QPainter>

#include <cmath>
#include <mutex>
#include <optional>

namespace orvek {

namespace {

std::function<bool()>& reduceMotionOverride() {
  static std::function<bool()> provider;
  return provider;
}

// GNOME's animation switch through the settings portal; false when there is no session bus or no answer.
bool desktopReducesMotion() {
  static std::once_flag once;
  static bool reduces = false;
  std::call_once(once, [] {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 200);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    QVariant value = reply.arguments().first();
    // The portal wraps the value in one or two variants.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
    }
    if (value.typeId() == QMetaType::Bool) reduces = !value.toBool();
  });
  return reduces;
}

}  // namespace

bool reduceMotionRequested() {
  if (auto& provider = reduceMotionOverride()) return provider();
  return desktopReducesMotion();
}

void setReduceMotionOverride(std::function<bool()> provider) { reduceMotionOverride() = std::move(provider); }

PulsingDot::PulsingDot(QColor color, double diameter, QWidget* parent)
    : QWidget(parent), color_(color), diameter_(diameter) {
  platform::assertMainThread();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  resize(sizeHint());
}

void PulsingDot::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  ++colorRepaints_;
  update();
}

void PulsingDot::setDiameter(double diameter) {
  if (diameter == diameter_) return;
  diameter_ = diameter;
  updateGeometry();
}

QSize PulsingDot::sizeHint() const {
  const int side = static_cast<int>(std::ceil(diameter_));
  return QSize(side, side);
}

double PulsingDot::cornerRadius() const { return std::min(width(), height()) / 2.0; }

void PulsingDot::setDotOpacity(double opacity) {
  opacity_ = opacity;
  // A frame at most every kFrameIntervalMs (the turning points always): the fade reads the same, and the window
  // under the dot is composited half as often as at the animation clock's rate.
  const bool turning = opacity <= 0.25 + 1e-9 || opacity >= 1.0 - 1e-9;
  if (!turning && sinceFrame_.isValid() && sinceFrame_.elapsed() < kFrameIntervalMs) return;
  sinceFrame_.start();
  update();
}

void PulsingDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setOpacity(opacity_);
  p.setBrush(color_);
  const double r = cornerRadius();
  p.drawRoundedRect(QRectF(rect()), r, r);
}

void PulsingDot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow();
  startPulse();
  followSight();
}

void PulsingDot::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hidden itself or with its parent: out of sight.
  if (pulse_ != nullptr && pulse_->state() == QAbstractAnimation::Running) pulse_->pause();
}

bool PulsingDot::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_) {
    switch (event->type()) {
      case QEvent::WindowStateChange:
      case QEvent::Show:
      case QEvent::Hide:
        followSight();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PulsingDot::watchWindow() {
  QWidget* top = window();
  if (top == this || top == watchedWindow_) return;
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = top;
  top->installEventFilter(this);
}

void PulsingDot::followSight() {
  if (pulse_ == nullptr) return;
  const QWidget* top = window();
  const bool seen = isVisible() && !top->isMinimized() && top->isVisible();
  if (seen && pulse_->state() == QAbstractAnimation::Paused) {
    pulse_->resume();
  } else if (!seen && pulse_->state() == QAbstractAnimation::Running) {
    pulse_->pause();
  }
}

void PulsingDot::startPulse() {
  // One pulse for the life of the dot: showing it again, in this or another window, adds none.
  if (pulse_ != nullptr) return;
  if (reduceMotionRequested()) return;
  // 1 → 0.25 over 0.5 s and back, eased in and out, for ever.
  auto* group = new QSequentialAnimationGroup(this);
  for (auto [from, to] : {std::pair{1.0, 0.25}, std::pair{0.25, 1.0}}) {
    auto* half = new QPropertyAnimation(this, "dotOpacity", group);
    half->setStartValue(from);
    half->setEndValue(to);
    half->setDuration(500);
    half->setEasingCurve(QEasingCurve::InOutQuad);
    group->addAnimation(half);
  }
  group->setLoopCount(-1);
  pulse_ = group;
  group->start();
}

}  // namespace orvek

#include "moc_PulsingDot.cpp"
