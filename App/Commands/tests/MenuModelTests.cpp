// The menu model: enabled states and titles per window state, the Close group, Select Tab, the keys Ctrl+R shares,
// the Diff menu's shape and the VM menu's ssh items and Brevity section.

#include <gtest/gtest.h>

#include <map>

#include "App/Commands/MenuModel.h"
#include "Platform/Observation.h"
#include "TestSupport/ScratchDefaults.h"
#include "MenuTestWindow.h"

using namespace orvek;

namespace {

using menutest::someTabs;

// Drives the menu model from a window state held in plain members. A test changes the router, the
// tabs or `in`, builds the menus and looks items up by id. Handlers append a word to `ran`, so a
// test can compare what ran and in which order. Titles and enabled flags are fixed when the menus
// are built, so the tests build again after a change. Actions look at the state when they are
// chosen, so menus built earlier can still be used to run them.
struct MenuFixture : menutest::MenuTestWindow {
  // Gives the handler a fresh owner id and drops it, so a slot set here cannot be unregistered
  // later. A test that must clear a slot calls setSlot itself with an id it keeps. `name` is
  // captured by copy because the parameter is gone when the handler runs.
  void slot(CommandID command, std::string name) {
    router.setSlot(command, QUuid::createUuid(), [this, name] { ran.push_back(name); });
  }
  // The least a VM needs: a name, a mode and a way to change the mode. Git, calls, browser, web
  // and ssh stay unset, so their items are disabled until a test fills in the matching member.
  VMActions vm(VMMode mode) {
    VMActions a;
    a.owner = QUuid::createUuid();
    a.vmName = "vm1";
    a.selectedMode = mode;
    // Logs the enumerator's number, so choosing the terminal mode leaves "mode 2" in `ran`.
    a.selectMode = [this](VMMode m) { ran.push_back("mode " + std::to_string(static_cast<int>(m))); };
    return a;
  }
  std::vector<MenuModel::Menu> build() { return MenuModel::build(in); }
};

// The ids of the enabled items among `ids`.
std::map<std::string, bool> enabledOf(const std::vector<MenuModel::Menu>& menus, const std::vector<std::string>& ids) {
  std::map<std::string, bool> out;
  for (const auto& id : ids) {
    const auto* item = MenuModel::find(menus, id);
    // An id that is not in the menus counts as disabled. An item that vanished therefore shows up
    // as missing from the expected set, and does not crash the lookup.
    out[id] = item != nullptr && item->enabled;
  }
  return out;
}

// The ids the state table looks at. An enabled item that is not listed here goes unnoticed by that
// table, for example the text size items, Close Tab and Toggle Viewed, which have checks of their
// own further down.
const std::vector<std::string> kAllIDs = {
    "menu-about", "menu-new-window", "menu-new-tab", "menu-new-chat", "menu-new-terminal", "menu-new-vm",
    "menu-close-window", "menu-sidebar", "menu-mode-chat", "menu-mode-web", "menu-mode-terminal", "menu-mode-info",
    "menu-diff", "menu-git-graph", "menu-split-web", "menu-split-terminal", "menu-find-in-sidebar",
    "menu-open-quickly", "menu-next-tab", "menu-previous-tab", "menu-back", "menu-forward", "menu-reopen-tab",
    "menu-move-tab", "menu-focus-left", "menu-focus-right", "menu-swap-sides", "menu-separate-tabs",
    "menu-select-tab", "menu-stop", "menu-copy-transcript", "menu-voice-call", "menu-scroll-top",
    "menu-scroll-bottom", "menu-next-change", "menu-previous-change", "menu-next-file", "menu-previous-file",
    "menu-toggle-file-list", "menu-diff-refresh", "menu-open-in-terminal", "menu-open-in-browser", "menu-home-page",
    "menu-reload-page", "menu-copy-ssh", "menu-copy-vm-name"};

// Keeps just the enabled ids, as a set, so one comparison catches both an item wrongly on and an
// item wrongly off, whatever the menu order.
std::set<std::string> enabledSet(const std::vector<MenuModel::Menu>& menus) {
  std::set<std::string> out;
  for (const auto& [id, on] : enabledOf(menus, kAllIDs)) {
    if (on) out.insert(id);
  }
  return out;
}

}  // namespace

// Each case names the complete set of enabled items, so enabling something by accident fails as
// surely as losing it. The expected sets are put together from shared parts: what is on without a
// window, what a feed adds and what a VM adds.
TEST(MenuModelStates, EnabledItemsPerWindowState) {
  struct Case {
    std::string name;
    std::function<void(MenuFixture&)> setUp;
    std::set<std::string> enabled;
  };
  // Part of each expected set, and the whole of it when no window is active. Reopen Closed Tab
  // belongs here, so it is enabled even where no tab has been closed.
  const std::set<std::string> always = {"menu-about", "menu-new-window", "menu-sidebar", "menu-close-window",
                                        "menu-reopen-tab"};
  auto with = [&](std::set<std::string> more) {
    more.insert(always.begin(), always.end());
    return more;
  };
  // The first five follow from the slots fillFeed sets. Select Tab has no slot and needs a tab in
  // the model, for which one is enough. Next, Previous and Move Tab are not here, as they show up
  // in the cases with two or more tabs.
  const std::set<std::string> feed = {"menu-new-tab", "menu-new-chat", "menu-new-vm", "menu-find-in-sidebar",
                                      "menu-open-quickly", "menu-select-tab"};
  // Adds the feed's six ids and then, through `with`, the five of `always`: feedWith({}) is a set
  // of 11.
  auto feedWith = [&](std::set<std::string> more) {
    more.insert(feed.begin(), feed.end());
    return with(std::move(more));
  };
  // Set-ups that use this call it first, because it sets the tabs and selection that some of them
  // then replace. It leaves the newTerminal slot empty, so New Terminal stays off until a case
  // sets it.
  auto fillFeed = [](MenuFixture& f) {
    auto tabs = someTabs(1);
    f.tabs.setTabs(tabs);
    f.tabs.setSelection(tabs[0].id);
    f.router.tabs = &f.tabs;
    f.slot(commands::newTab, "new-tab");
    f.slot(commands::newChatInWindow, "new-chat-feed");
    f.slot(commands::newVM, "new-vm");
    f.slot(commands::findInSidebar, "find");
    f.slot(commands::quickOpen, "quick-open");
  };
  // What a VM brings when the router also has a tab model. Without one the two split items drop
  // out, as the VM info case shows.
  const std::set<std::string> vmItems = {"menu-mode-chat", "menu-mode-web", "menu-mode-terminal", "menu-mode-info",
                                         "menu-split-web", "menu-split-terminal", "menu-copy-vm-name"};
  auto plus = [](std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"no window", [](MenuFixture& f) { f.in.hasActiveWindow = false; f.in.sidebarCollapsed.reset(); }, always},
      {"feed", fillFeed, feedWith({})},
      {"VM chat",
       [&](MenuFixture& f) {
         fillFeed(f);
         auto a = f.vm(VMMode::chat);
         // Each optional member switches on its own items. openGit serves both Diff and Git Graph,
         // told apart by the tab kind it is passed; startCall gives the call item, openInBrowser
         // the browser item, and sshHost both ssh items.
         a.openGit = [&f](TabKind) { f.ran.push_back("git"); };
         a.startCall = [&f] { f.ran.push_back("call"); };
         a.openInBrowser = [&f] { f.ran.push_back("browser"); };
         a.sshHost = "dev@vm1.orvek.dev";
         f.router.vm.setAlways(a);
       },
       feedWith(plus(vmItems, {"menu-diff", "menu-git-graph", "menu-voice-call", "menu-open-in-browser",
                               "menu-open-in-terminal", "menu-copy-ssh"}))},
      {"VM web",
       [&](MenuFixture& f) {
         fillFeed(f);
         auto a = f.vm(VMMode::web);
         // Empty handlers are enough here, since an item's enabled state depends on the handler
         // being set and nothing is chosen in this test. openGit is left out, so Diff and Git
         // Graph stay off.
         a.openInBrowser = [] {};
         a.webHome = [] {};
         a.webReload = [] {};
         f.router.vm.setAlways(a);
         f.slot(commands::newTerminal, "new-terminal");
       },
       feedWith(plus(vmItems, {"menu-open-in-browser", "menu-home-page", "menu-reload-page", "menu-new-terminal"}))},
      {"VM terminal, unsafe ssh host",
       [&](MenuFixture& f) {
         fillFeed(f);
         auto a = f.vm(VMMode::terminal);
         // ssh would read a host that begins with a dash as an option, here one that runs a
         // command. The expected set is the same as for a VM with no host: both ssh items are off.
         a.sshHost = "-oProxyCommand=touch /tmp/x";
         f.router.vm.setAlways(a);
       },
       feedWith(vmItems)},
      {"VM info without a tab model",
       [&](MenuFixture& f) { f.router.vm.setAlways(f.vm(VMMode::info)); },
       with({"menu-mode-chat", "menu-mode-web", "menu-mode-terminal", "menu-mode-info", "menu-copy-vm-name"})},
      {"diff active",
       [&](MenuFixture& f) {
         fillFeed(f);
         auto tabs = someTabs(2, TabKind::diff);
         f.tabs.setTabs(tabs);
         f.tabs.setSelection(tabs[1].id);
         // The Diff menu's items need this handler as well as a selected diff tab. webReload is
         // set too, yet Reload Page is missing from the expected set, because the diff takes
         // Ctrl+R while it is selected.
         f.diff.registerHandler(QUuid::createUuid(), [](DiffNavCommand) {});
         auto a = f.vm(VMMode::web);
         a.webReload = [] {};
         f.router.vm.setAlways(a);
       },
       feedWith(plus(vmItems, {"menu-next-change", "menu-previous-change", "menu-next-file", "menu-previous-file",
                               "menu-toggle-file-list", "menu-diff-refresh", "menu-next-tab", "menu-previous-tab",
                               "menu-move-tab"}))},
      {"split, left pane selected",
       [&](MenuFixture& f) {
         fillFeed(f);
         auto tabs = someTabs(3);
         f.tabs.setTabs(tabs);
         // The first two of three tabs share the window and the left one is selected, so the focus
         // can move right but not left. No VM is set on the router, hence no VM items.
         f.tabs.setSplits({TabSplit{tabs[0].id, tabs[1].id, 0.5}});
         f.tabs.setSelection(tabs[0].id);
       },
       feedWith({"menu-next-tab", "menu-previous-tab", "menu-move-tab", "menu-focus-right", "menu-swap-sides",
                 "menu-separate-tabs"})},
  };
  for (const auto& c : cases) {
    // A new fixture per case, so no slot, tab or VM carries over from the case before.
    MenuFixture f;
    c.setUp(f);
    EXPECT_EQ(enabledSet(f.build()), c.enabled) << c.name;
  }
}

TEST(MenuModelStates, TitlesChecksAndTheCallItem) {
  MenuFixture f;
  auto a = f.vm(VMMode::terminal);
  a.startCall = [&f] { f.ran.push_back("call"); };
  f.router.vm.setAlways(a);
  auto menus = f.build();
  EXPECT_EQ(MenuModel::find(menus, "menu-voice-call")->title, "Start Voice Call");
  EXPECT_EQ(MenuModel::find(menus, "menu-sidebar")->title, "Hide Sidebar");
  EXPECT_TRUE(MenuModel::find(menus, "menu-mode-terminal")->checked);
  EXPECT_FALSE(MenuModel::find(menus, "menu-mode-chat")->checked);
  EXPECT_EQ(MenuModel::find(menus, "menu-about")->title, "About Orvek");

  // The menus built above keep their old titles, so the changed actions are set on the router
  // again and the menus rebuilt before the new titles are read.
  a.callIsActive = true;
  f.router.vm.setAlways(a);
  f.in.sidebarCollapsed = true;
  menus = f.build();
  EXPECT_EQ(MenuModel::find(menus, "menu-voice-call")->title, "Move Call Here");
  EXPECT_EQ(MenuModel::find(menus, "menu-sidebar")->title, "Show Sidebar");
  // The title changes during a call but the handler does not: Move Call Here runs the same
  // startCall.
  MenuModel::find(menus, "menu-voice-call")->action();
  // Choosing the checked mode selects it again.
  MenuModel::find(menus, "menu-mode-terminal")->action();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"call", "mode 2"}));

  // A slot cleared between building and choosing does nothing; one set since runs.
  menus = f.build();
  // Kept in a variable because unregister needs the same owner id that set the slot.
  const QUuid owner = QUuid::createUuid();
  f.router.setSlot(commands::quickOpen, owner, [&f] { f.ran.push_back("quick"); });
  // `menus` was built while the slot was still empty, so this passes only if the action looks the
  // handler up when it is chosen.
  MenuModel::find(menus, "menu-open-quickly")->action();
  f.router.unregister(commands::quickOpen, owner);
  // This build finds the slot empty. The action can still be called and must add nothing, so `ran`
  // stays at three entries: "call", "mode 2" and "quick".
  MenuModel::find(f.build(), "menu-open-quickly")->action();
  EXPECT_EQ(f.ran.back(), "quick");
  EXPECT_EQ(f.ran.size(), 3u);
}

TEST(MenuModelStates, TheApplicationMenuChecksForUpdatesAfterAbout) {
  MenuFixture f;
  auto menus = f.build();
  // Without a handler the item is left out altogether, not shown disabled.
  EXPECT_EQ(MenuModel::find(menus, "menu-check-for-updates"), nullptr) << "listed without an updater";
  f.in.checkForUpdates = [&f] { f.ran.push_back("check"); };
  menus = f.build();
  const auto& app = menus.front().items;
  // An assertion that stops the test, as the lines below index the first two items.
  ASSERT_GE(app.size(), 2u);
  EXPECT_EQ(app[0].id, "menu-about");
  EXPECT_EQ(app[1].id, "menu-check-for-updates");
  EXPECT_EQ(app[1].title, "Check for Updates\u2026");
  EXPECT_TRUE(app[1].enabled);
  app[1].action();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"check"}));
  // While a check runs the item is disabled.
  f.in.canCheckForUpdates = false;
  // The handler is still set, so the item stays listed and just its enabled state changes.
  EXPECT_FALSE(MenuModel::find(f.build(), "menu-check-for-updates")->enabled);
}

// Ctrl+W belongs to whatever closes first. With no tabs it closes the window; once there is a tab,
// Close Tab takes the key and Close Window moves to Ctrl+Shift+W, so the two items do not share
// one.
TEST(MenuModelTabs, CloseGroupAndSelectTab) {
  MenuFixture f;
  f.router.tabs = &f.tabs;
  auto menus = f.build();
  EXPECT_EQ(MenuModel::find(menus, "menu-close-tab"), nullptr);
  EXPECT_EQ(MenuModel::find(menus, "menu-close-window")->key, QKeySequence(Qt::CTRL | Qt::Key_W));
  EXPECT_FALSE(MenuModel::find(menus, "menu-select-tab")->enabled);

  auto tabs = someTabs(3);
  f.tabs.setTabs(tabs);
  f.tabs.setSelection(tabs[0].id);
  menus = f.build();
  ASSERT_NE(MenuModel::find(menus, "menu-close-tab"), nullptr);
  EXPECT_EQ(MenuModel::find(menus, "menu-close-tab")->key, QKeySequence(Qt::CTRL | Qt::Key_W));
  EXPECT_EQ(MenuModel::find(menus, "menu-close-window")->key, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));

  // Points into `menus`, so the menus must not be rebuilt before its last use below.
  const auto* select = MenuModel::find(menus, "menu-select-tab");
  // Nine entries however many tabs are open: the first eight go by position and the ninth means
  // the last tab.
  ASSERT_EQ(select->submenu.size(), 9u);
  EXPECT_EQ(select->submenu[0].title, "Tab 1");
  EXPECT_EQ(select->submenu[8].title, "Last Tab");
  EXPECT_EQ(select->submenu[8].key, QKeySequence(Qt::CTRL | Qt::Key_9));
  select->submenu[8].action();  // 9: the last tab of three
  EXPECT_EQ(f.tabs.selection(), tabs[2].id);
  select->submenu[4].action();  // 5 of 3: nothing
  EXPECT_EQ(f.tabs.selection(), tabs[2].id);
  select->submenu[1].action();
  EXPECT_EQ(f.tabs.selection(), tabs[1].id);

  // Still the menus built with three tabs: the count goes to 2 on closing and back to 3 on
  // reopening, because both actions work on the live tab model.
  MenuModel::find(menus, "menu-close-tab")->action();
  EXPECT_EQ(f.tabs.tabCount(), 2);
  MenuModel::find(menus, "menu-reopen-tab")->action();
  EXPECT_EQ(f.tabs.tabCount(), 3);
  MenuModel::find(menus, "menu-close-window")->action();
  EXPECT_EQ(f.ran, std::vector<std::string>{"close-window"});
}

TEST(MenuModelKeys, CtrlRGoesToTheDiffOrTheWebPaneAndToggleViewedFollowsTheSetting) {
  MenuFixture f;
  auto tabs = someTabs(1, TabKind::web);
  f.tabs.setTabs(tabs);
  f.tabs.setSelection(tabs[0].id);
  f.router.tabs = &f.tabs;
  // A page to reload and a diff handler are both in place from the start, so the kind of the
  // selected tab alone decides which item gets Ctrl+R.
  auto a = f.vm(VMMode::web);
  a.webReload = [&f] { f.ran.push_back("reload"); };
  f.router.vm.setAlways(a);
  std::vector<DiffNavCommand> sent;
  f.diff.registerHandler(QUuid::createUuid(), [&](DiffNavCommand c) { sent.push_back(c); });

  // The selected tab is no diff: Ctrl+R reloads the page.
  auto menus = f.build();
  EXPECT_TRUE(MenuModel::find(menus, "menu-reload-page")->enabled);
  EXPECT_FALSE(MenuModel::find(menus, "menu-diff-refresh")->enabled);
  // The shared key works because one of the two items is disabled at a time. Qt treats a shortcut
  // held by two enabled actions as ambiguous and triggers neither.
  EXPECT_EQ(MenuModel::find(menus, "menu-reload-page")->key, MenuModel::find(menus, "menu-diff-refresh")->key);
  EXPECT_EQ(MenuModel::find(menus, "menu-toggle-viewed"), nullptr);

  // A copy of the web tab with its own id and kind. Opening it also selects it, which is what
  // hands Ctrl+R to the diff.
  Tab diffTab = tabs[0];
  diffTab.id = newTabID();
  diffTab.kind = TabKind::diff;
  f.tabs.openInNewTab(diffTab);
  f.in.showViewed = true;
  menus = f.build();
  EXPECT_FALSE(MenuModel::find(menus, "menu-reload-page")->enabled);
  EXPECT_TRUE(MenuModel::find(menus, "menu-diff-refresh")->enabled);
  ASSERT_NE(MenuModel::find(menus, "menu-toggle-viewed"), nullptr);
  EXPECT_EQ(MenuModel::find(menus, "menu-toggle-viewed")->key, QKeySequence(Qt::Key_V));
  MenuModel::find(menus, "menu-diff-refresh")->action();
  MenuModel::find(menus, "menu-next-file")->action();
  EXPECT_EQ(sent, (std::vector<DiffNavCommand>{DiffNavCommand::refresh, DiffNavCommand::nextFile}));

  // A modal dialog over the app: the Diff menu's commands reach nothing.
  f.diff.modalOpen = [] { return true; };
  // These menus were built before the dialog opened, so the item is still enabled in them. The
  // command has to be stopped when it is sent, and `sent` stays at two.
  MenuModel::find(menus, "menu-next-change")->action();
  EXPECT_EQ(sent.size(), 2u);
}

TEST(MenuModelVM, SshAndCopyItemsAndTextSize) {
  MenuFixture f;
  auto a = f.vm(VMMode::chat);
  a.sshHost = "dev@vm1.orvek.dev:2222";
  f.router.vm.setAlways(a);
  // With this false, Open in Terminal starts a terminal program, which the fixture records in
  // `launched`.
  f.in.sshHandlerExists = false;
  auto menus = f.build();
  MenuModel::find(menus, "menu-copy-ssh")->action();
  MenuModel::find(menus, "menu-copy-vm-name")->action();
  MenuModel::find(menus, "menu-open-in-terminal")->action();
  EXPECT_EQ(f.copied, (std::vector<std::string>{"ssh dev@vm1.orvek.dev:2222", "vm1"}));
  ASSERT_EQ(f.launched.size(), 1u);
  EXPECT_EQ(f.launched[0].program, "x-terminal-emulator");

  a.sshHost.reset();
  f.router.vm.setAlways(a);
  menus = f.build();
  // Both ssh items depend on the host and go off together, while Copy VM Name needs the name
  // alone.
  EXPECT_FALSE(MenuModel::find(menus, "menu-open-in-terminal")->enabled);
  EXPECT_FALSE(MenuModel::find(menus, "menu-copy-ssh")->enabled);
  EXPECT_TRUE(MenuModel::find(menus, "menu-copy-vm-name")->enabled);

  // A stored scale of 3.0 is at or past the largest step, so Bigger is off. One step down gives
  // 1.75, not a value just under 3.0.
  f.in.storedTextScale = 3.0;
  menus = f.build();
  EXPECT_FALSE(MenuModel::find(menus, "menu-text-bigger")->enabled);
  MenuModel::find(menus, "menu-text-smaller")->action();
  EXPECT_EQ(f.ran.back(), "scale 1.75");
  // While the image viewer is open the three items zoom its image and leave the text scale alone.
  f.in.viewerOpen = true;
  menus = f.build();
  // An open viewer with no zoom handler disables the three items; they do not fall back to the
  // text scale.
  for (const char* id : {"menu-text-bigger", "menu-text-smaller", "menu-text-actual"}) {
    EXPECT_FALSE(MenuModel::find(menus, id)->enabled) << id << ": no viewer to zoom";
  }
  std::vector<int> zoomed;
  f.in.zoomViewer = [&](int step) { zoomed.push_back(step); };
  menus = f.build();
  // Remembers the length of the log, so the check at the end shows that zooming the image reported
  // no new text scale.
  const std::size_t scaled = f.ran.size();
  for (const char* id : {"menu-text-bigger", "menu-text-smaller", "menu-text-actual"}) {
    ASSERT_TRUE(MenuModel::find(menus, id)->enabled) << id;
    MenuModel::find(menus, id)->action();
  }
  // Bigger passes 1, Smaller -1 and Actual Size 0, in the order of the loop.
  EXPECT_EQ(zoomed, (std::vector<int>{1, -1, 0}));
  EXPECT_EQ(f.ran.size(), scaled);
}

TEST(MenuModelVM, BrevitySectionChecksTheCurrentModeAndReportsTheChoice) {
  using Mode = MessageUserViewMode;
  for (const Mode current : {Mode::brief, Mode::all}) {
    SCOPED_TRACE(std::string(rawValue(current)));
    std::vector<Mode> picked;
    const auto items = MenuModel::brevityItems(current, [&](Mode m) { picked.push_back(m); });
    // A titled divider and two choices. The count is asserted because the checks below index all
    // three.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].separator);
    EXPECT_EQ(items[0].title, "Brevity");
    EXPECT_EQ(items[1].id, "message-user-view-all");
    EXPECT_EQ(items[1].title, "See All");
    EXPECT_EQ(items[2].id, "message-user-view-brief");
    EXPECT_EQ(items[2].title, "See Chat Only");
    const bool brief = current == Mode::brief;
    EXPECT_EQ(items[1].checked, !brief);
    // Only the current mode's item is checkable. With brief current, See All is neither checkable
    // nor checked and See Chat Only is both.
    EXPECT_EQ(items[1].checkable, !brief);
    EXPECT_EQ(items[2].checked, brief);
    EXPECT_EQ(items[2].checkable, brief);
    // Both items report their mode when chosen, the one already checked included.
    items[1].action();
    items[2].action();
    EXPECT_EQ(picked, (std::vector<Mode>{Mode::all, Mode::brief}));
  }
  // The choice is stored where the conversation reads it back.
  testsupport::ScratchDefaults scratch;
  // Read before this test stores anything, so this pins brief as the default.
  EXPECT_EQ(MessageUserViewModeSetting::current(scratch.defaults()), Mode::brief);
  MessageUserViewModeSetting::setCurrent(scratch.defaults(), Mode::all);
  EXPECT_EQ(MessageUserViewModeSetting::current(scratch.defaults()), Mode::all);
  // Pins the stored text itself: a choice saved under another spelling would no longer match.
  EXPECT_EQ(scratch.defaults().stringForKey(MessageUserViewModeSetting::key), std::optional<std::string>("all"));

  // Without a conversation on screen the VM menu has no such section.
  MenuFixture f;
  // A VM in chat mode is not enough to bring the section into the built menus.
  f.router.vm.setAlways(f.vm(VMMode::chat));
  const auto menus = f.build();
  EXPECT_EQ(MenuModel::find(menus, "message-user-view-all"), nullptr);
  EXPECT_EQ(MenuModel::find(menus, "message-user-view-brief"), nullptr);
}

TEST(MenuModelObservation, BuildingTracksTheRouterAndTabs) {
  MenuFixture f;
  f.router.tabs = &f.tabs;
  int changes = 0;
  // The built menus are thrown away; what counts is what the build reads. The newTerminal slot is
  // empty at this point, so looking at an empty slot has to be tracked too, or New Terminal would
  // stay disabled after its handler arrives.
  auto handle = platform::trackObservation([&] { (void)f.build(); }, [&] { ++changes; });
  f.slot(commands::newTerminal, "t");
  EXPECT_EQ(changes, 1);
  // Tracks a fresh build before the next change, so the second count comes from the tabs alone.
  handle = platform::trackObservation([&] { (void)f.build(); }, [&] { ++changes; });
  f.tabs.setTabs(someTabs(2));
  EXPECT_EQ(changes, 2);
}
