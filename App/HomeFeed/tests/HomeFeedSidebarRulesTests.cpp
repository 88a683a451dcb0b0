/*
 * Checks the sidebar's decision rules with plain values, without building a widget: search prompt
 * and chips, the choice of empty state, labels of accounts that failed to refresh, chat limits and
 * where a click opens. Most of the work is in tables whose rows pair inputs with the expected
 * result, with extra checks for fields a table leaves out. The tests share no state, so each can
 * run alone.
 */
#include <gtest/gtest.h>

#include "App/HomeFeed/HomeFeedSidebarRules.h"

namespace orvek {
namespace {

using Filter = ConversationActivityFilter;

TEST(HomeFeedSidebarSearchRules, PromptCountsListedVMsAndHidesSharedOnes) {
  struct Case {
    bool conversations;
    std::int64_t total;
    std::int64_t shared;
    bool showShared;
    const char* prompt;
  };
  // The number is the total less the shared VMs, unless those are shown: 5 and 2 give 3, or 5 with
  // showShared. A result of zero drops the number from the prompt, and a result of one takes the
  // singular "VM". The conversations prompt carries no count.
  const Case cases[] = {
      {true, 5, 2, false, "Search conversations\u2026"},
      {false, 5, 2, false, "Search 3 VMs\u2026"},
      {false, 5, 2, true, "Search 5 VMs\u2026"},
      {false, 1, 1, false, "Search VMs\u2026"},
      {false, 1, 0, false, "Search 1 VM\u2026"},
      {false, 0, 0, true, "Search VMs\u2026"},
      {false, 2, 7, false, "Search VMs\u2026"},  // clamped at zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchPrompt(c.conversations, c.total, c.shared, c.showShared), c.prompt) << c.total << "/" << c.shared;
  }
}

TEST(HomeFeedSidebarSearchRules, ChipsAndVisibility) {
  const std::set<std::string> vms{"zeta", "Alpha", "beta"};
  // Chips only in the conversations mode.
  EXPECT_FALSE(searchHasChips(false, vms, Filter::running));
  // A VM name or an activity filter other than any is enough for chips; with neither there are
  // none, even in the conversations mode.
  EXPECT_TRUE(searchHasChips(true, vms, Filter::any));
  EXPECT_TRUE(searchHasChips(true, {}, Filter::unread));
  EXPECT_FALSE(searchHasChips(true, {}, Filter::any));
  EXPECT_TRUE(searchChips(false, vms, Filter::running).empty());

  const auto chips = searchChips(true, vms, Filter::running);
  std::vector<std::string> labels;
  for (const auto& chip : chips) labels.push_back(chip.label);
  // The activity token first, then the names by code point (upper case before lower case).
  EXPECT_EQ(labels, (std::vector<std::string>{"is:running", "vm:Alpha", "vm:beta", "vm:zeta"}));
  // The chip keeps the bare name next to its prefixed label. Index 1 is the first VM because the
  // activity chip takes index 0.
  EXPECT_EQ(chips[1].vmName, "Alpha");

  // Either flag or a non-empty query is enough to show the search.
  EXPECT_FALSE(searchIsVisible(false, "", false));
  EXPECT_TRUE(searchIsVisible(true, "", false));
  EXPECT_TRUE(searchIsVisible(false, " ", false));  // untrimmed
  EXPECT_TRUE(searchIsVisible(false, "", true));
  // The match is exact and case-sensitive, and an unknown value counts as not being the
  // conversations mode.
  EXPECT_TRUE(isConversationsModeRaw("conversations"));
  EXPECT_FALSE(isConversationsModeRaw("Conversations"));
  EXPECT_FALSE(isConversationsModeRaw("bogus"));
}

// Names are sorted before the list is cut, so the three that are named do not depend on the input
// order.
TEST(HomeFeedSidebarStateRules, NameListNamesThreeThenCountsTheRest) {
  EXPECT_EQ(sidebarNameList({"b", "a"}), "a, b");
  EXPECT_EQ(sidebarNameList({"c", "a", "b"}), "a, b, c");
  EXPECT_EQ(sidebarNameList({"e", "d", "c", "b", "a"}), "a, b, c and 2 more");
  EXPECT_EQ(sidebarNameList({}), "");
}

TEST(HomeFeedSidebarStateRules, EmptyStateChoiceTable) {
  using Kind = SidebarStateChoice::Kind;
  const AuthAccount rejected{"acct-1", "tok-1", std::string("me@example.com"), std::string("Me")};
  struct Case {
    const char* name;
    SidebarStateInputs in;
    Kind kind;
    const char* description;
  };
  // Several cases set competing inputs together to pin the precedence: a rejected account wins
  // over an error, and an error over a pending search.
  std::vector<Case> cases;
  {
    // The account has both an address and a name; the sentence uses the name.
    SidebarStateInputs in;
    in.error = "boom";
    in.rejectedWindowAccount = rejected;
    cases.push_back({"signed out", in, Kind::signedOut, "Sign in to Me to see its VMs and conversations."});
  }
  {
    // Same inputs as the case above but for the flag, which alone turns the sign-in prompt into
    // the plain error text.
    SidebarStateInputs in;
    in.error = "boom";
    in.rejectedWindowAccount = rejected;
    in.viewingAllOfSeveralAccounts = true;
    cases.push_back({"all accounts never signed out", in, Kind::unableToLoad, "boom"});
  }
  {
    SidebarStateInputs in;
    in.error = "The network went away";
    in.serverSearchPending = {"vm1"};
    cases.push_back({"error wins over search", in, Kind::unableToLoad, "The network went away"});
  }
  {
    SidebarStateInputs in;
    in.serverSearchPending = {"b", "a"};
    cases.push_back({"pending search without text", in, Kind::searching, "Waiting on a, b"});
  }
  {
    // The query is not trimmed here, unlike in tag grouping, where a blank query counts as none.
    SidebarStateInputs in;
    in.searchQuery = " ";
    cases.push_back({"a single space is text", in, Kind::noResults, "Check the spelling or try a new search."});
  }
  {
    // Failed VMs replace the spelling hint, since the missing result may be on a VM that was not
    // searched. The names take the form sidebarNameList gives them.
    SidebarStateInputs in;
    in.searchQuery = "x";
    in.serverSearchFailed = {"e", "d", "c", "b", "a"};
    cases.push_back({"failed searches", in, Kind::noResults, "Couldn\u2019t search a, b, c and 2 more."});
  }
  {
    // An active filter without query text still reports the failed VMs.
    SidebarStateInputs in;
    in.anyFilterActive = true;
    in.serverSearchFailed = {"c", "a", "b"};
    cases.push_back({"filter only", in, Kind::noResults, "Couldn\u2019t search a, b, c."});
  }
  {
    SidebarStateInputs in;
    in.anyFilterActive = true;
    cases.push_back({"a filter without search text claims no search", in, Kind::noResults,
                     "Nothing matches the filters in effect."});
  }
  cases.push_back({"nothing yet", {}, Kind::nothingYet, "Recent VMs and conversations will show up here."});

  for (const auto& c : cases) {
    const auto choice = chooseSidebarState(c.in);
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_EQ(choice.description, c.description) << c.name;
  }

  // The table leaves out title, button and account. The signed-out choice carries the rejected
  // account's id beside its button id, while a plain failure offers the retry button.
  SidebarStateInputs signedOut;
  signedOut.error = "x";
  signedOut.rejectedWindowAccount = rejected;
  const auto choice = chooseSidebarState(signedOut);
  EXPECT_EQ(choice.title, "Signed Out");
  EXPECT_EQ(choice.buttonID, "home-signed-out-sign-in");
  EXPECT_EQ(choice.accountID, "acct-1");
  SidebarStateInputs failed;
  failed.error = "x";
  EXPECT_EQ(chooseSidebarState(failed).buttonID, "home-error-retry");
}

TEST(HomeFeedSidebarStateRules, RefreshErrorNeverNamesARejectedAccount) {
  const std::vector<AuthAccount> accounts{
      {"1", "t1", std::string("zed@example.com"), std::nullopt},
      {"2", "t2", std::nullopt, std::string("Bea")},
      {"3", "t3", std::string(""), std::string("")},
      {"4", "t4", std::string("rejected@example.com"), std::nullopt},
  };
  // Account 4 drops out because its "t4" is in the last list, and "9" matches no account. Account
  // 2 has no address and falls back to its name; account 3 has two empty strings and becomes
  // "(account)". The labels come out in byte order, "(" before "B" before "z".
  const auto labels = failedAccountLabels(accounts, {"4", "3", "1", "2", "9"}, {"t4"});
  EXPECT_EQ(labels, (std::vector<std::string>{"(account)", "Bea", "zed@example.com"}));
  EXPECT_EQ(accountsRefreshErrorText({"a", "b"}), "Couldn\u2019t refresh: a, b.");
}

TEST(HomeFeedSidebarChatRules, LimitPerStep) {
  struct Case {
    int step;
    bool archived;
    int limit;
  };
  // A negative step counts as step 0. Without the archived flag the limit stays at 10 from step 2
  // on; with it, each further step adds ten, so step 4 gives 30.
  const Case cases[] = {{-1, false, 3}, {0, false, 3}, {1, false, 6},  {2, false, 10}, {3, false, 10},
                        {9, false, 10}, {0, true, 3},  {2, true, 10},  {3, true, 20},  {4, true, 30}};
  for (const auto& c : cases) EXPECT_EQ(vmChatLimit(c.step, c.archived), c.limit) << c.step << c.archived;
  // Ten more per step would give about 20 billion here, beyond a 32-bit int, so the limit must not
  // wrap to a negative number.
  EXPECT_GT(vmChatLimit(2'000'000'000, true), 0);
}

TEST(HomeFeedSidebarClickRules, PlacementFromModifiers) {
  struct Case {
    Qt::KeyboardModifiers modifiers;
    OpenPlace place;
    OpenDisposition disposition;
  };
  // Alt wins when Control is held too, and Shift alone changes nothing.
  const Case cases[] = {
      {Qt::NoModifier, OpenPlace::current, OpenDisposition::push},
      {Qt::ControlModifier, OpenPlace::newTab, OpenDisposition::newTab},
      {Qt::AltModifier, OpenPlace::split, OpenDisposition::split},
      {Qt::AltModifier | Qt::ControlModifier, OpenPlace::split, OpenDisposition::split},
      {Qt::ShiftModifier, OpenPlace::current, OpenDisposition::push},
  };
  // The disposition is computed from the table's place, not from the first call's result, so one
  // failing rule does not make the other fail.
  for (const auto& c : cases) {
    EXPECT_EQ(sidebarOpenPlace(c.modifiers), c.place);
    EXPECT_EQ(sidebarOpenDisposition(c.place), c.disposition);
  }
  EXPECT_EQ(openPlaceName(OpenPlace::newTab), "newTab");
}

}  // namespace
}  // namespace orvek
