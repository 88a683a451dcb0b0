// The VM screen of a detail page: the key it is rebuilt by (the listed VM or a placeholder, the account's own list
// when several accounts are in view, the token, the selected tool tab's title), the callbacks it is wired with, the
// draft scope of a new conversation, and the page itself following the feed offscreen.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include <filesystem>

#include "App/Composer/ComposerTextEditor.h"
#include "App/Commands/MenuCommands.h"
#include "App/Conversation/ChannelEnvironment.h"
#include "App/Conversation/ConversationMachines.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/VM/Screen/VMDetailPane.h"
#include "App/Shell/DetailBarTitle.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "HomeFeedServerSupport.h"
#include "TestSupport/TempDir.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "LoggedCallEnvironment.h"

using namespace orvek;

namespace {

std::filesystem::path vmDetailScreensFolder() {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  return std::filesystem::path(binary && *binary ? binary : ".") / "screens";
}

VMListItem vmDetailListed(const std::string& name, const std::string& status, const std::string& agent) {
  VMListItem vm = feedtest::listedVM(name);
  vm.status = status;
  vm.drevanURL = agent;
  vm.hasShellAccess = true;
  return vm;
}

class HomeFeedVMDetailTest : public feedtest::HomeFeedFixture {
 protected:
  std::unique_ptr<HomeFeedModel> detailModel(const std::vector<std::string>& accounts, bool viewAll) {
    signIn(accounts, accounts.front(), viewAll);
    auto model = makeModel(accounts.front());
    model->environment().followStreams = false;
    return model;
  }
  void checkCallbacks(bool several);

  // The page of the VM "fresh" on its chat "c1" in `slot`, as the window's workspace asks the registry for it.
  std::unique_ptr<QWidget> freshPage(HomeFeedModel& m, const std::shared_ptr<DeckSlot>& slot) {
    OpenedVMTarget target{"fresh", std::string("c1")};
    target.accountID = "a";
    return std::unique_ptr<QWidget>(
        workspaceRegistry.makeDetailPage(m.workspace(), DetailDeck::Entry{"tab-1", target, slot}));
  }

  // The page of the listed running VM "dev" (its agent at `agent`) on its chat "c1", shown in the window's active
  // slot.
  struct ShownPage {
    std::shared_ptr<DeckSlot> slot;
    std::unique_ptr<QWidget> widget;
  };
  ShownPage showDevPage(HomeFeedModel& m, const std::string& agent) {
    m.loading().allVMs.set({vmDetailListed("dev", "running", agent)});
    OpenedVMTarget target{"dev", std::string("c1")};
    target.accountID = "a";
    ShownPage shown{std::make_shared<DeckSlot>("tab-a", std::string("tab-a")), nullptr};
    shown.slot->isActive.set(true);
    shown.widget.reset(
        workspaceRegistry.makeDetailPage(m.workspace(), DetailDeck::Entry{"tab-a", target, shown.slot}));
    shown.widget->resize(640, 420);
    shown.widget->show();
    return shown;
  }
};

}  // namespace

TEST_F(HomeFeedVMDetailTest, KeyFindsTheListedVMOrStandsInForIt) {
  // The all-accounts flag with a single account: the feed's own list is searched.
  auto model = detailModel({"a"}, /*viewAll=*/true);
  const VMListItem dev = vmDetailListed("dev", "running", "https://a/dev");
  model->loading().allVMs.set({dev});
  const HomeAccountContext context = model->defaultAccountContext();
  const VMDetailKey listed = model->vmDetailKey(OpenedVMTarget{"dev"}, context, std::nullopt);
  EXPECT_EQ(listed.vm, dev);
  EXPECT_FALSE(listed.showsAllAccounts);
  EXPECT_EQ(listed.accountID, "a");
  EXPECT_EQ(listed.token, std::optional<std::string>(tokenOf("a")));

  // A VM not listed yet: a placeholder being created, with no agent and no shell access.
  const VMDetailKey unlisted = model->vmDetailKey(OpenedVMTarget{"new"}, context, std::nullopt);
  EXPECT_EQ(unlisted.vm, placeholderVMListItem("new"));
  EXPECT_EQ(unlisted.vm.status, "creating");
  EXPECT_EQ(unlisted.vm.drevanURL, std::nullopt);
  EXPECT_TRUE(unlisted.vm.httpsURL.empty() && unlisted.vm.tags.empty());
  EXPECT_FALSE(unlisted.vm.hasShellAccess);
  EXPECT_EQ(unlisted.vm.shareKind, VMShareKind::own);
}

TEST_F(HomeFeedVMDetailTest, KeyWithSeveralAccountsSearchesTheContextsOwnList) {
  auto model = detailModel({"a", "b"}, /*viewAll=*/true);
  const VMListItem devA = vmDetailListed("dev", "running", "https://a/dev");
  const VMListItem devB = vmDetailListed("dev", "stopped", "https://b/dev");
  const VMListItem onlyA = vmDetailListed("only-a", "running", "https://a/only-a");
  model->loading().allVMs.set({devA, onlyA});
  model->loading().accountVMs.set({{"a", {devA, onlyA}}, {"b", {devB}}});
  struct Case {
    const char* name;
    std::string account;
    std::string vm;
    VMListItem expected;
  };
  const std::vector<Case> cases = {
      {"a name both accounts list: the context's own record", "b", "dev", devB},
      {"the other account's record", "a", "dev", devA},
      {"listed only by another account: a placeholder", "b", "only-a", placeholderVMListItem("only-a")},
      {"an account without a list: a placeholder", "c", "dev", placeholderVMListItem("dev")},
  };
  for (const auto& c : cases) {
    HomeAccountContext context = model->defaultAccountContext();
    context.accountID = c.account;
    const VMDetailKey key = model->vmDetailKey(OpenedVMTarget{c.vm}, context, std::nullopt);
    EXPECT_EQ(key.vm, c.expected) << c.name;
    EXPECT_TRUE(key.showsAllAccounts) << c.name;
    EXPECT_EQ(key.accountID, c.account) << c.name;
  }
}

TEST_F(HomeFeedVMDetailTest, KeyTokenTabTitleAndSlot) {
  auto model = detailModel({"a"}, false);
  HomeAccountContext context = model->defaultAccountContext();
  // An account without an entry in the token mirror gives no token.
  HomeAccountContext unknown = context;
  unknown.accountID = "nobody";
  EXPECT_EQ(model->vmDetailKey(OpenedVMTarget{"dev"}, unknown, std::nullopt).token, std::nullopt);

  struct Case {
    const char* name;
    std::optional<TabKind> selected;
    std::string title;
    std::optional<TabTitle> expected;
  };
  const std::vector<Case> cases = {
      {"no tab", std::nullopt, "", std::nullopt},
      {"chat tab", TabKind::chat, "Chat", std::nullopt},
      {"web tab", TabKind::web, "", std::nullopt},
      {"terminal tab", TabKind::terminal, "", std::nullopt},
      {"info tab", TabKind::info, "", std::nullopt},
      {"diff tab without a title", TabKind::diff, "", TabTitle{"Diff", "dev"}},
      {"viewer tab with a title", TabKind::viewer, "notes.md", TabTitle{"notes.md", "dev"}},
  };
  for (const auto& c : cases) {
    if (c.selected) {
      Tab tab = feedtest::tabOf(*c.selected, "dev", std::string("a"));
      tab.title = c.title;
      model->workspace().tabs().open(tab, OpenDisposition::newTab);
    }
    const VMDetailKey key = model->vmDetailKey(OpenedVMTarget{"dev"}, context, std::string("page-1"));
    EXPECT_EQ(key.tabTitle, c.expected) << c.name;
    EXPECT_EQ(key.channelSlot, std::optional<std::string>("page-1")) << c.name;
  }

  // The slot key of a page: a tab's page by its id, a shared page none.
  EXPECT_EQ(VMDetailPane::channelSlotKey(std::make_shared<DeckSlot>("tab-1", std::string("tab-1"))),
            std::optional<std::string>("tab-1"));
  EXPECT_EQ(VMDetailPane::channelSlotKey(std::make_shared<DeckSlot>("shared|dev", std::nullopt)), std::nullopt);
  EXPECT_EQ(VMDetailPane::channelSlotKey(nullptr), std::nullopt);
}

// Checks the callbacks a screen on "dev"/"c1" gets, with or without several accounts in view.
void HomeFeedVMDetailTest::checkCallbacks(bool several) {
  auto model = several ? detailModel({"a", "b"}, true) : detailModel({"a"}, false);
  model->loading().allVMs.set({vmDetailListed("dev", "running", "https://a/dev")});
  const HomeAccountContext context = model->defaultAccountContext();
  const VMDetailKey key = model->vmDetailKey(OpenedVMTarget{"dev", std::string("c1")}, context, std::nullopt);
  const VMDetailInputs in = model->vmDetailInputs(key, context);
  // Conversation links are followed from the screen only while several accounts are in view.
  EXPECT_EQ(static_cast<bool>(in.onNavigateToConversationLink), several);
  ASSERT_TRUE(in.onNavigateToVM && in.onDeleted && in.onToggleSplitSidebar && in.vmChooser.onSelect);
  ASSERT_NE(in.channelViewModel, nullptr);
  EXPECT_EQ(in.channelViewModel->selection().conversationID().peek(), std::string("c1"));
  // Without a hosting window the sidebar toggle does nothing.
  in.onToggleSplitSidebar();

  // A request for the screen's own VM is served by the screen's account, whatever it named.
  OpenedVMTarget requested{"dev", std::string("c2")};
  requested.accountID = "elsewhere";
  in.onNavigateToVM(requested);
  ASSERT_TRUE(model->routing().openedVMBox.value.peek());
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->conversationID, std::string("c2"));
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->accountID, std::string("a"));

  // The chooser picking another VM starts a new conversation there; its own VM changes nothing.
  in.vmChooser.onSelect("dev");
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->vmName, "dev");
  in.vmChooser.onSelect("other");
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->vmName, "other");
  EXPECT_TRUE(model->routing().openedVMBox.value.peek()->forceNewConversation);
}

TEST_F(HomeFeedVMDetailTest, CallbacksWithOneAccount) { checkCallbacks(false); }

TEST_F(HomeFeedVMDetailTest, CallbacksWithSeveralAccountsInView) { checkCallbacks(true); }

TEST_F(HomeFeedVMDetailTest, NewConversationDraftScopeFollowsTheSalt) {
  struct Case {
    const char* name;
    std::int64_t salt;
    std::optional<std::string> draft;
    bool force;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"forced, salt 7", 7, std::nullopt, true, std::string("7")},
      {"forced, salt 0", 0, std::nullopt, true, std::nullopt},
      {"forced with a draft", 7, std::string("hello"), true, std::nullopt},
      {"not forced", 7, std::nullopt, false, std::nullopt},
  };
  auto model = detailModel({"a"}, false);
  model->loading().allVMs.set({vmDetailListed("dev", "running", "https://a/dev")});
  int page = 0;
  for (const auto& c : cases) {
    OpenedVMTarget target{"dev"};
    target.salt = c.salt;
    target.draft = c.draft;
    target.forceNewConversation = c.force;
    const HomeAccountContext context = model->defaultAccountContext();
    // A page of its own for each case: models are cached per VM and page.
    const VMDetailKey key = model->vmDetailKey(target, context, "page-" + std::to_string(++page));
    const auto channel = model->vmDetailChannel(key, context);
    ASSERT_NE(channel, nullptr) << c.name;
    EXPECT_EQ(channel->composer().newChatDraftScope.peek(), c.expected) << c.name;
  }
}

TEST_F(HomeFeedVMDetailTest, PageFollowsItsKeyAndNothingElse) {
  auto model = detailModel({"a"}, false);
  HomeFeedModel& m = *model;
  auto slot = std::make_shared<DeckSlot>("tab-1", std::string("tab-1"));
  std::unique_ptr<QWidget> widget = freshPage(m, slot);
  auto* page = qobject_cast<VMDetailPane*>(widget.get());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->objectName(), "vm-detail");
  auto* status = page->findChild<QLabel*>(QStringLiteral("vm-detail-status"));
  auto* title = page->findChild<QLabel*>(QStringLiteral("vm-detail-title"));
  ASSERT_TRUE(status && title);
  EXPECT_EQ(title->text(), "fresh");
  // Not listed yet: the screen shows the VM being created.
  EXPECT_EQ(status->text(), "Creating");
  EXPECT_EQ(page->builds(), 1);
  // The window title is what the screen's title block shows.
  auto* block = page->findChild<DetailBarTitle*>();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(slot->windowTitle.get(), (DeckWindowTitle{block->lines().first, block->lines().second}));
  EXPECT_EQ(block->lines().second, "fresh");

  page->resize(640, 420);
  std::filesystem::create_directories(vmDetailScreensFolder());
  EXPECT_TRUE(page->grab().save(QString::fromStdString((vmDetailScreensFolder() / "vm-detail-creating.png").string())));

  // A change that leaves the key equal does not rebuild the screen.
  m.loading().allVMs.set({vmDetailListed("other", "running", "https://a/other")});
  vs.runUntilIdle();
  EXPECT_EQ(page->builds(), 1);

  // The VM gets listed: the new record reaches the screen.
  VMListItem listed = vmDetailListed("fresh", "running", "https://a/fresh");
  listed.emoji = "\U0001F680";
  m.loading().allVMs.set({listed});
  ASSERT_TRUE(settle([&] { return page->builds() == 2; }));
  EXPECT_EQ(status->text(), "Running");
  EXPECT_EQ(page->inputs().key.vm, listed);
  ASSERT_NE(page->inputs().channelViewModel, nullptr);
  EXPECT_EQ(page->inputs().channelViewModel->drevanURL.peek(), std::string("https://a/fresh"));
  EXPECT_TRUE(page->grab().save(QString::fromStdString((vmDetailScreensFolder() / "vm-detail-running.png").string())));

  // A selected viewer tab's title reaches it too.
  Tab viewer = feedtest::tabOf(TabKind::viewer, "fresh", std::string("a"));
  viewer.title = "README.md";
  m.workspace().tabs().open(viewer, OpenDisposition::newTab);
  ASSERT_TRUE(settle([&] { return page->builds() == 3; }));
  auto* tool = page->findChild<QLabel*>(QStringLiteral("vm-detail-tool-title"));
  ASSERT_NE(tool, nullptr);
  EXPECT_FALSE(tool->isHidden());
  EXPECT_EQ(tool->text(), QString::fromUtf8("README.md \u2014 fresh"));
  // And the window title, through the title block.
  EXPECT_EQ(slot->windowTitle.get(), (DeckWindowTitle{"README.md", "fresh"}));
  EXPECT_NE(page->findChild<ComposerTextEditor*>(QStringLiteral("composer")), nullptr);
}

// A VM opened before its agent is known shows the models every agent shares; once it is listed with its agent, the
// screen shows that agent's own cached catalog (its custom models too) at once, before the agent answers.
TEST_F(HomeFeedVMDetailTest, PageTakesTheAgentsCachedModelsOnceTheAgentIsKnown) {
  auto model = detailModel({"a"}, false);
  HomeFeedModel& m = *model;
  auto& defaults = services.platform.standardDefaults();
  storeModelCatalog({DrevanModelInfo{.id = "house-model", .source = std::string("custom"), .ready = true},
                     DrevanModelInfo{.id = "shared-model", .ready = true}},
                    std::string("https://a/fresh"), defaults);
  auto slot = std::make_shared<DeckSlot>("tab-1", std::string("tab-1"));
  std::unique_ptr<QWidget> widget = freshPage(m, slot);
  auto* page = qobject_cast<VMDetailPane*>(widget.get());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->inputs().channelViewModel, nullptr);
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& entry : page->inputs().channelViewModel->settings().availableModels.peek()) out.push_back(entry.id);
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{"shared-model"});

  m.loading().allVMs.set({vmDetailListed("fresh", "running", "https://a/fresh")});
  ASSERT_TRUE(settle([&] { return page->builds() == 2; }));
  EXPECT_EQ(ids(), (std::vector<std::string>{"house-model", "shared-model"}));
  EXPECT_TRUE(page->inputs().channelViewModel->settings().availableModelsAreCached.peek());
}

// With the app's live call, a chat whose agent supports calls gives the VM menu its call command; while a call runs
// the menu says so.
TEST_F(HomeFeedVMDetailTest, PageOffersTheCallCommandWhileTheChatOffersACall) {
  testsupport::TempDir dir;
  LiveCallController::Environment callEnv = loggedCallEnvironment(dir.path());
  auto call = std::make_shared<LiveCallController>(std::move(callEnv));
  call->support.set({{"https://a/dev", true}});
  services.voice.liveCall = call;
  auto model = detailModel({"a"}, false);
  HomeFeedModel& m = *model;
  auto shown = showDevPage(m, "https://a/dev");
  auto& widget = shown.widget;
  auto* page = qobject_cast<VMDetailPane*>(widget.get());
  ASSERT_NE(page, nullptr);
  CommandRouter& router = m.commandRouter();
  ASSERT_TRUE(settle([&] { return router.vm.peek() && router.vm.peek()->startCall; }));
  EXPECT_FALSE(router.vm.peek()->callIsActive);
  EXPECT_EQ(page->menuState().at(4), "call");

  // A call of this chat: no offer, and the menu knows a call runs.
  call->target.set(LiveCallTarget{"a", "dev", "https://a/dev", "c1", "t", ""});
  call->phase.set(LiveCallController::Phase::live);
  ASSERT_TRUE(settle([&] { return router.vm.peek() && router.vm.peek()->callIsActive; }));
  EXPECT_FALSE(router.vm.peek()->startCall);
  EXPECT_EQ(page->menuState().at(5), "active");
  call->phase.set(LiveCallController::Phase::idle);
  widget.reset();
  services.voice.liveCall.reset();
}

// The screen asks the VM's agent which machine serves its conversation. The app's directory of machines ends with
// the app even while that answer is on its way (a refresh does not keep it), so an answer that comes after both the
// screen and the app are gone finds nothing to store into.
TEST_F(HomeFeedVMDetailTest, TheAppsMachinesEndWithTheAppWhileAScreensFetchIsOnItsWay) {
  server.http().routeStream("GET", "/vm/dev/api/workspace");  // answered below, by hand
  auto model = detailModel({"a"}, false);
  auto shown = showDevPage(*model, server.agentURL("dev"));
  ASSERT_NE(qobject_cast<VMDetailPane*>(shown.widget.get()), nullptr);
  ASSERT_TRUE(settle([&] { return server.http().streamCount() == 1; })) << "the screen never asked for its machine";

  const std::weak_ptr<ConversationMachines> machines = services.terminals.conversationMachines;
  shown.widget.reset();
  services.terminals.conversationMachines.reset();
  EXPECT_TRUE(machines.expired()) << "the closed screen's fetch kept the app's machines";

  // The agent answers late (it has no workspace endpoint): no one is left to hear it.
  const auto workspace = server.http().stream(0);
  workspace->sendHead(404);
  workspace->end();
  vs.runUntilIdle();
}

// The page fills the window's New Chat on its VM and the VM menu's actions while it is on screen in the active
// slot, under its own owner id; the newest active page wins, and a page that goes clears only what it still holds.
TEST_F(HomeFeedVMDetailTest, PageRegistersTheVMCommandsWhileOnScreenAndActive) {
  auto model = detailModel({"a"}, false);
  HomeFeedModel& m = *model;
  VMListItem dev = vmDetailListed("dev", "running", "https://a/dev");
  dev.httpsURL = "https://dev.vm.example.test";
  VMListItem locked = vmDetailListed("locked", "running", "https://a/locked");
  locked.httpsURL = "https://locked.vm.example.test";
  locked.hasShellAccess = false;
  m.loading().allVMs.set({dev, locked});
  CommandRouter& router = m.commandRouter();

  auto makePage = [&](const std::string& slotID, const std::string& vm, std::optional<std::string> conversation,
                      const std::shared_ptr<DeckSlot>& slot) {
    OpenedVMTarget target{vm, std::move(conversation)};
    target.accountID = "a";
    std::unique_ptr<QWidget> widget(
        workspaceRegistry.makeDetailPage(m.workspace(), DetailDeck::Entry{slotID, target, slot}));
    widget->resize(640, 420);
    return widget;
  };
  auto slotA = std::make_shared<DeckSlot>("tab-a", std::string("tab-a"));
  auto slotB = std::make_shared<DeckSlot>("tab-b", std::string("tab-b"));
  slotA->isActive.set(true);
  auto widgetA = makePage("tab-a", "dev", std::string("c1"), slotA);
  auto widgetB = makePage("tab-b", "locked", std::nullopt, slotB);
  auto* pageA = qobject_cast<VMDetailPane*>(widgetA.get());
  auto* pageB = qobject_cast<VMDetailPane*>(widgetB.get());
  ASSERT_TRUE(pageA && pageB);
  ASSERT_NE(pageA->commandOwner(), pageB->commandOwner());

  // Not on screen yet: nothing registered.
  vs.runUntilIdle();
  EXPECT_FALSE(router.vm.peek());
  EXPECT_FALSE(router.peekSlot(commands::newChatInVM));

  widgetA->show();
  ASSERT_TRUE(settle([&] { return router.vm.peek().has_value(); }));
  {
    const VMActions& actions = *router.vm.peek();
    EXPECT_EQ(actions.owner, pageA->commandOwner());
    EXPECT_EQ(actions.vmName, "dev");
    EXPECT_EQ(actions.sshHost, std::optional<std::string>("dev.vm.example.test"));
    EXPECT_EQ(actions.selectedMode, VMMode::chat);
    EXPECT_TRUE(actions.openInBrowser);   // agent URL and conversation both known
    EXPECT_TRUE(actions.openGit);         // the conversation has an agent
    EXPECT_FALSE(actions.webHome || actions.webReload || actions.startCall);
  }
  EXPECT_EQ(pageA->menuState(),
            (std::vector<std::string>{"dev", "https://a/dev", "c1", "https://a/dev/c/c1", "", ""}))
      << "no call offered, none running";
  ASSERT_TRUE(router.peekSlot(commands::newChatInVM));
  EXPECT_EQ(router.peekSlot(commands::newChatInVM)->owner, std::optional<QUuid>(pageA->commandOwner()));
  EXPECT_EQ(router.current<ChannelViewModel>().peek(), pageA->inputs().channelViewModel);

  // New Chat runs the page's action over the feed's fallback: a new conversation on the page's VM.
  const auto newChat = newChatAction(router);
  ASSERT_TRUE(newChat);
  newChat();
  ASSERT_TRUE(m.routing().openedVMBox.value.peek());
  EXPECT_EQ(m.routing().openedVMBox.value.peek()->vmName, "dev");
  EXPECT_TRUE(m.routing().openedVMBox.value.peek()->forceNewConversation);

  // A page on screen in an inactive slot registers nothing.
  widgetB->show();
  vs.runUntilIdle();
  EXPECT_EQ(router.vm.peek()->owner, pageA->commandOwner());

  // Its slot becomes the active one: it takes over (no shell access, no conversation: no ssh host, no browser).
  slotB->isActive.set(true);
  ASSERT_TRUE(settle([&] { return router.vm.peek() && router.vm.peek()->owner == pageB->commandOwner(); }));
  EXPECT_EQ(router.vm.peek()->vmName, "locked");
  EXPECT_EQ(router.vm.peek()->sshHost, std::nullopt);
  EXPECT_FALSE(router.vm.peek()->openInBrowser);
  EXPECT_EQ(router.peekSlot(commands::newChatInVM)->owner, std::optional<QUuid>(pageB->commandOwner()));

  // The first page's slot going inactive afterwards leaves the second page's registrations alone.
  slotA->isActive.set(false);
  vs.runUntilIdle();
  ASSERT_TRUE(router.vm.peek());
  EXPECT_EQ(router.vm.peek()->owner, pageB->commandOwner());
  EXPECT_EQ(router.peekSlot(commands::newChatInVM)->owner, std::optional<QUuid>(pageB->commandOwner()));

  // Going off screen clears its own registrations; the feed's New Chat is what remains.
  widgetB->hide();
  vs.runUntilIdle();
  EXPECT_FALSE(router.vm.peek());
  EXPECT_FALSE(router.peekSlot(commands::newChatInVM));

  // Back on screen and active, then destroyed: the page clears what it holds as it goes.
  slotA->isActive.set(true);
  ASSERT_TRUE(settle([&] { return router.vm.peek() && router.vm.peek()->owner == pageA->commandOwner(); }));
  widgetA.reset();
  EXPECT_FALSE(router.vm.peek());
  EXPECT_FALSE(router.peekSlot(commands::newChatInVM));
}

// Links clicked in the page's conversation and the composer's shell commands go through the VM screen: the VM's own
// site opens in its web pane, other schemes than web and mail are refused with a word, and a shell command opens a
// terminal. The page's names are plain text.
TEST_F(HomeFeedVMDetailTest, PageRoutesTheConversationsLinksAndShellCommandsThroughTheScreen) {
  auto model = detailModel({"a"}, false);
  HomeFeedModel& m = *model;
  VMListItem dev = vmDetailListed("dev", "running", "https://a/dev");
  dev.httpsURL = "https://dev.vm.example.test";
  m.loading().allVMs.set({dev});
  OpenedVMTarget target{"dev", std::string("c1")};
  target.accountID = "a";
  std::unique_ptr<QWidget> widget(
      workspaceRegistry.makeDetailPage(m.workspace(), DetailDeck::Entry{"", target, nullptr}));
  auto* page = qobject_cast<VMDetailPane*>(widget.get());
  ASSERT_NE(page, nullptr);
  widget->resize(800, 600);
  widget->show();
  ASSERT_TRUE(settle([&] { return page->channelView() != nullptr && page->detailModel() != nullptr; }));
  for (const char* name : {"vm-detail-title", "vm-detail-status", "vm-detail-account", "vm-detail-tool-title"}) {
    auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
  }

  const ChannelEnvironment& environment = page->channelView()->transcriptEnvironment();
  ASSERT_TRUE(environment.openURL.has_value());
  VMDetailModel& screen = *page->detailModel();
  environment.openURL->run("file:///etc/passwd");
  EXPECT_FALSE(screen.notice.peek().empty()) << "refused with a short message";
  EXPECT_EQ(screen.mode(), VMMode::chat);
  environment.openURL->run("https://DEV.vm.example.test/docs");
  EXPECT_EQ(screen.mode(), VMMode::web);
  EXPECT_EQ(screen.scope().webOverrideURL, QUrl("https://DEV.vm.example.test/docs"));

  ASSERT_TRUE(environment.runShellCommand.has_value());
  environment.runShellCommand->run("ls");
  EXPECT_EQ(screen.mode(), VMMode::terminal);
  auto sessions = screen.terminalSessions();
  ASSERT_EQ(sessions->tabs.peek().size(), 1u);
  const auto pending = sessions->activeTab()->viewModel->pendingInitialCommand.peek();
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->ends_with("ls")) << *pending;

  // The window going to the background and coming back reaches the screen.
  m.routing().scenePhase.set(HomeFeedModel::ScenePhase::background);
  vs.runUntilIdle();
  EXPECT_FALSE(screen.sceneActive.peek());
  m.routing().scenePhase.set(HomeFeedModel::ScenePhase::active);
  vs.runUntilIdle();
  EXPECT_TRUE(screen.sceneActive.peek());
  widget.reset();
  vs.runUntilIdle();
}
