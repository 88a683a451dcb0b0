// Typing into the sidebar's search reuses what the last keystroke built: the last search's matches, the last list
// and the rows the list view shows. Whatever the sequence of texts (extended, shortened, replaced, cleared) and with
// VMs coming, going or changing between keystrokes, every step shows exactly the rows a full rebuild gives, both
// before the debounce applies the text and after.

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedSearchDebounce.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// One step of a case: a change to the loaded feed (optional), then the search text typed.
struct NarrowStep {
  std::string text;
  std::function<void(std::vector<RecentFeedItem>&)> change;
};

struct NarrowCase {
  const char* name;
  const char* mode;
  std::vector<NarrowStep> steps;
  std::function<void(HomeFeedModel&)> adjust = {};
};

// A VM row whose search texts are its name and its tags; `ago` seconds old (0: no activity yet).
RecentFeedItem narrowVM(const std::string& name, double ago, const std::string& tags = "") {
  RecentVM vm;
  vm.vmName = name;
  if (ago > 0) vm.lastActivityAt = platform::Scheduler::shared().nowWall().addingSeconds(-ago);
  vm.searchName = name;
  vm.searchKey = tags.empty() ? name : name + " " + tags;
  return RecentFeedItem::vm(vm);
}

RecentFeedItem narrowConv(const std::string& vm, const std::string& id, const std::string& title, double ago) {
  RecentConversation c;
  c.vmName = vm;
  c.conversationID = id;
  c.title = title;
  c.updatedAt = platform::Scheduler::shared().nowWall().addingSeconds(-ago);
  c.searchName = title;
  c.searchKey = title + " " + vm;
  return RecentFeedItem::conversation(c);
}

std::vector<VMListItem> narrowListed(const std::vector<RecentFeedItem>& items) {
  std::vector<VMListItem> vms;
  for (const auto& item : items) {
    if (const auto* vm = item.asVM()) {
      VMListItem listed;
      listed.vmName = vm->vmName;
      vms.push_back(listed);
    }
  }
  return vms;
}

// Each row as text: kind, identity, the item it shows and the marks it carries; a state row by its title.
std::vector<std::string> narrowRows(const SidebarListContent& content) {
  std::vector<std::string> out;
  for (const auto& row : content.rows) {
    std::string line = std::to_string(static_cast<int>(row.kind)) + " " + row.key;
    if (row.itemIndex >= 0) line += " item=" + sidebarItemKey(content.items()[static_cast<std::size_t>(row.itemIndex)]);
    if (row.firstConversation) line += " first";
    if (row.expandedCard) line += " card";
    if (row.kind == SidebarRow::Kind::state) line += " state=" + row.state->title + "/" + row.state->description;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> narrowIDs(const std::vector<RecentFeedItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(sidebarItemKey(item));
  return ids;
}

// The items of the list's feed rows, in order (no VM is expanded here, so these are the visible rows).
std::vector<std::string> narrowShownIDs(const SidebarListContent& content) {
  std::vector<std::string> ids;
  for (const auto& row : content.rows) {
    if (row.itemIndex >= 0) ids.push_back(sidebarItemKey(content.items()[static_cast<std::size_t>(row.itemIndex)]));
  }
  return ids;
}

// Each row's place in the list view as laid out now, and as laid out again asking every row for its height: a list
// laid out as rows of one height must stand where the row-by-row layout puts its rows.
std::pair<std::vector<QRect>, std::vector<QRect>> narrowRowPlaces(HomeFeedSidebarListView& list) {
  auto places = [&] {
    std::vector<QRect> out;
    for (int row = 0; row < list.listModel().rowCount(); ++row) {
      out.push_back(list.visualRect(list.listModel().index(row)));
    }
    return out;
  };
  const auto shown = places();
  const bool uniform = list.uniformItemSizes();
  list.setUniformItemSizes(false);
  list.doItemsLayout();
  const auto rowByRow = places();
  list.setUniformItemSizes(uniform);
  list.doItemsLayout();
  return {shown, rowByRow};
}

class HomeFeedSearchNarrowingTest : public feedtest::HomeFeedFixture {
 protected:
  void SetUp() override { signIn({"a"}, "a"); }

  // A feed model in `mode` with `items` loaded.
  std::unique_ptr<HomeFeedModel> loaded(const std::string& mode, const std::vector<RecentFeedItem>& items,
                                        const std::function<void(HomeFeedModel&)>& adjust = {}) {
    auto model = makeModel("a");
    model->sidebar().sceneModeRaw.set(mode);
    if (adjust) adjust(*model);
    model->applyFeed(narrowListed(items), items, {});
    model->loading().isLoading.set(false);
    return model;
  }

  // The rows built from scratch for the model's present state: a notified sort order drops every kept result (the
  // visible rows, the last search's matches, the last list), so nothing the keystrokes left behind is used.
  std::pair<std::vector<std::string>, std::vector<std::string>> rebuilt(HomeFeedModel& model) {
    model.sidebar().sortOrder.setAlways(model.sidebar().sortOrder.peek());
    return {narrowIDs(model.visibleFeed()), narrowRows(model.sidebarListContent())};
  }
};

}  // namespace

TEST_F(HomeFeedSearchNarrowingTest, EveryKeystrokeShowsWhatAFullRebuildShows) {
  // Names that sort apart in number order and by date; rows of one date keep the feed's order.
  const std::vector<RecentFeedItem> vms = {
      narrowVM("bulk-1", 50, "team-a"), narrowVM("bulk-10", 0, "team-b"), narrowVM("bulk-2", 5, "team-a"),
      narrowVM("bulk-19", 0, "team-a"), narrowVM("alpha", 20, "bulk team-c"),    narrowVM("beta-1", 0),
      narrowVM("bulk-100", 0),          narrowVM("web", 9, "team-b")};
  auto add = [](RecentFeedItem item) {
    return [item](std::vector<RecentFeedItem>& items) { items.insert(items.begin() + 1, item); };
  };
  auto remove = [](std::string name) {
    return [name](std::vector<RecentFeedItem>& items) {
      std::erase_if(items, [&](const RecentFeedItem& i) { return i.asVM() && i.asVM()->vmName == name; });
    };
  };
  auto retag = [](std::string name, std::string tags) {
    return [name, tags](std::vector<RecentFeedItem>& items) {
      for (auto& item : items) {
        if (item.asVM() && item.asVM()->vmName == name) item = narrowVM(name, 0, tags);
      }
    };
  };
  const std::vector<NarrowCase> cases = {
      {"extended key by key", "vms", {{"b"}, {"bu"}, {"bul"}, {"bulk"}, {"bulk-"}, {"bulk-1"}, {"bulk-19"}}},
      // "team" is in the tags only: the rows that matched "bulk" by name now match elsewhere, like "alpha" did, and
      // take their places among it by date.
      {"a second word changes the ranks", "vms", {{"bulk"}, {"bulk team"}, {"bulk team-a"}, {"bulk-1 team-a"}}},
      {"shortened", "vms", {{"bulk-19"}, {"bulk-1"}, {"bulk"}, {"b"}}},
      // Narrowed rows picked from the first search's list, re-ranked by a second word, then narrowed again.
      {"narrowed, re-ranked and narrowed again",
       "vms",
       {{"b"}, {"bulk-1"}, {"bulk-1 t"}, {"bulk-1 te"}, {"bulk-19 te"}, {"bulk-1 te"}}},
      {"replaced", "vms", {{"alpha"}, {"beta"}, {"zzz"}, {"web"}, {"a"}}},
      {"cleared and typed again", "vms", {{"bul"}, {""}, {"bul"}, {"bulk-1"}, {""}}},
      {"a VM added between keystrokes",
       "vms",
       {{"bu"}, {"bul", add(narrowVM("bulk-77", 1))}, {"bulk", add(narrowVM("bulk-3", 0))}, {"bulk-7"}}},
      {"a VM removed between keystrokes",
       "vms",
       {{"bulk"}, {"bulk-1", remove("bulk-1")}, {"bulk-10", remove("bulk-10")}, {"bulk-1"}}},
      {"a VM's tags change between keystrokes",
       "vms",
       {{"team"}, {"team-", retag("web", "ops")}, {"team-b", retag("bulk-2", "team-b")}, {"team"}}},
      {"no match, then a match", "vms", {{"bulk-9"}, {"bulk-99"}, {"bulk-9"}, {"bulk"}}},
      {"conversations",
       "conversations",
       {{"f"}, {"fi"}, {"fix"}, {"fix b", add(narrowConv("bulk-2", "c9", "fix the bulk import", 3))}, {"fix"}, {""}}},
      // A creating VM's row (of its own height) above the searched rows.
      {"a creating VM above the rows",
       "vms",
       {{"b"}, {"bulk"}, {"bulk-1"}, {""}},
       [](HomeFeedModel& m) { m.actions().creatingVMNames.set({"bulk-new"}); }},
      // Tag groups (headers of their own height) while the field is blank, plain rows while searching.
      {"tag groups when the search is cleared",
       "vms",
       {{"bul"}, {""}, {"bulk-1"}, {""}},
       [](HomeFeedModel& m) { m.sidebar().groupByTags.set(true); }},
      // A pinned assistant leaves the list only while the field is blank, whatever the debounce has applied.
      {"a pinned assistant",
       "conversations",
       {{"n"}, {""}, {"no"}, {"not"}, {""}},
       [](HomeFeedModel& m) {
         m.loading().assistants.set({AssistantPin{"a", *narrowConv("alpha", "c4", "notes", 2).asConversation()}});
       }},
  };

  for (const auto& c : cases) {
    std::vector<RecentFeedItem> items = vms;
    if (std::string(c.mode) == "conversations") {
      items.push_back(narrowConv("bulk-1", "c1", "fix the build", 10));
      items.push_back(narrowConv("bulk-1", "c2", "first steps", 30));
      items.push_back(narrowConv("web", "c3", "fix styles", 10));
      items.push_back(narrowConv("alpha", "c4", "notes", 2));
    }
    auto model = loaded(c.mode, items, c.adjust);
    HomeFeedSidebarView view(*model);
    view.resize(300, 600);
    view.show();
    vs.pump();

    for (const auto& step : c.steps) {
      const std::string where = std::string(c.name) + ", \"" + step.text + "\"";
      if (step.change) {
        step.change(items);
        model->applyFeed(narrowListed(items), items, {});
        vs.pump();
      }
      // The key is typed: until the debounce applies it, the rows stay those of the applied text.
      model->setSearchQuery(step.text);
      vs.pump();
      const auto typedIDs = narrowIDs(model->visibleFeed());
      const auto typedShown = narrowRows(view.list()->listModel().content());
      const auto typedShownIDs = narrowShownIDs(view.list()->listModel().content());
      auto expected = rebuilt(*model);
      EXPECT_EQ(typedIDs, expected.first) << where << " (typed)";
      EXPECT_EQ(typedShownIDs, expected.first) << where << " (typed)";
      EXPECT_EQ(typedShown, expected.second) << where << " (typed)";
      vs.pump();

      vs.advance(HomeFeedSearchDebounce::kDelaySeconds);
      vs.pump();
      ASSERT_EQ(model->sidebar().debouncedSearchQuery.peek(), step.text) << where;
      const auto ids = narrowIDs(model->visibleFeed());
      const auto listed = narrowRows(model->sidebarListContent());
      const auto shown = narrowRows(view.list()->listModel().content());
      const auto shownIDs = narrowShownIDs(view.list()->listModel().content());
      expected = rebuilt(*model);
      EXPECT_EQ(ids, expected.first) << where;
      EXPECT_EQ(shownIDs, expected.first) << where << " (shown)";
      EXPECT_EQ(listed, expected.second) << where;
      EXPECT_EQ(shown, expected.second) << where << " (shown)";
      const auto [places, rowByRow] = narrowRowPlaces(*view.list());
      EXPECT_EQ(places, rowByRow) << where << " (row places)";
      vs.pump();
    }
  }
}

TEST_F(HomeFeedSearchNarrowingTest, AnUnchangedListIsHandedOutAgainAndAnyInputRebuildsIt) {
  std::vector<RecentFeedItem> items = {narrowVM("bulk-1", 5), narrowVM("bulk-2", 0), narrowVM("web", 0)};
  auto model = loaded("vms", items);
  model->setSearchQuery("bulk");
  vs.advance(HomeFeedSearchDebounce::kDelaySeconds);
  const auto first = model->sidebarList();
  ASSERT_EQ(first->rows.size(), 2u);

  // A keystroke the debounce has not applied, and a longer text matching the same rows: the same list.
  model->setSearchQuery("bulk-");
  EXPECT_EQ(model->sidebarList(), first);
  vs.advance(HomeFeedSearchDebounce::kDelaySeconds);
  EXPECT_EQ(model->sidebarList(), first);

  // Any input of the rows builds them again.
  const std::vector<std::function<void()>> changes = {
      [&] {
        model->loading().vmChatsStep.set({{"bulk-1", 1}});
      },
      // The VM rows are expanded; then only the chats under one change: it shows its archived chats.
      [&] { model->storedDefaults().setVMChatsExpandedByDefault(true); },
      [&] {
        model->loading().vmArchivedChats.set(
            {{"bulk-1", {*narrowConv("bulk-1", "c8", "old notes", 40).asConversation()}}});
        model->storedDefaults().setVMsShowingArchived("bulk-1");
      },
      [&] { model->actions().creatingVMNames.set({"bulk-new"}); },
      [&] {
        items.push_back(narrowVM("bulk-3", 0));
        model->applyFeed(narrowListed(items), items, {});
      },
      [&] {
        model->setSearchQuery("bulk-1");
        vs.advance(HomeFeedSearchDebounce::kDelaySeconds);
      },
  };
  auto last = first;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    const auto next = model->sidebarList();
    EXPECT_NE(next, last) << "change " << i;
    last = next;
  }
  EXPECT_EQ(narrowRows(*last), (std::vector<std::string>{"2 creating:bulk-new", "4 vm:bulk-1 item=vm:bulk-1",
                                                          "5 vmchat:bulk-1|c8"}));
}

TEST_F(HomeFeedSearchNarrowingTest, ASearchMatchingEveryRowInItsPlaceSharesTheShownRows) {
  // Newest first both unsearched and searched: "bulk" matches every row by name, in the order shown.
  auto model = loaded("vms", {narrowVM("bulk-1", 5), narrowVM("bulk-2", 60), narrowVM("bulk-3", 90)});
  const auto unsearched = model->visibleFeedRows();
  model->setSearchQuery("bulk");
  vs.advance(HomeFeedSearchDebounce::kDelaySeconds);
  EXPECT_EQ(model->visibleFeedRows(), unsearched);

  // A match in another order, or of fewer rows, is a list of its own.
  model->setSearchQuery("bulk-2");
  vs.advance(HomeFeedSearchDebounce::kDelaySeconds);
  EXPECT_EQ(narrowIDs(*model->visibleFeedRows()), (std::vector<std::string>{"vm:bulk-2"}));
  EXPECT_EQ(narrowIDs(*unsearched), (std::vector<std::string>{"vm:bulk-1", "vm:bulk-2", "vm:bulk-3"}));
}

TEST_F(HomeFeedSearchNarrowingTest, ANarrowingSearchPicksRowsOfTheFirstSearchsListWithoutCopyingThem) {
  auto model = loaded("vms", {narrowVM("bulk-1", 5), narrowVM("bulk-10", 60), narrowVM("bulk-2", 90),
                              narrowVM("web", 0), narrowVM("bulk-19", 0)});
  HomeFeedSidebarView view(*model);
  view.resize(300, 600);
  view.show();
  auto type = [&](const std::string& text) {
    model->setSearchQuery(text);
    vs.advance(HomeFeedSearchDebounce::kDelaySeconds);
    vs.pump();
  };
  type("bulk");
  const auto searched = model->visibleFeedRowSet();
  ASSERT_EQ(searched.size(), 4u);
  type("bulk-1");
  const auto narrowed = model->visibleFeedRowSet();
  type("bulk-19");
  const auto again = model->visibleFeedRowSet();

  // One list for the three searches: the narrower ones pick rows of it.
  EXPECT_EQ(narrowed.list, searched.list);
  EXPECT_EQ(again.list, searched.list);
  ASSERT_TRUE(narrowed.picks && again.picks);
  // Newest first; a VM with no activity yet last.
  EXPECT_EQ(narrowIDs(*narrowed.rows()), (std::vector<std::string>{"vm:bulk-1", "vm:bulk-10", "vm:bulk-19"}));
  EXPECT_EQ(narrowIDs(*model->visibleFeedRows()), (std::vector<std::string>{"vm:bulk-19"}));
  // The list view shows the picked rows and holds the same list.
  const auto& content = view.list()->listModel().content();
  EXPECT_EQ(content.itemList, searched.list);
  EXPECT_EQ(narrowShownIDs(content), (std::vector<std::string>{"vm:bulk-19"}));

  // A wider search builds a list of its own again.
  type("bulk-");
  EXPECT_NE(model->visibleFeedRowSet().list, searched.list);
  EXPECT_EQ(narrowIDs(model->visibleFeed()),
            (std::vector<std::string>{"vm:bulk-1", "vm:bulk-10", "vm:bulk-2", "vm:bulk-19"}));
}

TEST_F(HomeFeedSearchNarrowingTest, TheListViewKeepsItsRowsForTheSameContentAndTakesANewOne) {
  std::vector<RecentFeedItem> items = {narrowVM("bulk-1", 5), narrowVM("bulk-2", 0), narrowVM("web", 0)};
  auto model = loaded("vms", items);
  HomeFeedSidebarListView list(vs);
  list.resize(300, 400);
  list.show();
  list.setContent(model->sidebarList());
  int resets = 0;
  QObject::connect(&list.listModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });

  // The keyboard row stays where it was when the same list comes again.
  list.setFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&list, &down);
  const int keyboardRow = list.keyboardRow();
  ASSERT_GE(keyboardRow, 0);
  list.setContent(model->sidebarList());
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(list.keyboardRow(), keyboardRow);

  model->setSearchQuery("web");
  vs.advance(HomeFeedSearchDebounce::kDelaySeconds);
  list.setContent(model->sidebarList());
  EXPECT_EQ(resets, 1);
  ASSERT_EQ(list.listModel().rowCount(), 1);
  EXPECT_EQ(list.listModel().rowAt(0)->key, "vm:web");
}
