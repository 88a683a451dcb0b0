#include "App/Look/Colors.h"

#include "App/Look/Palettes.h"
#include "App/Look/Icons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <optional>

namespace orvek {

namespace {

QColor withAlpha(QColor c, float alpha) {
  c.setAlphaF(alpha);
  return c;
}

QColor white(float level, float alpha = 1.0f) { return QColor::fromRgbF(level, level, level, alpha); }

const char* const kTextRoleProperty = "orvekTextRole";
// The symbol of a button whose icon follows its text role, and the colour its icon was last drawn in.
const char* const kRoleSymbolProperty = "orvekRoleSymbol";
const char* const kRoleIconColorProperty = "orvekRoleIconColor";

// Keeps the text role of the widget it watches when the application palette changes: the widget's own palette holds
// the role's colour explicitly, so a new application palette would not reach it otherwise.
// How much of a text role's colour a disabled control keeps.
constexpr double kDisabledTextOpacity = 0.45;

class TextRoleKeeper : public QObject {
 public:
  explicit TextRoleKeeper(QWidget* widget) : QObject(widget) { setObjectName(QStringLiteral("text-role-keeper")); }

  static void apply(QWidget* widget) {
    const QVariant stored = widget->property(kTextRoleProperty);
    if (!stored.isValid()) return;
    const auto role = static_cast<ColorRole>(stored.toInt());
    const QPalette base = widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette();
    const QColor c = color(role, base);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      const QString symbol = button->property(kRoleSymbolProperty).toString();
      if (!symbol.isEmpty() && button->property(kRoleIconColorProperty).value<QColor>() != c) {
        button->setProperty(kRoleIconColorProperty, c);
        button->setIcon(Icons::icon(symbol.toStdString(), c));
      }
    }
    // A disabled control shows the role's colour faded, as every other disabled control of the style does.
    QColor faded = c;
    faded.setAlphaF(c.alphaF() * kDisabledTextOpacity);
    QPalette p = widget->palette();
    if (p.color(QPalette::WindowText) == c && p.color(QPalette::Text) == c && p.color(QPalette::ButtonText) == c &&
        p.color(QPalette::Disabled, QPalette::ButtonText) == faded) {
      return;
    }
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(group, QPalette::WindowText, c);
      p.setColor(group, QPalette::Text, c);
      p.setColor(group, QPalette::ButtonText, c);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, faded);
    p.setColor(QPalette::Disabled, QPalette::Text, faded);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, faded);
    widget->setPalette(p);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A new application palette reaches a child widget as a change of its own palette (the other roles follow it).
    const auto type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange || type == QEvent::ParentChange) {
      // Deferred: the parents take the new palette in the same pass, in no fixed order; setting the role's colour
      // changes the palette again, but to the same colour, so it stops there.
      QPointer<QWidget> widget = qobject_cast<QWidget*>(watched);
      QMetaObject::invokeMethod(
          this,
          [widget] {
            if (widget) apply(widget);
          },
          Qt::QueuedConnection);
    }
    return false;
  }
};

// Keeps a widget's role style sheet: made again when its palette changes (deferred, as the text roles are).
class RoleStyleSheetKeeper : public QObject {
 public:
  static constexpr const char* kName = "role-style-sheet-keeper";

  static RoleStyleSheetKeeper* of(QWidget* widget) {
    return static_cast<RoleStyleSheetKeeper*>(
        widget->findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly));
  }

  RoleStyleSheetKeeper(QWidget* widget, std::function<QString(const QPalette&)> sheet)
      : QObject(widget), sheet_(std::move(sheet)) {
    setObjectName(QString::fromLatin1(kName));
    widget->installEventFilter(this);
  }

  void setSheet(std::function<QString(const QPalette&)> sheet) { sheet_ = std::move(sheet); }

  void apply() {
    auto* widget = static_cast<QWidget*>(parent());
    if (!sheet_) return;
    // The application's palette: a widget's own is taken from its sheet, and its parents hear of a new scheme only
    // as their palette changes reach them, one after the other.
    const QString made = sheet_(QApplication::palette());
    // The same sheet again would only cost a restyle (and a sheet may change the palette, which calls this again).
    if (widget->styleSheet() != made) widget->setStyleSheet(made);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (watched == parent() &&
        (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange || type == QEvent::ParentChange)) {
      QMetaObject::invokeMethod(this, [this] { apply(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  std::function<QString(const QPalette&)> sheet_;
};

// Re-applies every widget's text role once the application palette has changed (the application object hears of
// the change; child widgets hear of it only as a change of their own palette, if at all while they are hidden).
class ApplicationPaletteWatcher : public QObject {
 public:
  static void ensureInstalled() {
    auto* app = QCoreApplication::instance();
    // Found by name: the class has no meta-object of its own, so a search by type would match any child.
    if (!app || app->findChild<QObject*>(QStringLiteral("application-palette-watcher"), Qt::FindDirectChildrenOnly)) {
      return;
    }
    app->installEventFilter(new ApplicationPaletteWatcher(app));
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::ApplicationPaletteChange) {
      QMetaObject::invokeMethod(
          this,
          [] {
            for (QWidget* widget : QApplication::allWidgets()) {
              TextRoleKeeper::apply(widget);
              if (auto* keeper = RoleStyleSheetKeeper::of(widget)) keeper->apply();
            }
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  explicit ApplicationPaletteWatcher(QObject* app) : QObject(app) {
    setObjectName(QStringLiteral("application-palette-watcher"));
  }
};

QColor scaledAlpha(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

// The roles with one fixed value per scheme; none for those the palette gives.
std::optional<QColor> schemeColor(ColorRole role, bool dark) {
  const auto pick = [dark](QColor darkValue, QColor lightValue) { return dark ? darkValue : lightValue; };
  switch (role) {
    case ColorRole::groupedBackground: return dark ? white(0.173f) : white(0.949f);
    case ColorRole::secondaryBackground: return dark ? white(0.11f) : white(0.949f);
    case ColorRole::tertiaryFill: return dark ? white(0.91f, 0.12f) : white(0.46f, 0.12f);
    case ColorRole::error:
    case ColorRole::destructive: return pick(QColor(255, 105, 97), QColor(215, 0, 21));
    case ColorRole::warning: return pick(QColor(0xff, 0x9f, 0x0a), QColor(0xd9, 0x7a, 0x00));
    case ColorRole::success: return pick(QColor(0x30, 0xd1, 0x58), QColor(0x24, 0x8a, 0x3d));
    case ColorRole::tintRed: return pick(QColor(255, 69, 58), QColor(255, 59, 48));
    case ColorRole::tintOrange: return pick(QColor(255, 159, 10), QColor(255, 149, 0));
    case ColorRole::tintYellow: return pick(QColor(255, 214, 10), QColor(255, 204, 0));
    case ColorRole::tintGreen: return pick(QColor(48, 209, 88), QColor(52, 199, 89));
    case ColorRole::tintMint: return pick(QColor(99, 230, 226), QColor(0, 199, 190));
    case ColorRole::tintTeal: return pick(QColor(64, 200, 224), QColor(48, 176, 199));
    case ColorRole::tintCyan: return pick(QColor(100, 210, 255), QColor(50, 173, 230));
    case ColorRole::tintBlue: return pick(QColor(10, 132, 255), QColor(0, 122, 255));
    case ColorRole::tintIndigo: return pick(QColor(94, 92, 230), QColor(88, 86, 214));
    case ColorRole::tintPurple: return pick(QColor(191, 90, 242), QColor(175, 82, 222));
    case ColorRole::tintPink: return pick(QColor(255, 55, 95), QColor(255, 45, 85));
    case ColorRole::tintBrown: return pick(QColor(172, 142, 104), QColor(162, 132, 94));
    case ColorRole::tintGray: return QColor(142, 142, 147);
    case ColorRole::diffAdded: return pick(QColor(48, 209, 88), QColor(52, 199, 89));
    case ColorRole::diffDeleted: return pick(QColor(255, 69, 58), QColor(255, 59, 48));
    case ColorRole::diffChanged: return pick(QColor(255, 159, 10), QColor(255, 149, 0));
    case ColorRole::diffBackground: return dark ? QColor::fromRgbF(0.07f, 0.09f, 0.13f) : QColor(255, 255, 255);
    case ColorRole::diffHeaderBackground:
      return dark ? QColor::fromRgbF(0.12f, 0.15f, 0.21f) : QColor::fromRgbF(0.93f, 0.94f, 0.97f);
    case ColorRole::onTint: return QColor(255, 255, 255);
    case ColorRole::shadow: return QColor(0, 0, 0);
    case ColorRole::contrastWash: return pick(QColor(255, 255, 255), QColor(0, 0, 0));
    case ColorRole::neutralGray: return QColor(128, 128, 128);
    case ColorRole::bubbleBackground: return pick(QColor(44, 44, 46), QColor(229, 229, 234));
    case ColorRole::inactiveFill: return dark ? white(0.282f) : white(0.78f);
    case ColorRole::raisedBackground: return dark ? white(0.22f) : white(1.0f);
    case ColorRole::cardBackground: return dark ? white(0.11f) : white(1.0f);
    case ColorRole::hudBackground: return QColor(28, 28, 30);
    case ColorRole::overlayFocus: return QColor(120, 200, 255);
    case ColorRole::inkOnTint: return QColor(0, 0, 0);
    case ColorRole::chartMissMark: return QColor::fromRgbF(0.62f, 0.1f, 0.1f, 1.0f);
    case ColorRole::voiceBackdropTop: return QColor::fromRgbF(0.05f, 0.25f, 0.2f);
    case ColorRole::voiceBackdropBottom: return QColor::fromRgbF(0.02f, 0.08f, 0.1f);
    case ColorRole::recording: return QColor::fromRgbF(0.863f, 0.149f, 0.149f);
    case ColorRole::schemeExtreme: return pick(QColor(0, 0, 0), QColor(255, 255, 255));
    default: return std::nullopt;
  }
}

}  // namespace

QColor color(ColorRole role, const QPalette& palette, double opacity) {
  return scaledAlpha(color(role, palette), opacity);
}

QColor color(ColorRole role, const QWidget* widget, double opacity) {
  return scaledAlpha(color(role, widget), opacity);
}

QColor color(ColorRole role, bool dark, double opacity) {
  if (const auto fixed = schemeColor(role, dark)) return scaledAlpha(*fixed, opacity);
  return scaledAlpha(color(role, dark ? darkPalette() : lightPalette()), opacity);
}

QColor color(ColorRole role, const QPalette& palette) {
  const bool dark = paletteIsDark(palette);
  if (const auto fixed = schemeColor(role, dark)) return *fixed;
  switch (role) {
    case ColorRole::primaryText:
      return palette.color(QPalette::WindowText);
    case ColorRole::secondaryText:
      return palette.color(QPalette::PlaceholderText);
    case ColorRole::tertiaryText:
      return withAlpha(palette.color(QPalette::PlaceholderText), 0.7f);
    case ColorRole::accent:
      return palette.color(QPalette::Highlight);
    case ColorRole::onAccent:
      return palette.color(QPalette::HighlightedText);
    case ColorRole::link:
      return palette.color(QPalette::Link);
    case ColorRole::selection:
      return withAlpha(palette.color(QPalette::Highlight), 0.15f);
    case ColorRole::separator:
      return withAlpha(palette.color(QPalette::WindowText), 0.12f);
    case ColorRole::opaqueSeparator:
      return palette.color(QPalette::Mid);
    case ColorRole::canvas: {
      const QColor window = palette.color(QPalette::Window);
      return dark ? window.lighter(115) : QColor(252, 252, 252);
    }
    default:
      break;
  }
  return palette.color(QPalette::WindowText);
}

QColor color(ColorRole role, const QWidget* widget) {
  return color(role, widget ? widget->palette() : QApplication::palette());
}

QString cssColor(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'g', 3));
}

RoleFill::RoleFill(ColorRole role, double opacity, QWidget* parent)
    : QWidget(parent), role_(role), opacity_(opacity) {}

QColor RoleFill::fillColor() const {
  QColor c = color(role_, palette());
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity_));
  return c;
}

void RoleFill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), fillColor());
}

void setButtonRole(QAbstractButton* button, ColorRole role, std::string_view symbol) {
  if (!button) return;
  button->setProperty(kRoleSymbolProperty, QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
  button->setProperty(kRoleIconColorProperty, QVariant());
  setTextRole(button, role);
}

void setTextRole(QWidget* widget, ColorRole role) {
  if (!widget) return;
  const bool watched = widget->property(kTextRoleProperty).isValid();
  widget->setProperty(kTextRoleProperty, static_cast<int>(role));
  TextRoleKeeper::apply(widget);
  if (!watched) widget->installEventFilter(new TextRoleKeeper(widget));
  ApplicationPaletteWatcher::ensureInstalled();
}

void setRoleStyleSheet(QWidget* widget, std::function<QString(const QPalette&)> sheet) {
  if (!widget) return;
  auto* keeper = RoleStyleSheetKeeper::of(widget);
  if (keeper) {
    keeper->setSheet(std::move(sheet));
  } else {
    keeper = new RoleStyleSheetKeeper(widget, std::move(sheet));
  }
  keeper->apply();
  ApplicationPaletteWatcher::ensureInstalled();
}

}  // namespace orvek
