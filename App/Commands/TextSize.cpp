/*
 * Moves the text scale along a fixed table of steps and reads and writes the raw setting.
 * storedScale does not clamp, so its result goes through effectiveScale before it is used as a
 * scale.
 */
#include "App/Commands/TextSize.h"

#include <algorithm>
#include <cmath>

#include "Platform/UserDefaults.h"

namespace orvek::TextSize {

namespace {
// Keeps a value a rounding error away from a step from landing on that same step: 1.1499999 goes
// up to 1.3, not to 1.15.
constexpr double kMargin = 0.001;
}

double effectiveScale(double stored) {
  if (!std::isfinite(stored) || stored <= 0) return 1.0;
  return std::min(std::max(stored, minimum), maximum);
}

double bigger(double current) {
  const double bound = current + kMargin;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    if (steps[i] > bound) return steps[i];
  }
  return maximum;
}

double smaller(double current) {
  const double bound = current - kMargin;
  for (std::size_t i = steps.size() - 1; i > 0; --i) {
    if (steps[i] < bound) return steps[i];
  }
  return minimum;
}

double biggerFromStored(double stored) {
  // An unusable value counts as 1.0, whose next step is 1.15; one below the minimum counts as
  // 0.75, followed by 0.85.
  if (!std::isfinite(stored) || stored <= 0) return 1.15;
  if (stored < minimum) return 0.85;
  return bigger(std::min(stored, maximum));
}

Availability availability(double effective, bool viewerOpen) {
  if (viewerOpen) return {true, true, true};
  return {effective < maximum, effective > minimum, effective != 1.0};
}

double storedScale(const platform::UserDefaults& defaults) {
  if (!defaults.object(settingKey)) return 1.0;
  return defaults.doubleForKey(settingKey);
}

void store(platform::UserDefaults& defaults, double value) { defaults.set(settingKey, value); }

}  // namespace orvek::TextSize
