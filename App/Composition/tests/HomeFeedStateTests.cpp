// The home feed's values, settings, opened target, deck keys, initial state and account scope.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "App/Shell/SidebarToolbar.h"
#include "App/HomeFeed/HomeFeedDefaults.h"
#include "App/HomeFeed/HomeFeedTarget.h"
#include "App/HomeFeed/HomeFeedTypes.h"
#include "HomeFeedServerSupport.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// Pins down the values behind the home feed, from enumeration strings, identities and hashes up to
// a new model's state and account scope. The first tests work on bare values and need no fixture.
// The settings tests build a defaults object over stores kept under a temporary directory and
// watch what is written and who is told. The model tests sign accounts in before making the model,
// then set its observable state directly instead of loading a feed, so each derived answer follows
// from numbers and names visible in the test.
RecentConversation stateConversation(const std::string& vm, const std::string& id) {
  RecentConversation c;
  c.vmName = vm;
  c.conversationID = id;
  return c;
}

}  // namespace

// ---- Values ----

TEST(HomeFeedValues, EnumerationsRoundTripOnlyTheirExactRawStrings) {
  // The loops check only what the kAll lists contain, so a new enumerator must be added to its
  // list to be covered here.
  for (auto m : kAllHomeModes) EXPECT_EQ(homeModeFromRaw(rawValue(m)), m);
  for (auto o : kAllFeedSortOrders) EXPECT_EQ(feedSortOrderFromRaw(rawValue(o)), o);
  for (auto d : kAllConversationFeedDensities) EXPECT_EQ(conversationFeedDensityFromRaw(rawValue(d)), d);
  // Matching is exact, including case: "tiny" is a density, while "Tiny" gives no value rather
  // than a near match.
  EXPECT_EQ(conversationFeedDensityFromRaw("tiny"), ConversationFeedDensity::tiny);
  EXPECT_EQ(conversationFeedDensityFromRaw("Tiny"), std::nullopt);
  EXPECT_EQ(homeModeFromRaw("VMs"), std::nullopt);
  EXPECT_EQ(feedSortOrderFromRaw(""), std::nullopt);
  EXPECT_EQ(rawValue(HomeMode::conversations), "conversations");
  EXPECT_EQ(rawValue(FeedSortOrder::alphabetical), "alphabetical");
}

// The id joins the conversation, the VM and the first field, with "<new>" standing in for an
// absent conversation or VM. A default request therefore reads "<new>|<new>|", and request a below
// reads "d1|dev|draft".
TEST(HomeFeedValues, NewConvoRequestIdentityEqualityAndHash) {
  NewConvoRequest empty;
  EXPECT_EQ(empty.id(), "<new>|<new>|");
  NewConvoRequest a{"draft", std::string("dev"), std::string("d1"), std::string("m1")};
  NewConvoRequest b = a;
  // The initial model is left out of the id but counts in equality and in the hash. Two requests
  // can thus share an id and still be seen as different values.
  b.initialModel = "m2";
  EXPECT_EQ(a.id(), "d1|dev|draft");
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<NewConvoRequest>{}(a), std::hash<NewConvoRequest>{}(b));
  // An absent VM and an empty VM name are different requests.
  NewConvoRequest absent{"x", std::nullopt, std::nullopt, std::nullopt};
  // Unequal values may in general share a hash; this pair must not, so the hash has to take in
  // whether a VM name is present as well as its text.
  NewConvoRequest emptyName{"x", std::string(), std::nullopt, std::nullopt};
  EXPECT_NE(absent, emptyName);
  EXPECT_NE(std::hash<NewConvoRequest>{}(absent), std::hash<NewConvoRequest>{}(emptyName));
}

TEST(HomeFeedValues, PinsListFitAndSheetRequests) {
  // Both pins name the same VM and conversation, so only the account in front keeps their ids
  // apart.
  AssistantPin a{"acct-a", stateConversation("dev", "c1")};
  AssistantPin b{"acct-b", stateConversation("dev", "c1")};
  EXPECT_EQ(a.id(), "acct-a|dev|c1");
  EXPECT_NE(a.id(), b.id());
  EXPECT_NE(a, b);
  AssistantPin a2 = a;
  // Equality covers the whole conversation, not just the id's parts, so a changed unread mark
  // alone makes the pin a different value.
  a2.conv.unread = true;
  EXPECT_NE(a, a2);

  // NaN never equals itself, and the comparison keeps that rule: a fit holding NaN differs even
  // from itself, so code that compares fits to detect a change would see one every time.
  ListFit nan{std::numeric_limits<double>::quiet_NaN(), 1};
  EXPECT_FALSE(nan == nan);
  EXPECT_EQ((ListFit{1, 2}), (ListFit{1, 2}));

  // Each make() answers a fresh id, so asking for the sheet twice gives two distinct requests.
  EXPECT_NE(NewVMSheetRequest::make().id, NewVMSheetRequest::make().id);
  TaggingTarget tagging{stateConversation("dev", "c9"), "https://a"};
  EXPECT_EQ(tagging.id(), "c9");

  HomeFeedReloadGate gate;
  // A caller keeps the token from next() and asks later whether it is still current. Any further
  // next() makes the earlier token stale, which lets a slow load notice that a newer one has
  // begun.
  const auto first = gate.next();
  EXPECT_TRUE(gate.isCurrent(first));
  gate.next();
  EXPECT_FALSE(gate.isCurrent(first));
}

// ---- Opened target and deck keys ----

TEST(HomeFeedTarget, IdentityAndEquality) {
  OpenedVMTarget plain{"dev"};
  // The parts run account, VM, conversation, draft, flag, salt, mode, session and a last
  // conversation. Absent texts are empty and an absent mode is -1, so it cannot be confused with a
  // real mode number.
  EXPECT_EQ(openedTargetID(plain), "|dev||0|false|0|-1||");
  OpenedVMTarget salted = plain;
  // The salt is what lets the same VM be opened again as a new target: it changes both equality
  // and the id.
  salted.salt = 7;
  EXPECT_NE(plain, salted);
  EXPECT_NE(openedTargetID(plain), openedTargetID(salted));
  OpenedVMTarget full{"dev", "c1", "hello", "acct", true, 3, VMMode::terminal, "s1", "c2"};
  const std::string id = openedTargetID(full);
  // Only the two ends are compared, so the part derived from the draft "hello" is free to change
  // form. The terminal mode shows up as 2 near the end.
  EXPECT_TRUE(id.starts_with("acct|dev|c1|")) << id;
  EXPECT_TRUE(id.ends_with("|true|3|2|s1|c2")) << id;
  OpenedVMTarget sameDraft = full;
  EXPECT_EQ(openedTargetID(sameDraft), id);
  EXPECT_EQ(std::hash<OpenedVMTarget>{}(sameDraft), std::hash<OpenedVMTarget>{}(full));
}

TEST(HomeFeedTarget, BoxNotifiesOnlyForADifferentTarget) {
  OpenedVMBox box;
  int changes = 0;
  auto watch = [&] {
    platform::withObservationTracking([&] { (void)box.value.get(); }, [&] { ++changes; });
  };
  // A tracking is spent by the change it reports, so it has to be armed again before the next set.
  watch();
  box.value.set(OpenedVMTarget{"dev"});
  EXPECT_EQ(changes, 1);
  watch();
  // An equal target is not a change, so the second tracking stays armed and reports the salted
  // target below. That makes the total 2.
  box.value.set(OpenedVMTarget{"dev"});
  EXPECT_EQ(changes, 1);
  OpenedVMTarget salted{"dev"};
  salted.salt = 1;
  box.value.set(salted);
  EXPECT_EQ(changes, 2);
}

// A terminal gets the split key only when it is the right pane and its left neighbour is an info
// or web tab of the same VM. In every other row here it has the plain shared key of its VM.
TEST(HomeFeedTarget, DeckKeysBySplitNeighbour) {
  struct Case {
    const char* name;
    TabKind left;
    std::string leftVM;
    bool terminalOnRight;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"beside VM info of the same VM", TabKind::info, "dev", true, "shared.split|dev"},
      {"beside a web tab of the same VM", TabKind::web, "dev", true, "shared.split|dev"},
      {"beside a chat tab", TabKind::chat, "dev", true, "shared|dev"},
      {"beside a diff tab", TabKind::diff, "dev", true, "shared|dev"},
      {"beside a tab of another VM", TabKind::info, "other", true, "shared|dev"},
      {"in the left pane", TabKind::info, "dev", false, "shared|dev"},
  };
  for (const auto& c : cases) {
    // Each case has its own tabs model, so no split from an earlier row can affect the key.
    TabsModel tabs;
    Tab other{newTabID(), std::nullopt, c.leftVM, c.left};
    Tab terminal{newTabID(), std::nullopt, "dev", TabKind::terminal};
    tabs.setTabs({other, terminal});
    if (c.terminalOnRight) {
      // The first id of a split is the left pane and the second the right, so swapping them is all
      // that moves the terminal.
      tabs.setSplits({TabSplit{other.id, terminal.id, 0.5}});
    } else {
      tabs.setSplits({TabSplit{terminal.id, other.id, 0.5}});
    }
    EXPECT_EQ(homeDeckKey(tabs, terminal), c.expected) << c.name;
    // A chat tab is keyed by its own tab id rather than by its VM, so two chats of one VM do not
    // share a key.
    if (c.left == TabKind::chat) {
      EXPECT_EQ(homeDeckKey(tabs, other), tabIDString(other.id)) << c.name;
    }
  }
}

// ---- Settings ----

class HomeFeedSettingsTest : public ::testing::Test {
 protected:
  // The order of these members matters. They are initialised from top to bottom, so the defaults
  // root points into the temporary directory before either store is looked up, and it is released
  // before the directory object goes.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  platform::UserDefaults& store = platform::UserDefaults::suite("homefeed-settings-test");
  platform::UserDefaults& standard = platform::UserDefaults::standard();
};

TEST_F(HomeFeedSettingsTest, EmptyStoreGivesTheDefaults) {
  HomeFeedDefaults d(store);
  EXPECT_EQ(d.modeRaw(), "vms");
  EXPECT_FALSE(d.vmChatsExpandedByDefault());
  EXPECT_TRUE(d.vmChatsOverrideSet().empty());
  EXPECT_TRUE(d.vmsShowingArchivedSet().empty());
  EXPECT_EQ(d.conversationDensity(), ConversationFeedDensity::full);
  EXPECT_FALSE(d.showSharedVMs());
  EXPECT_FALSE(d.showConnectivity());
}

// A readable stored density wins. Otherwise the legacy flag decides, false giving small and true
// giving full, and with neither the answer is full. So "huge" with a false flag ends as small.
TEST_F(HomeFeedSettingsTest, DensityAndLegacyFallbackTable) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<bool> legacy;
    ConversationFeedDensity expected;
  };
  const std::vector<Case> cases = {
      {"medium", std::nullopt, ConversationFeedDensity::medium},
      {"huge", false, ConversationFeedDensity::small},
      {"huge", true, ConversationFeedDensity::full},
      {std::nullopt, false, ConversationFeedDensity::small},
      {std::nullopt, std::nullopt, ConversationFeedDensity::full},
  };
  for (const auto& c : cases) {
    // Both keys are cleared because the stores outlive a row. Without this the last row would
    // still find the false flag of the row before it and answer small instead of full.
    store.removeObject(HomeFeedDefaults::conversationDensityKey);
    standard.removeObject(HomeFeedDefaults::legacyExpandedConversationsKey);
    if (c.stored) store.set(HomeFeedDefaults::conversationDensityKey, *c.stored);
    if (c.legacy) standard.set(HomeFeedDefaults::legacyExpandedConversationsKey, *c.legacy);
    HomeFeedDefaults d(store, standard);
    EXPECT_EQ(d.conversationDensity(), c.expected) << c.stored.value_or("-");
  }
}

TEST_F(HomeFeedSettingsTest, SharedVMsSwitchAndLineLists) {
  store.set(HomeFeedDefaults::showSharedVMsKey, true);
  // Empty lines are dropped when the list is read, so this text yields just "a" and "b". Writing a
  // list sorts the names, skips empty ones and adds no trailing newline.
  store.set(HomeFeedDefaults::vmsShowingArchivedKey, std::string("b\n\na\n"));
  HomeFeedDefaults d(store);
  EXPECT_TRUE(d.showSharedVMs());
  EXPECT_EQ(d.vmsShowingArchivedSet(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(HomeFeedDefaults::lineList({"b", "a", ""}), "a\nb");
  // The defaults object already exists here, so this checks that it follows a later write to the
  // store.
  store.set(HomeFeedDefaults::showSharedVMsKey, false);
  EXPECT_FALSE(d.showSharedVMs());
}

TEST_F(HomeFeedSettingsTest, SettersWriteOnlyChangesAndReloadsWriteNothingBack) {
  HomeFeedDefaults d(store);
  int writes = 0;
  auto token = store.addChangeObserver([&](const std::string&) { ++writes; });
  int modeChanges = 0;
  // The tracking is armed once. The setter call that follows must not spend it, or the change made
  // by the other writer would go uncounted.
  platform::withObservationTracking([&] { (void)d.modeRaw(); }, [&] { ++modeChanges; });

  // "vms" is already the value of an empty store, so setting it neither writes the key nor tells
  // observers.
  d.setModeRaw("vms");
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(modeChanges, 0);

  d.setConversationDensity(ConversationFeedDensity::tiny);
  EXPECT_EQ(store.stringForKey(HomeFeedDefaults::conversationDensityKey), std::string("tiny"));
  EXPECT_EQ(writes, 1);

  // Another writer: the property follows, its observers hear of it, and nothing is written back.
  store.set(HomeFeedDefaults::modeKey, std::string("conversations"));
  EXPECT_EQ(d.modeRaw(), "conversations");
  EXPECT_EQ(modeChanges, 1);
  // One write came from the density setter and one from the other writer. An echo of the reloaded
  // mode would make it three.
  EXPECT_EQ(writes, 2);
  // The observer holds a reference to a local counter while the store lives on, so it has to be
  // removed before the test returns.
  store.removeChangeObserver(token);
}

// ---- State and account scope ----

class HomeFeedStateTest : public feedtest::HomeFeedFixture {};

TEST_F(HomeFeedStateTest, NewFeedStartsWithItsInitialState) {
  signIn({"acct-a"}, "acct-a");
  // The mode is stored before the model is made, because the new window's scene mode is taken from
  // it.
  platform::UserDefaults::standard().set(HomeFeedDefaults::modeKey, std::string("conversations"));
  auto model = makeModel("acct-a");
  // Loading is already true though no reload has run, so an empty feed at this point means not
  // loaded yet rather than nothing there.
  EXPECT_TRUE(model->loading().isLoading.get());
  EXPECT_TRUE(model->loading().feed.get().empty());
  EXPECT_TRUE(model->loading().allVMs.get().empty());
  EXPECT_TRUE(model->loading().allAccountContexts.get().empty());
  EXPECT_EQ(model->loading().loadedScopeID.get(), std::nullopt);
  EXPECT_EQ(model->loading().refreshGate.get().generation, 0);
  EXPECT_EQ(model->loading().cacheReloadGate.get().generation, 0);
  EXPECT_EQ(model->routing().nextOpen.get(), OpenDisposition::push);
  EXPECT_EQ(model->sidebar().sortOrder.get(), FeedSortOrder::recent);
  EXPECT_EQ(model->sidebar().sceneModeRaw.get(), "conversations");

  // Two windows of one account share only the settings.
  auto other = makeModel("acct-a");
  EXPECT_NE(model->routing().commandOwner, other->routing().commandOwner);
  EXPECT_NE(&model->workspace().tabs(), &other->workspace().tabs());
  EXPECT_EQ(&model->storedDefaults(), &other->storedDefaults());
}

TEST_F(HomeFeedStateTest, DerivedTagsSharedNamesAndTinyFeed) {
  signIn({"acct-a"}, "acct-a");
  auto model = makeModel("acct-a");
  // The tag "beta" is on two VMs but is listed once. Both direct and team shares count as shared;
  // VM a has no share kind and does not.
  model->loading().allVMs.set({feedtest::listedVM("a", {"beta", "Alpha"}),
                               feedtest::listedVM("b", {"beta"}, VMShareKind::direct),
                               feedtest::listedVM("c", {}, VMShareKind::team)});
  EXPECT_EQ(model->allTags(), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(model->sharedVMNames(), (std::set<std::string>{"b", "c"}));
  // The names are kept between calls, and a new VM list is heard by whoever read them (the search prompt's
  // observer) and counted afresh.
  model->sidebar().sceneModeRaw.set("vms");
  HomeFeedStats three;
  // The prompt counts the total less the shared names: 3 - 2 = 1, hence the singular. Once no VM
  // is shared it is 3 - 0 = 3.
  three.totalVMs = 3;
  model->loading().stats.set(three);
  EXPECT_EQ(model->searchPrompt(), "Search 1 VM\u2026");
  bool heard = false;
  // The prompt was read just above, so the kept names can serve this read. It must register the VM
  // list all the same, or the set below would go unheard.
  auto watch = platform::trackObservation([&] { (void)model->searchPrompt(); }, [&] { heard = true; });
  model->loading().allVMs.set({feedtest::listedVM("a", {}), feedtest::listedVM("b", {}), feedtest::listedVM("c", {})});
  EXPECT_TRUE(heard);
  EXPECT_EQ(model->sharedVMNames(), (std::set<std::string>{}));
  EXPECT_EQ(model->searchPrompt(), "Search 3 VMs\u2026");
  model->sidebar().sceneModeRaw.set("conversations");

  // The tiny feed needs both the tiny density and the conversations mode, so each is switched off
  // in turn.
  defaults->setConversationDensity(ConversationFeedDensity::tiny);
  model->sidebar().sceneModeRaw.set("vms");
  EXPECT_FALSE(model->isTinyConversationFeed());
  model->sidebar().sceneModeRaw.set("conversations");
  EXPECT_TRUE(model->isTinyConversationFeed());
  defaults->setConversationDensity(ConversationFeedDensity::small);
  EXPECT_FALSE(model->isTinyConversationFeed());
}

// The tags the sidebar's filter menu offers read as every sorted list of names does: numbers by their value, case
// ignored (names that differ only in case in the order first met), each tag once.
TEST_F(HomeFeedStateTest, FilterMenuTagsInTheOrderOfSortedNames) {
  signIn({"acct-a"}, "acct-a");
  auto model = makeModel("acct-a");
  model->setMode(false);
  // Plain text order would put v10 before v9. "web" comes ahead of "Web" because VM a is listed
  // first, and v10 is offered once though two VMs carry it.
  model->loading().allVMs.set({feedtest::listedVM("a", {"v10", "web"}), feedtest::listedVM("b", {"V2", "v10"}),
                               feedtest::listedVM("c", {"v9", "Web"})});
  std::vector<std::string> offered;
  for (const auto& node : model->filterMenu()) {
    const auto* submenu = std::get_if<MenuNode::Submenu>(&node.value);
    // Only the submenu with this exact title is searched. If it is missing, the offered list stays
    // empty and the comparison fails.
    if (!submenu || submenu->title != "Filter by tag") continue;
    for (const auto& child : submenu->children) {
      if (const auto* action = std::get_if<MenuNode::Action>(&child.value)) offered.push_back(action->title);
    }
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"#V2", "#v9", "#v10", "#web", "#Web"}));
}

TEST_F(HomeFeedStateTest, ScopeKeyAndContextsAcrossAccounts) {
  signIn({"b", "a"}, "b", /*viewAll=*/true);
  auto model = makeModel("b");
  // The account ids in the key are sorted, so signing in as b, a gives the same scope as a, b.
  EXPECT_EQ(model->accountScopeKey(), "all:a,b");
  EXPECT_EQ(model->accountLabel(model->defaultAccountContext()), std::string("b@example.com"));
  // A VM of an account without a context yet resolves to the default context.
  model->loading().vmAccountIDs.set({{"dev", "a"}});
  EXPECT_EQ(model->accountContext(std::string("dev")).accountID, "b");
  EXPECT_EQ(model->newVMAccountContext(), std::nullopt);

  // Resolving does more than answer: the context is kept, so the lookup for "dev" that fell back
  // to b a moment ago now gives a.
  auto resolved = run(model->resolveAccountContext("a"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->accountLabel, "a@example.com");
  EXPECT_EQ(model->accountContext(std::string("dev")).accountID, "a");
  EXPECT_EQ(run(model->resolveAccountContext("nobody")), std::nullopt);

  // Two accounts listing "dev": a destructive action without the row's account is refused.
  model->loading().accountVMs.set({{"a", {feedtest::listedVM("dev")}}, {"b", {feedtest::listedVM("dev")}}});
  EXPECT_EQ(model->knownAccountContext("dev", std::nullopt), std::nullopt);
  ASSERT_TRUE(model->knownAccountContext("dev", std::string("a")));
  EXPECT_EQ(model->knownAccountContext("dev", std::string("a"))->accountID, "a");

  // The sheet is cleared first so that the request read below can only come from this call. Asking
  // again for the same account must still give a new request id.
  model->actions().newVMSheet.set(std::nullopt);
  run(model->showNewVMSheetForAccount("a"));
  const auto first = model->actions().newVMSheet.get();
  run(model->showNewVMSheetForAccount("a"));
  ASSERT_TRUE(first && model->actions().newVMSheet.get());
  EXPECT_NE(first->id, model->actions().newVMSheet.get()->id);
  EXPECT_EQ(model->actions().newVMAccountID.get(), std::string("a"));
}

TEST_F(HomeFeedStateTest, SingleAccountScope) {
  // Three accounts are signed in but only b is viewed, so the key names b alone, labels are
  // absent, and a new VM goes to b without asking.
  signIn({"a", "b", "c"}, "b");
  auto model = makeModel("b");
  EXPECT_EQ(model->accountScopeKey(), "one:b");
  EXPECT_EQ(model->accountLabel(model->defaultAccountContext()), std::nullopt);
  // Outside the all-accounts view there is no context to resolve, not even for the window's own
  // account.
  EXPECT_EQ(run(model->resolveAccountContext("b")), std::nullopt);
  ASSERT_TRUE(model->newVMAccountContext());
  EXPECT_EQ(model->newVMAccountContext()->accountID, "b");
  EXPECT_EQ(model->accountContextByID("gone"), std::nullopt);
}
