// Back and forward history of the window tab model.

#include "App/Tabs/TabLookup.h"
#include "App/Tabs/TabsModel.h"
#include "App/Networking/SyncTiming.h"
#include "Platform/MainQueue.h"

namespace orvek {

// Lets each tab step through the values it showed before, held in a back and a forward stack per
// tab id. go() checks canGo() and then trades the tab's current value for the top of one stack,
// while stepBackOrClose() pops the back stack and keeps no copy of what it leaves. Both edit
// copies of the peeked state, hand them to setHistories() and setTabs(), and end with save(). The
// two drop methods filter the stacks and leave saving to their callers.
bool TabsModel::canGoBack() const {
  const bool flag = hasBack_.get();
  const auto& selection = selection_.get();
  tabs_.get();
  return flag && selection && !isHeldOpen(*selection);
}

bool TabsModel::canGoForward() const {
  const bool flag = hasForward_.get();
  const auto& selection = selection_.get();
  tabs_.get();
  return flag && selection && !isHeldOpen(*selection);
}

bool TabsModel::canGo(bool back) const {
  const auto& selection = selection_.peek();
  if (!selection || !tablookup::indexOf(tabs_.peek(), *selection) || isHeldOpen(*selection)) return false;
  const auto entry = histories_.peek().find(*selection);
  if (entry == histories_.peek().end()) return false;
  return back ? !entry->second.back.empty() : !entry->second.forward.empty();
}

void TabsModel::go(bool back) {
  platform::assertMainThread();
  if (!canGo(back)) return;
  // Both dereferences rely on canGo(), which has just shown that the selection exists, is still in
  // tabs_ and has a value on the wanted stack.
  const QUuid id = *selection_.peek();
  const auto i = *tablookup::indexOf(tabs_.peek(), id);
  auto histories = histories_.peek();
  TabHistory& entry = histories[id];
  auto& from = back ? entry.back : entry.forward;
  auto& to = back ? entry.forward : entry.back;
  Tab value = from.back();
  from.pop_back();
  // With A on the back stack and B showing, going back leaves back empty, forward holding B, and
  // the tab showing A under the same id. Going forward undoes it.
  to.push_back(tabs_.peek()[i]);
  value.id = id;

  if (auto* timer = env_.openTimer) {
    if (timer->current()) timer->finish(true);
    if (value.kind == TabKind::chat && value.conversationID) {
      timer->start(*value.conversationID, back ? "back" : "forward");
    }
  }

  setHistories(std::move(histories));
  auto tabs = tabs_.peek();
  tabs[i] = std::move(value);
  setTabs(std::move(tabs));
  raiseNavigation();
  save();
}

// Returns false for an unknown id, for a held-open tab with earlier values, and after a step back.
// An empty back stack leads to closeTab(), whose result is passed on.
bool TabsModel::stepBackOrClose(const QUuid& id, bool remember) {
  platform::assertMainThread();
  const auto i = tablookup::indexOf(tabs_.peek(), id);
  if (!i) return false;
  const auto entry = histories_.peek().find(id);
  if (entry != histories_.peek().end() && !entry->second.back.empty()) {
    if (isHeldOpen(id)) return false;
    auto histories = histories_.peek();
    TabHistory& history = histories[id];
    Tab value = history.back.back();
    history.back.pop_back();
    value.id = id;
    if (history.empty()) histories.erase(id);
    setHistories(std::move(histories));
    auto tabs = tabs_.peek();
    tabs[*i] = std::move(value);
    setTabs(std::move(tabs));
    if (selection_.peek() == id) raiseNavigation();
    save();
    return false;
  }
  return closeTab(id, remember);
}

namespace {

// Removes the values `drop` picks from every stack; an entry left with two empty stacks goes.
template <typename Drop>
std::map<QUuid, TabHistory> historiesWithout(const std::map<QUuid, TabHistory>& histories, Drop drop) {
  std::map<QUuid, TabHistory> result;
  for (const auto& [id, history] : histories) {
    TabHistory kept = history;
    std::erase_if(kept.back, drop);
    std::erase_if(kept.forward, drop);
    if (!kept.empty()) result.emplace(id, std::move(kept));
  }
  return result;
}

}  // namespace

// A chat value without a conversation id never matches, so stacked new chats survive.
void TabsModel::dropChatHistory(const std::set<std::string>& conversationIDs) {
  setHistories(historiesWithout(histories_.peek(), [&](const Tab& value) {
    return value.kind == TabKind::chat && value.conversationID && conversationIDs.contains(*value.conversationID);
  }));
}

void TabsModel::dropTerminalHistory(const std::string& vmName, const std::string& session) {
  setHistories(historiesWithout(histories_.peek(), [&](const Tab& value) {
    return value.kind == TabKind::terminal && value.vmName == vmName && value.terminalSession == session;
  }));
}

}  // namespace orvek
