// The sidebar's share of the home feed model: the search header, the sort-and-filter menu, the chats under VM rows
// and the archived section, the list's rows and states, clicks, and the account picker.

#include <algorithm>

#include "App/Conversation/LocalDraftStore.h"
#include "App/Account/Sheets/AccountSheets.h"
#include "App/Subscriptions/StoreKitManager.h"
#include "App/Diagnostics/DiagnosticsInstall.h"
#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/HomeFeed/HomeFeedSearchDebounce.h"
#include "App/Networking/SyncTiming.h"
#include "App/Shell/Sheets/ShellSheets.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceMode/VoiceModeInstall.h"
#include "AppCore/FeedSearchQuery.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"

namespace orvek {

// Sidebar state that Private::sidebarSide creates on first use: the search debounce, the last
// click's log line and the two archived loads with the names they were started for.
struct HomeFeedModel::SidebarSide {
  HomeFeedSearchDebounce debounce;
  // Written by handleSidebarClick and read back through lastSidebarClickLine.
  std::string lastClickLine;
  // The list's two archived loads with refresh, each keyed on its VM names (a new key cancels the running one).
  std::optional<platform::TaskHandle<void>> archivedSectionTask;
  // The names the task was last started with. followArchivedLoadKeys compares them with the
  // current names to decide on a restart.
  std::vector<std::string> archivedSectionKey;
  std::optional<platform::TaskHandle<void>> archivedChatsTask;
  std::vector<std::string> archivedChatsKey;
  // Both loads are cancelled when the state goes, so neither runs on for a sidebar that no longer
  // exists.
  ~SidebarSide() {
    if (archivedSectionTask) archivedSectionTask->cancel();
    if (archivedChatsTask) archivedChatsTask->cancel();
  }
  SidebarSide(platform::Scheduler& clock, std::function<void(const std::string&)> apply)
      : debounce(clock, std::move(apply)) {}
};

// The debounce is wired here: text that has settled lands in debouncedSearchQuery, while
// searchQuery follows the typing at once.
HomeFeedModel::SidebarSide& HomeFeedModel::Private::sidebarSide() {
  if (!sidebarSide_) {
    sidebarSide_ = std::make_shared<SidebarSide>(
        platform_.scheduler(), [this](const std::string& text) { feed_.sidebar().debouncedSearchQuery.set(text); });
  }
  return *sidebarSide_;
}

// Looks at the pointer directly and not through sidebarSide(), so that asking does not create the
// state. Before the first click the result is empty.
std::string HomeFeedModel::lastSidebarClickLine() const {
  return d->sidebarSide_ ? d->sidebarSide_->lastClickLine : "";
}

// ---- Search header ----

bool HomeFeedModel::hasSearchChips() const {
  return searchHasChips(isConversationsMode(), sidebar().filterVMNames.get(), sidebar().filterActivity.get());
}

bool HomeFeedModel::isSearchVisible() const {
  return searchIsVisible(sidebar().searchOpen.get(), sidebar().searchQuery.get(), hasSearchChips());
}

std::string HomeFeedModel::searchPrompt() const {
  // With chips in the field the prompt is the short word, and the VM counts are not looked up.
  if (hasSearchChips()) return "Search";
  const auto shared = static_cast<std::int64_t>(d->sharedVMNamesKept()->size());
  // The orvek:: prefix is needed to reach the free function; the bare name would find this member,
  // which takes no arguments. searchChips, accountPickerMenu and accountMenuKey do the same.
  return orvek::searchPrompt(isConversationsMode(), loading().stats.get().totalVMs, shared,
                             storedDefaults().showSharedVMs());
}

std::vector<SearchChip> HomeFeedModel::searchChips() const {
  return orvek::searchChips(isConversationsMode(), sidebar().filterVMNames.get(), sidebar().filterActivity.get());
}

// An activity chip stands for a single choice and goes back to any. Other chips name one VM, and
// just that name leaves the filter while the rest stay.
void HomeFeedModel::removeSearchChip(const SearchChip& chip) {
  if (chip.kind == SearchChip::Kind::activity) {
    sidebar().filterActivity.set(ConversationActivityFilter::any);
    return;
  }
  auto names = sidebar().filterVMNames.peek();
  names.erase(chip.vmName);
  sidebar().filterVMNames.set(std::move(names));
}

void HomeFeedModel::toggleSearch() {
  // Closes the header only when it is visible and holds neither text nor chips. A visible header
  // with something in it is opened again instead, which moves the focus to the field and loses
  // nothing.
  if (isSearchVisible() && sidebar().searchQuery.peek().empty() && !hasSearchChips()) {
    clearSearch();
  } else {
    openSearch();
  }
}

void HomeFeedModel::openSearch() {
  // The reveal callback is optional; a window without one goes straight on to the search state.
  if (d->env_.revealSidebar) d->env_.revealSidebar();
  sidebar().searchOpen.set(true);
  // A counter and not a flag, so a request made while the search is already open still changes the
  // value.
  sidebar().searchFocusRequest.increment();
}

void HomeFeedModel::clearSearch() {
  // Goes through setSearchQuery and not straight to the field, so that clearing a typed text also
  // resets the service-side search and informs the debounce.
  setSearchQuery(std::string());
  sidebar().filterVMNames.set({});
  sidebar().filterActivity.set(ConversationActivityFilter::any);
  sidebar().searchOpen.set(false);
}

// Turns VM words in the typed text into filter names. It applies to conversations mode alone, and
// text without a recognised VM stays as typed.
void HomeFeedModel::commitVMFilterWords() {
  if (!isConversationsMode()) return;
  auto split = VMFilterWords::split(sidebar().searchQuery.peek(), *d->vmOrder(), true);
  if (!split || split->second.empty()) return;
  // New names join those already filtered: {a} with "b" found in the text becomes {a, b}. The
  // remaining text then goes through setSearchQuery like any edit.
  auto names = sidebar().filterVMNames.peek();
  names.insert(split->second.begin(), split->second.end());
  sidebar().filterVMNames.set(std::move(names));
  setSearchQuery(split->first);
}

void HomeFeedModel::setSearchQuery(std::string text) {
  // set answers whether the value changed. Stopping on an unchanged text spares a restart of the
  // search and ends the round trip between this method and applySearchText.
  if (!sidebar().searchQuery.set(text)) return;
  d->applySearchText(text);
}

// Handles a changed search text in two stages: finished "vm:" words move into the VM filter first,
// and what is left drives the debounce and the service-side search.
void HomeFeedModel::Private::applySearchText(const std::string& text) {
  // A cheap look for "vm:" in any letter case comes before the split, which needs the VM order and
  // would otherwise run on each edit.
  if (feed_.isConversationsMode() &&
      QString::fromStdString(text).contains(QStringLiteral("vm:"), Qt::CaseInsensitive)) {
    auto split = VMFilterWords::split(text, *vmOrder(), false);
    if (split && !split->second.empty()) {
      auto names = feed_.sidebar().filterVMNames.peek();
      names.insert(split->second.begin(), split->second.end());
      feed_.sidebar().filterVMNames.set(std::move(names));
      // Runs this handler again with the shorter text.
      feed_.setSearchQuery(split->first);
      // The nested call has already handled the shorter text. Going on would feed the longer one,
      // with the words just removed, to the debounce and the search.
      return;
    }
  }
  sidebarSide().debounce.textChanged(text);
  // Text made of spaces also counts as non-empty here; startServerSearch trims it and decides
  // whether the query is active.
  if (!text.empty()) {
    feed_.startServerSearch(text);
  } else {
    feed_.resetServerSearch();
  }
}

void HomeFeedModel::searchFieldFocusChanged(bool focused) {
  // The new focus state is stored first, since set runs before the tests. Only a real change from
  // focused to unfocused gets past this line.
  if (!sidebar().searchFieldFocused.set(focused) || focused) return;
  // An open header with nothing in it closes when the field loses focus; text or chips keep it
  // open.
  if (sidebar().searchQuery.peek().empty() && !hasSearchChips() && sidebar().searchOpen.peek())
    sidebar().searchOpen.set(false);
}

// Switches between chats and VMs for this window and stores the choice. The mode is set before the
// search step, because startServerSearch reads sceneModeRaw to choose between starting and
// resetting.
void HomeFeedModel::setMode(bool conversations) {
  const std::string raw(rawValue(conversations ? HomeMode::conversations : HomeMode::vms));
  sidebar().sceneModeRaw.set(raw);
  storedDefaults().setModeRaw(raw);
  runSearchStep();
}

void HomeFeedModel::createFromSidebar() {
  if (isConversationsMode()) {
    newChatCommand();
  } else {
    createVM();
  }
}

// ---- Filter menu ----

std::vector<std::string> HomeFeedModel::Private::recentHostVMNames() const {
  // Pairs each conversation's VM name with whether it has a parent, in feed order; VM items of the
  // feed are passed over.
  std::vector<std::pair<std::string, bool>> conversations;
  for (const auto& item : feed_.loading().feed.get()) {
    if (const auto* conv = item.asConversation()) {
      conversations.emplace_back(conv->vmName, conv->parentConversationID.has_value());
    }
  }
  return recentHostVMNamesOf(conversations);
}

// Takes a snapshot of everything the menu shows. isAnyFilterActive fills a smaller one, so a new
// choice that counts as a filter has to be added in both places.
FilterMenuState HomeFeedModel::Private::filterMenuState() const {
  FilterMenuState s;
  s.conversationsMode = feed_.isConversationsMode();
  s.alphabetical = feed_.sidebar().sortOrder.get() == FeedSortOrder::alphabetical;
  s.groupByTags = feed_.sidebar().groupByTags.get();
  // The index is the density's enum value, while setDensity in filterMenu picks by position in
  // kAllConversationFeedDensities, so the two orders have to agree.
  s.densityIndex = static_cast<int>(feed_.storedDefaults().conversationDensity());
  s.filterActivity = feed_.sidebar().filterActivity.get();
  s.filterTags = feed_.sidebar().filterTags.get();
  s.filterVMNames = feed_.sidebar().filterVMNames.get();
  s.showSharedVMs = feed_.storedDefaults().showSharedVMs();
  s.hasSharedVMs = hasSharedVMs();
  s.allTags = feed_.allTags();
  for (const auto& vm : feed_.loading().allVMs.get()) s.allVMNames.push_back(vm.vmName);
  // The feed is walked for recent hosts in conversations mode only; otherwise the list stays
  // empty.
  if (s.conversationsMode) s.recentHostVMNames = recentHostVMNames();
  return s;
}

bool HomeFeedModel::isAnyFilterActive() const {
  // Only the choices, not the menu's lists of every tag and VM name (thousands with many VMs, asked on each keystroke).
  FilterMenuState s;
  // Fields that are not copied here keep their defaults, so filterMenuIsAnyFilterActive can rest
  // on nothing but the choices set below.
  s.conversationsMode = isConversationsMode();
  s.alphabetical = sidebar().sortOrder.get() == FeedSortOrder::alphabetical;
  s.groupByTags = sidebar().groupByTags.get();
  s.filterActivity = sidebar().filterActivity.get();
  s.filterTags = sidebar().filterTags.get();
  s.filterVMNames = sidebar().filterVMNames.get();
  s.showSharedVMs = storedDefaults().showSharedVMs();
  return filterMenuIsAnyFilterActive(s);
}

std::vector<MenuNode> HomeFeedModel::filterMenu() {
  // The menu shows the state as it was when built, but its actions read the current values at the
  // time they are run.
  FilterMenuActions a;
  a.setAlphabetical = [this](bool alpha) {
    sidebar().sortOrder.set(alpha ? FeedSortOrder::alphabetical : FeedSortOrder::recent);
  };
  a.toggleGroupByTags = [this] { sidebar().groupByTags.set(!sidebar().groupByTags.peek()); };
  a.setAllExpanded = [this](bool expanded) {
    // Expanding or collapsing everything also forgets how far each VM's chat list had been
    // extended with showMoreChats.
    loading().vmChatsStep.set({});
    setAllVMChatsExpanded(expanded);
  };
  a.setDensity = [this](int index) {
    // An index outside the density list is ignored, which also keeps the array access below in
    // range.
    if (index >= 0 && index < static_cast<int>(kAllConversationFeedDensities.size())) {
      storedDefaults().setConversationDensity(kAllConversationFeedDensities[static_cast<std::size_t>(index)]);
    }
  };
  a.setActivity = [this](ConversationActivityFilter filter) { sidebar().filterActivity.set(filter); };
  a.toggleVM = [this](const std::string& name) {
    auto names = sidebar().filterVMNames.peek();
    // erase answers how many names it removed, which makes this a toggle: with {a, b}, choosing a
    // gives {b} and choosing c gives {a, b, c}. toggleTag works alike.
    if (!names.erase(name)) names.insert(name);
    sidebar().filterVMNames.set(std::move(names));
  };
  a.toggleShared = [this] { storedDefaults().setShowSharedVMs(!storedDefaults().showSharedVMs()); };
  a.toggleTag = [this](const std::string& tag) {
    auto tags = sidebar().filterTags.peek();
    if (!tags.erase(tag)) tags.insert(tag);
    sidebar().filterTags.set(std::move(tags));
  };
  a.clearTags = [this] { sidebar().filterTags.set({}); };
  a.clearVMs = [this] { sidebar().filterVMNames.set({}); };
  a.clearAll = [this] { clearAllFilters(); };
  return buildFilterMenu(d->filterMenuState(), a);
}

// Puts the filter choices back to their defaults. The typed search text and the row density are
// not touched.
void HomeFeedModel::clearAllFilters() {
  sidebar().filterTags.set({});
  sidebar().filterVMNames.set({});
  sidebar().filterActivity.set(ConversationActivityFilter::any);
  sidebar().sortOrder.set(FeedSortOrder::recent);
  // The setter persists the value; an unchanged value is stored again without notifying anyone.
  storedDefaults().setShowSharedVMs(false);
  // Grouping by tags is turned off in VMs mode only; in conversations mode the setting is left for
  // the other mode to find again.
  if (!isConversationsMode()) sidebar().groupByTags.set(false);
}

void HomeFeedModel::setAllVMChatsExpanded(bool expanded) {
  storedDefaults().setVMChatsExpandedByDefault(expanded);
  storedDefaults().setVMChatsOverrides(std::string());
}

// ---- Chats under VM rows and the archived section ----

std::map<std::string, VMRecentChats> HomeFeedModel::Private::vmRecentChats() const {
  const auto& feedItems = feed_.loading().feed.get();
  const auto& archivedHere = feed_.loading().locallyArchivedConvIDs.get();
  const auto& archived = feed_.loading().vmArchivedChats.get();
  // A local copy that has to outlive the call below, since the inputs carry just a pointer to it.
  const auto showing = feed_.storedDefaults().vmsShowingArchivedSet();
  const auto& order = feed_.loading().feedOrder.get();
  // The inputs borrow: they point at the feed's values and at locals of this method, so they must
  // not be kept beyond computeVMRecentChats.
  VMRecentChatsInputs in;
  in.conversationsMode = feed_.isConversationsMode();
  in.feed = &feedItems;
  in.locallyArchivedConvIDs = &archivedHere;
  in.vmArchivedChats = &archived;
  in.vmsShowingArchived = &showing;
  // Lets the chats under a VM follow the feed's own order. Each chat is identified by VM name and
  // conversation id together, and its update time is handed over as well.
  in.arrange = [&order](std::vector<RecentConversation>& list) {
    list = order.arrange(
        list, [](const RecentConversation& c) { return RecentFeedItemID::conversation(c.vmName, c.conversationID); },
        [](const RecentConversation& c) { return c.updatedAt; });
  };
  return computeVMRecentChats(in);
}

void HomeFeedModel::showMoreChats(const std::string& vmName, int builtWithStep) {
  auto steps = loading().vmChatsStep.peek();
  // Counts from the step the clicked row was built with, not from the stored one, so two quick
  // clicks on the same row advance once. The clamp keeps the sum from overflowing: -3 gives 1, 2
  // gives 3 and 5,000,000 gives 1,000,001.
  steps[vmName] = std::clamp(builtWithStep, 0, 1'000'000) + 1;
  loading().vmChatsStep.set(std::move(steps));
}

// The VMs whose archived chats fill the archived section: those in the VM filter, and none in VMs
// mode. archivedChatsVMNames is its counterpart for the other mode, so at most one of the two
// lists has names at any time.
std::vector<std::string> HomeFeedModel::Private::archivedSectionVMNames() const {
  if (!feed_.isConversationsMode()) return {};
  const auto& names = feed_.sidebar().filterVMNames.get();
  return {names.begin(), names.end()};
}

std::vector<std::string> HomeFeedModel::Private::archivedChatsVMNames() const {
  if (feed_.isConversationsMode()) return {};
  // In VMs mode the names come from the stored set of VMs whose archived chats are switched on,
  // not from the VM filter.
  const auto names = feed_.storedDefaults().vmsShowingArchivedSet();
  return {names.begin(), names.end()};
}

bool HomeFeedModel::Private::showsArchivedSection() const {
  // Needs a filtered VM, at least one loaded row and no search text. Spaces alone do not count as
  // text.
  return !archivedSectionVMNames().empty() && !feed_.loading().archivedSectionConvs.get().empty() &&
         platform::trimmed(feed_.sidebar().searchQuery.get()).empty();
}

void HomeFeedModel::toggleArchivedSection() {
  loading().archivedSectionExpanded.set(!loading().archivedSectionExpanded.peek());
}

QCoro::Task<std::vector<RecentConversation>> HomeFeedModel::archivedSummariesFromCache(std::string vmName) {
  co_return co_await loadVMConversationSummaries(std::move(vmName));
}

namespace {

// The logger is created on the first call and shared by later ones.
const platform::Logger& sidebarArchivedFetchLog() {
  static const platform::Logger log("feed");
  return log;
}

// Asks the VM's agent for its archived conversations and writes them to the account's cache as archived (inserted
// when not cached yet), on the store's own executor. Throws the transport or agent error; the cache then stays.
QCoro::Task<void> sidebarSaveArchivedList(std::shared_ptr<DrevanKit::DrevanClient> client, std::string drevanURL,
                                          std::string vmName, platform::CancellationToken token) {
  auto archived = co_await client->api()->listArchivedConversations(drevanURL, token);
  // Checked between the answer and the write, so a load cancelled while the agent was answering
  // leaves the cache unchanged.
  token.throwIfCancelled();
  // The flag is set on each entry whatever the answer carried, since it is what the cache stores.
  for (auto& conversation : archived) conversation.archived = true;
  auto store = client->store();
  // The job owns its copies of the store pointer, the name and the list, so it does not depend on
  // this coroutine's variables while the executor runs it.
  auto write = [store, archived = std::move(archived), vmName] {
    for (const auto& conversation : archived) store->upsertConversation(vmName, conversation, std::nullopt);
  };
  co_await store->executor().run(write);
}

}  // namespace

// Brings the cache up to date for the named VMs, one after the other. It publishes nothing itself:
// the loads that call it read the cache again afterwards.
QCoro::Task<void> HomeFeedModel::Private::finishConversationSummaryLoad(std::vector<std::string> names,
                                                                        platform::CancellationToken token) {
  for (const auto& name : names) {
    if (token.isCancelled()) co_return;
    // Holds a copy of the address, so nothing refers into the VM list while the request is
    // awaited. A VM that is not listed, or has no address, is skipped and keeps its cached chats.
    std::optional<std::string> drevanURL;
    for (const auto& vm : feed_.loading().allVMs.peek()) {
      if (vm.vmName == name && vm.drevanURL && !vm.drevanURL->empty()) drevanURL = vm.drevanURL;
    }
    if (!drevanURL) continue;
    const auto context = feed_.accountContext(name);
    if (!context.syncEngine) continue;
    auto client = context.syncEngine->client();
    try {
      co_await feed_.tasks_.guard(sidebarSaveArchivedList(client, *drevanURL, name, token));
    } catch (...) {
      // Lets a cancellation end the loop; without this line it would be logged as one VM's failure
      // and the next VM would be asked.
      platform::rethrowIfCancelled();
      // The cache keeps what it had; the other VMs are still asked.
      platform::logCaughtFailure(sidebarArchivedFetchLog(), "archived conversations of " + name);
    }
  }
}

QCoro::Task<void> HomeFeedModel::loadConversationSummariesForVMs(bool refresh) {
  // A token nobody cancels, for callers that have none of their own; the load then stops early
  // only through the feed's task guard.
  const platform::CancellationToken never;
  co_await loadConversationSummariesForVMs(refresh, never);
}

QCoro::Task<void> HomeFeedModel::loadConversationSummariesForVMs(bool refresh, platform::CancellationToken token) {
  // The names are fixed for the whole load and compared with the current ones before publishing,
  // because the filter can change during the waits.
  const auto names = d->archivedSectionVMNames();
  if (names.empty()) {
    // With no VM filtered, leftover rows are cleared and the section is folded, so a later filter
    // starts with it closed. Rows that are already empty are not set again.
    if (!loading().archivedSectionConvs.peek().empty()) loading().archivedSectionConvs.set({});
    loading().archivedSectionExpanded.set(false);
    co_return;
  }
  if (refresh) {
    // Publishes what the cache already holds first, then asks the agents and loads again.
    co_await tasks_.guard(loadConversationSummariesForVMs(false, token));
    co_await tasks_.guard(d->finishConversationSummaryLoad(names, token));
    // A cancelled refresh stops before the second cache read; what the first pass published stays.
    if (token.isCancelled()) co_return;
  }
  // Reads the VMs' archived chats one by one and joins them into a single list, which is published
  // once at the end and not VM by VM.
  std::vector<RecentConversation> collected;
  for (const auto& name : names) {
    auto part = co_await tasks_.guard(archivedSummariesFromCache(name));
    collected.insert(collected.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  // Newest first. The sort is stable, so chats with the same time keep the order of their VMs and
  // do not swap places between loads.
  std::stable_sort(collected.begin(), collected.end(),
                   [](const RecentConversation& a, const RecentConversation& b) { return a.updatedAt > b.updatedAt; });
  // A load started for another VM filter publishes nothing.
  if (d->archivedSectionVMNames() != names) co_return;
  // The cache read may predate an unarchive still on its way to the agent: that row stays out.
  std::erase_if(collected,
                [&](const RecentConversation& c) { return actions().unarchiveUndo.contains(c.conversationID); });
  loading().archivedSectionConvs.set(std::move(collected));
}

QCoro::Task<void> HomeFeedModel::loadConversationSummariesForVMMap(bool refresh) {
  const platform::CancellationToken never;
  co_await loadConversationSummariesForVMMap(refresh, never);
}

// The counterpart of loadConversationSummariesForVMs for VMs mode. It has the same steps, but the
// chats stay grouped by VM and are not sorted here.
QCoro::Task<void> HomeFeedModel::loadConversationSummariesForVMMap(bool refresh, platform::CancellationToken token) {
  const auto names = d->archivedChatsVMNames();
  if (names.empty()) {
    if (!loading().vmArchivedChats.peek().empty()) loading().vmArchivedChats.set({});
    co_return;
  }
  // The nested call passes false, so it goes no deeper: cached chats first, then the agents, then
  // the cache once more below.
  if (refresh) {
    co_await tasks_.guard(loadConversationSummariesForVMMap(false, token));
    co_await tasks_.guard(d->finishConversationSummaryLoad(names, token));
    if (token.isCancelled()) co_return;
  }
  std::map<std::string, std::vector<RecentConversation>> map;
  for (const auto& name : names) {
    // A VM without archived chats still gets an entry, with an empty list, so a loaded VM can be
    // told from one that was not asked for.
    map[name] = co_await tasks_.guard(archivedSummariesFromCache(name));
  }
  // Drops the result if the mode or the set of switched-on VMs changed meanwhile; the load for the
  // new names does the publishing.
  if (d->archivedChatsVMNames() != names) co_return;
  for (auto& [name, list] : map) {
    // Keeps out chats whose unarchiving is still under way, which the cache may yet hold as
    // archived.
    std::erase_if(list,
                  [&](const RecentConversation& c) { return actions().unarchiveUndo.contains(c.conversationID); });
  }
  loading().vmArchivedChats.set(std::move(map));
}

// Brings both archived loads in line with the current mode and filters. Calling it again without a
// change costs two comparisons and starts nothing.
void HomeFeedModel::followArchivedLoadKeys() {
  auto& side = d->sidebarSide();
  // Restarts one keyed load when its names changed (or it never ran); the running one is cancelled.
  auto follow = [this](std::optional<platform::TaskHandle<void>>& task, std::vector<std::string>& key,
                       std::vector<std::string> names, bool sectionLoad) {
    // A finished load still counts as done for its names, since its handle is kept; the same names
    // are not loaded twice in a row.
    if (task && names == key) return;
    if (task) task->cancel();
    key = std::move(names);
    task = tasks_.start([this, sectionLoad](platform::CancellationToken token) -> QCoro::Task<void> {
      // The task may have been cancelled by a newer key before its first step, in which case it
      // asks nobody.
      if (token.isCancelled()) co_return;
      if (sectionLoad) {
        co_await loadConversationSummariesForVMs(true, token);
      } else {
        co_await loadConversationSummariesForVMMap(true, token);
      }
    });
  };
  // Both are followed on each call because a mode change moves both keys. Going from conversations
  // with filter {a} to VMs empties the section's key, and the load started for the empty key
  // clears its rows.
  follow(side.archivedSectionTask, side.archivedSectionKey, d->archivedSectionVMNames(), true);
  follow(side.archivedChatsTask, side.archivedChatsKey, d->archivedChatsVMNames(), false);
}


// ---- The list ----

std::vector<std::string> HomeFeedModel::vmFilterSuggestions() const {
  // Suggestions need typed text and conversations mode; names already in the filter are handed
  // over along with the text.
  if (!isConversationsMode() || sidebar().searchQuery.get().empty()) return {};
  return VMFilterWords::suggestions(sidebar().searchQuery.get(), *d->vmOrder(), sidebar().filterVMNames.get(), 4);
}

void HomeFeedModel::chooseFilterSuggestion(const std::string& vmName) {
  // The chosen VM joins the filter first. Then the words that led to it are taken out of the text,
  // and setSearchQuery restarts the search with what remains.
  auto names = sidebar().filterVMNames.peek();
  names.insert(vmName);
  sidebar().filterVMNames.set(std::move(names));
  setSearchQuery(VMFilterWords::removeWords(vmName, sidebar().searchQuery.peek()));
}

std::vector<std::string> HomeFeedModel::Private::sidebarFailedAccountLabels() const {
  if (!auth_) return {};
  return failedAccountLabels(auth_->accounts(), feed_.loading().accountRefreshFailures.get(), auth_->rejectedTokens());
}

// Collects what decides between the list and its error, empty or searching states; the choice
// itself is made in chooseSidebarState.
SidebarStateChoice HomeFeedModel::Private::sidebarState() const {
  SidebarStateInputs in;
  in.error = feed_.loading().error.get();
  in.viewingAllOfSeveralAccounts = feed_.isViewingAllAccounts();
  // A rejected sign-in is looked up only when there is an error and a single account is in view.
  if (auth_ && in.error && !in.viewingAllOfSeveralAccounts) {
    const auto& rejected = auth_->rejectedTokens();
    for (const auto& account : auth_->accounts()) {
      // Matches on the token as well as the account, so an account that has since received a new
      // token is not reported as rejected.
      if (account.id == accountID_ && rejected.contains(account.token)) in.rejectedWindowAccount = account;
    }
  }
  in.serverSearchPending = feed_.sidebar().serverSearchPending.get();
  in.serverSearchFailed = feed_.sidebar().serverSearchFailed.get();
  in.searchQuery = feed_.sidebar().searchQuery.get();
  in.anyFilterActive = feed_.isAnyFilterActive();
  return chooseSidebarState(in);
}

// Returns a copy of the whole content; sidebarList hands out the shared, read-only one without
// copying.
SidebarListContent HomeFeedModel::sidebarListContent() const { return *sidebarList(); }

std::shared_ptr<const SidebarListContent> HomeFeedModel::sidebarList() const { return d->sidebarList.list(); }

// ---- Clicks ----

void HomeFeedModel::handleSidebarClick(const RecentFeedItem& item, Qt::KeyboardModifiers modifiers) {
  // The place is worked out from the keys held at the click, since the opening itself happens
  // later.
  const OpenPlace place = sidebarOpenPlace(modifiers);
  std::string line;
  if (const auto* conv = item.asConversation()) {
    // Timing starts at the click and so includes the wait in the main queue. Clicks on VM rows are
    // logged but not timed.
    d->startOpenTiming(conv->conversationID, "sidebar");
    line = "sidebar click conv=" + conv->conversationID + " place=" + std::string(openPlaceName(place));
  } else {
    line = "sidebar click vm=" + sidebarItemVMName(item) + " place=" + std::string(openPlaceName(place));
  }
  LocalDraftStore::logSwitch(line);
  d->sidebarSide().lastClickLine = line;
  // The opening is left to a later main-queue turn, so the click handler returns first. The item
  // is copied because the list may be rebuilt by then, and the binding drops the call if the feed
  // is gone.
  platform::postToMain(tasks_.bind([this, item, place] { d->openFromSidebar(item, place); }));
}

void HomeFeedModel::Private::openFromSidebar(const RecentFeedItem& item, OpenPlace place) {
  // Must be set before openTarget, which uses it to place the target; openInSelectedTab and
  // openPushedTarget keep the same order.
  feed_.routing().nextOpen.set(sidebarOpenDisposition(place));
  OpenedVMTarget target;
  target.vmName = sidebarItemVMName(item);
  // A VM row leaves the conversation unset, so the target names the VM alone.
  if (const auto* conv = item.asConversation()) target.conversationID = conv->conversationID;
  feed_.openTarget(target);
}

// ---- Draft deletion ----

void HomeFeedModel::confirmDraftDeletion() {
  // Takes a copy and clears the pending draft before deleting, so a second confirmation finds
  // nothing and deletes nothing.
  auto draft = actions().draftPendingDelete.peek();
  actions().draftPendingDelete.set(std::nullopt);
  if (draft) deleteDraft(*draft);
}

void HomeFeedModel::cancelDraftDeletion() { actions().draftPendingDelete.set(std::nullopt); }

// ---- Voice and the account picker ----

void HomeFeedModel::accountPickerMenu(const std::string& title, std::function<void(const std::string&)> handler) {
  // Without sign-in data there are no accounts to offer, and the handler is not called.
  if (!d->auth_) return;
  auto rows = orvek::accountPickerMenu(title, d->auth_->accounts(), std::move(handler));
  if (actions().presentAccountPicker) actions().presentAccountPicker(std::move(rows));
}

void HomeFeedModel::startVoice() {
  if (isViewingAllAccounts()) {
    // With several accounts in view the provider is parked until an account is picked. Nothing
    // starts if the picker is left without a choice.
    actions().pendingVoiceProvider.set(VoiceProviderKind::openai);
    accountPickerMenu("Start Voice with\u2026", tasks_.bind([this](const std::string& id) {
      tasks_.start([this, id]() -> QCoro::Task<void> { co_await d->startVoiceForAccount(id); });
    }));
    return;
  }
  // The account is set before the provider, so whatever reacts to the provider already finds the
  // right account.
  actions().voiceAccountID.set(d->accountID_);
  actions().voiceProvider.set(VoiceProviderKind::openai);
}

// ---- Account menu ----

std::optional<bool> HomeFeedModel::Private::storeCanSubscribe() const {
  // No answer means that there is no purchase store, which is different from a store that cannot
  // sell; accountMenuContent treats the two differently.
  const auto& store = feed_.routing().storeKit.get();
  if (!store) return std::nullopt;
  return store->purchasesAvailable();
}

std::vector<std::string> HomeFeedModel::accountMenuKey() const {
  return orvek::accountMenuKey(d->accountID_, isViewingAllAccounts(), d->storeCanSubscribe());
}

AccountMenuContent HomeFeedModel::accountMenuContent() {
  // A menu entry's binding shows the sheet of its kind while it is up; setting it presents or dismisses the sheet.
  auto bind = [this](PresentationKind kind) {
    // The bindings capture the workspace's plain pointer and not the feed, so they may be used
    // only while the workspace exists.
    WindowWorkspace* workspace = d->workspace_.get();
    return Binding<bool>{[workspace, kind] { return workspace->isPresenting(kind); },
                         [workspace, kind](bool v) {
                           if (v) {
                             workspace->present({kind});
                           } else {
                             workspace->dismiss(kind);
                           }
                         }};
  };
  AccountMenuContent content;
  content.auth = d->auth_;
  content.netInspectorBinding = bind(presentations::netInspector);
  content.cacheInspectorBinding = bind(presentations::cacheInspector);
  content.clearCacheAction = [this] {
    // The handle goes to keepHandlerTask, as the menu action returns before the clearing has
    // finished.
    d->keepHandlerTask(tasks_.start([this]() -> QCoro::Task<void> { co_await clearLocalCachesAndReload(); }));
  };
  content.stallInspectorBinding = bind(presentations::stallInspector);
  content.voiceDebugBinding = bind(presentations::voiceDebug);
  content.profilerBinding = bind(presentations::profiler);
  // Reading shows the active provider. Setting one merely asks for voice to start: startVoice
  // picks the provider and, with several accounts, the account. Setting none ends it.
  content.voiceProviderBinding =
      Binding<std::optional<VoiceProviderKind>>{[this] { return actions().voiceProvider.get(); },
                                                [this](std::optional<VoiceProviderKind> provider) {
                                                  if (provider) {
                                                    startVoice();
                                                  } else {
                                                    actions().voiceProvider.set(std::nullopt);
                                                  }
                                                }};
  content.helpFeedbackBinding = bind(presentations::helpFeedback);
  content.profileBinding = bind(presentations::profile);
  // The subscribe entry shows without a purchase store, and with one that can sell a subscription.
  if (d->storeCanSubscribe().value_or(true)) {
    content.subscribeBinding = bind(presentations::subscribe);
  } else {
    content.subscribeUnavailable = "Subscriptions can\u2019t be bought in the app on this system";
  }
  content.aboutBinding = bind(presentations::about);
  content.appIconPickerBinding = bind(presentations::appIconPicker);
  // Unlike the entries made with bind, this one switches a stored preference and opens no sheet.
  content.showConnectivityBinding = Binding<bool>{[this] { return storedDefaults().showConnectivity(); },
                                                  [this](bool v) { storedDefaults().setShowConnectivity(v); }};
  return content;
}

}  // namespace orvek
