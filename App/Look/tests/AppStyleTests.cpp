#include "App/Look/AppStyle.h"
#include "App/Look/EmojiImages.h"
#include "TestSupport/Pump.h"
#include "TestSupport/ScratchDefaults.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QPixmap>
#include <QtGui/QPixmapCache>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QApplication>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QStyle>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using orvek::ColorScheme;
using orvek::ColorSchemeSetting;

TEST(ColorSchemeRules, ForcedSettingThenPortalThenPaletteLightness) {
  const struct {
    ColorSchemeSetting setting;
    std::optional<std::uint32_t> portal;
    bool paletteDark;
    ColorScheme expected;
  } cases[] = {
      {ColorSchemeSetting::dark, 2u, false, ColorScheme::dark},
      {ColorSchemeSetting::light, 1u, true, ColorScheme::light},
      {ColorSchemeSetting::followDesktop, 1u, false, ColorScheme::dark},
      {ColorSchemeSetting::followDesktop, 2u, true, ColorScheme::light},
      {ColorSchemeSetting::followDesktop, 0u, true, ColorScheme::dark},      // no preference: the palette decides
      {ColorSchemeSetting::followDesktop, 0u, false, ColorScheme::light},
      {ColorSchemeSetting::followDesktop, 7u, true, ColorScheme::dark},      // an unknown value states nothing
      {ColorSchemeSetting::followDesktop, std::nullopt, true, ColorScheme::dark},  // no portal
      {ColorSchemeSetting::followDesktop, std::nullopt, false, ColorScheme::light},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::resolveColorScheme(c.setting, c.portal, c.paletteDark), c.expected)
        << static_cast<int>(c.setting) << " " << c.portal.value_or(99) << " " << c.paletteDark;
  }
  EXPECT_EQ(orvek::colorSchemeSetting("dark"), ColorSchemeSetting::dark);
  EXPECT_EQ(orvek::colorSchemeSetting("light"), ColorSchemeSetting::light);
  EXPECT_EQ(orvek::colorSchemeSetting("Dark"), ColorSchemeSetting::followDesktop);
  EXPECT_EQ(orvek::colorSchemeSetting(std::nullopt), ColorSchemeSetting::followDesktop);
}

TEST(ColorSchemeRules, PalettesAreReadable) {
  EXPECT_FALSE(orvek::paletteIsDark(orvek::lightPalette()));
  EXPECT_TRUE(orvek::paletteIsDark(orvek::darkPalette()));
  for (const QPalette& p : {orvek::lightPalette(), orvek::darkPalette()}) {
    const double text = p.color(QPalette::Text).lightnessF();
    const double base = p.color(QPalette::Base).lightnessF();
    EXPECT_GT(std::abs(text - base), 0.6) << "text stands out from its background";
    EXPECT_GT(std::abs(p.color(QPalette::WindowText).lightnessF() - p.color(QPalette::Window).lightnessF()), 0.6);
  }
}

class AppStyleWidget : public testing::Test {
 protected:
  void TearDown() override { delete style; }
  testsupport::ScratchDefaults scratch;
  orvek::AppStyle* style = nullptr;
};

TEST_F(AppStyleWidget, InstallsFusionAndSwitchesPaletteWithSettingAndPortal) {
  auto& defaults = scratch.defaults();
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  QApplication::setPalette(orvek::lightPalette());  // a light desktop
  style = orvek::AppStyle::install(*app, defaults, false);
  // Fusion, under the app's own rules: dialog buttons show their titles only, whatever the desktop's theme says.
  auto* own = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->baseStyle()->name().toLower(), QStringLiteral("fusion"));
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
  EXPECT_EQ(style->scheme.peek(), ColorScheme::light);

  style->setPortalColorScheme(1u);
  EXPECT_EQ(style->scheme.peek(), ColorScheme::dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), orvek::darkPalette().color(QPalette::Window));

  defaults.set(orvek::kColorSchemeKey, "light");  // forcing wins over the desktop
  EXPECT_EQ(style->scheme.peek(), ColorScheme::light);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), orvek::lightPalette().color(QPalette::Window));

  defaults.removeObject(orvek::kColorSchemeKey);
  EXPECT_EQ(style->scheme.peek(), ColorScheme::dark);
  style->setPortalColorScheme(0u);
  EXPECT_EQ(style->scheme.peek(), ColorScheme::light);
  QApplication::setPalette(orvek::lightPalette());
}

// The style's pictures are kept by the palette they were drawn in, and each look switch sets a new palette: the
// pictures of the look left go with it (a day of switches would otherwise fill the pixmap cache with pictures no look
// finds again), while the emoji, drawn once in each look's text colour, are not drawn again at every switch.
TEST_F(AppStyleWidget, ALookSwitchLetsGoOfThePicturesOfTheLookLeftAndKeepsTheEmoji) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  QApplication::setPalette(orvek::lightPalette());
  style = orvek::AppStyle::install(*app, scratch.defaults(), false);
  const QString rocket = QString::fromUtf8("\U0001F680");
  const QFont font = orvek::EmojiImages::colourEmojiFont(QFont());
  auto showEmoji = [&] {
    orvek::EmojiImages::pixmap(rocket, font, QApplication::palette().color(QPalette::Text), 1.0);
  };
  orvek::EmojiImages::forgetDrawn();
  QPixmap picture(16, 16);
  picture.fill(QApplication::palette().color(QPalette::Button));
  const QString key = QStringLiteral("a bevel drawn in the light look");
  QPixmapCache::insert(key, picture);
  showEmoji();
  const int drawn = orvek::EmojiImages::drawnCount();
  for (int i = 0; i < 5; ++i) {
    style->setPortalColorScheme(1u);
    showEmoji();
    style->setPortalColorScheme(0u);
    showEmoji();
  }
  QPixmap found;
  EXPECT_FALSE(QPixmapCache::find(key, &found)) << "the light look's picture outlived the switch";
  EXPECT_EQ(orvek::EmojiImages::drawnCount(), drawn + 1) << "the emoji were drawn again at a look switch";
  // A look set again that is the same look keeps the pictures.
  QPixmapCache::insert(key, picture);
  style->setPortalColorScheme(2u);
  EXPECT_TRUE(QPixmapCache::find(key, &found));
  QApplication::setPalette(orvek::lightPalette());
}

TEST_F(AppStyleWidget, ABusyProgressBarRepaintsAtMostThirtyTimesASecond) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  style = orvek::AppStyle::install(*app, scratch.defaults(), false);
  QWidget window;
  auto* bar = new QProgressBar(&window);
  bar->setRange(0, 0);
  bar->setGeometry(10, 10, 120, 8);
  window.resize(200, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  bar->installEventFilter(&paints);
  QElapsedTimer moving;
  moving.start();
  // It still moves; however slowly the machine turns, its paints never outrun 30 a second of the time they took (the
  // style alone repaints it 60 times a second).
  ASSERT_TRUE(testsupport::pumpUntil([&] { return paints.count >= 20; }, 30000));
  EXPECT_LE(paints.count, moving.elapsed() * 30 / 1000 + 4);
}

// The app's style draws a main window's top tool bars itself: pixel for pixel as Fusion does, in light and in dark, for
// a bar alone and for bars in two rows (where the upper row's bar draws a single dark line at its bottom).
TEST_F(AppStyleWidget, TopToolBarsLookAsFusionDrawsThem) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  style = orvek::AppStyle::install(*app, scratch.defaults(), false);
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  ASSERT_NE(fusion, nullptr);
  struct Case {
    const char* name;
    QPalette palette;
    int rows;
  };
  const Case cases[] = {{"light, alone", orvek::lightPalette(), 1},
                        {"dark, alone", orvek::darkPalette(), 1},
                        {"light, two rows", orvek::lightPalette(), 2},
                        {"dark, two rows", orvek::darkPalette(), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::setPalette(c.palette);
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    std::vector<QToolBar*> bars;
    for (int i = 0; i < c.rows; ++i) {
      if (i > 0) window.addToolBarBreak();
      auto* bar = window.addToolBar(QStringLiteral("bar %1").arg(i));
      bar->addAction(QStringLiteral("Action %1").arg(i));
      bars.push_back(bar);
    }
    window.resize(900, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (auto* bar : bars) {
      const QImage own = bar->grab().toImage();
      bar->setStyle(fusion.get());
      const QImage reference = bar->grab().toImage();
      bar->setStyle(nullptr);
      ASSERT_FALSE(reference.isNull());
      // The bar is not a plain fill: its top row is lighter than its middle.
      EXPECT_NE(reference.pixel(reference.width() / 2, 0), reference.pixel(reference.width() / 2, reference.height() / 2));
      EXPECT_EQ(own, reference);
    }
  }
  QApplication::setPalette(orvek::lightPalette());
}

}  // namespace
