// Opening and binding tabs, terminal commands and web addresses handed to tabs, and the terminal sessions tabs hold.

#include "App/Tabs/TabLookup.h"
#include "App/Tabs/TabsModel.h"
#include "AppCore/TabPolicies.h"
#include "Platform/MainQueue.h"

#include <algorithm>
#include <filesystem>

namespace orvek {

namespace {

// Turns requests to show a chat, terminal, Git view or web page into tab values and finds a place
// for them. A builder fills a value from freshValue() and hands it to open(), which focuses a tab,
// replaces the selected one, adds a new one or uses the split. Placement edits copies of tabs_ and
// histories_ and publishes them through setTabs() and setHistories(). Commands and addresses wait
// in maps keyed by tab id until takeTerminalCommand() or takeWebURL() removes them for a shown
// tab. Terminals opened before their conversation's machine state is known are revisited by
// machinesAnswered().
constexpr const char* kTitleSeparator = " — ";

// The id drawn here may not last: replaceTab() puts the existing tab's id on the value, and
// insertAsNewTab() draws another one. Callers that need the id must take it from the tab that
// open() returns.
Tab freshValue(TabKind kind, const std::string& vmName, const std::optional<std::string>& accountID) {
  Tab tab;
  tab.id = newTabID();
  tab.accountID = accountID;
  tab.vmName = vmName;
  tab.kind = kind;
  return tab;
}

// Pushes `old` onto a back stack, keeping the newest `limit` values.
void pushBack(std::vector<Tab>& back, Tab old, std::size_t limit) {
  back.push_back(std::move(old));
  // With a limit of 3 and 4 values stacked, 4 - 3 = 1 value is erased from the front, where the
  // oldest sits. The size check also keeps the unsigned subtraction from wrapping.
  if (back.size() > limit) back.erase(back.begin(), back.begin() + tablookup::offset(back.size() - limit));
}

// "/srv/app//" is trimmed to "/srv/app" and gives "app". A lone "/" is returned whole, because
// trimming stops at one character and the size check comes before substr(), which would yield an
// empty name. An empty path comes back empty.
std::string lastPathComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos || trimmed.size() == 1) return trimmed;
  return trimmed.substr(slash + 1);
}

// "Git Graph — folder" (or the VM's name without a folder), "Diff — folder".
std::string gitTabTitle(TabKind kind, const std::optional<std::string>& repoCwd, const std::string& vmName) {
  const bool hasFolder = repoCwd && !repoCwd->empty();
  return std::string(tabKindTitle(kind)) + kTitleSeparator + (hasFolder ? lastPathComponent(*repoCwd) : vmName);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Placement

Tab TabsModel::open(const Tab& value, OpenDisposition disposition) {
  platform::assertMainThread();
  const auto focusOrNewTab = [&]() -> Tab {
    for (const auto& tab : tabs_.peek()) {
      if (value.showsSameTarget(tab)) {
        // Copied before select(), so the result doesn't depend on the loop's reference into tabs_.
        Tab found = tab;
        select(found.id);
        return found;
      }
    }
    return openInNewTab(value);
  };
  // The order sets the precedence: focusOrNewTab and split are honoured before openPlace is looked
  // at, while newTab and push yield to it. A push with openPlace set to split therefore lands in
  // the split, and only OpenPlace::current lets it reach the selected tab.
  if (disposition == OpenDisposition::focusOrNewTab) return focusOrNewTab();
  if (disposition == OpenDisposition::split) return openInSplit(value);
  switch (openPlace) {
    case OpenPlace::split:
      return openInSplit(value);
    case OpenPlace::newTab:
      return openInNewTab(value);
    case OpenPlace::current:
      break;
  }
  if (disposition == OpenDisposition::newTab) return openInNewTab(value);
  const auto& selection = selection_.peek();
  // Without a selection that is still open and free to change there is nothing to replace, so the
  // value gets its own tab.
  if (!selection || !tablookup::indexOf(tabs_.peek(), *selection) || isHeldOpen(*selection)) {
    return openInNewTab(value);
  }
  // Only push records the replaced value on the back stack.
  return replaceTab(*selection, value, disposition == OpenDisposition::push);
}

// Adds the tab under a new id but neither selects it nor saves. openInNewTab() does both
// afterwards, and openInSplit() goes on to showBeside().
Tab TabsModel::insertAsNewTab(const Tab& value) {
  Tab tab = value;
  tab.id = newTabID();
  auto tabs = tabs_.peek();
  // Clamped because an iterator past end() would be invalid: with 3 tabs, an index of 5 becomes 3
  // and the tab is appended.
  const std::size_t index = std::min(insertionIndex(), tabs.size());
  tabs.insert(tabs.begin() + tablookup::offset(index), tab);
  setTabs(std::move(tabs));
  return tab;
}

Tab TabsModel::openInNewTab(const Tab& value) {
  Tab tab = insertAsNewTab(value);
  setSelection(tab.id);
  save();
  return tab;
}

// Keeps the tab's id and position and changes what it shows. A replacement empties the forward
// stack: with A on the back stack and B showing, pushing C gives back A, B and no forward values.
// If the value shows the same target as the tab, the old value is returned and both stacks stay as
// they were.
Tab TabsModel::replaceTab(const QUuid& id, const Tab& value, bool pushingHistory) {
  const auto i = tablookup::indexOf(tabs_.peek(), id);
  if (!i) return openInNewTab(value);
  const Tab old = tabs_.peek()[*i];
  if (value.showsSameTarget(old)) return old;
  Tab replacement = value;
  replacement.id = id;
  auto histories = histories_.peek();
  std::vector<Tab> back;
  if (auto h = histories.find(id); h != histories.end()) back = h->second.back;
  if (pushingHistory) pushBack(back, old, kHistoryLimit);
  // Without pushingHistory the back stack can be empty. The entry is then erased rather than
  // stored with two empty stacks.
  if (back.empty()) {
    histories.erase(id);
  } else {
    histories[id] = TabHistory{std::move(back), {}};
  }
  setHistories(std::move(histories));
  auto tabs = tabs_.peek();
  tabs[*i] = replacement;
  setTabs(std::move(tabs));
  if (selection_.peek() == id) raiseNavigation();
  save();
  return replacement;
}

// Reuses the selected tab's partner when that may be replaced; otherwise it inserts a tab and
// passes it to showBeside(). Two tool kinds are not paired here: a tool value opened from a tool
// tab goes to a new tab, unless the partner already shows it.
Tab TabsModel::openInSplit(const Tab& value) {
  const auto& selection = selection_.peek();
  if (!selection || !tablookup::indexOf(tabs_.peek(), *selection)) return openInNewTab(value);
  const Tab selected = tabs_.peek()[*tablookup::indexOf(tabs_.peek(), *selection)];
  const bool bothTools = isToolKind(selected.kind) && isToolKind(value.kind);
  if (const auto s = split(selected.id)) {
    const QUuid partnerID = s->left == selected.id ? s->right : s->left;
    if (const auto p = tablookup::indexOf(tabs_.peek(), partnerID)) {
      const Tab partner = tabs_.peek()[*p];
      if (value.showsSameTarget(partner)) return partner;
      // A value carrying the selected tab's own id can't become that tab's partner as well. A
      // held-open partner keeps its content, and the code below then pairs the selected tab with a
      // new one.
      if (!isHeldOpen(partnerID) && value.id != selected.id && !bothTools) {
        return replaceTab(partnerID, value, true);
      }
    }
  }
  if (value.id == selected.id || bothTools) return openInNewTab(value);
  const Tab tab = insertAsNewTab(value);
  showBeside(selected.id, tab.id);
  return tab;
}

// The selected tab comes first, so the methods that take pending input or bind a session prefer it
// to its split partner. The result holds zero to two tabs.
std::vector<Tab> TabsModel::shownTabs() const {
  std::vector<Tab> shown;
  if (auto selected = selectedTab()) shown.push_back(*selected);
  if (auto partner = partnerTab()) shown.push_back(*partner);
  return shown;
}

// Searches from near to far: the selected tab, the open tabs from last to first, the selected
// tab's back stack from its newest value, then the back stacks of all tabs. Forward stacks are not
// searched, so a session held only there gives nullopt.
std::optional<std::string> TabsModel::reusableTerminalSession(
    const std::string& vmName, const std::optional<std::string>& conversationID) const {
  const auto holds = [&](const Tab& tab) { return tab.holdsTerminalSession(vmName, conversationID); };
  const auto selected = selectedTab();
  if (selected && holds(*selected)) return selected->terminalSession;
  const auto& tabs = tabs_.peek();
  for (auto it = tabs.rbegin(); it != tabs.rend(); ++it) {
    if (holds(*it)) return it->terminalSession;
  }
  const auto& histories = histories_.peek();
  if (selected) {
    if (auto h = histories.find(selected->id); h != histories.end()) {
      for (auto it = h->second.back.rbegin(); it != h->second.back.rend(); ++it) {
        if (holds(*it)) return it->terminalSession;
      }
    }
  }
  for (const auto& [id, history] : histories) {
    for (auto it = history.back.rbegin(); it != history.back.rend(); ++it) {
      if (holds(*it)) return it->terminalSession;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------------
// Builders

Tab TabsModel::tabForOpening(TabKind kind, const std::string& vmName, const std::optional<std::string>& accountID,
                             const std::optional<std::string>& conversationID) {
  std::optional<std::string> terminalConversation;
  if (kind == TabKind::terminal) {
    terminalConversation = conversationID;
    // machineReady() has three answers, and comparing with false matches only a known no. An
    // unknown state keeps the conversation, which machinesAnswered() can still clear later.
    if (machineReady(conversationID) == false) terminalConversation.reset();
  }
  // In the current place, a selected tab that already fits is returned untouched. A terminal must
  // also match on its conversation, which is why terminalConversation is worked out first.
  if (openPlace == OpenPlace::current) {
    if (const auto selected = selectedTab(); selected && selected->vmName == vmName && selected->kind == kind &&
                                             (kind != TabKind::terminal ||
                                              selected->terminalConversationID == terminalConversation)) {
      return *selected;
    }
  }
  Tab value = freshValue(kind, vmName, accountID);
  if (kind == TabKind::chat) value.conversationID = conversationID;
  if (kind == TabKind::terminal) {
    value.terminalConversationID = terminalConversation;
    if (openPlace == OpenPlace::current) value.terminalSession = reusableTerminalSession(vmName, terminalConversation);
    if (!value.terminalSession) value.newChatSalt = newChatSalt();
  }
  const OpenPlace place = openPlace;
  Tab result = open(value, OpenDisposition::push);
  if (kind == TabKind::terminal && place == OpenPlace::current) awaitMachineIfUnknown(result);
  return result;
}

Tab TabsModel::tabForOpenedTarget(const OpenedVMTarget& target, TabKind kind, OpenDisposition disposition) {
  Tab value = freshValue(kind, target.vmName, target.accountID);
  if (kind == TabKind::chat) {
    value.conversationID = target.conversationID;
    value.wantsNewConversation = target.forceNewConversation || target.draft || !target.conversationID;
    if (!target.conversationID) value.newChatSalt = newChatSalt();
  }
  if (kind == TabKind::terminal) {
    value.terminalConversationID = target.terminalConversationID;
    value.terminalSession = target.terminalSession
                                ? target.terminalSession
                                : reusableTerminalSession(target.vmName, target.terminalConversationID);
  }
  // Focusing an existing tab would lose the request for a new conversation or the draft, so such
  // targets take the newTab path. openPlace can still send them to the split.
  if (disposition == OpenDisposition::focusOrNewTab && (target.forceNewConversation || target.draft)) {
    disposition = OpenDisposition::newTab;
  }
  return open(value, disposition);
}

void TabsModel::openGit(TabKind kind, const std::string& vmName, const std::optional<std::string>& accountID,
                        const std::optional<std::string>& repoCwd, const std::optional<std::string>& diffCommit,
                        const std::optional<std::string>& diffTo, const std::optional<std::string>& conversationID) {
  const bool hasFolder = repoCwd && !repoCwd->empty();
  Tab value = freshValue(kind, vmName, accountID);
  if (hasFolder) value.repoCwd = repoCwd;
  // A given conversation wins over the selected chat's. Only a given one also becomes the diff's
  // source below, so a diff opened without it can still receive its source through attachSource().
  value.machineConversationID = conversationID ? conversationID : selectedChatConversationID(vmName);
  if (kind == TabKind::diff) {
    value.diffCommit = diffCommit;
    value.diffTo = diffTo;
    value.sourceConversationID = conversationID;
    if (conversationID) {
      // The selected tab's title is tried first, since several tabs may show the same
      // conversation. After that the first match in tab order is used, and no match leaves the
      // title unset.
      const auto selected = selectedTab();
      if (selected && selected->kind == TabKind::chat && selected->conversationID == conversationID) {
        value.sourceConversationTitle = selected->title;
      } else {
        for (const auto& tab : tabs_.peek()) {
          if (tab.kind == TabKind::chat && tab.vmName == vmName && tab.conversationID == conversationID) {
            value.sourceConversationTitle = tab.title;
            break;
          }
        }
      }
    }
  }
  value.title = gitTabTitle(kind, value.repoCwd, vmName);
  open(value, OpenDisposition::push);
}

void TabsModel::showGitFolder(const QUuid& tabID, const std::string& repoCwd) {
  if (repoCwd.empty()) return;
  std::vector<Tab> all = tabs();
  for (Tab& t : all) {
    if (t.id != tabID || t.kind != TabKind::gitGraph || t.repoCwd == repoCwd) continue;
    t.repoCwd = repoCwd;
    t.title = gitTabTitle(t.kind, t.repoCwd, t.vmName);
    // The vector the loop runs over is given away here, so the return must follow at once.
    setTabs(std::move(all));
    return;
  }
}

void TabsModel::openChat(const std::string& vmName, const std::optional<std::string>& accountID,
                         const std::string& conversationID, const std::optional<std::string>& title) {
  Tab value = freshValue(TabKind::chat, vmName, accountID);
  value.conversationID = conversationID;
  value.title = title.value_or("");
  if (const auto& selection = selection_.peek(); selection && tablookup::indexOf(tabs_.peek(), *selection) &&
                                                 !isHeldOpen(*selection)) {
    // When the newest back value is the requested chat, this goes back instead of pushing. With A
    // on the back stack and B showing, opening A leaves back empty and B on the forward stack. A
    // push would put B on top of A, and switching between two chats would grow the stack each
    // time.
    if (auto h = histories_.peek().find(*selection);
        h != histories_.peek().end() && !h->second.back.empty() && value.showsSameTarget(h->second.back.back())) {
      go(true);
      return;
    }
  }
  open(value, OpenDisposition::push);
}

void TabsModel::openWeb(const std::string& vmName, const std::optional<std::string>& accountID,
                        const std::optional<QUrl>& url) {
  std::optional<Tab> web;
  // A web partner in the split is checked here because tabForOpening() compares against the
  // selected tab, and does so only in the current place.
  if (openPlace != OpenPlace::current) {
    if (auto partner = partnerTab(); partner && partner->kind == TabKind::web && partner->vmName == vmName) {
      web = partner;
    }
  }
  if (!web) web = tabForOpening(TabKind::web, vmName, accountID, std::nullopt);
  // The tab must be settled first, because the address is stored under its id.
  if (url) handWebURL(*url, web->id);
}

// Writes a conversation and title into the selected tab, provided it is a chat on this VM. A tab
// without a conversation is simply bound. A tab moving from one conversation to another puts its
// old value on the back stack and loses its forward stack. Without a conversation id only the
// title can change.
void TabsModel::bindChat(const std::string& vmName, const std::optional<std::string>& conversationID,
                         const std::optional<std::string>& title) {
  const auto selected = selectedTab();
  if (!selected || selected->kind != TabKind::chat || selected->vmName != vmName) return;
  Tab w = *selected;
  std::optional<TabHistory> pushed;
  if (conversationID) {
    if (w.conversationID == conversationID) {
      w.wantsNewConversation = false;
    } else {
      if (w.conversationID) {
        TabHistory history;
        if (auto h = histories_.peek().find(w.id); h != histories_.peek().end()) history.back = h->second.back;
        pushBack(history.back, *selected, kHistoryLimit);
        pushed = std::move(history);
        w.newChatSalt.reset();
      }
      w.conversationID = conversationID;
      // The old title belonged to what the tab showed before. It is cleared before the given title
      // is applied, so a missing title leaves a blank one, not a wrong one.
      w.title.clear();
      w.wantsNewConversation = false;
    }
  }
  if (title && !title->empty()) w.title = *title;
  // Repeated calls with the same data end here, without publishing or saving.
  if (w == *selected && !pushed) return;
  if (pushed) {
    auto histories = histories_.peek();
    histories[w.id] = std::move(*pushed);
    setHistories(std::move(histories));
  }
  auto tabs = tabs_.peek();
  if (const auto i = tablookup::indexOf(tabs, w.id)) tabs[*i] = w;
  setTabs(std::move(tabs));
  save();
}

// The first source wins: a diff that already has one keeps it, and tabs of other kinds are
// ignored.
void TabsModel::attachSource(const QUuid& tabID, const std::string& conversationID,
                             const std::optional<std::string>& title) {
  auto tabs = tabs_.peek();
  const auto i = tablookup::indexOf(tabs, tabID);
  if (!i || tabs[*i].kind != TabKind::diff || tabs[*i].sourceConversationID) return;
  tabs[*i].sourceConversationID = conversationID;
  tabs[*i].sourceConversationTitle = title;
  setTabs(std::move(tabs));
  save();
}

// Open chats showing one of these conversations step back if they have earlier values and close if
// not; held-open tabs stay. A VM name is returned only when closing leaves no tab at all, and it
// comes from the first closed tab in tab order.
std::optional<std::string> TabsModel::sweepArchivedConversations(const std::set<std::string>& conversationIDs) {
  // Must run before any tab steps back, or the step could land on another of these conversations.
  dropChatHistory(conversationIDs);
  // Holds copies, because stepBackOrClose() replaces the contents of tabs_ while the later loop
  // runs.
  std::vector<Tab> affected;
  for (const auto& tab : tabs_.peek()) {
    if (tab.kind == TabKind::chat && tab.conversationID && conversationIDs.contains(*tab.conversationID) &&
        !isHeldOpen(tab.id)) {
      affected.push_back(tab);
    }
  }
  if (affected.empty()) {
    save();
    return std::nullopt;
  }
  std::vector<Tab> closing;
  for (const auto& tab : affected) {
    const auto h = histories_.peek().find(tab.id);
    if (h == histories_.peek().end() || h->second.back.empty()) {
      // Gathered and closed together, so the next selection is chosen once against the whole set
      // and not moved through tabs that are about to close too.
      closing.push_back(tab);
    } else {
      stepBackOrClose(tab.id, false);
    }
  }
  if (closing.empty()) {
    save();
    return std::nullopt;
  }
  std::set<QUuid> closingIDs;
  for (const auto& tab : closing) closingIDs.insert(tab.id);
  // Worked out before tabs_ and recentSelections_ are pruned, so the planner still sees the
  // closing tabs among the ids.
  const auto next =
      TabClosePlanner::selection(closingIDs, tablookup::ids(tabs_.peek()), selection_.peek(), recentSelections_);
  auto tabs = tabs_.peek();
  std::erase_if(tabs, [&](const Tab& t) { return closingIDs.contains(t.id); });
  setTabs(std::move(tabs));
  auto histories = histories_.peek();
  for (const auto& id : closingIDs) histories.erase(id);
  setHistories(std::move(histories));
  std::erase_if(recentSelections_, [&](const QUuid& r) { return closingIDs.contains(r); });
  if (next != selection_.peek()) setSelection(next);
  save();
  if (tabs_.peek().empty()) return closing.front().vmName;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------------
// Terminal commands and web addresses

void TabsModel::openTerminal(const std::string& vmName, const std::optional<std::string>& accountID,
                             const std::optional<std::string>& command, const std::optional<std::string>& directory,
                             const std::optional<std::string>& conversationID) {
  const bool hasFolder = directory && !directory->empty();
  std::optional<std::string> text;
  if (command && !command->empty()) {
    text = env_.terminalCommand ? env_.terminalCommand(*command, directory) : *command;
  }
  Tab value = freshValue(TabKind::terminal, vmName, accountID);
  value.terminalConversationID = conversationID;
  if (machineReady(conversationID) == false) value.terminalConversationID.reset();
  value.terminalSession = reusableTerminalSession(vmName, value.terminalConversationID);
  const bool reused = value.terminalSession.has_value();
  if (!reused) value.newChatSalt = newChatSalt();
  const Tab result = open(value, OpenDisposition::push);
  if (!result.terminalSession && result.terminalConversationID &&
      !machineReady(result.terminalConversationID).has_value()) {
    // The entry itself marks the tab as waiting for its machine. Its text may be nullopt, which
    // means waiting with no command to run, and machinesAnswered() uses both facts.
    awaitingMachine[result.id] = text;
  }
  if (text) {
    pendingTerminalCommands[result.id] = *text;
  } else if (!reused && hasFolder && env_.terminalShellQuote) {
    // Only a session that was not reused is moved to the folder; a reused shell stays where it is.
    // The "--" keeps a folder name that starts with a dash from being read as an option.
    pendingTerminalCommands[result.id] = "cd -- " + env_.terminalShellQuote(*directory);
  }
}

// The entry is erased as it is returned, so a command is handed out once. A matching tab with
// nothing pending is passed over, so its partner's command can still be found. Commands for tabs
// that aren't shown keep waiting.
std::optional<std::string> TabsModel::takeTerminalCommand(const std::string& vmName) {
  for (const auto& tab : shownTabs()) {
    if (tab.kind != TabKind::terminal || tab.vmName != vmName) continue;
    if (auto it = pendingTerminalCommands.find(tab.id); it != pendingTerminalCommands.end()) {
      std::string command = std::move(it->second);
      pendingTerminalCommands.erase(it);
      return command;
    }
  }
  return std::nullopt;
}

void TabsModel::handWebURL(const QUrl& url, const QUuid& toTab) {
  // A second address for the same tab replaces the first if that has not been taken yet.
  pendingWebURLs[toTab] = url;
  auto tabs = tabs_.peek();
  const auto i = tablookup::indexOf(tabs, toTab);
  if (!i || tabs[*i].kind != TabKind::web) return;
  tabs[*i].newChatSalt = newChatSalt();
  setTabs(std::move(tabs));
  save();
}

// Hands an address over once, with the same preference for the selected tab as
// takeTerminalCommand().
std::optional<QUrl> TabsModel::takeWebURL(const std::string& vmName) {
  for (const auto& tab : shownTabs()) {
    if (tab.kind != TabKind::web || tab.vmName != vmName) continue;
    if (auto it = pendingWebURLs.find(tab.id); it != pendingWebURLs.end()) {
      QUrl url = std::move(it->second);
      pendingWebURLs.erase(it);
      return url;
    }
  }
  return std::nullopt;
}

bool TabsModel::isConversationTerminal(const QUuid& id) const {
  const auto i = tablookup::indexOf(tabs_.peek(), id);
  return i && tabs_.peek()[*i].kind == TabKind::terminal && tabs_.peek()[*i].terminalConversationID.has_value();
}

void TabsModel::machinesAnswered() {
  // Entries whose tab has closed or no longer shows a conversation's terminal are dropped first,
  // so their commands can't reach it later.
  std::erase_if(awaitingMachine, [&](const auto& entry) { return !isConversationTerminal(entry.first); });
  // Stale means that the machine is known not to be ready. A terminal whose state is still unknown
  // is left alone and can be settled by a later call.
  const auto stale = [&](const Tab& tab) {
    return tab.kind == TabKind::terminal && tab.terminalConversationID && !tab.terminalConversationID->empty() &&
           machineReady(tab.terminalConversationID) == false;
  };
  bool any = std::any_of(tabs_.peek().begin(), tabs_.peek().end(), stale);
  for (const auto& [id, history] : histories_.peek()) {
    any = any || std::any_of(history.back.begin(), history.back.end(), stale) ||
          std::any_of(history.forward.begin(), history.forward.end(), stale);
  }
  if (!any) return;

  // Sessions are looked up before any tab is edited, because reusableTerminalSession() reads tabs_
  // and histories_. Waiting tabs without a session qualify, and the search passes no conversation
  // because these tabs are about to lose theirs.
  std::map<QUuid, std::string> takeOver;
  for (const auto& tab : tabs_.peek()) {
    if (stale(tab) && !tab.terminalSession && awaitingMachine.contains(tab.id)) {
      if (auto session = reusableTerminalSession(tab.vmName, std::nullopt)) takeOver[tab.id] = *session;
    }
  }
  std::vector<QUuid> shown;
  for (const auto& tab : shownTabs()) shown.push_back(tab.id);
  bool shownChanged = false;
  auto tabs = tabs_.peek();
  for (auto& tab : tabs) {
    if (!stale(tab)) continue;
    tab.terminalConversationID.reset();
    if (auto session = takeOver.find(tab.id); session != takeOver.end()) {
      tab.terminalSession = session->second;
      tab.newChatSalt.reset();
      const auto waiting = awaitingMachine.find(tab.id);
      // A command the user asked for must still run in the session taken over, so it is queued
      // again. Otherwise the pending entry is dropped, such as the "cd" line that was meant for a
      // new shell.
      if (waiting != awaitingMachine.end() && waiting->second) {
        pendingTerminalCommands[tab.id] = *waiting->second;
      } else {
        pendingTerminalCommands.erase(tab.id);
      }
      // Navigation is raised only if a shown tab took over a session; clearing a conversation id
      // alone doesn't raise it.
      if (tablookup::contains(shown, tab.id)) shownChanged = true;
    }
    awaitingMachine.erase(tab.id);
  }
  setTabs(std::move(tabs));
  auto histories = histories_.peek();
  for (auto& [id, history] : histories) {
    // Stacked values are cleared as well, or stepping through history would bring the dropped
    // conversation back.
    for (auto* stack : {&history.back, &history.forward}) {
      for (auto& value : *stack) {
        if (stale(value)) value.terminalConversationID.reset();
      }
    }
  }
  setHistories(std::move(histories));
  if (shownChanged) raiseNavigation();
  save();
}

// ---------------------------------------------------------------------------------------------------------------
// Terminal sessions held by tabs

void TabsModel::bindTerminal(const std::string& vmName, const std::string& session) {
  // Binds at most one tab, the selected one before its partner. Both returns end the search, so a
  // second shown terminal keeps its own session.
  for (const auto& tab : shownTabs()) {
    if (tab.kind != TabKind::terminal || tab.vmName != vmName) continue;
    if (tab.terminalSession == session) return;
    auto tabs = tabs_.peek();
    if (const auto i = tablookup::indexOf(tabs, tab.id)) tabs[*i].terminalSession = session;
    setTabs(std::move(tabs));
    save();
    return;
  }
}

// True only if stepBackOrClose() returned true for at least one tab. Stepping back or taking the
// replacement doesn't count as closing.
bool TabsModel::closeTerminal(const std::string& vmName, const std::string& session,
                              const std::optional<std::string>& replacement) {
  // The stacks are filtered first, otherwise a step back could show the session that is being
  // closed.
  dropTerminalHistory(vmName, session);
  bool closed = false;
  // A snapshot, since the body changes tabs_ during the loop. Tabs are found again by id before
  // they are written.
  const auto before = tabs_.peek();
  for (const auto& tab : before) {
    if (tab.kind != TabKind::terminal || tab.vmName != vmName || tab.terminalSession != session) continue;
    // The replacement goes only to the selected tab, and only if it isn't held open. Other tabs
    // with this session go through stepBackOrClose().
    if (replacement && selection_.peek() == tab.id && !isHeldOpen(tab.id)) {
      auto tabs = tabs_.peek();
      if (const auto i = tablookup::indexOf(tabs, tab.id)) {
        tabs[*i].terminalSession = replacement;
        tabs[*i].newChatSalt.reset();
      }
      setTabs(std::move(tabs));
      raiseNavigation();
    } else if (stepBackOrClose(tab.id, false)) {
      closed = true;
    }
  }
  save();
  return closed;
}

std::optional<Tab> TabsModel::otherTabHolding(const std::string& session, const std::string& vmName) const {
  for (const auto& tab : tabs_.peek()) {
    if (tab.id != selection_.peek() && tab.kind == TabKind::terminal && tab.vmName == vmName &&
        tab.terminalSession == session) {
      return tab;
    }
  }
  return std::nullopt;
}

// Numbers follow tab order within one VM. The first or only terminal has no number, and the second
// sits at offset 1 and becomes "Terminal 2". Closing or moving tabs can therefore change a title.
// A tab that isn't in the list gets the plain form.
std::string TabsModel::terminalTitle(const Tab& tab) const {
  std::vector<QUuid> terminals;
  for (const auto& t : tabs_.peek()) {
    if (t.kind == TabKind::terminal && t.vmName == tab.vmName) terminals.push_back(t.id);
  }
  const auto it = std::find(terminals.begin(), terminals.end(), tab.id);
  if (terminals.size() < 2 || it == terminals.begin() || it == terminals.end()) {
    return std::string("Terminal") + kTitleSeparator + tab.vmName;
  }
  return "Terminal " + std::to_string(it - terminals.begin() + 1) + kTitleSeparator + tab.vmName;
}

void TabsModel::openTerminalSession(const std::string& vmName, const std::optional<std::string>& accountID,
                                    const std::optional<std::string>& session) {
  Tab value = freshValue(TabKind::terminal, vmName, accountID);
  value.terminalSession = session;
  value.terminalConversationID = shownConversationID(vmName);
  // In the current place, a session held by another tab is selected there, so it doesn't end up in
  // two tabs.
  if (session && openPlace == OpenPlace::current) {
    if (const auto holder = otherTabHolding(*session, vmName)) {
      select(holder->id);
      return;
    }
  }
  if (!session) value.newChatSalt = newChatSalt();
  open(value, OpenDisposition::push);
}

// Rebuilds a value from what the open tabs know: the account from the first tab on this VM,
// whatever its kind, and the conversation from the terminal holding the session. Either may stay
// unset. open() then focuses a tab with the same target or adds one, whatever openPlace says.
void TabsModel::focusTerminalSession(const std::string& vmName, const std::string& session) {
  std::optional<std::string> account;
  std::optional<std::string> conversation;
  for (const auto& tab : tabs_.peek()) {
    if (tab.vmName == vmName) {
      account = tab.accountID;
      break;
    }
  }
  for (const auto& tab : tabs_.peek()) {
    if (tab.kind == TabKind::terminal && tab.vmName == vmName && tab.terminalSession == session) {
      conversation = tab.terminalConversationID;
      break;
    }
  }
  Tab value = freshValue(TabKind::terminal, vmName, account);
  value.terminalSession = session;
  value.terminalConversationID = conversation;
  open(value, OpenDisposition::focusOrNewTab);
}

// Gives one entry per tab in tab order, so a session held by two tabs appears twice. Sessions
// found only in history stacks are left out.
std::vector<std::string> TabsModel::terminalSessionsInTabs(const std::string& vmName) const {
  std::vector<std::string> sessions;
  for (const auto& tab : tabs_.peek()) {
    if (tab.kind == TabKind::terminal && tab.vmName == vmName && tab.terminalSession) {
      sessions.push_back(*tab.terminalSession);
    }
  }
  return sessions;
}

}  // namespace orvek
