// The sidebar's empty state in fixture mode names what emptied the list: a filter with nothing typed never asks to
// check the spelling of a search that was not made. The detail pane's empty state draws its symbol in the text
// colour of the scheme shown.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <cstdlib>

#include "App/HomeFeed/HomeFeedSidebarHeader.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/Look/AppStyle.h"

namespace {

using orvek::uitest::UITestDriver;

class HomeFeedEmptyStateUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(HomeFeedEmptyStateUITest, AnEmptyListSaysWhetherAFilterOrTheTypedTextEmptiedIt) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& model = feed->model();
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  ASSERT_TRUE(app.waitUntil([&] { return !model.loading().feed.get().empty() && !model.loading().isLoading.get(); },
                            platform::seconds(120)));
  app.settle();

  // The visible label of that name in the sidebar (a state view on its way out may linger hidden beside it).
  auto stateText = [&](const char* name) {
    for (auto* label : sidebar->findChildren<QLabel*>(QString::fromLatin1(name))) {
      if (label->isVisible()) return label->text().toStdString();
    }
    return std::string();
  };

  // A VM filter that matches no conversation, nothing typed.
  model.sidebar().filterVMNames.set({"no-such-vm"});
  ASSERT_TRUE(app.waitUntil([&] { return !stateText("home-state-description").empty(); }, platform::seconds(120)))
      << "rows: " << model.sidebarListContent().rows.size();
  EXPECT_TRUE(model.sidebar().searchQuery.get().empty());
  EXPECT_EQ(stateText("home-state-title"), "No Results");
  EXPECT_EQ(stateText("home-state-description"), "Nothing matches the filters in effect.");
  app.savePicture("home-sidebar-empty-filter");

  // Once text is typed, the filter sentence no longer stands for the list.
  if (!sidebar->header()->searchField()->isVisible()) {
    ASSERT_TRUE(app.click(QStringLiteral("home-search-button")));
  }
  ASSERT_TRUE(app.type(QStringLiteral("home-search-field"), QStringLiteral("zzqx")));
  ASSERT_TRUE(app.waitUntil([&] { return model.sidebar().debouncedSearchQuery.get() == "zzqx"; }));
  app.settle();
  EXPECT_NE(stateText("home-state-description"), "Nothing matches the filters in effect.");
  app.savePicture("home-sidebar-empty-search");
  ASSERT_TRUE(app.key(QStringLiteral("home-search-field"), Qt::Key_Escape));
  model.sidebar().filterVMNames.set({});
  ASSERT_TRUE(app.waitUntil([&] { return stateText("home-state-description").empty(); }));
}

// The colour of the most opaque pixel of `pixmap` (the symbol's stroke).
QColor strokeOf(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  QColor best(Qt::transparent);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > best.alpha()) best = c;
    }
  }
  return best;
}

TEST_F(HomeFeedEmptyStateUITest, TheEmptyDetailSymbolFollowsASwitchOfTheColourSchemeWhileShown) {
  UITestDriver app;
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto* symbol = app.find<QLabel>(QStringLiteral("empty-detail-symbol"));
  ASSERT_NE(symbol, nullptr);
  ASSERT_TRUE(symbol->isVisible());
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::dark, orvek::ColorScheme::light}) {
    const bool dark = scheme == orvek::ColorScheme::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    QApplication::setPalette(orvek::paletteFor(scheme));
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    // Dark text in the light scheme, light text in the dark one: a symbol left in the other scheme's colour is seen.
    ASSERT_EQ(text.lightness() > 128, dark);
    EXPECT_TRUE(app.waitUntil([&] {
      const QColor stroke = strokeOf(symbol->pixmap());
      return stroke.alpha() > 128 && std::abs(stroke.lightness() - text.lightness()) < 40;
    })) << "stroke " << strokeOf(symbol->pixmap()).name().toStdString() << ", text " << text.name().toStdString();
  }
  QApplication::setPalette(before);
  app.settle();
}

}  // namespace
