// Opening tabs: the placement table (disposition x open place x a tab that already shows the target), the back
// stack cap, back and forward, and the quoting of terminal commands handed to new terminal tabs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Tabs/TabsModel.h"
#include "App/TerminalScreen/TabTerminal.h"

using namespace orvek;

namespace {

Tab openingChat(std::string conversation) {
  Tab tab;
  tab.id = newTabID();
  tab.vmName = "vm";
  tab.conversationID = std::move(conversation);
  return tab;
}

TabsModel::Environment quietOpeningEnvironment() {
  TabsModel::Environment env;
  env.beep = [] {};
  fillTerminalTabs(env);
  return env;
}

}  // namespace

TEST(TabsOpeningPlacement, DispositionPlaceAndExistingTabTable) {
  enum class Result { replaced, newTab, focused, split };
  struct Case {
    OpenDisposition disposition;
    OpenPlace place;
    bool existing;  // a background tab already shows the target
    Result result;
  };
  using D = OpenDisposition;
  using P = OpenPlace;
  const std::vector<Case> cases = {
      {D::push, P::current, false, Result::replaced},      {D::replace, P::current, false, Result::replaced},
      {D::newTab, P::current, false, Result::newTab},      {D::focusOrNewTab, P::current, true, Result::focused},
      {D::focusOrNewTab, P::current, false, Result::newTab}, {D::split, P::current, false, Result::split},
      {D::push, P::newTab, false, Result::newTab},          {D::focusOrNewTab, P::newTab, true, Result::focused},
      {D::split, P::newTab, false, Result::split},          {D::push, P::split, false, Result::split},
      {D::focusOrNewTab, P::split, true, Result::focused},  {D::newTab, P::split, false, Result::split},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.disposition) * 10 + static_cast<int>(c.place));
    TabsModel model(quietOpeningEnvironment());
    const Tab selected = openingChat("a");
    const Tab other = openingChat(c.existing ? "target" : "b");
    model.setTabs({selected, other});
    model.setSelection(selected.id);
    model.openPlace = c.place;
    const Tab result = model.open(openingChat("target"), c.disposition);
    switch (c.result) {
      case Result::replaced:
        EXPECT_EQ(result.id, selected.id);
        EXPECT_EQ(model.tabCount(), 2);
        EXPECT_EQ(model.navigation(), 1);
        break;
      case Result::newTab:
        EXPECT_EQ(model.tabCount(), 3);
        EXPECT_EQ(model.tabs()[1].id, result.id);  // right after the selected tab
        EXPECT_EQ(*model.selection(), result.id);
        break;
      case Result::focused:
        EXPECT_EQ(result.id, other.id);
        EXPECT_EQ(*model.selection(), other.id);
        EXPECT_EQ(model.tabCount(), 2);
        break;
      case Result::split:
        EXPECT_EQ(model.tabCount(), 3);
        EXPECT_EQ(*model.selection(), selected.id);
        ASSERT_EQ(model.splits().size(), 1u);
        EXPECT_EQ(model.splits()[0].right, result.id);
        break;
    }
  }
}

TEST(TabsOpeningPlacement, HeldOpenAndSameTarget) {
  std::optional<std::string> owner;
  auto env = quietOpeningEnvironment();
  env.recordingOwnerTab = [&] { return owner; };
  TabsModel model(env);
  const Tab selected = openingChat("a");
  model.setTabs({selected});
  model.setSelection(selected.id);
  EXPECT_EQ(model.open(openingChat("a"), OpenDisposition::push).id, selected.id);
  EXPECT_EQ(model.navigation(), 0);
  EXPECT_TRUE(model.histories().empty());
  owner = tabIDString(selected.id);
  const Tab fresh = model.open(openingChat("b"), OpenDisposition::push);
  EXPECT_NE(fresh.id, selected.id);
  EXPECT_EQ(model.tabs()[0].conversationID, "a");
}

TEST(TabsOpeningHistory, CapBackForwardAndReplace) {
  TabsModel model(quietOpeningEnvironment());
  const Tab first = openingChat("c0");
  model.setTabs({first});
  model.setSelection(first.id);
  for (int i = 1; i <= 51; ++i) model.open(openingChat("c" + std::to_string(i)), OpenDisposition::push);
  const auto& back = model.histories().at(first.id).back;
  ASSERT_EQ(back.size(), 50u);
  EXPECT_EQ(back.front().conversationID, "c1");
  EXPECT_EQ(back.back().conversationID, "c50");
  EXPECT_EQ(back.back().id, first.id);

  model.go(true);
  EXPECT_EQ(model.tabs()[0].conversationID, "c50");
  EXPECT_TRUE(model.hasForward());
  model.go(false);
  EXPECT_EQ(model.tabs()[0].conversationID, "c51");
  model.go(true);
  model.open(openingChat("r"), OpenDisposition::replace);
  EXPECT_TRUE(model.histories().at(first.id).forward.empty());
  EXPECT_EQ(model.histories().at(first.id).back.size(), 49u);
  EXPECT_EQ(model.tabs()[0].id, first.id);
}

TEST(TabsOpeningTerminal, CommandQuotingTable) {
  struct Case {
    std::optional<std::string> command;
    std::optional<std::string> folder;
    std::optional<std::string> queued;
  };
  const std::vector<Case> cases = {
      {"make", "/srv/app", "cd -- '/srv/app' && make"},
      {"make", "/srv/it's", "cd -- '/srv/it'\\''s' && make"},
      {"ls", "~", "cd -- ~ && ls"},
      {"ls", "~/my dir", "cd -- ~/'my dir' && ls"},
      {"ls", "", "ls"},
      {"", "/srv", "cd -- '/srv'"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"rm -rf /; echo", "/a'; rm -rf / #", "cd -- '/a'\\''; rm -rf / #' && rm -rf /; echo"},
  };
  for (const auto& c : cases) {
    TabsModel model(quietOpeningEnvironment());
    model.openTerminal("vm", std::nullopt, c.command, c.folder, std::nullopt);
    ASSERT_EQ(model.tabCount(), 1);
    EXPECT_EQ(model.takeTerminalCommand("vm"), c.queued) << c.folder.value_or("-");
    EXPECT_EQ(model.takeTerminalCommand("vm"), std::nullopt);  // taken once
  }
}
