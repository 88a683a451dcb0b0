// The home feed's rows in fixture mode: a VM row's context menu narrows the feed to the VM's conversations, a
// conversation's context menu renames it and archives it, and the archived section at the end of the filtered list
// brings it back (the undo of the archive), each step through the rows' own menus and controls.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <filesystem>
#include <set>

#include "App/Fixtures/FixtureNames.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Shell/ContentView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

// The row that lists the conversation as a feed row (not a chat beneath a VM or an archived row), or -1.
int rowsUITestFeedRow(orvek::HomeFeedSidebarListView* list, const std::string& conversationID) {
  auto& rows = list->listModel();
  for (int i = 0; i < rows.rowCount(); ++i) {
    const auto* item = rows.itemAt(i);
    const auto* conversation = item ? item->asConversation() : nullptr;
    if (conversation && conversation->conversationID == conversationID) return i;
  }
  return -1;
}

QAction* rowsUITestAction(QMenu* menu, const std::string& objectName) {
  if (!menu) return nullptr;
  for (auto* action : menu->actions()) {
    if (action->objectName() == QString::fromStdString(objectName)) return action;
  }
  return nullptr;
}

void rowsUITestSaveMenu(QMenu* menu, const std::string& name) {
  std::filesystem::create_directories(orvek::uitest::picturesFolder());
  menu->grab().save(QString::fromStdString((orvek::uitest::picturesFolder() / (name + ".png")).string()));
}

class HomeFeedRowsUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    auto& defaults = platform::UserDefaults::standard();
    for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
      if (key.rfind("macTabs.", 0) == 0) defaults.removeObject(key);
    }
  }

  orvek::HomeFeedView* loadedFeed(UITestDriver& app) {
    orvek::HomeFeedView* feed = nullptr;
    auto loaded = [&] {
      auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
      feed = root ? qobject_cast<orvek::HomeFeedView*>(root->homeFeed()) : nullptr;
      return feed && feed->shell() && feed->model().loadedScopeID.get() && !feed->model().isLoading.get() &&
             !feed->model().allVMs.get().empty();
    };
    return app.waitUntil(loaded, platform::seconds(600)) ? feed : nullptr;
  }

  // Opens the row's context menu as a right click does and waits for it.
  QMenu* openMenu(UITestDriver& app, orvek::HomeFeedSidebarView* sidebar, int row) {
    auto* list = sidebar->list();
    list->scrollTo(list->listModel().index(row));
    list->requestContextMenu(row);
    QMenu* menu = sidebar->presentedContextMenu();
    if (!menu || !app.waitUntil([&] { return menu->isVisible(); })) return nullptr;
    return menu;
  }

  // Chooses the item of an open menu, as a click on it does.
  static bool choose(QMenu* menu, const std::string& objectName) {
    QAction* action = rowsUITestAction(menu, objectName);
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    menu->close();
    return true;
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(HomeFeedRowsUITest, ContextMenusRenameAndArchiveWithUndo) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& model = feed->model();
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  auto* list = sidebar->list();
  const std::string alpha = orvek::fixtureAlphaVMName();
  const std::string conv = "conv-alpha-2";

  // The VM row's menu: its items carry the VM's name; "Show Conversations" narrows the feed to the VM.
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  ASSERT_TRUE(app.waitUntil([&] { return list->rowNamed(QString::fromStdString("home-row-vm-" + alpha)) >= 0; }));
  QMenu* vmMenu = openMenu(app, sidebar, list->rowNamed(QString::fromStdString("home-row-vm-" + alpha)));
  ASSERT_NE(vmMenu, nullptr);
  for (const auto& action : {"new-convo", "open", "open-tab", "open-split", "show-convos", "copy-name"}) {
    EXPECT_NE(rowsUITestAction(vmMenu, std::string("home-vm-menu-") + action + "-" + alpha), nullptr) << action;
  }
  rowsUITestSaveMenu(vmMenu, "home-rows-vm-menu");
  ASSERT_TRUE(choose(vmMenu, "home-vm-menu-show-convos-" + alpha));
  ASSERT_TRUE(app.waitUntil([&] {
    return model.isConversationsMode() && model.filterVMNames.get() == std::set<std::string>{alpha} &&
           rowsUITestFeedRow(list, conv) >= 0;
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
  QMenu* convMenu = openMenu(app, sidebar, rowsUITestFeedRow(list, conv));
  ASSERT_NE(convMenu, nullptr);
  EXPECT_NE(rowsUITestAction(convMenu, "home-conv-menu-archive-" + conv), nullptr);
  EXPECT_NE(rowsUITestAction(convMenu, "home-conv-menu-copy-title-" + conv), nullptr);
  rowsUITestSaveMenu(convMenu, "home-rows-conversation-menu");
  ASSERT_TRUE(choose(convMenu, "home-conv-menu-rename-" + conv));
  ASSERT_TRUE(model.renamingConversation.peek().has_value());
  EXPECT_EQ(model.renamingConversation.peek()->conversationID, conv);
  const orvek::RecentConversation renaming = *model.renamingConversation.peek();
  const std::string originalTitle = renaming.title.value_or("");
  model.renameText.set("renamed-by-rows-test");
  model.commitRename(renaming);
  auto titleOf = [&](const std::string& id) -> std::string {
    for (const auto& item : model.feed.get()) {
      if (const auto* c = item.asConversation(); c && c->conversationID == id) return c->title.value_or("");
    }
    return "";
  };
  ASSERT_TRUE(app.waitUntil([&] { return titleOf(conv) == "renamed-by-rows-test"; }, platform::seconds(60)));
  app.settle();
  app.savePicture("home-rows-renamed");

  // Archive from the menu: the row leaves the list and the conversation joins the archived section.
  convMenu = openMenu(app, sidebar, rowsUITestFeedRow(list, conv));
  ASSERT_NE(convMenu, nullptr);
  ASSERT_TRUE(choose(convMenu, "home-conv-menu-archive-" + conv));
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& section = model.archivedSectionConvs.get();
    return rowsUITestFeedRow(list, conv) < 0 &&
           std::any_of(section.begin(), section.end(),
                       [&](const orvek::RecentConversation& c) { return c.conversationID == conv; });
  }, platform::seconds(60)));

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
  QMenu* archivedMenu = openMenu(app, sidebar, list->rowNamed(QString::fromStdString("home-row-archived-" + conv)));
  ASSERT_NE(archivedMenu, nullptr);
  EXPECT_EQ(archivedMenu->actions().size(), 1);
  rowsUITestSaveMenu(archivedMenu, "home-rows-archived-menu");
  ASSERT_TRUE(choose(archivedMenu, "home-conv-menu-unarchive-" + conv));
  const auto& section = model.archivedSectionConvs.peek();
  EXPECT_TRUE(std::none_of(section.begin(), section.end(),
                           [&](const orvek::RecentConversation& c) { return c.conversationID == conv; }))
      << "the row leaves before the agent answers";
  app.settle();
  EXPECT_LT(list->rowNamed(QString::fromStdString("home-row-archived-" + conv)), 0);
  ASSERT_TRUE(app.waitUntil([&] { return rowsUITestFeedRow(list, conv) >= 0; }, platform::seconds(60)));
  app.settle();
  app.savePicture("home-rows-unarchived");

  // The fixture's conversation gets its name back for the tests that follow.
  convMenu = openMenu(app, sidebar, rowsUITestFeedRow(list, conv));
  ASSERT_NE(convMenu, nullptr);
  ASSERT_TRUE(choose(convMenu, "home-conv-menu-rename-" + conv));
  ASSERT_TRUE(model.renamingConversation.peek().has_value());
  const orvek::RecentConversation back = *model.renamingConversation.peek();
  model.renameText.set(originalTitle);
  model.commitRename(back);
  EXPECT_TRUE(app.waitUntil([&] { return titleOf(conv) == originalTitle; }, platform::seconds(60)));
}

}  // namespace
