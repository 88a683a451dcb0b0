// Loads after the first read only what the cache's writes changed since, against the account's real cache file: the
// merged feed equals a whole read whatever the write changed, a load with nothing changed reads nothing, and a
// start-up on a cache made anew reads only what its refresh wrote; every load leaves the share store the feed's VMs.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/VM.h"
#include "HomeFeedServerSupport.h"

using namespace orvek;

namespace {

class HomeFeedPartialLoadTest : public feedtest::HomeFeedFixture {
 protected:
  std::shared_ptr<DrevanKit::Store> storeOf(const std::string& accountID) {
    return session(accountID).syncEngine->client()->store();
  }

  static DrevanWire::VM partialVM(const std::string& name, std::vector<std::string> tags = {}) {
    DrevanWire::VM vm;
    vm.vmName = name;
    vm.status = "running";
    vm.sshDest = name + ".ssh";
    vm.httpsURL = "https://" + name + ".example";
    vm.tags = std::move(tags);
    return vm;
  }

  static std::vector<DrevanWire::VM> partialBaseVMs() {
    return {partialVM("alpha", {"web"}), partialVM("beta"), partialVM("gamma"), partialVM("delta")};
  }

  static DrevanWire::ConversationWithState partialConversation(const std::string& id, std::int64_t updatedAt) {
    DrevanWire::ConversationWithState c;
    c.conversationID = id;
    c.slug = "slug-" + id;
    c.userInitiated = true;
    c.createdAt = platform::Instant::fromUnix(1'800'000'000);
    c.updatedAt = platform::Instant::fromUnix(static_cast<double>(1'800'000'000 + updatedAt));
    c.working = false;
    return c;
  }

  // Account "a"'s cache with four VMs and conversations on three, loaded whole by a model that does not follow
  // streams.
  std::unique_ptr<HomeFeedModel> loadedPartialModel() {
    signIn({"a"}, "a");
    auto store = storeOf("a");
    store->replaceVMs(partialBaseVMs(), platform::Instant::fromUnix(1'800'000'000));
    store->replaceConversationList("alpha", {partialConversation("a1", 900), partialConversation("a2", 700)}, {});
    store->replaceConversationList("beta", {partialConversation("b1", 800)}, {});
    store->replaceConversationList("gamma", {partialConversation("g1", 600)}, {});
    auto model = makeModel("a");
    model->environment().followStreams = false;
    run(model->loadFeed());
    return model;
  }
};

}  // namespace

TEST_F(HomeFeedPartialLoadTest, AFeedLoadedAfterAWriteEqualsAWholeLoad) {
  struct Case {
    const char* name;
    std::function<void(DrevanKit::Store&)> write;
  };
  const auto at = platform::Instant::fromUnix(1'800'000'100);
  const std::vector<Case> cases = {
      {"VM added",
       [&](DrevanKit::Store& s) {
         auto vms = partialBaseVMs();
         vms.push_back(partialVM("epsilon", {"new"}));
         s.replaceVMs(vms, at);
       }},
      {"VM removed",
       [&](DrevanKit::Store& s) {
         auto vms = partialBaseVMs();
         vms.erase(vms.begin() + 1);
         s.replaceVMs(vms, at);
       }},
      {"VM renamed",
       [&](DrevanKit::Store& s) {
         auto vms = partialBaseVMs();
         vms[2] = partialVM("gamma-renamed");
         s.replaceVMs(vms, at);
       }},
      {"VM retagged",
       [&](DrevanKit::Store& s) {
         auto vms = partialBaseVMs();
         vms[0].tags = std::vector<std::string>{"prod"};
         s.replaceVMs(vms, at);
       }},
      {"its conversations changed",
       [&](DrevanKit::Store& s) {
         s.replaceConversationList("delta", {partialConversation("d1", 1000)}, {});
         s.setArchived(true, "a2", std::string("alpha"));
       }},
      {"several at once",
       [&](DrevanKit::Store& s) {
         auto vms = partialBaseVMs();
         vms[1].tags = std::vector<std::string>{"retagged"};
         vms.pop_back();
         vms.push_back(partialVM("zeta"));
         s.replaceVMs(vms, at);
         s.replaceConversationList("gamma", {partialConversation("g1", 1200), partialConversation("g2", 50)}, {});
       }},
      {"a VM the feed does not show",
       [&](DrevanKit::Store& s) { s.replaceConversationList("ghost", {partialConversation("x1", 5000)}, {}); }},
  };
  // Each case writes on what the ones before it left.
  auto model = loadedPartialModel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wholeLoads = model->wholeFeedLoadCount();
    c.write(*storeOf("a"));
    platform::CancellationToken token;
    run(model->loadFeed(token));
    EXPECT_EQ(model->wholeFeedLoadCount(), wholeLoads) << "only the changed VMs were read";
    const auto partialFeed = model->loading().feed.peek();
    const auto partialVMs = model->loading().allVMs.peek();
    const auto partialStats = model->loading().stats.peek();
    run(model->loadFeed());
    EXPECT_EQ(model->wholeFeedLoadCount(), wholeLoads + 1);
    EXPECT_EQ(partialFeed, model->loading().feed.peek());
    EXPECT_EQ(partialVMs, model->loading().allVMs.peek());
    EXPECT_EQ(partialStats, model->loading().stats.peek());
  }
}

TEST_F(HomeFeedPartialLoadTest, ALoadWithNothingChangedReadsNothingAndAnotherFeedMakesItWhole) {
  auto model = loadedPartialModel();
  const auto before = model->loading().feed.peek();
  const auto wholeLoads = model->wholeFeedLoadCount();
  // The same list again changes no row.
  storeOf("a")->replaceVMs(partialBaseVMs(), platform::Instant::fromUnix(1'800'000'200));
  platform::CancellationToken token;
  run(model->loadFeed(token));
  EXPECT_EQ(model->wholeFeedLoadCount(), wholeLoads);
  EXPECT_EQ(model->loading().feed.peek(), before);

  // A feed set by anything but a load is not merged into: the next load reads the cache whole.
  model->loading().feed.set({});
  run(model->loadFeed(token));
  EXPECT_EQ(model->wholeFeedLoadCount(), wholeLoads + 1);
  EXPECT_EQ(model->loading().feed.peek(), before);
}

// A first launch's cache is made anew and holds no VM: the launch's loads read only what its refresh wrote, never the
// whole feed, and leave what a whole load reads. A second feed on the same cache, which now holds VMs, reads them
// and shows the same.
TEST_F(HomeFeedPartialLoadTest, AStartUpOnACacheMadeAnewReadsOnlyWhatItsRefreshWrote) {
  for (const char* name : {"dev", "web", "ops"}) {
    server.addVM(name, tokenOf("a"));
    server.addConversation(name, {std::string("c-") + name, feedtest::kFeedWireDate, std::string("Chat ") + name});
  }
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  // The reload's loads (before the VM list, after it, after the conversation lists) and the loads its saves
  // schedule.
  run(model->reload());
  ASSERT_TRUE(settle([&] {
    return !model->loading().isLoading.peek() &&
           (!model->loading().pendingFeedReload || model->loading().pendingFeedReload->isFinished());
  }));
  ASSERT_TRUE(storeOf("a")->openedEmpty());
  EXPECT_EQ(model->wholeFeedLoadCount(), 0);
  EXPECT_EQ(model->loading().allVMs.peek().size(), 3u);
  const auto loaded = model->loading().feed.peek();
  const auto loadedVMs = model->loading().allVMs.peek();
  const auto loadedStats = model->loading().stats.peek();
  ASSERT_GE(loaded.size(), 3u);

  auto second = makeModel("a");
  second->environment().followStreams = false;
  platform::CancellationToken token;
  run(second->loadFeed(token));
  EXPECT_EQ(second->loading().feed.peek(), loaded);
  EXPECT_EQ(second->loading().allVMs.peek(), loadedVMs);

  run(model->loadFeed());
  EXPECT_EQ(model->wholeFeedLoadCount(), 1);
  EXPECT_EQ(model->loading().feed.peek(), loaded) << "what the partial loads left is what a whole load reads";
  EXPECT_EQ(model->loading().allVMs.peek(), loadedVMs);
  EXPECT_EQ(model->loading().stats.peek(), loadedStats);
}

TEST_F(HomeFeedPartialLoadTest, EveryLoadLeavesTheShareStoreTheFeedsVMs) {
  auto model = loadedPartialModel();
  auto storedNames = [] {
    SharedVMStore::waitForBackgroundSaves();
    std::vector<std::string> names;
    for (const auto& summary : SharedVMStore::load("a")) names.push_back(summary.vmName);
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"alpha", "beta", "delta", "gamma"}));

  // A load with nothing changed keeps the list; one after a VM comes and one goes hands over the new list.
  platform::CancellationToken token;
  run(model->loadFeed(token));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"alpha", "beta", "delta", "gamma"}));
  storeOf("a")->replaceVMs({partialVM("alpha", {"web"}), partialVM("beta"), partialVM("gamma"), partialVM("omega")},
                           platform::Instant::fromUnix(1'800'000'300));
  run(model->loadFeed(token));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"alpha", "beta", "gamma", "omega"}));
}
