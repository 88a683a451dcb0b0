// The detail pane of the home feed: the opened target, the deck slot it is shown in, and the deck's split.

#include <algorithm>

#include "App/Conversation/LocalDraftStore.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "Platform/MainQueue.h"

namespace orvek {

void HomeFeedModel::reopenOpenedTarget(const std::optional<OpenedVMTarget>& target, bool immediate) {
  // A switch from one shown target to another that need not happen at once goes through the two-step replacement:
  // the pane shows nothing now and the new target one main-queue turn later.
  const auto& current = openedVMBox.value.peek();
  if (!immediate && target && current && openedTargetID(*current) != openedTargetID(*target)) {
    deferOpenedTarget(*target);
    return;
  }
  openedVMBox.value.set(target);
  presentInDetailDeck(target);
}

void HomeFeedModel::presentInDetailDeck(const std::optional<OpenedVMTarget>& target) {
  const std::optional<Tab> selected = d->tabs_->selectedTab();
  std::string slotKey;
  if (selected && isToolKind(selected->kind)) {
    const auto& active = d->deck_.activeSlot();
    slotKey = active ? active->id() : std::string("shared");
  } else if (selected && selected->kind == TabKind::chat && target) {
    d->deck_.showPage(*target, selected->id);
    if (d->deck_.split()) updateDeckLayout();
    return;
  } else {
    slotKey = selected ? deckKey(*selected) : std::string("shared");
  }
  d->deck_.show(target, slotKey, std::nullopt);
}

void HomeFeedModel::updateDeckLayout() {
  const std::optional<Tab> sel = d->tabs_->selectedTab();
  const std::optional<TabSplit> split = d->tabs_->selectedSplit();
  const std::optional<Tab> partner = d->tabs_->partnerTab();
  auto clearSplit = [this] {
    if (d->deck_.split()) d->deck_.setSplit(std::nullopt);
  };
  if (!sel || !split || !partner || (isToolKind(sel->kind) && isToolKind(partner->kind))) {
    clearSplit();
    return;
  }

  DetailDeck::Pane partnerPane;
  if (isToolKind(partner->kind)) {
    partnerPane = DetailDeck::Pane::overlay(partner->id);
  } else {
    const auto& vms = allVMs.peek();
    const bool known = std::any_of(vms.begin(), vms.end(), [&](const VMListItem& vm) { return vm.vmName == partner->vmName; });
    if (!known) {
      // A partner on a VM that is not loaded: no second pane rather than a pane for a missing VM.
      clearSplit();
      return;
    }
    OpenedVMTarget t = partner->openedTarget();
    if (!t.accountID) t.accountID = accountContext(t.vmName).accountID;
    std::string key;
    std::optional<std::string> tabID;
    if (partner->kind == TabKind::chat) {
      tabID = tabIDString(partner->id);
      key = d->deck_.pageKey(t, *tabID).key;
    } else {
      key = deckKey(*partner);
    }
    d->deck_.mount(t, key, tabID);
    partnerPane = DetailDeck::Pane::detail(DetailDeck::entryID(key, t.vmName));
  }

  DetailDeck::Pane selectedPane;
  if (isToolKind(sel->kind)) {
    selectedPane = DetailDeck::Pane::overlay(sel->id);
  } else if (sel->kind == TabKind::chat) {
    const std::string key = d->deck_.page(sel->id).value_or(deckKey(*sel));
    selectedPane = DetailDeck::Pane::detail(DetailDeck::entryID(key, sel->vmName));
  } else {
    selectedPane = DetailDeck::Pane::detail(DetailDeck::entryID(deckKey(*sel), sel->vmName));
  }

  const bool selectedIsLeft = split->left == sel->id;
  DetailDeck::Split next{selectedIsLeft ? selectedPane : partnerPane, selectedIsLeft ? partnerPane : selectedPane,
                         split->fraction, selectedIsLeft};
  if (!d->deck_.split() || !(*d->deck_.split() == next)) d->deck_.setSplit(next);
}

namespace {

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

bool HomeFeedModel::isKnownVM(const std::string& vmName) const {
  const auto& vms = allVMs.peek();
  return std::any_of(vms.begin(), vms.end(), [&](const VMListItem& vm) { return vm.vmName == vmName; });
}

void HomeFeedModel::syncOpenedTargetWithSelectedTab(const std::optional<OpenedVMTarget>& pending, bool force) {
  shownNavigation.set(d->tabs_->navigation());
  const std::optional<Tab> tab = d->tabs_->selectedTab();
  if (!tab) {
    shownTabID.set(std::nullopt);
    if (openedVMBox.value.peek()) {
      openedVMBox.value.set(std::nullopt);
      presentInDetailDeck(std::nullopt);
    }
    return;
  }
  if (isToolKind(tab->kind)) {
    shownTabID.set(tab->id);
    return;
  }
  const auto& current = openedVMBox.value.peek();
  // While nothing is open, a tab whose VM has not been loaded yet (restored before the VM list) waits for it; a
  // target being opened right now is followed whatever the VM list says.
  if (!pending && !current && !isKnownVM(tab->vmName)) return;
  if (!pending && !force && shownTabID.peek() == tab->id && current && current->vmName == tab->vmName &&
      current->mode && *current->mode == detailModeOf(tab->kind)) {
    return;
  }
  shownTabID.set(tab->id);
  OpenedVMTarget target = tab->openedTarget();
  if (!target.accountID) target.accountID = accountContext(target.vmName).accountID;
  if (pending && (pending->draft || pending->salt != 0)) {
    target.draft = pending->draft;
    if (target.salt == 0) target.salt = pending->salt;
  }
  reopenOpenedTarget(target, openedVMBox.value.peek().has_value());
  updateDeckLayout();
}

void HomeFeedModel::followSelectedTabAfterVMListChange() {
  if (!openedVMBox.value.peek()) syncOpenedTargetWithSelectedTab(std::nullopt, false);
  updateDeckLayout();
}

void HomeFeedModel::openTarget(const OpenedVMTarget& requested) {
  OpenedVMTarget target = requested;
  if (!target.accountID) target.accountID = accountContext(target.vmName).accountID;
  const OpenDisposition disposition = nextOpen.peek();
  nextOpen.set(OpenDisposition::push);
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
  const std::optional<Tab> before = d->tabs_->selectedTab();
  d->tabs_->tabForOpenedTarget(target, kind, disposition);
  syncOpenedTargetWithSelectedTab(target, false);

  const std::optional<Tab> after = d->tabs_->selectedTab();
  std::string line = "open conv=" + target.conversationID.value_or("-");
  line += " ";
  line += detailPlacementName(disposition);
  line += ": tab " + detailConversationOf(before) + " -> " + detailConversationOf(after);
  if (before.has_value() != after.has_value() || (before && after && before->id != after->id)) line += " (other tab)";
  const auto& shown = openedVMBox.value.peek();
  line += ", detail " + (shown && shown->conversationID ? *shown->conversationID : std::string("-"));
  line += ", " + std::to_string(allVMs.peek().size()) + " VMs known";
  d->following.lastSwitchLine_ = line;
  LocalDraftStore::logSwitch(line);
}

std::optional<Tab> HomeFeedModel::overlayTab() const {
  auto selected = d->tabs_->selectedTab();
  if (selected && isToolKind(selected->kind)) return selected;
  if (selected) {
    auto partner = d->tabs_->partnerTab();
    if (partner && isToolKind(partner->kind)) return partner;
  }
  return std::nullopt;
}

bool HomeFeedModel::isOverlayShown() const { return !openedVMBox.value.get() || overlayTab().has_value(); }

void HomeFeedModel::tabListChanged() {
  std::set<QUuid> ids;
  std::set<std::string> vms;
  for (const Tab& tab : d->tabs_->tabs()) {
    ids.insert(tab.id);
    if (tab.kind == TabKind::web || tab.kind == TabKind::terminal || tab.kind == TabKind::info) vms.insert(tab.vmName);
  }
  d->deck_.retain(ids, vms);
  if (ids.empty() && d->env_.revealSidebar) d->env_.revealSidebar();
}

void HomeFeedModel::startFollowingTabs() {
  for (auto& handle : d->following.tabTracking_) handle.cancel();
  d->following.tabTracking_.clear();
  const auto scope = tasks_.ref();
  // Each watcher re-arms itself after every change and hands its reaction the new value.
  auto watch = [this, scope](auto read, auto react) {
    auto shared = std::make_shared<std::function<void()>>();
    auto last = std::make_shared<decltype(read())>(read());
    const std::size_t slot = d->following.tabTracking_.size();
    d->following.tabTracking_.emplace_back();
    *shared = [this, scope, read, react, shared, last, slot] {
      if (!scope.isActive()) return;
      d->following.tabTracking_[slot] = platform::trackObservation([read] { (void)read(); },
                                                      [this, scope, read, react, shared, last] {
                                                        platform::postToMain([this, scope, read, react, shared, last] {
                                                          if (!scope.isActive()) return;
                                                          auto now = read();
                                                          if (!(now == *last)) {
                                                            auto before = *last;
                                                            *last = now;
                                                            react(before, now);
                                                          }
                                                          (*shared)();
                                                        });
                                                      });
    };
    (*shared)();
  };
  watch([this] { return d->tabs_->selection(); },
        [this](const std::optional<QUuid>&, const std::optional<QUuid>&) {
          syncOpenedTargetWithSelectedTab(std::nullopt, false);
        });
  watch([this] { return d->tabs_->navigation(); },
        [this](std::int64_t, std::int64_t now) {
          if (now == shownNavigation.peek()) return;
          syncOpenedTargetWithSelectedTab(std::nullopt, true);
        });
  watch(
      [this] {
        std::vector<std::string> signature;
        for (const Tab& tab : d->tabs_->tabs()) {
          signature.push_back(tabIDString(tab.id) + "|" + std::string(tabKindRawValue(tab.kind)) + "|" + tab.vmName);
        }
        return signature;
      },
      [this](const std::vector<std::string>&, const std::vector<std::string>&) { tabListChanged(); });
  watch([this] { return d->tabs_->shown(); }, [this](const SplitShown&, const SplitShown&) { updateDeckLayout(); });
  watch([this] { return allVMs.get().size(); },
        [this](std::size_t, std::size_t) { followSelectedTabAfterVMListChange(); });
  watch([this] { return openedVMBox.value.get(); },
        [this](const std::optional<OpenedVMTarget>& before, const std::optional<OpenedVMTarget>& after) {
          openedTargetChanged(before, after);
        });
}

}  // namespace orvek
