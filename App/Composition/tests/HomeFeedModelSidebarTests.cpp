// The sidebar's operations on the feed model: the search header on the virtual clock, the filter menu's active
// flag and clear-all, clicks with placement from modifiers, and VM deletion against the loopback service.

#include <gtest/gtest.h>

#include "App/Networking/SyncTiming.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

class HomeFeedSidebarModelTest : public feedtest::HomeFeedFixture {};

RecentFeedItem sidebarConversationItem(const std::string& vm, const std::string& id) {
  RecentConversation c;
  c.vmName = vm;
  c.conversationID = id;
  c.updatedAt = platform::Instant::fromReference(1000);
  return RecentFeedItem::conversation(c);
}

TEST_F(HomeFeedSidebarModelTest, SearchHeaderDebounceReturnEscapeAndChips) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->setMode(true);
  EXPECT_EQ(defaults->modeRaw(), "conversations");
  EXPECT_FALSE(model->isSearchVisible());
  EXPECT_EQ(model->searchPrompt(), "Search conversations\u2026");

  model->toggleSearch();  // opens and asks for focus
  EXPECT_TRUE(model->sidebar().searchOpen.peek());
  EXPECT_EQ(model->sidebar().searchFocusRequest.peek(), 1);
  model->searchFieldFocusChanged(true);

  model->setSearchQuery("fix");
  vs.advance(0.1);
  model->setSearchQuery("fix the");
  vs.advance(0.11);
  EXPECT_EQ(model->sidebar().debouncedSearchQuery.peek(), "");
  vs.advance(0.01);
  EXPECT_EQ(model->sidebar().debouncedSearchQuery.peek(), "fix the");
  // Emptying applies at once.
  model->setSearchQuery("");
  EXPECT_EQ(model->sidebar().debouncedSearchQuery.peek(), "");

  // With a chip and no text the prompt is "Search" and the button refocuses instead of closing.
  model->sidebar().filterVMNames.set({"dev"});
  model->sidebar().filterActivity.set(ConversationActivityFilter::running);
  EXPECT_TRUE(model->hasSearchChips());
  EXPECT_EQ(model->searchPrompt(), "Search");
  std::vector<std::string> labels;
  for (const auto& chip : model->searchChips()) labels.push_back(chip.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"is:running", "vm:dev"}));
  model->toggleSearch();
  EXPECT_TRUE(model->isSearchVisible());
  EXPECT_EQ(model->sidebar().searchFocusRequest.peek(), 2);
  model->removeSearchChip(model->searchChips().front());
  EXPECT_EQ(model->sidebar().filterActivity.peek(), ConversationActivityFilter::any);

  // Focus leaving a field with chips keeps it open; Escape clears text and chips and closes it.
  model->setSearchQuery("abc");
  model->searchFieldFocusChanged(false);
  EXPECT_TRUE(model->sidebar().searchOpen.peek());
  model->clearSearch();
  EXPECT_EQ(model->sidebar().searchQuery.peek(), "");
  EXPECT_EQ(model->sidebar().debouncedSearchQuery.peek(), "");
  EXPECT_TRUE(model->sidebar().filterVMNames.peek().empty());
  EXPECT_FALSE(model->sidebar().searchOpen.peek());
  vs.advance(1.0);
  EXPECT_EQ(model->sidebar().debouncedSearchQuery.peek(), "");  // the pending "abc" never lands

  // An open, empty field closes when it loses focus.
  model->openSearch();
  model->searchFieldFocusChanged(true);
  model->searchFieldFocusChanged(false);
  EXPECT_FALSE(model->sidebar().searchOpen.peek());

  // Return in the VMs mode changes nothing; an unknown mode counts as the VMs mode.
  model->sidebar().sceneModeRaw.set("bogus");
  EXPECT_FALSE(model->isConversationsMode());
  model->setSearchQuery("vm:dev ");
  model->commitVMFilterWords();
  EXPECT_EQ(model->sidebar().searchQuery.peek(), "vm:dev ");
  EXPECT_TRUE(model->sidebar().filterVMNames.peek().empty());
}

TEST_F(HomeFeedSidebarModelTest, FilterMenuActiveFlagAndClearAll) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->setMode(false);
  EXPECT_FALSE(model->isAnyFilterActive());

  auto perform = [&](const std::string& title) {
    std::function<void(const std::vector<MenuNode>&)> find = [&](const std::vector<MenuNode>& nodes) {
      for (const auto& node : nodes) {
        if (const auto* a = std::get_if<MenuNode::Action>(&node.value); a && a->title == title) {
          a->perform();
          return;
        }
        if (const auto* s = std::get_if<MenuNode::Submenu>(&node.value)) find(s->children);
        if (const auto* s = std::get_if<MenuNode::Section>(&node.value)) find(s->children);
      }
    };
    find(model->filterMenu());
  };
  perform("A\u2013Z");
  EXPECT_EQ(model->sidebar().sortOrder.peek(), FeedSortOrder::alphabetical);
  EXPECT_TRUE(model->isAnyFilterActive());
  perform("Group by tags");
  perform("Clear all filters");
  EXPECT_EQ(model->sidebar().sortOrder.peek(), FeedSortOrder::recent);
  EXPECT_FALSE(model->sidebar().groupByTags.peek());  // VMs mode turns grouping off
  EXPECT_FALSE(model->isAnyFilterActive());

  // In the conversations mode grouping stays; shared VMs shown count as a filter and are turned off (persisted).
  model->setMode(true);
  model->sidebar().groupByTags.set(true);
  defaults->setShowSharedVMs(true);
  EXPECT_TRUE(model->isAnyFilterActive());
  perform("Tiny");
  EXPECT_EQ(defaults->conversationDensity(), ConversationFeedDensity::tiny);
  model->clearAllFilters();
  EXPECT_TRUE(model->sidebar().groupByTags.peek());
  EXPECT_FALSE(defaults->showSharedVMs());
  EXPECT_EQ(defaults->conversationDensity(), ConversationFeedDensity::tiny);  // density is not reset

  // "Show more" sets the step one past the one its list was built with: a second click on the same list pages no
  // further.
  model->showMoreChats("dev", 0);
  model->showMoreChats("dev", 0);
  EXPECT_EQ(model->loading().vmChatsStep.peek().at("dev"), 1);
  model->showMoreChats("dev", 1);
  EXPECT_EQ(model->loading().vmChatsStep.peek().at("dev"), 2);

  // Expand all and Collapse all reset the steps and the overrides.
  model->loading().vmChatsStep.set({{"dev", 2}});
  defaults->setVMChatsOverrides("dev");
  model->setMode(false);
  perform("Expand all");
  EXPECT_TRUE(model->loading().vmChatsStep.peek().empty());
  EXPECT_TRUE(defaults->vmChatsExpandedByDefault());
  EXPECT_EQ(defaults->vmChatsOverrides(), "");
}

TEST_F(HomeFeedSidebarModelTest, ClicksTraceFirstThenOpenOnTheNextTurnWithTheirPlacement) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  struct Case {
    Qt::KeyboardModifiers modifiers;
    const char* place;
    std::string expected;
  };
  const Case cases[] = {{Qt::NoModifier, "current", "push"},
                        {Qt::ControlModifier, "newTab", "newTab"},
                        {Qt::AltModifier | Qt::ControlModifier, "split", "split"}};
  for (const auto& c : cases) {
    const std::string before = model->lastSwitchLine();
    model->handleSidebarClick(sidebarConversationItem("dev", "c1"), c.modifiers);
    EXPECT_EQ(model->lastSidebarClickLine(), std::string("sidebar click conv=c1 place=") + c.place);
    EXPECT_EQ(chatOpenTimer.current()->conversationID, "c1");
    EXPECT_EQ(chatOpenTimer.current()->cause, "sidebar");
    EXPECT_EQ(model->lastSwitchLine(), before);  // nothing opened yet
    vs.pump();
    EXPECT_EQ(model->lastSwitchLine().rfind("open conv=c1 " + c.expected + ":", 0), 0u) << model->lastSwitchLine();
  }
  // A VM click starts no timing record.
  chatOpenTimer.finish(true);
  RecentVM vm;
  vm.vmName = "dev";
  model->handleSidebarClick(RecentFeedItem::vm(vm), Qt::NoModifier);
  EXPECT_EQ(model->lastSidebarClickLine(), "sidebar click vm=dev place=current");
  EXPECT_FALSE(chatOpenTimer.current().has_value());
  vs.pump();
}

TEST_F(HomeFeedSidebarModelTest, VMDeletionUsesTheVMsAccountAndReportsFailures) {
  signIn({"a"}, "a");
  server.addVM("dev", tokenOf("a"));
  server.addVM("web", tokenOf("a"));
  auto model = makeModel("a");
  run(model->reload());
  ASSERT_EQ(model->loading().allVMs.peek().size(), 2u);

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> deletions;  // body, authorization
  std::string mode = "refuse";
  server.onRequest("POST", "/exec", [&](const testsupport::RecordedRequest& r) {
    if (r.body == "ls --json") return testsupport::HttpReply::json(200, R"({"vms":[],"shared_vms":[]})");
    if (r.body.rfind("rm ", 0) != 0) return testsupport::HttpReply::text(404, "no route");
    std::lock_guard lock(mutex);
    deletions.emplace_back(r.body, r.header("Authorization").value_or(""));
    if (mode == "refuse") return testsupport::HttpReply::json(200, R"({"failed":["web"]})");
    return testsupport::HttpReply::json(200, R"({"deleted":["dev"]})");
  });

  // The confirmation names the VM and its account.
  model->actions().vmPendingDelete.set(model->loading().allVMs.peek()[1]);
  EXPECT_EQ(model->actions().vmPendingDelete.peek()->vmName, "web");
  EXPECT_EQ(model->vmPendingDeleteAccountLabel(), std::optional<std::string>("a@example.com"));

  // A refusal ends in the feed's error, and the row no longer shows the deletion.
  model->confirmVMDeletion();
  EXPECT_FALSE(model->actions().vmPendingDelete.peek().has_value());
  ASSERT_TRUE(settle([&] { return model->loading().error.peek().has_value(); }));
  EXPECT_EQ(model->loading().error.peek()->rfind("Couldn\u2019t delete web: ", 0), 0u)
      << *model->loading().error.peek();
  EXPECT_TRUE(model->actions().deletingVMNames.peek().empty());

  // Success: the open target on that VM closes and both per-VM settings lose the name.
  {
    std::lock_guard lock(mutex);
    mode = "accept";
  }
  model->loading().error.set(std::nullopt);
  defaults->setVMChatsOverrides("a-vm\ndev\nz-vm");
  defaults->setVMsShowingArchived("dev");
  model->routing().openedVMBox.value.set(OpenedVMTarget{.vmName = "dev"});
  run(model->deleteVM(model->loading().allVMs.peek()[0]));
  EXPECT_FALSE(model->routing().openedVMBox.value.peek().has_value());
  EXPECT_EQ(defaults->vmChatsOverrides(), "a-vm\nz-vm");
  EXPECT_EQ(defaults->vmsShowingArchived(), "");
  EXPECT_TRUE(model->actions().deletingVMNames.peek().empty());
  std::size_t sent = 0;
  {
    // The transport may send a request again after a dropped keep-alive connection: compare the distinct lines.
    std::lock_guard lock(mutex);
    std::vector<std::string> bodies;
    for (const auto& d : deletions) {
      if (bodies.empty() || bodies.back() != d.first) bodies.push_back(d.first);
      EXPECT_EQ(d.second, "Bearer " + tokenOf("a"));
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"rm web --json", "rm dev --json"}));
    sent = deletions.size();
  }

  // A name that is no VM name is refused before any command is composed.
  VMListItem bad;
  bad.vmName = "dev; rm -rf x";
  run(model->deleteVM(bad));
  EXPECT_EQ(*model->loading().error.peek(), "Couldn\u2019t delete dev; rm -rf x: it is not a valid VM name.");
  std::lock_guard lock(mutex);
  EXPECT_EQ(deletions.size(), sent);
}

}  // namespace
