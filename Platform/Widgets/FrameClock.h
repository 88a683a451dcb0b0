#pragma once

// Paces one widget's looping animation (a spinner, a shimmer): calls `onFrame` with the time since `start()`, at
// most `framesPerSecond` times a second, and only while the widget can be seen: it is shown (all its ancestors too),
// its window is not minimised and the window system shows the window (exposed). While any of these does not hold the
// clock asks for no timer at all and resumes by itself when the widget can be seen again; the elapsed time keeps
// counting, so a loop resumes at the phase it would have reached. Frames are also skipped while the widget lies wholly
// outside its scrolled or clipped parents.
//
//   clock_ = new platform::FrameClock(this, 30, [this](platform::Duration) { update(); });
//   clock_->start();   // in showEvent, or when work begins
//   clock_->stop();    // when work ends
//
// Every clock of the process is woken by one shared timer, so the frames of all the animations of a window fall in
// the same event-loop turn and the window is repainted (and flushed) once for all of them. A clock is a child of its
// widget and goes with it.

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

#include "Platform/Clock.h"

class QWidget;
class QWindow;

namespace platform {

class FrameClock : public QObject {
  Q_OBJECT

 public:
  using Frame = std::function<void(Duration elapsed)>;

  FrameClock(QWidget* widget, double framesPerSecond, Frame onFrame);
  ~FrameClock() override;

  // Starts over from an elapsed time of 0; the first frame comes on the next wake while the widget can be seen.
  void start();
  void stop();
  // Started and not stopped (paused or not).
  bool isRunning() const { return running_; }
  // Running and the widget can be seen: the shared timer wakes this clock.
  bool isTicking() const { return registered_; }
  // Whether the widget can be seen now: shown, in a window that is neither minimised nor hidden by the window system.
  bool widgetCanBeSeen() const;

  Duration frameInterval() const { return interval_; }
  Duration elapsed() const;
  // Frames delivered since the clock was made.
  int frameCount() const { return frames_; }

  // Delivers a frame when one is due and the widget can be seen; the shared timer calls this. True when it did.
  bool tick();
  // The step a looping animation of `steps` steps of `perStep` each shows after `elapsed`.
  static int stepAt(Duration elapsed, Duration perStep, int steps);

  // Tests: the clock read for frames (default: the shared scheduler's continuous clock).
  void setNow(std::function<ContinuousInstant()> now);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void hookWindow();

  QWidget* widget_;
  Duration interval_;
  Frame onFrame_;
  std::function<ContinuousInstant()> now_;
  QPointer<QWidget> hookedTop_;
  QPointer<QWindow> hookedHandle_;
  ContinuousInstant started_{};
  ContinuousInstant nextDue_{};
  bool running_ = false;
  bool registered_ = false;
  bool due_ = true;
  int frames_ = 0;
};

}  // namespace platform
