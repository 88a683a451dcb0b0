#pragma once

// The app text scale steps behind View > Bigger, Smaller and Actual Size and the hidden Ctrl+= shortcut. The scale
// is the setting "app.textScale" (default 1.0); every window's AppTextScaleRoot publishes its effective value.
//
//   TextSize::bigger(TextSize::effectiveScale(stored));   // the value "Bigger" stores

#include <array>

namespace platform {
class UserDefaults;
}

namespace orvek::TextSize {

inline constexpr const char* settingKey = "app.textScale";
inline constexpr std::array<double, 8> steps{0.75, 0.85, 1.0, 1.15, 1.3, 1.5, 1.75, 2.0};
inline constexpr double minimum = 0.75;
inline constexpr double maximum = 2.0;

// A finite positive value clamped to 0.75...2.0; anything else 1.0.
double effectiveScale(double stored);
// The next step above `current` + 0.001 (2.0 when none is).
double bigger(double current);
// The next step below `current` - 0.001 (0.75 when none is).
double smaller(double current);
// What the hidden shortcut stores for a raw stored value; always what "Bigger" stores from its effective scale.
double biggerFromStored(double stored);

// The menu items' enabled states for an effective scale. While the image viewer is open all three are on: they zoom
// the image in, out and back to its fitted size, as their keys do there.
struct Availability {
  bool bigger = false;
  bool smaller = false;
  bool actualSize = false;
};
Availability availability(double effective, bool viewerOpen);

// The stored value (the default 1.0 when unset or not a number).
double storedScale(const platform::UserDefaults& defaults);
void store(platform::UserDefaults& defaults, double value);

}  // namespace orvek::TextSize
