#pragma once

// The terminal's light or dark appearance per system colour scheme, and its font size, as user preferences.

#include <optional>
#include <string_view>

namespace platform {
class NotificationCenter;
class UserDefaults;
}

namespace orvek {

enum class TerminalAppearance { light, dark };
enum class TerminalColorScheme { light, dark };

namespace TerminalAppearanceSettings {

inline constexpr std::string_view kWhenLightKey = "terminal.appearance.whenLight";
inline constexpr std::string_view kWhenDarkKey = "terminal.appearance.whenDark";
inline constexpr std::string_view kFontSizeKey = "terminal.fontSize";
inline constexpr std::string_view kAppearanceChangedNotification = "terminalAppearanceChanged";
inline constexpr std::string_view kFontSizeChangedNotification = "terminalFontSizeChanged";
inline constexpr double kMinFontSize = 9;
inline constexpr double kMaxFontSize = 22;
inline constexpr double kDefaultFontSize = 13;

// "light" / "dark"; any other text gives none.
std::optional<TerminalAppearance> appearanceFromString(std::string_view text);
std::string_view toString(TerminalAppearance appearance);

// The stored choice for the scheme ("light" or "dark", exact case), else the scheme itself.
TerminalAppearance forColorScheme(TerminalColorScheme scheme, const platform::UserDefaults& defaults);

// Stores the size clamped to 9...22 and posts the font-size notification on `center` (also when nothing changed).
void setTerminalFontSize(double size, platform::UserDefaults& defaults, platform::NotificationCenter& center);

// The stored size: 0 or less (absent included) means 13; otherwise clamped to 9...22.
double terminalFontSize(const platform::UserDefaults& defaults);

}  // namespace TerminalAppearanceSettings
}  // namespace orvek
