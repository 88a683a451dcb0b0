/*
 * Turns stored preferences into usable values and writes the font size back. Reads never trust the
 * store: an unknown appearance falls back to the colour scheme, and a size is brought into range
 * again even though the setter clamps it too.
 */
#include "App/TerminalCore/TerminalAppearance.h"

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <algorithm>
#include <string>

namespace orvek::TerminalAppearanceSettings {

std::optional<TerminalAppearance> appearanceFromString(std::string_view text) {
  if (text == "light") return TerminalAppearance::light;
  if (text == "dark") return TerminalAppearance::dark;
  return std::nullopt;
}

std::string_view toString(TerminalAppearance appearance) {
  return appearance == TerminalAppearance::light ? "light" : "dark";
}

TerminalAppearance forColorScheme(TerminalColorScheme scheme, const platform::UserDefaults& defaults) {
  const auto stored = defaults.stringForKey(scheme == TerminalColorScheme::light ? kWhenLightKey : kWhenDarkKey);
  // An absent value becomes "", which matches neither name and so takes the same fallback as an
  // unknown one.
  if (auto chosen = appearanceFromString(stored.value_or(""))) return *chosen;
  return scheme == TerminalColorScheme::light ? TerminalAppearance::light : TerminalAppearance::dark;
}

void setTerminalFontSize(double size, platform::UserDefaults& defaults, platform::NotificationCenter& center) {
  if (!(size == size)) size = kDefaultFontSize;  // NaN never reaches the store
  // A size of 30 is stored as 22, and 4 as 9.
  size = std::max(std::min(size, kMaxFontSize), kMinFontSize);
  defaults.set(kFontSizeKey, size);
  center.post(platform::Notification{std::string(kFontSizeChangedNotification), nullptr, {}});
}

double terminalFontSize(const platform::UserDefaults& defaults) {
  const double stored = defaults.doubleForKey(kFontSizeKey);
  // Written as a negation so that a stored NaN, for which every comparison is false, also gives
  // the default.
  if (!(stored > 0)) return kDefaultFontSize;
  return std::max(std::min(stored, kMaxFontSize), kMinFontSize);
}

}  // namespace orvek::TerminalAppearanceSettings
