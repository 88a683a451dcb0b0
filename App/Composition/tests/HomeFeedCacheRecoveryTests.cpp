// A cache left behind by an earlier run that listed many more VMs (their rows, their conversations, a restored tab on
// one of them) recovers on the next load: the service's list decides, the gone VMs' conversations leave the account's
// real cache file, the restored tab of a gone VM closes, and Clear Local Cache empties the cache and says so.

#include <gtest/gtest.h>

#include <algorithm>

#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/VM.h"
#include "HomeFeedServerSupport.h"

using namespace orvek;

namespace {

class HomeFeedCacheRecoveryTest : public feedtest::HomeFeedFixture {
 protected:
  static constexpr int kStaleVMs = 60;
  static constexpr int kConversationsEach = 12;  // 720 stale conversations: more than one feed load reads

  // Fills the account's cache as a run with many more VMs left it: each bulk VM listed with a dozen conversations
  // newer than anything the service still has.
  void seedStaleCache(const std::string& accountID) {
    auto store = session(accountID).syncEngine->client()->store();
    std::vector<DrevanWire::VM> vms;
    for (int i = 0; i < kStaleVMs; ++i) {
      DrevanWire::VM vm;
      vm.vmName = "bulk-" + std::to_string(i);
      vm.status = "running";
      vm.sshDest = vm.vmName + ".ssh";
      vm.drevanURL = server.agentURL(vm.vmName);
      vms.push_back(vm);
    }
    store->replaceVMs(vms, platform::Instant::fromUnix(1'800'000'000));
    for (int i = 0; i < kStaleVMs; ++i) {
      for (int c = 0; c < kConversationsEach; ++c) {
        DrevanWire::Conversation conv;
        conv.conversationID = "stale-" + std::to_string(i) + "-" + std::to_string(c);
        conv.slug = conv.conversationID;
        conv.userInitiated = true;
        conv.createdAt = platform::Instant::fromUnix(1'800'000'000);
        conv.updatedAt = platform::Instant::fromUnix(1'800'000'000 + i * 100 + c);
        store->upsertConversation("bulk-" + std::to_string(i), conv, false);
      }
    }
  }

  std::int64_t cachedConversationsOf(const std::string& accountID, const std::string& likeVM) {
    auto store = session(accountID).syncEngine->client()->store();
    std::int64_t n = 0;
    store->dbWriter().write([&](DrevanKit::SqliteConnection& db) {
      n = db.fetchInt64("SELECT COUNT(*) FROM conversation WHERE vmName LIKE ?", DrevanKit::sqlArgs(likeVM))
              .value_or(-1);
    });
    return n;
  }

  static bool feedHasConversation(const HomeFeedModel& model, const std::string& id) {
    const auto& feed = model.loading().feed.peek();
    return std::any_of(feed.begin(), feed.end(), [&](const RecentFeedItem& item) {
      const auto* conv = item.asConversation();
      return conv && conv->conversationID == id;
    });
  }
};

TEST_F(HomeFeedCacheRecoveryTest, AStaleCacheOfGoneVMsRecoversOnTheNextLoad) {
  signIn({"a"}, "a");
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"c-dev"});
  seedStaleCache("a");
  ASSERT_EQ(cachedConversationsOf("a", "bulk-%"), kStaleVMs * kConversationsEach);

  auto model = makeModel("a");
  model->environment().followStreams = false;
  model->sidebar().sceneModeRaw.set("conversations");
  // The window restored a tab on one of the gone VMs, and one on the VM still listed.
  auto& tabs = model->workspace().tabs();
  tabs.openInNewTab(feedtest::tabOf(TabKind::chat, "bulk-7", std::string("a")));
  tabs.openInNewTab(feedtest::tabOf(TabKind::chat, "dev", std::string("a")));
  ASSERT_EQ(tabs.tabs().size(), 2u);

  run(model->reload());
  // The listed VM's conversation list is fetched in the background after the reload (a refresh that a later one
  // replaces ends cancelled): wait until it is in the cache file.
  ASSERT_TRUE(settle([&] { return cachedConversationsOf("a", "dev") == 1; }));
  // A window on screen reads the cache again when the refresh saves; this one is not shown, so read it here.
  run(model->loadFeed());
  EXPECT_TRUE(feedHasConversation(*model, "c-dev")) << "the listed VM's conversation is in the feed";
  EXPECT_EQ(cachedConversationsOf("a", "bulk-%"), 0) << "the gone VMs' conversations left the cache file";
  const auto& vms = model->loading().allVMs.peek();
  EXPECT_EQ(vms.size(), 1u);
  ASSERT_EQ(tabs.tabs().size(), 1u) << "the restored tab of a gone VM closed";
  EXPECT_EQ(tabs.tabs().front().vmName, "dev");
  EXPECT_FALSE(model->sidebarListContent().rows.empty());
}

TEST_F(HomeFeedCacheRecoveryTest, ClearLocalCacheEmptiesTheCacheReloadsAndSaysSo) {
  signIn({"a"}, "a");
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"c-dev"});
  auto model = makeModel("a");
  model->environment().followStreams = false;
  run(model->reload());
  // Rows the service no longer knows of, left under VM rows of their own (as a cache another build wrote could be).
  seedStaleCache("a");
  ASSERT_GT(cachedConversationsOf("a", "bulk-%"), 0);
  EXPECT_FALSE(model->actions().cacheClearedNotice.peek().has_value());

  run(model->clearLocalCachesAndReload());
  settle([&] { return !model->loading().isLoading.peek(); });
  EXPECT_EQ(cachedConversationsOf("a", "bulk-%"), 0);
  EXPECT_EQ(cachedConversationsOf("a", "dev"), 1) << "what the service lists is read again";
  ASSERT_TRUE(model->actions().cacheClearedNotice.peek().has_value());
  EXPECT_EQ(*model->actions().cacheClearedNotice.peek(), HomeFeedActionState::kCacheClearedText);
}

// A feed closed while Clear Local Cache reloads it (here: the emptied feed waits for the VM's conversation list)
// hears nothing more of it: once the list comes the clear ends as cancelled, without a step in the feed.
TEST_F(HomeFeedCacheRecoveryTest, AClearWhoseFeedClosesDuringItsReloadTakesNoFurtherStep) {
  signIn({"a"}, "a");
  server.addVM("dev", tokenOf("a"));
  server.http().routeStream("GET", "/vm/dev/api/conversations");  // answered below, by hand
  auto model = makeModel("a");
  model->environment().followStreams = false;
  auto clearing = platform::TaskHandle<void>::start(
      [feed = model.get()]() -> QCoro::Task<void> { co_await feed->clearLocalCachesAndReload(); });
  ASSERT_TRUE(settle([&] { return server.http().streamCount() == 1; })) << "the reload never asked for the list";

  model.reset();
  const auto list = server.http().stream(0);
  list->sendHead(200, {{"Content-Type", "application/json"}});
  list->send("[]");
  list->end();
  ASSERT_TRUE(settle([&] { return clearing.isFinished(); }));
  EXPECT_THROW(run([](platform::TaskHandle<void> task) -> QCoro::Task<void> { co_await task; }(clearing)),
               platform::CancellationError)
      << "the clear went on after its feed was gone";
}

}  // namespace
