// What the feed opens for the rest of the app: routed pushes across accounts (two accounts sharing a VM name), a
// push waiting for the foreground, the recording-tab notice, and the fixture launch conversation.

#include <gtest/gtest.h>

#include "App/Networking/Net.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

class HomeFeedPushRouting : public feedtest::HomeFeedFixture {
 protected:
  HomeFeedPushRouting() { pushRouter.pendingRouted.reset(); }
  ~HomeFeedPushRouting() override { pushRouter.pendingRouted.reset(); }

  static PushRouter::Request pushRequest(const std::string& conversation) {
    return PushRouter::Request{"dev", conversation, std::nullopt, std::nullopt};
  }
  // Routes the request as the push router does, then lets the feed handle it.
  void routeAndOpen(HomeFeedModel& model, const PushRouter::Request& request, std::optional<std::string> account) {
    pushRouter.pendingRouted = PushRouter::RoutedRequest{request, account};
    run(model.openPushRequest(request, std::move(account)));
    vs.runUntilIdle();
  }
  static std::optional<Tab> shown(HomeFeedModel& model) {
    return model.workspace().tabs().selection() ? model.workspace().tabs().selectedTab() : std::nullopt;
  }
};

RecentFeedItem notificationsConversation(const std::string& vm, const std::string& id) {
  RecentConversation c;
  c.vmName = vm;
  c.conversationID = id;
  return RecentFeedItem::conversation(c);
}

}  // namespace

TEST_F(HomeFeedPushRouting, AllAccountsOpenThePushWithItsAccountOnASharedVMName) {
  server.addVM("dev", tokenOf("a"));
  server.addVM("dev", tokenOf("b"));
  auto model = reloadedModel({"a", "b"}, /*viewAll=*/true);

  struct Case {
    const char* name;
    std::optional<std::string> account;
    std::string conversation;
  };
  const Case cases[] = {
      {"the other account's VM of the same name", std::string("b"), "cb"},
      {"the window's own account", std::string("a"), "ca"},
      {"no account named", std::nullopt, "cn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    routeAndOpen(*model, pushRequest(c.conversation), c.account);
    auto tab = shown(*model);
    ASSERT_TRUE(tab.has_value());
    EXPECT_EQ(tab->vmName, "dev");
    EXPECT_EQ(tab->conversationID, c.conversation);
    if (c.account) {
      EXPECT_EQ(tab->accountID, c.account);  // without one, opening picks the VM's account
    }
    EXPECT_EQ(pushRouter.pendingRouted, std::nullopt);
    EXPECT_EQ(model->routing().pushGate.pending, std::nullopt);
  }

  // An account that is not signed in: nothing opens, and the request is taken so it cannot surface elsewhere.
  const auto before = shown(*model);
  routeAndOpen(*model, pushRequest("cx"), std::string("gone"));
  EXPECT_EQ(shown(*model), before);
  EXPECT_EQ(pushRouter.pendingRouted, std::nullopt);
}

TEST_F(HomeFeedPushRouting, OneAccountDropsPushesForAnotherAndInactiveWindowsLeaveThemPending) {
  signIn({"a", "b"}, "a");
  auto model = makeModel("a");

  // For the other account: dropped, and its pending request cleared.
  routeAndOpen(*model, pushRequest("cb"), std::string("b"));
  EXPECT_EQ(shown(*model), std::nullopt);
  EXPECT_EQ(pushRouter.pendingRouted, std::nullopt);

  // Without an account: opens here.
  routeAndOpen(*model, pushRequest("c1"), std::nullopt);
  ASSERT_TRUE(shown(*model).has_value());
  EXPECT_EQ(shown(*model)->conversationID, "c1");
  EXPECT_EQ(pushRouter.pendingRouted, std::nullopt);

  // The window's account is no longer the active one: left for the active account's window.
  auth->switchAccount("b");
  ASSERT_TRUE(settle([&] { return auth->activeID() == std::optional<std::string>("b"); }));
  routeAndOpen(*model, pushRequest("c2"), std::string("a"));
  EXPECT_EQ(shown(*model)->conversationID, "c1");
  ASSERT_TRUE(pushRouter.pendingRouted.has_value());
  EXPECT_EQ(pushRouter.pendingRouted->request.conversationID, "c2");
}

TEST_F(HomeFeedPushRouting, PushesWaitForTheForegroundAndOnlyTheNewestOpens) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->routing().scenePhase.set(HomeFeedModel::ScenePhase::background);
  routeAndOpen(*model, pushRequest("first"), std::nullopt);
  routeAndOpen(*model, pushRequest("second"), std::nullopt);
  EXPECT_EQ(shown(*model), std::nullopt);
  ASSERT_TRUE(model->routing().pushGate.pending.has_value());
  EXPECT_EQ(model->routing().pushGate.pending->conversationID, "second");

  model->routing().scenePhase.set(HomeFeedModel::ScenePhase::active);
  model->presentPushedTarget();
  EXPECT_EQ(model->routing().pushGate.pending, std::nullopt);
  vs.runUntilIdle();
  ASSERT_TRUE(shown(*model).has_value());
  EXPECT_EQ(shown(*model)->conversationID, "second");
  EXPECT_EQ(model->workspace().tabs().tabCount(), 1);
}

TEST_F(HomeFeedPushRouting, NotificationsOpenPushesAndSelectRecordingTabs) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->startObservingAppNotifications();
  auto& center = platform::NotificationCenter::defaultCenter();

  // Malformed: no request.
  center.post(PushRouter::openRequestRoutedNotification(), nullptr, {{"accountID", std::string("a")}});
  vs.runUntilIdle();
  EXPECT_EQ(shown(*model), std::nullopt);

  center.post(PushRouter::openRequestRoutedNotification(), nullptr,
              {{"request", pushRequest("c1")}, {"accountID", std::string("a")}});
  EXPECT_TRUE(settle([&] { return shown(*model).has_value(); }));
  EXPECT_EQ(shown(*model)->conversationID, "c1");
  EXPECT_EQ(shown(*model)->accountID, "a");

  // The recording tab: selected by its id; texts that are not tab ids, or ids of no tab here, change nothing.
  Tab other;
  other.id = newTabID();
  other.vmName = "dev";
  other.kind = TabKind::web;
  auto tabs = model->workspace().tabs().tabs();
  tabs.push_back(other);
  model->workspace().tabs().setTabs(tabs);
  const auto selected = model->workspace().tabs().selection();
  for (const std::string& bad : {std::string("not-a-uuid"), tabIDString(newTabID())}) {
    center.post("macShowRecordingTab", nullptr, {{"object", bad}});
    vs.runUntilIdle();
    EXPECT_EQ(model->workspace().tabs().selection(), selected) << bad;
  }
  center.post("macShowRecordingTab", nullptr, {{"object", tabIDString(other.id)}});
  vs.runUntilIdle();
  EXPECT_EQ(model->workspace().tabs().selection(), other.id);

  // Once the feed stops observing, nothing more is handled.
  model->stopObservingAppNotifications();
  center.post("macShowRecordingTab", nullptr, {{"object", tabIDString(tabs.front().id)}});
  vs.runUntilIdle();
  EXPECT_EQ(model->workspace().tabs().selection(), other.id);
}

TEST_F(HomeFeedPushRouting, PendingRoutedPushOpensWhenTheFeedComesOnScreen) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  pushRouter.pendingRouted = PushRouter::RoutedRequest{pushRequest("c7"), std::nullopt};
  model->openPendingRoutedPush();
  EXPECT_TRUE(settle([&] { return shown(*model).has_value(); }));
  EXPECT_EQ(shown(*model)->conversationID, "c7");
  EXPECT_EQ(pushRouter.pendingRouted, std::nullopt);
}

TEST_F(HomeFeedPushRouting, LaunchConversationOpensOnlyInFixtureModeAndOnce) {
  // The app's mark of the launch conversation, as its composition keeps it.
  services.fixture.launchConversationOpened = std::make_shared<bool>(false);
  const auto opened = [this] { return *services.fixture.launchConversationOpened; };
  signIn({"a"}, "a");
  auto model = makeModel("a");
  auto& defaults = platform::UserDefaults::standard();
  defaults.set("UITest.OpenConversation", std::string("c2"));
  model->loading().feed.set({notificationsConversation("dev", "c1")});

  // A stale fixture setting without the in-process fixture backend is not fixture mode.
  defaults.set("UITest.FixtureMode", true);
  model->loading().feed.set({notificationsConversation("dev", "c2")});
  model->openLaunchConversationIfRequested();
  EXPECT_EQ(shown(*model), std::nullopt);
  EXPECT_FALSE(opened());

  // The fixture backend hands its session configuration to the app's HTTP services.
  services.networking.net = Net::makeServices(services.platform, nullptr, {},
                                   [] { return platform::UrlSessionConfiguration::ephemeral(); });
  model->loading().feed.set({notificationsConversation("dev", "c1")});
  model->openLaunchConversationIfRequested();  // not in the feed yet
  EXPECT_EQ(shown(*model), std::nullopt);
  EXPECT_FALSE(opened());

  model->loading().feed.set({notificationsConversation("dev", "c1"), notificationsConversation("dev", "c2")});
  model->openLaunchConversationIfRequested();
  ASSERT_TRUE(shown(*model).has_value());
  EXPECT_EQ(shown(*model)->conversationID, "c2");
  EXPECT_TRUE(opened());

  // Never again in this app, in this window or another.
  model->workspace().tabs().closeTab(shown(*model)->id, false);
  auto second = makeModel("a");
  second->loading().feed.set({notificationsConversation("dev", "c2")});
  second->openLaunchConversationIfRequested();
  model->openLaunchConversationIfRequested();
  EXPECT_EQ(second->workspace().tabs().tabCount(), 0);
  EXPECT_EQ(model->workspace().tabs().tabCount(), 0);

  // Another app in the same process keeps its own mark: its window opens the conversation once too.
  AppServices otherApp = services;
  otherApp.fixture.launchConversationOpened = std::make_shared<bool>(false);
  HomeFeedInputs otherInputs = inputs("a");
  otherInputs.app = &otherApp;
  HomeFeedModel::Environment otherEnv;
  otherEnv.accountSession = [this](std::string id, std::shared_ptr<AuthManager> a) {
    return sessions.session(std::move(id), std::move(a));
  };
  HomeFeedModel other(nullptr, otherInputs, *this->defaults, std::move(otherEnv));
  other.loading().feed.set({notificationsConversation("dev", "c2")});
  other.openLaunchConversationIfRequested();
  ASSERT_TRUE(shown(other).has_value());
  EXPECT_EQ(shown(other)->conversationID, "c2");
  EXPECT_TRUE(*otherApp.fixture.launchConversationOpened);
  other.workspace().tabs().closeTab(shown(other)->id, false);
  other.openLaunchConversationIfRequested();
  EXPECT_EQ(other.workspace().tabs().tabCount(), 0);
}
