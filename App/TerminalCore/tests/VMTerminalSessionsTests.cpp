// The terminal tabs of a VM: naming, adding, closing, replacing and reconciling with a fake server list.
#include "App/TerminalCore/VMTerminalSessions.h"
#include "Platform/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <limits>

#include "TestSupport/RunTask.h"

using namespace orvek;

namespace {

class VMTerminalSessionsTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  VMTerminalSessions sessions;

  void TearDown() override {
    for (const auto& tab : sessions.tabs.peek()) tab->viewModel->disconnect();
    vs.runUntilIdle();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& tab : sessions.tabs.peek()) out.push_back(tab->name.peek());
    return out;
  }
  VMTerminalSessions::TabPtr named(const std::string& name) const {
    for (const auto& tab : sessions.tabs.peek()) {
      if (tab->name.peek() == name) return tab;
    }
    return nullptr;
  }
  // One sync pass as the terminal screen runs it.
  std::vector<std::string> sync(const std::vector<std::string>& serverNames) {
    const auto known = sessions.serverBackedTabIDs();
    return sessions.reconcile(serverNames, known);
  }
};

TerminalMachine agentMachine() { return TerminalMachine{"http://127.0.0.1:9", "conv-1", "dev", std::string("/w")}; }

}  // namespace

TEST_F(VMTerminalSessionsTest, GeneratedNamesCountUpPerKindOfList) {
  EXPECT_EQ(sessions.addSession()->name.peek(), "mac-1");
  EXPECT_EQ(sessions.addSession()->name.peek(), "mac-2");
  VMTerminalSessions agent(agentMachine(), nullptr);
  auto tab = agent.addSession();
  EXPECT_EQ(tab->name.peek(), "drevan-new-1");
  EXPECT_EQ(agent.nextSessionName(), "drevan-new-2");
  // An agent tab asks for a new shell, and takes the terminal id as its name once the agent attached it.
  EXPECT_FALSE(tab->viewModel->execTermID.has_value());
  ASSERT_TRUE(tab->viewModel->machine.has_value());
  EXPECT_EQ(tab->viewModel->machine->conversationID, "conv-1");
  tab->viewModel->onExecAttached("t-42");
  EXPECT_EQ(tab->name.peek(), "t-42");
  // A named agent tab re-attaches to the terminal of that name.
  EXPECT_EQ(agent.addNamedSession("t-7")->viewModel->execTermID, std::optional<std::string>("t-7"));
  EXPECT_EQ(agent.nextIndex.peek(), 8);
  for (const auto& t : agent.tabs.peek()) t->viewModel->disconnect();
}

TEST_F(VMTerminalSessionsTest, AddedSessionIsActiveAndFocusedButANamedOneChangesNothingElse) {
  auto first = sessions.addSession();
  EXPECT_EQ(sessions.activeID.peek(), first->id);
  EXPECT_EQ(sessions.pendingFocusID.peek(), first->id);
  auto named = sessions.addNamedSession("build");
  EXPECT_EQ(sessions.activeID.peek(), first->id);
  EXPECT_EQ(sessions.pendingFocusID.peek(), first->id);
  EXPECT_FALSE(named->isListedOnServer.peek());
  EXPECT_FALSE(named->isExpectedOnServer.peek());
  EXPECT_EQ(sessions.nextIndex.peek(), 2);  // no numeric last piece
  EXPECT_EQ(sessions.activeTab(), first);
  sessions.activeID.set(QUuid::createUuid());  // names no tab: readers fall back to the first
  EXPECT_EQ(sessions.activeTab(), first);
}

TEST_F(VMTerminalSessionsTest, ClosingRepairsTheActiveTab) {
  struct Case {
    const char* what;
    int tabCount;
    int active;
    int closed;
    std::optional<int> expectedActive;  // index in the original list
  };
  const Case cases[] = {
      {"active middle tab: its right-hand neighbour", 3, 1, 1, 2},
      {"active last tab: the new last tab", 3, 2, 2, 1},
      {"only tab: nothing", 1, 0, 0, std::nullopt},
      {"another tab: the active one stays", 3, 0, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VMTerminalSessions model;
    std::vector<VMTerminalSessions::TabPtr> made;
    for (int i = 0; i < c.tabCount; ++i) made.push_back(model.addSession());
    model.activeID.set(made[static_cast<std::size_t>(c.active)]->id);
    model.closeTab(made[static_cast<std::size_t>(c.closed)]);
    EXPECT_EQ(model.tabs.peek().size(), static_cast<std::size_t>(c.tabCount - 1));
    if (c.expectedActive) {
      EXPECT_EQ(model.activeID.peek(), made[static_cast<std::size_t>(*c.expectedActive)]->id);
    } else {
      EXPECT_FALSE(model.activeID.peek().has_value());
      EXPECT_EQ(model.activeTab(), nullptr);
    }
    // A tab that is not in the list any more is ignored.
    model.closeTab(made[static_cast<std::size_t>(c.closed)]);
    EXPECT_EQ(model.tabs.peek().size(), static_cast<std::size_t>(c.tabCount - 1));
    for (const auto& tab : made) tab->viewModel->disconnect();
  }
}

TEST_F(VMTerminalSessionsTest, ReplacingPutsTheNewSessionInTheOldPlace) {
  auto a = sessions.addSession();
  auto b = sessions.addSession();
  auto c = sessions.addSession();
  b->viewModel->sessionEnded.set(true);
  auto fresh = sessions.replaceWithNewSession(b);
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-1", "mac-4", "mac-3"}));
  EXPECT_EQ(sessions.activeID.peek(), fresh->id);
  EXPECT_EQ(sessions.pendingFocusID.peek(), fresh->id);
  EXPECT_FALSE(b->viewModel->wantsConnection());
  (void)a;
  (void)c;
}

TEST_F(VMTerminalSessionsTest, ServerNameRaisesTheNextNumber) {
  sessions.nextIndex.set(3);
  EXPECT_TRUE(sync({"mac-7"}).empty());
  ASSERT_TRUE(named("mac-7"));
  EXPECT_TRUE(named("mac-7")->isListedOnServer.peek());
  EXPECT_EQ(sessions.nextIndex.peek(), 8);
  EXPECT_FALSE(sessions.activeID.peek().has_value());  // adopted tabs are not activated
  EXPECT_EQ(sessions.addSession()->name.peek(), "mac-8");
  // A number at the integer maximum saturates instead of wrapping.
  sync({"mac-7", "mac-9223372036854775807"});
  EXPECT_EQ(sessions.nextIndex.peek(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(VMTerminalSessionsTest, ANewTabSurvivesUntilItIsKnownOnTheServer) {
  auto local = sessions.addSession();
  EXPECT_TRUE(sync({}).empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-1"}));
  // Once it delivered output the server is expected to have it; a list that lacks it removes it.
  local->viewModel->hasAttached.set(true);
  EXPECT_EQ(sync({}), (std::vector<std::string>{"mac-1"}));
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(sessions.activeID.peek().has_value());
  EXPECT_FALSE(local->viewModel->wantsConnection());
  // The same for a tab opened for a session the server should hold.
  auto expected = sessions.addNamedSession("mac-5");
  expected->setIsExpectedOnServer(true);
  EXPECT_EQ(sync({"mac-6"}), (std::vector<std::string>{"mac-5"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-6"}));
}

TEST_F(VMTerminalSessionsTest, DroppingTheActiveTabActivatesTheFirstRemainingOne) {
  sync({"mac-1", "mac-2", "mac-3"});
  sessions.activeID.set(named("mac-2")->id);
  // The first tab left after the drop, before the tabs take the server's new order.
  EXPECT_EQ(sync({"mac-3", "mac-1"}), (std::vector<std::string>{"mac-2"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-3", "mac-1"}));
  EXPECT_EQ(sessions.activeID.peek(), named("mac-1")->id);
  // Dropping every tab leaves none active.
  EXPECT_EQ(sync({}), (std::vector<std::string>{"mac-3", "mac-1"}));
  EXPECT_FALSE(sessions.activeID.peek().has_value());
  EXPECT_EQ(sessions.activeTab(), nullptr);
}

TEST_F(VMTerminalSessionsTest, SessionClosedHereStaysClosedUntilTheServerForgetsIt) {
  sync({"mac-1", "mac-2"});
  auto closing = named("mac-1");
  sessions.closedHere.mutate([](auto& s) { s.insert("mac-1"); });
  sessions.closeTab(closing);
  EXPECT_TRUE(sync({"mac-1", "mac-2"}).empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-2"}));
  EXPECT_EQ(sessions.closedHere.peek(), (std::set<std::string>{"mac-1"}));
  sync({"mac-2"});
  EXPECT_TRUE(sessions.closedHere.peek().empty());
  // A name the server lists again later comes back as a tab.
  sync({"mac-1", "mac-2"});
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-1", "mac-2"}));
}

TEST_F(VMTerminalSessionsTest, ListedSessionsComeFirstInServerOrderAndAnUnchangedSyncNotifiesNobody) {
  auto local = sessions.addSession();  // mac-1, not yet listed
  sync({"mac-3", "mac-2"});
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-3", "mac-2", "mac-1"}));
  sync({"mac-2", "mac-3"});
  EXPECT_EQ(names(), (std::vector<std::string>{"mac-2", "mac-3", "mac-1"}));

  int changes = 0;
  auto handle = platform::trackObservation([&] { (void)sessions.tabs.get(); }, [&] { ++changes; });
  auto activeHandle = platform::trackObservation([&] { (void)sessions.activeID.get(); }, [&] { ++changes; });
  auto closedHandle = platform::trackObservation([&] { (void)sessions.closedHere.get(); }, [&] { ++changes; });
  sync({"mac-2", "mac-3"});
  EXPECT_EQ(changes, 0);
  (void)local;
}

TEST_F(VMTerminalSessionsTest, ClosingOnTheServer) {
  // An agent session that was never attached has no terminal to delete: success without a request.
  VMTerminalSessions agent(agentMachine(), nullptr);
  EXPECT_TRUE(testsupport::runTask(vs, agent.closeOnServer("drevan-new-3", "dev", nullptr)));
  // Without a client for the agent nothing can be deleted.
  EXPECT_FALSE(testsupport::runTask(vs, agent.closeOnServer("t-9", "dev", nullptr)));
  // A terminal-host session whose VM name cannot form a host is not closed.
  EXPECT_FALSE(testsupport::runTask(vs, sessions.closeOnServer("mac-1", "bad/name", nullptr)));
}
