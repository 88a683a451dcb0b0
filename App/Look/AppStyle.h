#pragma once

// The app's look: Qt's Fusion style with our own light and dark palettes, and the keyboard focus ring and keys of
// `KeyboardFocus`.
//
//   auto* style = orvek::AppStyle::install(app, services.defaults());
//   style->scheme.get();   // ColorScheme::dark when the desktop prefers dark
//
// Dark or light: the setting "app.colorScheme" ("light" or "dark") forces one; otherwise the desktop's colour-scheme
// preference (the freedesktop portal's "org.freedesktop.appearance" "color-scheme", read over D-Bus and followed
// while it changes) decides; when the desktop states no preference or has no portal, the lightness of the desktop's
// own palette does. The palette is applied to the whole application whenever the outcome changes.

#include <QtCore/QObject>
#include <QtGui/QPalette>

#include <cstdint>
#include <optional>
#include <string>

#include "App/Look/Palettes.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"

class QApplication;
class QDBusVariant;

namespace platform {
class UserDefaults;
}

namespace orvek {

enum class ColorScheme { light, dark };

// What the user chose in "app.colorScheme".
enum class ColorSchemeSetting { followDesktop, light, dark };

inline constexpr const char* kColorSchemeKey = "app.colorScheme";

ColorSchemeSetting colorSchemeSetting(const std::optional<std::string>& stored);

// The scheme to draw: a forced setting wins; else the portal value (1 prefers dark, 2 prefers light, 0 or anything
// else states nothing); else dark when the desktop palette's window colour is dark.
ColorScheme resolveColorScheme(ColorSchemeSetting setting, std::optional<std::uint32_t> portalColorScheme,
                               bool desktopPaletteIsDark);

inline QPalette paletteFor(ColorScheme scheme) {
  return scheme == ColorScheme::dark ? darkPalette() : lightPalette();
}

class AppStyle : public QObject {
  Q_OBJECT

 public:
  // Sets the Fusion style on `app` and applies the palette; the returned object is owned by `app`. `defaults` must
  // outlive it. With `listenToDesktop` false (tests), the portal is not asked.
  static AppStyle* install(QApplication& app, platform::UserDefaults& defaults, bool listenToDesktop = true);
  ~AppStyle() override;

  // The scheme in use (observable).
  platform::Observed<ColorScheme> scheme{ColorScheme::light};

  // The last colour-scheme value the desktop portal reported, if any.
  std::optional<std::uint32_t> portalColorScheme() const { return portal_; }
  // Takes a portal value (as the portal's reply and change signal deliver it) and re-applies.
  void setPortalColorScheme(std::optional<std::uint32_t> value);

 private Q_SLOTS:
  void onPortalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  AppStyle(QApplication& app, platform::UserDefaults& defaults);
  void listenToPortal();
  void update();

  QApplication& app_;
  platform::UserDefaults& defaults_;
  platform::ObserverToken observer_{};
  bool desktopIsDark_ = false;
  std::optional<std::uint32_t> portal_;
};

}  // namespace orvek
