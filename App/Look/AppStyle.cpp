#include "App/Look/AppStyle.h"

#include "App/Look/Icons.h"
#include "App/Look/KeyboardFocus.h"
#include "App/Look/MenuHover.h"
#include "App/Look/Palettes.h"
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
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPixmapCache>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>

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
  // says so with Qt::RichText before it is shown. (Tooltips keep Qt's own choice: a tooltip with text from outside
  // goes through plainToolTip, which escapes what Qt would take for markup.)
  void polish(QWidget* widget) override {
    QProxyStyle::polish(widget);
    auto* label = qobject_cast<QLabel*>(widget);
    if (label && label->textFormat() == Qt::AutoText && !label->inherits("QTipLabel")) {
      label->setTextFormat(Qt::PlainText);
    }
    // A menu button left while its menu was open draws no hover box once the menu closed.
    if (auto* menu = qobject_cast<QMenu*>(widget)) forgetHoverWhenClosed(menu);
  }
  using QProxyStyle::polish;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_ToolBar && drawTopToolBar(option, painter, widget)) return;
    QProxyStyle::drawControl(element, option, painter, widget);
  }

  // The overflow buttons of the menu bar and tool bars carry the app's own chevrons. Fusion's are pictures that its
  // icon reads through the image reader, which, to tell their format, loads every image format plugin (and the JPEG
  // library behind one) while the first window's menu bar is made, for a button that shows only when a bar overflows.
  QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const override {
    if (pixmap == SP_ToolBarHorizontalExtensionButton) return Icons::icon("chevron.right.2");
    if (pixmap == SP_ToolBarVerticalExtensionButton) return Icons::icon("chevron.down.2");
    return QProxyStyle::standardIcon(pixmap, option, widget);
  }

 private:
  // A main window's top tool bar as Fusion draws it (a gradient, a light line along the top, and along the bottom a
  // light line under a dark one, or a dark one only when more bars follow in its row), with the lines filled as rows
  // of one pixel. Fusion strokes them pixel by pixel; the raster engine hands such a translucent stroke of the
  // window's width to its drawing threads in pieces and waits for each piece, and on a busy machine those waits held
  // up the window's first picture.
  static bool drawTopToolBar(const QStyleOption* option, QPainter* painter, const QWidget* widget) {
    const auto* bar = qstyleoption_cast<const QStyleOptionToolBar*>(option);
    if (!bar || !widget || !qobject_cast<const QMainWindow*>(widget->parentWidget())) return false;
    if (bar->toolBarArea != Qt::TopToolBarArea || !(option->state & State_Horizontal)) return false;
    const QRect r = option->rect;
    const QColor window = option->palette.window().color();
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, window.lighter(104));
    gradient.setColorAt(1, window);
    painter->fillRect(r, gradient);
    const QColor light(255, 255, 255, 90);
    const QColor shadow(0, 0, 0, 60);
    const auto line = [&](int y, const QColor& color) { painter->fillRect(QRect(r.left(), y, r.width(), 1), color); };
    if (bar->positionOfLine == QStyleOptionToolBar::End || bar->positionOfLine == QStyleOptionToolBar::OnlyOne) {
      line(r.bottom(), light);
      line(r.bottom() - 1, shadow);
    } else {
      line(r.bottom(), shadow);
    }
    line(r.top(), light);
    return true;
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
  if (!scheme.set(next)) return;
  // The style's pictures in the application's pixmap cache (bevels, frames, the icons in their tint) are keyed by
  // the palette they were drawn in, and every palette set is a new one: a new look never finds them again, so they
  // go with the old look rather than fill the cache up to its bound over a day of switches.
  QPixmapCache::clear();
  QApplication::setPalette(paletteFor(next));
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
