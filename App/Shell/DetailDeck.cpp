/*
 * Keeps the list of mounted pages and three records beside it that must agree: recency_ (oldest
 * first), currentPage_ (tab to page) and the active slot. A chat target runs through showPage,
 * which asks pageKey for a page and hands it to show; place then finds or creates the entry, prune
 * drops the surplus, and activate moves the focus. Evictions pass through evict, which cleans the
 * records before telling onEvict. The rest of the code mounts overlay tabs, reports focus changes
 * to a page's view, and lets widgets find their page through properties on their ancestors.
 */
#include "App/Shell/DetailDeck.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtCore/QVariant>

#include "Platform/MainQueue.h"

#include "Platform/Logging.h"

namespace orvek {

namespace {

constexpr const char* kSharedKey = "shared";
constexpr const char* kSharedSplitKey = "shared.split";

// Counts bytes from the end, where page keys differ: a key ending in "0123456789AB#3" is logged
// with 12 as "23456789AB#3".
std::string lastCharacters(const std::string& text, std::size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

}  // namespace

DetailDeck::DetailDeck() {
  logSwitch = [](const std::string& line) {
    static const platform::Logger log("switch");
    log.info(line);
  };
}

// The memory-pressure callback captures this and is bound to tasks_, so the scope ends before the
// subscription is dropped.
DetailDeck::~DetailDeck() {
  tasks_.end();
  memoryPressure_.reset();
}

// ---- keys ----

std::string DetailDeck::entryID(const std::string& key, const std::string& vm) {
  if (key == kSharedKey) return std::string(kSharedKey) + "|" + vm;
  if (key == kSharedSplitKey) return std::string(kSharedSplitKey) + "|" + vm;
  return key;
}

// Accepts the bare key as well as the stored id. "shared.split|" needs its own test because
// "shared|" is not a prefix of it.
bool DetailDeck::isShared(const std::string& id) {
  return id == kSharedKey || id == kSharedSplitKey || id.starts_with("shared|") || id.starts_with("shared.split|");
}

// Qt writes the digits in lower case. Tab ids are compared as plain strings in slots and
// currentPage_, so each lookup has to use this one form.
std::string DetailDeck::tabKey(const QUuid& tab) {
  return tab.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The pointer leads into the entries_ vector and is void after the next mutation of it, so look
// the entry up again after place, prune or evict.
const DetailDeck::Entry* DetailDeck::entry(const std::string& id) const {
  const auto& list = entries_.peek();
  const auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// The counter is shared by all tabs and advances even when the bare tab id is returned. In a new
// deck the first page of tab T is "T" and its second "T#1". Once "T" has been evicted, the bare id
// is handed out again.
std::string DetailDeck::newPageKey(const std::string& tab) {
  std::string key = entry(tab) ? tab + "#" + std::to_string(nextPage_) : tab;
  ++nextPage_;
  return key;
}

std::set<std::string> DetailDeck::splitPageKeys() const {
  std::set<std::string> keys;
  const auto& split = split_.peek();
  if (!split) return keys;
  for (const auto* pane : {&split->left, &split->right}) {
    if (pane->kind == Pane::Kind::detail) keys.insert(pane->entryID);
  }
  return keys;
}

std::optional<std::string> DetailDeck::page(const QUuid& tab) const {
  const auto it = currentPage_.find(tabKey(tab));
  if (it == currentPage_.end() || !entry(it->second)) return std::nullopt;
  return it->second;
}

// The answer of shownConversation comes before the stored target, because a page may have moved on
// from the conversation it was opened with.
std::optional<std::string> DetailDeck::conversationID(const std::string& entryID) const {
  const auto* found = entry(entryID);
  if (!found) return std::nullopt;
  if (auto shown = shownConversation ? shownConversation(found->id, found->target) : std::nullopt) return shown;
  return found->target.conversationID;
}

// ---- show and mount ----

std::size_t DetailDeck::place(const OpenedVMTarget& target, const std::string& key,
                              const std::optional<std::string>& tab) {
  // Tab page ids do not contain the VM, so a tab that changes VM finds its old entry here, while a
  // shared key leads to a separate entry for each VM.
  const auto id = entryID(key, target.vmName);
  const auto& list = entries_.peek();
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
  std::size_t index = static_cast<std::size_t>(it - list.begin());
  if (it == list.end()) {
    std::optional<std::string> slotTab = tab;
    // A tab page placed without a tab counts as the first page of the tab its id names; a shared
    // page stays without one.
    if (!slotTab && !isShared(id)) slotTab = id;
    auto slot = std::make_shared<DeckSlot>(id, slotTab);
    entries_.mutate([&](auto& entries) { entries.push_back(Entry{id, target, std::move(slot)}); });
    index = entries_.peek().size() - 1;
  } else if (!(it->target == target)) {
    // onEvict gets the old target before the new one is stored, so the page's model for the former
    // VM can be released. The slot is kept, so the page's identity for its views does not change.
    if (!isShared(id) && it->target.vmName != target.vmName && onEvict) {
      const auto old = it->target;
      onEvict(id, old);
    }
    entries_.mutate([&](auto& entries) { entries[index].target = target; });
  }
  const auto& placed = entries_.peek()[index];
  // This runs for mount as well as show, so mounting a tab page in the background also makes it
  // that tab's current page.
  if (const auto& slotTab = placed.slot->tabID()) currentPage_[*slotTab] = placed.id;
  return index;
}

void DetailDeck::show(const std::optional<OpenedVMTarget>& target, const std::string& key,
                      const std::optional<std::string>& tab) {
  if (!target) {
    activate(nullptr);
    return;
  }
  const auto index = place(*target, key, tab);
  const auto id = entries_.peek()[index].id;
  // The page must be last in recency_ before prune runs, since that position protects it from
  // eviction. Pruning can shift the vector, so the entry is then looked up by id instead of by
  // index.
  std::erase(recency_, id);
  recency_.push_back(id);
  prune();
  const auto* shown = entry(id);
  activate(shown ? shown->slot : nullptr);
  // activate returns early when the slot already has focus, so the flags are refreshed here for
  // that case too.
  updateBesideFlags();
}

void DetailDeck::mount(const OpenedVMTarget& target, const std::string& key, const std::optional<std::string>& tab) {
  const auto index = place(target, key, tab);
  const auto id = entries_.peek()[index].id;
  std::erase(recency_, id);
  // Inserting before the last element leaves the most recently shown page in its protected place:
  // mounting x into [a, b, c] gives [a, b, x, c].
  const auto at = recency_.empty() ? 0 : recency_.size() - 1;
  recency_.insert(recency_.begin() + static_cast<std::ptrdiff_t>(at), id);
  prune();
  updateBesideFlags();
}

// Tries the choices from least to most disruptive: a page already showing the conversation, the
// current page if it is free, a new page, then a recycled one. It is no pure query, since
// newPageKey advances the counter. The tab must be in tabKey form.
DetailDeck::PageKey DetailDeck::pageKey(const OpenedVMTarget& target, const std::string& tab) {
  std::vector<const Entry*> tabEntries;
  for (const auto& e : entries_.peek()) {
    if (e.slot->tabID() == tab) tabEntries.push_back(&e);
  }
  const Entry* current = nullptr;
  if (const auto it = currentPage_.find(tab); it != currentPage_.end()) {
    for (const auto* e : tabEntries) {
      if (e->id == it->second) current = e;
    }
  }
  if (target.conversationID && !target.draft) {
    for (const auto* e : tabEntries) {
      if (e->target.vmName != target.vmName) continue;
      auto shown = shownConversation ? shownConversation(e->id, e->target) : std::nullopt;
      if (!shown) shown = e->target.conversationID;
      if (!shown) continue;
      // kept is true only when the match is a page other than the current one, meaning the switch
      // returns to an older page.
      if (*shown == *target.conversationID) return PageKey{e->id, current == nullptr || e != current};
    }
  }
  if (!current) return PageKey{newPageKey(tab), false};
  // A target without a conversation reuses the current page, and so does one with a conversation
  // while the current page has none to lose.
  if (!target.conversationID) return PageKey{current->id, false};
  const auto currentShows = shownConversation ? shownConversation(current->id, current->target) : std::nullopt;
  if (!currentShows && !current->target.conversationID) return PageKey{current->id, false};
  // With 11 pages a twelfth is made; with 12 the walk below takes the tab's least recently shown
  // page that is neither current nor in the split. If none qualifies, the tab still gets a new
  // page.
  if (tabEntries.size() < kRecycleFrom) return PageKey{newPageKey(tab), false};
  const auto pinned = splitPageKeys();
  for (const auto& key : recency_) {
    if (key == current->id || pinned.contains(key)) continue;
    for (const auto* e : tabEntries) {
      if (e->id == key) return PageKey{key, false};
    }
  }
  return PageKey{newPageKey(tab), false};
}

bool DetailDeck::showPage(const OpenedVMTarget& target, const QUuid& tab) {
  const auto tabID = tabKey(tab);
  // The previous page is read and the log line built before show, because place overwrites
  // currentPage_ and may replace the target being logged.
  std::optional<std::string> previous;
  if (const auto it = currentPage_.find(tabID); it != currentPage_.end()) previous = it->second;
  const auto [key, kept] = pageKey(target, tabID);
  std::string line = "deck page conv=" + target.conversationID.value_or("-") + " tab=" + tabID.substr(0, 8) +
                     " key=" + lastCharacters(key, 12) + " kept=" + (kept ? "true" : "false") + " was=";
  if (previous) {
    line += lastCharacters(*previous, 12) + " showing " + conversationID(*previous).value_or("-");
  } else {
    line += "none";
  }
  if (logSwitch) logSwitch(line);
  show(target, key, tabID);
  return kept;
}

// ---- activation ----

void DetailDeck::activate(const std::shared_ptr<DeckSlot>& slot) {
  // The copied pointer keeps the old slot alive after activeSlot_ is replaced. The old flag is
  // cleared before the new one is set, so observers do not see both slots active.
  const auto old = activeSlot_.peek();
  if (old == slot) return;
  activeSlot_.set(slot);
  if (old) old->isActive.set(false);
  if (slot) slot->isActive.set(true);
  updateBesideFlags();
}

void DetailDeck::updateBesideFlags() {
  const auto keys = splitPageKeys();
  const auto& active = activeSlot_.peek();
  // Only the unfocused side counts as beside: with A and B in the split and A active, B gets the
  // flag and A does not.
  for (const auto& e : entries_.peek()) e.slot->isBeside.set(keys.contains(e.id) && e.slot != active);
}

void DetailDeck::setSplit(std::optional<Split> split) {
  if (split_.set(std::move(split))) updateBesideFlags();
}

// ---- pruning ----

std::vector<std::string> DetailDeck::evictablePageKeys(bool protectingTabPages) const {
  const auto pinned = splitPageKeys();
  const std::string last = recency_.empty() ? std::string() : recency_.back();
  std::vector<std::string> keys;
  for (const auto& key : recency_) {
    if (isShared(key) || key == last || pinned.contains(key)) continue;
    const auto* found = entry(key);
    if (!found || !found->slot->tabID()) {
      keys.push_back(key);
      continue;
    }
    const auto& tab = *found->slot->tabID();
    const auto current = currentPage_.find(tab);
    // A tab's current page is spared under memory pressure, or when keepsMounted asks for it. In
    // ordinary pruning it can go like the others.
    if (current != currentPage_.end() && current->second == key) {
      if (protectingTabPages) continue;
      if (keepsMounted && keepsMounted(tab)) continue;
    }
    keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> DetailDeck::evictableSharedKeys() const {
  const auto pinned = splitPageKeys();
  const std::string last = recency_.empty() ? std::string() : recency_.back();
  std::vector<std::string> keys;
  for (const auto& key : recency_) {
    if (isShared(key) && key != last && !pinned.contains(key)) keys.push_back(key);
  }
  return keys;
}

void DetailDeck::prune() {
  const auto pages = evictablePageKeys(false);
  const auto shared = evictableSharedKeys();
  std::set<std::string> victims;
  // The front of the list is the oldest part: 35 evictable pages lose the first 3. Tab pages and
  // shared pages are counted separately, so neither group pushes out the other.
  if (pages.size() > kTabPageLimit) victims.insert(pages.begin(), pages.begin() + (pages.size() - kTabPageLimit));
  if (shared.size() > kSharedPageLimit) {
    victims.insert(shared.begin(), shared.begin() + (shared.size() - kSharedPageLimit));
  }
  if (!victims.empty()) evictIDs(victims);
}

// Copies the entries, because evict erases them from the vector being walked.
void DetailDeck::evictIDs(const std::set<std::string>& ids) {
  std::vector<Entry> victims;
  for (const auto& e : entries_.peek()) {
    if (ids.contains(e.id)) victims.push_back(e);
  }
  if (!victims.empty()) evict(victims);
}

void DetailDeck::evict(const std::vector<Entry>& victims) {
  std::set<std::string> ids;
  for (const auto& e : victims) ids.insert(e.id);
  // All three records are cleaned before any callback runs, so an onEvict that queries the deck
  // finds the pages gone. The copies in victims keep the slots alive until they are marked
  // inactive.
  entries_.mutate([&](auto& entries) { std::erase_if(entries, [&](const Entry& e) { return ids.contains(e.id); }); });
  std::erase_if(recency_, [&](const std::string& id) { return ids.contains(id); });
  std::erase_if(currentPage_, [&](const auto& pair) { return ids.contains(pair.second); });
  for (const auto& e : victims) {
    e.slot->isActive.set(false);
    if (!isShared(e.id) && onEvict) onEvict(e.id, e.target);
  }
}

std::set<std::string> DetailDeck::sharedKeys(const std::set<std::string>& vms) {
  std::set<std::string> keys;
  for (const auto& vm : vms) {
    keys.insert(entryID(kSharedKey, vm));
    keys.insert(entryID(kSharedSplitKey, vm));
  }
  return keys;
}

// Without a VM set no shared page is dropped; an empty set drops all of them except those that are
// active or in the split. Those two exceptions also hold for a page whose tab has closed, which
// stays until a later call finds it unprotected.
void DetailDeck::retain(const std::set<QUuid>& tabs, const std::optional<std::set<std::string>>& vms) {
  std::set<std::string> tabIDs;
  for (const auto& tab : tabs) tabIDs.insert(tabKey(tab));
  const auto keptShared = vms ? sharedKeys(*vms) : std::set<std::string>();
  const auto pinned = splitPageKeys();
  const auto& active = activeSlot_.peek();
  std::vector<Entry> victims;
  for (const auto& e : entries_.peek()) {
    if (e.slot == active || pinned.contains(e.id)) continue;
    bool drop = false;
    if (isShared(e.id)) {
      drop = vms.has_value() && !keptShared.contains(e.id);
    } else {
      drop = !tabIDs.contains(e.slot->tabID().value_or(e.id));
    }
    if (drop) victims.push_back(e);
  }
  if (!victims.empty()) evict(victims);
}

// ---- memory pressure ----

void DetailDeck::startObservingMemoryPressure(MemoryPressure& source) {
  // A repeated call does nothing while a subscription is active, so the source is not subscribed
  // twice. The level is ignored: each event triggers the same eviction.
  if (memoryPressure_.isActive()) return;
  memoryPressure_ = source.subscribe(tasks_.bind([this](MemoryPressure::Level) {
    relieveMemoryPressure();
    if (onMemoryPressure) onMemoryPressure();
  }));
}

void DetailDeck::relieveMemoryPressure() {
  // Unlike prune, this leaves no allowance: if a tab has T as its current page plus T#1 and T#2,
  // both extra pages go unless shown last or in the split.
  auto victims = evictablePageKeys(true);
  const auto shared = evictableSharedKeys();
  victims.insert(victims.end(), shared.begin(), shared.end());
  if (victims.empty()) return;
  evictIDs(std::set<std::string>(victims.begin(), victims.end()));
}

// ---- overlay tabs ----

void OverlayTabs::update(const std::optional<QUuid>& active, const std::set<QUuid>& live) {
  // The filter runs first, so an active id missing from the live set is still added below.
  std::erase_if(mounted, [&](const QUuid& id) { return !live.contains(id); });
  if (!active) return;
  if (mounted.empty() || mounted.back() != *active) {
    std::erase(mounted, *active);
    mounted.push_back(*active);
  }
  if (mounted.size() > kLimit) mounted.erase(mounted.begin(), mounted.begin() + (mounted.size() - kLimit));
}

void OverlayTabs::trim(const std::optional<QUuid>& keeping) {
  std::erase_if(mounted, [&](const QUuid& id) { return !keeping || id != *keeping; });
}

// ---- page activation ----

DeckActivation::DeckActivation(QWidget* view, std::shared_ptr<DeckSlot> slot, std::function<void(bool)> action)
    : QObject(view), view_(view), slot_(std::move(slot)), action_(std::move(action)) {
  view_->installEventFilter(this);
  // A view that is already visible sends no further Show event, so its starting state is taken
  // here. Without a slot the action is never called.
  if (view_->isVisible()) {
    onScreen_ = true;
    lastActive_ = slot_ && slot_->isActive.peek();
    if (lastActive_) action_(true);
  }
  track();
}

DeckActivation::~DeckActivation() {
  tasks_.end();
  tracking_.cancel();
}

void DeckActivation::track() {
  if (!slot_) return;
  // Each observation reports one change, so the callback arms the next before acting, and a change
  // caused by the action is noticed too.
  tracking_ = platform::trackObservation([this] { (void)slot_->isActive.get(); },
                                         tasks_.bind([this] {
                                           const bool now = slot_->isActive.peek();
                                           track();
                                           // Changes while off screen are not recorded in
                                           // lastActive_; the next Show event reads the slot
                                           // afresh.
                                           if (!onScreen_ || now == lastActive_) return;
                                           lastActive_ = now;
                                           if (!now) {
                                             action_(false);
                                             return;
                                           }
                                           // The posted call holds copies and not this, so it can
                                           // outlive the object. If focus is lost before it runs,
                                           // the action gets false with no true before it.
                                           auto slot = slot_;
                                           auto action = action_;
                                           platform::postToMain([slot, action] {
                                             if (slot->isActive.peek()) action(true);
                                           });
                                         }));
}

bool DeckActivation::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    if (event->type() == QEvent::Show && !onScreen_) {
      onScreen_ = true;
      lastActive_ = slot_ && slot_->isActive.peek();
      if (lastActive_) action_(true);
    } else if (event->type() == QEvent::Hide) {
      onScreen_ = false;
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---- the page environment ----

namespace {

constexpr const char* kDeckSlotProperty = "orvek.deckSlot";
constexpr const char* kOverlayTabSlotProperty = "orvek.overlayTabSlot";
constexpr const char* kChatShownProperty = "orvek.chatShown";

// Slots are kept alive by their hosts through a holder object parented to the host.
template <typename Slot>
class SlotHolder : public QObject {
 public:
  SlotHolder(QObject* parent, std::shared_ptr<Slot> slot) : QObject(parent), slot(std::move(slot)) {}
  std::shared_ptr<Slot> slot;
};

template <typename Slot>
void setSlotProperty(QWidget* host, const char* property, const std::shared_ptr<Slot>& slot) {
  // The old holder is deleted before the property is replaced; when none was set, the pointer is
  // null. A null slot stores an invalid QVariant, which removes the dynamic property, so lookups
  // go on to the ancestors.
  delete host->property(property).value<QObject*>();
  host->setProperty(property, slot ? QVariant::fromValue(static_cast<QObject*>(new SlotHolder<Slot>(host, slot)))
                                   : QVariant());
}

// The nearest widget carrying the property wins, starting with the widget itself. The cast is
// unchecked, so each property name must be used with one Slot type, as the wrappers below do.
template <typename Slot>
std::shared_ptr<Slot> slotPropertyOf(const QWidget* widget, const char* property) {
  for (auto* w = widget; w; w = w->parentWidget()) {
    const auto value = w->property(property);
    if (!value.isValid()) continue;
    if (auto* holder = static_cast<SlotHolder<Slot>*>(value.value<QObject*>())) return holder->slot;
    return nullptr;
  }
  return nullptr;
}

}  // namespace

void setDeckSlot(QWidget* host, const std::shared_ptr<DeckSlot>& slot) { setSlotProperty(host, kDeckSlotProperty, slot); }

std::shared_ptr<DeckSlot> deckSlotOf(const QWidget* widget) {
  return slotPropertyOf<DeckSlot>(widget, kDeckSlotProperty);
}

void setOverlayTabSlot(QWidget* host, const std::shared_ptr<OverlayTabSlot>& slot) {
  setSlotProperty(host, kOverlayTabSlotProperty, slot);
}

std::shared_ptr<OverlayTabSlot> overlayTabSlotOf(const QWidget* widget) {
  return slotPropertyOf<OverlayTabSlot>(widget, kOverlayTabSlotProperty);
}

// Setting false stores a value and does not remove the property, so the widgets below stop at this
// screen and read false.
void setChatShown(QWidget* screen, bool shown) { screen->setProperty(kChatShownProperty, shown); }

bool chatShownOf(const QWidget* widget) {
  for (auto* w = widget; w; w = w->parentWidget()) {
    const auto value = w->property(kChatShownProperty);
    if (value.isValid()) return value.toBool();
  }
  return true;
}

}  // namespace orvek
