// The open-quickly palette's sources: tab entries, commands and their conditions, slash commands of the active
// chat, VM rows, and the cached chats of the accounts in scope.

#include <gtest/gtest.h>

#include <algorithm>

#include "App/Commands/MenuCommands.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Shell/CommandRegistry.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Markdown/MarkdownCaches.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

using namespace orvek;

namespace {

// Asks a feed model for palette rows and checks their ids, order, texts and what running them
// does. paletteBaseItems() answers at once with tab, command, slash and VM rows, while
// loadPaletteChats() is a task that run() drives to its end and that yields the cached chats. The
// tests change tabs, router slots, view models or saved defaults between calls and ask for the
// list again, because a list already returned keeps the texts it was built with. The actions
// inside a row do reach the live model, so running one shows up in the workspace's tabs or in the
// chat's composer.
class HomeFeedPaletteSources : public feedtest::HomeFeedFixture {
 protected:
  // Keeps the palette's order, so comparing the result with a literal list checks order and
  // completeness together.
  static std::vector<std::string> ids(const std::vector<PaletteItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
  }
  // The pointer leads into the vector passed in, so it is good only while that vector lives and is
  // not assigned anew. With a temporary list, compare the result with null in the same expression
  // and keep nothing. Null means the id is absent.
  static const PaletteItem* find(const std::vector<PaletteItem>& items, const std::string& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const PaletteItem& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
  }
  // Passing nullopt as the conversation gives a chat model with none chosen yet, which the chat
  // commands treat differently from one that has an id.
  std::shared_ptr<ChannelViewModel> chatModel(HomeFeedModel& model, std::optional<std::string> conversation) {
    return ChannelViewModel::make("dev", std::nullopt, model.api(), model.syncEngine(), std::move(conversation), false,
                                  services);
  }

  MarkdownCaches markdownCaches{vs, [](std::string_view text, bool) { return static_cast<double>(text.size()); }};
};

// The VM counts as the account's own unless a share kind is given; VMShareKind::direct makes it a
// shared one, which the palette hides by default.
VMListItem paletteVM(const std::string& name, VMShareKind share = VMShareKind::own) {
  VMListItem vm;
  vm.vmName = name;
  vm.shareKind = share;
  return vm;
}

}  // namespace

TEST_F(HomeFeedPaletteSources, WithoutTabsOrVMOnlyTheAlwaysOfferedCommands) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  const auto items = model->paletteBaseItems();
  EXPECT_EQ(ids(items), (std::vector<std::string>{"new-chat", "new-window", "new-vm", "toggle-sidebar"}));
  // No sidebar hook is set yet, and the row then reads as if the sidebar were showing.
  EXPECT_EQ(find(items, "toggle-sidebar")->title, "Hide Sidebar");
  bool collapsed = true;
  model->workspace().windowHooks.sidebarCollapsed = [&] { return collapsed; };
  int toggles = 0;
  model->workspace().windowHooks.toggleSidebar = [&] { ++toggles; };
  // The title was fixed when the first list was built, so a new list is needed to see the hook's
  // answer: collapsed is true, hence "Show".
  const auto again = model->paletteBaseItems();
  EXPECT_EQ(find(again, "toggle-sidebar")->title, "Show Sidebar");
  find(again, "toggle-sidebar")->run();
  EXPECT_EQ(toggles, 1);
  // Commands whose router slot is empty do nothing.
  find(again, "new-chat")->run();
  // These rows belong to the action group and are listed before anything is typed.
  for (const auto& item : again) {
    EXPECT_EQ(item.group, PaletteItem::Group::action) << item.id;
    EXPECT_FALSE(item.onlyWhenSearching) << item.id;
  }
}

// A command a feature declares with a palette row is listed among the commands in its order, and choosing it runs the
// handler registered in the window's router.
TEST_F(HomeFeedPaletteSources, ADeclaredCommandIsListedInItsOrderAndRunsItsHandler) {
  constexpr CommandID archiveAll{"archive-all"};
  // The test fills a registry of its own: the window's usual commands first, then the extra one,
  // so that the new row has neighbours to be sorted between.
  auto registry = std::make_shared<CommandRegistry>();
  declareWindowCommands(*registry);
  // Declared last, yet the order value 35 places the row after "new-window" and before "new-vm";
  // the position comes from that value and not from the order of declaration.
  registry->declare({.id = archiveAll,
                     .title = "Archive All Chats",
                     .palette = CommandPaletteEntry{"archive-all", "", "archivebox", std::nullopt, 35}});
  // Put into the services before the model is made, so that the model is built with this registry.
  services.shell.commandRegistry = registry;
  signIn({"a"}, "a");
  auto model = makeModel("a");
  auto items = model->paletteBaseItems();
  EXPECT_EQ(ids(items),
            (std::vector<std::string>{"new-chat", "new-window", "archive-all", "new-vm", "toggle-sidebar"}));
  ASSERT_NE(find(items, "archive-all"), nullptr);
  EXPECT_EQ(find(items, "archive-all")->title, "Archive All Chats");
  EXPECT_EQ(find(items, "archive-all")->systemImage, "archivebox");
  int archived = 0;
  find(items, "archive-all")->run();  // no handler yet: nothing
  // The list is not rebuilt after this. The row found earlier still reaches the new handler, so
  // the slot is looked up when the row is run. The count ends at 1 because the run before this
  // line had no handler to call.
  model->commandRouter().setSlot(archiveAll, QUuid::createUuid(), [&] { ++archived; });
  find(items, "archive-all")->run();
  EXPECT_EQ(archived, 1);
}

// Three tabs with the middle one selected: the rows for the first and third must close up, with
// nothing in between for the selected one.
TEST_F(HomeFeedPaletteSources, TabEntriesSkipTheSelectedTab) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  auto& tabs = model->workspace().tabs();
  Tab chat = feedtest::tabOf(TabKind::chat, "dev", "a");
  chat.title = "Stored title";
  Tab web = feedtest::tabOf(TabKind::web, "dev", "a");
  Tab terminal = feedtest::tabOf(TabKind::terminal, "");
  // The terminal tab has an empty VM name, which is the case where the row has no second line.
  tabs.setTabs({chat, web, terminal});
  tabs.setSelection(web.id);

  auto items = model->paletteBaseItems();
  // Guards the two indexed reads that follow.
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[0].id, "tab-" + tabIDString(chat.id));
  EXPECT_EQ(items[0].title, "Tab: Stored title");
  EXPECT_EQ(items[0].subtitle, "dev");
  EXPECT_EQ(items[0].systemImage, "bubble.left");
  EXPECT_EQ(items[0].group, PaletteItem::Group::tab);
  EXPECT_EQ(items[1].id, "tab-" + tabIDString(terminal.id));
  EXPECT_EQ(items[1].systemImage, "apple.terminal");
  EXPECT_EQ(items[1].subtitle, std::nullopt);  // no VM and no live terminal: no subtitle
  EXPECT_EQ(find(items, "tab-" + tabIDString(web.id)), nullptr);

  // A known conversation title wins over the stored one; choosing the entry selects the tab.
  chat.conversationID = "c1";
  // setTabs was given copies, so the conversation id put on the local tab has to be handed over
  // again before the palette can see it.
  tabs.setTabs({chat, web, terminal});
  // Titles are looked up by conversation id: "c1" gives "Known", which replaces "Stored title" in
  // the row.
  model->workspace().titleBar.conversationTitles.set({{"c1", "Known"}});
  items = model->paletteBaseItems();
  EXPECT_EQ(items[0].title, "Tab: Known");
  items[0].run();
  EXPECT_EQ(tabs.selection(), chat.id);

  // With no selection every tab is listed; a single selected tab lists none.
  tabs.setSelection(std::nullopt);
  // With all three listed, the web tab is back at index 1 and the terminal moves from index 1 to
  // 2.
  EXPECT_EQ(model->paletteBaseItems()[2].id, "tab-" + tabIDString(terminal.id));
  tabs.setTabs({web});
  tabs.setSelection(web.id);
  // No tab row is left, so the first command leads the list.
  EXPECT_EQ(model->paletteBaseItems()[0].id, "new-chat");
}

// The selected chat tab supplies both the VM and the account; the commands themselves are given
// neither.
TEST_F(HomeFeedPaletteSources, CurrentVMCommandsOpenToolTabsOnThatVMAndAccount) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  auto& tabs = model->workspace().tabs();
  Tab chat = feedtest::tabOf(TabKind::chat, "dev", "a");
  tabs.setTabs({chat});
  tabs.setSelection(chat.id);

  auto items = model->paletteBaseItems();
  // Six rows join the four offered without a tab: "new-terminal", the three "open-" rows, "diff"
  // and "git-graph". They are mixed in by the commands' order and not appended, so
  // "toggle-sidebar" stays last.
  EXPECT_EQ(ids(items), (std::vector<std::string>{"new-chat", "new-window", "new-terminal", "new-vm", "open-web",
                                                  "open-terminal", "open-info", "diff", "git-graph",
                                                  "toggle-sidebar"}));
  // Points into items, so it must be used before items is assigned again further down.
  const PaletteItem* web = find(items, "open-web");
  EXPECT_EQ(web->title, "Web \u2014 dev");
  // The escapes are the Control and Command key signs, so this reads Control-Command-W.
  EXPECT_EQ(web->shortcut, "\u2303\u2318W");
  EXPECT_EQ(find(items, "open-info")->title, "VM Info \u2014 dev");
  EXPECT_EQ(find(items, "open-terminal")->shortcut, "\u2303\u2318T");
  EXPECT_EQ(find(items, "diff")->title, "Diff Viewer \u2014 dev");
  EXPECT_EQ(find(items, "diff")->shortcut, std::nullopt);

  // Running the row opens the tool tab and selects it, so the selected tab is the new one and
  // carries the chat tab's VM and account.
  web->run();
  ASSERT_TRUE(tabs.selectedTab().has_value());
  EXPECT_EQ(tabs.selectedTab()->kind, TabKind::web);
  EXPECT_EQ(tabs.selectedTab()->vmName, "dev");
  EXPECT_EQ(tabs.selectedTab()->accountID, "a");

  // A closed tab can be reopened from the palette.
  ASSERT_TRUE(tabs.closeTab(tabs.selectedTab()->id, true));
  // The list has to be asked for again: "reopen" was absent from the full list above and appears
  // once a tab has been closed. The earlier web pointer is void from here on.
  items = model->paletteBaseItems();
  ASSERT_NE(find(items, "reopen"), nullptr);
  // Counted after the closing, so one more tab means that the closed one came back.
  const auto before = tabs.tabCount();
  find(items, "reopen")->run();
  EXPECT_EQ(tabs.tabCount(), before + 1);
}

// The chat rows depend on two things together: a selected chat tab, and an active view model that
// has a conversation. The test meets them one after the other and finally takes the tab condition
// away.
TEST_F(HomeFeedPaletteSources, ChatCommandsNeedTheActiveChatAndSlashRowsPrefillTheComposer) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  auto& tabs = model->workspace().tabs();
  Tab chat = feedtest::tabOf(TabKind::chat, "dev", "a");
  chat.conversationID = "c1";
  tabs.setTabs({chat});
  tabs.setSelection(chat.id);

  std::shared_ptr<ChannelViewModel> active;
  // The router's place for the active chat model. The test fills it by hand, which lets it change
  // the active model without touching the tabs.
  auto& current = model->commandRouter().current<ChannelViewModel>();
  // Builds a new list at each call and so sees the state of that moment. The pointer into the
  // temporary list is compared with null and dropped.
  auto has = [&](const std::string& id) { return find(model->paletteBaseItems(), id) != nullptr; };
  EXPECT_FALSE(has("copy-transcript"));  // no active model

  active = chatModel(*model, std::nullopt);
  current.set(active);
  EXPECT_FALSE(has("copy-transcript"));  // the active model has no conversation

  active = chatModel(*model, std::string("c1"));
  current.set(active);
  // The view model and the selected tab now name the same conversation, which the rows checked
  // next rely on.
  ASSERT_EQ(active->selection().conversationID().peek(), "c1");
  auto items = model->paletteBaseItems();
  EXPECT_EQ(find(items, "stop"), nullptr);  // not working
  EXPECT_NE(find(items, "copy-transcript"), nullptr);
  EXPECT_NE(find(items, "archive"), nullptr);
  // Collected in palette order, so the comparison covers the order of the slash commands as well
  // as their set.
  std::vector<std::string> slashIDs;
  for (const auto& item : items) {
    if (item.id.starts_with("slash-")) slashIDs.push_back(item.id);
  }
  EXPECT_EQ(slashIDs, (std::vector<std::string>{"slash-fork", "slash-diff", "slash-shell", "slash-compact",
                                                "slash-distill", "slash-model", "slash-new", "slash-archive"}));
  const PaletteItem* shell = find(items, "slash-shell");
  EXPECT_EQ(shell->title, "/shell");
  EXPECT_EQ(shell->subtitle, "runs in shell (! alias)");
  EXPECT_EQ(shell->systemImage, "slash.circle");

  // Read before the run, since the test checks the rise by one and not an absolute value.
  const auto focus = active->composer().focusComposerRequest.peek();
  shell->run();
  // Choosing a slash row fills the composer and asks for the focus. "/shell" takes an argument, so
  // the text ends in a space, ready for typing.
  EXPECT_EQ(active->composer().composerPrefillText.peek(), "/shell ");
  EXPECT_EQ(active->composer().focusComposerRequest.peek(), focus + 1);
  find(items, "slash-fork")->run();
  EXPECT_EQ(active->composer().composerPrefillText.peek(), "/fork");  // no arguments: no trailing space

  // "stop" was missing from the list built while the model was idle; working is the state that
  // brings it in.
  active->setIsWorking(true);
  EXPECT_TRUE(has("stop"));

  // A web tab selected: no chat condition, whatever the active model does.
  Tab web = feedtest::tabOf(TabKind::web, "dev", "a");
  tabs.setTabs({chat, web});
  // The active model stays the same and is still working. The selection alone changes, and that is
  // enough to remove the chat rows.
  tabs.setSelection(web.id);
  EXPECT_FALSE(has("stop"));
  EXPECT_FALSE(has("copy-transcript"));
  EXPECT_FALSE(has("slash-fork"));
}

TEST_F(HomeFeedPaletteSources, VMRowsHideSharedVMsUnlessShownAndOpenTheirVM) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  // The VM list is set directly, so no server or reload is involved: one own VM and one shared by
  // another account.
  model->loading().allVMs.set({paletteVM("dev"), paletteVM("theirs", VMShareKind::direct)});

  auto items = model->paletteBaseItems();
  EXPECT_EQ(find(items, "vm-theirs"), nullptr);
  const PaletteItem* vm = find(items, "vm-dev");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->title, "dev");
  EXPECT_EQ(vm->subtitle, "VM");
  EXPECT_EQ(vm->systemImage, "server.rack");
  EXPECT_EQ(vm->group, PaletteItem::Group::vm);
  EXPECT_FALSE(vm->onlyWhenSearching);
  // The further rows for a VM are marked for searching only, so they do not crowd the list before
  // a query is typed. The VM's name stands in the title, and there is no second line.
  for (const char* id : {"vm-terminal-dev", "vm-web-dev", "vm-newchat-dev"}) {
    ASSERT_NE(find(items, id), nullptr) << id;
    EXPECT_TRUE(find(items, id)->onlyWhenSearching) << id;
    EXPECT_EQ(find(items, id)->subtitle, std::nullopt) << id;
  }
  EXPECT_EQ(find(items, "vm-terminal-dev")->title, "Terminal on dev");

  // No tab exists before this run, so the account on the new tab cannot have come from a selected
  // tab.
  find(items, "vm-terminal-dev")->run();
  ASSERT_TRUE(model->workspace().tabs().selectedTab().has_value());
  EXPECT_EQ(model->workspace().tabs().selectedTab()->kind, TabKind::terminal);
  EXPECT_EQ(model->workspace().tabs().selectedTab()->accountID, "a");

  // The setting is read when a list is built: the shared VM appears without a reload.
  defaults->setShowSharedVMs(true);
  EXPECT_NE(find(model->paletteBaseItems(), "vm-theirs"), nullptr);
}

// Account a sees "dev" and the shared "theirs", account b sees "ops". The dates are chosen so that
// sorting by date across accounts would give another order than sorting within each.
TEST_F(HomeFeedPaletteSources, ChatsOfEveryAccountInScopeWithArchivedAndSubagentEntries) {
  server.addVM("dev", tokenOf("a"));
  server.addVM("ops", tokenOf("b"));
  server.addVM("theirs", tokenOf("a"), {}, "direct");
  server.addConversation("dev", {"p1", "2026-01-03T00:00:00Z", std::string("Parent")});
  // No title and archived, which covers the fallback title and the archived group in one chat.
  server.addConversation("dev", {"old", "2026-01-01T00:00:00Z", std::nullopt, true});
  server.addConversation("ops", {"o1", "2026-01-02T00:00:00Z", std::string("Ops chat")});
  server.addConversation("theirs", {"s1", "2026-01-04T00:00:00Z", std::string("Shared chat")});
  // Two subagents on dev: one of a listed parent, one whose parent is not cached.
  server.onRequest("GET", "/vm/dev/api/conversations", [](const testsupport::RecordedRequest&) {
    // Adds a member to a finished JSON object: the closing brace is cut off, the extra text is
    // appended and the brace is put back. The extra text must therefore begin with a comma.
    auto conv = [](const std::string& id, const std::string& at, const std::string& extra) {
      std::string json = feedtest::agentConversationJSON({id, at, std::string(id + " slug")});
      json.pop_back();  // the closing brace
      return json + extra + "}";
    };
    // The parent is repeated here because this handler supplies the reply for dev's list; without
    // it "k1" would have no listed parent to name.
    const std::string parent = feedtest::agentConversationJSON({"p1", "2026-01-03T00:00:00Z", std::string("Parent")});
    return testsupport::HttpReply::json(
        200, "[" + parent + "," + conv("k1", "2026-01-05T00:00:00Z", R"(,"parent_conversation_id":"p1")") + "," +
                 conv("k2", "2026-01-06T00:00:00Z", R"(,"parent_conversation_id":"gone")") + "]");
  });
  // The reload fills the caches of both accounts, and viewAll puts both in scope for the palette.
  auto model = reloadedModel({"a", "b"}, /*viewAll=*/true);
  ASSERT_EQ(model->loading().allAccountContexts.peek().size(), 2u);

  auto chats = run(model->loadPaletteChats());
  std::vector<std::string> got = ids(chats);
  // Account a first (newest first), then account b; the shared VM's chat is left out.
  ASSERT_EQ(got, (std::vector<std::string>{"conv-dev-k2", "conv-dev-k1", "conv-dev-p1", "conv-dev-old",
                                           "conv-ops-o1"}))
      << ::testing::PrintToString(got);
  // The parent "gone" is not cached, so the text falls back to "a chat"; "k1" below finds its
  // parent and names it. The order on dev follows the dates: 6, 5, 3 and 1 January. "o1" is from 2
  // January, newer than "old", and still comes after it because account b follows account a.
  EXPECT_EQ(chats[0].subtitle, "subagent of a chat \u00B7 dev");
  EXPECT_EQ(chats[0].group, PaletteItem::Group::subagent);
  EXPECT_EQ(chats[0].systemImage, "bolt");
  EXPECT_EQ(chats[1].subtitle, "subagent of Parent \u00B7 dev");
  EXPECT_EQ(chats[2].title, "Parent");
  EXPECT_EQ(chats[2].subtitle, "dev");
  EXPECT_EQ(chats[2].group, PaletteItem::Group::chat);
  // The key joins VM and conversation id with a slash.
  EXPECT_EQ(chats[2].chatKey, "dev/p1");
  EXPECT_FALSE(chats[2].onlyWhenSearching);
  // A chat without a title gets this text; being archived, it is also kept back until the user
  // searches.
  EXPECT_EQ(chats[3].title, "Untitled chat");
  EXPECT_EQ(chats[3].subtitle, "archived \u00B7 dev");
  EXPECT_EQ(chats[3].group, PaletteItem::Group::archived);
  EXPECT_TRUE(chats[3].onlyWhenSearching);

  // Choosing a chat of the other account opens it with that account.
  chats[4].run();
  ASSERT_TRUE(model->workspace().tabs().selectedTab().has_value());
  EXPECT_EQ(model->workspace().tabs().selectedTab()->vmName, "ops");
  EXPECT_EQ(model->workspace().tabs().selectedTab()->accountID, "b");
  EXPECT_EQ(model->workspace().tabs().selectedTab()->conversationID, "o1");

  // No reload follows, so the shared chat comes from what was already cached and had been filtered
  // out by the setting.
  defaults->setShowSharedVMs(true);
  EXPECT_NE(find(run(model->loadPaletteChats()), "conv-theirs-s1"), nullptr);
}
