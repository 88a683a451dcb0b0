#include "Platform/Widgets/FrameClock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Scheduler.h"

namespace platform {

namespace {

// The one timer that wakes every ticking clock of the process, at the shortest interval any of them asks for.
class FrameWakeSource final : public QObject {
 public:
  explicit FrameWakeSource(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { wake(); });
  }

  static FrameWakeSource& shared() {
    static QPointer<FrameWakeSource> source;
    if (!source) source = new FrameWakeSource(QCoreApplication::instance());
    return *source;
  }

  void add(FrameClock* clock) {
    if (std::find(clocks_.begin(), clocks_.end(), clock) == clocks_.end()) clocks_.push_back(clock);
    retime();
  }

  void remove(FrameClock* clock) {
    clocks_.erase(std::remove(clocks_.begin(), clocks_.end(), clock), clocks_.end());
    retime();
  }

 private:
  void retime() {
    if (clocks_.empty()) {
      timer_.stop();
      return;
    }
    Duration shortest = clocks_.front()->frameInterval();
    for (auto* clock : clocks_) shortest = std::min(shortest, clock->frameInterval());
    const int ms = std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(shortest).count()));
    if (!timer_.isActive() || timer_.interval() != ms) timer_.start(ms);
  }

  void wake() {
    // A frame may stop, start or delete clocks: walk a copy and skip the ones that left meanwhile.
    const std::vector<FrameClock*> clocks = clocks_;
    for (auto* clock : clocks) {
      if (std::find(clocks_.begin(), clocks_.end(), clock) != clocks_.end()) clock->tick();
    }
  }

  QTimer timer_;
  std::vector<FrameClock*> clocks_;
};

Duration intervalFor(double framesPerSecond) {
  if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) framesPerSecond = 1;
  return seconds(1.0 / std::min(framesPerSecond, 120.0));
}

}  // namespace

FrameClock::FrameClock(QWidget* widget, double framesPerSecond, Frame onFrame)
    : QObject(widget), widget_(widget), interval_(intervalFor(framesPerSecond)), onFrame_(std::move(onFrame)),
      now_([] { return Scheduler::shared().now(); }) {
  widget_->installEventFilter(this);
}

FrameClock::~FrameClock() {
  if (registered_) FrameWakeSource::shared().remove(this);
}

int FrameClock::stepAt(Duration elapsed, Duration perStep, int steps) {
  if (steps <= 0 || perStep <= Duration::zero() || elapsed < Duration::zero()) return 0;
  return static_cast<int>((elapsed / perStep) % steps);
}

void FrameClock::setNow(std::function<ContinuousInstant()> now) { now_ = std::move(now); }

void FrameClock::start() {
  running_ = true;
  started_ = now_();
  due_ = true;
  follow();
}

void FrameClock::stop() {
  running_ = false;
  follow();
}

Duration FrameClock::elapsed() const { return running_ ? now_() - started_ : Duration::zero(); }

bool FrameClock::widgetCanBeSeen() const {
  if (!widget_->isVisible()) return false;
  const QWidget* top = widget_->window();
  if (top->isMinimized()) return false;
  const QWindow* handle = top->windowHandle();
  return handle && handle->isExposed();
}

void FrameClock::hookWindow() {
  QWidget* top = widget_->window();
  if (top != hookedTop_) {
    if (hookedTop_ && hookedTop_ != widget_) hookedTop_->removeEventFilter(this);
    hookedTop_ = top;
    if (top != widget_) top->installEventFilter(this);
  }
  QWindow* handle = top->windowHandle();
  if (handle != hookedHandle_) {
    if (hookedHandle_) hookedHandle_->removeEventFilter(this);
    hookedHandle_ = handle;
    if (handle) handle->installEventFilter(this);
  }
}

void FrameClock::follow() {
  hookWindow();
  const bool wanted = running_ && widgetCanBeSeen();
  if (wanted == registered_) return;
  registered_ = wanted;
  if (wanted) {
    // Back in view: the next wake draws at once.
    due_ = true;
    FrameWakeSource::shared().add(this);
  } else {
    FrameWakeSource::shared().remove(this);
  }
}

bool FrameClock::tick() {
  if (!running_) return false;
  if (!widgetCanBeSeen()) {
    follow();
    return false;
  }
  const ContinuousInstant now = now_();
  // A wake may come a little early; an eighth of an interval still counts as on time. Frames keep to their grid, so
  // early and late wakes do not add frames over a run.
  if (!due_ && now < nextDue_ - interval_ / 8) return false;
  if (widget_->visibleRegion().isEmpty()) return false;
  nextDue_ = due_ ? now + interval_ : nextDue_ + interval_;
  if (nextDue_ <= now) nextDue_ = now + interval_;
  due_ = false;
  ++frames_;
  if (onFrame_) onFrame_(now - started_);
  return true;
}

bool FrameClock::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::PlatformSurface:
      // Let the change land first (an expose flag, a new window), then look again.
      if (running_ || registered_) {
        follow();
        QPointer<FrameClock> self(this);
        QTimer::singleShot(0, this, [self] {
          if (self) self->follow();
        });
      }
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace platform

#include "moc_FrameClock.cpp"
