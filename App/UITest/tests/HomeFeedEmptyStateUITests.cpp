// The sidebar's empty state in fixture mode names what emptied the list: a filter with nothing typed never asks to
// check the spelling of a search that was not made.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include "App/HomeFeed/HomeFeedSidebarHeader.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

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

}  // namespace
