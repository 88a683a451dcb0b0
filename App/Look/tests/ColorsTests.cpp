#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "TestSupport/Pump.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using orvek::ColorRole;

// How far apart two colours' lightnesses are once `c` is drawn over `background`.
int contrast(QColor c, const QColor& background) {
  const double a = c.alphaF();
  const QColor over = QColor::fromRgbF(c.redF() * a + background.redF() * (1 - a),
                                       c.greenF() * a + background.greenF() * (1 - a),
                                       c.blueF() * a + background.blueF() * (1 - a));
  return std::abs(over.lightness() - background.lightness());
}

TEST(ColorRoles, ResolvePerSchemeAndStayReadable) {
  const QPalette light = orvek::lightPalette();
  const QPalette dark = orvek::darkPalette();
  // One red, one grouped fill and one secondary text per scheme, whatever screen asks.
  const struct {
    ColorRole role;
    QColor light;
    QColor dark;
  } fixed[] = {
      {ColorRole::error, QColor(215, 0, 21), QColor(255, 105, 97)},
      {ColorRole::destructive, QColor(215, 0, 21), QColor(255, 105, 97)},
      {ColorRole::groupedBackground, QColor::fromRgbF(0.949f, 0.949f, 0.949f), QColor::fromRgbF(0.173f, 0.173f, 0.173f)},
      {ColorRole::secondaryBackground, QColor::fromRgbF(0.949f, 0.949f, 0.949f), QColor::fromRgbF(0.11f, 0.11f, 0.11f)},
      {ColorRole::tertiaryFill, QColor::fromRgbF(0.46f, 0.46f, 0.46f, 0.12f), QColor::fromRgbF(0.91f, 0.91f, 0.91f, 0.12f)},
      {ColorRole::secondaryText, light.color(QPalette::PlaceholderText), dark.color(QPalette::PlaceholderText)},
      {ColorRole::accent, light.color(QPalette::Highlight), dark.color(QPalette::Highlight)},
      {ColorRole::primaryText, light.color(QPalette::WindowText), dark.color(QPalette::WindowText)},
  };
  for (const auto& c : fixed) {
    EXPECT_EQ(orvek::color(c.role, light), c.light) << static_cast<int>(c.role);
    EXPECT_EQ(orvek::color(c.role, dark), c.dark) << static_cast<int>(c.role);
  }
  // Every text role reads on the window and on a grouped fill in both schemes.
  for (const QPalette& p : {light, dark}) {
    for (ColorRole text : {ColorRole::primaryText, ColorRole::secondaryText, ColorRole::tertiaryText, ColorRole::error,
                           ColorRole::warning, ColorRole::success, ColorRole::link}) {
      for (const QColor& background : {p.color(QPalette::Window), orvek::color(ColorRole::groupedBackground, p)}) {
        EXPECT_GT(contrast(orvek::color(text, p), background), 40)
            << static_cast<int>(text) << " on " << background.name().toStdString();
      }
    }
  }
  EXPECT_EQ(orvek::cssColor(QColor(128, 128, 128, 51)), QStringLiteral("rgba(128, 128, 128, 0.2)"));
}

TEST(ColorRoles, GreysFollowTheScheme) {
  struct Case {
    ColorRole role;
    double light, lightAlpha, dark, darkAlpha;
  };
  const Case cases[] = {
      {ColorRole::secondaryBackground, 0.949, 1, 0.11, 1},
      {ColorRole::groupedBackground, 0.949, 1, 0.173, 1},
      {ColorRole::inactiveFill, 0.78, 1, 0.282, 1},
      {ColorRole::raisedBackground, 1.0, 1, 0.22, 1},
      {ColorRole::tertiaryFill, 0.46, 0.12, 0.91, 0.12},
      {ColorRole::cardBackground, 1.0, 1, 0.11, 1},
  };
  for (const auto& c : cases) {
    const QColor light = orvek::color(c.role, orvek::lightPalette());
    const QColor dark = orvek::color(c.role, orvek::darkPalette());
    EXPECT_NEAR(light.redF(), c.light, 0.005) << static_cast<int>(c.role);
    EXPECT_NEAR(light.alphaF(), c.lightAlpha, 0.005);
    EXPECT_NEAR(dark.redF(), c.dark, 0.005) << static_cast<int>(c.role);
    EXPECT_NEAR(dark.alphaF(), c.darkAlpha, 0.005);
    EXPECT_EQ(light.redF(), light.blueF());  // greys
  }
  // The dark scheme's raised background is lighter than its cards; its fills lighten rather than darken.
  EXPECT_GT(orvek::color(ColorRole::raisedBackground, orvek::darkPalette()).lightness(),
            orvek::color(ColorRole::cardBackground, orvek::darkPalette()).lightness());
  EXPECT_GT(orvek::color(ColorRole::tertiaryFill, orvek::darkPalette()).lightness(),
            orvek::color(ColorRole::tertiaryFill, orvek::lightPalette()).lightness());
}

// The tints and the diff's marks: each reads on the window of both schemes, the scheme alone picks the value (with or
// without a palette at hand), and an opacity scales only the alpha.
TEST(ColorRoles, TintsReadInBothSchemesAndResolveWithoutAPalette) {
  const QPalette light = orvek::lightPalette();
  const QPalette dark = orvek::darkPalette();
  const ColorRole marks[] = {ColorRole::tintRed,    ColorRole::tintOrange, ColorRole::tintYellow,  ColorRole::tintGreen,
                             ColorRole::tintMint,   ColorRole::tintTeal,   ColorRole::tintCyan,    ColorRole::tintBlue,
                             ColorRole::tintIndigo, ColorRole::tintPurple, ColorRole::tintPink,    ColorRole::tintBrown,
                             ColorRole::tintGray,   ColorRole::diffAdded,  ColorRole::diffDeleted, ColorRole::diffChanged};
  for (const ColorRole role : marks) {
    SCOPED_TRACE(static_cast<int>(role));
    for (const QPalette& p : {light, dark}) {
      EXPECT_GT(contrast(orvek::color(role, p), p.color(QPalette::Window)), 40);
      EXPECT_EQ(orvek::color(role, orvek::paletteIsDark(p)), orvek::color(role, p));
    }
    // The dark value is never darker than the light one: it keeps its contrast on the dark window.
    EXPECT_GE(orvek::color(role, dark).lightness(), orvek::color(role, light).lightness());
  }
  // The diff's added and deleted colours are the standard green and red in the light scheme.
  EXPECT_EQ(orvek::color(ColorRole::diffAdded, light), QColor(0x34, 0xc7, 0x59));
  EXPECT_EQ(orvek::color(ColorRole::diffDeleted, light), QColor(0xff, 0x3b, 0x30));
  EXPECT_NE(orvek::color(ColorRole::diffAdded, dark), orvek::color(ColorRole::diffAdded, light));

  const QColor faded = orvek::color(ColorRole::tintBlue, dark, 0.25);
  EXPECT_EQ(faded.rgb(), orvek::color(ColorRole::tintBlue, dark).rgb());
  EXPECT_EQ(faded.alpha(), 64);
  // An opacity multiplies the role's own alpha.
  EXPECT_NEAR(orvek::color(ColorRole::tertiaryFill, dark, 0.5).alphaF(), 0.06, 0.005);
  // Palette-derived roles resolve from the app's own palette of the scheme.
  EXPECT_EQ(orvek::color(ColorRole::accent, true), dark.color(QPalette::Highlight));
  QWidget widget;
  widget.setPalette(dark);
  EXPECT_EQ(orvek::color(ColorRole::shadow, &widget, 0.5).alpha(), 128);
  EXPECT_EQ(orvek::color(ColorRole::contrastWash, &widget), QColor(255, 255, 255));
  EXPECT_EQ(orvek::color(ColorRole::canvas, &widget), dark.color(QPalette::Window).lighter(115));
}

TEST(ColorRoles, TextRoleFollowsTheApplicationPalette) {
  const QPalette before = QApplication::palette();
  QApplication::setPalette(orvek::lightPalette());
  QWidget window;
  auto* label = new QLabel(QStringLiteral("Couldn't save"), &window);
  orvek::setTextRole(label, ColorRole::error);
  window.show();
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(215, 0, 21));
  QApplication::setPalette(orvek::darkPalette());
  // The window hears of the change through its event queue, then passes it to its children.
  testsupport::pumpUntil([&] { return label->palette().color(QPalette::WindowText) == QColor(255, 105, 97); });
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 105, 97));
  orvek::setTextRole(label, ColorRole::secondaryText);  // a new role replaces the old one
  EXPECT_EQ(label->palette().color(QPalette::Text), orvek::darkPalette().color(QPalette::PlaceholderText));
  EXPECT_EQ(label->findChildren<QObject*>(QStringLiteral("text-role-keeper")).size(), 1);
  // The application carries one watcher, whatever other children it has.
  EXPECT_EQ(QCoreApplication::instance()
                ->findChildren<QObject*>(QStringLiteral("application-palette-watcher"), Qt::FindDirectChildrenOnly)
                .size(),
            1);
  QApplication::setPalette(before);
}

// The colour of the first solid pixel of the button's icon.
QColor iconInk(const QAbstractButton& button) {
  const QImage image = button.icon().pixmap(QSize(20, 20)).toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() == 255) return c;
    }
  }
  return {};
}

// A live switch from the light to the dark palette reaches the text of labels and buttons and the icons of buttons
// given a role, and the dark colours read on the dark button face.
TEST(ColorRoles, LiveSwitchToDarkRecoloursTextButtonsAndTheirIcons) {
  const QPalette before = QApplication::palette();
  QApplication::setPalette(orvek::lightPalette());
  QWidget window;
  auto* destructive = new QPushButton(QStringLiteral("Delete My VMs First"), &window);
  orvek::setButtonRole(destructive, ColorRole::destructive, "trash");
  auto* link = new QPushButton(QStringLiteral("Privacy Policy"), &window);
  link->setFlat(true);
  orvek::setButtonRole(link, ColorRole::link, "hand.raised");
  auto* plain = new QPushButton(QStringLiteral("Delete Account"), &window);
  orvek::setTextRole(plain, ColorRole::destructive);
  window.show();
  const struct {
    QPushButton* button;
    ColorRole role;
    bool hasIcon;
  } cases[] = {{destructive, ColorRole::destructive, true}, {link, ColorRole::link, true}, {plain, ColorRole::destructive, false}};
  for (const QPalette& scheme : {orvek::lightPalette(), orvek::darkPalette()}) {
    QApplication::setPalette(scheme);
    const bool dark = orvek::paletteIsDark(scheme);
    const auto inkOff = [&](QPushButton& button, const QColor& expected) {
      const QColor ink = iconInk(button);
      return std::abs(ink.red() - expected.red()) + std::abs(ink.green() - expected.green()) +
             std::abs(ink.blue() - expected.blue());
    };
    // The buttons hear of the change through the event queue.
    testsupport::pumpUntil([&] {
      for (const auto& c : cases) {
        const QColor expected = orvek::color(c.role, scheme);
        if (c.button->palette().color(QPalette::ButtonText) != expected) return false;
        if (c.hasIcon && inkOff(*c.button, expected) > 12) return false;
      }
      return true;
    });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.button->text().toStdString() + (dark ? " dark" : " light"));
      const QColor expected = orvek::color(c.role, scheme);
      EXPECT_EQ(c.button->palette().color(QPalette::ButtonText), expected);
      if (c.hasIcon) {
        EXPECT_LE(inkOff(*c.button, expected), 12);
      }
      EXPECT_GT(contrast(expected, scheme.color(QPalette::Button)), 40);
      EXPECT_GT(contrast(expected, scheme.color(QPalette::Window)), 40);
    }
  }
  QApplication::setPalette(before);
}

}  // namespace
