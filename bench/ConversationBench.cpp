// The conversation model's two hot paths, on a file-backed cache:
//
// - Selecting a cached conversation of 10,000 messages: from selectConversation until the newest page of its rows
//   is derived (goal: under 30 ms).
// - One streamed message reaching an open conversation of 1,000 and of 10,000 messages: from the cache's save
//   notification until the message is in the derived rows (goal: under 2 ms, and the 10,000-message case at most
//   twice the 1,000-message one).
//
// The model runs on the virtual scheduler only so that its tasks can be driven from here; every figure is real
// time (manual timing with the steady clock). No agent is reachable: the REST load that a selection starts finds
// no VM record and ends at once.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/SyncTiming.h"
#include "App/Services/AppServices.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Markdown/MarkdownCaches.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Paths.h"
#include "Platform/VirtualScheduler.h"

using orvek::ChannelViewModel;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kWords[] = {"deploy", "database", "migration", "index", "server", "request", "timeout", "cache"};

std::string messageJSON(const std::string& conversation, std::int64_t seq) {
  std::string text;
  for (std::size_t i = 0; i < 40; ++i) {
    text += kWords[(i * 5 + static_cast<std::size_t>(seq)) % 8];
    text += ' ';
  }
  const std::string type = seq % 2 ? "user" : "agent";
  return R"({"message_id":")" + conversation + "-" + std::to_string(seq) + R"(","conversation_id":")" +
         conversation + R"(","sequence_id":)" + std::to_string(seq) + R"(,"type":")" + type +
         R"(","user_data":")" + text + R"(","created_at":"2026-01-02T03:04:05Z"})";
}

class NoAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return std::nullopt; }
  std::optional<std::string> activeID() const override { return std::nullopt; }
  std::vector<std::string> accountIDs() const override { return {}; }
};

// A cache file with conversations of the given sizes, and what a model needs around it.
struct Bench {
  QTemporaryDir dir;
  std::optional<platform::ScopedPathsRoot> paths;
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<DrevanKit::DrevanClient> client;
  std::shared_ptr<orvek::DrevanKitEngine> engine;
  std::shared_ptr<orvek::APIClient> api;
  orvek::MarkdownCaches caches{vs, [](std::string_view text, bool) { return static_cast<double>(text.size()) * 7.0; }};
  // The bench's own app services the models are made on.
  orvek::SyncTiming timing;
  orvek::RefreshTimer refreshTimer{timing};
  orvek::ChatOpenTimer chatOpenTimer{timing};
  orvek::McpAppContextCenter appContextNotes;
  orvek::ActiveConversationTracker activeConversation;
  orvek::AppServices services{.markdownCaches = &caches,
                              .syncTiming = &timing,
                              .refreshTimer = &refreshTimer,
                              .chatOpenTimer = &chatOpenTimer,
                              .appContextNotes = &appContextNotes,
                              .activeConversation = &activeConversation};
  std::int64_t nextSequence = 0;

  Bench() {
    paths.emplace(dir.path().toStdString());
    client = std::make_shared<DrevanKit::DrevanClient>(dir.filePath("cache.sqlite").toStdString(), 2,
                                                       "http://127.0.0.1:9", DrevanKit::DrevanAuth::fixed("t"));
    engine = std::make_shared<orvek::DrevanKitEngine>(client);
    api = std::make_shared<orvek::APIClient>("http://127.0.0.1:9", std::make_shared<NoAuth>());
  }
  ~Bench() { vs.run(client->shutdown()); }

  void store(const std::string& conversation, std::int64_t from, std::int64_t to) {
    auto c = DrevanWire::APIWireDecoding::decode<DrevanWire::Conversation>(
        R"({"conversation_id":")" + conversation +
        R"(","user_initiated":true,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z","archived":false})");
    for (std::int64_t start = from; start <= to; start += 1000) {
      std::vector<DrevanWire::DrevanMessage> batch;
      for (std::int64_t s = start; s <= std::min(to, start + 999); ++s) {
        batch.push_back(DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(messageJSON(conversation, s)));
      }
      client->store()->applyStreamFrame(c, batch, false, conversation, "vm");
    }
  }

  std::shared_ptr<ChannelViewModel> model(std::optional<std::string> conversation) {
    return ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), api, engine, std::move(conversation),
                                  true, services);
  }

  static bool shows(const ChannelViewModel& m, const std::string& conversation, std::size_t atLeast) {
    const auto& messages = m.derivation().transcriptMessages().messages;
    return messages.size() >= atLeast && messages.front().conversationID() == conversation &&
           !m.derivation().rows().empty();
  }
};

void BM_SelectCachedConversation(benchmark::State& state) {
  Bench bench;
  bench.store("big", 1, 10'000);
  for (auto _ : state) {
    auto model = bench.model(std::nullopt);
    const auto start = Clock::now();
    model->selectConversation("big", false);
    bench.vs.runUntil([&] { return Bench::shows(*model, "big", 120); });
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    // Let the older history and the other tasks of the selection end before the next round.
    bench.vs.runUntil([&] { return !model->olderMessagesTask.isValid() && model->pendingFetchTask.peek().isFinished(); });
  }
}
BENCHMARK(BM_SelectCachedConversation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StreamedMessageIntoOpenConversation(benchmark::State& state) {
  const auto size = state.range(0);
  Bench bench;
  bench.store("open", 1, size);
  auto model = bench.model(std::string("open"));
  bench.vs.run(model->fetchMessages(ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt,
                                    ChannelViewModel::CatchUp::whole(), 0));
  bench.vs.runUntil([&] { return Bench::shows(*model, "open", static_cast<std::size_t>(size)); });
  std::int64_t next = size + 1;
  for (auto _ : state) {
    bench.store("open", next, next);
    const std::string id = "open-" + std::to_string(next);
    const std::size_t expected = static_cast<std::size_t>(next);
    ++next;
    ChannelViewModel::SyncEngineSaveSnapshot save;
    save.kindRaw = "conversation";
    save.conversationID = "open";
    save.vmName = "vm";
    save.messageIDs = std::vector<std::string>{id};
    const auto start = Clock::now();
    model->handleSaveNotification(save);
    bench.vs.runUntil([&] { return model->derivation().transcriptMessages().messages.size() == expected; });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StreamedMessageIntoOpenConversation)
    ->Arg(1'000)
    ->Arg(10'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
