// The home feed's rows in fixture mode: a VM row's context menu narrows the feed to the VM's conversations, a
// conversation's context menu renames it and archives it, and the archived section at the end of the filtered list
// brings it back (the undo of the archive), each step through the rows' own menus and controls.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <set>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Root/ContentView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

namespace {

using orvek::uitest::UITestDriver;

class HomeFeedRowsUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(HomeFeedRowsUITest, ContextMenusRenameAndArchiveWithUndo) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& model = feed->model();
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  auto* list = sidebar->list();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string conv = "conv-alpha-2";

  // The VM row's menu: its items carry the VM's name; "Show Conversations" narrows the feed to the VM.
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  ASSERT_TRUE(app.waitUntil([&] { return list->rowNamed(QString::fromStdString("home-row-vm-" + alpha)) >= 0; }));
  QMenu* vmMenu = homefeedui::openRowMenu(app, sidebar, list->rowNamed(QString::fromStdString("home-row-vm-" + alpha)));
  ASSERT_NE(vmMenu, nullptr);
  for (const auto& action : {"new-convo", "open", "open-tab", "open-split", "show-convos", "copy-name"}) {
    EXPECT_NE(homefeedui::menuAction(vmMenu, std::string("home-vm-menu-") + action + "-" + alpha), nullptr) << action;
  }
  homefeedui::savePicture(vmMenu, "home-rows-vm-menu");
  ASSERT_TRUE(homefeedui::choose(vmMenu, "home-vm-menu-show-convos-" + alpha));
  ASSERT_TRUE(app.waitUntil([&] {
    return model.isConversationsMode() && model.sidebar().filterVMNames.get() == std::set<std::string>{alpha} &&
           homefeedui::feedRow(list, conv) >= 0;
  }));
  // The sidebar bar follows the mode the menu chose.
  ASSERT_TRUE(app.waitUntil([&] {
    auto* conversations = app.find(QStringLiteral("home-mode-conversations"));
    return conversations && conversations->accessibleDescription() == QStringLiteral("selected");
  }));
  app.settle();
  app.savePicture("home-rows-alpha-conversations");

  // Rename through the conversation's menu: the row turns into the rename state, and the committed name comes back
  // from the agent.
  QMenu* convMenu = homefeedui::openRowMenu(app, sidebar, homefeedui::feedRow(list, conv));
  ASSERT_NE(convMenu, nullptr);
  EXPECT_NE(homefeedui::menuAction(convMenu, "home-conv-menu-archive-" + conv), nullptr);
  EXPECT_NE(homefeedui::menuAction(convMenu, "home-conv-menu-copy-title-" + conv), nullptr);
  homefeedui::savePicture(convMenu, "home-rows-conversation-menu");
  ASSERT_TRUE(homefeedui::choose(convMenu, "home-conv-menu-rename-" + conv));
  ASSERT_TRUE(model.actions().renamingConversation.peek().has_value());
  EXPECT_EQ(model.actions().renamingConversation.peek()->conversationID, conv);
  const orvek::RecentConversation renaming = *model.actions().renamingConversation.peek();
  const std::string originalTitle = renaming.title.value_or("");
  model.actions().renameText.set("renamed-by-rows-test");
  model.commitRename(renaming);
  auto titleOf = [&](const std::string& id) -> std::string {
    for (const auto& item : model.loading().feed.get()) {
      if (const auto* c = item.asConversation(); c && c->conversationID == id) return c->title.value_or("");
    }
    return "";
  };
  ASSERT_TRUE(app.waitUntil([&] { return titleOf(conv) == "renamed-by-rows-test"; }, platform::seconds(60)));
  app.settle();
  app.savePicture("home-rows-renamed");

  // Archive from the menu: the row leaves the list and the conversation joins the archived section.
  convMenu = homefeedui::openRowMenu(app, sidebar, homefeedui::feedRow(list, conv));
  ASSERT_NE(convMenu, nullptr);
  ASSERT_TRUE(homefeedui::choose(convMenu, "home-conv-menu-archive-" + conv));
  ASSERT_TRUE(app.waitUntil(
      [&] {
        const auto& section = model.loading().archivedSectionConvs.get();
        return homefeedui::feedRow(list, conv) < 0 &&
               std::any_of(section.begin(), section.end(),
                           [&](const orvek::RecentConversation& c) { return c.conversationID == conv; });
      },
      platform::seconds(60)));

  // Undo through the archived section: open it with its toggle, then "Unarchive" from the archived row's menu.
  const int toggleRow = list->rowNamed(QStringLiteral("home-archived-toggle"));
  ASSERT_GE(toggleRow, 0);
  list->scrollTo(list->listModel().index(toggleRow));
  app.settle();
  // The toggle standing on its row now (a toggle of an older list may linger hidden until it is deleted).
  QWidget* toggle = list->indexWidget(list->listModel().index(toggleRow));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->objectName(), "home-archived-toggle");
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->width() - 20, toggle->height() / 2));
  ASSERT_TRUE(app.waitUntil([&] { return list->rowNamed(QString::fromStdString("home-row-archived-" + conv)) >= 0; }));
  list->scrollToBottom();
  app.settle();
  app.savePicture("home-rows-archived-section");
  QMenu* archivedMenu = homefeedui::openRowMenu(app, sidebar, list->rowNamed(QString::fromStdString("home-row-archived-" + conv)));
  ASSERT_NE(archivedMenu, nullptr);
  EXPECT_EQ(archivedMenu->actions().size(), 1);
  homefeedui::savePicture(archivedMenu, "home-rows-archived-menu");
  ASSERT_TRUE(homefeedui::choose(archivedMenu, "home-conv-menu-unarchive-" + conv));
  const auto& section = model.loading().archivedSectionConvs.peek();
  EXPECT_TRUE(std::none_of(section.begin(), section.end(),
                           [&](const orvek::RecentConversation& c) { return c.conversationID == conv; }))
      << "the row leaves before the agent answers";
  app.settle();
  EXPECT_LT(list->rowNamed(QString::fromStdString("home-row-archived-" + conv)), 0);
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::feedRow(list, conv) >= 0; }, platform::seconds(60)));
  app.settle();
  app.savePicture("home-rows-unarchived");

  // The fixture's conversation gets its name back for the tests that follow.
  convMenu = homefeedui::openRowMenu(app, sidebar, homefeedui::feedRow(list, conv));
  ASSERT_NE(convMenu, nullptr);
  ASSERT_TRUE(homefeedui::choose(convMenu, "home-conv-menu-rename-" + conv));
  ASSERT_TRUE(model.actions().renamingConversation.peek().has_value());
  const orvek::RecentConversation back = *model.actions().renamingConversation.peek();
  model.actions().renameText.set(originalTitle);
  model.commitRename(back);
  EXPECT_TRUE(app.waitUntil([&] { return titleOf(conv) == originalTitle; }, platform::seconds(60)));
}

}  // namespace
