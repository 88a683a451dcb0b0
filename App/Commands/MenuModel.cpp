/*
 * Turns the current state of a window into a list of menus, whose items are plain data: an id, a
 * title, a key, an enabled flag and a closure. `build` settles on a router and a command registry,
 * then runs one function per menu, and each of these mixes its fixed items with the commands
 * declared for its groups. State is read through observed getters while building, so a caller that
 * tracks the build can tell when to build again. Some closures keep what was read at build time,
 * others ask for the router again when chosen; which of the two an item does matters when changing
 * it.
 */
#include "App/Commands/MenuModel.h"

#include "App/Account/AppUpdater.h"
#include "App/Commands/BarShortcut.h"
#include "App/Commands/DiffKeys.h"
#include "App/Commands/MenuCommands.h"
#include "App/Commands/TextSize.h"
#include "App/Commands/TranscriptText.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Shell/MainWindow.h"

namespace orvek {

namespace {

using Keys = QKeySequence;

MenuItem item(std::string id, std::string title, QKeySequence key, bool enabled, std::function<void()> action) {
  MenuItem out;
  out.id = std::move(id);
  out.title = std::move(title);
  out.key = std::move(key);
  out.enabled = enabled;
  out.action = std::move(action);
  return out;
}

QKeySequence keys(Qt::KeyboardModifiers mods, Qt::Key key) { return QKeySequence(QKeyCombination(mods, key)); }
constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kAlt = Qt::AltModifier;
constexpr auto kMeta = Qt::MetaModifier;

// The items of the commands declared in a group of a menu: each enabled by its declaration, and resolving the router
// anew when chosen (an item keeps its handlers' ids, never the declaration, which may be gone by then).
void appendGroup(const MenuInputs& in, CommandRouter& router, const CommandRegistry& registry, std::string_view menu,
                 std::string_view group, std::vector<MenuItem>& items) {
  // The enabled flag is worked out from the router of this build, while the closure asks
  // `in.router` for the router at the moment of choosing. The resolver and the handler ids are
  // copied into the closure, so it depends on neither `in` nor the registry.
  for (const CommandDeclaration* declaration : registry.inGroup(menu, group)) {
    auto resolve = in.router;
    std::function<void()> run = [resolve, handlers = declaration->handlerIDs()] {
      if (resolve) CommandDeclaration::runFirst(handlers, resolve());
    };
    items.push_back(item(declaration->menuItemID(), declaration->title, declaration->key,
                         declaration->isEnabled(router), std::move(run)));
  }
}

std::string modeTitle(VMMode mode) {
  switch (mode) {
    case VMMode::chat: return "Chat";
    case VMMode::web: return "Web";
    case VMMode::terminal: return "Terminal";
    case VMMode::info: return "VM Info";
    case VMMode::diff: return "Diff";
  }
  // Reached only by a value outside the enumerators, which then reads as Chat.
  return "Chat";
}

// The result becomes part of item ids, such as "menu-mode-web" and "menu-split-web". Changing a
// string here changes the ids that `find` looks up and the action names in the menu bar.
std::string modeID(VMMode mode) {
  switch (mode) {
    case VMMode::chat: return "chat";
    case VMMode::web: return "web";
    case VMMode::terminal: return "terminal";
    case VMMode::info: return "info";
    case VMMode::diff: return "diff";
  }
  return "chat";
}

MenuModel::Menu appMenu(const MenuInputs& in, CommandRouter& router, const CommandRegistry& registry) {
  MenuModel::Menu menu{std::string(menus::app), in.appName,
                       {item("menu-about", "About " + in.appName, {}, true, in.showAbout)}};
  // Without a callback the item is absent altogether; with one, `canCheckForUpdates` merely
  // enables or disables it.
  if (in.checkForUpdates) {
    menu.items.push_back(item("menu-check-for-updates", CheckForUpdatesMenuButton::kTitle, {}, in.canCheckForUpdates,
                              in.checkForUpdates));
  }
  menu.items.push_back(MenuItem::divider());
  menu.items.push_back(
      item("menu-quit", "Quit " + in.appName, keys(kCtrl, Qt::Key_Q), static_cast<bool>(in.quit), in.quit));
  appendGroup(in, router, registry, menus::app, menuGroups::end, menu.items);
  return menu;
}

MenuModel::Menu fileMenu(const MenuInputs& in, CommandRouter& router, const CommandRegistry& registry) {
  MenuModel::Menu menu{std::string(menus::file), "&File", {}};
  auto& items = menu.items;
  items.push_back(item("menu-new-window", "New Window", keys(kCtrl, Qt::Key_N), true, in.newWindow));
  appendGroup(in, router, registry, menus::file, menuGroups::windows, items);
  items.push_back(MenuItem::divider());
  appendGroup(in, router, registry, menus::file, menuGroups::create, items);
  items.push_back(MenuItem::divider());
  // The Close group: Close Tab takes Ctrl+W while the window has tabs.
  TabsModel* tabs = router.tabs;
  auto close = in.closeKeyWindow;
  // With one tab open, Ctrl+W closes the tab and Ctrl+Shift+W the window; with none, Ctrl+W closes
  // the window. The two keys must change together, or two enabled items would claim Ctrl+W.
  if (tabs != nullptr && tabs->tabCount() > 0) {
    items.push_back(item("menu-close-tab", "Close Tab", keys(kCtrl, Qt::Key_W), true, [tabs] {
      // The selected tab is looked up when the item is chosen, so a selection made after the build
      // is respected.
      if (const auto selected = tabs->selectedTab()) tabs->closeTab(selected->id, true);
    }));
    items.push_back(item("menu-close-window", "Close Window", keys(kCtrl | kShift, Qt::Key_W), true, close));
  } else {
    items.push_back(item("menu-close-window", "Close Window", keys(kCtrl, Qt::Key_W), true, close));
  }
  appendGroup(in, router, registry, menus::file, menuGroups::end, items);
  return menu;
}

MenuModel::Menu viewMenu(const MenuInputs& in, CommandRouter& router, const CommandRegistry& registry) {
  MenuModel::Menu menu{std::string(menus::view), "&View", {}};
  auto& items = menu.items;
  // An unknown sidebar state counts as expanded, so the item then reads "Hide Sidebar".
  const bool collapsed = in.sidebarCollapsed.value_or(false);
  items.push_back(item("menu-sidebar", collapsed ? "Show Sidebar" : "Hide Sidebar", keys(kCtrl | kMeta, Qt::Key_S),
                       true, in.toggleSidebar));
  items.push_back(MenuItem::divider());
  const auto& vm = router.vm.get();
  // The diff mode is left out because Diff opens as a kind of tab through `openGit` and has its
  // own item below.
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info}) {
    std::function<void()> select;
    // The callback is copied out of the VM's actions, so the closure holds no reference into the
    // router. Without a callback `select` stays empty, and choosing the item does nothing even
    // though a VM enables it.
    if (vm && vm->selectMode) select = [f = vm->selectMode, mode] { f(mode); };
    MenuItem mi = item("menu-mode-" + modeID(mode), modeTitle(mode), BarShortcut::forMode(mode).sequence(),
                       vm.has_value(), select);
    mi.checkable = true;
    mi.checked = vm && vm->selectedMode == mode;
    items.push_back(std::move(mi));
  }
  // Both Git items share this test: they need a VM that also supplies `openGit`.
  const bool git = vm && vm->openGit;
  std::function<void(TabKind)> openGit = vm ? vm->openGit : nullptr;
  items.push_back(item("menu-diff", "Diff", BarShortcut::diff().sequence(), git, [openGit] {
    if (openGit) openGit(TabKind::diff);
  }));
  items.push_back(item("menu-git-graph", "Git Graph", BarShortcut::gitGraph().sequence(), git, [openGit] {
    if (openGit) openGit(TabKind::gitGraph);
  }));
  items.push_back(MenuItem::divider());
  for (VMMode mode : {VMMode::web, VMMode::terminal}) {
    auto resolve = in.router;
    std::function<void(VMMode)> select = vm ? vm->selectMode : nullptr;
    auto key = BarShortcut::forMode(mode).sequence();
    // The split item takes the mode's own key and adds Alt: a mode on Ctrl+2 would get Ctrl+Alt+2
    // here. Reading `key[0]` requires that the mode's sequence holds at least one combination.
    const QKeyCombination combo = key[0];
    items.push_back(item("menu-split-" + modeID(mode), modeTitle(mode) + " in Split View",
                         QKeySequence(QKeyCombination(combo.keyboardModifiers() | kAlt, combo.key())),
                         vm.has_value() && router.tabs != nullptr, [resolve, select, mode] {
                           if (!resolve) return;
                           TabsModel* tabs = resolve().tabs;
                           if (tabs == nullptr) return;
                           // The open place is switched to split just for this call and then put
                           // back. It must be set before `select` runs and restored after it, or
                           // tabs opened later would go to the split as well. The tabs come from
                           // the router at the time of choosing, while `select` is the callback
                           // found at build time.
                           const OpenPlace remembered = tabs->openPlace;
                           tabs->openPlace = OpenPlace::split;
                           if (select) select(mode);
                           tabs->openPlace = remembered;
                         }));
  }
  items.push_back(MenuItem::divider());
  appendGroup(in, router, registry, menus::view, menuGroups::find, items);
  items.push_back(MenuItem::divider());
  // Text size.
  const double effective = TextSize::effectiveScale(in.storedTextScale);
  // One flag decides what all three items act on: the open viewer's zoom, or else the stored text
  // scale.
  const bool zooms = in.viewerOpen;
  const auto can = TextSize::availability(effective, zooms);
  auto store = in.storeTextScale;
  auto zoom = in.zoomViewer;
  // With a viewer open the item also needs a zoom callback; with none open that callback is not
  // considered. Choosing it passes 1 to zoom in, where Smaller passes -1 and Actual Size 0.
  // Otherwise the next scale is computed from `effective` as it was at build time and handed to
  // `store`.
  items.push_back(item("menu-text-bigger", "Bigger", keys(kCtrl, Qt::Key_Plus), can.bigger && (!zooms || zoom),
                       [store, zoom, zooms, effective] {
                         if (zooms) {
                           if (zoom) zoom(1);
                         } else if (store) {
                           store(TextSize::bigger(effective));
                         }
                       }));
  items.push_back(item("menu-text-smaller", "Smaller", keys(kCtrl, Qt::Key_Minus), can.smaller && (!zooms || zoom),
                       [store, zoom, zooms, effective] {
                         if (zooms) {
                           if (zoom) zoom(-1);
                         } else if (store) {
                           store(TextSize::smaller(effective));
                         }
                       }));
  items.push_back(item("menu-text-actual", "Actual Size", keys(kCtrl, Qt::Key_0), can.actualSize && (!zooms || zoom),
                       [store, zoom, zooms] {
                         if (zooms) {
                           if (zoom) zoom(0);
                         } else if (store) {
                           store(1.0);
                         }
                       }));
  items.push_back(MenuItem::divider());
  appendGroup(in, router, registry, menus::view, menuGroups::end, items);
  return menu;
}

MenuModel::Menu windowMenu(const MenuInputs& in, CommandRouter& router, const CommandRegistry& registry) {
  MenuModel::Menu menu{std::string(menus::window), "&Window", {}};
  auto& items = menu.items;
  TabsModel* tabs = router.tabs;
  // A window without a tabs model counts as having no tabs. The items below stay in the list and
  // are merely disabled, so the menu keeps its shape and its actions are updated in place.
  const int count = tabs ? tabs->tabCount() : 0;
  items.push_back(item("menu-next-tab", "Show Next Tab", keys(kCtrl | kShift, Qt::Key_BracketRight), count >= 2,
                       [tabs] { if (tabs) tabs->selectAdjacentTab(1); }));
  items.push_back(item("menu-previous-tab", "Show Previous Tab", keys(kCtrl | kShift, Qt::Key_BracketLeft),
                       count >= 2, [tabs] { if (tabs) tabs->selectAdjacentTab(-1); }));
  // `go` takes true for back and false for forward.
  items.push_back(item("menu-back", "Back", keys(kCtrl, Qt::Key_BracketLeft), tabs && tabs->canGoBack(),
                       [tabs] { if (tabs) tabs->go(true); }));
  items.push_back(item("menu-forward", "Forward", keys(kCtrl, Qt::Key_BracketRight), tabs && tabs->canGoForward(),
                       [tabs] { if (tabs) tabs->go(false); }));
  // Enabled at all times, even without a tabs model, in which case choosing it does nothing.
  items.push_back(item("menu-reopen-tab", "Reopen Closed Tab", keys(kCtrl | kShift, Qt::Key_T), true,
                       [tabs] { if (tabs) tabs->reopenClosedTab(); }));
  auto move = in.moveTabToNewWindow;
  items.push_back(item("menu-move-tab", "Move Tab to New Window", {}, count >= 2, [tabs, move] {
    // Both the tabs model and the callback are checked on choosing, because the item is enabled by
    // the tab count alone.
    if (!tabs || !move) return;
    if (const auto selected = tabs->selectedTab()) move(selected->id);
  }));
  // `leftFocused` has three states, and the comparisons below rely on that. True disables Focus
  // Left and false disables Focus Right; with no value, both differ from it and both items are
  // enabled, provided there is a split.
  std::optional<TabSplit> split;
  std::optional<bool> leftFocused;
  if (tabs != nullptr) {
    split = tabs->selectedSplit();
    leftFocused = tabs->selectedIsLeftPane();
  }
  // The closure keeps a copy of the split as it was at build time, and selects the left tab
  // recorded there.
  items.push_back(item("menu-focus-left", "Focus Left Pane", keys(kCtrl | kAlt, Qt::Key_BracketLeft),
                       split && leftFocused != true, [tabs, split] { if (tabs && split) tabs->select(split->left); }));
  items.push_back(item("menu-focus-right", "Focus Right Pane", keys(kCtrl | kAlt, Qt::Key_BracketRight),
                       split && leftFocused != false, [tabs, split] { if (tabs && split) tabs->select(split->right); }));
  // The split is named by its left tab here, and in Separate Tabs too.
  items.push_back(item("menu-swap-sides", "Swap Sides", {}, split.has_value(),
                       [tabs, split] { if (tabs && split) tabs->swapSides(split->left); }));
  items.push_back(item("menu-separate-tabs", "Separate Tabs", {}, split.has_value(),
                       [tabs, split] { if (tabs && split) tabs->separate(split->left); }));
  items.push_back(MenuItem::divider());
  // The parent item has no action of its own; its non-empty submenu is what makes the menu bar
  // create a nested menu for it.
  MenuItem select = item("menu-select-tab", "Select Tab", {}, count > 0, nullptr);
  // Qt's digit keys are consecutive, so n = 3 gives Ctrl+3 and "Tab 3". All nine entries are
  // enabled as soon as there is one tab, so `selectTab` can receive a number above the tab count.
  // The entry titled "Last Tab" simply passes 9; finding the tab is left to `selectTab`.
  for (int n = 1; n <= 9; ++n) {
    select.submenu.push_back(item("menu-select-tab-" + std::to_string(n), n == 9 ? "Last Tab" : "Tab " + std::to_string(n),
                                  keys(kCtrl, static_cast<Qt::Key>(Qt::Key_0 + n)), count > 0,
                                  [tabs, n] { if (tabs) tabs->selectTab(n); }));
  }
  items.push_back(std::move(select));
  items.push_back(MenuItem::divider());
  appendGroup(in, router, registry, menus::window, menuGroups::end, items);
  return menu;
}

MenuModel::Menu chatMenu(const MenuInputs& in, CommandRouter& router, const CommandRegistry& registry) {
  MenuModel::Menu menu{std::string(menus::chat), "&Chat", {}};
  auto& items = menu.items;
  // Stop and Copy Transcript capture this shared pointer, so they act on the channel of this build
  // and keep it alive for as long as the items hold their closures.
  const std::shared_ptr<ChannelViewModel> channel = router.current<ChannelViewModel>().get();
  // Stop is offered while the agent works and no cancellation is under way, so one turn is not
  // cancelled twice from here.
  const bool canStop = channel && channel->stream().isWorking().get() && !channel->delivery().isCancelling.get();
  items.push_back(item("menu-stop", "Stop", keys(kCtrl, Qt::Key_Period), canStop, [channel] {
    if (channel) channel->cancelAgentTurn();
  }));
  items.push_back(MenuItem::divider());
  auto copy = in.copy;
  items.push_back(item("menu-copy-transcript", "Copy Transcript", keys(kCtrl | kShift, Qt::Key_C),
                       channel && channel->selection().conversationID().get().has_value(), [channel, copy] {
                         // The text is made when the item is chosen, so it includes messages that
                         // arrived after the build.
                         if (channel && copy) copy(transcriptText(channel->transcript()));
                       }));
  const auto& vm = router.vm.get();
  auto resolve = in.router;
  // Title and enabled state come from the build, but the call is started through the VM that is
  // current when the item is chosen. Both the VM and its callback are checked again there, since
  // either may have gone in between.
  items.push_back(item("menu-voice-call", vm && vm->callIsActive ? "Move Call Here" : "Start Voice Call",
                       BarShortcut::voiceCall().sequence(), vm && vm->startCall, [resolve] {
                         if (!resolve) return;
                         const auto& now = resolve().vm.peek();
                         if (now && now->startCall) now->startCall();
                       }));
  items.push_back(MenuItem::divider());
  // Scrolling needs a channel, a transcript on screen and a callback. The callback takes true for
  // the top and false for the bottom.
  const bool scrolls = channel && MenuModel::showsTranscript(router);
  auto scroll = in.scrollTranscript;
  items.push_back(item("menu-scroll-top", "Scroll to Top", keys(kCtrl, Qt::Key_Up), scrolls && scroll,
                       [scroll] { if (scroll) scroll(true); }));
  items.push_back(item("menu-scroll-bottom", "Scroll to Bottom", keys(kCtrl, Qt::Key_Down), scrolls && scroll,
                       [scroll] { if (scroll) scroll(false); }));
  appendGroup(in, router, registry, menus::chat, menuGroups::end, items);
  return menu;
}

MenuModel::Menu diffMenu(const MenuInputs& in, CommandRouter& router, const CommandRegistry& registry) {
  MenuModel::Menu menu{std::string(menus::diff), "&Diff", {}};
  auto& items = menu.items;
  DiffKeys* diff = in.diffKeys;
  // The order of the tests matters: `isActive` is called, and its observed reads made, only when
  // there is an active window and a DiffKeys object.
  const bool active = in.hasActiveWindow && diff != nullptr && diff->isActive();
  // Makes the closure for one command. It goes through `DiffKeys::send`, which does its own check
  // for an active diff, so an item chosen after the diff has gone runs nothing.
  const auto send = [diff](DiffNavCommand command) {
    return [diff, command] { if (diff) diff->send(command); };
  };
  // These keys carry no modifier, so `active` must guard them: Qt does not trigger the shortcut of
  // a disabled action, which leaves the key to the focused widget.
  items.push_back(item("menu-next-change", "Next Change", QKeySequence(Qt::Key_Period), active,
                       send(DiffNavCommand::nextChange)));
  items.push_back(item("menu-previous-change", "Previous Change", QKeySequence(Qt::Key_Comma), active,
                       send(DiffNavCommand::previousChange)));
  items.push_back(item("menu-next-file", "Next File", QKeySequence(Qt::Key_Greater), active,
                       send(DiffNavCommand::nextFile)));
  items.push_back(item("menu-previous-file", "Previous File", QKeySequence(Qt::Key_Less), active,
                       send(DiffNavCommand::previousFile)));
  items.push_back(MenuItem::divider());
  // The item and its divider are added together; otherwise two dividers would meet when the option
  // is off.
  if (in.showViewed) {
    items.push_back(item("menu-toggle-viewed", "Toggle Viewed", QKeySequence(Qt::Key_V), active,
                         send(DiffNavCommand::toggleViewed)));
    items.push_back(MenuItem::divider());
  }
  items.push_back(item("menu-toggle-file-list", "Toggle File List", keys(kCtrl, Qt::Key_Backslash), active,
                       send(DiffNavCommand::toggleFileList)));
  items.push_back(item("menu-diff-refresh", "Refresh", keys(kCtrl, Qt::Key_R), active, send(DiffNavCommand::refresh)));
  appendGroup(in, router, registry, menus::diff, menuGroups::end, items);
  return menu;
}

// The Brevity section for the conversation on screen, while it has messages to the user: the choice is stored as
// the shared setting, which the conversation then adopts.
void brevitySection(CommandRouter& router, std::vector<MenuItem>& items) {
  // The section vanishes, divider included, when there is no channel or its messages to the user
  // are off. That changes the shape of the VM menu, which is then refilled.
  const std::shared_ptr<ChannelViewModel> channel = router.current<ChannelViewModel>().get();
  if (!channel || !channel->transcript().messageUserEnabled.get()) return;
  // A weak pointer, so that these entries do not keep the conversation alive; once it is gone,
  // choosing a mode does nothing and the setting stays as it was.
  std::weak_ptr<ChannelViewModel> weak = channel;
  auto section = MenuModel::brevityItems(channel->transcript().messageUserViewMode.get(), [weak](MessageUserViewMode mode) {
    const auto model = weak.lock();
    if (!model) return;
    // The setting must be written first, because the sync that follows takes its mode from it.
    MessageUserViewModeSetting::setCurrent(model->appContext.standardDefaults(), mode);
    model->syncMessageUserViewMode();
  });
  items.push_back(MenuItem::divider());
  for (auto& entry : section) items.push_back(std::move(entry));
}

MenuModel::Menu vmMenu(const MenuInputs& in, CommandRouter& router, const CommandRegistry& registry) {
  MenuModel::Menu menu{std::string(menus::vm), "V&M", {}};
  auto& items = menu.items;
  // Copied, not referenced, so the callbacks and the name read below do not depend on the router's
  // value staying put.
  const std::optional<VMActions> vm = router.vm.get();
  const std::optional<std::string> host = vm ? vm->sshHost : std::nullopt;
  // Without a host there is no plan, and a host may yield none either; the item is enabled exactly
  // when a plan exists. The closure launches the plan made here and does not work it out again.
  const auto plan = host ? SshLaunch::plan(*host, in.sshHandlerExists) : std::nullopt;
  auto launch = in.launchTerminal;
  items.push_back(item("menu-open-in-terminal", "Open in Terminal", {}, plan.has_value(), [plan, launch] {
    if (plan && launch) launch(*plan);
  }));
  items.push_back(item("menu-open-in-browser", "Open in Browser", BarShortcut::openInBrowser().sequence(),
                       vm && vm->openInBrowser, vm ? vm->openInBrowser : nullptr));
  items.push_back(item("menu-home-page", "Home Page", keys(kCtrl | kShift, Qt::Key_H), vm && vm->webHome,
                       vm ? vm->webHome : nullptr));
  // Refresh in the Diff menu also uses Ctrl+R. Qt triggers neither of two enabled actions that
  // share a shortcut in the same window, so Reload Page gives way while the diff is active.
  const bool diffActive = in.diffKeys != nullptr && in.diffKeys->isActive();
  items.push_back(item("menu-reload-page", "Reload Page", keys(kCtrl, Qt::Key_R), vm && vm->webReload && !diffActive,
                       vm ? vm->webReload : nullptr));
  items.push_back(MenuItem::divider());
  auto copy = in.copy;
  // This depends on the host alone, whereas the launch plan above also takes `sshHandlerExists`
  // into account.
  const auto command = host ? SshLaunch::copyCommand(*host) : std::nullopt;
  items.push_back(item("menu-copy-ssh", "Copy SSH Command", {}, command.has_value(), [copy, command] {
    if (copy && command) copy(*command);
  }));
  const std::string name = vm ? vm->vmName : std::string();
  items.push_back(item("menu-copy-vm-name", "Copy VM Name", {}, vm.has_value(), [copy, name] {
    if (copy) copy(name);
  }));
  appendGroup(in, router, registry, menus::vm, menuGroups::end, items);
  // Added after the menu's end group, so the Brevity entries come last of all.
  brevitySection(router, items);
  return menu;
}

// Searches depth first: an item is compared before its submenu, and the first match wins. The
// pointer returned points into the vector, so it is valid only while that vector is neither
// changed nor destroyed.
const MenuItem* findIn(const std::vector<MenuItem>& items, std::string_view id) {
  for (const auto& mi : items) {
    if (mi.id == id) return &mi;
    if (const auto* found = findIn(mi.submenu, id)) return found;
  }
  return nullptr;
}

}  // namespace

void declareWindowCommands(CommandRegistry& registry) {
  registry.declare({.id = commands::newTab,
                    .title = "New Tab",
                    .key = keys(kCtrl, Qt::Key_T),
                    .place = CommandPlace{menus::file, menuGroups::windows},
                    .palette = CommandPaletteEntry{"new-chat", "New Chat", "square.and.pencil", "\u2318T", 10}});
  // The handler order is the order of preference: the VM screen's New Chat comes before the
  // window's own, as it does in `newChatAction`.
  registry.declare({.id = commands::newChat,
                    .title = "New Chat",
                    .key = BarShortcut::newChat().sequence(),
                    .place = CommandPlace{menus::file, menuGroups::create, 10},
                    .handlers = {commands::newChatInVM, commands::newChatInWindow}});
  registry.declare({.id = commands::newTerminal,
                    .title = "New Terminal",
                    .key = keys(kCtrl | kAlt, Qt::Key_T),
                    .place = CommandPlace{menus::file, menuGroups::create, 20},
                    .palette = CommandPaletteEntry{"new-terminal", "", "apple.terminal", "\u2325\u2318T", 30, true}});
  registry.declare({.id = commands::newVM,
                    .title = "New VM\u2026",
                    .key = keys(kCtrl | kShift, Qt::Key_N),
                    .place = CommandPlace{menus::file, menuGroups::create, 30},
                    .palette = CommandPaletteEntry{"new-vm", "", "plus.square.on.square", "\u21E7\u2318N", 40}});
  registry.declare({.id = commands::findInSidebar,
                    .title = "Find in Sidebar",
                    .key = keys(kCtrl, Qt::Key_F),
                    .place = CommandPlace{menus::view, menuGroups::find, 10}});
  registry.declare({.id = commands::quickOpen,
                    .title = "Open Quickly\u2026",
                    .key = keys(kCtrl, Qt::Key_K),
                    .place = CommandPlace{menus::view, menuGroups::find, 20},
                    .itemID = "menu-open-quickly"});
}

namespace MenuModel {

std::vector<Menu> build(const MenuInputs& in) {
  // Without a router nothing is registered: the items read an empty one, made for this build.
  std::optional<CommandRouter> empty;
  // The optional lives until the end of this call, which is long enough: the closures keep copies
  // of `in.router` or values read from the router, never this reference.
  CommandRouter& router = in.router ? in.router() : empty.emplace();
  std::shared_ptr<const CommandRegistry> registry = in.commands;
  // With no registry supplied, only the window's own commands appear. The temporary registry may
  // end with this call, because items copy the titles, keys and handler ids they need.
  if (!registry) {
    auto own = std::make_shared<CommandRegistry>();
    declareWindowCommands(*own);
    registry = std::move(own);
  }
  // The order here decides the order on the bar, since the menu bar adds each menu when it first
  // meets it.
  std::vector<Menu> menus{appMenu(in, router, *registry),  fileMenu(in, router, *registry),
                          viewMenu(in, router, *registry), windowMenu(in, router, *registry),
                          chatMenu(in, router, *registry), diffMenu(in, router, *registry),
                          vmMenu(in, router, *registry)};
  return menus;
}

// Returns a header followed by the two modes. With `brief` as the current mode, See All has no
// check mark and See Chat Only is checked; both remain enabled, so the current mode can be chosen
// again.
std::vector<MenuItem> brevityItems(MessageUserViewMode current, std::function<void(MessageUserViewMode)> onSet) {
  std::vector<MenuItem> items{MenuItem::header("Brevity")};
  struct Entry {
    const char* id;
    const char* title;
    MessageUserViewMode mode;
  };
  for (const Entry& entry : {Entry{"message-user-view-all", "See All", MessageUserViewMode::all},
                             Entry{"message-user-view-brief", "See Chat Only", MessageUserViewMode::brief}}) {
    MenuItem choice = item(entry.id, entry.title, {}, true, [onSet, mode = entry.mode] {
      if (onSet) onSet(mode);
    });
    // Only the current mode carries its check.
    choice.checkable = entry.mode == current;
    choice.checked = entry.mode == current;
    items.push_back(std::move(choice));
  }
  return items;
}

// Looks through the menus in order for an item, nested ones included. A menu's own id is not
// compared, so asking for "menu-file" finds nothing unless an item bears that id.
const MenuItem* find(const std::vector<Menu>& menus, std::string_view id) {
  for (const auto& menu : menus) {
    if (const auto* found = findIn(menu.items, id)) return found;
  }
  return nullptr;
}

// Once there are tabs, the selected one decides alone: with a diff tab selected the answer is
// false, even if a channel is current. Only a window with no tabs falls back to whether a channel
// is current.
bool showsTranscript(CommandRouter& router) {
  if (router.tabs != nullptr && router.tabs->tabCount() > 0) {
    const auto selected = router.tabs->selectedTab();
    return selected && selected->kind == TabKind::chat;
  }
  return router.current<ChannelViewModel>().get() != nullptr;
}

}  // namespace MenuModel
}  // namespace orvek
