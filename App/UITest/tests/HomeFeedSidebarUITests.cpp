// The home feed's sidebar in fixture mode with both fixture accounts in view: the search field narrows the list
// once its pause has passed on the virtual clock and Escape brings every row back, the sort-and-filter menu narrows
// the list to one VM and "Clear all filters" undoes it, a conversation row opens in the detail pane, resting the
// pointer on a row offers its action, the title bar's account menu opens, and the bar's create and voice buttons
// start a new chat and the voice screen.

#include <gtest/gtest.h>

#include <QtCore/QEvent>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <set>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestHooks.h"
#include "App/HomeFeed/HomeFeedAccountMenuButton.h"
#include "App/HomeFeed/HomeFeedSidebarHeader.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/EmojiImages.h"
#include "App/Root/ContentView.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Root/OrvekApp.h"
#include "App/Shell/Windows.h"
#include "App/SignIn/AuthManager.h"
#include "App/UITest/UITestDriver.h"
#include "HomeFeedUITestSupport.h"
#include "SchemeSwitchSupport.h"
#include "Platform/Net/Keychain.h"
#include "Platform/UserDefaults.h"
#include "App/Services/AppServices.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

namespace {

using orvek::uitest::UITestDriver;

// The VM names of the list's rows, feed rows and chats beneath them alike.
std::set<std::string> sidebarUITestVMsShown(orvek::HomeFeedSidebarListView* list) {
  std::set<std::string> names;
  auto& rows = list->listModel();
  for (int i = 0; i < rows.rowCount(); ++i) {
    if (const auto* item = rows.itemAt(i)) names.insert(orvek::sidebarItemVMName(*item));
  }
  return names;
}

// The menu entry titled `title`, looked for in submenus too.
QAction* sidebarUITestMenuAction(QMenu* menu, const QString& title) {
  for (auto* action : menu->actions()) {
    if (action->text() == title) return action;
    if (action->menu()) {
      if (auto* inner = sidebarUITestMenuAction(action->menu(), title)) return inner;
    }
  }
  return nullptr;
}

void sidebarUITestSaveMenu(QMenu* menu, const std::string& name) {
  std::filesystem::create_directories(orvek::uitest::picturesFolder());
  menu->grab().save(QString::fromStdString((orvek::uitest::picturesFolder() / (name + ".png")).string()));
}

// Forgets the tabs every window saved, so the next test's windows start without them.
void sidebarUITestForgetTabs() {
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
    if (key.rfind("macTabs.", 0) == 0) defaults.removeObject(key);
  }
}

class HomeFeedSidebarUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both fixture accounts, all of them in view.
    orvek::uitest::appServices().defaults().set(orvek::AuthManager::viewingAllAccountsKey, true);
  }

  void TearDown() override {
    orvek::uitest::appServices().defaults().removeObject(orvek::AuthManager::viewingAllAccountsKey);
    sidebarUITestForgetTabs();
  }

  // Waits for the feed of both accounts; null when it never came.
  orvek::HomeFeedView* loadedFeed(UITestDriver& app) {
    orvek::HomeFeedView* feed = nullptr;
    auto loaded = [&] {
      auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
      feed = root ? (root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr) : nullptr;
      if (!feed || !feed->shell()) return false;
      std::set<std::string> accounts;
      for (const auto& [vm, account] : feed->model().loading().vmAccountIDs.get()) accounts.insert(account);
      return accounts.size() == 2 && !feed->model().loading().isLoading.get();
    };
    return app.waitUntil(loaded, platform::seconds(600)) ? feed : nullptr;
  }

};

TEST_F(HomeFeedSidebarUITest, SearchFilterAndOpenFromTheSidebar) {
  UITestDriver app({"-UITestMultiAccount", "1"});
  app.window().resize(1200, 760);
  auto* feed = loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  homefeedui::usePaintedRows(feed);
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(sidebar, nullptr);
  ASSERT_NE(list, nullptr);
  // The mode is remembered between launches; search and filters below are the VMs mode's.
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  const std::string alpha = "fixture-alpha";
  const std::string work = orvek::uitest::fixtureEnv().workVMName();
  ASSERT_TRUE(app.waitUntil([&] {
    const auto shown = sidebarUITestVMsShown(list);
    return shown.contains(alpha) && shown.contains(work);
  }));
  app.savePicture("home-sidebar-all");

  // Search: the typed text narrows the list only after the pause; Escape clears it and every VM is back.
  if (!sidebar->header()->searchField()->isVisible()) {
    ASSERT_TRUE(app.click(QStringLiteral("home-search-button")));
  }
  ASSERT_TRUE(app.type(QStringLiteral("home-search-field"), QStringLiteral("alpha")));
  EXPECT_EQ(feed->model().sidebar().searchQuery.get(), "alpha");
  EXPECT_TRUE(sidebarUITestVMsShown(list).contains(work)) << "the list changed before the pause";
  ASSERT_TRUE(app.waitUntil([&] { return feed->model().sidebar().debouncedSearchQuery.get() == "alpha"; }));
  ASSERT_TRUE(app.waitUntil([&] {
    const auto shown = sidebarUITestVMsShown(list);
    return shown.contains(alpha) && !shown.contains(work);
  }));
  app.savePicture("home-sidebar-search");
  ASSERT_TRUE(app.key(QStringLiteral("home-search-field"), Qt::Key_Escape));
  ASSERT_TRUE(app.waitUntil([&] {
    const auto shown = sidebarUITestVMsShown(list);
    return feed->model().sidebar().searchQuery.get().empty() && shown.contains(alpha) && shown.contains(work);
  }));

  // Filter: the work VM's tag chosen in the sort-and-filter menu leaves only that VM and tints the button.
  auto* filterButton = sidebar->header()->filterButton();
  QMenu* menu = filterButton->describedMenu().menu();
  // Opens the menu with a click, as the user does, and chooses the entry titled `title`.
  auto choose = [&](const QString& title, const std::string& picture) {
    if (!app.click(QStringLiteral("home-filters")) || !app.waitUntil([&] { return menu->isVisible(); })) return false;
    if (!picture.empty()) sidebarUITestSaveMenu(menu, picture);
    QAction* action = sidebarUITestMenuAction(menu, title);
    if (action) action->trigger();
    menu->close();
    return action != nullptr;
  };
  ASSERT_TRUE(choose(QStringLiteral("#work"), "home-sidebar-filter-menu"));
  ASSERT_TRUE(app.waitUntil([&] {
    const auto shown = sidebarUITestVMsShown(list);
    return shown.contains(work) && !shown.contains(alpha);
  }));
  EXPECT_TRUE(feed->model().isAnyFilterActive());
  EXPECT_TRUE(filterButton->active());
  app.savePicture("home-sidebar-filtered");

  ASSERT_TRUE(choose(QStringLiteral("Clear all filters"), ""));
  ASSERT_TRUE(app.waitUntil([&] {
    const auto shown = sidebarUITestVMsShown(list);
    return shown.contains(work) && shown.contains(alpha);
  }));
  EXPECT_FALSE(feed->model().isAnyFilterActive());
  EXPECT_FALSE(filterButton->active());

  // Open: in the conversations mode a click on one of alpha's conversations opens it, and the detail pane shows
  // its VM.
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  ASSERT_TRUE(app.waitUntil([&] { return feed->model().isConversationsMode(); }));
  app.settle();
  app.savePicture("home-sidebar-conversations");
  int row = -1;
  std::string conversationID;
  auto& rows = list->listModel();
  for (int i = 0; i < rows.rowCount() && row < 0; ++i) {
    const auto* item = rows.itemAt(i);
    const auto* conversation = item ? item->asConversation() : nullptr;
    const auto* sidebarRow = rows.rowAt(i);
    if (!conversation && sidebarRow && sidebarRow->conversation) conversation = &*sidebarRow->conversation;
    if (conversation && conversation->vmName == alpha) {
      row = i;
      conversationID = conversation->conversationID;
    }
  }
  ASSERT_GE(row, 0) << "no conversation of " << alpha << " in the sidebar";
  const QModelIndex index = list->model()->index(row, 0);
  list->scrollTo(index);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& opened = feed->model().routing().openedVMBox.value.get();
    return opened && opened->conversationID == conversationID;
  }));
  ASSERT_TRUE(app.waitUntil([&] {
    auto* title = app.find<QLabel>(QStringLiteral("vm-detail-title"));
    return title && title->isVisible() && title->text().endsWith(QString::fromStdString(alpha));
  }));
  app.savePicture("home-sidebar-conversation-open");

  // Resting the pointer on the row offers its action at the trailing end: archiving the conversation. The row is
  // found again by its conversation (the list may have ordered itself anew since the click) and the pointer rests
  // where it is now.
  auto rowOf = [&](const std::string& id) {
    for (int i = 0; i < rows.rowCount(); ++i) {
      const auto* item = rows.itemAt(i);
      const auto* conversation = item ? item->asConversation() : nullptr;
      const auto* sidebarRow = rows.rowAt(i);
      if (!conversation && sidebarRow && sidebarRow->conversation) conversation = &*sidebarRow->conversation;
      if (conversation && conversation->conversationID == id) return i;
    }
    return -1;
  };
  const QString archiveName = QString::fromStdString("home-conv-swipe-archive-" + conversationID);
  QPoint rest;
  ASSERT_TRUE(app.waitUntil([&] {
    const int now = rowOf(conversationID);
    if (now < 0) return false;
    const QPoint at = list->visualRect(list->model()->index(now, 0)).center();
    if (at != rest) {
      rest = at;
      QTest::mouseMove(list->viewport(), rest);
    }
    auto* button = app.find<QToolButton>(archiveName);
    return button && button->isVisible();
  })) << "no archive action on the row of " << conversationID;
  app.savePicture("home-sidebar-row-action");

  // The title bar's account menu shows the stacked avatars of both accounts and names them in its label.
  auto* accountMenu = app.find<orvek::HomeFeedAccountMenuButton>(QStringLiteral("home-account-menu"));
  ASSERT_NE(accountMenu, nullptr);
  EXPECT_EQ(accountMenu->accessibleName(), "Account menu, All Accounts");
  EXPECT_NE(accountMenu->avatar(), nullptr);
  // (A click would run the menu in a nested loop; it is popped up where the button would show it.)
  accountMenu->accountMenu()->popup(accountMenu->mapToGlobal(QPoint(0, accountMenu->height())));
  ASSERT_TRUE(app.waitUntil([&] { return accountMenu->accountMenu()->isVisible(); }));
  sidebarUITestSaveMenu(accountMenu->accountMenu(), "home-account-menu-open");
  accountMenu->accountMenu()->close();

  // In the conversations mode the bar's create button is "New Chat": a new chat on the selected tab's VM opens in
  // a new tab.
  const auto tabsBefore = feed->model().workspace().tabs().tabs().size();
  ASSERT_TRUE(app.click(QStringLiteral("home-create-button")));
  ASSERT_TRUE(app.waitUntil([&] { return feed->model().workspace().tabs().tabs().size() == tabsBefore + 1; }));
  const auto& opened = feed->model().routing().openedVMBox.value.get();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->vmName, alpha);
  EXPECT_EQ(opened->conversationID, std::nullopt);

  // With both accounts in view the bar's voice button first asks which account; the pick opens the voice screen,
  // and closing it ends the voice start.
  ASSERT_TRUE(app.click(QStringLiteral("home-voice-button")));
  QMenu* picker = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    picker = app.find<QMenu>(QStringLiteral("home-account-picker"));
    return picker && picker->isVisible();
  }));
  sidebarUITestSaveMenu(picker, "home-sidebar-voice-account-picker");
  QAction* firstAccount = nullptr;
  for (auto* action : picker->actions()) {
    if (!action->isSeparator() && action->isEnabled() && !firstAccount) firstAccount = action;
  }
  ASSERT_NE(firstAccount, nullptr);
  firstAccount->trigger();
  picker->close();
  ASSERT_TRUE(app.waitUntil([&] { return sidebar->voiceScreen() && sidebar->voiceScreen()->isVisible(); }));
  app.savePicture("home-sidebar-voice");
  sidebar->voiceScreen()->reject();
  ASSERT_TRUE(app.waitUntil([&] { return !feed->model().actions().voiceProvider.get().has_value(); }));
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
}

}  // namespace

// A change of scheme while a filter chip shows: the chip's tint takes the new accent.
TEST_F(HomeFeedSidebarUITest, TheFilterChipsFollowASchemeChange) {
  UITestDriver app({"-UITestMultiAccount", "1"});
  app.window().resize(1200, 760);
  auto* feed = loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  feed->model().sidebar().filterVMNames.set({"fixture-alpha"});
  QWidget* chip = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* w : app.window().findChildren<QWidget*>()) {
      if (w->objectName().startsWith(QStringLiteral("home-filter-chip-")) && w->isVisible()) chip = w;
    }
    return chip != nullptr;
  }));
  app.settle();
  // Inside the rounded end, before the label; behind it, the row the chips sit in.
  schemeswitch::expectFillFollows(app, chip, {3, chip->height() / 2}, orvek::ColorRole::selection, 1.0,
                                  {-3, chip->height() / 2}, "the filter chip");
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::dark));
  app.settle();
  app.savePicture("home-sidebar-chips-switched-dark");
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::light));
  app.settle();
  feed->model().sidebar().filterVMNames.set({});
}

// The Small size shows a conversation's preview as the text its message reads, without Markdown's markers (the
// last message links "[Orvek docs](https://…)"); the row being renamed shows the same; and the sort-and-filter
// menu's entries all carry their icons.
TEST_F(HomeFeedSidebarUITest, TheSmallSizeShowsPreviewsAsPlainText) {
  UITestDriver app;
  app.window().resize(900, 700);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  auto* list = sidebar->list();
  const std::string conv = "conv-alpha-1";
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, conv));
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  QMenu* menu = sidebar->header()->filterButton()->describedMenu().menu();
  ASSERT_TRUE(app.click(QStringLiteral("home-filters")));
  ASSERT_TRUE(app.waitUntil([&] { return menu->isVisible(); }));
  for (const char* title : {"Tiny", "Small", "Medium", "Full", "Any", "Running", "Idle", "Unread"}) {
    QAction* entry = sidebarUITestMenuAction(menu, QString::fromLatin1(title));
    ASSERT_NE(entry, nullptr) << title;
    EXPECT_FALSE(entry->icon().isNull()) << title << " has no icon";
  }
  sidebarUITestSaveMenu(menu, "home-sidebar-size-menu");
  sidebarUITestMenuAction(menu, QStringLiteral("Small"))->trigger();
  menu->close();
  QString preview;
  ASSERT_TRUE(app.waitUntil([&] {
    const int row = homefeedui::feedRow(list, conv);
    if (row < 0) return false;
    preview = list->listModel().data(list->listModel().index(row), Qt::AccessibleDescriptionRole).toString();
    return preview.contains(QStringLiteral("Orvek docs"));
  }, platform::seconds(20))) << preview.toStdString();
  EXPECT_TRUE(preview.contains(QStringLiteral("The Orvek docs cover the rest."))) << preview.toStdString();
  for (const char* marker : {"[", "](", "**", "```"}) {
    EXPECT_FALSE(preview.contains(QLatin1String(marker))) << marker << " in " << preview.toStdString();
  }
  app.savePicture("home-sidebar-small-previews");

  // Renaming the row keeps its preview as the row shows it.
  QMenu* rowMenu = homefeedui::openRowMenu(app, sidebar, homefeedui::feedRow(list, conv));
  ASSERT_NE(rowMenu, nullptr);
  ASSERT_TRUE(homefeedui::choose(rowMenu, "home-conv-menu-rename-" + conv));
  ASSERT_TRUE(app.waitUntil([&] { return feed->model().actions().renamingConversation.peek().has_value(); }));
  app.settle();
  const int renamed = homefeedui::feedRow(list, conv);
  ASSERT_GE(renamed, 0);
  EXPECT_EQ(list->listModel().data(list->listModel().index(renamed), Qt::AccessibleDescriptionRole).toString(), preview);
  app.savePicture("home-sidebar-small-rename");
  feed->model().cancelRename();
  feed->model().storedDefaults().setConversationDensity(orvek::ConversationFeedDensity::small);
}

namespace {

// The rows of the sidebar list in the first picture of it that shows any: the rows' object names in order, taken as
// the list's viewport is about to paint them (an application-wide event filter, so the list's very first paint is
// seen however early the list is made).
class FirstPaintedSidebarRows : public QObject {
 public:
  FirstPaintedSidebarRows() { qApp->installEventFilter(this); }
  ~FirstPaintedSidebarRows() override { qApp->removeEventFilter(this); }
  const std::vector<std::string>& rows() const { return rows_; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && rows_.empty()) {
      auto* list = dynamic_cast<orvek::HomeFeedSidebarListView*>(watched->parent());
      if (list && watched == list->viewport() && list->isVisible()) rows_ = sidebarRowNames(list);
    }
    return false;
  }

  static std::vector<std::string> sidebarRowNames(orvek::HomeFeedSidebarListView* list) {
    std::vector<std::string> names;
    auto* rows = list->model();
    for (int i = 0; i < rows->rowCount(); ++i) {
      names.push_back(
          rows->data(rows->index(i, 0), orvek::HomeFeedSidebarListModel::kObjectNameRole).toString().toStdString());
    }
    return names;
  }

 private:
  std::vector<std::string> rows_;
};

// A launch with nothing shown before: the list's first picture with rows holds the rows it settles on, in their
// order, rather than the VM list's rows that move (or come in above them) once the VMs' conversation lists are in.
void expectFirstListPictureSettled(const std::vector<std::string>& switches, bool allAccounts) {
  auto& defaults = orvek::uitest::appServices().defaults();
  if (allAccounts) defaults.set(orvek::AuthManager::viewingAllAccountsKey, true);
  FirstPaintedSidebarRows first;
  {
    UITestDriver app(switches);
    app.window().resize(1200, 760);
    orvek::HomeFeedView* feed = nullptr;
    const bool loaded = app.waitUntil([&] {
      auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
      feed = root ? (root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr) : nullptr;
      if (!feed || !feed->shell() || feed->model().loading().isLoading.get() ||
          feed->model().loading().feed.get().empty() || first.rows().empty()) {
        return false;
      }
      std::set<std::string> accounts;
      for (const auto& [vm, account] : feed->model().loading().vmAccountIDs.get()) accounts.insert(account);
      return !allAccounts || accounts.size() == 2;
    }, platform::seconds(600));
    EXPECT_TRUE(loaded);
    app.settle();
    auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
    EXPECT_NE(list, nullptr);
    if (loaded && list) {
      app.savePicture(std::string("home-sidebar-first-picture-") + (allAccounts ? "all" : "one"));
      const auto settled = FirstPaintedSidebarRows::sidebarRowNames(list);
      EXPECT_GE(settled.size(), 2u);
      EXPECT_EQ(first.rows(), settled);
    }
  }
  defaults.removeObject(orvek::AuthManager::viewingAllAccountsKey);
  sidebarUITestForgetTabs();
}

}  // namespace

TEST(HomeFeedSidebarFirstPictureUITest, TheListIsFirstDrawnWithTheRowsItKeepsInTheirOrder) {
  expectFirstListPictureSettled({}, false);
}

TEST(HomeFeedSidebarFirstPictureUITest, WithBothAccountsInViewTheListIsFirstDrawnWithTheRowsItKeeps) {
  expectFirstListPictureSettled({"-UITestMultiAccount", "1"}, true);
}

TEST(HomeFeedSidebarFirstPictureUITest, TheVMEmojiTableIsDrawnAheadOffTheMainThread) {
  // The list draws every VM emoji ahead of need once its rows show; the main thread draws only the emoji it shows,
  // and leaves the rest of the table to the pool, so the launch's first pictures do not wait behind it.
  orvek::EmojiImages::forgetDrawn();
  const int before = orvek::EmojiImages::drawnCount();
  UITestDriver app;
  app.window().resize(1200, 760);
  orvek::HomeFeedSidebarListView* list = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
    return list && list->isVisible() && list->model()->rowCount() >= 2 && !list->emojiPreparedPending();
  }, platform::seconds(600)));
  EXPECT_LT(orvek::EmojiImages::drawnCount() - before, 2 * list->model()->rowCount())
      << "the main thread drew emoji that no row shows";
}
