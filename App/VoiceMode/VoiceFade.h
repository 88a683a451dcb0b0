#pragma once

// An element of the voice screen that enters and leaves with an opacity transition (the hint, the consent
// overlay): 0.2 s with an ease-in-out curve, one frame every 1/60 s on the scheduler it is given, so tests drive it on
// a virtual clock. With reduce motion on it jumps to its end. Main thread only.
//
//   VoiceFade fade(services.scheduler, reduceMotion);
//   fade.follow(hintShown);          // inside the render: the first call sets the state, later changes fade
//   label->setVisible(fade.present.get());
//   effect->setOpacity(fade.opacity.get());

#include <functional>
#include <optional>

#include "Platform/Observation.h"
#include "Platform/Scheduler.h"

namespace orvek {

class VoiceFade {
 public:
  static constexpr double kDuration = 0.2;
  static constexpr double kFrameSeconds = 1.0 / 60.0;

  // `clock` must outlive the fade.
  explicit VoiceFade(platform::Scheduler& clock, std::function<bool()> reduceMotion = {});
  VoiceFade(const VoiceFade&) = delete;
  VoiceFade& operator=(const VoiceFade&) = delete;

  // Whether the element should be there. The first call sets the state at once (what the screen first draws does
  // not fade in); a change after that fades from the opacity shown now, or jumps with reduce motion on.
  void follow(bool shown);

  // 0 gone, 1 fully shown.
  platform::Observed<double> opacity{0.0};
  // Drawn: shown, or still fading out.
  platform::Observed<bool> present{false};
  // Where the element is going: false from the moment it starts to leave (it then takes no input).
  bool shown() const { return target_.value_or(false); }
  bool animating() const { return timer_.isPending(); }

  // The ease-in-out curve (cubic Bézier 0.42, 0, 0.58, 1) at a fraction of the duration, 0 at 0 and 1 from 1 on.
  static double easeInOut(double fraction);

 private:
  void tick();
  void finish();

  platform::Scheduler& clock_;
  std::function<bool()> reduceMotion_;
  std::optional<bool> target_;
  double from_ = 0;
  platform::ContinuousInstant start_{};
  platform::ScopedTimer timer_;
};

}  // namespace orvek
