// The VM terminal screen against a scripted server list and recording transports: strip, mounted panes, sync
// passes, the close confirmation and what closing does to the model, the window's tabs and the server.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "App/Terminal/TerminalSessionPane.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalLiveness.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalScreen/TerminalSessionStrip.h"
#include "App/TerminalScreen/VMTerminalScreenHost.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "Platform/Logging.h"
#include "Platform/Net/UrlProtocolRegistry.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackWebSocketServer.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

class SilentBackend : public TerminalBackend {
 public:
  void setOnOutput(OutputHandler) override {}
  void setOnDisconnect(DisconnectHandler) override {}
  void connect() override { ++connects; }
  void close() override {}
  void send(const std::string&) override {}
  void resize(std::uint16_t, std::uint16_t) override {}
  QCoro::Task<bool> ping(platform::Duration) override { co_return true; }
  int connects = 0;
};

class VMTerminalViewTest : public ::testing::Test {
 protected:
  // Server closes never leave the process: the terminal host refuses every one, at once, so no close is still on its
  // way when the test (and the notification centre its closing task posts to) is gone.
  VMTerminalViewTest() { platform::UrlProtocolRegistry::registerProtocol(refuseAll_); }
  ~VMTerminalViewTest() override {
    settle();
    platform::UrlProtocolRegistry::unregisterProtocol(refuseAll_);
  }

  std::shared_ptr<platform::UrlProtocol> refuseAll_ = platform::UrlProtocol::make(
      [](const platform::UrlRequest&) { return true; },
      [](const platform::UrlRequest&, std::shared_ptr<platform::UrlProtocolClient> client) {
        client->didFail(platform::UrlError(platform::UrlErrorCode::cannotConnectToHost));
      });
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  platform::NotificationCenter center;
  platform::AppContext app{[this] {
    platform::AppContext::Services s;
    s.notificationCenter = &center;
    return s;
  }()};
  std::shared_ptr<VMTerminalSessions> sessions = std::make_shared<VMTerminalSessions>();
  std::optional<std::vector<std::string>> serverList;
  double listDelay = 0;
  bool listFails = false;  // the server list throws
  int listCalls = 0;
  int connects = 0;
  int announcements = 0;
  platform::ScopedObserver announced;
  TerminalSessionDirectory* directory = nullptr;

  std::unique_ptr<VMTerminalView> make(std::optional<TabActions> tabActions = std::nullopt, std::string vm = "dev") {
    announced = platform::ScopedObserver(
        center, center.addObserver(kTerminalSessionsChangedNotification, nullptr,
                                   platform::DeliveryQueue::postingThread,
                                   [this](const platform::Notification&) { ++announcements; }));
    VMTerminalScreenInputs in;
    in.app = app;
    in.vmName = std::move(vm);
    in.sessions = sessions;
    // No web session: every server close fails.
    in.webSession = []() -> QCoro::Task<VMWebSession> { throw std::runtime_error("no session"); };
    in.listSessions = [this]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
      ++listCalls;
      if (listFails) throw std::runtime_error("list refused");
      const double delay = listDelay;
      auto list = serverList;
      if (delay > 0) co_await platform::sleep(platform::seconds(delay));
      co_return list;
    };
    in.tabActions = std::move(tabActions);
    in.directory = directory;
    auto factories = std::make_shared<TerminalBackendFactories>();
    factories->backend = [this](const std::string&, const std::string&, TerminalViewModel::AuthProvider,
                                std::optional<TerminalGrid>) {
      ++connects;
      return std::shared_ptr<TerminalBackend>(std::make_shared<SilentBackend>());
    };
    in.backends = factories;
    auto view = std::make_unique<VMTerminalView>(std::move(in));
    view->resize(700, 420);
    return view;
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      vs.runUntilIdle();
      testsupport::pumpPending();
    }
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& t : sessions->tabs.peek()) out.push_back(t->name.peek());
    return out;
  }
};

TEST_F(VMTerminalViewTest, FirstAppearanceAddsASessionSyncsAndConnectsIt) {
  serverList = std::vector<std::string>{};
  auto view = make();
  view->show();
  settle();
  ASSERT_EQ(names(), std::vector<std::string>{"mac-1"});
  EXPECT_FALSE(sessions->needsSync.peek());
  EXPECT_GE(view->completedSyncPasses(), 1);  // appearing, and the window becoming active
  EXPECT_EQ(connects, 1);
  EXPECT_TRUE(view->strip()->isHidden());  // one session: no strip

  // The server lists a second session: it is adopted, the strip appears, and it has no pane until shown.
  serverList = std::vector<std::string>{"mac-1", "mac-2"};
  center.post(kTerminalSessionsChangedNotification, nullptr, {{"object", std::string("dev")}});
  settle();
  ASSERT_EQ(names(), (std::vector<std::string>{"mac-1", "mac-2"}));
  EXPECT_FALSE(view->strip()->isHidden());
  const auto second = sessions->tabs.peek()[1];
  EXPECT_EQ(view->pane(second->id), nullptr);
  view->openSession(second);
  settle();
  ASSERT_NE(view->pane(second->id), nullptr);
  view->openSession(sessions->tabs.peek()[0]);
  settle();
  EXPECT_NE(view->pane(second->id), nullptr);  // kept while another is shown
  EXPECT_EQ(view->mountedTabs().size(), 2u);

  // Another VM's announcement starts no pass.
  const int passes = view->completedSyncPasses();
  center.post(kTerminalSessionsChangedNotification, nullptr, {{"object", std::string("prod")}});
  settle();
  EXPECT_EQ(view->completedSyncPasses(), passes);
}

TEST_F(VMTerminalViewTest, ANewerPassCancelsTheOneStillFetching) {
  serverList = std::vector<std::string>{"mac-1", "mac-7"};
  listDelay = 1;
  auto view = make();
  view->show();
  settle();
  listDelay = 0;
  serverList = std::vector<std::string>{"mac-1"};
  view->startSync();
  settle();
  vs.advance(2.0);
  settle();
  // Only the newest pass applied its list: mac-7 never appears.
  EXPECT_EQ(view->completedSyncPasses(), 1);
  EXPECT_EQ(names(), std::vector<std::string>{"mac-1"});
  EXPECT_GE(listCalls, 2);
}

// A server list that cannot be read leaves the tabs as they are, and says why in the log.
TEST_F(VMTerminalViewTest, AnUnreadableServerListKeepsTheTabsAndIsLogged) {
  serverList = std::vector<std::string>{};
  auto view = make();
  view->show();
  settle();
  ASSERT_EQ(names(), std::vector<std::string>{"mac-1"});
  const int passes = view->completedSyncPasses();
  listFails = true;
  platform::LogCapture capture;
  view->startSync();
  settle();
  EXPECT_EQ(names(), std::vector<std::string>{"mac-1"});
  EXPECT_GT(view->completedSyncPasses(), passes);
  const auto messages = capture.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "listTerminalSessions failed: list refused"), messages.end())
      << ::testing::PrintToString(messages);
}

TEST_F(VMTerminalViewTest, CloseConfirmationThenModelTabsAndServer) {
  serverList = std::vector<std::string>{"mac-1", "mac-2", "mac-3", "mac-4"};
  auto view = make();
  view->show();
  settle();
  ASSERT_EQ(names().size(), 4u);

  struct Case {
    std::string name;
    TerminalCloseScope scope;
    std::optional<std::string> title;
    const char* button;
  };
  const std::vector<Case> cases = {
      {"mac-2", TerminalCloseScope::thisSession, "Close \u201cmac-2\u201d?", "Close Session"},
      {"mac-2", TerminalCloseScope::others, "Close 3 Sessions?", "Close Sessions"},
      {"mac-4", TerminalCloseScope::toTheRight, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    view->requestClose(c.name, c.scope);
    if (!c.title) {
      EXPECT_EQ(view->confirmingClose(), std::nullopt) << c.name;
      continue;
    }
    ASSERT_NE(view->closeAlert(), nullptr);
    EXPECT_EQ(view->closeAlert()->text().toStdString(), *c.title);
    auto* confirm = view->closeAlert()->findChild<QPushButton*>("terminal-close-session-confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text().toStdString(), c.button);
    auto* cancel = view->closeAlert()->findChild<QPushButton*>("terminal-close-session-cancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    EXPECT_EQ(view->confirmingClose(), std::nullopt);
    EXPECT_EQ(names().size(), 4u);
  }

  // Confirmed: the session leaves the model at once; its failed server close brings it back on the next pass, and
  // one announcement follows the closes.
  announcements = 0;
  view->requestClose("mac-2", TerminalCloseScope::thisSession);
  QTest::mouseClick(view->closeAlert()->findChild<QPushButton*>("terminal-close-session-confirm"), Qt::LeftButton);
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-1", "mac-3", "mac-4"}));
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    vs.runUntilIdle();
    return announcements > 0;
  }));
  settle();
  EXPECT_EQ(announcements, 1);
  EXPECT_FALSE(sessions->closedHere.peek().contains("mac-2"));
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-1", "mac-2", "mac-3", "mac-4"}));

  // Closing everything outside a tabbed window leaves a new session at once.
  view->closeSessions(names());
  EXPECT_EQ(names().size(), 1u);
}

TEST_F(VMTerminalViewTest, ClosingTheActiveSessionMovesTheWindowTabToItsNeighbour) {
  serverList = std::vector<std::string>{"mac-1", "mac-2", "mac-3"};
  std::vector<std::string> shownInTabs{"mac-2"};
  std::vector<std::tuple<std::string, std::optional<std::string>>> closed;
  TabActions actions;
  TabActions::Handlers h;
  h.terminalSessionsInTabs = [&](const std::string&) { return shownInTabs; };
  h.closeTerminalSession = [&](const std::string&, const std::string& name, const std::optional<std::string>& r) {
    closed.emplace_back(name, r);
  };
  h.closeTerminal = [](const std::string&, const std::string&) { return true; };
  h.openTerminalSession = [](const std::string&, const std::optional<std::string>&) {};
  actions.box()->handlers = h;
  struct Case {
    const char* name;
    std::vector<std::string> elsewhere;
    std::optional<std::string> replacement;
  };
  const std::vector<Case> cases = {
      {"no other tab shows a session", {}, "mac-3"},
      {"mac-3 shown in another tab", {"mac-3"}, "mac-1"},
      {"both shown elsewhere", {"mac-1", "mac-3"}, "mac-3"},
  };
  for (const auto& c : cases) {
    sessions = std::make_shared<VMTerminalSessions>();
    closed.clear();
    auto view = make(actions);
    view->show();
    settle();
    ASSERT_EQ(names().size(), 3u) << c.name;
    sessions->activeID.set(sessions->tabs.peek()[1]->id);
    shownInTabs = c.elsewhere;
    shownInTabs.push_back("mac-2");
    view->closeSessions({"mac-2"});
    ASSERT_EQ(closed.size(), 1u) << c.name;
    EXPECT_EQ(std::get<1>(closed[0]), c.replacement) << c.name;
    settle();
  }
}

TEST_F(VMTerminalViewTest, PassesWithAndWithoutWindowTabs) {
  struct Case {
    const char* name;
    bool tabbed;
    std::vector<std::string> before;  // sessions the server lists first
    std::optional<std::vector<std::string>> after;
    std::vector<std::string> names;
    std::vector<std::string> closedTabs;
  };
  const std::vector<Case> cases = {
      {"alone, an empty list: a new session", false, {"mac-1"}, std::vector<std::string>{}, {"mac-2"}, {}},
      {"tabbed, an empty list: none, and the window tab closes", true, {"mac-1"}, std::vector<std::string>{}, {},
       {"mac-1"}},
      {"tabbed, a session gone elsewhere", true, {"mac-1", "mac-2"}, std::vector<std::string>{"mac-2"}, {"mac-2"},
       {"mac-1"}},
      {"a list that cannot be had changes nothing", true, {"mac-1", "mac-2"}, std::nullopt, {"mac-1", "mac-2"}, {}},
  };
  for (const auto& c : cases) {
    sessions = std::make_shared<VMTerminalSessions>();
    std::vector<std::string> closedTabs;
    std::optional<TabActions> actions;
    if (c.tabbed) {
      TabActions a;
      TabActions::Handlers h;
      h.closeTerminal = [&](const std::string& vm, const std::string& name) {
        EXPECT_EQ(vm, "dev");
        closedTabs.push_back(name);
        return true;
      };
      h.openTerminalSession = [](const std::string&, const std::optional<std::string>&) {};
      a.box()->handlers = h;
      actions = a;
    }
    serverList = c.before;
    connects = 0;
    auto view = make(actions);
    view->show();
    settle();
    ASSERT_EQ(names(), c.before) << c.name;  // the first appearance adds a session even in a tabbed window
    EXPECT_EQ(connects, 1) << c.name;        // the active one only
    serverList = c.after;
    view->startSync();
    settle();
    EXPECT_EQ(names(), c.names) << c.name;
    EXPECT_EQ(closedTabs, c.closedTabs) << c.name;
    EXPECT_FALSE(sessions->needsSync.peek()) << c.name;
  }
}

TEST_F(VMTerminalViewTest, HidingKeepsTheConnections) {
  serverList = std::vector<std::string>{"mac-1"};
  auto view = make();
  view->show();
  settle();
  auto tab = sessions->activeTab();
  ASSERT_TRUE(tab);
  ASSERT_EQ(connects, 1);
  ASSERT_TRUE(tab->viewModel->isConnected.peek());
  const auto connection = tab->viewModel->connection();
  // Another mode or tab in front: the session stays connected, its pane built.
  view->hide();
  settle();
  EXPECT_TRUE(tab->viewModel->isConnected.peek());
  EXPECT_TRUE(tab->viewModel->wantsConnection());
  EXPECT_EQ(tab->viewModel->connection(), connection);
  ASSERT_NE(view->pane(tab->id), nullptr);
  // Shown again: a pass compares the list and connects nothing anew.
  const int passes = view->completedSyncPasses();
  view->show();
  settle();
  EXPECT_GT(view->completedSyncPasses(), passes);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(tab->viewModel->connection(), connection);
}

TEST_F(VMTerminalViewTest, EveryScreenOfAnAccountsVMSharesItsSessionsAndTheyOutliveTheScreens) {
  std::set<std::string> tabbed{"tabbed"};
  TerminalScreenServices shared(app, nullptr, [&] { return tabbed; });
  auto first = shared.vmSessions("acct-1", "dev");
  ASSERT_TRUE(first);
  EXPECT_EQ(shared.vmSessions("acct-1", "dev"), first);
  EXPECT_NE(shared.vmSessions("acct-2", "dev"), first);
  EXPECT_NE(shared.vmSessions("acct-1", "prod"), first);
  EXPECT_EQ(shared.vmTerminals("acct-1", "dev")->own, first);
  // Let go of by every screen: kept, with its sessions as they were.
  auto session = first->addSession();
  std::weak_ptr<VMTerminalSessions> released = first;
  first.reset();
  ASSERT_FALSE(released.expired());
  EXPECT_EQ(shared.vmSessions("acct-1", "dev")->activeTab(), session);
  session.reset();

  // Beyond the six VMs asked for last, the oldest that no window tab names is let go of; a screen still holding one
  // gets the same one back.
  auto tabbedSessions = shared.vmSessions("acct-1", "tabbed");
  std::weak_ptr<VMTerminalSessions> tabbedKept = tabbedSessions;
  tabbedSessions.reset();
  auto heldProd = shared.vmSessions("acct-1", "prod");
  for (int i = 0; i < static_cast<int>(TerminalScreenServices::kKeptVMs); ++i) {
    (void)shared.vmSessions("acct-1", "vm-" + std::to_string(i));
  }
  EXPECT_TRUE(released.expired()) << "dev was among the oldest untabbed VMs";
  EXPECT_TRUE(shared.vmSessions("acct-1", "dev")->tabs.peek().empty());
  EXPECT_FALSE(tabbedKept.expired()) << "a VM a window tab names stays";
  EXPECT_EQ(shared.vmSessions("acct-1", "prod"), heldProd);

  // An account that goes takes its VMs' terminals along, disconnected even where a screen still holds them; another
  // account's stay.
  auto other = shared.vmSessions("acct-2", "dev");
  auto otherTab = other->addSession();
  auto goneTab = heldProd->addSession();
  otherTab->viewModel->isReconnecting.set(true);
  goneTab->viewModel->isReconnecting.set(true);
  app.notificationCenter().post("accountWillBeRemoved", nullptr, {{"accountID", std::string("acct-1")}});
  settle();
  EXPECT_FALSE(goneTab->viewModel->isReconnecting.peek());
  EXPECT_TRUE(tabbedKept.expired());
  EXPECT_NE(shared.vmSessions("acct-1", "prod"), heldProd);
  EXPECT_TRUE(otherTab->viewModel->isReconnecting.peek());
  EXPECT_EQ(shared.vmSessions("acct-2", "dev"), other);
  // As the app ends, every one goes.
  std::weak_ptr<VMTerminalSessions> otherKept = other;
  other.reset();
  shared.releaseTerminals();
  EXPECT_FALSE(otherTab->viewModel->isReconnecting.peek());
  EXPECT_TRUE(otherKept.expired());
}

TEST_F(VMTerminalViewTest, ChipsAndNewSessionGoThroughTheWindowTabsWhenThereAreAny) {
  serverList = std::vector<std::string>{"mac-1", "mac-2"};
  OpenPlace place = OpenPlace::current;
  std::vector<std::optional<std::string>> opened;
  TabActions actions;
  TabActions::Handlers h;
  h.openTerminalSession = [&](const std::string& vm, const std::optional<std::string>& session) {
    EXPECT_EQ(vm, "dev");
    opened.push_back(session);
  };
  h.openPlace = [&] { return place; };
  h.opening = [](OpenPlace, const std::function<void()>& action) { action(); };
  h.closeTerminal = [](const std::string&, const std::string&) { return true; };
  actions.box()->handlers = h;
  auto view = make(actions);
  view->show();
  settle();
  ASSERT_EQ(names(), (std::vector<std::string>{"mac-1", "mac-2"}));
  const auto first = sessions->tabs.peek()[0];
  const auto second = sessions->tabs.peek()[1];
  ASSERT_EQ(sessions->activeID.peek(), first->id);
  struct Case {
    const char* name;
    std::shared_ptr<TerminalSessionTab> tab;
    OpenPlace place;
    std::vector<std::optional<std::string>> opened;
  };
  const std::vector<Case> cases = {
      {"another session's chip opens it in the window's tabs", second, OpenPlace::current, {"mac-2"}},
      {"the active chip with a plain click does nothing", first, OpenPlace::current, {}},
      {"the active chip when the window opens elsewhere", first, OpenPlace::newTab, {"mac-1"}},
  };
  for (const auto& c : cases) {
    opened.clear();
    place = c.place;
    view->openSession(c.tab);
    EXPECT_EQ(opened, c.opened) << c.name;
    EXPECT_EQ(sessions->activeID.peek(), first->id) << c.name;  // the window's tab decides what shows
  }
  opened.clear();
  view->newSession();
  EXPECT_EQ(opened, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(names().size(), 2u);

  // Without window tabs a chip shows its session here and a new session joins the strip.
  sessions = std::make_shared<VMTerminalSessions>();
  serverList.reset();
  auto alone = make();
  alone->show();
  settle();
  alone->newSession();
  settle();
  ASSERT_EQ(names().size(), 2u);
  alone->openSession(sessions->tabs.peek()[0]);
  EXPECT_EQ(sessions->activeID.peek(), sessions->tabs.peek()[0]->id);
  EXPECT_EQ(sessions->pendingFocusID.peek(), sessions->tabs.peek()[0]->id);
}

TEST_F(VMTerminalViewTest, TheShownSessionIsTheViewedOne) {
  TerminalSessionDirectory viewedSessions{true, app};
  directory = &viewedSessions;
  using Key = TerminalSessionDirectory::Key;
  serverList.reset();
  auto view = make();
  view->show();
  settle();
  EXPECT_EQ(viewedSessions.viewed(), (Key{"dev", "mac-1"}));
  sessions->addSession();
  settle();
  EXPECT_EQ(viewedSessions.viewed(), (Key{"dev", "mac-2"}));
  view->hide();  // the VM screen left terminal mode
  settle();
  EXPECT_EQ(viewedSessions.viewed(), std::nullopt);

  // Another VM's screen shows its terminal: leaving this one later does not clear it.
  view->show();
  settle();
  sessions = std::make_shared<VMTerminalSessions>();
  auto other = make(std::nullopt, "prod");
  other->show();
  settle();
  EXPECT_EQ(viewedSessions.viewed(), (Key{"prod", "mac-1"}));
  view->hide();
  view.reset();
  settle();
  EXPECT_EQ(viewedSessions.viewed(), (Key{"prod", "mac-1"}));
  other.reset();
  EXPECT_EQ(viewedSessions.viewed(), std::nullopt);
}

// The system's sleep, wake, activation and network reports, fired by the test.
struct FiredLivenessSources final : TerminalLivenessSources {
  Handlers handlers;
  void start(Handlers given) override { handlers = std::move(given); }
};

TEST_F(VMTerminalViewTest, LivenessPingsOrReconnectsTheSessionsOverTheirRealSockets) {
  testsupport::LoopbackWebSocketServer host;
  auto sources = std::make_shared<FiredLivenessSources>();
  TerminalLivenessMonitor monitor(app);
  monitor.installSources(sources);
  serverList = std::vector<std::string>{};
  // The terminal host's own connections, to the loopback server.
  auto factories = std::make_shared<TerminalBackendFactories>();
  factories->backend = [&](const std::string&, const std::string& session, TerminalViewModel::AuthProvider,
                           std::optional<TerminalGrid>) {
    return std::shared_ptr<TerminalBackend>(
        TerminalConnection::createWithURL(host.url("/terminal/ws/0?name=" + session), nullptr));
  };
  VMTerminalScreenInputs in;
  in.app = app;
  in.vmName = "dev";
  in.sessions = sessions;
  in.webSession = []() -> QCoro::Task<VMWebSession> { throw std::runtime_error("no session"); };
  in.listSessions = [this]() -> QCoro::Task<std::optional<std::vector<std::string>>> { co_return serverList; };
  in.backends = factories;
  in.liveness = &monitor;
  auto view = std::make_unique<VMTerminalView>(std::move(in));
  view->resize(700, 420);
  view->show();
  settle();
  auto tab = sessions->activeTab();
  ASSERT_TRUE(tab);
  auto& model = *tab->viewModel;
  auto socket = [&] { return std::dynamic_pointer_cast<TerminalConnection>(model.connection()); };
  ASSERT_TRUE(vs.runUntil([&] { return socket() && socket()->isOpen(); }));
  ASSERT_EQ(host.connections().size(), 1u);
  ASSERT_TRUE(sources->handlers.pathUpdate);  // the connected session registered and the monitor started

  // A new network path: a ping that the live socket answers; the connection stays.
  sources->handlers.pathUpdate(true, {"eth0"});
  sources->handlers.pathUpdate(true, {"eth0", "wg0"});
  vs.advance(0.3);
  ASSERT_TRUE(model.isLivenessCheckRunning());
  ASSERT_TRUE(vs.runUntil([&] { return !model.isLivenessCheckRunning(); }));
  EXPECT_EQ(host.connections().size(), 1u);
  EXPECT_TRUE(model.isConnected.peek());

  // A wake whose sleep was not seen: the session connects again.
  sources->handlers.didWake();
  ASSERT_TRUE(vs.runUntil([&] { return host.connections().size() == 2u && socket() && socket()->isOpen(); }));

  // The host drops the socket: the session shows the loss, and the next activation reconnects it.
  host.abort(2);
  // The transport waits a moment for the close code of a dropped socket before it reports the loss.
  for (int turn = 0; turn < 100 && !model.connectionError.peek(); ++turn) {
    (void)vs.runUntil([&] { return model.connectionError.peek().has_value(); }, std::chrono::milliseconds(50));
    vs.advance(0.1);
  }
  ASSERT_TRUE(model.connectionError.peek().has_value());
  sources->handlers.didBecomeActive();
  ASSERT_TRUE(vs.runUntil([&] { return host.connections().size() == 3u && socket() && socket()->isOpen(); }));
  EXPECT_FALSE(model.connectionError.peek());
  view.reset();
  settle();
}

}  // namespace
