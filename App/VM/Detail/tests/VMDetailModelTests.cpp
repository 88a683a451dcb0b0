/*
 * Drives VMDetailModel through its public calls and checks the mode, scope, terminal sessions and
 * outside effects that result. A typical test builds inputs with inputsFor and vmRow, makes a
 * model, changes the recording chat, the cache rows or the inputs, and then calls settle so that
 * queued coroutines finish before the assertions. The chat, tracker, rows and recorded lists
 * belong to the fixture, so models made in the same test share them and loops over cases must
 * reset what they compare. Scope is kept per VM name inside a model, while terminal sessions can
 * outlive a model when the environment supplies them. The eviction tests leave the model out and
 * work on VMScopedObjects directly.
 */
#include <gtest/gtest.h>

#include "App/Tabs/OpenTabsDirectory.h"

#include "App/TerminalCore/TerminalSessionTab.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "App/TerminalCore/VMTerminals.h"
#include "VMDetailTestSupport.h"

using namespace orvek;
using namespace vmdetailtest;

namespace {

// gtest builds a new instance for each TEST_F, so calls, rows and virtual time from one test never
// reach the next; only the loops inside a test have to clear up after themselves.
class VMDetailModelTest : public VMDetailFixture {
 protected:
  // Tab actions that record the chats they open ("vm account id") and the places of their openings.
  static std::shared_ptr<TabActions::Box> recordingTabs(std::vector<std::string>& chats,
                                                         std::vector<OpenPlace>& openings, OpenPlace enclosing) {
    auto box = std::make_shared<TabActions::Box>();
    // The handlers object has to exist before its members can be assigned through the arrow; a box
    // left without it stands for a tab that offers no actions, as TerminalMachineChoice uses it.
    box->handlers.emplace();
    // The lists are captured by reference, so they stay the caller's and must live as long as the
    // box is used. A missing account is written as "-", which lets a test tell "a acct c9" from "b
    // - id-s2".
    box->handlers->openChat = [&chats](const std::string& vm, const std::optional<std::string>& account,
                                       const std::string& id) {
      chats.push_back(vm + " " + account.value_or("-") + " " + id);
    };
    // The place is noted first and then the body runs, because the body is where openChat gets
    // called; without running it no chat would be recorded.
    box->handlers->opening = [&openings](OpenPlace place, const std::function<void()>& body) {
      openings.push_back(place);
      body();
    };
    // Answers with the place of an opening already under way. OpenPlace::current means there is
    // none, and any other value makes the model call openChat without a second opening.
    box->handlers->openPlace = [enclosing] { return enclosing; };
    return box;
  }
};

TEST_F(VMDetailModelTest, ScopeWritesAreSkippedWhenEqualAndModesKeepFirstShowFlagsPerVM) {
  // Without shell access a VM starts in web mode; with it, as for "a" below, it starts in chat.
  auto web = make(inputsFor(vmRow("shared", /*shell=*/false)));
  EXPECT_EQ(web->mode(), VMMode::web);

  auto model = make(inputsFor(vmRow("a")));
  EXPECT_EQ(model->mode(), VMMode::chat);
  EXPECT_EQ(model->scope(), model->scope());
  EXPECT_TRUE(model->scopes.peek().empty()) << "reading never stores";
  // Storing the default for the first time may or may not count as a write. The check fails only
  // if setScope reports a write and the store does not then hold exactly one scope.
  EXPECT_FALSE(model->setScope(model->scope()) && model->scopes.peek().size() != 1);
  const auto writes = model->scopeWrites.peek();
  EXPECT_FALSE(model->setScope(model->scope())) << "an unchanged scope is not written again";
  EXPECT_EQ(model->scopeWrites.peek(), writes);

  // The flags only accumulate: leaving terminal for chat and then info keeps hasEverShownTerminal
  // set, while web, never selected for this VM, stays unset.
  model->selectMode(VMMode::terminal);
  model->selectMode(VMMode::chat);
  model->selectMode(VMMode::info);
  EXPECT_TRUE(model->scope().hasEverShownTerminal);
  EXPECT_TRUE(model->scope().hasEverShownInfo);
  EXPECT_FALSE(model->scope().hasEverShownWeb);
  // Leaves "a" in a mode other than its default, so that its return below proves the stored scope
  // was used and not a fresh one.
  model->selectMode(VMMode::terminal);

  // Re-pointed at B and back: A comes back in terminal, B starts from its own default.
  auto in = inputsFor(vmRow("b", false));
  model->setInputs(in);
  EXPECT_EQ(model->mode(), VMMode::web);
  EXPECT_TRUE(model->scope().hasEverShownWeb) << "a VM shown in web marks its web pane as shown";
  // These inputs carry no initial mode, so terminal can only come from the scope kept under the
  // name "a".
  model->setInputs(inputsFor(vmRow("a")));
  EXPECT_EQ(model->mode(), VMMode::terminal);
  EXPECT_TRUE(model->scope().hasEverShownTerminal);
  settle();
}

TEST_F(VMDetailModelTest, DiffBindsToTheChatsConversationAndNewChatsAndSubagentsForceChat) {
  // The fake chat is the source of the current conversation; the model asks it on entering diff,
  // so it is set before each mode change that depends on it.
  chat->conversation = "c1";
  auto model = make(inputsFor(vmRow("a")));
  // scope() is read into a local, edited and handed back with setScope. The commit is stored next
  // to the conversation it belongs to, which is what lets a later entry into diff tell whether it
  // still applies.
  VMScope s = model->scope();
  s.diffModeConversationID = "c1";
  s.diffModeCommit = "abc";
  model->setScope(s);
  model->selectMode(VMMode::diff);
  EXPECT_EQ(model->scope().diffModeCommit, "abc") << "same conversation keeps the commit";
  model->selectMode(VMMode::chat);
  chat->conversation = "c2";
  // The stored commit belongs to c1 but the chat now shows c2, so entering diff rebinds the
  // conversation and drops "abc"; keeping it would show a commit from another conversation.
  model->selectMode(VMMode::diff);
  EXPECT_EQ(model->scope().diffModeConversationID, "c2");
  EXPECT_EQ(model->scope().diffModeCommit, std::nullopt);

  // With an empty stack there is nothing to return to: the call answers false and must leave the
  // mode alone.
  EXPECT_FALSE(model->popSubagent());
  EXPECT_EQ(model->mode(), VMMode::diff);
  // What is pushed is the conversation being left, not the one being opened. Going c2, c3, c4
  // therefore leaves c2 and c3 on the stack.
  model->openLinkedConversation("c3");  // c2 pushed
  model->openLinkedConversation("c4");  // c3 pushed
  EXPECT_EQ(model->scope().subagentNavStack, (std::vector<std::string>{"c2", "c3"}));
  // c3 is on top of the stack, so opening it counts as going back. Pushing c4 instead would make
  // two conversations that link to each other grow the stack with every click.
  model->openLinkedConversation("c3");  // back to the parent: popped
  EXPECT_EQ(model->scope().subagentNavStack, (std::vector<std::string>{"c2"}));
  model->selectMode(VMMode::web);
  // Popping selects c2 and also switches from web to chat, since the conversation would otherwise
  // change behind another pane.
  EXPECT_TRUE(model->popSubagent());
  EXPECT_EQ(model->mode(), VMMode::chat);
  EXPECT_EQ(chat->conversation, "c2");

  // The new-chat request exists only for a forced new conversation without a conversation or draft.
  auto in = inputsFor(vmRow("a"));
  in.forceNewConversation = true;
  in.newChatSalt = 7;
  // The request is identified by VM name and salt together; comparing that pair is how a repeated
  // request is told from a new one.
  EXPECT_EQ(VMDetailModel::newChatRequest(in), (VMDetailModel::NewChatRequest{"a", 7}));
  auto withDraft = in;
  // A draft rules the request out because the initial actions start a conversation for it
  // themselves, recorded as "new -" in the test of those actions. Having both would start two.
  withDraft.initialDraftMessage = "hi";
  EXPECT_EQ(VMDetailModel::newChatRequest(withDraft), std::nullopt);
  model->selectMode(VMMode::web);
  // The salt is passed to the chat as the scope of the new conversation, hence "new 7". Web mode
  // gives way to chat at the same time.
  model->setInputs(in);
  EXPECT_EQ(model->mode(), VMMode::chat);
  EXPECT_EQ(chat->count("new 7"), 1);
  in.newChatSalt = 8;
  model->setInputs(in);
  EXPECT_EQ(chat->count("new 8"), 1) << "a new salt starts another new chat";
  settle();
}

TEST_F(VMDetailModelTest, EvictionKeepsSixAndSparesTheAskedVMAndEveryWindowsTabbedVMs) {
  struct Case {
    const char* name;
    std::set<std::string> tabbed;  // the union over two windows
    std::vector<std::string> expected;
  };
  // Six entries are kept. In the second case v1 is the oldest but has a tab, so v2 goes instead.
  // In the last case v1 to v6 have tabs and v7 is the one being asked for, so nothing may go and
  // seven remain.
  const Case cases[] = {
      {"oldest dropped", {}, {"v2", "v3", "v4", "v5", "v6", "v7"}},
      {"tabbed oldest spared", {"v1"}, {"v1", "v3", "v4", "v5", "v6", "v7"}},
      {"two windows' tabs spared", {"v1", "v2"}, {"v1", "v2", "v4", "v5", "v6", "v7"}},
      {"all tabbed: grows", {"v1", "v2", "v3", "v4", "v5", "v6"}, {"v1", "v2", "v3", "v4", "v5", "v6", "v7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VMScopedObjects objects([&] { return c.tabbed; });
    // Holding the sessions here keeps them alive after their entry is dropped, so the checks below
    // can see that eviction disconnected them and did not merely release them.
    std::map<std::string, std::shared_ptr<VMTerminalSessions>> own;
    std::shared_ptr<TerminalSessionTab> machineTab;
    for (int i = 1; i <= 6; ++i) {
      const std::string vm = "v" + std::to_string(i);
      own[vm] = objects.terminalSessions(vm, std::nullopt, nullptr);
      auto tab = own[vm]->addSession();
      // The flag serves as a mark of a live connection: nothing here really connects, and
      // disconnecting sets it back to false.
      tab->viewModel->isReconnecting.set(true);
      if (i == 1) {
        // v1 also gets sessions on a machine, stored apart from its own ones, to check that
        // dropping the entry reaches both kinds.
        machineTab =
            objects.terminalSessions(vm, TerminalMachine{"https://agent", "c1", "m1", std::nullopt}, nullptr)->addSession();
        machineTab->viewModel->isReconnecting.set(true);
      }
    }
    // The seventh entry goes over the limit and triggers the eviction; v1 to v6 were created in
    // that order, so v1 is the oldest.
    objects.entry("v7");
    EXPECT_EQ(objects.vmNames(), c.expected);
    for (const auto& [vm, sessions] : own) {
      const bool dropped = std::find(c.expected.begin(), c.expected.end(), vm) == c.expected.end();
      EXPECT_EQ(sessions->tabs.peek().front()->viewModel->isReconnecting.peek(), !dropped) << vm << " disconnected";
    }
    const bool v1Dropped = !c.tabbed.contains("v1");
    EXPECT_EQ(machineTab->viewModel->isReconnecting.peek(), !v1Dropped) << "machine sessions go with their entry";
    // Asking twice must give the same object, not an equal copy, because callers hold on to state
    // inside the entry.
    EXPECT_EQ(&objects.entry("v7"), &objects.entry("v7"));
  }
}

TEST_F(VMDetailModelTest, LinkRouting) {
  // "approval" and "web" in effect are markers that pick a branch below; other texts are compared
  // with what was recorded, and an empty one goes with a refusal.
  struct Case {
    const char* url;
    VMDetailModel::LinkOutcome outcome;
    const char* effect;  // what reached the outside
  };
  // A link without a host is taken as one on this VM. An empty slug or a trailing slash is refused
  // instead of being looked up, and the VM's drevan host leads to the same conversation route as a
  // bare path.
  const Case cases[] = {
      {"https://orvek.example/a/abcdefghijklmnop0123", VMDetailModel::LinkOutcome::approval, "approval"},
      {"/c/fix-login_2", VMDetailModel::LinkOutcome::conversation, "https://agent.a fix-login_2"},
      {"/c/fix-login/", VMDetailModel::LinkOutcome::refused, ""},
      {"/c/", VMDetailModel::LinkOutcome::refused, ""},
      {"https://a.drevan.vm.orvek.example/c/other-chat", VMDetailModel::LinkOutcome::conversation,
       "https://agent.a other-chat"},
      {"HTTPS://A.VM.Orvek.Example/page", VMDetailModel::LinkOutcome::web, "web"},
      {"ftp://a.vm.orvek.example/page", VMDetailModel::LinkOutcome::refused, ""},
      {"https://example.com/docs", VMDetailModel::LinkOutcome::external, "https://example.com/docs"},
      {"mailto:me@example.com", VMDetailModel::LinkOutcome::external, "mailto:me@example.com"},
      {"file:///etc/passwd", VMDetailModel::LinkOutcome::refused, ""},
      {"javascript:alert(1)", VMDetailModel::LinkOutcome::refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The recorded lists belong to the fixture and would carry over from the case before. The
    // notice needs no reset, because it sits in the model made anew for each case.
    resolved.clear();
    external.clear();
    approvals.clear();
    chat->agent = "https://agent.a";
    auto model = make(inputsFor(vmRow("a", true, "running", "https://agent.a")));
    EXPECT_EQ(model->handleOpenURL(QUrl(QString::fromUtf8(c.url))), c.outcome);
    // Resolving a slug is a coroutine, so the outcome is known at once but the lookup and the
    // selection are only there to check after settling.
    settle();
    const std::string effect = c.effect;
    if (effect == "approval") {
      EXPECT_EQ(approvals.size(), 1u);
    } else if (effect == "web") {
      EXPECT_EQ(model->mode(), VMMode::web);
      // QUrl lowercases scheme and host while parsing, so this comparison does not depend on the
      // case the link was written in.
      EXPECT_EQ(model->scope().webOverrideURL, QUrl("HTTPS://A.VM.Orvek.Example/page"));
    } else if (c.outcome == VMDetailModel::LinkOutcome::conversation) {
      EXPECT_EQ(resolved, std::vector<std::string>{effect});
      EXPECT_EQ(model->mode(), VMMode::chat);
    } else if (c.outcome == VMDetailModel::LinkOutcome::external) {
      EXPECT_EQ(external, std::vector<std::string>{effect});
    } else {
      EXPECT_TRUE(external.empty());
      EXPECT_FALSE(model->notice.peek().empty()) << "a refused link says so";
    }
  }

  // A VM without a site sends ordinary web links to the desktop.
  auto bare = vmRow("b");
  // With no site address of its own, the VM has nothing to show in its web pane, so even a link to
  // a host carrying its name goes outside.
  bare.httpsURL.clear();
  external.clear();
  EXPECT_EQ(make(inputsFor(bare))->handleOpenURL(QUrl("https://b.vm.orvek.example/x")),
            VMDetailModel::LinkOutcome::external);
}

TEST_F(VMDetailModelTest, TheLastClickedConversationLinkWinsWhateverAnswersFirst) {
  chat->agent = "https://agent.a";
  auto model = make(inputsFor(vmRow("a", true, "running", "https://agent.a")));
  // Both clicks happen at virtual time 0. "fast" answers after 1 second and is selected; "slow"
  // answers after 3 seconds, when a later click has already replaced it.
  slugDelays["slow"] = 3;
  slugDelays["fast"] = 1;
  model->handleOpenURL(QUrl("/c/slow"));
  model->handleOpenURL(QUrl("/c/fast"));
  settle(5);
  // Both lookups run to their end: the older one is not prevented from answering, only its answer
  // is left unused.
  EXPECT_EQ(resolved.size(), 2u);
  EXPECT_EQ(chat->conversation, "id-fast");
  EXPECT_EQ(chat->count("select id-slow"), 0) << "the older click's late answer is dropped";

  // Another VM in place: navigates with a target that carries no account.
  std::vector<OpenedVMTarget> navigated;
  auto in = inputsFor(vmRow("a", true, "running", "https://agent.a"));
  in.onNavigateToVM = [&](const OpenedVMTarget& t) { navigated.push_back(t); };
  model->setInputs(in);
  // The row supplies the other VM's agent, which is needed to resolve the slug there. "gone" below
  // has no row, so that click ends without a navigation.
  rows["b"] = vmRow("b", true, "running", "https://agent.b");
  model->handleOpenURL(QUrl("https://b.vm.orvek.example/c/x1"));
  settle();
  model->handleOpenURL(QUrl("https://gone.vm.orvek.example/c/x2"));  // not in the cache: nothing
  settle();
  // The assertion is fatal because the next lines index the first element, which would be
  // undefined on an empty vector.
  ASSERT_EQ(navigated.size(), 1u);
  EXPECT_EQ(navigated[0].vmName, "b");
  EXPECT_EQ(navigated[0].conversationID, "id-x1");
  EXPECT_EQ(navigated[0].accountID, std::nullopt);
}

TEST_F(VMDetailModelTest, TerminalMachineChoice) {
  chat->agent = "https://agent.a";
  chat->conversation = "c1";
  chat->cwd = "/work";
  // The VM's terminals, kept beyond any one screen of it.
  auto terminals = std::make_shared<VMTerminals>();
  auto env = environment();
  env.vmTerminals = [terminals](const std::string&) { return terminals; };
  // Built directly instead of through make(), which creates its own environment without the shared
  // terminals.
  auto model = std::make_unique<VMDetailModel>(env, inputsFor(vmRow("a", true, "running", "https://agent.a")));
  EXPECT_TRUE(model->isAwaitingMachineAnswer());
  // The model asks the environment each time, so the answer changes here without any call that
  // tells it so.
  answered.insert("https://agent.a");
  EXPECT_FALSE(model->isAwaitingMachineAnswer());

  struct Case {
    const char* name;
    std::optional<VMDetailMachineRecord> record;
    bool machine;
  };
  // The last two flags of a record, ready and with terminals, must both be true before the machine
  // is used. The "ready" case has to stay last, because the checks after the loop go on with the
  // record it leaves behind.
  const Case cases[] = {
      {"no record", std::nullopt, false},
      {"not ready", VMDetailMachineRecord{"c1", "m1", "/", false, true}, false},
      {"no terminals", VMDetailMachineRecord{"c1", "m1", "/", true, false}, false},
      {"ready", VMDetailMachineRecord{"c1", "m1", "/", true, true}, true},
  };
  // The VM's own sessions are taken before any machine record exists, so they can be compared by
  // identity with what each case returns.
  auto own = model->terminalSessions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machines.clear();
    if (c.record) machines["https://agent.a|c1"] = *c.record;
    EXPECT_EQ(model->terminalMachine().has_value(), c.machine);
    EXPECT_EQ(model->terminalSessions() == own, !c.machine);
  }
  // The record says "/" but the chat's folder "/work" is what the terminal gets.
  EXPECT_EQ(model->terminalMachine()->cwd, "/work");
  auto onM1 = model->terminalSessions();
  auto tab = onM1->addSession();
  tab->viewModel->isReconnecting.set(true);
  EXPECT_EQ(model->terminalSessions(), onM1) << "the same machine keeps its sessions";
  {
    // This second model shares the terminals through env and is destroyed at the end of the block.
    // Its end must not disconnect sessions that the first screen still shows.
    auto madeAgain = std::make_unique<VMDetailModel>(env, inputsFor(vmRow("a", true, "running", "https://agent.a")));
    EXPECT_EQ(madeAgain->terminalSessions(), onM1) << "a screen made again shows the machine's sessions";
  }
  EXPECT_TRUE(tab->viewModel->isReconnecting.peek()) << "connected still after that screen went";
  // Same agent and conversation, but m2 in place of m1. Sessions are bound to a machine, so new
  // ones are made and the old ones are disconnected.
  machines["https://agent.a|c1"] = VMDetailMachineRecord{"c1", "m2", "/", true, true};
  auto moved = model->terminalSessions();
  EXPECT_NE(moved, onM1);
  EXPECT_FALSE(tab->viewModel->isReconnecting.peek()) << "the moved machine's old sessions are disconnected";

  // A tab without a terminal conversation shows the VM's own sessions.
  auto in = inputsFor(vmRow("a", true, "running", "https://agent.a"));
  // The box has no handlers, and the ready record for m2 is still there; the model must return to
  // the very sessions it had at the start.
  in.tabActions = std::make_shared<TabActions::Box>();
  model->setInputs(in);
  EXPECT_EQ(model->terminalSessions(), own);
}

TEST_F(VMDetailModelTest, TabTerminalRequests) {
  std::vector<std::string> bound;
  std::optional<std::string> command;
  auto box = std::make_shared<TabActions::Box>();
  box->handlers.emplace();
  box->handlers->bindTerminal = [&](const std::string& vm, const std::string& s) { bound.push_back(vm + " " + s); };
  // Hands the command out once: exchange returns it and leaves nothing behind, so a later visit to
  // the terminal cannot run it again.
  box->handlers->takeTerminalCommand = [&](const std::string&) { return std::exchange(command, std::nullopt); };

  auto in = inputsFor(vmRow("a"));
  in.tabActions = box;
  in.initialMode = VMMode::terminal;
  in.initialTerminalSession = "build";
  // The VM's terminals, kept beyond any one screen of it.
  auto terminals = std::make_shared<VMTerminals>();
  auto env = environment();
  env.vmTerminals = [terminals](const std::string&) { return terminals; };
  auto model = std::make_unique<VMDetailModel>(env, in);
  // Entering terminal mode is what carries out the tab's request, so the session named "build" is
  // looked for only after this call.
  model->selectMode(VMMode::terminal);
  auto sessions = model->terminalSessions();
  ASSERT_EQ(sessions->tabs.peek().size(), 1u);
  auto named = sessions->tabs.peek().front();
  EXPECT_EQ(named->name.peek(), "build");
  // The tab named a session that should already exist, so it is marked as expected on the server;
  // it also becomes the active one and is to receive the focus.
  EXPECT_TRUE(named->isExpectedOnServer.peek());
  EXPECT_EQ(sessions->activeID.peek(), named->id);
  EXPECT_EQ(sessions->pendingFocusID.peek(), named->id);

  // The new-chat salt makes one new session, once.
  in.initialTerminalSession.reset();
  in.newChatSalt = 3;
  model->setInputs(in);
  EXPECT_EQ(sessions->tabs.peek().size(), 2u);
  model->selectMode(VMMode::chat);
  model->selectMode(VMMode::terminal);
  EXPECT_EQ(sessions->tabs.peek().size(), 2u) << "the same salt reuses the active session";
  // The salt is remembered as handled; that is why leaving and entering the terminal again did not
  // add a third session.
  EXPECT_EQ(model->handledTerminalSalt(), 3);
  ASSERT_FALSE(bound.empty());
  EXPECT_EQ(bound.back(), "a " + sessions->activeTab()->name.peek());

  // A chat tab's salt is its new chat's: its terminal shows the session the VM showed last and makes none.
  auto chatTab = inputsFor(vmRow("a"));
  chatTab.tabActions = box;
  chatTab.initialMode = VMMode::chat;
  chatTab.newChatSalt = 9;
  // A second screen on the same env, so it sees the same sessions as the first one and could
  // disturb them.
  auto chatScreen = std::make_unique<VMDetailModel>(env, chatTab);
  const auto shownLast = sessions->activeTab();
  // Repeated visits would show a session added per visit, which a single visit might hide.
  for (int visit = 0; visit < 2; ++visit) {
    chatScreen->selectMode(VMMode::terminal);
    chatScreen->selectMode(VMMode::chat);
  }
  chatScreen->selectMode(VMMode::terminal);
  EXPECT_EQ(chatScreen->terminalSessions(), sessions);
  EXPECT_EQ(sessions->tabs.peek().size(), 2u);
  EXPECT_EQ(sessions->activeTab(), shownLast);
  // Salt 9 is left unhandled by the terminal side, since it asks for a chat and not for a session.
  EXPECT_EQ(chatScreen->handledTerminalSalt(), 0);

  // A command waits as the pending command while the session is not connected; connected, it is sent with CR.
  command = "make test";
  // The model is in terminal mode already; choosing it again still collects a waiting command.
  model->selectMode(VMMode::terminal);
  EXPECT_EQ(sessions->activeTab()->viewModel->pendingInitialCommand.peek(), "make test");

  // Renames: only from a provisional agent name.
  bound.clear();
  // The first name is not a provisional one, so the tab is not told. The second starts out
  // provisional and now has its real name, which the tab needs to find the session again.
  model->activeTerminalRenamed("mac-3", "renamed");
  model->activeTerminalRenamed("drevan-new-1", "t-77");
  EXPECT_EQ(bound, std::vector<std::string>{"a t-77"});

  // Outside a tab a shell command adds a session in the chat's folder and switches to the terminal.
  auto plain = make(inputsFor(vmRow("p")));
  chat->cwd = "/it's";
  plain->runShellCommand("ls");
  EXPECT_EQ(plain->mode(), VMMode::terminal);
  // A single quote cannot be escaped inside single quotes, so the quoting closes, adds an escaped
  // quote and opens again. The double dash keeps a folder that begins with a dash from being read
  // as an option.
  EXPECT_EQ(plain->terminalSessions()->activeTab()->viewModel->pendingInitialCommand.peek(),
            "cd -- '/it'\\''s' && ls");
  plain->selectMode(VMMode::chat);
  // An empty command only shows the terminal: the session from the first command is reused and the
  // count stays 1.
  plain->runShellCommand("");
  EXPECT_EQ(plain->terminalSessions()->tabs.peek().size(), 1u);
  EXPECT_EQ(plain->mode(), VMMode::terminal);
}

TEST_F(VMDetailModelTest, InitialActionsWaitForTheAgentWithADraftAndRunOnce) {
  // This row has no agent, which is what holds the draft back: a message could not be sent
  // anywhere yet.
  auto in = inputsFor(vmRow("a"));
  in.initialDraftMessage = "hello there";
  auto model = make(in);
  model->appeared();
  settle();
  EXPECT_FALSE(model->scope().didApplyInitialActions);
  EXPECT_EQ(chat->count("send hello there"), 0);

  // Changing the row is not enough; the save of "vms" makes the model read it again, find the
  // agent, hand it to the chat and then send the draft.
  rows["a"] = vmRow("a", true, "running", "https://agent.a");
  model->storeDidSave("vms");
  settle();
  EXPECT_TRUE(model->scope().didApplyInitialActions);
  EXPECT_EQ(chat->count("new -"), 1);
  EXPECT_EQ(chat->count("send hello there"), 1);
  EXPECT_EQ(chat->count("setDrevanURL https://agent.a"), 1);
  EXPECT_EQ(chat->count("hostInfo"), 1);
  model->storeDidSave("vms");
  settle();
  EXPECT_EQ(chat->count("send hello there"), 1) << "applied once";

  // A blank draft never waits and is never sent, but still starts a new conversation.
  auto blank = inputsFor(vmRow("b"));
  blank.initialDraftMessage = "  \n ";
  auto other = make(blank);
  // Called directly and checked without settling, so the flag must be set before the call returns.
  // The count of "new -" reaches 2 because both models write to the same chat.
  other->applyInitialActionsIfNeeded();
  EXPECT_TRUE(other->scope().didApplyInitialActions);
  EXPECT_EQ(chat->count("new -"), 2);
  settle();
}

TEST_F(VMDetailModelTest, OnlyTheUsersModeChoiceTakesTheKeyboard) {
  auto in = inputsFor(vmRow("a"));
  in.initialMode = VMMode::chat;
  auto model = make(in);
  model->appeared();
  // These mode changes come from the inputs and not from the user, so returning to chat must not
  // pull the keyboard away from whatever has it.
  in.initialMode = VMMode::terminal;
  model->setInputs(in);
  in.initialMode = VMMode::chat;
  model->setInputs(in);
  settle();
  EXPECT_EQ(model->mode(), VMMode::chat);
  EXPECT_EQ(chat->count("focus"), 0);
  // Choosing the mode that is already shown still counts as the user's choice and asks for the
  // focus.
  model->selectMode(VMMode::chat);
  EXPECT_EQ(chat->count("focus"), 1);
  model->disappeared();
}

TEST_F(VMDetailModelTest, ReactionsToSavesWakeAndActivation) {
  chat->conversation = "c1";
  auto model = make(inputsFor(vmRow("a")));
  model->appeared();
  settle();
  EXPECT_EQ(tracker.target(), (ActiveConversationTracker::Target{"a", "c1"}));
  // Taken after appearing, so that only reads caused by the saves below are compared. A save of
  // another table, or one that names no table, causes none.
  const int before = reads;
  model->storeDidSave("conversations");
  model->storeDidSave(std::nullopt);
  settle();
  EXPECT_EQ(reads, before);
  model->storeDidSave("vms");
  settle();
  EXPECT_EQ(reads, before + 1);

  model->didWake();
  settle();
  EXPECT_EQ(chat->count("refresh active"), 1);

  // The host's newer record of the VM reaches the stored scope; its new agent URL reaches the chat.
  model->selectMode(VMMode::chat);
  auto in = inputsFor(vmRow("a", true, "stopped", "https://agent.new"));
  model->setInputs(in);
  EXPECT_EQ(model->scope().currentVM.status, "stopped");
  EXPECT_EQ(chat->agent, "https://agent.new");
  settle();

  model->scenePhaseChanged(true);
  // Runs the queued work up to its delay without moving the clock, so the count stays at 1; only
  // advancing by 0.5 lets the second refresh through.
  settle();
  EXPECT_EQ(chat->count("refresh active"), 1) << "waits half a second";
  settle(0.5);
  EXPECT_EQ(chat->count("refresh active"), 2);

  // An inactive deck slot gives back the tracker and claims nothing.
  model->deckActivationChanged(false);
  EXPECT_EQ(tracker.target(), std::nullopt);
  // Emptying the record makes a later count of 0 mean that the inactive slot asked for nothing.
  chat->calls.clear();
  model->requestComposerFocus();
  EXPECT_EQ(chat->count("focus"), 0);
  model->deckActivationChanged(true);
  EXPECT_EQ(tracker.target(), (ActiveConversationTracker::Target{"a", "c1"}));

  // Another screen's target is left alone.
  model->selectMode(VMMode::terminal);
  // Stands for another screen that took the tracker over in the meantime. Clearing it without
  // comparing would wipe that screen's target when this one disappears.
  tracker.setTarget(ActiveConversationTracker::Target{"other", "x"});
  model->disappeared();
  EXPECT_EQ(tracker.target(), (ActiveConversationTracker::Target{"other", "x"}));
  model->selectMode(VMMode::chat);
  model->didWake();
  settle();
}

}  // namespace

namespace {

TEST_F(VMDetailModelTest, LinkedConversationsInATabOpenWhereTheClickSays) {
  struct Case {
    const char* name;
    std::optional<TabActions::MouseEvent> mouse;
    OpenPlace enclosing;
    std::optional<OpenPlace> opened;  // the place of the opening made, none when openChat ran directly
  };
  // The first flag of a mouse event is alt, the second ctrl. In the last case the click is already
  // being handled inside an opening for a new tab, so ctrl must not start another and openChat
  // runs directly.
  const Case cases[] = {
      {"plain click", std::nullopt, OpenPlace::current, std::nullopt},
      {"alt-click", TabActions::MouseEvent{true, false}, OpenPlace::current, OpenPlace::split},
      {"ctrl-click", TabActions::MouseEvent{false, true}, OpenPlace::current, OpenPlace::newTab},
      {"alt wins over ctrl", TabActions::MouseEvent{true, true}, OpenPlace::current, OpenPlace::split},
      {"inside an opening", TabActions::MouseEvent{false, true}, OpenPlace::newTab, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> chats;
    std::vector<OpenPlace> openings;
    auto box = recordingTabs(chats, openings, c.enclosing);
    // The environment reads this member when the model asks for the current event, so it has to be
    // set before the link is opened.
    mouse = c.mouse;
    chat->conversation = "c1";
    auto in = inputsFor(vmRow("a"));
    in.tabActions = box;
    auto model = make(in);
    model->openLinkedConversation("c9");
    EXPECT_EQ(chats, std::vector<std::string>{"a acct c9"});
    EXPECT_EQ(openings, c.opened ? std::vector<OpenPlace>{*c.opened} : std::vector<OpenPlace>{});
    EXPECT_TRUE(model->scope().subagentNavStack.empty()) << "a tab keeps no back stack";
    EXPECT_EQ(chat->conversation, "c1") << "the screen's own conversation stays";
  }
}

TEST_F(VMDetailModelTest, InfoPaneCallbacksTabChatReportAndDismissedTagsPerVM) {
  int refreshes = 0, deleted = 0;
  std::vector<std::string> boundChats;
  auto env = environment();
  env.refreshVMs = [&refreshes]() -> QCoro::Task<void> {
    ++refreshes;
    co_return;
  };
  // The VM name is the end of the key. Only "a" has a stored tag, so "b" must come out with none.
  env.readSetting = [](const std::string& key) -> std::optional<std::string> {
    if (key == "drevanUpgrade.dismissedTag.a") return std::string("v2");
    return std::nullopt;
  };
  auto box = std::make_shared<TabActions::Box>();
  box->handlers.emplace();
  // Repeats are kept here, unlike in the test that follows the slug, so the exact lists below also
  // show that nothing was reported twice.
  box->handlers->bindChat = [&](const std::string& vm, const std::optional<std::string>& id,
                                const std::optional<std::string>&) { boundChats.push_back(vm + " " + id.value_or("-")); };
  rows["a"] = vmRow("a");
  auto in = inputsFor(rows["a"]);
  in.tabActions = box;
  in.onDeleted = [&] { ++deleted; };
  VMDetailModel model(std::move(env), in);

  // The info pane changed the VM: the list is refreshed and the row read again.
  rows["a"].emoji = "\U0001F680";
  model.infoChanged();
  settle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(model.scope().currentVM.emoji, std::optional<std::string>("\U0001F680"));
  model.infoDeleted();
  EXPECT_EQ(deleted, 1);

  // The tab hears of the chat's conversation only in chat mode and in the active slot.
  chat->conversation = "c1";
  model.conversationChanged();
  EXPECT_EQ(boundChats, std::vector<std::string>{"a c1"});
  model.selectMode(VMMode::terminal);
  // c2 stays unreported through two separate conditions: first the mode is terminal, then the mode
  // is chat but the slot is inactive. It is reported once both are put right.
  chat->conversation = "c2";
  model.conversationChanged();
  model.deckActivationChanged(false);
  model.selectMode(VMMode::chat);
  EXPECT_EQ(boundChats, std::vector<std::string>{"a c1"});
  model.deckActivationChanged(true);
  model.conversationChanged();
  EXPECT_EQ(boundChats, (std::vector<std::string>{"a c1", "a c2"}));

  // A tag dismissed for one VM has no effect on another.
  model.loadDismissedUpgradeTag();
  EXPECT_EQ(model.scope().drevanDismissedTag, std::optional<std::string>("v2"));
  auto other = in;
  other.vmName = "b";
  other.initialVM = vmRow("b");
  // Pointing the same model at "b" gives it that VM's own scope, so the tag loaded for "a" must
  // not show through.
  model.setInputs(other);
  model.loadDismissedUpgradeTag();
  EXPECT_EQ(model.scope().drevanDismissedTag, std::nullopt);
  settle();
}

}  // namespace

namespace {

TEST_F(VMDetailModelTest, TheTabFollowsTheScreensConversationAndSlugAndTheScreenTheTabsMode) {
  // What the tab was told, "vm id title", a repeat of the last one left out (the tab takes a repeat as a no-op).
  std::vector<std::string> bound;
  auto box = std::make_shared<TabActions::Box>();
  box->handlers.emplace();
  box->handlers->bindChat = [&](const std::string& vm, const std::optional<std::string>& id,
                                const std::optional<std::string>& title) {
    const std::string told = vm + " " + id.value_or("-") + " " + title.value_or("-");
    if (bound.empty() || bound.back() != told) bound.push_back(told);
  };
  auto in = inputsFor(vmRow("a"));
  in.tabActions = box;
  in.initialMode = VMMode::terminal;
  auto model = make(in);
  EXPECT_EQ(model->mode(), VMMode::chat) << "the tab's mode is applied when the screen appears, not before";
  model->appeared();
  EXPECT_EQ(model->mode(), VMMode::terminal);

  // Only a change of the asked mode or of the VM applies the mode again; the user's own choice stands otherwise.
  model->selectMode(VMMode::chat);
  // The inputs still ask for terminal, but they asked for it before as well. Applying it on each
  // update would undo the user's switch to chat.
  model->setInputs(in);
  EXPECT_EQ(model->mode(), VMMode::chat);
  in.initialMode = VMMode::info;
  model->setInputs(in);
  EXPECT_EQ(model->mode(), VMMode::info);
  in.initialMode = std::nullopt;
  model->setInputs(in);
  EXPECT_EQ(model->mode(), VMMode::info) << "a mode that goes away changes nothing";

  // In chat mode the tab hears of the conversation with its slug as the title, and of a slug that changes alone.
  in.initialMode = VMMode::chat;
  model->setInputs(in);
  chat->conversation = "c1";
  chat->slug = "first-slug";
  model->conversationChanged();
  // The conversation stays c1 and only its slug changes, so this reaches the tab through a call of
  // its own.
  chat->slug = "renamed-slug";
  model->conversationSlugChanged(chat->slug);
  chat->conversation = std::nullopt;
  chat->slug = std::nullopt;
  model->conversationChanged();
  // The first entry comes from chat mode before there was a conversation, the last from clearing
  // it; "-" stands for a missing id or title.
  EXPECT_EQ(bound, (std::vector<std::string>{"a - -", "a c1 first-slug", "a c1 renamed-slug", "a - -"}));
  model->disappeared();
  settle();
}

TEST_F(VMDetailModelTest, MachinesLoadAgainOnlyWhenTheAgentOrTheTerminalsConversationChanges) {
  std::vector<std::string> loads;
  auto env = environment();
  // Records the pair that decides whether a load is needed: agent and conversation.
  env.refreshMachines = [&loads](std::string agent, std::string conversation) -> QCoro::Task<void> {
    loads.push_back(agent + "|" + conversation);
    co_return;
  };
  chat->agent = "https://agent.a";
  VMDetailModel model(std::move(env), inputsFor(vmRow("a", true, "running", "https://agent.a")));
  model.appeared();
  settle();
  EXPECT_TRUE(loads.empty()) << "no conversation: nothing to load";
  chat->conversation = "c1";
  model.conversationChanged();
  // The second call has the same agent and conversation as the first, so the list must still hold
  // a single load for c1.
  model.conversationChanged();
  settle();
  EXPECT_EQ(loads, std::vector<std::string>{"https://agent.a|c1"});
  chat->conversation = "c2";
  model.conversationChanged();
  settle();
  EXPECT_EQ(loads, (std::vector<std::string>{"https://agent.a|c1", "https://agent.a|c2"}));
  // Disappearing forgets what was loaded, so the unchanged pair with c2 is loaded a third time
  // when the screen comes back.
  model.disappeared();
  model.appeared();
  settle();
  EXPECT_EQ(loads.size(), 3u) << "shown again, the load runs again";
  model.disappeared();
  settle();
}

}  // namespace

namespace {

TEST_F(VMDetailModelTest, ConversationLinksInATabOpenInPlaceOrThroughTheTabsByTheClick) {
  struct Case {
    const char* name;
    const char* url;
    std::optional<TabActions::MouseEvent> mouse;
    std::optional<OpenPlace> opened;  // none: selected in this screen
    const char* chat;                 // what openChat got, "" for nothing
  };
  // For the same VM the account of the screen is passed on. For another VM it is unknown, so
  // openChat gets none and the entry reads "b - id-s2".
  const Case cases[] = {
      {"plain click, same VM", "/c/s1", std::nullopt, std::nullopt, ""},
      {"ctrl-click, same VM", "/c/s1", TabActions::MouseEvent{false, true}, OpenPlace::newTab, "a acct id-s1"},
      {"alt-click, same VM", "/c/s1", TabActions::MouseEvent{true, false}, OpenPlace::split, "a acct id-s1"},
      {"ctrl-click, another VM", "https://b.drevan.vm.orvek.example/c/s2", TabActions::MouseEvent{false, true},
       OpenPlace::newTab, "b - id-s2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> chats;
    std::vector<OpenPlace> openings;
    auto box = recordingTabs(chats, openings, OpenPlace::current);
    mouse = c.mouse;
    chat->agent = "https://agent.a";
    // The chat is shared by the cases and the first one moves it to "id-s1", so the starting
    // conversation is set again each time.
    chat->conversation = "c1";
    chat->calls.clear();
    rows["b"] = vmRow("b", true, "running", "https://agent.b");
    auto in = inputsFor(vmRow("a", true, "running", "https://agent.a"));
    in.tabActions = box;
    auto model = make(in);
    EXPECT_EQ(model->handleOpenURL(QUrl(QString::fromUtf8(c.url))), VMDetailModel::LinkOutcome::conversation);
    // The chat is opened only after the slug has been resolved to an id, which takes a turn of the
    // scheduler.
    settle();
    if (c.opened) {
      EXPECT_EQ(chats, std::vector<std::string>{c.chat});
      ASSERT_FALSE(openings.empty());
      EXPECT_EQ(openings.front(), *c.opened);
      EXPECT_EQ(chat->conversation, "c1") << "the screen's own conversation stays";
    } else {
      EXPECT_TRUE(chats.empty());
      EXPECT_EQ(chat->conversation, "id-s1");
      EXPECT_EQ(model->mode(), VMMode::chat);
    }
  }
}

}  // namespace

#include "App/Tabs/TabsModel.h"

namespace {

// The VMs the tabs of every window show are spared, not only those of the window whose tabs changed last.
TEST_F(VMDetailModelTest, EvictionSparesTheTabbedVMsOfEveryWindow) {
  const auto tabOn = [](const std::string& vm) {
    Tab tab;
    tab.id = newTabID();
    tab.kind = TabKind::chat;
    tab.vmName = vm;
    return tab;
  };
  // Both windows get copies of one environment, and the copies share this pointer, so what each
  // window saves ends up in the same directory.
  auto openTabs = std::make_shared<OpenTabsDirectory>();
  TabsModel::Environment quiet;
  quiet.beep = [] {};
  quiet.openTabs = openTabs;
  TabsModel first(quiet), second(quiet);
  first.setTabs({tabOn("v1")});
  first.save();
  second.setTabs({tabOn("v2"), tabOn("v9")});
  second.save();  // the second window changed last
  // The app's set of every window's tabbed VMs.
  VMScopedObjects objects([openTabs] { return openTabs->vmNames(); });
  // The seventh entry exceeds the limit of six. v1 and v2 have tabs in different windows, so v3 is
  // the oldest that may go. If the last save replaced the first window's names, v1 would go
  // instead. v9 has a tab but no entry and changes nothing.
  for (int i = 1; i <= 7; ++i) objects.entry("v" + std::to_string(i));
  EXPECT_EQ(objects.vmNames(), (std::vector<std::string>{"v1", "v2", "v4", "v5", "v6", "v7"}));
  // Without the app's set only the limit counts: the oldest goes first.
  VMScopedObjects alone;
  for (int i = 1; i <= 7; ++i) alone.entry("v" + std::to_string(i));
  EXPECT_EQ(alone.vmNames(), (std::vector<std::string>{"v2", "v3", "v4", "v5", "v6", "v7"}));
}

}  // namespace
