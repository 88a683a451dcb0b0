// The window tab model: selection and its recent list, closing and reopening, splits, moving between windows,
// and the stored tab state (round trip, damaged documents, purge of a closed window's documents).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "App/Tabs/OpenTabsDirectory.h"
#include "App/Tabs/TabsModel.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

// Each call draws a new id, so tabs of the same kind and VM stay distinct. Selections, splits and
// histories all refer to tabs by id.
Tab modelTab(TabKind kind = TabKind::chat, std::string vm = "vm") {
  Tab tab;
  tab.id = newTabID();
  tab.vmName = std::move(vm);
  tab.kind = kind;
  return tab;
}

// GoogleTest builds a new fixture for each test, so the folder, the directory of open tabs and the
// counters start afresh and no stored document reaches the next test.
class TabsModelTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Members are built in the order they are declared and destroyed in reverse: the folder must
  // exist before the settings root is pointed at it, and the root must be in place before
  // defaults_ is bound below.
  platform::ScopedUserDefaultsRoot root{dir.path()};
  // The settings the models keep their documents in: the private folder's.
  platform::UserDefaults& defaults_ = platform::UserDefaults::standard();
  // Every model built from environment() shares this directory, which lets a test look at what
  // several windows record together.
  std::shared_ptr<OpenTabsDirectory> openTabs = std::make_shared<OpenTabsDirectory>();
  // Holds the id as text, in the form tabIDString() gives, since that is what the model's callback
  // returns.
  std::optional<std::string> recordingOwner;
  int beeps = 0;

  // The callbacks capture the fixture and read its members when called, so setting recordingOwner
  // later also affects models already built. The models must not outlive the fixture.
  TabsModel::Environment environment() {
    TabsModel::Environment env;
    env.recordingOwnerTab = [this] { return recordingOwner; };
    env.beep = [this] { ++beeps; };
    env.openTabs = openTabs;
    return env;
  }

  // A model holding the given tabs with the first selected (no storage key).
  std::unique_ptr<TabsModel> modelWith(std::vector<Tab> tabs) {
    auto model = std::make_unique<TabsModel>(environment());
    model->setTabs(std::move(tabs));
    // front() may not be called on an empty list, so a model without tabs keeps no selection.
    // Nothing was selected before, so this adds nothing to the recent list.
    if (!model->tabs().empty()) model->setSelection(model->tabs().front().id);
    return model;
  }

  // Returns copies in tab order, so a test can go on naming tabs by their first position after the
  // model has moved or closed them.
  static std::vector<QUuid> ids(const TabsModel& model) {
    std::vector<QUuid> result;
    for (const auto& tab : model.tabs()) result.push_back(tab.id);
    return result;
  }

  static std::optional<std::string> storedText(const std::string& key) {
    auto data = platform::UserDefaults::standard().dataForKey(key);
    if (!data) return std::nullopt;
    return data->toString();
  }
};

// ---------------------------------------------------------------------------------------------------------------
// Selection

TEST_F(TabsModelTest, NewModelIsEmpty) {
  TabsModel model(environment());
  EXPECT_EQ(model.tabCount(), 0);
  EXPECT_FALSE(model.selectedTab());
  EXPECT_EQ(model.insertionIndex(), 0u);
  // Stepping wraps around at the ends, so a model with no tabs needs its own way out: the call
  // must do nothing.
  model.selectAdjacentTab(1);
  EXPECT_FALSE(model.selection());
}

TEST_F(TabsModelTest, SelectedTabFallsBackToFirstAndInsertionGoesToEnd) {
  auto model = modelWith({modelTab(), modelTab(), modelTab()});
  // This id belongs to no tab. selectedTab() falls back to the first tab, but insertionIndex()
  // does not follow that fallback: it gives 3, the end, and not 1.
  model->setSelection(newTabID());
  EXPECT_EQ(model->selectedTab()->id, model->tabs()[0].id);
  EXPECT_EQ(model->insertionIndex(), 3u);
  model->setSelection(std::nullopt);
  EXPECT_EQ(model->selectedTab()->id, model->tabs()[0].id);
  EXPECT_EQ(model->insertionIndex(), 3u);
}

TEST_F(TabsModelTest, RecentSelectionsKeepEachIDOnceAndAtMostFifty) {
  std::vector<Tab> tabs;
  for (int i = 0; i < 60; ++i) tabs.push_back(modelTab());
  auto model = std::make_unique<TabsModel>(environment());
  model->setTabs(tabs);
  const QUuid a = tabs[0].id, b = tabs[1].id;
  // A tab enters the list when the selection leaves it, newest at the back. select(a) leaves
  // nothing, select(b) records a, and the second select(a) records b. The result is {a, b}, so the
  // selected tab may itself be in the list.
  model->select(a);
  model->select(b);
  model->select(a);
  EXPECT_EQ(model->recentSelections(), (std::vector<QUuid>{a, b}));

  // Going through all 60 records tabs 0 to 58; tab 59 is still selected and has not been left.
  // That makes 59 entries, and the cap of 50 drops the nine oldest, so the list runs from 9 to 58.
  for (const auto& tab : tabs) model->select(tab.id);
  ASSERT_EQ(model->recentSelections().size(), 50u);
  EXPECT_EQ(model->recentSelections().front(), tabs[9].id);
  EXPECT_EQ(model->recentSelections().back(), tabs[58].id);
}

TEST_F(TabsModelTest, NumberAndAdjacentSelection) {
  auto model = modelWith({modelTab(), modelTab(), modelTab(), modelTab()});
  const auto all = ids(*model);
  struct Case {
    int number;
    std::optional<std::size_t> selects;
  };
  // Numbers count from 1, so 2 selects index 1, while 9 means the last tab, here index 3. 5 and 0
  // name no tab and leave the selection at index 2, which no valid row selects, so an unwanted
  // move would show.
  for (const Case c : {Case{9, 3}, Case{2, 1}, Case{5, std::nullopt}, Case{0, std::nullopt}, Case{1, 0}}) {
    model->setSelection(all[2]);
    model->selectTab(c.number);
    EXPECT_EQ(*model->selection(), all[c.selects.value_or(2)]) << c.number;
  }
  // Both ends wrap: one step back from index 0 goes to 3, and one step forward from 3 returns to
  // 0.
  model->setSelection(all[0]);
  model->selectAdjacentTab(-1);
  EXPECT_EQ(*model->selection(), all[3]);
  model->selectAdjacentTab(1);
  EXPECT_EQ(*model->selection(), all[0]);
}

TEST_F(TabsModelTest, EqualAssignmentsNotifyNobodyAndTabCountFollowsTabs) {
  auto model = modelWith({modelTab()});
  int countChanges = 0, tabChanges = 0;
  // Each tracker depends only on what its first function reads, so the count and the list can be
  // seen to notify separately.
  platform::withObservationTracking([&] { return model->tabCount(); }, [&] { ++countChanges; });
  platform::withObservationTracking([&] { return model->tabs().size(); }, [&] { ++tabChanges; });
  model->setTabs(model->tabs());
  EXPECT_EQ(tabChanges, 0);
  auto changed = model->tabs();
  // A new title changes the list but not its length, so observers of the count must stay quiet.
  // They hear of it when a tab is added below.
  changed[0].title = "t";
  model->setTabs(changed);
  EXPECT_EQ(tabChanges, 1);
  EXPECT_EQ(countChanges, 0);
  changed.push_back(modelTab());
  model->setTabs(changed);
  EXPECT_EQ(model->tabCount(), 2);
  EXPECT_EQ(countChanges, 1);
}

TEST_F(TabsModelTest, SplitQueriesAndInsertionAfterThePair) {
  auto model = modelWith({modelTab(), modelTab(), modelTab()});
  const auto all = ids(*model);
  // With tab 0 selected a plain insertion would go to index 1, between the two halves. The split
  // pushes it to 2, and selecting the right half gives the same place.
  model->setSplits({TabSplit{all[0], all[1], 0.5}});
  EXPECT_EQ(model->insertionIndex(), 2u);
  EXPECT_EQ(model->partnerTab()->id, all[1]);
  EXPECT_EQ(model->selectedIsLeftPane(), true);
  model->setSelection(all[1]);
  EXPECT_EQ(model->insertionIndex(), 2u);
  EXPECT_EQ(model->shown().partner->id, all[0]);
  // A split may name an id that no open tab has. The query must then give no partner instead of
  // failing.
  model->setSplits({TabSplit{all[0], newTabID(), 0.5}});
  model->setSelection(all[0]);
  EXPECT_FALSE(model->partnerTab());
}

TEST_F(TabsModelTest, ConversationQueriesFollowKindAndMachineAnswer) {
  std::map<std::string, bool> ready{{"gone", false}, {"ok", true}};
  auto env = environment();
  // There are three answers: ready, not ready, and nullopt for an unknown or absent id. The
  // callback refers to the local map, which is declared before the model and so outlives it.
  env.conversationMachineReady = [&](const std::optional<std::string>& id) -> std::optional<bool> {
    if (!id || !ready.contains(*id)) return std::nullopt;
    return ready[*id];
  };
  TabsModel model(env);
  Tab chat = modelTab(TabKind::chat, "vm");
  chat.conversationID = "gone";
  Tab terminal = modelTab(TabKind::terminal, "vm");
  terminal.terminalConversationID = "gone";
  Tab diff = modelTab(TabKind::diff, "vm");
  diff.machineConversationID = "m";
  model.setTabs({chat, terminal, diff, modelTab(TabKind::web, "vm")});
  // The machine of "gone" is not ready, so the chat counts as showing no conversation.
  // selectedChatConversationID() does not ask for that and still gives the id, though only for the
  // tab's own VM.
  model.setSelection(chat.id);
  EXPECT_FALSE(model.shownConversationID("vm"));
  EXPECT_EQ(model.selectedChatConversationID("vm"), "gone");
  EXPECT_FALSE(model.selectedChatConversationID("other"));
  // The same id on a terminal tab is returned although the answer for it is "not ready": the
  // readiness check applies to the chat and not to the terminal.
  model.setSelection(terminal.id);
  EXPECT_EQ(model.shownConversationID("vm"), "gone");
  // A diff tab answers with its machineConversationID, while the web tab selected next has nothing
  // to offer.
  model.setSelection(diff.id);
  EXPECT_EQ(model.selectedChatConversationID("vm"), "m");
  model.setSelection(model.tabs()[3].id);
  EXPECT_FALSE(model.selectedChatConversationID("vm"));
}

// ---------------------------------------------------------------------------------------------------------------
// Closing and reopening

TEST_F(TabsModelTest, CloseSelectionTable) {
  // The rows fix the order of choice when the selected tab closes: its split partner, then the
  // newest recent tab, then the next tab, then the previous one. In the fifth row tab 2 is recent,
  // but partner 1 wins. Closing a tab that is not selected leaves the selection alone.
  struct Case {
    const char* name;
    int selected;                  // index of the selected tab, -1 for none
    std::vector<int> recent;       // indexes
    std::optional<int> splitWith;  // the selected tab's split partner
    int closing;
    std::optional<int> expected;
  };
  const std::vector<Case> cases = {
      {"recent selection wins", 1, {0}, std::nullopt, 1, 0},
      {"next tab without recent", 1, {}, std::nullopt, 1, 2},
      {"previous tab at the end", 2, {}, std::nullopt, 2, 1},
      {"other tab keeps selection", 0, {2}, std::nullopt, 1, 0},
      {"partner of the selected split tab", 0, {2}, 1, 0, 1},
      {"no selection picks first staying", -1, {}, std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No selection to start with, so that only the listed selections enter the recent list.
    auto model = std::make_unique<TabsModel>(environment());
    model->setTabs({modelTab(), modelTab(), modelTab()});
    const auto all = ids(*model);
    // The recent list is filled by selecting a tab and then leaving it. The call after the loop
    // moves on from the last one, which is what records it.
    for (int r : c.recent) {
      model->setSelection(all[static_cast<std::size_t>(r)]);
    }
    model->setSelection(c.selected >= 0 ? std::optional<QUuid>(all[static_cast<std::size_t>(c.selected)])
                                        : std::nullopt);
    // The left half is always tab 0, so a row with a partner has to select tab 0.
    if (c.splitWith) model->setSplits({TabSplit{all[0], all[static_cast<std::size_t>(*c.splitWith)], 0.5}});
    EXPECT_TRUE(model->closeTab(all[static_cast<std::size_t>(c.closing)], true));
    ASSERT_EQ(model->selection().has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*model->selection(), all[static_cast<std::size_t>(*c.expected)]);
    }
    EXPECT_EQ(model->tabCount(), 2);
    // A split needs both its tabs, so closing one half must remove it and leave the partner as a
    // plain tab.
    EXPECT_TRUE(model->splits().empty());
  }
}

TEST_F(TabsModelTest, ClosingOnlyTabUnknownTabAndHeldOpenTab) {
  auto model = modelWith({modelTab(), modelTab()});
  const auto all = ids(*model);
  // An unknown id is refused without a sound: the single beep counted below comes from the held
  // tab.
  EXPECT_FALSE(model->closeTab(newTabID(), true));
  // Owning the recording holds a tab open. closeTab() then returns false, beeps once and remembers
  // nothing, so a refused tab cannot turn up among the closed ones.
  recordingOwner = tabIDString(all[0]);
  EXPECT_FALSE(model->closeTab(all[0], true));
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(model->closedTabs().empty());
  EXPECT_TRUE(model->isHeldOpen(all[0]));
  EXPECT_FALSE(model->isHeldOpen(all[1]));
  recordingOwner.reset();
  // The second argument decides whether the tab is remembered for reopening; with false the closed
  // list stays empty.
  EXPECT_TRUE(model->closeTab(all[1], false));
  EXPECT_TRUE(model->closedTabs().empty());
  // With the last tab gone the selection becomes empty, so it does not keep the id of a closed
  // tab.
  EXPECT_TRUE(model->closeTab(all[0], true));
  EXPECT_FALSE(model->selectedTab());
  EXPECT_FALSE(model->selection());
}

// The id may be the tab's own, read from the list itself (tabs().front().id), which closing replaces: the tab goes
// and the selection moves on all the same, and nothing reads the id from the replaced list.
TEST_F(TabsModelTest, ATabClosedByTheIdInTheListGoesAndTheSelectionMovesOn) {
  auto model = modelWith({modelTab(), modelTab(), modelTab()});
  const auto all = ids(*model);
  // These two calls put tab 1 at the newest end of the recent list. Without them the selection
  // would also land on tab 1, but only because it is the next tab.
  model->select(all[1]);
  model->select(all[0]);
  ASSERT_TRUE(model->closeTab(model->tabs().front().id, false));
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[1], all[2]}));
  EXPECT_EQ(model->selection(), all[1]) << "the one selected before it";
  // Tab 0, the other recent one, is already closed, so no recent tab is left to go to and the
  // choice falls to the next tab.
  ASSERT_TRUE(model->closeTab(model->tabs().front().id, false));
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[2]}));
  EXPECT_EQ(model->selection(), all[2]);
}

TEST_F(TabsModelTest, ClosedMemoryKeepsTwentyAndReopensNewestMissingFirst) {
  std::vector<Tab> tabs;
  for (int i = 0; i < 22; ++i) tabs.push_back(modelTab());
  auto model = modelWith(tabs);
  auto history = TabHistory{{modelTab()}, {}};
  model->setHistories({{tabs[21].id, history}});
  // Tabs 1 to 21 close in order, 21 in all. The memory holds 20, so tab 1 is forgotten and tab 2
  // becomes the oldest.
  for (int i = 1; i < 22; ++i) model->closeTab(tabs[static_cast<std::size_t>(i)].id, true);
  ASSERT_EQ(model->closedTabs().size(), 20u);
  EXPECT_EQ(model->closedTabs().front().tab.id, tabs[2].id);

  // Takes the newest entry, tab 21. Only tab 0 stayed open, so the tab comes back at index 1, and
  // its history returns with it, which is why hasBack() is true.
  model->reopenClosedTab();
  EXPECT_EQ(*model->selection(), tabs[21].id);
  EXPECT_EQ(model->tabs()[1].id, tabs[21].id);
  EXPECT_EQ(model->histories().at(tabs[21].id), history);
  EXPECT_TRUE(model->hasBack());

  // The newest remembered tab is open again by other means: it is skipped.
  auto closedNext = model->closedTabs().back().tab;
  // closedNext is tab 20, which is put back without touching the closed list. The next reopening
  // must pass over its entry, or the same id would be open twice, and so it brings back tab 19.
  model->insert(TabsModel::Moving{{closedNext}, {}, std::nullopt, closedNext.id}, std::size_t{0});
  model->reopenClosedTab();
  EXPECT_EQ(*model->selection(), tabs[19].id);
}

TEST_F(TabsModelTest, CloseOthersKeepsHeldOpenTabs) {
  auto model = modelWith({modelTab(), modelTab(), modelTab()});
  const auto all = ids(*model);
  recordingOwner = tabIDString(all[0]);
  // Tab 2 is the only one that goes: tab 1 is the one to keep and tab 0 is held open. The
  // selection moves from tab 0 to the tab kept.
  model->closeOthers(all[1]);
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[0], all[1]}));
  EXPECT_EQ(*model->selection(), all[1]);
  // An unknown id protects no tab, so everything closes except the held one, which then takes the
  // selection.
  model->closeOthers(newTabID());
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[0]}));
  EXPECT_EQ(*model->selection(), all[0]);
}

// ---------------------------------------------------------------------------------------------------------------
// Splits

TEST_F(TabsModelTest, SplitOperations) {
  auto model = modelWith({modelTab(), modelTab(), modelTab(TabKind::diff), modelTab(TabKind::viewer)});
  const auto all = ids(*model);
  const QUuid a = all[0], b = all[1], diff = all[2], viewer = all[3];

  // The fraction is the left pane's share. The viewer moves from index 3 to stand directly after
  // a, because the halves of a split are kept next to each other.
  model->showBeside(a, viewer, 0.3);
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{a, viewer, b, diff}));
  // Swapping changes the sides, the tab order and the fraction together: 0.3 becomes 0.7, so each
  // tab keeps its width.
  model->swapSides(a);
  EXPECT_EQ(model->splits(), (std::vector<TabSplit>{{viewer, a, 0.7}}));
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{viewer, a, b, diff}));
  // a is now the right half, and either half may name the split. This restores the order a,
  // viewer.
  model->swapSides(a);

  // A new split with the left tab takes over the old fraction; the old partner becomes a plain tab.
  model->showBeside(a, b);
  ASSERT_EQ(model->splits().size(), 1u);
  EXPECT_EQ(model->splits()[0].left, a);
  EXPECT_EQ(model->splits()[0].right, b);
  // Compared with a tolerance because the two swaps went through 1 - 0.3 and 1 - 0.7, and the
  // second is not exactly 0.3 in doubles.
  EXPECT_DOUBLE_EQ(model->splits()[0].fraction, 0.3);
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{a, b, viewer, diff}));

  // Fractions are kept between 0.1 and 0.9, so 0.05 is stored as 0.1 and 0.95 below as 0.9. The
  // split can be named by one of its tabs, here the right one.
  model->setSplitFraction(0.05, b, false);
  EXPECT_EQ(model->splits()[0].fraction, 0.1);
  // The split is found by its two tabs: the 0 given as its fraction does not match the stored 0.1
  // and does not matter.
  model->setSplitFraction(TabSplit{a, b, 0}, 0.95, true);
  EXPECT_EQ(model->splits()[0].fraction, 0.9);
  int notified = 0;
  platform::withObservationTracking([&] { return model->splits().size(); }, [&] { ++notified; });
  // 0.9 is already stored, so writing it again must not wake observers.
  model->setSplitFraction(0.9, a, true);
  EXPECT_EQ(notified, 0);

  EXPECT_FALSE(model->canShowBeside(a));  // the selected tab
  EXPECT_FALSE(model->canShowBeside(b));  // its partner
  EXPECT_TRUE(model->canShowBeside(diff));
  model->setSelection(viewer);
  EXPECT_FALSE(model->canShowBeside(diff));  // two tool tabs
  // One chat tab among the two is enough. That a is already half of another split does not rule it
  // out, since showing it beside a new tab would take it out of that split.
  model->setSelection(diff);
  EXPECT_TRUE(model->canShowBeside(a));

  model->setSelection(a);
  // false means the right pane and true the left, for this call and for focusSplitPane() below.
  // Focusing a pane is simply selecting its tab.
  model->focusPane(false);
  EXPECT_EQ(*model->selection(), b);
  model->focusSplitPane(true);
  EXPECT_EQ(*model->selection(), a);
  model->separate(b);
  EXPECT_TRUE(model->splits().empty());
}

TEST_F(TabsModelTest, ShowBesideWithRightTabOfAnotherSplitDissolvesIt) {
  auto model = modelWith({modelTab(), modelTab(), modelTab(), modelTab()});
  const auto all = ids(*model);
  model->setSplits({TabSplit{all[2], all[3], 0.4}});
  // Tab 3 leaves its split with tab 2, which becomes a plain tab. The old fraction 0.4 is not
  // taken over, since it belonged to another left tab, and the new split starts at 0.5. Tab 3 also
  // moves next to tab 0.
  model->showBeside(all[0], all[3]);
  EXPECT_EQ(model->splits(), (std::vector<TabSplit>{{all[0], all[3], 0.5}}));
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[0], all[3], all[1], all[2]}));
}

// ---------------------------------------------------------------------------------------------------------------
// Moving between windows

TEST_F(TabsModelTest, DetachWithoutSplitSelectsPartnerAndCarriesHistory) {
  auto model = modelWith({modelTab(), modelTab(), modelTab()});
  const auto all = ids(*model);
  model->setSplits({TabSplit{all[0], all[1], 0.5}});
  const TabHistory history{{modelTab()}, {}};
  model->setHistories({{all[0], history}});
  // With false the tab leaves alone, so the split dissolves and the partner that stays behind
  // takes the selection.
  auto moving = model->detachForMove(all[0], false);
  ASSERT_TRUE(moving);
  EXPECT_EQ(moving->tabs.size(), 1u);
  EXPECT_FALSE(moving->split);
  EXPECT_EQ(moving->histories.at(all[0]), history);
  EXPECT_EQ(*model->selection(), all[1]);
  // Nothing of the moved tab may stay behind. Its history travels in the result, and it does not
  // enter the closed list, since a tab that now lives in another window must not be reopened here.
  EXPECT_TRUE(model->splits().empty());
  EXPECT_TRUE(model->histories().empty());
  EXPECT_TRUE(model->closedTabs().empty());

  TabsModel target(environment());
  target.setTabs({modelTab()});
  target.setSelection(target.tabs()[0].id);
  // Inserting selects the arriving tab and takes over its history, so it can go back in the new
  // window as it could in the old one.
  target.insert(*moving, target.insertionIndex());
  EXPECT_EQ(*target.selection(), all[0]);
  EXPECT_EQ(target.navigation(), 1);
  EXPECT_TRUE(target.hasBack());
}

TEST_F(TabsModelTest, DetachWithSplitAndMoveOutGuards) {
  auto model = modelWith({modelTab(), modelTab(), modelTab()});
  const auto all = ids(*model);
  model->setSplits({TabSplit{all[1], all[2], 0.6}});
  EXPECT_TRUE(model->canMoveOut(all[1]));
  // The recording belongs to the partner and not to the tab asked about. A split leaves as a
  // whole, so one held half is enough to keep both. The refused detach must leave all three tabs
  // in place.
  recordingOwner = tabIDString(all[2]);
  EXPECT_FALSE(model->canMoveOut(all[1]));
  EXPECT_FALSE(model->detachForMove(all[1], true));
  EXPECT_EQ(model->tabCount(), 3);
  recordingOwner.reset();
  model->setSelection(all[1]);
  // With true both halves leave, together with the split and its fraction 0.6, and the selection
  // travels along. The tab left behind becomes selected.
  auto moving = model->detachForMove(all[1], true);
  ASSERT_TRUE(moving);
  EXPECT_EQ(moving->tabs.size(), 2u);
  EXPECT_EQ(moving->split, (TabSplit{all[1], all[2], 0.6}));
  EXPECT_EQ(moving->selection, all[1]);
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[0]}));
  EXPECT_EQ(*model->selection(), all[0]);
  EXPECT_FALSE(model->canMoveOut(all[0]));  // the only tab
  EXPECT_FALSE(model->canMoveOut(newTabID()));
  EXPECT_FALSE(model->detachForMove(newTabID(), false));

  // A split of the window's only two tabs cannot leave.
  TabsModel pair(environment());
  // The model starts without tabs, so the split that arrives makes up the whole window. Moving it
  // out again would leave the window empty.
  pair.insert(*moving, std::size_t{0});
  EXPECT_FALSE(pair.canMoveOut(all[2]));
  EXPECT_EQ(pair.splits().size(), 1u);
}

TEST_F(TabsModelTest, ReorderKeepsSplitsTogether) {
  auto model = modelWith({modelTab(), modelTab(), modelTab(), modelTab()});
  const auto all = ids(*model);
  model->setSplits({TabSplit{all[1], all[2], 0.5}});
  model->moveTab(all[3], all[2]);  // in front of the right tab: lands before the split's left tab
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[0], all[3], all[1], all[2]}));
  model->moveTab(all[1], all[2]);  // onto its own partner: nothing
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[0], all[3], all[1], all[2]}));
  // Naming the right half is enough to move both, and they keep their order: 1, 2 land in front of
  // tab 0.
  model->moveTab(all[2], all[0]);  // the pair moves together
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[1], all[2], all[0], all[3]}));
  // Without a target tab the move goes to the end.
  model->moveTab(all[0], std::nullopt);
  EXPECT_EQ(ids(*model), (std::vector<QUuid>{all[1], all[2], all[3], all[0]}));

  TabsModel target(environment());
  target.setTabs({modelTab(), modelTab(), modelTab()});
  target.setSplits({TabSplit{target.tabs()[1].id, target.tabs()[2].id, 0.5}});
  const Tab incoming = modelTab();
  // The place is given as a tab to insert in front of. That tab is the right half of a split, so
  // the new one goes before the left half, to index 1, and does not come between them.
  target.insert(TabsModel::Moving{{incoming}, {}, std::nullopt, incoming.id}, target.tabs()[2].id);
  EXPECT_EQ(target.tabs()[1].id, incoming.id);
}

// ---------------------------------------------------------------------------------------------------------------
// Persistence

TEST_F(TabsModelTest, StorageKeysAndRoundTrip) {
  // The key is made of a fixed prefix, the account scope and, after an @, the window's id. An
  // empty window id drops the @ as well.
  EXPECT_EQ(TabsModel::makeStorageKey("all", "ab12cd34"), "macTabs.v1.all@ab12cd34");
  EXPECT_EQ(TabsModel::makeStorageKey("acct", ""), "macTabs.v1.acct");

  Tab a = modelTab(TabKind::chat, "one");
  a.conversationID = "c1";
  Tab b = modelTab(TabKind::viewer, "two");
  b.content = ViewedContent::html("k");
  Tab c = modelTab(TabKind::web, "three");
  {
    // This model is gone before the next one reads, so whatever the second one holds can only have
    // come from the stored document.
    TabsModel model(environment());
    // Restoring first gives the model its storage key. Until then a save writes nothing, and the
    // changes below would be lost.
    model.restore("all", "ab12cd34", defaults_);
    model.setTabs({a, b, c});
    model.setHistories({{a.id, TabHistory{{modelTab(TabKind::info, "old")}, {}}}});
    // Tab b stands between the two halves here, so the first save has something to put in order.
    model.setSplits({TabSplit{a.id, c.id, 0.25}});
    model.select(b.id);
  }
  const auto text = storedText("macTabs.v1.all@ab12cd34");
  ASSERT_TRUE(text);
  const auto json = boost::json::parse(*text);
  // Histories are stored as a flat array in which an id and its history alternate, so one history
  // makes two elements. The list without entries is still written, as an empty array.
  EXPECT_EQ(json.at("histories").as_array().size(), 2u);
  EXPECT_EQ(json.at("histories").at(1).at("forward").as_array().size(), 0u);
  EXPECT_EQ(json.at("selection").as_string(), tabIDString(b.id));

  TabsModel restored(environment());
  restored.restore("all", "ab12cd34", defaults_);
  // The split partner was moved next to its left tab by the first save.
  EXPECT_EQ(ids(restored), (std::vector<QUuid>{a.id, c.id, b.id}));
  EXPECT_EQ(*restored.selection(), b.id);
  EXPECT_EQ(restored.splits(), (std::vector<TabSplit>{{a.id, c.id, 0.25}}));
  EXPECT_EQ(restored.histories().at(a.id).back[0].vmName, "old");
  // hasBack() speaks for the selected tab. That is b, which has no history, although a has one.
  EXPECT_FALSE(restored.hasBack());
  EXPECT_EQ(restored.tabs()[2].content, ViewedContent::html("k"));

  // Another account scope is another document; both stay.
  restored.restore("acct", "ab12cd34", defaults_);
  // The model now shows the new scope's empty state, and that state is written at once, which is
  // why the second key exists below.
  EXPECT_EQ(restored.tabCount(), 0);
  EXPECT_TRUE(storedText("macTabs.v1.all@ab12cd34"));
  EXPECT_TRUE(storedText("macTabs.v1.acct@ab12cd34"));
}

TEST_F(TabsModelTest, RestoreTwiceWithSameKeyReadsOnce) {
  TabsModel model(environment());
  model.restore("all", "w1", defaults_);
  // Changes the stored text behind the model's back. A second reading would put this text aside
  // and write a repaired document over it, so finding it unchanged shows that the call did
  // nothing.
  platform::UserDefaults::standard().set("macTabs.v1.all@w1", platform::DefaultsData::fromString("garbage"));
  model.restore("all", "w1", defaults_);
  EXPECT_EQ(storedText("macTabs.v1.all@w1"), "garbage");
}

TEST_F(TabsModelTest, DamagedDocumentTable) {
  const std::string A = "11111111-2222-3333-4444-555555555555";
  const std::string B = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
  // The smallest tab that can be read: the five required keys. The rows make it unreadable by
  // passing a wrong kind.
  auto tabJSON = [](const std::string& id, const std::string& kind) {
    return R"({"id":")" + id + R"(","vmName":"v","kind":")" + kind + R"(","wantsNewConversation":false,"title":""})";
  };
  const std::string hist = R"({"back":[)" + tabJSON(B, "web") + R"(],"forward":[]})";
  // An empty selected means that nothing is selected. keptAside tells whether the original text
  // must be saved under the second key: it is when something could not be read, but not when
  // readable data is merely tidied, such as a selection or history of a missing tab.
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> tabs;  // upper-case ids restored, in order
    std::string selected;
    std::vector<std::string> histories;
    std::size_t splits;
    bool keptAside;
  };
  // In the broken splits row the first split pairs A with itself and the second has no valid id,
  // so only the third survives. It has B on the left, so the tabs come back as B, A. In the odd
  // histories row the pair before the stray "x" is kept.
  const std::vector<Case> cases = {
      {"not JSON", "{tabs", {}, "", {}, 0, true},
      {"tabs not an array", R"({"tabs":{}})", {}, "", {}, 0, true},
      {"unknown kind drops that tab only", R"({"tabs":[)" + tabJSON(A, "Chat") + "," + tabJSON(B, "chat") + "]}",
       {B}, B, {}, 0, true},
      {"lower-case ids are read", R"({"tabs":[)" + tabJSON("11111111-2222-3333-4444-55555555555a", "chat") +
                                      R"(],"selection":"11111111-2222-3333-4444-55555555555a"})",
       {"11111111-2222-3333-4444-55555555555A"}, "11111111-2222-3333-4444-55555555555A", {}, 0, false},
      {"odd histories keep the whole pairs",
       R"({"tabs":[)" + tabJSON(A, "chat") + R"(],"histories":[")" + A + R"(",)" + hist + R"(,"x"]})", {A}, A, {A},
       0, true},
      {"history of a missing tab and empty history go",
       R"({"tabs":[)" + tabJSON(A, "chat") + R"(],"histories":[")" + B + R"(",)" + hist + R"(,")" + A +
           R"(",{"back":[],"forward":[]}]})",
       {A}, A, {}, 0, false},
      {"broken splits", R"({"tabs":[)" + tabJSON(A, "chat") + "," + tabJSON(B, "chat") +
                            R"(],"selection":")" + B + R"(","splits":[{"left":")" + A + R"(","right":")" + A +
                            R"(","fraction":0.5},{"left":")" + A + R"(","right":"nope","fraction":0.5},{"left":")" +
                            B + R"(","right":")" + A + R"(","fraction":0.5}]})",
       {B, A}, B, {}, 1, true},
      {"selection naming no tab", R"({"tabs":[)" + tabJSON(A, "chat") + R"(],"selection":")" + B + R"("})", {A}, A,
       {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& defaults = platform::UserDefaults::standard();
    // All rows share one key, so a copy put aside by an earlier row has to go first, or a row that
    // expects none would find it.
    defaults.removeObject("macTabsUnreadable.v1.u@me@w2");
    defaults.set("macTabs.v1.u@me@w2", platform::DefaultsData::fromString(c.document));
    TabsModel model(environment());
    // The scope contains an @ itself, so the key has two. The window's id is the part after the
    // last one.
    model.restore("u@me", "w2", defaults_);
    std::vector<std::string> restored;
    for (const auto& tab : model.tabs()) restored.push_back(tabIDString(tab.id));
    EXPECT_EQ(restored, c.tabs);
    EXPECT_EQ(model.selection() ? tabIDString(*model.selection()) : "", c.selected);
    std::vector<std::string> histories;
    for (const auto& [id, h] : model.histories()) histories.push_back(tabIDString(id));
    EXPECT_EQ(histories, c.histories);
    EXPECT_EQ(model.splits().size(), c.splits);
    const auto aside = defaults.dataForKey("macTabsUnreadable.v1.u@me@w2");
    EXPECT_EQ(aside.has_value(), c.keptAside);
    if (aside) {
      // The copy is the original text, character for character, and not the repaired form.
      EXPECT_EQ(aside->toString(), c.document);
    }
    // The repaired state is written back at once, ids in upper case.
    const auto stored = boost::json::parse(*storedText("macTabs.v1.u@me@w2"));
    EXPECT_EQ(stored.at("tabs").as_array().size(), c.tabs.size());
    // With nothing selected the key is left out of the document instead of being written as null
    // or as an empty text.
    EXPECT_EQ(stored.as_object().contains("selection"), !c.selected.empty());
  }
}

TEST_F(TabsModelTest, ValueOfAnotherTypeCountsAsMissing) {
  // This stores a string, while the model keeps its documents as data. The model starts empty, but
  // the string is still put aside before the empty document replaces it.
  platform::UserDefaults::standard().set("macTabs.v1.all@w3", "a string");
  TabsModel model(environment());
  model.restore("all", "w3", defaults_);
  EXPECT_EQ(model.tabCount(), 0);
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("macTabsUnreadable.v1.all@w3"), "a string");
  // The three lists are written even when they are empty; only the selection is missing.
  EXPECT_EQ(storedText("macTabs.v1.all@w3"), R"({"tabs":[],"histories":[],"splits":[]})");
}

TEST_F(TabsModelTest, PurgeRemovesOnlyThatWindowsDocumentsAlsoForAccountsWithAt) {
  auto& defaults = platform::UserDefaults::standard();
  const auto data = platform::DefaultsData::fromString("{}");
  // The keys to survive differ from the purged ones in one part each: another window, no window at
  // all, or another prefix.
  for (const char* key : {"macTabs.v1.all@w1", "macTabs.v1.me@example.com@w1", "macTabs.v1.all@w2",
                          "macTabs.v1.all", "macTabsUnreadable.v1.all@w1", "other@w1"}) {
    defaults.set(key, data);
  }
  // A key goes when it has one of the two document prefixes and ends in this window's id. An
  // account that itself contains an @ must not hide the window's part.
  TabsModel::purgeClosedWindows("w1", defaults_);
  EXPECT_FALSE(defaults.object("macTabs.v1.all@w1"));
  EXPECT_FALSE(defaults.object("macTabs.v1.me@example.com@w1"));
  EXPECT_FALSE(defaults.object("macTabsUnreadable.v1.all@w1"));
  EXPECT_TRUE(defaults.object("macTabs.v1.all@w2"));
  EXPECT_TRUE(defaults.object("macTabs.v1.all"));
  EXPECT_TRUE(defaults.object("other@w1"));
}

TEST_F(TabsModelTest, SaveBeforeRestoreWritesNothingAndSetsAreTheUnionOfWindows) {
  Tab one = modelTab(TabKind::chat, "alpha");
  one.conversationID = "c1";
  Tab two = modelTab(TabKind::chat, "beta");
  two.conversationID = "c2";
  auto first = modelWith({one});
  // "gamma" occurs only in a forward history, yet it counts among the VM names: a history can
  // bring its VM back, so the directory has to include it.
  first->setHistories({{one.id, TabHistory{{}, {modelTab(TabKind::web, "gamma")}}}});
  // modelWith() never restores, so there is no storage key and nothing is written. The call still
  // records the window's VMs and conversations in the shared directory.
  first->save();
  EXPECT_TRUE(first->hasForward());
  {
    // The inner block ends this window's life. Its destruction withdraws what it recorded, so c2
    // is gone afterwards while the first window's c1 stays.
    auto second = modelWith({two});
    second->save();
    EXPECT_EQ(openTabs->vmNames(), (std::set<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(openTabs->conversationIDs(), (std::set<std::string>{"c1", "c2"}));
  }
  EXPECT_EQ(openTabs->conversationIDs(), (std::set<std::string>{"c1"}));
  // The windows of another app in the same process (a second composition) count only in its own directory, and a
  // window's model that outlives its app still has the directory it records in.
  auto otherApp = std::make_shared<OpenTabsDirectory>();
  std::weak_ptr<OpenTabsDirectory> gone = otherApp;
  TabsModel::Environment elsewhere = environment();
  // The exchange empties otherApp, so from here on only the environment and the model built from
  // it hold the directory.
  elsewhere.openTabs = std::exchange(otherApp, nullptr);
  auto other = std::make_unique<TabsModel>(elsewhere);
  // Drops the environment's share. If the model did not own the directory itself, it would be gone
  // now and the save below would have nowhere to record.
  elsewhere = {};
  other->setTabs({two});
  other->save();
  ASSERT_FALSE(gone.expired());
  EXPECT_EQ(gone.lock()->vmNames(), (std::set<std::string>{"beta"}));
  // "beta" was recorded in the other directory, so it must not appear here.
  EXPECT_EQ(openTabs->vmNames(), (std::set<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(openTabs->conversationIDs(), (std::set<std::string>{"c1"}));
  // The model was the last owner, so the directory goes with it; the weak pointer shows that
  // nothing else keeps it alive.
  other.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(platform::UserDefaults::standard().dictionaryRepresentation().empty() ||
              !platform::UserDefaults::standard().dictionaryRepresentation().contains("macTabs.v1."));
}

TEST_F(TabsModelTest, NonFiniteFractionKeepsTheStoredDocument) {
  TabsModel model(environment());
  model.restore("all", "w4", defaults_);
  const Tab a = modelTab(), b = modelTab();
  model.setTabs({a, b});
  // This save succeeds and gives the document that must survive the two calls below.
  model.showBeside(a.id, b.id, 0.5);
  const auto before = storedText("macTabs.v1.all@w4");
  // JSON has no number for infinity, so this state cannot be written, and the last good document
  // has to stay as it is. The model itself does take the value, as the last check shows.
  model.showBeside(a.id, b.id, std::numeric_limits<double>::infinity());
  EXPECT_EQ(storedText("macTabs.v1.all@w4"), before);
  // NaN is not taken over at all: the fraction remains the infinity set by the call before.
  model.setSplitFraction(std::numeric_limits<double>::quiet_NaN(), a.id, true);
  EXPECT_EQ(model.splits()[0].fraction, std::numeric_limits<double>::infinity());
}

}  // namespace
