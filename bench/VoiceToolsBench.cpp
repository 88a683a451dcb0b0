// The voice tools over a large cache: list_vms (with its VM-list refresh answered by a loopback service) and the
// local voice search of VM names and tags and of conversation ids, over 500 VMs and 25,000 conversations; the
// fuzzy scoring of the same VM texts alone as the reference. Each case prints its median in ms and the load average.
//
//   build/bench/bench_voice_tools

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <boost/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceSearch.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "AppCore/FuzzyMatch.h"
#include "DrevanKit/Store.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

namespace {

constexpr int kVMs = 500;
constexpr int kConversationsPerVM = 50;

// Every third index is a web VM, so vm-0-web is followed by vm-1-api and vm-2-api, and 333 of the
// 500 names hold "api".
std::string vmName(int i) { return "vm-" + std::to_string(i) + (i % 3 ? "-api" : "-web"); }

// Members are built in this order and destroyed in reverse: the scheduler is installed before the
// server, client and engine exist, and the directory holding the SQLite file outlives the client
// that has it open.
struct Cache {
  QTemporaryDir dir;
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<DrevanKit::DrevanClient> client;
  std::unique_ptr<orvek::DrevanKitEngine> engine;
  std::vector<std::string> vmTexts;

  Cache() {
    boost::json::array list;
    for (int i = 0; i < kVMs; ++i) {
      // Odd indexes are tagged prod. The query "api prod" therefore finds both words literally in
      // the 167 VMs whose index is odd and not a multiple of 3, such as vm-1-api with tags team-1
      // and prod.
      boost::json::array tags{"team-" + std::to_string(i % 7), i % 2 ? "prod" : "dev"};
      std::string text = vmName(i);
      // Name and tags are joined by spaces, giving "vm-1-api team-1 prod" for index 1. This has to
      // happen before the tags are moved into the list entry below.
      for (const auto& t : tags) text += " " + std::string(t.as_string());
      vmTexts.push_back(text);
      list.emplace_back(boost::json::object{{"vm_name", vmName(i)}, {"ssh_dest", "d"}, {"status", "running"},
                                            {"region", "eu"}, {"https_url", server.baseUrl()},
                                            {"drevan_url", server.baseUrl() + "/vm/" + vmName(i)},
                                            {"tags", std::move(tags)}});
    }
    // Both routes must be registered before refreshVMs runs, since the client sends its requests
    // to this server. The reply is serialized once here, so building it adds nothing to the timed
    // passes.
    server.route("POST", "/exec",
                 testsupport::HttpReply::json(200, boost::json::serialize(boost::json::object{{"vms", list}})));
    server.route("GET", "/api/vms/last-activity", testsupport::HttpReply::json(200, R"({"vms":[]})"));
    client = std::make_shared<DrevanKit::DrevanClient>(dir.path().toStdString() + "/cache.sqlite", 2,
                                                       server.baseUrl(),
                                                       DrevanKit::DrevanAuth::fixed(std::string("orvek_bench")));
    engine = std::make_unique<orvek::DrevanKitEngine>(client);
    testsupport::runTask(vs, engine->refreshVMs(), std::chrono::minutes(2));
    // The conversations go straight into the store as one batch, so the server needs no
    // conversation reply for each VM.
    std::vector<DrevanKit::Store::ConversationListUpdate> updates;
    for (int i = 0; i < kVMs; ++i) {
      DrevanKit::Store::ConversationListUpdate u;
      u.vmName = vmName(i);
      for (int c = 0; c < kConversationsPerVM; ++c) {
        DrevanWire::ConversationWithState w;
        // All ids end in the same suffix, so the search for "a1b2" meets a literal match in each
        // of the 25,000 ids.
        w.conversationID = "conv-" + std::to_string(i) + "-" + std::to_string(c) + "-a1b2c3";
        w.slug = "task " + std::to_string(c);
        w.userInitiated = true;
        // The step of 100 per VM exceeds the 50 conversations in it, so no two times are equal: VM
        // 2 ends at offset 249 and VM 3 starts at 300.
        w.createdAt = platform::Instant::fromUnix(1.7e9 + i * 100 + c);
        w.updatedAt = w.createdAt;
        u.active.push_back(std::move(w));
      }
      updates.push_back(std::move(u));
    }
    client->store()->replaceConversationLists(updates);
  }
  // The shutdown runs in the destructor's body because the scheduler that drives it and the
  // client's files are still alive there.
  ~Cache() { testsupport::runTask(vs, client->shutdown(), std::chrono::minutes(1)); }
};

// The first caller builds the cache and the later cases share it. The cases call this before
// measure, which keeps the set-up out of their times.
Cache& cache() {
  static Cache* c = new Cache();  // kept for the process: the store is closed by the OS
  return *c;
}

// Reads only the first field, the one-minute average. Where the file can't be read, the counter is
// 0.
void addLoad(benchmark::State& state) {
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  state.counters["load_1min"] = load;
}

// Times each pass with its own clock, because the median and the worst need the single samples.
// The body must hand its result to DoNotOptimize, or the compiler could drop the work.
template <typename F>
void measure(benchmark::State& state, F&& body) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // Takes the upper middle sample without averaging: the sixth smallest of 10. It needs at least
  // one sample, which the fixed iteration counts below guarantee.
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
  addLoad(state);
}

void BM_ListVMs(benchmark::State& state) {
  auto& c = cache();
  orvek::VoiceToolHandlers::Arguments args{{"sort_by", "unread"}, {"limit", 50}};
  measure(state, [&] {
    auto text = testsupport::runTask(c.vs, orvek::VoiceToolHandlers::listVMs(args, *c.engine, {}),
                                     std::chrono::minutes(1));
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(BM_ListVMs)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LocalSearchVMs(benchmark::State& state) {
  auto& c = cache();
  measure(state, [&] {
    auto hits = testsupport::runTask(c.vs, orvek::VoiceSearch::search("api prod", {"vms"}, std::nullopt, *c.engine),
                                     std::chrono::minutes(1));
    benchmark::DoNotOptimize(hits);
  });
}
BENCHMARK(BM_LocalSearchVMs)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FuzzyMatchAloneVMs(benchmark::State& state) {
  auto& c = cache();
  measure(state, [&] {
    // The matcher is built inside the timed body, so preparing the query is paid once per pass
    // over the 500 texts. No store, engine or scheduler takes part.
    orvek::FuzzyMatch::Matcher matcher("api prod");
    std::size_t n = 0;
    // Adds 1 for each text that gets a score; the sum exists to keep the calls from being
    // optimised away.
    for (const auto& text : c.vmTexts) n += matcher.score(text).has_value();
    benchmark::DoNotOptimize(n);
  });
}
BENCHMARK(BM_FuzzyMatchAloneVMs)->Unit(benchmark::kMillisecond)->Iterations(20);

// The one-call form, which prepares the query for every text.
void BM_FuzzyScoreAloneVMs(benchmark::State& state) {
  auto& c = cache();
  measure(state, [&] {
    std::size_t n = 0;
    for (const auto& text : c.vmTexts) n += orvek::FuzzyMatch::score("api prod", text).has_value();
    benchmark::DoNotOptimize(n);
  });
}
BENCHMARK(BM_FuzzyScoreAloneVMs)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LocalSearchConversationIDs(benchmark::State& state) {
  auto& c = cache();
  measure(state, [&] {
    auto hits = testsupport::runTask(
        c.vs, orvek::VoiceSearch::search("a1b2", {"conversation_id"}, std::nullopt, *c.engine),
        std::chrono::minutes(1));
    benchmark::DoNotOptimize(hits);
  });
}
BENCHMARK(BM_LocalSearchConversationIDs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
