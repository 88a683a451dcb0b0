/*
 * Covers the two stages behind the chats listed under a VM. computeVMRecentChats groups the feed's
 * conversations by VM, leaving out locally archived ones and merging the archived list where it is
 * showing; vmChatsShown then cuts one VM's list to the current "Show more" step. Tests change the
 * fixture's containers and compute again, as a result doesn't follow later changes.
 */
#include <gtest/gtest.h>

#include "App/HomeFeed/HomeFeedSidebarChats.h"

namespace orvek {
namespace {


// A larger n means an older chat (n = 3 is stamped 997), so newest first is also ascending n. The
// ID depends only on VM and n, so repeating both makes a duplicate.
RecentConversation chatOn(const std::string& vm, int n, std::optional<std::string> parent = std::nullopt) {
  RecentConversation c;
  c.conversationID = vm + "-c" + std::to_string(n);
  c.vmName = vm;
  c.updatedAt = platform::Instant::fromReference(1000.0 - n);
  c.parentConversationID = std::move(parent);
  return c;
}

struct ChatsFixture {
  std::vector<RecentFeedItem> feed;
  std::set<std::string> archivedHere;
  std::map<std::string, std::vector<RecentConversation>> archived;
  std::set<std::string> showingArchived;

  std::map<std::string, VMRecentChats> compute(bool conversationsMode = false) const {
    // The inputs hold pointers to the fixture's own containers, so nothing is copied into them and
    // the fixture has to live through the call.
    VMRecentChatsInputs in;
    in.conversationsMode = conversationsMode;
    in.feed = &feed;
    in.locallyArchivedConvIDs = &archivedHere;
    in.vmArchivedChats = &archived;
    in.vmsShowingArchived = &showingArchived;
    in.arrange = [](std::vector<RecentConversation>& list) {
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
    };
    return computeVMRecentChats(in);
  }
};

// Packs each step into one number: 31 is three chats with "Show more", 100 is ten chats without
// it, and 999 means the VM shows no list.
std::vector<std::size_t> shownCounts(const std::map<std::string, VMRecentChats>& chats, const std::string& vm,
                                     int steps) {
  std::vector<std::size_t> counts;
  for (int step = 0; step < steps; ++step) {
    auto shown = vmChatsShown(vm, chats, true, {}, step);
    counts.push_back(shown ? shown->shown.size() * 10 + (shown->more ? 1 : 0) : 999);
  }
  return counts;  // count * 10 + 1 when "Show more" follows
}

TEST(HomeFeedSidebarVMChats, StepsThroughTheLimitsWithoutAndWithArchived) {
  ChatsFixture f;
  for (int i = 0; i < 25; ++i) f.feed.push_back(RecentFeedItem::conversation(chatOn("box", i)));
  f.feed.push_back(RecentFeedItem::conversation(chatOn("box", 99, std::string("box-c0"))));  // never listed

  auto chats = f.compute();
  ASSERT_EQ(chats["box"].recent.size(), 10u);  // capped while archived chats do not show
  // The steps show 3, 6 and then 10 chats. The list itself is capped at ten here, so "Show more"
  // ends there and further steps change nothing.
  EXPECT_EQ(shownCounts(chats, "box", 5), (std::vector<std::size_t>{31, 61, 100, 100, 100}));
  EXPECT_EQ(vmChatsShown("box", chats, false, {}, 0), std::nullopt);  // collapsed by default
  EXPECT_TRUE(vmChatsShown("box", chats, false, {"box"}, 0).has_value());  // the override expands it
  EXPECT_EQ(vmChatsShown("box", chats, true, {"box"}, 0), std::nullopt);  // the override collapses it

  f.showingArchived = {"box"};
  f.archived["box"] = {chatOn("box", 3)};  // already in the feed: listed once
  for (int i = 30; i < 40; ++i) f.archived["box"].push_back(chatOn("box", i));
  chats = f.compute();
  ASSERT_EQ(chats["box"].recent.size(), 35u);
  EXPECT_TRUE(chats["box"].showsArchived);
  // The 25 feed chats plus archived 30 to 39 make 35, as chat 3 is counted once. The limits now go
  // on through 20 and 30 until all 35 show.
  EXPECT_EQ(shownCounts(chats, "box", 6), (std::vector<std::size_t>{31, 61, 101, 201, 301, 350}));
}

TEST(HomeFeedSidebarVMChats, LocalArchiveHidesAtOnceAndArchivedListBringsItBack) {
  ChatsFixture f;
  for (int i = 0; i < 3; ++i) f.feed.push_back(RecentFeedItem::conversation(chatOn("box", i)));
  // A VM entry in the feed adds no chat, so the count stays at three.
  f.feed.push_back(RecentFeedItem::vm(RecentVM{}));
  auto exact = f.compute();
  auto shown = vmChatsShown("box", exact, true, {}, 0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->shown.size(), 3u);
  EXPECT_FALSE(shown->more);  // exactly three: no "Show more"

  // The feed still holds this chat; the local set alone hides it.
  f.archivedHere = {"box-c1"};
  auto chats = f.compute();
  ASSERT_EQ(chats["box"].recent.size(), 2u);
  f.showingArchived = {"box"};
  f.archived["box"] = {chatOn("box", 1)};
  chats = f.compute();
  std::vector<std::string> ids;
  for (const auto& c : chats["box"].recent) ids.push_back(c.conversationID);
  // The archived chat returns between its neighbours by its time, not at the end of the list.
  EXPECT_EQ(ids, (std::vector<std::string>{"box-c0", "box-c1", "box-c2"}));
  EXPECT_TRUE(f.compute(true).empty());  // nothing in the conversations mode
}

}  // namespace
}  // namespace orvek
