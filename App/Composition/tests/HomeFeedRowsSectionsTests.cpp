// The sidebar rows that are not feed items, over a real feed model and the loopback service: the archived section
// (toggle, rows with only "Unarchive", its menu and control), the rows of VMs being created, the VM filter
// suggestions, VM creation in the background, clearing the local caches, and the tabs opened for the git graph and
// the chat lists.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedFilterChips.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedStatusRows.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "DrevanKit/DrevanClient.h"
#include "FeedRowsTestSupport.h"
#include "HomeFeedServerSupport.h"
#include "HomeFeedSidebarScreens.h"
#include "Platform/NotificationCenter.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// Covers the sidebar's special rows and the actions around them by setting model state or loading
// it from the loopback service, then reading the result from rows, widgets, layouts, tabs or
// server requests. Tests with a view pump the loop after a change before they look rows up,
// because the list is brought up to date there. Where an action reaches the service, the test
// checks the local effect and the request or server state apart, since the two need not happen
// together. Cache clearing shares one routine that compares counts before and after.
class HomeFeedRowsSectionsTest : public feedtest::HomeFeedFixture {
 protected:
  // With withURL false the conversation has no agent address, the case in which unarchiving has
  // nobody to ask.
  RecentConversation archivedConv(const std::string& vm, const std::string& id, double updated, bool withURL = true) {
    auto c = feedrowstest::recentConv(vm, id, updated, "old-" + id);
    c.isArchived = true;
    if (withURL) c.drevanURL = server.agentURL(vm);
    return c;
  }

  // The row of the list whose object name is `name`, or -1.
  static int rowOf(HomeFeedSidebarView& view, const std::string& name) {
    return view.list()->rowNamed(QString::fromStdString(name));
  }

  // Clears with two accounts signed in and compares how far each account's wipe generation moved.
  // Differences are used because loading may leave the generations at any starting value. The last
  // two arguments are the expected steps: with both accounts in view each moves by 1, with only
  // "a" in view "b" moves by 0.
  void expectClearing(bool viewAll, std::int64_t wipesOfA, std::int64_t wipesOfB) {
    signIn({"a", "b"}, "a", viewAll);
    server.addVM("dev", tokenOf("a"));
    server.addVM("web", tokenOf("b"));
    auto model = makeModel("a");
    run(model->reload());
    auto generation = [&](const std::string& id) { return run(session(id).syncEngine->client()->wipeGeneration()); };
    const auto beforeA = generation("a");
    const auto beforeB = generation("b");
    // The feed is read through POST /exec, so a higher count after clearing is the sign that a
    // reload took place.
    const auto listsBefore = server.requestsFor("POST", "/exec").size();
    // Runs the whole clearing to its end, which is why isLoading can be checked directly
    // afterwards.
    run(model->clearLocalCachesAndReload());
    EXPECT_EQ(generation("a") - beforeA, wipesOfA);
    EXPECT_EQ(generation("b") - beforeB, wipesOfB);
    EXPECT_GT(server.requestsFor("POST", "/exec").size(), listsBefore) << "the feed is read again";
    EXPECT_FALSE(model->loading().isLoading.peek());
  }

  // Returns null for a missing menu as well as for a missing item, so a caller can assert on the
  // one result.
  static QAction* menuAction(QMenu* menu, const std::string& objectName) {
    if (!menu) return nullptr;
    for (auto* action : menu->actions()) {
      if (action->objectName() == QString::fromStdString(objectName)) return action;
    }
    return nullptr;
  }
};

TEST_F(HomeFeedRowsSectionsTest, ArchivedSectionTogglesShowsRowsAndUnarchives) {
  sidebartest::useFusion();
  signIn({"a"}, "a");
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"live", feedtest::kFeedWireDate, std::string("live-chat")});
  server.addConversation("dev", {"a1", feedtest::kFeedWireDate, std::string("old-a1"), true});
  server.addConversation("dev", {"a2", "2026-01-01T03:04:05Z", std::string("old-a2"), true});
  auto model = makeModel("a");
  model->sidebar().sceneModeRaw.set("conversations");
  run(model->reload());
  // The filter names the VM whose archived conversations the section is about; it is set before
  // the view is built.
  model->sidebar().filterVMNames.set({"dev"});
  HomeFeedSidebarView view(*model);
  view.resize(320, 520);
  view.show();
  // The list asks the agent for the filtered VM's archived conversations and shows them from the cache.
  ASSERT_TRUE(settle([&] {
    vs.pump();
    return model->loading().archivedSectionConvs.peek().size() == 2;
  }));
  vs.pump();

  // Closed: the toggle names the count, the rows are not there.
  const int toggleRow = rowOf(view, "home-archived-toggle");
  // A missing row is reported as -1, so this must hold before the number is used as an index.
  ASSERT_GE(toggleRow, 0);
  auto* toggle = qobject_cast<HomeFeedArchivedToggle*>(
      view.list()->indexWidget(view.list()->listModel().index(toggleRow)));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->text(), "Archived (2)");
  // The visible text gives the count, while the accessible name tells what a click will do; it
  // changes to "Hide" once the section is open.
  EXPECT_EQ(toggle->accessibleName(), "Show 2 archived conversations");
  EXPECT_EQ(toggle->chevronRotation(), 0.0);
  EXPECT_LT(rowOf(view, "home-row-archived-a1"), 0);

  toggle->click();
  vs.pump();
  EXPECT_TRUE(model->loading().archivedSectionExpanded.peek());
  // The row and its widget are looked up again after the click, because the list has changed and
  // the earlier row number and pointer may no longer fit.
  const int opened = rowOf(view, "home-archived-toggle");
  toggle = qobject_cast<HomeFeedArchivedToggle*>(view.list()->indexWidget(view.list()->listModel().index(opened)));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->accessibleName(), "Hide archived conversations");
  // The chevron goes from 0 degrees when closed to 90 when open.
  EXPECT_EQ(toggle->chevronRotation(), 90.0);
  const int a1 = rowOf(view, "home-row-archived-a1");
  const int a2 = rowOf(view, "home-row-archived-a2");
  ASSERT_GE(a1, 0);
  EXPECT_EQ(a2, a1 + 1) << "archived rows follow the given order";
  EXPECT_FALSE(testsupport::saveScreen(view, "home-sidebar-archived-section").isEmpty());

  // The row draws only the unarchive control, and a click on it lands there, not on the row.
  const auto row = view.list()->delegate().archivedFeedRow(*view.list()->listModel().rowAt(a1));
  FeedRowStyle style;
  style.palette = view.list()->palette();
  // The rectangle is the row's place in the list, so points taken from the layout can be passed to
  // rowHitAt without conversion.
  const QRectF rect(view.list()->visualRect(view.list()->listModel().index(a1)));
  const auto layout = FeedRowPainter::layout(row, rect, style);
  EXPECT_EQ(layout.find("home-row-pin-a1"), nullptr);
  EXPECT_EQ(layout.find("home-row-tags-a1"), nullptr);
  EXPECT_EQ(layout.find("home-row-delete-draft-a1"), nullptr);
  const auto* unarchive = layout.find("home-row-unarchive-a1");
  ASSERT_NE(unarchive, nullptr);
  EXPECT_EQ(view.list()->rowHitAt(a1, unarchive->rect.center().toPoint()), FeedRowHit::unarchive);
  // A point 30 pixels from the left edge at mid-height lies outside the unarchive control and must
  // count as the row itself.
  EXPECT_EQ(view.list()->rowHitAt(a1, QPoint(static_cast<int>(rect.left()) + 30, static_cast<int>(rect.center().y()))),
            FeedRowHit::open);

  // The archive control of an archived row does nothing.
  model->runArchivedRowHit(model->loading().archivedSectionConvs.peek().front(), FeedRowHit::archive);
  EXPECT_EQ(model->loading().archivedSectionConvs.peek().size(), 2u);

  // The context menu holds one item, "Unarchive"; choosing it takes the row out at once and asks the agent.
  view.list()->requestContextMenu(a1);
  QMenu* menu = view.presentedContextMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  QAction* item = menuAction(menu, "home-conv-menu-unarchive-a1");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Unarchive");
  item->trigger();
  // Triggering the action from code does not dismiss the popup, so it is closed by hand.
  menu->close();
  // Read before the loop runs again, which shows that the row is removed locally first; the
  // server's own state is awaited further down.
  EXPECT_EQ(model->loading().archivedSectionConvs.peek().size(), 1u) << "the row leaves before the agent answers";
  vs.pump();
  EXPECT_LT(rowOf(view, "home-row-archived-a1"), 0);
  ASSERT_TRUE(settle([&] { return !server.isArchived("dev", "a1"); }));

  // Searching hides the whole section; clearing the search brings it back as it was (open).
  model->setSearchQuery("zzz");
  vs.pump();
  EXPECT_LT(rowOf(view, "home-archived-toggle"), 0);
  model->setSearchQuery("  ");
  vs.pump();
  EXPECT_GE(rowOf(view, "home-archived-toggle"), 0) << "white space alone is no search";
  model->setSearchQuery("");
  vs.pump();
  // Row "a2" can only be seen while the section is open, so finding it shows that the search did
  // not fold the section.
  EXPECT_GE(rowOf(view, "home-row-archived-a2"), 0);
}

// Works on the model without a view: the archived list and its open state are set by hand, and the
// rows are read from sidebarListContent.
TEST_F(HomeFeedRowsSectionsTest, ArchivedRowsWithoutAgentAddressStayAndOneCountReadsPlural) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->sidebar().sceneModeRaw.set("conversations");
  model->sidebar().filterVMNames.set({"dev"});
  const auto lone = archivedConv("dev", "n1", 5, /*withURL=*/false);
  model->loading().archivedSectionConvs.set({lone});
  model->loading().archivedSectionExpanded.set(true);
  const auto content = model->sidebarListContent();
  auto toggle = std::find_if(content.rows.begin(), content.rows.end(),
                             [](const SidebarRow& r) { return r.kind == SidebarRow::Kind::archivedToggle; });
  ASSERT_NE(toggle, content.rows.end());
  EXPECT_EQ(archivedToggleText(toggle->count), "Archived (1)");
  // The wording has no singular form, so a count of 1 still reads "conversations".
  EXPECT_EQ(archivedToggleLabel(1, false), "Show 1 archived conversations");

  // Unarchiving is tried both by the row's control and by its menu item, and neither may drop the
  // row. The menu must hold its item even without an address, since front needs a first element.
  model->runArchivedRowHit(lone, FeedRowHit::unarchive);
  model->runArchivedRowMenuItem(lone, model->archivedRowMenu(lone).front());
  vs.runUntilIdle();
  EXPECT_EQ(model->loading().archivedSectionConvs.peek().size(), 1u) << "nothing to ask without an agent address";

  // A click on the row itself opens the conversation as any conversation row does.
  model->runArchivedRowHit(lone, FeedRowHit::open);
  // Opening needs no agent address, so the same row that could not be unarchived still becomes the
  // shown target.
  vs.pump();
  EXPECT_EQ(feedrowstest::shownTarget(*model), "dev/n1");
}

TEST_F(HomeFeedRowsSectionsTest, CreatingRowsInNameOrderOpenTheirVM) {
  sidebartest::useFusion();
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->sidebar().sceneModeRaw.set("vms");
  model->loading().isLoading.set(false);
  // The names are given with "zeta" first; the rows must nevertheless come out as "alpha", then
  // "zeta".
  model->actions().creatingVMNames.set({"zeta", "alpha"});
  HomeFeedSidebarView view(*model);
  view.resize(300, 240);
  view.show();
  vs.pump();
  const int alpha = rowOf(view, "home-creating-row-alpha");
  const int zeta = rowOf(view, "home-creating-row-zeta");
  ASSERT_GE(alpha, 0);
  EXPECT_EQ(zeta, alpha + 1);

  FeedRowStyle style;
  style.palette = view.palette();
  // The layout function is called directly with a row 300 wide, so its elements can be checked
  // without the list.
  const auto layout = creatingVMRowLayout("alpha", QRectF(0, 0, 300, kCreatingVMRowHeight), style);
  ASSERT_NE(layout.find("home-creating-row-alpha"), nullptr);
  EXPECT_EQ(layout.find("home-creating-row-alpha")->text, "alpha");
  EXPECT_TRUE(std::any_of(layout.elements.begin(), layout.elements.end(),
                          [](const FeedRowElement& e) { return e.text == "Creating VM\u2026"; }));
  EXPECT_TRUE(std::any_of(layout.elements.begin(), layout.elements.end(),
                          [](const FeedRowElement& e) { return e.kind == FeedRowElement::Kind::progress; }));
  EXPECT_FALSE(testsupport::saveScreen(view, "home-sidebar-creating-rows").isEmpty());

  // Activating the row goes through the list to the routing state, although the VM is still being
  // created.
  view.list()->activateRow(alpha);
  vs.pump();
  // Only the VM is named: no conversation, draft or terminal.
  const auto& shown = model->routing().openedVMBox.value.peek();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->vmName, "alpha");
  EXPECT_EQ(shown->conversationID, std::nullopt);
  EXPECT_EQ(shown->draft, std::nullopt);
  EXPECT_EQ(shown->terminalSession, std::nullopt);
}

TEST_F(HomeFeedRowsSectionsTest, FilterSuggestionsFollowRecencyAndChoosingTurnsTheWordIntoAFilter) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->sidebar().sceneModeRaw.set("conversations");
  // This list is deliberately in a different order from the feed, so the offered order shows which
  // of the two is followed.
  model->loading().allVMs.set({feedrowstest::listedVM("api"), feedrowstest::listedVM("web"),
                               feedrowstest::listedVM("db"), feedrowstest::listedVM("ci"),
                               feedrowstest::listedVM("old")});
  // The numbers give recency: "web" at 50 is the newest, "old" at 10 the oldest.
  model->loading().feed.set({feedrowstest::vmItem("web", 50), feedrowstest::vmItem("api", 40),
                             feedrowstest::vmItem("db", 30), feedrowstest::vmItem("ci", 20),
                             feedrowstest::vmItem("old", 10)});
  struct Case {
    std::string mode;
    std::string query;
    std::set<std::string> filtered;
    std::vector<std::string> offered;
  };
  // At most four of the five VMs are offered, so "old" drops out of the first row. With "api"
  // already filtered it is removed before the cut, and "old" moves up into fourth place. A word
  // without "vm:", an empty search and the "vms" mode offer nothing.
  const Case cases[] = {
      {"conversations", "vm:", {}, {"web", "api", "db", "ci"}},
      {"conversations", "vm:", {"api"}, {"web", "db", "ci", "old"}},
      {"conversations", "w", {}, {}},
      {"conversations", "", {}, {}},
      {"vms", "vm:", {}, {}},
  };
  // Mode, filter and query are all set in each round, so no case inherits a value from the one
  // before.
  for (const auto& c : cases) {
    model->sidebar().sceneModeRaw.set(c.mode);
    model->sidebar().filterVMNames.set(c.filtered);
    model->sidebar().searchQuery.set(c.query);
    EXPECT_EQ(model->vmFilterSuggestions(), c.offered) << c.mode << " \"" << c.query << "\"";
  }

  model->sidebar().sceneModeRaw.set("conversations");
  model->sidebar().filterVMNames.set({});
  // Only the word after "vm:" is matched, and "we" fits just "web". Choosing it removes that whole
  // word and the space before it, so "fix vm:we" becomes "fix".
  model->setSearchQuery("fix vm:we");
  EXPECT_EQ(model->vmFilterSuggestions(), std::vector<std::string>{"web"});
  model->chooseFilterSuggestion("web");
  EXPECT_EQ(model->sidebar().filterVMNames.peek(), std::set<std::string>{"web"});
  EXPECT_EQ(model->sidebar().searchQuery.peek(), "fix");
  model->setSearchQuery("vm:we");
  EXPECT_TRUE(model->vmFilterSuggestions().empty()) << "a filtered VM is not offered again";
}

TEST_F(HomeFeedRowsSectionsTest, SuggestionButtonsInTheSidebarAddTheirVMAsAFilter) {
  sidebartest::useFusion();
  signIn({"a"}, "a");
  server.addVM("web", tokenOf("a"));
  // Both names begin with "w", so the query below has to produce two buttons.
  server.addVM("worker", tokenOf("a"));
  server.addConversation("web", {"c1", feedtest::kFeedWireDate, std::string("fix-the-build")});
  auto model = makeModel("a");
  model->sidebar().sceneModeRaw.set("conversations");
  run(model->reload());
  HomeFeedSidebarView view(*model);
  view.resize(320, 360);
  view.show();
  model->setSearchQuery("fix vm:w");
  vs.pump();
  // Buttons are found by object name, which ends in the VM's name.
  auto* web = view.findChild<HomeFeedFilterSuggestionButton*>(QStringLiteral("home-filter-suggest-web"));
  ASSERT_NE(web, nullptr);
  EXPECT_NE(view.findChild<HomeFeedFilterSuggestionButton*>(QStringLiteral("home-filter-suggest-worker")), nullptr);
  EXPECT_EQ(web->text(), "vm:web");
  EXPECT_EQ(web->toolTip(), "Show only chats on web");
  EXPECT_EQ(web->accessibleName(), "Show only chats on web");
  EXPECT_GE(web->width(), web->sizeHint().width()) << "the capsule is never squeezed";
  EXPECT_FALSE(testsupport::saveScreen(view, "home-sidebar-filter-suggestions").isEmpty());

  // The click must have the same effect as chooseFilterSuggestion: the VM becomes a filter and the
  // "vm:" word leaves the search.
  web->click();
  vs.pump();
  EXPECT_EQ(model->sidebar().filterVMNames.peek(), std::set<std::string>{"web"});
  EXPECT_EQ(model->sidebar().searchQuery.peek(), "fix");
  EXPECT_TRUE(model->vmFilterSuggestions().empty());
}

TEST_F(HomeFeedRowsSectionsTest, CreationInTheBackgroundRefreshesOrUndoesAndAnnounces) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  const auto context = model->defaultAccountContext();
  auto client = context.syncEngine->client();
  std::vector<std::pair<std::string, std::string>> failures;
  platform::NotificationCenter center;
  // Delivery on the posting thread puts each failure into the vector as it is posted, so it can be
  // read right after the creation has run, without pumping a loop.
  auto token = center.addObserver(
      SyncEngineSaveNotificationDispatcher::createVMDidFail(), nullptr, platform::DeliveryQueue::postingThread, [&](const platform::Notification& n) {
        const auto* host = n.value<std::string>("hostname");
        const auto* message = n.value<std::string>("message");
        // An absent field is recorded as "?", so a notification lacking its name or message fails
        // the comparison instead of dereferencing null.
        failures.emplace_back(host ? *host : "?", message ? *message : "?");
      });
  // Reads the VM names from the sync engine's list, where the placeholder of a VM being created
  // also appears.
  auto cachedNames = [&] {
    std::set<std::string> names;
    for (const auto& vm : run(context.syncEngine->vmListItems())) names.insert(vm.vmName);
    return names;
  };

  // Accepted: the service redirects to the VM's page; the VM list is asked for again.
  server.onRequest("POST", "/create-vm", [&](const testsupport::RecordedRequest& request) {
    // Only the name "fresh" is accepted; any other name gets the 402 with its message, which the
    // later steps rely on.
    if (request.body.find("hostname=fresh") != std::string::npos) {
      return testsupport::HttpReply::redirect(303, server.baseURL() + "/vm/fresh");
    }
    return testsupport::HttpReply::json(402, R"({"error":"You have reached your VM limit."})");
  });
  const auto listsBefore = server.requestsFor("POST", "/exec").size();
  // The creation takes the account context and not the model, so it does not depend on a
  // particular feed model.
  run(HomeFeedModel::createVMInBackground(center, context, "fresh", {}));
  const auto creates = server.requestsFor("POST", "/create-vm");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].body, "hostname=fresh") << "no prompt, no tags, no waiting for the agent";
  EXPECT_GT(server.requestsFor("POST", "/exec").size(), listsBefore);
  EXPECT_TRUE(failures.empty());

  // Refused: the placeholder goes and one notification carries the name and the refusal.
  run(client->addCreatingVM("capped", {}));
  ASSERT_TRUE(cachedNames().contains("capped"));
  run(HomeFeedModel::createVMInBackground(center, context, "capped", {"team"}));
  EXPECT_FALSE(cachedNames().contains("capped"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, "capped");
  // The text is the "error" field of the 402 answer, passed on word for word.
  EXPECT_EQ(failures[0].second, "You have reached your VM limit.");

  // Refused after the service already reported the VM running: the row stays, the notification still comes.
  server.addVM("busy", tokenOf("a"));
  // The order matters: the placeholder is added first, and the refresh then replaces it with the
  // running VM the service lists. Only after that is the creation refused, so undoing it must not
  // remove a real VM.
  run(client->addCreatingVM("busy", {}));
  run(context.syncEngine->refreshVMs());
  run(HomeFeedModel::createVMInBackground(center, context, "busy", {}));
  EXPECT_TRUE(cachedNames().contains("busy"));
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1].first, "busy");
  // The handler writes into a local vector by reference, so it is taken off while that vector
  // still exists.
  center.removeObserver(token);
}

TEST_F(HomeFeedRowsSectionsTest, PlainVMTargetAsksForANewConversationOnly) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  std::optional<OpenedVMTarget> opened;
  // The target is handed to the callback during the call, so it can be checked on the next line.
  model->openPlainVMTarget("dev", [&](const OpenedVMTarget& target) { opened = target; });
  ASSERT_TRUE(opened.has_value());
  OpenedVMTarget expected;
  expected.vmName = "dev";
  expected.forceNewConversation = true;
  // Comparing the whole target also shows that no field beyond the VM name and the
  // new-conversation flag was set.
  EXPECT_EQ(*opened, expected);
  EXPECT_EQ(HomeFeedModel::plainVMTarget("dev"), expected);
}

// Clearing while all of two accounts are in view empties both caches, one after the other, before one reload; with
// one account in view only that account's cache is emptied.
TEST_F(HomeFeedRowsSectionsTest, ClearingCachesOfAllAccountsInView) { expectClearing(true, 1, 1); }
// Account "b" is signed in but out of view, so its generation must not move, while the feed is
// still read again.
TEST_F(HomeFeedRowsSectionsTest, ClearingCachesOfTheOneAccountInView) { expectClearing(false, 1, 0); }

TEST_F(HomeFeedRowsSectionsTest, TheAccountMenusClearCacheEntryEmptiesTheCacheAndReloads) {
  signIn({"a"}, "a");
  server.addVM("dev", tokenOf("a"));
  auto model = makeModel("a");
  run(model->reload());
  const auto before = run(session("a").syncEngine->client()->wipeGeneration());
  const auto listsBefore = server.requestsFor("POST", "/exec").size();
  const AccountMenuContent content = model->accountMenuContent();
  ASSERT_TRUE(content.clearCacheAction);
  // The menu's action only starts the work and returns, so the test has to wait for the effects.
  content.clearCacheAction();
  // Both conditions are needed: isLoading is also false before the reload begins, so the request
  // count must have risen too.
  ASSERT_TRUE(settle(
      [&] { return server.requestsFor("POST", "/exec").size() > listsBefore && !model->loading().isLoading.peek(); }));
  EXPECT_EQ(run(session("a").syncEngine->client()->wipeGeneration()) - before, 1);
}

TEST_F(HomeFeedRowsSectionsTest, CommitDiffAndChatTabsFromOtherPanes) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  auto& tabs = model->workspace().tabs();
  // The git graph sits beside the selected chat, as when its pane is clicked.
  const Tab graph = feedtest::tabOf(TabKind::gitGraph, "dev", std::string("a"));
  Tab chatTab = feedtest::tabOf(TabKind::chat, "dev", std::string("a"));
  chatTab.conversationID = "c1";
  // The chat is the selected tab and the graph is not, so the diff is requested by a tab other
  // than the selected one.
  tabs.setTabs({chatTab, graph});
  tabs.setSelection(chatTab.id);

  // Alt places the diff in a split; the window's open place is unchanged afterwards.
  const OpenPlace before = tabs.openPlace;
  model->openCommitDiffTab(graph, std::string("/home/me/proj"), "abc123", std::nullopt,
                           TabActions::MouseEvent{.alt = true});
  EXPECT_EQ(tabs.openPlace, before);
  // Returns the first diff tab. That is unambiguous here, because the tabs are reset before the
  // second diff is opened.
  auto diffTab = [&]() -> std::optional<Tab> {
    for (const auto& tab : tabs.tabs()) {
      if (tab.kind == TabKind::diff) return tab;
    }
    return std::nullopt;
  };
  auto diff = diffTab();
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(diff->kind, TabKind::diff);
  // The title uses the last part of the folder: "/home/me/proj" gives "proj".
  EXPECT_EQ(diff->title, "Diff \u2014 proj");
  EXPECT_EQ(diff->diffCommit, std::optional<std::string>("abc123"));
  // The call passes no account; the diff takes it over from the graph tab.
  EXPECT_EQ(diff->accountID, std::optional<std::string>("a"));
  EXPECT_TRUE(tabs.split(diff->id).has_value()) << "Alt opens beside";

  // Without a folder the title names the VM; no modifier opens in the current tab.
  tabs.setTabs({graph});
  tabs.setSelection(graph.id);
  // The fourth argument is the other commit of the comparison and ends up in diffTo.
  model->openCommitDiffTab(graph, std::nullopt, "def456", std::string("abc123"), std::nullopt);
  diff = diffTab();
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(diff->title, "Diff \u2014 dev");
  EXPECT_EQ(diff->diffTo, std::optional<std::string>("abc123"));

  // The new chat becomes the selected tab and takes its VM and account from the graph tab it was
  // opened from.
  model->openChatTabBeside(graph, "c9", std::string("Fix it"));
  const auto chat = tabs.selectedTab();
  ASSERT_TRUE(chat.has_value());
  EXPECT_EQ(chat->kind, TabKind::chat);
  EXPECT_EQ(chat->conversationID, std::optional<std::string>("c9"));
  EXPECT_EQ(chat->vmName, "dev");
  EXPECT_EQ(chat->accountID, std::optional<std::string>("a"));
}

}  // namespace
