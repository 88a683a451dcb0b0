// The home feed in fixture mode with both fixture accounts in view: the sidebar lists both accounts' VMs and their
// conversations, and opening a conversation fills the detail pane.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestHooks.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Root/ContentView.h"
#include "App/Root/OrvekApp.h"
#include "App/Shell/Windows.h"
#include "App/SignIn/AuthManager.h"
#include "App/UITest/UITestDriver.h"
#include "Platform/Net/Keychain.h"
#include "Platform/UserDefaults.h"
#include "App/Services/AppServices.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

namespace {

// The sidebar row that shows `conversationID`: a feed row, a chat beneath its VM or an archived row.
int homeFeedConversationRow(orvek::HomeFeedSidebarListView* list, const std::string& conversationID) {
  auto& rows = list->listModel();
  for (int i = 0; i < rows.rowCount(); ++i) {
    const auto* item = rows.itemAt(i);
    const auto* conversation = item ? item->asConversation() : nullptr;
    if (conversation && conversation->conversationID == conversationID) return i;
    const auto* row = rows.rowAt(i);
    if (row && row->conversation && row->conversation->conversationID == conversationID) return i;
  }
  return -1;
}

QString homeFeedVMRowName(const std::string& vmName) { return QString::fromStdString("home-row-vm-" + vmName); }

// Forgets the tabs every window saved, so the next test's windows start without them.
void homeFeedUITestForgetTabs() {
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
    if (key.rfind("macTabs.", 0) == 0) defaults.removeObject(key);
  }
}

TEST(HomeFeedUITest, BothAccountsListedAndAConversationOpensInTheDetailPane) {
  // Both fixture accounts, all of them in view.
  orvek::uitest::appServices().defaults().set(orvek::AuthManager::viewingAllAccountsKey, true);
  {
    orvek::uitest::UITestDriver app({"-UITestMultiAccount", "1"});
    app.window().resize(1200, 760);
    orvek::HomeFeedView* feed = nullptr;
    auto loaded = [&] {
      auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
      feed = root ? (root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr) : nullptr;
      if (!feed || !feed->shell()) return false;
      const auto& owners = feed->model().loading().vmAccountIDs.get();
      std::set<std::string> accounts;
      for (const auto& [vm, account] : owners) accounts.insert(account);
      return accounts.size() == 2 && !feed->model().loading().isLoading.get();
    };
    const bool ready = app.waitUntil(loaded, platform::seconds(600));
    if (!ready) {
      app.savePicture("home-feed-two-accounts-missing");
      ADD_FAILURE() << "feed " << (feed != nullptr) << " scope " << (feed ? feed->model().accountScopeKey() : "")
                    << " owners " << (feed ? feed->model().loading().vmAccountIDs.get().size() : 0) << " vms "
                    << (feed ? feed->model().loading().allVMs.get().size() : 0) << " loading "
                    << (feed && feed->model().loading().isLoading.get()) << " error "
                    << (feed ? feed->model().loading().error.get().value_or("-") : "") << " contexts "
                    << (feed ? feed->model().loading().allAccountContexts.get().size() : 0) << " refresh "
                    << (feed ? feed->model().loading().refreshGate.get().generation : 0) << " cache "
                    << (feed ? feed->model().loading().cacheReloadGate.get().generation : 0) << " loaded "
                    << (feed ? feed->model().loading().loadedScopeID.get().value_or("-") : "") << " active "
                    << (feed && feed->model().auth() ? feed->model().auth()->activeID().value_or("-") : "");
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(feed->model().accountScopeKey().rfind("all:", 0), 0u);

    auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
    ASSERT_NE(list, nullptr);
    // The mode is remembered between launches; the VM rows are the VMs mode's.
    ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
    ASSERT_TRUE(app.waitUntil([&] { return list->rowNamed(homeFeedVMRowName("fixture-alpha")) >= 0; }));
    EXPECT_GE(list->rowNamed(homeFeedVMRowName(orvek::uitest::fixtureEnv().workVMName())), 0);
    app.savePicture("home-feed-two-accounts");

    // A conversation row opens its conversation in a tab, and the detail pane shows it.
    const auto& feedItems = feed->model().loading().feed.get();
    const orvek::RecentConversation* conversation = nullptr;
    for (const auto& item : feedItems) {
      if (const auto* c = item.asConversation(); c && c->vmName == "fixture-alpha") conversation = c;
    }
    ASSERT_NE(conversation, nullptr);
    const std::string conversationID = conversation->conversationID;
    // The VMs mode keeps chats folded under their VM rows; the conversations mode lists each as a row.
    ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
    ASSERT_TRUE(app.waitUntil([&] { return homeFeedConversationRow(list, conversationID) >= 0; }));
    const int row = homeFeedConversationRow(list, conversationID);
    list->scrollTo(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
    ASSERT_TRUE(app.waitUntil([&] {
      const auto& opened = feed->model().routing().openedVMBox.value.get();
      return opened && opened->conversationID == conversationID;
    }));
    EXPECT_EQ(feed->model().routing().openedVMBox.value.get()->accountID, std::string("uitest-fixture-account"));
    ASSERT_TRUE(app.waitUntil([&] {
      // The title reads the VM's emoji, then its name.
      auto* title = app.find<QLabel>(QStringLiteral("vm-detail-title"));
      return title && title->isVisible() && title->text().endsWith(QStringLiteral(" fixture-alpha"));
    }));
    EXPECT_EQ(app.find(QStringLiteral("empty-detail-title"))->isVisible(), false);
    app.savePicture("home-feed-conversation-open");
  }
  orvek::uitest::appServices().defaults().removeObject(orvek::AuthManager::viewingAllAccountsKey);
  homeFeedUITestForgetTabs();
}

}  // namespace
