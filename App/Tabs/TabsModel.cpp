#include "App/Tabs/TabsModel.h"
#include "Platform/Json.h"

#include "App/Tabs/OpenTabsDirectory.h"
#include "App/Tabs/TabLookup.h"
#include "AppCore/TabPolicies.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"

#include <QtWidgets/QApplication>

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace orvek {

using tablookup::contains;
using tablookup::indexOf;

namespace {

void applicationBeep() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) QApplication::beep();
}

// The text after the last "@" of a stored key (empty without "@").
std::string_view windowPartOfKey(std::string_view key) {
  const auto at = key.rfind('@');
  return at == std::string_view::npos ? std::string_view{} : key.substr(at + 1);
}

}  // namespace

TabsModel::TabsModel() : TabsModel(Environment{}) {}

TabsModel::TabsModel(Environment environment) : env_(std::move(environment)) {
  if (!env_.beep) env_.beep = applicationBeep;
  if (env_.observeMachineAnswers) env_.observeMachineAnswers(answerOwner_, [this] { machinesAnswered(); });
}

TabsModel::~TabsModel() {
  if (env_.openTabs) env_.openTabs->forget(this);
}

// ---------------------------------------------------------------------------------------------------------------
// Setters

void TabsModel::setTabs(std::vector<Tab> tabs) {
  tabs_.set(std::move(tabs));
  const int count = static_cast<int>(tabs_.peek().size());
  if (tabCount_.peek() != count) tabCount_.set(count);
}

void TabsModel::setSelection(std::optional<QUuid> selection) {
  const std::optional<QUuid> previous = selection_.peek();
  selection_.set(std::move(selection));
  if (!previous || previous == selection_.peek()) return;
  const bool full = recentSelections_.size() >= kRecentSelectionLimit;
  std::erase(recentSelections_, *previous);
  recentSelections_.push_back(*previous);
  if (full && recentSelections_.size() > kRecentSelectionLimit) recentSelections_.erase(recentSelections_.begin());
}

bool TabsModel::isHeldOpen(const QUuid& id) const {
  if (!env_.recordingOwnerTab) return false;
  const auto owner = env_.recordingOwnerTab();
  return owner && *owner == tabIDString(id);
}

// ---------------------------------------------------------------------------------------------------------------
// Selection

std::optional<Tab> TabsModel::selectedTab() const {
  const auto& selection = selection_.get();
  const auto& tabs = tabs_.get();
  if (selection) {
    if (auto i = indexOf(tabs, *selection)) return tabs[*i];
  }
  if (tabs.empty()) return std::nullopt;
  return tabs.front();
}

std::optional<TabSplit> TabsModel::split(const QUuid& containing) const {
  for (const auto& split : splits_.get()) {
    if (split.left == containing || split.right == containing) return split;
  }
  return std::nullopt;
}

std::optional<TabSplit> TabsModel::selectedSplit() const {
  const auto selected = selectedTab();
  if (!selected) return std::nullopt;
  return split(selected->id);
}

std::optional<bool> TabsModel::selectedIsLeftPane() const {
  const auto selected = selectedTab();
  if (!selected) return std::nullopt;
  const auto s = split(selected->id);
  if (!s) return std::nullopt;
  return s->left == selected->id;
}

std::optional<Tab> TabsModel::partnerTab() const {
  const auto selected = selectedTab();
  if (!selected) return std::nullopt;
  const auto s = split(selected->id);
  if (!s) return std::nullopt;
  const QUuid other = s->left == selected->id ? s->right : s->left;
  const auto& tabs = tabs_.get();
  if (auto i = indexOf(tabs, other)) return tabs[*i];
  return std::nullopt;
}

SplitShown TabsModel::shown() const {
  SplitShown result;
  result.split = selectedSplit();
  if (result.split) result.selected = selectedTab();
  result.partner = partnerTab();
  return result;
}

std::size_t TabsModel::insertionIndex() const {
  const auto& tabs = tabs_.get();
  const auto& selection = selection_.get();
  if (!selection) return tabs.size();
  const auto i = indexOf(tabs, *selection);
  if (!i) return tabs.size();
  if (const auto s = split(*selection)) {
    const QUuid other = s->left == *selection ? s->right : s->left;
    if (const auto j = indexOf(tabs, other)) return std::max(*i, *j) + 1;
  }
  return *i + 1;
}

std::optional<std::string> TabsModel::shownConversationID(const std::string& vmName) const {
  const auto tab = selectedTab();
  if (!tab || tab->vmName != vmName) return std::nullopt;
  if (tab->kind == TabKind::terminal) return tab->terminalConversationID;
  if (env_.conversationMachineReady && env_.conversationMachineReady(tab->conversationID) == false) {
    return std::nullopt;
  }
  return tab->conversationID;
}

std::optional<std::string> TabsModel::selectedChatConversationID(const std::string& vmName) const {
  const auto tab = selectedTab();
  if (!tab || tab->vmName != vmName) return std::nullopt;
  if (tab->kind == TabKind::chat) return tab->conversationID;
  if (tab->kind == TabKind::diff || tab->kind == TabKind::gitGraph) return tab->machineConversationID;
  return std::nullopt;
}

void TabsModel::select(const QUuid& id) {
  platform::assertMainThread();
  if (selection_.peek() == id) return;
  if (!indexOf(tabs_.peek(), id)) return;
  setSelection(id);
  save();
}

void TabsModel::selectTab(int number) {
  const auto& tabs = tabs_.peek();
  const long index = number == 9 ? static_cast<long>(tabs.size()) - 1 : static_cast<long>(number) - 1;
  if (index < 0 || index >= static_cast<long>(tabs.size())) return;
  select(tabs[static_cast<std::size_t>(index)].id);
}

void TabsModel::selectAdjacentTab(int offset) {
  const auto& tabs = tabs_.peek();
  const long n = static_cast<long>(tabs.size());
  if (n < 2) return;
  const auto selected = selectedTab();
  const long i = static_cast<long>(indexOf(tabs, selected->id).value_or(0));
  const long next = ((i + offset) % n + n) % n;
  setSelection(tabs[static_cast<std::size_t>(next)].id);
  save();
}

// ---------------------------------------------------------------------------------------------------------------
// Closing and reopening

bool TabsModel::closeTab(const QUuid& closingID, bool remember) {
  platform::assertMainThread();
  // A copy: the caller's may be the tab's own id in the list this replaces below.
  const QUuid id = closingID;
  const auto i = indexOf(tabs_.peek(), id);
  if (!i) return false;
  if (isHeldOpen(id)) {
    env_.beep();
    return false;
  }
  if (remember) {
    std::optional<TabHistory> history;
    if (auto h = histories_.peek().find(id); h != histories_.peek().end()) history = h->second;
    closedTabs_.push_back(ClosedTab{tabs_.peek()[*i], std::move(history)});
    if (closedTabs_.size() > kClosedTabLimit) {
      closedTabs_.erase(closedTabs_.begin(),
                        closedTabs_.begin() + static_cast<std::ptrdiff_t>(closedTabs_.size() - kClosedTabLimit));
    }
  }
  const std::set<QUuid> closing{id};
  std::optional<QUuid> next =
      TabClosePlanner::selection(closing, tablookup::ids(tabs_.peek()), selection_.peek(), recentSelections_);
  if (selection_.peek() == id) {
    if (const auto s = split(id)) next = s->left == id ? s->right : s->left;
  }
  auto tabs = tabs_.peek();
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*i));
  setTabs(std::move(tabs));
  if (histories_.peek().contains(id)) {
    auto histories = histories_.peek();
    histories.erase(id);
    setHistories(std::move(histories));
  }
  std::erase(recentSelections_, id);
  if (next != selection_.peek()) setSelection(next);
  save();
  return true;
}

void TabsModel::reopenClosedTab() {
  platform::assertMainThread();
  while (!closedTabs_.empty()) {
    ClosedTab closed = std::move(closedTabs_.back());
    closedTabs_.pop_back();
    if (indexOf(tabs_.peek(), closed.tab.id)) continue;
    const std::size_t k = insertionIndex();
    auto tabs = tabs_.peek();
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(std::min(k, tabs.size())), closed.tab);
    setTabs(std::move(tabs));
    auto histories = histories_.peek();
    if (closed.history) {
      histories[closed.tab.id] = *closed.history;
    } else {
      histories.erase(closed.tab.id);
    }
    setHistories(std::move(histories));
    setSelection(closed.tab.id);
    save();
    return;
  }
}

void TabsModel::closeOthers(const QUuid& keeping) {
  platform::assertMainThread();
  std::vector<Tab> remaining;
  for (const auto& tab : tabs_.peek()) {
    if (tab.id == keeping || isHeldOpen(tab.id)) remaining.push_back(tab);
  }
  std::map<QUuid, TabHistory> histories;
  for (const auto& [id, history] : histories_.peek()) {
    if (indexOf(remaining, id)) histories.emplace(id, history);
  }
  std::optional<QUuid> next;
  if (indexOf(remaining, keeping)) {
    next = keeping;
  } else if (!remaining.empty()) {
    next = remaining.front().id;
  }
  setTabs(std::move(remaining));
  setHistories(std::move(histories));
  setSelection(next);
  save();
}

// ---------------------------------------------------------------------------------------------------------------
// Splits

bool TabsModel::canShowBeside(const QUuid& id) const {
  const auto& selection = selection_.peek();
  if (!selection) return false;
  const auto& tabs = tabs_.peek();
  const auto target = indexOf(tabs, id);
  if (!target) return false;
  if (const auto s = split(*selection)) {
    const QUuid partner = s->left == *selection ? s->right : s->left;
    if (partner == id) return false;
  }
  if (*selection == id) return false;
  const auto selectedIndex = indexOf(tabs, *selection);
  if (selectedIndex && isToolKind(tabs[*selectedIndex].kind) && isToolKind(tabs[*target].kind)) return false;
  return true;
}

void TabsModel::showBeside(const QUuid& left, const QUuid& right, std::optional<double> fraction) {
  platform::assertMainThread();
  const double kept = split(left) ? split(left)->fraction : 0.5;
  auto splits = splits_.peek();
  std::erase_if(splits, [&](const TabSplit& s) {
    return s.left == left || s.right == left || s.left == right || s.right == right;
  });
  setSplits(splits);
  auto tabs = tabs_.peek();
  const auto r = indexOf(tabs, right);
  if (!r) return;
  Tab moving = tabs[*r];
  std::erase_if(tabs, [&](const Tab& t) { return t.id == right; });
  const auto l = indexOf(tabs, left);
  tabs.insert(l ? tabs.begin() + static_cast<std::ptrdiff_t>(*l + 1) : tabs.end(), std::move(moving));
  setTabs(std::move(tabs));
  splits.push_back(TabSplit{left, right, fraction.value_or(kept)});
  setSplits(std::move(splits));
  save();
}

void TabsModel::swapSides(const QUuid& ofSplitContaining) {
  platform::assertMainThread();
  auto splits = splits_.peek();
  auto it = std::find_if(splits.begin(), splits.end(), [&](const TabSplit& s) {
    return s.left == ofSplitContaining || s.right == ofSplitContaining;
  });
  if (it == splits.end()) return;
  const TabSplit old = *it;
  *it = TabSplit{old.right, old.left, 1.0 - old.fraction};
  setSplits(std::move(splits));
  auto tabs = tabs_.peek();
  const auto l = indexOf(tabs, old.left);
  const auto r = indexOf(tabs, old.right);
  if (l && r && *l != *r) {
    std::swap(tabs[*l], tabs[*r]);
    setTabs(std::move(tabs));
  }
  save();
}

void TabsModel::separate(const QUuid& id) {
  platform::assertMainThread();
  if (!split(id)) return;
  auto splits = splits_.peek();
  std::erase_if(splits, [&](const TabSplit& s) { return s.left == id || s.right == id; });
  setSplits(std::move(splits));
  save();
}

void TabsModel::setSplitFraction(double fraction, const QUuid& forSplitContaining, bool save) {
  platform::assertMainThread();
  auto splits = splits_.peek();
  auto it = std::find_if(splits.begin(), splits.end(), [&](const TabSplit& s) {
    return s.left == forSplitContaining || s.right == forSplitContaining;
  });
  if (it == splits.end()) return;
  // A non-finite fraction from a broken drag would make the document unwritable: keep the stored one then.
  const double clamped = std::isfinite(fraction) ? std::min(std::max(0.1, fraction), 0.9) : it->fraction;
  if (it->fraction != clamped) {
    it->fraction = clamped;
    setSplits(std::move(splits));
  }
  if (save) this->save();
}

void TabsModel::focusPane(bool left) {
  const auto s = selectedSplit();
  if (!s) return;
  select(left ? s->left : s->right);
}

void TabsModel::normalizeSplits() {
  if (splits_.peek().empty()) return;
  std::set<QUuid> ids;
  for (const auto& tab : tabs_.peek()) ids.insert(tab.id);
  std::set<QUuid> used;
  std::vector<TabSplit> keep;
  for (const auto& s : splits_.peek()) {
    if (s.left == s.right || !ids.contains(s.left) || !ids.contains(s.right) || used.contains(s.left) ||
        used.contains(s.right)) {
      continue;
    }
    used.insert(s.left);
    used.insert(s.right);
    keep.push_back(s);
  }
  setSplits(keep);
  for (const auto& s : keep) {
    const auto& current = tabs_.peek();
    const auto k = indexOf(current, s.left);
    const auto r = indexOf(current, s.right);
    if (!k || !r || *r == *k + 1) continue;
    auto tabs = current;
    Tab right = tabs[*r];
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*r));
    const auto l = indexOf(tabs, s.left);
    tabs.insert(l ? tabs.begin() + static_cast<std::ptrdiff_t>(*l + 1) : tabs.end(), std::move(right));
    setTabs(std::move(tabs));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Moving between windows

QUuid TabsModel::splitLead(const QUuid& id) const {
  const auto s = split(id);
  return s ? s->left : id;
}

namespace {

std::vector<QUuid> groupOf(const std::optional<TabSplit>& split, const QUuid& id) {
  if (split) return {split->left, split->right};
  return {id};
}

}  // namespace

bool TabsModel::canMoveOut(const QUuid& id) const {
  const auto group = groupOf(split(id), id);
  if (!indexOf(tabs_.peek(), id)) return false;
  if (group.size() >= tabs_.peek().size()) return false;
  return std::none_of(group.begin(), group.end(), [&](const QUuid& g) { return isHeldOpen(g); });
}

std::optional<TabsModel::Moving> TabsModel::detachForMove(const QUuid& id, bool withSplit) {
  platform::assertMainThread();
  std::optional<TabSplit> moveSplit;
  if (withSplit) moveSplit = split(id);
  const auto group = groupOf(moveSplit, id);
  std::vector<Tab> moved;
  for (const auto& tab : tabs_.peek()) {
    if (contains(group, tab.id)) moved.push_back(tab);
  }
  if (!indexOf(moved, id)) return std::nullopt;
  if (std::any_of(group.begin(), group.end(), [&](const QUuid& g) { return isHeldOpen(g); })) return std::nullopt;

  Moving result;
  result.tabs = std::move(moved);
  for (const auto& [key, history] : histories_.peek()) {
    if (contains(group, key)) result.histories.emplace(key, history);
  }
  result.split = moveSplit;
  result.selection = id;

  if (!moveSplit) {
    closeTab(id, false);
    return result;
  }
  const std::set<QUuid> closing(group.begin(), group.end());
  const auto next = TabClosePlanner::selection(closing, tablookup::ids(tabs_.peek()), selection_.peek(), recentSelections_);
  auto tabs = tabs_.peek();
  std::erase_if(tabs, [&](const Tab& t) { return closing.contains(t.id); });
  setTabs(std::move(tabs));
  auto histories = histories_.peek();
  for (const auto& g : group) histories.erase(g);
  setHistories(std::move(histories));
  std::erase_if(recentSelections_, [&](const QUuid& r) { return closing.contains(r); });
  if (next != selection_.peek()) setSelection(next);
  save();
  return result;
}

void TabsModel::insert(const Moving& moving, const std::optional<QUuid>& before) {
  std::size_t index = tabs_.peek().size();
  if (before) {
    if (const auto i = indexOf(tabs_.peek(), splitLead(*before))) index = *i;
  }
  insert(moving, index);
}

void TabsModel::insert(const Moving& moving, std::size_t at) {
  platform::assertMainThread();
  auto tabs = tabs_.peek();
  // Tabs already here (the same move delivered twice) are not duplicated: ids stay unique.
  std::vector<Tab> arriving;
  for (const auto& tab : moving.tabs) {
    if (!indexOf(tabs, tab.id)) arriving.push_back(tab);
  }
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(std::min(at, tabs.size())), arriving.begin(),
              arriving.end());
  setTabs(std::move(tabs));
  if (!moving.histories.empty()) {
    auto histories = histories_.peek();
    for (const auto& [id, history] : moving.histories) histories[id] = history;
    setHistories(std::move(histories));
  }
  if (moving.split) {
    auto splits = splits_.peek();
    splits.push_back(*moving.split);
    setSplits(std::move(splits));
  }
  setSelection(moving.selection);
  raiseNavigation();
  save();
}

void TabsModel::moveTab(const QUuid& id, const std::optional<QUuid>& before) {
  const auto group = groupOf(split(id), id);
  if (!before) {
    moveTabs(group, std::nullopt);
    return;
  }
  if (contains(group, *before)) return;
  moveTabs(group, splitLead(*before));
}

void TabsModel::moveTabs(const std::vector<QUuid>& ids, const std::optional<QUuid>& anchor) {
  platform::assertMainThread();
  std::vector<Tab> group;
  for (const auto& id : ids) {
    if (const auto i = indexOf(tabs_.peek(), id)) group.push_back(tabs_.peek()[*i]);
  }
  if (group.empty()) return;
  auto tabs = tabs_.peek();
  std::erase_if(tabs, [&](const Tab& t) { return contains(ids, t.id); });
  auto position = tabs.end();
  if (anchor) {
    if (const auto a = indexOf(tabs, *anchor)) position = tabs.begin() + static_cast<std::ptrdiff_t>(*a);
  }
  tabs.insert(position, group.begin(), group.end());
  setTabs(std::move(tabs));
  save();
}

// ---------------------------------------------------------------------------------------------------------------
// Persistence

std::string TabsModel::makeStorageKey(std::string_view accountKey, std::string_view windowID) {
  std::string key(kStoragePrefix);
  key += accountKey;
  if (!windowID.empty()) {
    key += '@';
    key += windowID;
  }
  return key;
}

std::string TabsModel::encodedDocument() const {
  boost::json::object document;
  boost::json::array tabs;
  for (const auto& tab : tabs_.peek()) tabs.push_back(tabToJson(tab));
  document["tabs"] = std::move(tabs);
  if (selection_.peek()) document["selection"] = tabIDString(*selection_.peek());
  boost::json::array histories;
  for (const auto& [id, history] : histories_.peek()) {
    histories.push_back(boost::json::string(tabIDString(id)));
    histories.push_back(tabHistoryToJson(history));
  }
  document["histories"] = std::move(histories);
  boost::json::array splits;
  for (const auto& s : splits_.peek()) splits.push_back(tabSplitToJson(s));
  document["splits"] = std::move(splits);
  return boost::json::serialize(document);
}

std::optional<TabsModel::Decoded> TabsModel::decodeDocument(std::string_view json) {
  boost::system::error_code error;
  boost::json::value root = platform::parseJson(json, error);
  if (error || !root.is_object()) return std::nullopt;
  const auto& object = root.get_object();
  const auto* tabsJson = object.if_contains("tabs");
  if (tabsJson == nullptr || !tabsJson->is_array()) return std::nullopt;

  Decoded decoded;
  std::set<QUuid> seen;
  for (const auto& element : tabsJson->get_array()) {
    try {
      Tab tab = tabFromJson(element);
      // Ids are unique in a strip: a second tab with the same id is left out.
      if (!seen.insert(tab.id).second) {
        decoded.damaged = true;
        continue;
      }
      decoded.tabs.push_back(std::move(tab));
    } catch (const TabDecodingError&) {
      decoded.damaged = true;
    }
  }
  if (const auto* selection = object.if_contains("selection"); selection != nullptr && !selection->is_null()) {
    if (selection->is_string()) decoded.selection = parseTabID(std::string_view(selection->get_string()));
    if (!decoded.selection) decoded.damaged = true;
  }
  if (const auto* histories = object.if_contains("histories"); histories != nullptr && !histories->is_null()) {
    if (!histories->is_array()) {
      decoded.damaged = true;
    } else {
      const auto& array = histories->get_array();
      if (array.size() % 2 != 0) decoded.damaged = true;
      for (std::size_t i = 0; i + 1 < array.size(); i += 2) {
        std::optional<QUuid> id;
        if (array[i].is_string()) id = parseTabID(std::string_view(array[i].get_string()));
        if (!id) {
          decoded.damaged = true;
          continue;
        }
        try {
          decoded.histories[*id] = tabHistoryFromJson(array[i + 1]);
        } catch (const TabDecodingError&) {
          decoded.damaged = true;
        }
      }
    }
  }
  if (const auto* splits = object.if_contains("splits"); splits != nullptr && !splits->is_null()) {
    if (!splits->is_array()) {
      decoded.damaged = true;
    } else {
      for (const auto& element : splits->get_array()) {
        try {
          decoded.splits.push_back(tabSplitFromJson(element));
        } catch (const TabDecodingError&) {
          decoded.damaged = true;
        }
      }
    }
  }
  return decoded;
}

void TabsModel::restore(std::string_view accountKey, std::string_view windowID, platform::UserDefaults& defaults) {
  platform::assertMainThread();
  const std::string key = makeStorageKey(accountKey, windowID);
  if (storageKey_ == key && storage_ == &defaults) return;
  storageKey_ = key;
  storage_ = &defaults;

  std::optional<Decoded> decoded;
  const auto stored = defaults.object(key);
  if (stored) {
    if (const auto* data = stored->get<platform::DefaultsData>()) decoded = decodeDocument(data->toString());
    // A value that cannot be read (or lost parts while being read) is kept aside, never simply overwritten.
    if (!decoded || decoded->damaged) {
      defaults.set(std::string(kUnreadablePrefix) + key.substr(kStoragePrefix.size()), *stored);
    }
  }
  if (decoded) {
    const auto selection = decoded->selection;
    const bool selectionFound = selection && indexOf(decoded->tabs, *selection).has_value();
    std::optional<QUuid> chosen = selectionFound ? selection : std::nullopt;
    if (!chosen && !decoded->tabs.empty()) chosen = decoded->tabs.front().id;
    std::map<QUuid, TabHistory> histories;
    for (auto& [id, history] : decoded->histories) {
      if (indexOf(decoded->tabs, id) && !history.empty()) histories.emplace(id, std::move(history));
    }
    setTabs(std::move(decoded->tabs));
    setSelection(chosen);
    setHistories(std::move(histories));
    setSplits(std::move(decoded->splits));
  } else {
    setTabs({});
    setSelection(std::nullopt);
    setHistories({});
    setSplits({});
  }
  save();
}

void TabsModel::recordOpenTabs() {
  if (!env_.openTabs) return;
  OpenTabsDirectory::Part sets;
  for (const auto& tab : tabs_.peek()) {
    sets.vmNames.insert(tab.vmName);
    if (tab.conversationID) sets.conversationIDs.insert(*tab.conversationID);
  }
  for (const auto& [id, history] : histories_.peek()) {
    for (const auto& entry : history.back) sets.vmNames.insert(entry.vmName);
    for (const auto& entry : history.forward) sets.vmNames.insert(entry.vmName);
  }
  env_.openTabs->record(this, std::move(sets));
}

void TabsModel::save() {
  platform::assertMainThread();
  normalizeSplits();
  std::optional<TabHistory> history;
  if (selection_.peek()) {
    if (auto h = histories_.peek().find(*selection_.peek()); h != histories_.peek().end()) history = h->second;
  }
  const bool back = history && !history->back.empty();
  const bool forward = history && !history->forward.empty();
  if (hasBack_.peek() != back) hasBack_.set(back);
  if (hasForward_.peek() != forward) hasForward_.set(forward);
  recordOpenTabs();
  if (!storageKey_ || !storage_) return;
  // A fraction that is not a finite number cannot be written as JSON: keep the document stored before.
  for (const auto& s : splits_.peek()) {
    if (!std::isfinite(s.fraction)) return;
  }
  storage_->set(*storageKey_, platform::DefaultsData::fromString(encodedDocument()));
}

void TabsModel::purgeClosedWindows(std::string_view windowID, platform::UserDefaults& defaults) {
  for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
    const std::string_view k = key;
    if (!k.starts_with(kStoragePrefix) && !k.starts_with(kUnreadablePrefix)) continue;
    if (windowPartOfKey(k) == windowID) defaults.removeObject(key);
  }
}

}  // namespace orvek
