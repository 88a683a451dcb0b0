/*
 * Moves an opacity toward shown or gone through a chain of timers: follow() picks the target and
 * the starting point, tick() writes the eased value and schedules its successor, and finish()
 * lands exactly on 0 or 1.
 */
#include "App/VoiceMode/VoiceFade.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QPointF>

#include "Platform/MainQueue.h"

namespace orvek {

VoiceFade::VoiceFade(platform::Scheduler& clock, std::function<bool()> reduceMotion)
    : clock_(clock), reduceMotion_(std::move(reduceMotion)) {}

double VoiceFade::easeInOut(double fraction) {
  // Written as a negation so that NaN also gives 0.
  if (!(fraction > 0)) return 0;
  if (fraction >= 1) return 1;
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
  }();
  return curve.valueForProgress(fraction);
}

void VoiceFade::follow(bool shown) {
  const bool first = !target_.has_value();
  if (!first && *target_ == shown) return;
  target_ = shown;
  if (first || (reduceMotion_ && reduceMotion_())) {
    finish();
    return;
  }
  // A fade reversed at 0.6 starts from 0.6 and still takes the full duration.
  from_ = opacity.peek();
  start_ = clock_.now();
  // Set before the first tick when entering; when leaving, finish() clears it.
  if (shown) present.set(true);
  timer_ = clock_.schedule(platform::seconds(kFrameSeconds), platform::mainExecutor(), [this] { tick(); });
}

void VoiceFade::tick() {
  const double elapsed = platform::toSeconds(clock_.now() - start_);
  if (elapsed >= kDuration) {
    finish();
    return;
  }
  const double to = shown() ? 1.0 : 0.0;
  opacity.set(from_ + (to - from_) * easeInOut(elapsed / kDuration));
  timer_ = clock_.schedule(platform::seconds(kFrameSeconds), platform::mainExecutor(), [this] { tick(); });
}

void VoiceFade::finish() {
  timer_.reset();
  opacity.set(shown() ? 1.0 : 0.0);
  present.set(shown());
}

}  // namespace orvek
