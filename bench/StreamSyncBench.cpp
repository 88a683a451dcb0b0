// The road of one message: a loopback agent streams frames of ~4 KB messages over "/api/stream2", the client's
// stream loop decodes them, the coordinator applies them to a file-backed cache, and the change feed reports them.
//
// Two runs per size, each after a 50-frame warm-up that is not measured: a burst (every frame sent at once; gives frames per second) and a paced one (one frame every
// 2 ms, well under the client's capacity; gives the delay a single frame sees). The delay is measured from the
// moment the test hands the frame to the server to the moment the StoreChange naming its message is published.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "TestSupport/LoopbackHttpServer.h"

using namespace DrevanKit;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kWords[] = {"deploy", "database", "migration", "index", "server", "request", "timeout", "cache",
                              "render", "widget", "branch", "commit", "review", "latency", "socket", "thread"};

// One stream frame carrying message `seq` of conversation c1, about 4 KB of model text.
std::string frameJSON(std::int64_t seq) {
  std::string text;
  for (std::size_t i = 0; text.size() < 4000; ++i) {
    text += kWords[(i * 7 + static_cast<std::size_t>(seq)) % 16];
    text += i % 12 == 11 ? ".\n" : " ";
  }
  boost::json::object llm{{"Role", 2}, {"EndOfTurn", true}};
  llm["Content"] = boost::json::array{boost::json::object{{"Type", 2}, {"Text", text}}};
  boost::json::object message{{"message_id", "m" + std::to_string(seq)},
                              {"conversation_id", "c1"},
                              {"sequence_id", seq},
                              {"type", "agent"},
                              {"llm_data", boost::json::serialize(llm)},
                              {"usage_data", R"({"input_tokens":1200,"output_tokens":340})"},
                              {"created_at", "2025-03-01T12:00:00Z"},
                              {"end_of_turn", true}};
  boost::json::object frame{{"conversation_id", "c1"}, {"max_sequence_id", seq}};
  frame["messages"] = boost::json::array{message};
  return boost::json::serialize(frame);
}

struct RunResult {
  double seconds = 0;
  std::vector<double> delaysMs;
};

// How the cache is kept: as the store opens its file, the same file with synchronous=NORMAL set once more by
// hand (the store's pool already uses it; kept to compare with older runs), or in memory (which leaves only
// decoding, the coordinator and the SQL work itself).
enum class CacheMode { file = 0, fileRelaxedSync = 1, memory = 2 };

std::unique_ptr<DrevanClient> makeClient(CacheMode mode, const QTemporaryDir& dir, const std::string& baseURL) {
  if (mode == CacheMode::memory) {
    return std::make_unique<DrevanClient>(
        std::make_shared<Store>(),
        std::make_shared<DrevanAPI>(baseURL, DrevanAuth::anonymous(), platform::UrlSessionConfiguration::ephemeral()));
  }
  return std::make_unique<DrevanClient>(dir.filePath("bench.sqlite").toStdString(), 2, baseURL,
                                        DrevanAuth::anonymous());
}

RunResult runOnce(int frames, std::chrono::microseconds pacing, CacheMode mode) {
  QTemporaryDir dir;
  testsupport::LoopbackHttpServer server;
  server.routeStream("GET", "/api/stream2");
  auto owned = makeClient(mode, dir, server.baseUrl());
  DrevanClient& client = *owned;

  if (mode == CacheMode::fileRelaxedSync) {
    // WAL with synchronous=NORMAL: commits no longer wait for an fsync (a power cut may lose the newest writes of
    // this disposable cache, never corrupt it).
    client.store()->dbWriter().withWriter(
        [](SqliteConnection& db) { db.executeScript("PRAGMA synchronous = NORMAL"); });
  }
  DrevanWire::VM vm;
  vm.vmName = "vm1";
  vm.status = "running";
  vm.drevanURL = server.baseUrl();
  DrevanWire::Conversation conversation;
  conversation.conversationID = "c1";
  conversation.userInitiated = true;
  client.store()->seed({TestSeedVM{vm, std::nullopt, false, 0}}, {TestSeedConversation{conversation, "vm1", false, ""}},
                       {});

  // A short warm-up (stream open, statements prepared, caches filled) is sent and awaited first and
  // is not part of the figures.
  constexpr int kWarmUp = 50;
  std::vector<std::string> payloads;
  for (int i = 1; i <= kWarmUp + frames; ++i) payloads.push_back(frameJSON(i));

  std::mutex mutex;
  std::condition_variable seenAll;
  std::unordered_map<std::string, Clock::time_point> sentAt;
  std::vector<double> delays;
  int warmUpSeen = 0;
  Clock::time_point lastSeen;
  auto changes = client.store()->changes();
  changes.setOnChange([&] {
    const auto now = Clock::now();
    for (const auto& change : changes.drain()) {
      if (change.kind != StoreChange::Kind::conversation) continue;
      std::lock_guard lock(mutex);
      for (const auto& id : change.messageIDs) {
        auto it = sentAt.find(id);
        if (it == sentAt.end()) {
          ++warmUpSeen;
          continue;
        }
        delays.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
        lastSeen = now;
      }
    }
    std::lock_guard lock(mutex);
    if (static_cast<int>(delays.size()) >= frames || warmUpSeen >= kWarmUp) seenAll.notify_all();
  });

  client.runVMStream("vm1", server.baseUrl());
  while (server.streamCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto stream = server.stream(0);
  stream->sendSseHead();
  for (int i = 1; i <= kWarmUp; ++i) stream->sendEvent(payloads[static_cast<std::size_t>(i - 1)]);
  {
    std::unique_lock lock(mutex);
    seenAll.wait_for(lock, std::chrono::seconds(60), [&] { return warmUpSeen >= kWarmUp; });
  }

  const auto start = Clock::now();
  for (int i = 1; i <= frames; ++i) {
    const int seq = kWarmUp + i;
    {
      std::lock_guard lock(mutex);
      sentAt["m" + std::to_string(seq)] = Clock::now();
    }
    stream->sendEvent(payloads[static_cast<std::size_t>(seq - 1)]);
    if (pacing.count() > 0) std::this_thread::sleep_until(start + pacing * i);
  }
  RunResult result;
  {
    std::unique_lock lock(mutex);
    seenAll.wait_for(lock, std::chrono::seconds(120), [&] { return static_cast<int>(delays.size()) >= frames; });
    result.seconds = std::chrono::duration<double>(lastSeen - start).count();
    result.delaysMs = delays;
  }
  changes.finish();
  client.stopAllVMStreams();
  return result;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(index, v.size() - 1)];
}

void report(benchmark::State& state, const RunResult& r, int frames) {
  state.counters["frames_per_s"] = r.seconds > 0 ? frames / r.seconds : 0;
  state.counters["p50_ms"] = percentile(r.delaysMs, 0.50);
  state.counters["p99_ms"] = percentile(r.delaysMs, 0.99);
  state.counters["p999_ms"] = percentile(r.delaysMs, 0.999);
  state.counters["max_ms"] = r.delaysMs.empty() ? 0 : *std::max_element(r.delaysMs.begin(), r.delaysMs.end());
  state.counters["over5ms"] = static_cast<double>(
      std::count_if(r.delaysMs.begin(), r.delaysMs.end(), [](double ms) { return ms >= 5.0; }));
  state.counters["seen"] = static_cast<double>(r.delaysMs.size());
}

// Arguments: frame count and cache mode (0 file as the store opens it, 1 file with synchronous=NORMAL, 2 memory).
void BM_StreamSyncBurst(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  RunResult last;
  for (auto _ : state) last = runOnce(frames, std::chrono::microseconds(0), static_cast<CacheMode>(state.range(1)));
  report(state, last, frames);
}
BENCHMARK(BM_StreamSyncBurst)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StreamSyncPaced(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  RunResult last;
  for (auto _ : state) last = runOnce(frames, std::chrono::microseconds(2000), static_cast<CacheMode>(state.range(1)));
  report(state, last, frames);
}
BENCHMARK(BM_StreamSyncPaced)->Args({2000, 0})->Args({2000, 1})->Args({2000, 2})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
