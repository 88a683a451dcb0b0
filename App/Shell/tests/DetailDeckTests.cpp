/*
 * Checks how a deck of detail pages chooses page keys, keeps pages for reuse and drops them when a
 * limit, a closed tab or memory pressure calls for it, and how the memory pressure source reads
 * and rates its file. Requests go in through showPage, show or mount, and the outcome is read back
 * from the entries, the recency list, the slots' active and beside flags, and the evictions and
 * log lines the fixture records. A virtual scheduler is installed before the fixture's deck is
 * built, so the polling tests move time by hand. Tests that count pages build a separate deck per
 * table row, so one row's pages cannot affect the next.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "App/Shell/DetailDeck.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::DetailDeck;
using orvek::OpenedVMTarget;

// The defaults matter: a target without a conversation stays on the tab's current page, while a
// named one may bring back a kept page or open another.
OpenedVMTarget deckTarget(const std::string& vm, std::optional<std::string> conversation = std::nullopt,
                          std::optional<std::string> draft = std::nullopt) {
  OpenedVMTarget target;
  target.vmName = vm;
  target.conversationID = std::move(conversation);
  target.draft = std::move(draft);
  return target;
}

// A deck whose evictions and switch lines are recorded.
class DetailDeckTest : public ::testing::Test {
 protected:
  // The callbacks write into members of this fixture, so a test can check both that a page was
  // evicted and which target it held at that moment.
  DetailDeckTest() : installed_(clock_) {
    deck_.onEvict = [this](const std::string& id, const OpenedVMTarget& target) { evicted_.emplace_back(id, target); };
    deck_.logSwitch = [this](const std::string& line) { lines_.push_back(line); };
  }

  // Lists ids in the deck's entry order, which is separate from the order of use that recency()
  // gives.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : deck_.entries()) out.push_back(e.id);
    return out;
  }
  bool has(const std::string& id) const { return deck_.entry(id) != nullptr; }

  // Members are built in declaration order: the clock must exist before installed_ takes it, and
  // both come before the deck.
  platform::VirtualScheduler clock_;
  platform::ScopedScheduler installed_;
  DetailDeck deck_;
  std::vector<std::pair<std::string, OpenedVMTarget>> evicted_;
  std::vector<std::string> lines_;
  const QUuid tab_ = QUuid::createUuid();
  // Derived from tab_, so it has to stay declared after it.
  const std::string tabID_ = DetailDeck::tabKey(tab_);
};

TEST_F(DetailDeckTest, KeysAndSharedIds) {
  struct Case {
    std::string key;
    std::string vm;
    std::string id;
    bool shared;
  };
  // A bare shared key gets the VM appended, so "shared" with "alpha" gives "shared|alpha". A key
  // that already names a VM keeps it even when the argument differs, as in the "beta" row.
  // "sharedx" shows that merely starting with the word does not make a page shared.
  const std::vector<Case> cases = {
      {"shared", "alpha", "shared|alpha", true},
      {"shared.split", "alpha", "shared.split|alpha", true},
      {"shared|alpha", "beta", "shared|alpha", true},
      {"shared.split|alpha", "alpha", "shared.split|alpha", true},
      {"ABC", "alpha", "ABC", false},
      {"sharedx", "alpha", "sharedx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetailDeck::entryID(c.key, c.vm), c.id) << c.key;
    EXPECT_EQ(DetailDeck::isShared(DetailDeck::entryID(c.key, c.vm)), c.shared) << c.key;
  }
  // 36 characters are 32 hex digits and 4 hyphens, so the key carries no braces; the next check
  // requires upper case.
  EXPECT_EQ(tabID_.size(), 36u);
  EXPECT_EQ(tabID_, QString::fromStdString(tabID_).toUpper().toStdString());
}

TEST_F(DetailDeckTest, FirstPageOfATabIsKeyedByTheTabAndLogsNoPreviousPage) {
  // The result tells whether a kept page was brought back, so a first page gives false.
  EXPECT_FALSE(deck_.showPage(deckTarget("alpha", "A"), tab_));
  ASSERT_EQ(ids(), std::vector<std::string>{tabID_});
  EXPECT_EQ(deck_.page(tab_), tabID_);
  EXPECT_EQ(deck_.recency().back(), tabID_);
  const auto& slot = deck_.entries().front().slot;
  EXPECT_TRUE(slot->isActive.peek());
  EXPECT_EQ(slot->tabID(), tabID_);
  EXPECT_EQ(deck_.activeSlot(), slot);
  ASSERT_EQ(lines_.size(), 1u);
  // The line shortens ids: substr(0, 8) is the first group of the UUID, and substr(24) the last 12
  // digits, after 8+4+4+4 digits and 4 hyphens.
  EXPECT_EQ(lines_[0], "deck page conv=A tab=" + tabID_.substr(0, 8) + " key=" + tabID_.substr(24) +
                           " kept=false was=none");
  // The counter has moved on although the first page took the plain tab key without a number, so
  // the tab's next page ends in "#1".
  EXPECT_EQ(deck_.nextPage(), 1);
}

TEST_F(DetailDeckTest, ReturningToAConversationReactivatesItsKeptPage) {
  deck_.showPage(deckTarget("alpha", "A"), tab_);
  EXPECT_FALSE(deck_.showPage(deckTarget("alpha", "B"), tab_));
  const auto second = tabID_ + "#1";
  EXPECT_EQ(ids(), (std::vector<std::string>{tabID_, second}));
  // The previous page is logged with its conversation, and this part must end the line because the
  // substring runs to its end.
  EXPECT_EQ(lines_[1].substr(lines_[1].find(" was=")), " was=" + tabID_.substr(24) + " showing A");
  EXPECT_TRUE(deck_.showPage(deckTarget("alpha", "A"), tab_));
  EXPECT_EQ(ids().size(), 2u);
  EXPECT_EQ(deck_.activeSlot()->id(), tabID_);
  EXPECT_FALSE(deck_.entry(second)->slot->isActive.peek());
  // The conversation a page really shows wins over its target.
  deck_.shownConversation = [&](const std::string& id, const OpenedVMTarget&) -> std::optional<std::string> {
    // The second page was opened for B. Once it reports C, a request for C must reactivate it
    // instead of opening a third page.
    return id == second ? std::optional<std::string>("C") : std::nullopt;
  };
  EXPECT_TRUE(deck_.showPage(deckTarget("alpha", "C"), tab_));
  EXPECT_EQ(deck_.activeSlot()->id(), second);
}

TEST_F(DetailDeckTest, TargetsWithoutConversationOrWithDraftReuseTheCurrentPage) {
  deck_.showPage(deckTarget("alpha", "A"), tab_);
  const auto slot = deck_.activeSlot();
  deck_.showPage(deckTarget("alpha"), tab_);
  EXPECT_EQ(ids(), std::vector<std::string>{tabID_});
  // The same slot object must survive, not just the same id, since whatever is attached to the
  // slot would otherwise be lost.
  EXPECT_EQ(deck_.activeSlot(), slot);
  EXPECT_TRUE(evicted_.empty());
  // Another VM in place: the old page's model is released first.
  deck_.showPage(deckTarget("beta"), tab_);
  ASSERT_EQ(evicted_.size(), 1u);
  EXPECT_EQ(evicted_[0].first, tabID_);
  // The callback gets the target being replaced, "alpha", while the entry itself already holds
  // "beta" under the same id.
  EXPECT_EQ(evicted_[0].second.vmName, "alpha");
  EXPECT_EQ(deck_.entries().front().target.vmName, "beta");

  // A page that shows no conversation yet is reused; a draft is never matched to a kept page.
  deck_.showPage(deckTarget("beta", "X"), tab_);
  // The page had no conversation, so X fills it in place. Y then finds it occupied and opens a
  // second page, and X with a draft opens a third even though a page for X is kept.
  EXPECT_EQ(ids(), std::vector<std::string>{tabID_});
  deck_.showPage(deckTarget("beta", "Y"), tab_);
  EXPECT_EQ(ids().size(), 2u);
  EXPECT_FALSE(deck_.showPage(deckTarget("beta", "X", "draft"), tab_));
  EXPECT_EQ(ids().size(), 3u);
}

TEST_F(DetailDeckTest, TwelvePagesOfATabRecycleTheLeastRecentOneOutsideTheSplit) {
  struct Case {
    const char* name;
    int pages;
    bool splitOnOldest;
    bool grows;
  };
  const std::vector<Case> cases = {
      {"eleven pages grow", 11, false, true},
      {"twelve pages recycle the oldest", 12, false, false},
      {"the oldest sits in a pane", 12, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DetailDeck deck;
    deck.logSwitch = [](const std::string&) {};
    const auto tab = QUuid::createUuid();
    const auto id = DetailDeck::tabKey(tab);
    // Every conversation differs, so each call adds a page, and c0 ends up at the front of the
    // recency list.
    for (int i = 0; i < c.pages; ++i) deck.showPage(deckTarget("vm", "c" + std::to_string(i)), tab);
    ASSERT_EQ(deck.entries().size(), static_cast<std::size_t>(c.pages));
    const auto oldest = deck.recency().front();
    const auto secondOldest = deck.recency()[1];
    if (c.splitOnOldest) {
      // The split holds the oldest and the newest page, which makes the second oldest the first
      // one free to be recycled.
      deck.setSplit(DetailDeck::Split{DetailDeck::Pane::detail(oldest), DetailDeck::Pane::detail(deck.recency().back()),
                                      0.5, false});
    }
    const auto key = deck.pageKey(deckTarget("vm", "new"), id);
    // A recycled key belongs to an existing page, yet kept is still false, because that page shows
    // another conversation.
    EXPECT_FALSE(key.kept);
    if (c.grows) {
      // pageKey only picks a key; a new one has no entry until a page is shown under it.
      EXPECT_FALSE(deck.entry(key.key));
    } else {
      EXPECT_EQ(key.key, c.splitOnOldest ? secondOldest : oldest);
    }
  }
}

// The counter is shared by all tabs and advances on every call, also when no number is used: "T"
// takes 0, "T#1" takes 1, "U" takes 2, so the next page of T is "T#3".
TEST_F(DetailDeckTest, NewPageKeysAreNeverHandedOutTwice) {
  EXPECT_EQ(deck_.newPageKey("T"), "T");
  EXPECT_EQ(deck_.nextPage(), 1);
  deck_.show(deckTarget("vm", "A"), "T", std::string("T"));
  EXPECT_EQ(deck_.newPageKey("T"), "T#1");
  EXPECT_EQ(deck_.newPageKey("U"), "U");
  EXPECT_EQ(deck_.newPageKey("T"), "T#3");
}

TEST_F(DetailDeckTest, SharedPagesPerVmHaveNoTab) {
  deck_.show(deckTarget("alpha"), "shared", std::nullopt);
  deck_.show(deckTarget("alpha"), "shared.split", std::nullopt);
  // The full id reaches the entry the first call made, so the list stays at two pages.
  deck_.show(deckTarget("alpha"), "shared|alpha", std::nullopt);
  EXPECT_EQ(ids(), (std::vector<std::string>{"shared|alpha", "shared.split|alpha"}));
  EXPECT_FALSE(deck_.entries().front().slot->tabID().has_value());
  EXPECT_TRUE(deck_.currentPages().empty());
  EXPECT_EQ(deck_.activeSlot()->id(), "shared|alpha");
  // Without a target only the focus goes.
  const auto slot = deck_.activeSlot();
  deck_.show(std::nullopt, "shared", std::nullopt);
  EXPECT_EQ(deck_.activeSlot(), nullptr);
  EXPECT_FALSE(slot->isActive.peek());
  EXPECT_EQ(ids().size(), 2u);
}

TEST_F(DetailDeckTest, MountingKeepsFocusAndMarksTheOtherPaneBeside) {
  deck_.show(deckTarget("alpha", "A"), "L", std::string("L"));
  const auto left = deck_.activeSlot();
  deck_.show(deckTarget("alpha", "B"), "X", std::string("X"));
  deck_.mount(deckTarget("alpha", "C"), "R", std::string("R"));
  EXPECT_EQ(deck_.activeSlot()->id(), "X");
  // A mounted page is placed just behind the focused one, so X stays last as the most recent.
  EXPECT_EQ(deck_.recency(), (std::vector<std::string>{"L", "R", "X"}));
  deck_.show(deckTarget("alpha", "A"), "L", std::string("L"));
  deck_.setSplit(DetailDeck::Split{DetailDeck::Pane::detail("L"), DetailDeck::Pane::detail("R"), 0.5, true});
  const auto* right = deck_.entry("R");
  EXPECT_TRUE(right->slot->isBeside.peek());
  EXPECT_FALSE(left->isBeside.peek());

  // An equal split notifies nobody and changes no flag.
  bool told = false;
  // The first function reads the split to register interest in it; the second would run on a
  // change.
  platform::withObservationTracking([&] { return deck_.split(); }, [&] { told = true; });
  deck_.setSplit(DetailDeck::Split{DetailDeck::Pane::detail("L"), DetailDeck::Pane::detail("R"), 0.5, true});
  EXPECT_FALSE(told);
  EXPECT_TRUE(right->slot->isBeside.peek());

  // Focus moves within the split, so the two beside flags swap: the pane without focus is the one
  // marked.
  deck_.activate(right->slot);
  EXPECT_FALSE(right->slot->isBeside.peek());
  EXPECT_TRUE(left->isBeside.peek());
  EXPECT_EQ(deck_.splitPageKeys(), (std::set<std::string>{"L", "R"}));
}

// ---- Pruning, retention and memory pressure ----

TEST_F(DetailDeckTest, PruningKeepsThirtyTwoTabPagesAndEightSharedPages) {
  struct Case {
    const char* name;
    int tabPages;
    int sharedPages;
    std::size_t evictedTab;
    // Counted apart from evictedTab because dropping a shared page does not call onEvict.
    std::size_t evictedShared;
  };
  // The focused page is not counted, so each row has one page more than its name says. With 34 tab
  // pages, T33 has focus, 33 can go, the limit is 32, and T0 is dropped.
  const std::vector<Case> cases = {
      {"32 evictable tab pages stay", 33, 0, 0, 0},
      {"33 evictable tab pages lose one", 34, 0, 1, 0},
      {"8 shared pages stay", 0, 9, 0, 0},
      {"9 shared pages lose one, silently", 0, 10, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DetailDeck deck;
    std::vector<std::string> evicted;
    deck.onEvict = [&](const std::string& id, const OpenedVMTarget&) { evicted.push_back(id); };
    // Each page in a tab of its own (shown last, so it is the focused page and never counted).
    for (int i = 0; i < c.tabPages; ++i) {
      const auto key = "T" + std::to_string(i);
      deck.show(deckTarget("vm", key), key, key);
    }
    for (int i = 0; i < c.sharedPages; ++i) deck.show(deckTarget("vm" + std::to_string(i)), "shared", std::nullopt);
    // The tabs' current pages are not protected by default (no recording in progress).
    EXPECT_EQ(evicted.size(), c.evictedTab);
    const auto total = static_cast<std::size_t>(c.tabPages + c.sharedPages);
    // Shared evictions show up only here, as a smaller total: 10 pages less 1 leave 9.
    EXPECT_EQ(deck.entries().size(), total - c.evictedTab - c.evictedShared);
    if (c.evictedTab) {
      EXPECT_EQ(evicted.front(), "T0");
    }
    if (c.evictedShared) {
      EXPECT_FALSE(deck.entry("shared|vm0"));
    }
    if (c.evictedTab) {
      // Evicting a page must also clear its tab's current page and its place in the recency list,
      // or both would name a page that no longer exists.
      EXPECT_FALSE(deck.currentPages().contains("T0"));
      EXPECT_EQ(std::count(deck.recency().begin(), deck.recency().end(), "T0"), 0);
    }
  }
}

TEST_F(DetailDeckTest, ProtectedCurrentPagesAndSplitPagesSurvivePruning) {
  deck_.keepsMounted = [](const std::string& tab) { return tab == "T0"; };
  // 36 pages: T0 protected, T1 in a pane, T35 focused, T2..T34 (33) evictable.
  for (int i = 0; i < 36; ++i) {
    const auto key = "T" + std::to_string(i);
    deck_.show(deckTarget("vm", key), key, key);
    if (i == 1) {
      // The other pane is an overlay, so T1 is the one detail page this split protects.
      deck_.setSplit(DetailDeck::Split{DetailDeck::Pane::detail("T1"), DetailDeck::Pane::overlay(QUuid::createUuid()),
                                       0.5, false});
    }
  }
  EXPECT_TRUE(has("T0"));
  EXPECT_TRUE(has("T1"));
  // T2 is the oldest page without protection. It goes when T35 is shown, since only then do T2 to
  // T34 make 33, one above the limit.
  EXPECT_FALSE(has("T2"));
  ASSERT_EQ(evicted_.size(), 1u);
  EXPECT_EQ(evicted_[0].first, "T2");
  EXPECT_EQ(evicted_[0].second.conversationID, "T2");
  EXPECT_FALSE(deck_.entry("T3")->slot->isActive.peek());
}

TEST_F(DetailDeckTest, RetainDropsPagesOfClosedTabsAndSharedPagesOfVmsWithoutToolTabs) {
  const auto a = QUuid::createUuid();
  const auto b = QUuid::createUuid();
  deck_.showPage(deckTarget("alpha", "A"), a);
  deck_.showPage(deckTarget("alpha", "B"), b);
  deck_.show(deckTarget("alpha"), "shared", std::nullopt);
  deck_.show(deckTarget("beta"), "shared.split", std::nullopt);
  deck_.show(deckTarget("gamma"), "shared", std::nullopt);

  // Without a VM set every shared page stays.
  deck_.retain({a}, std::nullopt);
  EXPECT_FALSE(has(DetailDeck::tabKey(b)));
  EXPECT_TRUE(has("shared|alpha"));
  EXPECT_TRUE(has("shared.split|beta"));
  // The one eviction is the page of tab b; the shared pages dropped further down leave this count
  // unchanged.
  ASSERT_EQ(evicted_.size(), 1u);

  // With a VM set the shared pages of other VMs go, but never the focused page.
  deck_.retain({a}, std::set<std::string>{"alpha"});
  EXPECT_TRUE(has("shared|alpha"));
  EXPECT_FALSE(has("shared.split|beta"));
  EXPECT_TRUE(has("shared|gamma"));
  EXPECT_EQ(evicted_.size(), 1u);

  // Closing the focused tab keeps its page until another page has focus.
  deck_.showPage(deckTarget("alpha", "A"), a);
  deck_.retain({}, std::set<std::string>{});
  EXPECT_TRUE(has(DetailDeck::tabKey(a)));
  EXPECT_FALSE(has("shared|alpha"));
  deck_.show(deckTarget("delta"), "shared", std::nullopt);
  // Focus is now on the delta page, so the page of the closed tab loses its last protection.
  deck_.retain({}, std::set<std::string>{"delta"});
  EXPECT_FALSE(has(DetailDeck::tabKey(a)));
  EXPECT_EQ(ids(), std::vector<std::string>{"shared|delta"});
}

TEST_F(DetailDeckTest, MemoryPressureKeepsTheFocusedPageTheSplitAndCurrentPages) {
  orvek::MemoryPressure source("/nonexistent/pressure", platform::seconds(5));
  int relieved = 0;
  deck_.onMemoryPressure = [&] { ++relieved; };
  deck_.startObservingMemoryPressure(source);
  deck_.startObservingMemoryPressure(source);
  // Observing the same source twice must register one handler, or every event would be handled
  // twice.
  EXPECT_EQ(source.handlerCount(), 1u);

  // Only the focused page: nothing goes, and the pane controller is still told.
  deck_.showPage(deckTarget("alpha", "A"), tab_);
  source.trigger(orvek::MemoryPressure::Level::warning);
  clock_.runUntilIdle();
  EXPECT_EQ(relieved, 1);
  EXPECT_EQ(ids().size(), 1u);

  const auto other = QUuid::createUuid();
  deck_.showPage(deckTarget("alpha", "B"), tab_);   // tab page that is no longer current
  deck_.showPage(deckTarget("alpha", "C"), other);  // other tab's current page
  deck_.show(deckTarget("alpha"), "shared", std::nullopt);
  deck_.show(deckTarget("beta"), "shared", std::nullopt);
  deck_.setSplit(DetailDeck::Split{DetailDeck::Pane::detail("shared|alpha"),
                                   DetailDeck::Pane::detail("shared|beta"), 0.5, false});
  // Here a tab's current page is kept without keepsMounted, unlike in pruning. Of the five pages
  // only the first page of tab_ goes: it is neither current, focused nor in the split.
  source.trigger(orvek::MemoryPressure::Level::critical);
  clock_.runUntilIdle();
  EXPECT_EQ(relieved, 2);
  EXPECT_FALSE(has(tabID_));
  EXPECT_TRUE(has(tabID_ + "#1"));
  EXPECT_TRUE(has(DetailDeck::tabKey(other)));
  EXPECT_TRUE(has("shared|alpha"));
  EXPECT_TRUE(has("shared|beta"));

  // After the deck is gone its handler is removed.
  {
    DetailDeck gone;
    gone.startObservingMemoryPressure(source);
    EXPECT_EQ(source.handlerCount(), 2u);
  }
  EXPECT_EQ(source.handlerCount(), 1u);
}

TEST_F(DetailDeckTest, ThePressureFileIsReadOnTheClockAndRisesAreReported) {
  testsupport::TempDir dir;
  const auto file = dir.writeFile("memory", "some avg10=0.00 avg60=0 avg300=0 total=0\n");
  orvek::MemoryPressure source(file, platform::seconds(5));
  std::vector<orvek::MemoryPressure::Level> events;
  auto subscription = source.subscribe([&](orvek::MemoryPressure::Level level) { events.push_back(level); });
  const auto write = [&](const char* text) { dir.writeFile("memory", text); };
  // Each step of 5 seconds matches the polling interval, so every version of the file is read
  // once.
  clock_.advance(5.0);
  EXPECT_TRUE(events.empty());
  write("some avg10=15.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
  clock_.advance(5.0);
  write("some avg10=16.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
  clock_.advance(5.0);  // still a warning: no second event
  write("some avg10=50.00 avg60=0 avg300=0 total=0\nfull avg10=20.00 avg60=0 avg300=0 total=0\n");
  clock_.advance(5.0);
  write("some avg10=1.00 avg60=0 avg300=0 total=0\n");
  clock_.advance(5.0);
  write("some avg10=15.00 avg60=0 avg300=0 total=0\n");
  clock_.advance(5.0);
  // Only a rise is reported. The fall to 1.00 gives no event but resets the level, so the
  // following 15.00 counts as a new warning.
  EXPECT_EQ(events, (std::vector<orvek::MemoryPressure::Level>{orvek::MemoryPressure::Level::warning,
                                                               orvek::MemoryPressure::Level::critical,
                                                               orvek::MemoryPressure::Level::warning}));
  subscription.reset();
  EXPECT_EQ(source.handlerCount(), 0u);
  // With the last subscriber gone the polling timer must stop as well.
  EXPECT_EQ(clock_.pendingTimerCount(), 0u);
}

TEST(MemoryPressureReadings, ParsesThePressureFileAndClassifiesIt) {
  using orvek::MemoryPressure;
  struct Case {
    const char* text;
    std::optional<MemoryPressure::Reading> reading;
    MemoryPressure::Level level;
  };
  // A reading is the avg10 value of the "some" and "full" lines. A missing "full" line counts as
  // 0, but without a usable "some" value there is no reading: text, nan, 1e308, a negative number
  // and an empty value are all refused.
  const std::vector<Case> cases = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       MemoryPressure::Reading{0, 0}, MemoryPressure::Level::normal},
      {"some avg10=12.50 avg60=3.00 avg300=1.00 total=99\nfull avg10=2.00 avg60=0 avg300=0 total=5\n",
       MemoryPressure::Reading{12.5, 2}, MemoryPressure::Level::warning},
      {"some avg10=40.00 avg60=3.00 avg300=1.00 total=99\nfull avg10=10.00 avg60=0 avg300=0 total=5",
       MemoryPressure::Reading{40, 10}, MemoryPressure::Level::critical},
      {"some avg10=11.00 avg60=0 avg300=0 total=1\n", MemoryPressure::Reading{11, 0}, MemoryPressure::Level::warning},
      {"", std::nullopt, MemoryPressure::Level::normal},
      {"some avg10=abc avg60=0\n", std::nullopt, MemoryPressure::Level::normal},
      {"some avg10=nan\n", std::nullopt, MemoryPressure::Level::normal},
      {"some avg10=1e308\n", std::nullopt, MemoryPressure::Level::normal},
      {"some avg10=-1\n", std::nullopt, MemoryPressure::Level::normal},
      {"full avg10=50\n", std::nullopt, MemoryPressure::Level::normal},
      {"some avg60=1 avg10=\n", std::nullopt, MemoryPressure::Level::normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reading = MemoryPressure::parse(c.text);
    EXPECT_EQ(reading, c.reading);
    // The level is compared only when there is a reading, so the level in the rows without one is
    // not checked.
    if (reading) {
      EXPECT_EQ(MemoryPressure::classify(*reading), c.level);
    }
  }
}

}  // namespace
