// The home feed's load with all accounts in view, on file-backed caches of 2 accounts × 200 VMs × 50
// conversations:
//
// - Feed load and assembly: from loadFeed until the sidebar's visible feed is built, with the model's feed emptied
//   before each run so the rows are applied and settled anew (goal: under 50 ms).
// - One stream change re-applied: a loaded feed in which one conversation moved forward is applied again and the
//   visible feed rebuilt (goal: under 2 ms).
//
// The model runs on the virtual scheduler so its tasks can be driven from here; every figure is real time.

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "AppCore/AuthAccounts.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "Platform/BundleInfo.h"
#include "Platform/Net/Keychain.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "HomeFeedBenchSupport.h"
#include "Platform/VirtualScheduler.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kVMs = 200;
constexpr int kConversationsPerVM = 50;

using Account = homefeedbench::BenchAccount;

struct Bench : homefeedbench::BenchEnvironment {
  std::vector<Account> accounts;
  std::shared_ptr<orvek::AuthManager> auth;
  std::unique_ptr<orvek::HomeFeedDefaults> defaults;
  std::unique_ptr<orvek::HomeFeedModel> model;

  Bench() {
    const std::vector<std::string> ids = {"acct-a", "acct-b"};
    auth = homefeedbench::signIn(*keychain, vs, ids);
    auth->viewAllAccounts();
    vs.runUntilIdle();

    for (const auto& id : ids) {
      Account a(dir, id);
      seed(a);
      accounts.push_back(std::move(a));
    }
    defaults = std::make_unique<orvek::HomeFeedDefaults>(platform::UserDefaults::standard());
    model = homefeedbench::makeModel(auth, accounts[0], defaults.get());
    std::map<std::string, orvek::HomeAccountContext> contexts;
    for (const auto& a : accounts) {
      contexts.emplace(a.id, orvek::HomeAccountContext{a.services(auth), a.id});
    }
    model->loading().allAccountContexts.setAlways(std::move(contexts));
    model->sidebar().sceneModeRaw.set("conversations");
  }
  ~Bench() {
    model.reset();
    for (auto& a : accounts) vs.run(a.client->shutdown());
  }

  // VMs "<account>-vm<i>" with 50 conversations each, their times spread over the last days.
  static void seed(Account& a) {
    std::vector<DrevanKit::TestSeedVM> vms;
    std::vector<DrevanKit::TestSeedConversation> conversations;
    const auto now = platform::Scheduler::shared().nowWall();
    for (int v = 0; v < kVMs; ++v) {
      DrevanWire::VM vm;
      vm.vmName = a.id + "-vm" + std::to_string(v);
      vm.sshDest = vm.vmName + ".ssh";
      vm.status = "running";
      vm.region = "eu";
      vm.httpsURL = "https://" + vm.vmName + ".example";
      vm.drevanURL = vm.httpsURL + "/agent";
      vm.tags = std::vector<std::string>{"team" + std::to_string(v % 7)};
      vms.push_back(DrevanKit::TestSeedVM{vm, std::nullopt, true, 0});
      for (int c = 0; c < kConversationsPerVM; ++c) {
        DrevanWire::Conversation conv;
        conv.conversationID = vm.vmName + "-c" + std::to_string(c);
        conv.slug = "Conversation " + std::to_string(c) + " about deploys";
        conv.userInitiated = true;
        conv.createdAt = now.addingSeconds(-86400.0 * 3);
        conv.updatedAt = now.addingSeconds(-static_cast<double>((v * kConversationsPerVM + c) * 37));
        conversations.push_back(DrevanKit::TestSeedConversation{conv, vm.vmName, false, "last words"});
      }
    }
    a.client->store()->seed(vms, conversations, {});
  }
};

Bench& bench() {
  static Bench* b = new Bench();
  return *b;
}

void BM_FeedLoadAndAssembly(benchmark::State& state) {
  auto& b = bench();
  std::size_t rows = 0;
  for (auto _ : state) {
    b.model->loading().feed.set({});
    b.model->loading().allVMs.set({});
    b.model->loading().feedOrder.set({});
    const auto start = Clock::now();
    b.vs.run(b.model->loadFeed());
    const auto visible = b.model->visibleFeed();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    rows = visible.size();
    benchmark::DoNotOptimize(visible);
  }
  state.counters["feed_rows"] = static_cast<double>(b.model->loading().feed.peek().size());
  state.counters["visible_rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FeedLoadAndAssembly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StreamChangeReapplied(benchmark::State& state) {
  auto& b = bench();
  b.vs.run(b.model->loadFeed());
  const auto vms = b.model->loading().allVMs.peek();
  auto items = b.model->loading().feed.peek();
  // The conversation that moves: the oldest listed one, updated now.
  std::size_t moving = items.size();
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].asConversation()) {
      moving = i;
      break;
    }
  }
  double bump = 0;
  for (auto _ : state) {
    auto changed = items;
    if (moving < changed.size()) {
      auto c = *changed[moving].asConversation();
      bump += 1;
      c.updatedAt = platform::Scheduler::shared().nowWall().addingSeconds(bump);
      changed[moving] = orvek::RecentFeedItem::conversation(c);
    }
    const auto stats = b.model->loading().stats.peek();
    const auto start = Clock::now();
    b.model->applyFeed(vms, std::move(changed), stats);
    const auto visible = b.model->visibleFeed();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    benchmark::DoNotOptimize(visible);
  }
}
BENCHMARK(BM_StreamChangeReapplied)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
