// Opening targets and following the selected tab: the opened target, the deck slot it is shown in, the deck's
// split, and the two-step replacement (first nothing, then the new target one main-queue turn later) guarded by a
// generation number.

#include "App/HomeFeed/HomeFeedTargetRouter.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "App/Conversation/LocalDraftStore.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "Platform/MainQueue.h"

namespace orvek {

// The host struct holds references to the feed's scope, routing state, VM list and accounts, so
// all of these must outlive the router. Nothing is followed until startFollowingTabs is called.
HomeFeedTargetRouter::HomeFeedTargetRouter(HomeFeedTargetRouterHost feed, TabsModel& tabs, DetailDeck& deck,
                                           platform::Scheduler& clock)
    : feed_(std::move(feed)), tabs_(tabs), deck_(deck), navStackHealth_(clock) {}

// The cancelled handles stay in the list until startFollowingTabs clears it.
void HomeFeedTargetRouter::stopFollowingTabs() {
  for (auto& handle : tabTracking_) handle.cancel();
}

void HomeFeedTargetRouter::reopenOpenedTarget(const std::optional<OpenedVMTarget>& target, bool immediate) {
  // A switch from one shown target to another that need not happen at once goes through the two-step replacement:
  // the pane shows nothing now and the new target one main-queue turn later.
  const auto& current = feed_.routing.openedVMBox.value.peek();
  // The identity strings cover every part of a target, so the same conversation with another salt
  // also counts as a switch. Clearing the target, or opening one while nothing is shown, skips the
  // detour. That is also what ends it: deferOpenedTarget empties the shown value, so the second
  // pass falls through to the set below.
  if (!immediate && target && current && openedTargetID(*current) != openedTargetID(*target)) {
    deferOpenedTarget(*target);
    return;
  }
  feed_.routing.openedVMBox.value.set(target);
  presentInDetailDeck(target);
}

// Picks the deck slot from the selected tab, not from the target, so the tab model must already
// have its new selection when this runs. A selected chat with a target gets a page of its own; a
// chat without one falls to the last branch, where its key is the tab id.
void HomeFeedTargetRouter::presentInDetailDeck(const std::optional<OpenedVMTarget>& target) {
  const std::optional<Tab> selected = tabs_.selectedTab();
  std::string slotKey;
  if (selected && isToolKind(selected->kind)) {
    // With a tool tab selected the target stays in whichever slot is active, so choosing such a
    // tab does not move the detail view to another slot.
    const auto& active = deck_.activeSlot();
    slotKey = active ? active->id() : std::string("shared");
  } else if (selected && selected->kind == TabKind::chat && target) {
    deck_.showPage(*target, selected->id);
    // A split names its panes by deck entry, and a chat's entry comes from its current page, so an
    // existing split is worked out again once the page has changed.
    if (deck_.split()) updateDeckLayout();
    return;
  } else {
    slotKey = selected ? homeDeckKey(tabs_, *selected) : std::string("shared");
  }
  deck_.show(target, slotKey, std::nullopt);
}

// Derives the deck's split from the tab model each time instead of adjusting the old one. Only the
// partner's view is mounted here; the selected tab's view gets into the deck through
// presentInDetailDeck.
void HomeFeedTargetRouter::updateDeckLayout() {
  const std::optional<Tab> sel = tabs_.selectedTab();
  const std::optional<TabSplit> split = tabs_.selectedSplit();
  const std::optional<Tab> partner = tabs_.partnerTab();
  auto clearSplit = [this] {
    if (deck_.split()) deck_.setSplit(std::nullopt);
  };
  // Two tool tabs side by side contain no detail view, so the deck holds no split for them.
  if (!sel || !split || !partner || (isToolKind(sel->kind) && isToolKind(partner->kind))) {
    clearSplit();
    return;
  }

  DetailDeck::Pane partnerPane;
  if (isToolKind(partner->kind)) {
    partnerPane = DetailDeck::Pane::overlay(partner->id);
  } else {
    const auto& vms = feed_.allVMs.peek();
    const bool known =
        std::any_of(vms.begin(), vms.end(), [&](const VMListItem& vm) { return vm.vmName == partner->vmName; });
    if (!known) {
      // A partner on a VM that is not loaded: no second pane rather than a pane for a missing VM.
      clearSplit();
      return;
    }
    OpenedVMTarget t = partner->openedTarget();
    // The account has to be filled in before the page key is asked for and the view is mounted,
    // since both take the whole target.
    if (!t.accountID) t.accountID = feed_.accounts.accountContext(t.vmName).accountID;
    std::string key;
    std::optional<std::string> tabID;
    if (partner->kind == TabKind::chat) {
      tabID = tabIDString(partner->id);
      key = deck_.pageKey(t, *tabID).key;
    } else {
      key = homeDeckKey(tabs_, *partner);
    }
    deck_.mount(t, key, tabID);
    partnerPane = DetailDeck::Pane::detail(DetailDeck::entryID(key, t.vmName));
  }

  DetailDeck::Pane selectedPane;
  if (isToolKind(sel->kind)) {
    selectedPane = DetailDeck::Pane::overlay(sel->id);
  } else if (sel->kind == TabKind::chat) {
    // A chat that has no page yet falls back to homeDeckKey, which for a chat is its tab id.
    const std::string key = deck_.page(sel->id).value_or(homeDeckKey(tabs_, *sel));
    selectedPane = DetailDeck::Pane::detail(DetailDeck::entryID(key, sel->vmName));
  } else {
    selectedPane = DetailDeck::Pane::detail(DetailDeck::entryID(homeDeckKey(tabs_, *sel), sel->vmName));
  }

  const bool selectedIsLeft = split->left == sel->id;
  // The panes are ordered by side, not by selection: with the right tab selected, the partner
  // becomes the left pane, the selected tab the right one, and the last field is false.
  DetailDeck::Split next{selectedIsLeft ? selectedPane : partnerPane, selectedIsLeft ? partnerPane : selectedPane,
                         split->fraction, selectedIsLeft};
  // Several watchers end up here for one change, so an equal split is not set again.
  if (!deck_.split() || !(*deck_.split() == next)) deck_.setSplit(next);
}

namespace {

// Gives the mode a target of such a tab is expected to carry, which
// syncOpenedTargetWithSelectedTab compares with the shown one. Tool kinds would map to chat, but
// that method returns before asking for them.
VMMode detailModeOf(TabKind kind) {
  switch (kind) {
    case TabKind::web: return VMMode::web;
    case TabKind::terminal: return VMMode::terminal;
    case TabKind::info: return VMMode::info;
    default: return VMMode::chat;
  }
}

std::string detailConversationOf(const std::optional<Tab>& tab) {
  return tab && tab->conversationID ? *tab->conversationID : std::string("-");
}

std::string_view detailPlacementName(OpenDisposition d) {
  switch (d) {
    case OpenDisposition::push: return "push";
    case OpenDisposition::replace: return "replace";
    case OpenDisposition::newTab: return "newTab";
    case OpenDisposition::focusOrNewTab: return "focusOrNewTab";
    case OpenDisposition::split: return "split";
  }
  return "push";
}

}  // namespace

bool HomeFeedTargetRouter::isKnownVM(const std::string& vmName) const {
  const auto& vms = feed_.allVMs.peek();
  return std::any_of(vms.begin(), vms.end(), [&](const VMListItem& vm) { return vm.vmName == vmName; });
}

// Makes the opened target match the selected tab. `pending` is the target being opened right now,
// if there is one; it lets an unknown VM through and hands over its draft and salt. `force`
// reopens even when the tab, VM and mode already match.
void HomeFeedTargetRouter::syncOpenedTargetWithSelectedTab(const std::optional<OpenedVMTarget>& pending, bool force) {
  // Recorded before anything else so that the navigation watcher, which runs later for the same
  // change, finds the number already shown and does not sync a second time.
  feed_.routing.shownNavigation.set(tabs_.navigation());
  const std::optional<Tab> tab = tabs_.selectedTab();
  if (!tab) {
    feed_.routing.shownTabID.set(std::nullopt);
    if (feed_.routing.openedVMBox.value.peek()) {
      feed_.routing.openedVMBox.value.set(std::nullopt);
      presentInDetailDeck(std::nullopt);
    }
    return;
  }
  // The target beneath a tool tab is left as it was, so returning to a detail tab can find it
  // still open.
  if (isToolKind(tab->kind)) {
    feed_.routing.shownTabID.set(tab->id);
    return;
  }
  const auto& current = feed_.routing.openedVMBox.value.peek();
  // While nothing is open, a tab whose VM has not been loaded yet (restored before the VM list) waits for it; a
  // target being opened right now is followed whatever the VM list says.
  if (!pending && !current && !isKnownVM(tab->vmName)) return;
  // The conversation is not part of this comparison, so a move to another conversation inside the
  // same tab only gets past it with `force`, which the navigation watcher passes. A shown target
  // without a mode never matches and is reopened.
  if (!pending && !force && feed_.routing.shownTabID.peek() == tab->id && current && current->vmName == tab->vmName &&
      current->mode && *current->mode == detailModeOf(tab->kind)) {
    return;
  }
  feed_.routing.shownTabID.set(tab->id);
  OpenedVMTarget target = tab->openedTarget();
  if (!target.accountID) target.accountID = feed_.accounts.accountContext(target.vmName).accountID;
  // The tab's own salt wins unless it is 0: with a pending salt of 7, a tab salt of 0 becomes 7
  // while 3 stays 3. The draft is taken over as it is, so a pending salt without a draft leaves
  // the target without one.
  if (pending && (pending->draft || pending->salt != 0)) {
    target.draft = pending->draft;
    if (target.salt == 0) target.salt = pending->salt;
  }
  // Immediate is passed whenever a target is shown, and with none shown there is nothing to
  // replace, so following a tab never takes the two-step path.
  reopenOpenedTarget(target, feed_.routing.openedVMBox.value.peek().has_value());
  updateDeckLayout();
}

void HomeFeedTargetRouter::followSelectedTabAfterVMListChange() {
  // This is where a restored tab that waited for its VM gets opened. A target already shown is
  // left alone, but the layout is redone in either case because the partner's VM may only now be
  // known.
  if (!feed_.routing.openedVMBox.value.peek()) syncOpenedTargetWithSelectedTab(std::nullopt, false);
  updateDeckLayout();
}

void HomeFeedTargetRouter::openTarget(const OpenedVMTarget& requested) {
  OpenedVMTarget target = requested;
  if (!target.accountID) target.accountID = feed_.accounts.accountContext(target.vmName).accountID;
  const OpenDisposition disposition = feed_.routing.nextOpen.peek();
  // The placement counts for one opening. It is put back to push before the tabs change, so
  // whatever those changes set off does not see it.
  feed_.routing.nextOpen.set(OpenDisposition::push);
  TabKind kind = TabKind::chat;
  if (target.mode) {
    switch (*target.mode) {
      case VMMode::web: kind = TabKind::web; break;
      case VMMode::terminal: kind = TabKind::terminal; break;
      case VMMode::info: kind = TabKind::info; break;
      case VMMode::chat:
      case VMMode::diff: kind = TabKind::chat; break;
    }
  }
  const std::optional<Tab> before = tabs_.selectedTab();
  tabs_.tabForOpenedTarget(target, kind, disposition);
  // The tab must be placed first, because the sync reads the selection. Passing the target as
  // pending lets it open before its VM is listed and brings along its draft.
  syncOpenedTargetWithSelectedTab(target, false);

  const std::optional<Tab> after = tabs_.selectedTab();
  // Moving one tab from conversation c0 to c1 with three VMs loaded gives "open conv=c1 push: tab
  // c0 -> c1, detail c1, 3 VMs known". A dash stands for no conversation or no tab.
  std::string line = "open conv=" + target.conversationID.value_or("-");
  line += " ";
  line += detailPlacementName(disposition);
  line += ": tab " + detailConversationOf(before) + " -> " + detailConversationOf(after);
  if (before.has_value() != after.has_value() || (before && after && before->id != after->id)) line += " (other tab)";
  const auto& shown = feed_.routing.openedVMBox.value.peek();
  line += ", detail " + (shown && shown->conversationID ? *shown->conversationID : std::string("-"));
  line += ", " + std::to_string(feed_.allVMs.peek().size()) + " VMs known";
  lastSwitchLine_ = line;
  LocalDraftStore::logSwitch(line);
}

// When both panes of a split are tool tabs the selected one is returned; the partner is looked at
// only if the selected tab is a detail tab.
std::optional<Tab> HomeFeedTargetRouter::overlayTab() const {
  auto selected = tabs_.selectedTab();
  if (selected && isToolKind(selected->kind)) return selected;
  if (selected) {
    auto partner = tabs_.partnerTab();
    if (partner && isToolKind(partner->kind)) return partner;
  }
  return std::nullopt;
}

bool HomeFeedTargetRouter::isOverlayShown() const {
  // With no target opened this is true even without a tool tab, as there is no detail to show.
  return !feed_.routing.openedVMBox.value.get() || overlayTab().has_value();
}

void HomeFeedTargetRouter::tabListChanged() {
  std::set<QUuid> ids;
  std::set<std::string> vms;
  for (const Tab& tab : tabs_.tabs()) {
    ids.insert(tab.id);
    // Web, terminal and info tabs live in slots keyed by VM, so their VMs must be retained by
    // name. Chat pages are kept by tab id, so a VM that has only chat tabs is not listed here.
    if (tab.kind == TabKind::web || tab.kind == TabKind::terminal || tab.kind == TabKind::info) vms.insert(tab.vmName);
  }
  deck_.retain(ids, vms);
  if (ids.empty()) feed_.revealSidebar();
}

void HomeFeedTargetRouter::startFollowingTabs() {
  // The old watchers go first, so calling this again does not leave every change handled twice.
  for (auto& handle : tabTracking_) handle.cancel();
  tabTracking_.clear();
  const auto scope = feed_.tasks.ref();
  // Each watcher hands its reaction the value before and after every change; the first value is not a change.
  auto watch = [this, scope](auto read, auto react) {
    tabTracking_.push_back(
        platform::followObservedValue([scope] { return scope.isActive(); }, std::move(read), std::move(react)));
  };
  watch([this] { return tabs_.selection(); },
        [this](const std::optional<QUuid>& before, const std::optional<QUuid>& after) {
          syncOpenedTargetWithSelectedTab(std::nullopt, false);
          // A chat tab chosen gives its composer the keyboard; moving between the two panes of a split does not.
          const std::optional<Tab> selected = tabs_.selectedTab();
          const std::optional<TabSplit> split = after ? tabs_.split(*after) : std::nullopt;
          const bool sameSplit = before && split && (split->left == *before || split->right == *before);
          if (selected && selected->kind == TabKind::chat && !sameSplit) {
            focusChatSoon(selected->id);
          } else if (feed_.chooseChatFocus) {
            // Reached for tabs that are not chats and for a move inside one split: going from A to
            // B in the split A and B finds A as the left pane, so no chat is named.
            feed_.chooseChatFocus(std::nullopt);
          }
        });
  watch([this] { return tabs_.navigation(); },
        [this](std::int64_t, std::int64_t now) {
          if (now == feed_.routing.shownNavigation.peek()) return;
          syncOpenedTargetWithSelectedTab(std::nullopt, true);
          if (const std::optional<Tab> selected = tabs_.selectedTab(); selected && selected->kind == TabKind::chat) {
            focusChatSoon(selected->id);
          }
        });
  watch(
      [this] {
        std::vector<std::string> signature;
        for (const Tab& tab : tabs_.tabs()) {
          // Only the id, kind and VM of a tab decide which deck views are kept, so a change of
          // conversation within a tab does not trigger a cleanup.
          signature.push_back(tabIDString(tab.id) + "|" + std::string(tabKindRawValue(tab.kind)) + "|" + tab.vmName);
        }
        return signature;
      },
      [this](const std::vector<std::string>&, const std::vector<std::string>&) { tabListChanged(); });
  watch([this] { return tabs_.shown(); }, [this](const SplitShown&, const SplitShown&) { updateDeckLayout(); });
  watch([this] { return feed_.allVMs.get().size(); },
        [this](std::size_t, std::size_t) { followSelectedTabAfterVMListChange(); });
  watch([this] { return feed_.routing.openedVMBox.value.get(); },
        [this](const std::optional<OpenedVMTarget>& before, const std::optional<OpenedVMTarget>& after) {
          feed_.openedTargetChanged(before, after);
        });
}

void HomeFeedTargetRouter::focusChatSoon(const QUuid& tabID) {
  // After the change has been shown; a burst of selections focuses only the tab selected last.
  platform::postToMain(feed_.tasks.bind([this, tabID] {
    if (tabs_.selection() == tabID && feed_.chooseChatFocus) feed_.chooseChatFocus(tabIDString(tabID));
  }));
}

void HomeFeedTargetRouter::openInSelectedTab(const OpenedVMTarget& target) {
  // Dropped first, or a target still waiting from a deferred switch would replace this one on the
  // next turn.
  feed_.routing.openedVMBox.pendingPush.reset();
  // openTarget fills a missing account, maps the target's mode to a tab kind (diff opens as chat) and follows the
  // selected tab; placing with push moves the selected tab to the target unless it is held open.
  feed_.routing.nextOpen.set(OpenDisposition::push);
  openTarget(target);
}

void HomeFeedTargetRouter::closeOpenedTarget() {
  navStackHealth_.cancelWatch();
  feed_.routing.openedVMBox.pendingPush.reset();
  if (const std::optional<Tab> selected = tabs_.selectedTab()) {
    // A held-open tab refuses to close; the pane then follows the unchanged selection.
    tabs_.closeTab(selected->id, true);
    // Shows whichever tab is selected after the close, or empties the pane if none is left.
    syncOpenedTargetWithSelectedTab(std::nullopt, false);
    return;
  }
  feed_.routing.openedVMBox.value.set(std::nullopt);
  presentInDetailDeck(std::nullopt);
}

void HomeFeedTargetRouter::deferOpenedTarget(const OpenedVMTarget& target) {
  feed_.routing.openedVMBox.pendingPush = target;
  if (feed_.routing.openedVMBox.value.peek()) {
    feed_.routing.openedVMBox.value.set(std::nullopt);
    presentInDetailDeck(std::nullopt);
  }
  // Each deferral outdates the checks queued before it. If A takes number 5 and B takes 6 in the
  // same turn, the waiting target is B: check 5 finds 6 and returns, and check 6 opens B.
  schedulePendingPushCheck(++feed_.routing.openedVMBox.generation);
}

void HomeFeedTargetRouter::schedulePendingPushCheck(std::int64_t generation) {
  platform::postToMain(feed_.tasks.bind([this, generation] { runPendingPush(generation); }));
}

void HomeFeedTargetRouter::runPendingPush(std::int64_t generation) {
  if (feed_.routing.openedVMBox.generation != generation || !feed_.routing.openedVMBox.pendingPush) return;
  // Copied out because the reset destroys the stored target, and reset before opening so that it
  // cannot be opened twice.
  const OpenedVMTarget target = *feed_.routing.openedVMBox.pendingPush;
  feed_.routing.openedVMBox.pendingPush.reset();
  // Normally nothing is shown by now and the target is set directly. If a different one was opened
  // in the meantime, this starts another two-step round.
  reopenOpenedTarget(target, false);
}

void HomeFeedTargetRouter::openPushedTarget(const OpenedVMTarget& target) {
  // Only openTarget's next call reads this, so it has to be set directly before it.
  feed_.routing.nextOpen.set(OpenDisposition::focusOrNewTab);
  openTarget(target);
}

}  // namespace orvek
