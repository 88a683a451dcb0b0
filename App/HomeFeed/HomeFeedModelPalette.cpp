// The feed's side of the open-quickly palette: the entries built from the window's tabs, commands, slash commands,
// VMs and accounts, the cached chats of the accounts in scope, and the service-side search as the text changes.

#include <exception>
#include <map>

#include "App/Commands/MenuCommands.h"
#include "App/Commands/TranscriptText.h"
#include "App/Composer/SlashCommands.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/HomeFeed/FeedPalette.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Networking/Clipboard.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Tabs/TabStrip.h"
#include "App/Terminal/TerminalStatusNotifier.h"
#include "App/TerminalScreen/TabTerminal.h"
#include "DrevanKit/DrevanClient.h"
#include "App/HomeFeed/HomeFeedPalette.h"

namespace orvek {

namespace {

// What a tab entry calls the tab: the chat's known title, the live terminal's title (else the tab model's numbered
// terminal title), a tool tab's own title, else the kind and the VM.
std::string paletteTabTitle(const HomeFeedModel& model, const Tab& tab) {
  // A VM screen's tab whose screen shows another mode is called what the strip calls it.
  if (tab.kind == TabKind::chat || tab.kind == TabKind::web || tab.kind == TabKind::terminal ||
      tab.kind == TabKind::info) {
    // The map is keyed by the text form of the tab id. A tab with no entry, or with an entry equal
    // to its own kind, goes on to the switch below. A chat tab whose entry says terminal is named
    // by the strip, which is also handed the live terminal title.
    const auto& shown = model.workspace().titleBar.shownKinds.peek();
    if (const auto it = shown.find(tabIDString(tab.id)); it != shown.end() && it->second != tab.kind) {
      return tabStripTitle(tab, model.workspace().tabs(), model.workspace().titleBar, liveTerminalTitle(tab));
    }
  }
  switch (tab.kind) {
    case TabKind::terminal: {
      if (auto live = liveTerminalTitle(tab)) return *live;
      return model.workspace().tabs().terminalTitle(tab);
    }
    case TabKind::chat: {
      if (tab.conversationID) {
        const auto& titles = model.workspace().titleBar.conversationTitles.peek();
        // An empty known title counts as no title. The tab's own title is tried next, and "New
        // Chat" comes last, so the entry is never blank.
        if (auto it = titles.find(*tab.conversationID); it != titles.end() && !it->second.empty()) return it->second;
      }
      return tab.title.empty() ? std::string("New Chat") : tab.title;
    }
    // Web and info tabs land here as well as the tool tabs. One without a tool title reads as its
    // kind, a dash and its VM.
    default: {
      if (auto title = tab.toolTabTitle()) return title->title;
      return std::string(tabKindTitle(tab.kind)) + " \u2014 " + tab.vmName;
    }
  }
}

// Turns one cached conversation into an entry in one of three forms: archived, subagent or plain
// chat. The titles map serves to name a subagent's parent. The run closure keeps a reference to
// the model, so the entry must not be run after the model is gone.
PaletteItem paletteChatEntry(HomeFeedModel& model, const DrevanKit::PaletteConversation& conv,
                             const std::map<std::string, std::string>& titles, const std::string& accountID) {
  PaletteItem item;
  // The id and the chat key both combine VM and conversation: VM "dev" with conversation "c1"
  // gives "conv-dev-c1" and "dev/c1". The same conversation id on two VMs therefore makes two
  // distinct entries.
  item.id = "conv-" + conv.vmName + "-" + conv.conversationID;
  item.chatKey = conv.vmName + "/" + conv.conversationID;
  const std::string slug = conv.slug.value_or(std::string());
  // A missing slug and an empty one are treated alike.
  item.title = slug.empty() ? std::string("Untitled chat") : slug;
  // Archived is tested before the parent, so an archived subagent is listed as archived and its
  // parent is not mentioned.
  if (conv.archived) {
    item.subtitle = "archived \u00B7 " + conv.vmName;
    item.systemImage = "archivebox";
    item.group = PaletteItem::Group::archived;
    item.onlyWhenSearching = true;
  } else if (conv.parentConversationID) {
    std::string parent = "a chat";
    // The parent is looked up among the conversations passed in by the caller. If it is not there,
    // or has an empty slug, the subtitle reads "subagent of a chat".
    if (auto it = titles.find(*conv.parentConversationID); it != titles.end() && !it->second.empty()) {
      parent = it->second;
    }
    item.subtitle = "subagent of " + parent + " \u00B7 " + conv.vmName;
    item.systemImage = "bolt";
    item.group = PaletteItem::Group::subagent;
  } else {
    item.subtitle = conv.vmName;
    item.systemImage = "bubble.left";
    item.group = PaletteItem::Group::chat;
  }
  OpenedVMTarget target{.vmName = conv.vmName, .conversationID = conv.conversationID, .accountID = accountID};
  item.run = [&model, target] { model.openTarget(target); };
  return item;
}

}  // namespace

std::optional<std::string> HomeFeedModel::Private::currentTabAccountID() const {
  // A selected tab that carries no account does not end the search: the opened target is asked
  // next.
  if (auto tab = tabs_->selectedTab(); tab && tab->accountID) return tab->accountID;
  if (const auto& opened = feed_.routing().openedVMBox.value.peek(); opened && opened->accountID)
    return opened->accountID;
  return std::nullopt;
}

std::vector<HomeAccountContext> HomeFeedModel::Private::paletteAccountContexts() const {
  std::vector<HomeAccountContext> contexts;
  if (feed_.isViewingAllAccounts()) {
    for (const auto& [id, context] : feed_.loading().allAccountContexts.peek()) contexts.push_back(context);
  }
  // This also covers viewing all accounts while no contexts have been made yet, so callers get at
  // least one context. The contexts are copies, which lets loadPaletteChats keep walking the list
  // across its awaits even if the feed's map changes.
  if (contexts.empty()) contexts.push_back(feed_.defaultAccountContext());
  return contexts;
}

// Builds the entries in one synchronous pass from the values current at the call. Titles, symbols
// and conditions are fixed then, while the run closures act later, so they hold copies of names,
// ids and accounts rather than references into the lists walked here.
std::vector<PaletteItem> HomeFeedModel::paletteBaseItems() {
  std::vector<PaletteItem> items;
  const std::optional<Tab> selected = d->tabs_->selection() ? d->tabs_->selectedTab() : std::nullopt;
  const std::optional<std::string> vm = currentVMName();
  const std::optional<std::string> account = d->currentTabAccountID();
  const WindowWorkspace::WindowHooks& hooks = d->workspace_->windowHooks;
  // The conversation the conversation commands act on: the window's screen shown last in an active place.
  const std::shared_ptr<ChannelViewModel> active = commandRouter().current<ChannelViewModel>().peek();
  // All three must hold: a chat tab is selected, a conversation model is active, and it has a
  // conversation id. The block guarded by this uses the active model and the selected tab without
  // checking them again.
  const bool chatCondition = selected && selected->kind == TabKind::chat && active &&
                             active->selection().conversationID().peek().has_value();

  // Appends one entry of the action group. It sets no subtitle, so a caller that wants one writes
  // it to the last item right after the call.
  auto add = [&items](std::string id, std::string title, std::string symbol, std::optional<std::string> shortcut,
                      std::function<void()> run) {
    PaletteItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.systemImage = std::move(symbol);
    item.shortcut = std::move(shortcut);
    item.group = PaletteItem::Group::action;
    item.run = std::move(run);
    items.push_back(std::move(item));
  };

  // 1. Every tab but the selected one.
  for (const Tab& tab : d->tabs_->tabs()) {
    // With no selection, every tab is listed.
    if (selected && tab.id == selected->id) continue;
    PaletteItem item;
    item.id = "tab-" + tabIDString(tab.id);
    item.title = "Tab: " + paletteTabTitle(*this, tab);
    // The VM, then what the program in the tab's live terminal reports ("htop: Working 40%").
    std::vector<std::string> parts;
    if (!tab.vmName.empty()) parts.push_back(tab.vmName);
    if (const auto status = liveProgramStatus(tab)) parts.push_back(programStatusSummaryLine(*status));
    // There are at most two parts. A tab on "dev" running a program reads "dev · htop: Working
    // 40%"; with either part missing the other stands alone, and with neither the subtitle stays
    // unset.
    if (!parts.empty()) item.subtitle = parts.size() == 1 ? parts[0] : parts[0] + " \u00b7 " + parts[1];
    item.systemImage = paletteTabSymbol(tab.kind);
    item.group = PaletteItem::Group::tab;
    // The id is captured by value because the tab is a reference into the list being walked, which
    // may have changed by the time the entry runs.
    item.run = [this, id = tab.id] { d->tabs_->select(id); };
    items.push_back(std::move(item));
  }

  // 2. Commands.
  // The declared commands, with New Window after the first.
  bool first = true;
  for (const CommandDeclaration* command : d->commandRegistry_->inPalette()) {
    const CommandPaletteEntry& entry = *command->palette;
    // A skipped command does not count as the first one, so New Window follows the first command
    // that is really listed.
    if (entry.needsCurrentVM && !vm) continue;
    // The closure shares ownership of the registry and copies the command's id, so it does not
    // depend on the declaration pointer of this loop.
    std::shared_ptr<const CommandRegistry> registry = d->commandRegistry_;
    add(entry.id, entry.title.empty() ? command->title : entry.title, entry.symbol, entry.shortcut,
        [this, registry, id = command->id] { registry->run(id, commandRouter()); });
    if (first) {
      add("new-window", "New Window", "macwindow.badge.plus", "\u2318N", [this] {
        // The hook is looked up and tested when the entry runs. A window without it still lists
        // the entry, which then does nothing.
        if (d->workspace_->windowHooks.openNewWindow) d->workspace_->windowHooks.openNewWindow();
      });
      first = false;
    }
  }
  if (vm) {
    const struct {
      TabKind kind;
      char key;
    } tools[] = {{TabKind::web, 'w'}, {TabKind::terminal, 't'}, {TabKind::info, 'i'}};
    // The three entries differ in kind and shortcut key alone. Kind, VM name and account are
    // copied into the closure, since the table is local to this block.
    for (const auto& tool : tools) {
      add("open-" + std::string(tabKindRawValue(tool.kind)), std::string(tabKindTitle(tool.kind)) + " \u2014 " + *vm,
          paletteTabSymbol(tool.kind), paletteBarShortcutLabel(tool.key),
          [this, kind = tool.kind, name = *vm, account] {
            d->tabs_->tabForOpening(kind, name, account, std::nullopt);
          });
    }
    std::optional<std::string> cwd;
    std::optional<std::string> conversation;
    if (active) {
      // The conversation's active directory wins over the selected one. Both Git entries keep the
      // directory and conversation read here, even if the conversation moves elsewhere while the
      // palette is open; without an active conversation they get neither.
      cwd = active->settings().activeCwd.peek() ? active->settings().activeCwd.peek() : active->settings().selectedCwd.peek();
      conversation = active->selection().conversationID().peek();
    }
    add("diff", "Diff Viewer \u2014 " + *vm, "plus.forwardslash.minus", std::nullopt,
        [this, name = *vm, account, cwd, conversation] {
          d->tabs_->openGit(TabKind::diff, name, account, cwd, std::nullopt, std::nullopt, conversation);
        });
    add("git-graph", "Git Graph \u2014 " + *vm, "custom.git.graph", std::nullopt,
        [this, name = *vm, account, cwd, conversation] {
          d->tabs_->openGit(TabKind::gitGraph, name, account, cwd, std::nullopt, std::nullopt, conversation);
        });
  }
  if (chatCondition) {
    // Stop is listed if a turn is running while the entries are built. It is not added later to a
    // palette that is already filled.
    if (active->stream().isWorking().peek()) {
      add("stop", "Stop", "stop.circle", "\u2318.", [active] { active->cancelAgentTurn(); });
    }
    // The transcript is read when the entry runs, so the copy includes what arrived after the
    // palette was built. The closure's shared pointer keeps the conversation model alive until
    // then.
    add("copy-transcript", "Copy Transcript", "doc.on.doc", "\u21E7\u2318C",
        [active] { copyToClipboard(transcriptText(active->transcript())); });
    // The id tested here is the tab's, whereas the condition above looked at the active model's.
    // The tab may still have none, and then nothing is archived.
    add("archive", "Archive Chat", "archivebox", std::nullopt, [this, tab = *selected] {
      if (tab.conversationID) archiveConversation(tab.vmName, *tab.conversationID);
    });
    // 3. Slash commands: put into the composer, never sent.
    for (const PaletteSlashCommand& slash : paletteSlashCommands()) {
      // The first character of the command is dropped for the id, so "/name" becomes "slash-name";
      // the command must not be empty, as substr(1) would throw. One that takes arguments is put
      // in with a trailing space, so typing can go on at once. The text is placed before focus is
      // requested.
      add("slash-" + slash.command.substr(1), slash.command, "slash.circle", std::nullopt, [active, slash] {
        active->prefillComposer(slash.takesArguments ? slash.command + " " : slash.command);
        active->composer().focusComposerRequest.increment();
      });
      // This must directly follow the call to add, since it relies on the new entry being the last
      // one.
      items.back().subtitle = slash.description;
    }
  }
  if (!d->tabs_->closedTabs().empty()) {
    add("reopen", "Reopen Closed Tab", "arrow.uturn.backward", "\u21E7\u2318T",
        [this] { d->tabs_->reopenClosedTab(); });
  }
  // A window without this hook counts as having its sidebar shown, so the entry reads "Hide
  // Sidebar". The label is chosen now, while the toggle itself acts on whatever the state is when
  // run.
  const bool collapsed = hooks.sidebarCollapsed && hooks.sidebarCollapsed();
  add("toggle-sidebar", collapsed ? "Show Sidebar" : "Hide Sidebar", "sidebar.left", "\u2303\u2318S", [this] {
    if (d->workspace_->windowHooks.toggleSidebar) d->workspace_->windowHooks.toggleSidebar();
  });

  // 4. VMs (shared ones only while they are shown).
  const std::set<std::string> shared = sharedVMNames();
  const bool showShared = d->storedDefaults_->showSharedVMs();
  for (const VMListItem& listed : loading().allVMs.peek()) {
    const std::string& name = listed.vmName;
    if (!showShared && shared.count(name)) continue;
    // Looked up for each VM by name, since while viewing all accounts the VMs in one list can
    // belong to different ones.
    const std::string vmAccount = accountContext(name).accountID;
    // Captures by reference, which holds because it is called within this same iteration. The run
    // closures passed to it outlive the iteration and so copy the name and account.
    auto vmRow = [&](std::string id, std::string title, std::optional<std::string> subtitle, std::string symbol,
                     bool onlyWhenSearching, std::function<void()> run) {
      PaletteItem item;
      item.id = std::move(id);
      item.title = std::move(title);
      item.subtitle = std::move(subtitle);
      item.systemImage = std::move(symbol);
      item.group = PaletteItem::Group::vm;
      item.onlyWhenSearching = onlyWhenSearching;
      item.run = std::move(run);
      items.push_back(std::move(item));
    };
    // One VM gives four rows. For "dev" the plain "vm-dev" row is listed at once, and the
    // terminal, web and new-chat rows are marked to appear when searching, which keeps the
    // unfiltered list short.
    vmRow("vm-" + name, name, std::string("VM"), "server.rack", false, [this, name, vmAccount] {
      openTarget(OpenedVMTarget{.vmName = name, .accountID = vmAccount});
    });
    vmRow("vm-terminal-" + name, "Terminal on " + name, std::nullopt, "apple.terminal", true,
          [this, name, vmAccount] { d->tabs_->openNewTerminalTab(name, vmAccount); });
    vmRow("vm-web-" + name, "Web on " + name, std::nullopt, "globe", true,
          [this, name, vmAccount] { d->tabs_->openWeb(name, vmAccount, std::nullopt); });
    vmRow("vm-newchat-" + name, "New Chat on " + name, std::nullopt, "square.and.pencil", true,
          [this, name] { startNewChat(name, false); });
  }
  return items;
}

// Goes through the accounts one after the other, so the entries come out grouped in context order.
// Contexts, shared names and the setting are read before the first await, so one load applies the
// same filter to each account even if they change meanwhile.
QCoro::Task<std::vector<PaletteItem>> HomeFeedModel::loadPaletteChats() {
  const std::vector<HomeAccountContext> contexts = d->paletteAccountContexts();
  const std::set<std::string> shared = sharedVMNames();
  const bool showShared = d->storedDefaults_->showSharedVMs();
  std::vector<PaletteItem> items;
  for (const HomeAccountContext& context : contexts) {
    std::vector<DrevanKit::PaletteConversation> conversations;
    // An account without an engine or client keeps an empty list and adds no entries.
    if (context.syncEngine && context.syncEngine->client()) {
      auto client = context.syncEngine->client();
      try {
        conversations = co_await tasks_.guard(client->paletteConversations());
      } catch (const std::exception&) {
        // A cancelled load must leave here as a cancellation. Without this check it would be
        // logged as a failure and the loop would go on to the next account.
        platform::rethrowIfCancelled();
        platform::logCaughtFailure(homeFeedLog(), "paletteConversations");
        conversations.clear();  // this account contributes no chats; the others still do
      }
    }
    // Runs before the titles are gathered, so a chat hidden here cannot lend its title to a
    // subagent's subtitle.
    std::erase_if(conversations, [&](const DrevanKit::PaletteConversation& c) {
      return !showShared && shared.count(c.vmName) > 0;
    });
    // Filled completely before the first entry is made, because a subagent may be listed ahead of
    // its parent. It is made anew for each account, and of two conversations with the same id the
    // first one's title stays.
    std::map<std::string, std::string> titles;
    for (const auto& c : conversations) titles.emplace(c.conversationID, c.slug.value_or(std::string()));
    for (const auto& c : conversations) items.push_back(paletteChatEntry(*this, c, titles, context.accountID));
  }
  co_return items;
}

// Returns a channel at once and fills it later. Batches of hits travel from the search channel
// through a forwarding task, which turns each into palette items, to the returned channel. The
// given titles are passed to the search as they are.
std::shared_ptr<platform::AsyncChannel<std::vector<PaletteItem>>> HomeFeedModel::paletteSearchText(
    const std::string& query, const std::map<std::string, std::string>& titles) {
  std::vector<FeedPaletteAccount> accounts;
  for (const HomeAccountContext& context : d->paletteAccountContexts()) {
    accounts.push_back({context.accountID, context.api, context.syncEngine});
  }
  const std::set<std::string> shared = sharedVMNames();
  const bool showShared = d->storedDefaults_->showSharedVMs();
  // The filter holds copies of the shared names and the setting, because the search goes on after
  // this function has returned.
  auto hits =
      paletteTextSearch(d->platform_.scheduler(), std::move(accounts), query, titles,
                        [shared, showShared](const std::string& vm) { return showShared || !shared.count(vm); });
  // The hits become palette items; the search stops when the palette drops the stream.
  auto out = std::make_shared<platform::AsyncChannel<std::vector<PaletteItem>>>();
  auto producer = out->producer();
  auto forwarding = platform::TaskHandle<>::start([this, hits,
                                                   producer](platform::CancellationToken token) -> QCoro::Task<> {
    // The loop ends when the search has no further batch, and the output is then finished so its
    // reader sees the end. The token is passed along so that a cancelled task also stops waiting
    // for the next batch.
    while (auto batch = co_await hits->next(token)) {
      std::vector<PaletteItem> items;
      for (const FeedPaletteItem& hit : *batch) {
        PaletteItem item;
        item.id = hit.id;
        item.title = hit.title;
        item.subtitle = hit.subtitle;
        item.systemImage = hit.systemImage;
        item.group = PaletteItem::Group::fullText;
        item.chatKey = hit.chatKey;
        OpenedVMTarget target{.vmName = hit.vmName, .conversationID = hit.conversationID, .accountID = hit.accountID};
        item.run = [this, target] { openTarget(target); };
        items.push_back(std::move(item));
      }
      // A refused batch means the output no longer accepts items, so the task ends without asking
      // the search for more.
      if (!producer.yield(std::move(items))) co_return;
    }
    producer.finish();
  });
  // The handler keeps a copy of the task handle, which is how the channel can stop the task after
  // this function has returned. The cancellation reaches the search through the token passed to
  // next.
  out->setOnTermination([forwarding](platform::ChannelTermination) { forwarding.cancel(); });
  return out;
}

}  // namespace orvek
