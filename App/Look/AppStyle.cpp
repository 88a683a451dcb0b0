#include "App/Look/AppStyle.h"

#include "App/Look/Icons.h"
#include "App/Look/KeyboardFocus.h"
#include "App/Look/ScreenFit.h"
#include "Platform/StartupReport.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/StyleAnimationPacing.h"

#include <QtCore/QPointer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleFactory>

namespace orvek {

namespace {

// Fusion as the app draws it: the buttons of alerts and dialogs carry their titles only. (Fusion takes from the
// desktop's platform theme whether standard buttons show icons; on most desktops that hands Cancel a red cross, OK a
// green tick, that none of the app's own buttons have.)
class AppFusionStyle final : public QProxyStyle {
 public:
  AppFusionStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }

  // A label shows its text as written: names, replies, file contents and errors come from outside, and as rich text
  // they would be drawn bold, as links, or as images read from the disk. A label that draws markup of its own making
  // says so with Qt::RichText before it is shown. (Tooltips keep Qt's own choice.)
  void polish(QWidget* widget) override {
    QProxyStyle::polish(widget);
    auto* label = qobject_cast<QLabel*>(widget);
    if (label && label->textFormat() == Qt::AutoText && !label->inherits("QTipLabel")) {
      label->setTextFormat(Qt::PlainText);
    }
  }
  using QProxyStyle::polish;

  // The overflow buttons of the menu bar and tool bars carry the app's own chevrons. Fusion's are pictures that its
  // icon reads through the image reader, which, to tell their format, loads every image format plugin (and the JPEG
  // library behind one) while the first window's menu bar is made, for a button that shows only when a bar overflows.
  QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const override {
    if (pixmap == SP_ToolBarHorizontalExtensionButton) return Icons::icon("chevron.right.2");
    if (pixmap == SP_ToolBarVerticalExtensionButton) return Icons::icon("chevron.down.2");
    return QProxyStyle::standardIcon(pixmap, option, widget);
  }
};

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeSettingKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
std::optional<std::uint32_t> unwrapPortalValue(QVariant v) {
  for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>();
       ++depth) {
    v = v.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint value = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

void setColors(QPalette& p, QPalette::ColorGroup group, const QColor& window, const QColor& windowText,
               const QColor& base, const QColor& alternateBase, const QColor& text, const QColor& button,
               const QColor& buttonText, const QColor& highlight, const QColor& highlightedText,
               const QColor& placeholder, const QColor& link, const QColor& mid) {
  p.setColor(group, QPalette::Window, window);
  p.setColor(group, QPalette::WindowText, windowText);
  p.setColor(group, QPalette::Base, base);
  p.setColor(group, QPalette::AlternateBase, alternateBase);
  p.setColor(group, QPalette::ToolTipBase, base);
  p.setColor(group, QPalette::ToolTipText, text);
  p.setColor(group, QPalette::Text, text);
  p.setColor(group, QPalette::Button, button);
  p.setColor(group, QPalette::ButtonText, buttonText);
  p.setColor(group, QPalette::BrightText, QColor(0xff, 0x45, 0x3a));
  p.setColor(group, QPalette::Highlight, highlight);
  p.setColor(group, QPalette::HighlightedText, highlightedText);
  p.setColor(group, QPalette::PlaceholderText, placeholder);
  p.setColor(group, QPalette::Link, link);
  p.setColor(group, QPalette::LinkVisited, link);
  p.setColor(group, QPalette::Mid, mid);
  p.setColor(group, QPalette::Midlight, mid.lighter(115));
  p.setColor(group, QPalette::Dark, mid.darker(130));
  p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
  p.setColor(group, QPalette::Light, button.lighter(120));
}

}  // namespace

ColorSchemeSetting colorSchemeSetting(const std::optional<std::string>& stored) {
  if (stored == "dark") return ColorSchemeSetting::dark;
  if (stored == "light") return ColorSchemeSetting::light;
  return ColorSchemeSetting::followDesktop;
}

ColorScheme resolveColorScheme(ColorSchemeSetting setting, std::optional<std::uint32_t> portalColorScheme,
                               bool desktopPaletteIsDark) {
  if (setting == ColorSchemeSetting::dark) return ColorScheme::dark;
  if (setting == ColorSchemeSetting::light) return ColorScheme::light;
  if (portalColorScheme == 1u) return ColorScheme::dark;
  if (portalColorScheme == 2u) return ColorScheme::light;
  return desktopPaletteIsDark ? ColorScheme::dark : ColorScheme::light;
}

bool paletteIsDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QPalette lightPalette() {
  QPalette p;
  const QColor accent(0x0a, 0x64, 0xd8);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    setColors(p, group, QColor(0xec, 0xec, 0xec), QColor(0x1d, 0x1d, 0x1f), QColor(0xff, 0xff, 0xff),
              QColor(0xf5, 0xf5, 0xf7), QColor(0x1d, 0x1d, 0x1f), QColor(0xf6, 0xf6, 0xf6), QColor(0x1d, 0x1d, 0x1f),
              accent, Qt::white, QColor(0x8a, 0x8a, 0x8e), accent, QColor(0xc6, 0xc6, 0xc8));
  }
  setColors(p, QPalette::Disabled, QColor(0xec, 0xec, 0xec), QColor(0x9a, 0x9a, 0x9e), QColor(0xf7, 0xf7, 0xf7),
            QColor(0xf0, 0xf0, 0xf2), QColor(0x9a, 0x9a, 0x9e), QColor(0xf0, 0xf0, 0xf0), QColor(0xa8, 0xa8, 0xac),
            QColor(0xb8, 0xc8, 0xe0), Qt::white, QColor(0xb0, 0xb0, 0xb4), QColor(0x8a, 0xa8, 0xd8),
            QColor(0xd0, 0xd0, 0xd2));
  return p;
}

QPalette darkPalette() {
  QPalette p;
  const QColor accent(0x2f, 0x81, 0xf7);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    setColors(p, group, QColor(0x2a, 0x2a, 0x2c), QColor(0xf2, 0xf2, 0xf7), QColor(0x1e, 0x1e, 0x20),
              QColor(0x26, 0x26, 0x29), QColor(0xf2, 0xf2, 0xf7), QColor(0x3a, 0x3a, 0x3c), QColor(0xf2, 0xf2, 0xf7),
              accent, Qt::white, QColor(0x8e, 0x8e, 0x93), QColor(0x5e, 0xa8, 0xff), QColor(0x4a, 0x4a, 0x4e));
  }
  setColors(p, QPalette::Disabled, QColor(0x2a, 0x2a, 0x2c), QColor(0x6e, 0x6e, 0x73), QColor(0x24, 0x24, 0x26),
            QColor(0x28, 0x28, 0x2a), QColor(0x6e, 0x6e, 0x73), QColor(0x32, 0x32, 0x34), QColor(0x6e, 0x6e, 0x73),
            QColor(0x3a, 0x4a, 0x60), QColor(0xb0, 0xb0, 0xb4), QColor(0x5a, 0x5a, 0x5e), QColor(0x4a, 0x6a, 0x90),
            QColor(0x40, 0x40, 0x44));
  return p;
}

AppStyle* AppStyle::install(QApplication& app, platform::UserDefaults& defaults, bool listenToDesktop) {
  auto* style = new AppStyle(app, defaults);
  KeyboardFocus::install(app);
  ScreenFit::install(app);
  platform::StyleAnimationPacing::install(app);
  if (listenToDesktop) {
    // The portal's answer comes after the first paint in any case (it is asked without blocking); connecting to the
    // session bus to ask is a wait on the bus's thread the first window need not make.
    QPointer<AppStyle> listening(style);
    platform::afterFirstWindowPainted([listening] {
      if (listening) listening->listenToPortal();
    });
  }
  return style;
}

AppStyle::AppStyle(QApplication& app, platform::UserDefaults& defaults)
    : QObject(&app), app_(app), defaults_(defaults) {
  setObjectName(QStringLiteral("app-style"));
  // The desktop's own palette, taken before ours replaces it.
  desktopIsDark_ = paletteIsDark(QApplication::palette());
  QApplication::setStyle(new AppFusionStyle);
  QPointer<AppStyle> self(this);
  observer_ = defaults_.addChangeObserver([self](const std::string& key) {
    if (key != kColorSchemeKey) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self) self->update();
        },
        Qt::AutoConnection);
  });
  scheme.set(
      resolveColorScheme(colorSchemeSetting(defaults_.stringForKey(kColorSchemeKey)), portal_, desktopIsDark_));
  QApplication::setPalette(paletteFor(scheme.peek()));
}

AppStyle::~AppStyle() { defaults_.removeChangeObserver(observer_); }

void AppStyle::setPortalColorScheme(std::optional<std::uint32_t> value) {
  portal_ = value;
  update();
}

void AppStyle::update() {
  const auto next =
      resolveColorScheme(colorSchemeSetting(defaults_.stringForKey(kColorSchemeKey)), portal_, desktopIsDark_);
  if (scheme.set(next)) QApplication::setPalette(paletteFor(next));
}

void AppStyle::listenToPortal() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("SettingChanged"), this,
              SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
  // Asked without blocking: the palette of the desktop applies until the answer arrives.
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface,
                                                     QStringLiteral("Read"));
  call << kAppearanceNamespace << kColorSchemeSettingKey;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QVariant> reply = *w;
    if (reply.isError()) return;
    setPortalColorScheme(unwrapPortalValue(reply.value()));
  });
}

void AppStyle::onPortalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
  if (nameSpace != kAppearanceNamespace || key != kColorSchemeSettingKey) return;
  setPortalColorScheme(unwrapPortalValue(value.variant()));
}

}  // namespace orvek

#include "moc_AppStyle.cpp"
