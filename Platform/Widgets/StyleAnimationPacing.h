#pragma once

// Paces the style's own animation of busy progress bars: the Fusion style moves the bar of a QProgressBar without a
// range 60 times a second, repainting it each time. Installed on the application, this passes at most
// `framesPerSecond` of those updates a second to each bar, and none while the bar's window is not shown by the window
// system (the animation itself carries on, so the bar moves again as soon as the window shows). A hidden bar or a
// minimised window stops the animation as Qt does.
//
//   platform::StyleAnimationPacing::install(app);   // once, with the application's style

#include <QtCore/QObject>

#include <functional>
#include <unordered_map>

#include "Platform/Clock.h"

class QCoreApplication;

namespace platform {

class StyleAnimationPacing : public QObject {
  Q_OBJECT

 public:
  static constexpr double kFramesPerSecond = 30;

  // Installs one pacing on the application (a second call returns the first one).
  static StyleAnimationPacing* install(QCoreApplication& app);

  explicit StyleAnimationPacing(double framesPerSecond, QObject* parent = nullptr);
  // Updates passed on to the bars and held back, since it was made.
  int passed() const { return passed_; }
  int held() const { return held_; }
  // Tests: the clock read for each update (default: the shared scheduler's continuous clock).
  void setNow(std::function<ContinuousInstant()> now) { now_ = std::move(now); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Duration interval_;
  std::function<ContinuousInstant()> now_;
  // When each bar's next update is due.
  std::unordered_map<const QObject*, ContinuousInstant> last_;
  int passed_ = 0;
  int held_ = 0;
};

}  // namespace platform
