// The home feed installed in a real main window (offscreen): the tab actions, hooks, app notifications, pending
// push, subscription store and sheets it wires each take effect exactly once.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>

#include <filesystem>

#include "App/Account/Sheets/AccountSheets.h"
#include "App/Account/Push.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/Shell/Windows.h"
#include "HomeFeedServerSupport.h"
#include "Platform/NotificationCenter.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

std::filesystem::path wiringScreensFolder() {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  return std::filesystem::path(binary && *binary ? binary : ".") / "screens";
}

int wiringVisibleSheets(const char* objectName) {
  int count = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(top) && top->isVisible() && top->objectName() == QLatin1String(objectName)) ++count;
  }
  return count;
}

class HomeFeedViewWiring : public feedtest::HomeFeedFixture {
 protected:
  HomeFeedViewWiring() {
    pushRouter.pendingRouted.reset();
    registry.applicationState = [] { return ApplicationState{}; };
    registry.makeContent = [this]() -> QWidget* {
      return makeWorkspace("a", &view, [](HomeFeedModel& model) { model.environment().followStreams = false; });
    };
  }
  ~HomeFeedViewWiring() override {
    // The windows go first, then what their ends cancelled finishes while this test's clock lives.
    registry.discardAllForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vs.runUntilIdle();
    pushRouter.pendingRouted.reset();
  }

  // Opens the window with the feed of account "a" and lets its first load finish.
  HomeFeedModel& openFeedWindow() {
    window = registry.openWindow();
    vs.runUntilIdle();
    EXPECT_NE(view, nullptr);
    settle([&] { return !view->model().loading().isLoading.peek(); });
    vs.runUntilIdle();
    return view->model();
  }

  platform::UserDefaults& registryDefaults = platform::UserDefaults::suite("feed-view-wiring-windows");
  Windows registry{platform::AppContext({.scheduler = &vs, .standardDefaults = &registryDefaults}), eventMonitors};
  MainWindow* window = nullptr;
  HomeFeedView* view = nullptr;
};

}  // namespace

// A closed feed window keeps no hold on the account's sign-in: what the feed watched it through goes with the feed.
TEST_F(HomeFeedViewWiring, AClosedFeedWindowLetsGoOfTheSignIn) {
  server.addVM("dev", tokenOf("a"));
  signIn({"a"}, "a");
  const auto openAndClose = [&] {
    openFeedWindow();
    registry.discardAllForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vs.runUntilIdle();
    view = nullptr;
    return auth.use_count();
  };
  const long afterFirst = openAndClose();
  EXPECT_EQ(openAndClose(), afterFirst) << "a closed window still held the sign-in";
}

TEST_F(HomeFeedViewWiring, TabActionsAndHooksOpenOneTabEach) {
  server.addVM("dev", tokenOf("a"));
  signIn({"a"}, "a");
  auto& model = openFeedWindow();
  ASSERT_EQ(model.workspace().tabs().tabCount(), 0);

  auto& handlers = model.workspace().tabActionsBox->handlers;
  ASSERT_TRUE(handlers && handlers->openKind);
  handlers->openKind(TabKind::terminal, "dev", std::string("a"), std::nullopt);
  EXPECT_EQ(model.workspace().tabs().tabCount(), 1) << "opening by kind opens one tab";
  ASSERT_TRUE(model.workspace().titleBar.onNewTab);
  model.workspace().titleBar.onNewTab();
  vs.runUntilIdle();
  EXPECT_EQ(model.workspace().tabs().tabCount(), 2);
  ASSERT_TRUE(model.workspace().titleBar.tabActions.peek().has_value());
  EXPECT_TRUE(model.workspace().deck.onEvict);
  EXPECT_TRUE(model.workspace().deck.shownConversation);

  std::filesystem::create_directories(wiringScreensFolder());
  ASSERT_NE(window->window(), nullptr);
  window->window()->grab().save(QString::fromStdString((wiringScreensFolder() / "home-feed-wired-window.png").string()));
}

TEST_F(HomeFeedViewWiring, AppNotificationsAreObservedOnceAndThePendingPushOpensOnScreen) {
  server.addVM("dev", tokenOf("a"));
  signIn({"a"}, "a");
  pushRouter.pendingRouted = PushRouter::RoutedRequest{{"dev", std::string("c7"), std::nullopt, std::nullopt},
                                                                 std::nullopt};
  auto& model = openFeedWindow();
  settle([&] { return model.workspace().tabs().tabCount() > 0; });
  vs.runUntilIdle();
  EXPECT_EQ(pushRouter.pendingRouted, std::nullopt);
  ASSERT_EQ(model.workspace().tabs().tabCount(), 1);
  EXPECT_EQ(model.workspace().tabs().tabs().front().conversationID, std::string("c7"));

  // One wake: one refresh of the VM list.
  auto vmListRequests = [&] {
    const auto execs = server.requestsFor("POST", "/exec");
    return std::count_if(execs.begin(), execs.end(), [](const auto& r) { return r.body == "ls --json"; });
  };
  const auto before = vmListRequests();
  platform::NotificationCenter::defaultCenter().post(ChatWakeResync::didWakeResyncNotification());
  vs.runUntilIdle();
  settle([&] {
    const auto& tasks = model.handlerTasks();
    return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.isFinished(); });
  });
  vs.runUntilIdle();
  EXPECT_EQ(vmListRequests(), before + 1);
}

TEST_F(HomeFeedViewWiring, TheStoreIsPreparedAndToolSheetsShowWhileTheirFlagIsUp) {
  signIn({"a"}, "a");
  auto& model = openFeedWindow();
  EXPECT_NE(model.routing().storeKit.peek(), nullptr);

  model.workspace().present({presentations::about});
  vs.runUntilIdle();
  EXPECT_EQ(wiringVisibleSheets("home-sheet-about"), 1);
  model.workspace().dismiss(presentations::about);
  vs.runUntilIdle();
  EXPECT_EQ(wiringVisibleSheets("home-sheet-about"), 0);

  model.workspace().present({presentations::subscribe});
  vs.runUntilIdle();
  EXPECT_EQ(wiringVisibleSheets("home-sheet-subscribe"), 1);
  // Closed by the user: the flag goes down.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QLatin1String("home-sheet-subscribe") && top->isVisible()) top->close();
  }
  vs.runUntilIdle();
  EXPECT_FALSE(model.workspace().isPresenting(presentations::subscribe));
}

// The title bar's links are those of the VMs with open tabs, as the VM list gives their addresses now: a VM whose
// agent moved gets its new link, a VM no longer listed none, a tab's VM that appears in the list its link.
TEST_F(HomeFeedViewWiring, TitleBarLinksFollowTheTabsAndTheVMList) {
  server.addVM("dev", tokenOf("a"));
  server.addVM("web", tokenOf("a"));
  server.addVM("idle", tokenOf("a"));
  signIn({"a"}, "a");
  auto& model = openFeedWindow();
  const auto base = server.baseURL();
  const auto& links = model.workspace().titleBar.vmWebLinks;
  EXPECT_TRUE(links.peek().empty()) << "no tabs, no links";
  for (const char* vm : {"dev", "web", "new"}) {
    Tab tab;
    tab.id = QUuid::createUuid();
    tab.accountID = "a";
    tab.vmName = vm;
    tab.kind = TabKind::terminal;
    model.workspace().tabs().openInNewTab(tab);
  }
  vs.runUntilIdle();
  QCoreApplication::processEvents();
  ASSERT_EQ(model.workspace().tabs().tabCount(), 3);
  using Links = std::map<std::string, VMWebLinks>;
  EXPECT_EQ(links.peek(), (Links{{"dev", VMWebLinks::make(base + "/vm/dev", base)},
                                 {"web", VMWebLinks::make(base + "/vm/web", base)}}));

  // The next list moves dev's agent, drops web and adds new.
  server.onRequest("POST", "/exec", [base](const testsupport::RecordedRequest& request) {
    if (request.body != "ls --json") return testsupport::HttpReply::text(404, "no route");
    auto record = [&](const std::string& name, const std::string& agent) {
      return R"({"vm_name":")" + name + R"(","ssh_dest":"d","status":"running","region":"eu","https_url":")" + base +
             R"(","drevan_url":")" + agent + R"(","tags":[]})";
    };
    const std::string withEmoji = R"({"vm_name":"idle","ssh_dest":"d","status":"running","region":"eu","emoji":"\u2b50",)"
                                  R"("https_url":")" + base + R"(","drevan_url":")" + base + R"(/vm/idle","tags":[]})";
    return testsupport::HttpReply::json(200, R"({"vms":[)" + record("dev", base + "/moved/dev") + "," + withEmoji + "," +
                                                 record("new", base + "/vm/new") + "]}");
  });
  const auto& emojis = model.workspace().titleBar.vmEmojis;
  EXPECT_TRUE(emojis.peek().empty()) << "no VM has an emoji yet";
  run(model.reload());
  vs.runUntilIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(links.peek(), (Links{{"dev", VMWebLinks::make(base + "/moved/dev", base)},
                                 {"new", VMWebLinks::make(base + "/vm/new", base)}}));
  // The emojis follow the VM list, and stay when only the tabs change.
  using Emojis = std::map<std::string, std::string>;
  EXPECT_EQ(emojis.peek(), (Emojis{{"idle", "\u2b50"}}));
  model.workspace().tabs().closeTab(model.workspace().tabs().tabs().front().id, false);
  vs.runUntilIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(emojis.peek(), (Emojis{{"idle", "\u2b50"}}));
}
