// The menus' items as the registered commands place them: the whole list of every menu in a busy window state, and
// a command a feature declares showing up in its menu's group and running its slot.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>

#include <string>
#include <vector>

#include "App/Commands/DiffKeys.h"
#include "App/Commands/MenuCommands.h"
#include "App/Commands/MenuBar.h"
#include "App/Commands/MenuModel.h"
#include "App/Shell/CommandRegistry.h"
#include "App/Shell/MainWindow.h"
#include "Platform/VirtualScheduler.h"
#include "MenuTestWindow.h"

using namespace orvek;

namespace {

// A window state with nearly everything switched on, shared by the tests below. One compares the
// built menus with a complete text listing of that state; the others add two commands of a feature
// through a registry and follow them into the menu model and a real menu bar. The listing depends
// on each value set here, so a change to this state has to be matched there. Handlers that matter
// log to `ran`; the empty ones are there to enable their items.
struct BusyWindow : menutest::MenuTestWindow {
  BusyWindow() {
    in.newWindow = [] {};
    in.quit = [] {};
    in.scrollTranscript = [](bool) {};
    // Puts Toggle Viewed in the Diff menu. It is listed as off, since the selected tab is not a
    // diff.
    in.showViewed = true;
    const std::vector<Tab> some = menutest::someTabs(3);
    tabs.setTabs(some);
    tabs.setSplits({TabSplit{some[0].id, some[1].id, 0.5}});
    // The right half of the split is selected, so the listing has Focus Left Pane on and Focus
    // Right Pane off.
    tabs.setSelection(some[1].id);
    router.tabs = &tabs;
    for (CommandID command : {commands::newTab, commands::newChatInWindow, commands::newVM, commands::findInSidebar,
                              commands::quickOpen, commands::newTerminal}) {
      // Logs the command's own name. `command` is captured by value because the loop variable
      // changes with each round.
      router.setSlot(command, QUuid::createUuid(), [this, command] { ran.emplace_back(command.name()); });
    }
    VMActions vm;
    vm.owner = QUuid::createUuid();
    vm.vmName = "vm1";
    vm.selectedMode = VMMode::web;
    vm.selectMode = [](VMMode) {};
    vm.openGit = [](TabKind) {};
    vm.startCall = [] {};
    vm.openInBrowser = [] {};
    vm.webHome = [] {};
    // Turns Reload Page on. Refresh in the Diff menu has the same Ctrl+R and is off in the
    // listing.
    vm.webReload = [] {};
    vm.sshHost = "dev@vm1.orvek.dev";
    router.vm.setAlways(vm);
  }
};

// One line per menu and item: "menu id|title", "  item id|title|keys|on/off[|checked]", "  -" or "  -title" for a
// divider, submenu items one level further in.
void describe(const std::vector<MenuItem>& items, const std::string& indent, std::vector<std::string>& out) {
  for (const auto& item : items) {
    // A divider has just a title, often empty, so it is written and skipped before the key, state
    // and submenu are read.
    if (item.separator) {
      out.push_back(indent + "-" + item.title);
      continue;
    }
    // An item without a key leaves its field empty, as in "menu-about|About Orvek||on". Portable
    // text keeps the key names the same across platforms and languages, which a fixed listing
    // needs.
    std::string line = indent + item.id + "|" + item.title + "|" +
                       item.key.toString(QKeySequence::PortableText).toStdString() + "|" +
                       (item.enabled ? "on" : "off");
    if (item.checkable) line += item.checked ? "|checked" : "|unchecked";
    out.push_back(line);
    // The parent's line is already written, so its children follow it directly, two spaces further
    // in.
    describe(item.submenu, indent + "  ", out);
  }
}

std::vector<std::string> describe(const std::vector<MenuModel::Menu>& menus) {
  std::vector<std::string> out;
  for (const auto& menu : menus) {
    out.push_back(menu.id + "|" + menu.title);
    describe(menu.items, "  ", out);
  }
  return out;
}

// The expected text of the whole menu bar, where a changed title, key, state or position shows up
// as a differing line. The dividers that end View and Window are part of it. The id menu-diff
// occurs twice, once as an item of View and once as the Diff menu itself. An ampersand marks the
// letter Qt uses as the menu's mnemonic.
const std::vector<std::string> kBusyWindowMenus = {
    "menu-app|Orvek",
    "  menu-about|About Orvek||on",
    "  -",
    "  menu-quit|Quit Orvek|Ctrl+Q|on",
    "menu-file|&File",
    "  menu-new-window|New Window|Ctrl+N|on",
    "  menu-new-tab|New Tab|Ctrl+T|on",
    "  -",
    "  menu-new-chat|New Chat|Meta+Ctrl+N|on",
    "  menu-new-terminal|New Terminal|Ctrl+Alt+T|on",
    "  menu-new-vm|New VM…|Ctrl+Shift+N|on",
    "  -",
    "  menu-close-tab|Close Tab|Ctrl+W|on",
    "  menu-close-window|Close Window|Ctrl+Shift+W|on",
    "menu-view|&View",
    "  menu-sidebar|Hide Sidebar|Meta+Ctrl+S|on",
    "  -",
    "  menu-mode-chat|Chat|Meta+Ctrl+C|on|unchecked",
    "  menu-mode-web|Web|Meta+Ctrl+W|on|checked",
    "  menu-mode-terminal|Terminal|Meta+Ctrl+T|on|unchecked",
    "  menu-mode-info|VM Info|Meta+Ctrl+I|on|unchecked",
    "  menu-diff|Diff|Ctrl+Shift+D|on",
    "  menu-git-graph|Git Graph|Ctrl+Shift+G|on",
    "  -",
    "  menu-split-web|Web in Split View|Meta+Ctrl+Alt+W|on",
    "  menu-split-terminal|Terminal in Split View|Meta+Ctrl+Alt+T|on",
    "  -",
    "  menu-find-in-sidebar|Find in Sidebar|Ctrl+F|on",
    "  menu-open-quickly|Open Quickly…|Ctrl+K|on",
    "  -",
    "  menu-text-bigger|Bigger|Ctrl++|on",
    "  menu-text-smaller|Smaller|Ctrl+-|on",
    "  menu-text-actual|Actual Size|Ctrl+0|off",
    "  -",
    "window-menu|&Window",
    "  menu-next-tab|Show Next Tab|Ctrl+Shift+]|on",
    "  menu-previous-tab|Show Previous Tab|Ctrl+Shift+[|on",
    "  menu-back|Back|Ctrl+[|off",
    "  menu-forward|Forward|Ctrl+]|off",
    "  menu-reopen-tab|Reopen Closed Tab|Ctrl+Shift+T|on",
    "  menu-move-tab|Move Tab to New Window||on",
    "  menu-focus-left|Focus Left Pane|Ctrl+Alt+[|on",
    "  menu-focus-right|Focus Right Pane|Ctrl+Alt+]|off",
    "  menu-swap-sides|Swap Sides||on",
    "  menu-separate-tabs|Separate Tabs||on",
    "  -",
    "  menu-select-tab|Select Tab||on",
    "    menu-select-tab-1|Tab 1|Ctrl+1|on",
    "    menu-select-tab-2|Tab 2|Ctrl+2|on",
    "    menu-select-tab-3|Tab 3|Ctrl+3|on",
    "    menu-select-tab-4|Tab 4|Ctrl+4|on",
    "    menu-select-tab-5|Tab 5|Ctrl+5|on",
    "    menu-select-tab-6|Tab 6|Ctrl+6|on",
    "    menu-select-tab-7|Tab 7|Ctrl+7|on",
    "    menu-select-tab-8|Tab 8|Ctrl+8|on",
    "    menu-select-tab-9|Last Tab|Ctrl+9|on",
    "  -",
    "menu-chat|&Chat",
    "  menu-stop|Stop|Ctrl+.|off",
    "  -",
    "  menu-copy-transcript|Copy Transcript|Ctrl+Shift+C|off",
    "  menu-voice-call|Start Voice Call|Meta+Ctrl+L|on",
    "  -",
    "  menu-scroll-top|Scroll to Top|Ctrl+Up|off",
    "  menu-scroll-bottom|Scroll to Bottom|Ctrl+Down|off",
    "menu-diff|&Diff",
    "  menu-next-change|Next Change|.|off",
    "  menu-previous-change|Previous Change|,|off",
    "  menu-next-file|Next File|>|off",
    "  menu-previous-file|Previous File|<|off",
    "  -",
    "  menu-toggle-viewed|Toggle Viewed|V|off",
    "  -",
    "  menu-toggle-file-list|Toggle File List|Ctrl+\\|off",
    "  menu-diff-refresh|Refresh|Ctrl+R|off",
    "menu-vm|V&M",
    "  menu-open-in-terminal|Open in Terminal||on",
    "  menu-open-in-browser|Open in Browser|Meta+Ctrl+O|on",
    "  menu-home-page|Home Page|Ctrl+Shift+H|on",
    "  menu-reload-page|Reload Page|Ctrl+R|on",
    "  -",
    "  menu-copy-ssh|Copy SSH Command||on",
    "  menu-copy-vm-name|Copy VM Name||on",
};

}  // namespace

TEST(MenuRegistry, EveryMenuKeepsItsItemsOrderTitlesKeysAndStates) {
  BusyWindow window;
  // No registry is set yet, so this covers the commands a window has by itself.
  EXPECT_EQ(describe(MenuModel::build(window.in)), kBusyWindowMenus) << "the window's own commands";
  // The app's registry, holding the same declarations, gives the same menus.
  auto registry = std::make_shared<CommandRegistry>();
  declareWindowCommands(*registry);
  window.in.commands = registry;
  EXPECT_EQ(describe(MenuModel::build(window.in)), kBusyWindowMenus) << "the app's registry";
  // Without a router the same items are there, the registered commands disabled.
  window.in.router = nullptr;
  const auto menus = MenuModel::build(window.in);
  for (const char* id : {"menu-new-tab", "menu-new-chat", "menu-new-terminal", "menu-new-vm", "menu-find-in-sidebar",
                         "menu-open-quickly"}) {
    ASSERT_NE(MenuModel::find(menus, id), nullptr) << id;
    EXPECT_FALSE(MenuModel::find(menus, id)->enabled) << id;
  }
}

namespace {

// The menu item's id is the command's name with "menu-" in front, so this one is found as
// "menu-open-notes".
constexpr CommandID kOpenNotes{"open-notes"};
constexpr CommandID kSummarise{"summarise"};

// A feature's two commands: one enabled by its slot, in View's find group between the window's own; one enabled by a
// predicate, at the end of the Chat menu.
std::shared_ptr<CommandRegistry> registryWithAFeature() {
  auto registry = std::make_shared<CommandRegistry>();
  // The window's own commands go in first, so the feature's have neighbours to be ordered against.
  declareWindowCommands(*registry);
  // With no predicate given, the slot decides whether the item is enabled. The 15 orders it inside
  // the find group, where it lands after Find in Sidebar and before Open Quickly.
  registry->declare({.id = kOpenNotes,
                     .title = "Open Notes",
                     .key = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
                     .place = CommandPlace{menus::view, menuGroups::find, 15}});
  // Has no key and no position within its group. The predicate looks at the router's tabs, so no
  // slot is needed to enable it.
  registry->declare({.id = kSummarise,
                     .title = "Summarise",
                     .place = CommandPlace{menus::chat, menuGroups::end},
                     .enabled = [](CommandRouter& router) { return router.tabs != nullptr; }});
  return registry;
}

// The top-level ids of one menu in order, with "-" for a divider. Submenu entries are left out,
// and an unknown menu gives an empty list.
std::vector<std::string> idsOf(const std::vector<MenuModel::Menu>& menus, std::string_view menu) {
  std::vector<std::string> out;
  for (const auto& m : menus) {
    if (m.id != menu) continue;
    for (const auto& item : m.items) out.push_back(item.separator ? "-" : item.id);
  }
  return out;
}

}  // namespace

TEST(MenuRegistry, AFeaturesCommandSitsInItsGroupAndRunsItsSlot) {
  BusyWindow window;
  window.in.commands = registryWithAFeature();
  auto menus = MenuModel::build(window.in);
  const auto view = idsOf(menus, menus::view);
  const auto quickly = std::find(view.begin(), view.end(), "menu-open-quickly");
  // Stops the test here if the item is missing, as the next lines step back from this iterator.
  ASSERT_NE(quickly, view.end());
  EXPECT_EQ(*(quickly - 1), "menu-open-notes") << "ordered inside its group";
  EXPECT_EQ(*(quickly - 2), "menu-find-in-sidebar");
  const MenuItem* notes = MenuModel::find(menus, "menu-open-notes");
  EXPECT_EQ(notes->title, "Open Notes");
  EXPECT_EQ(notes->key, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  EXPECT_FALSE(notes->enabled) << "no slot yet";
  // Choosing the item with an empty slot must do nothing, even though its action can be called.
  notes->action();
  EXPECT_TRUE(window.ran.empty());

  window.router.setSlot(kOpenNotes, QUuid::createUuid(), [&] { window.ran.push_back("notes"); });
  // The enabled state is fixed at build time, so the new slot shows after a rebuild. `notes`
  // pointed into the old menus and must not be used from here on.
  menus = MenuModel::build(window.in);
  ASSERT_TRUE(MenuModel::find(menus, "menu-open-notes")->enabled);
  MenuModel::find(menus, "menu-open-notes")->action();
  EXPECT_EQ(window.ran, (std::vector<std::string>{"notes"}));

  // The predicate decides for the other, whose item closes its menu.
  EXPECT_EQ(idsOf(menus, menus::chat).back(), "menu-summarise");
  EXPECT_TRUE(MenuModel::find(menus, "menu-summarise")->enabled);
  // Clearing the tabs is enough to turn the predicate false at the next build.
  window.router.tabs = nullptr;
  EXPECT_FALSE(MenuModel::find(MenuModel::build(window.in), "menu-summarise")->enabled);

  // An item chosen after the registry it came from went still runs the handler.
  {
    auto shortLived = registryWithAFeature();
    window.in.commands = shortLived;
    const auto built = MenuModel::build(window.in);
    // Both this pointer and `shortLived` hold the registry, so both are reset before the item is
    // chosen. The handler lives in the router's slot, and "notes" is logged a second time.
    window.in.commands.reset();
    shortLived.reset();
    MenuModel::find(built, "menu-open-notes")->action();
    EXPECT_EQ(window.ran, (std::vector<std::string>{"notes", "notes"}));
  }
  window.router.tabs = &window.tabs;

  // A later declaration of the id replaces the earlier one where it stood.
  auto registry = registryWithAFeature();
  registry->declare({.id = kOpenNotes, .title = "Notes", .place = CommandPlace{menus::view, menuGroups::find, 15}});
  window.in.commands = registry;
  menus = MenuModel::build(window.in);
  EXPECT_EQ(MenuModel::find(menus, "menu-open-notes")->title, "Notes");
  const auto replaced = idsOf(menus, menus::view);
  // Exactly one entry: declaring the id again must not list the command twice.
  EXPECT_EQ(std::count(replaced.begin(), replaced.end(), "menu-open-notes"), 1);
}

TEST(MenuRegistry, TheMenuBarShowsAFeaturesCommandAndItsShortcutRunsTheSlot) {
  platform::VirtualScheduler vs;
  // Installed before the menu bar exists, so its updates wait for the virtual clock and run when
  // the test says so.
  platform::ScopedScheduler installed(vs);
  BusyWindow busy;
  busy.in.commands = registryWithAFeature();
  // Declared after `busy`, so it is destroyed first and its menu bar never outlives the state the
  // callback below refers to.
  QMainWindow window;
  // The callback returns a copy of the inputs as they are at that moment, which is how a slot set
  // later reaches the menu bar.
  new MenuBarController(window.menuBar(), [&] { return busy.in; });
  // The actions carry the item's id as their object name, which makes them findable from the
  // window.
  QAction* notes = window.findChild<QAction*>(QStringLiteral("menu-open-notes"));
  ASSERT_NE(notes, nullptr);
  EXPECT_FALSE(notes->isEnabled());
  EXPECT_EQ(notes->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));

  // Registering the handler enables it while the menus are closed, so its key reaches the slot.
  busy.router.setSlot(kOpenNotes, QUuid::createUuid(), [&] { busy.ran.push_back("notes"); });
  // Setting the slot does not enable the action at once; the refresh runs when the scheduler does.
  vs.runUntilIdle();
  EXPECT_TRUE(notes->isEnabled());
  window.show();
  window.activateWindow();
  // Qt delivers shortcuts to the active window, so a key sent before activation could go
  // unanswered.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(busy.ran, (std::vector<std::string>{"notes"}));
}
