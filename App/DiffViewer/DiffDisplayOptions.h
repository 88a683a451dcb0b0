#pragma once

// The diff font size the viewer's controls edit: the stored raw value ("tolverDiff.fontSize", 0 or less when no
// size was chosen), the effective size, and the Smaller, Bigger and Default steps, which read the stored value when
// pressed and never leave 9 … 22 points. Main thread only.

namespace platform {
class UserDefaults;
}

namespace orvek::DiffFontSize {

inline constexpr const char* storageKey = "tolverDiff.fontSize";
inline constexpr double minimum = 9;
inline constexpr double maximum = 22;
inline constexpr double standard = 12;

// A raw value above 0 limited to 9 … 22; 12 otherwise.
double effective(double raw);
// The sizes the steps store for a raw value.
double smallerThan(double raw);
double biggerThan(double raw);
// Writes the size limited to 9 … 22.
void set(platform::UserDefaults& store, double points);
void smaller(platform::UserDefaults& store);
void bigger(platform::UserDefaults& store);
void reset(platform::UserDefaults& store);

}  // namespace orvek::DiffFontSize
