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

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModel.h"
#include "ConversationBenchFixture.h"

using orvek::ChannelViewModel;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kWords[] = {"deploy", "database", "migration", "index", "server", "request", "timeout", "cache"};

// Forty words of a small vocabulary, rotated by the sequence number.
std::string messageText(std::int64_t seq) {
  std::string text;
  for (std::size_t i = 0; i < 40; ++i) {
    text += kWords[(i * 5 + static_cast<std::size_t>(seq)) % 8];
    text += ' ';
  }
  return text;
}

// A cache file with conversations of the given sizes, and what a model needs around it.
struct Bench : benchfixture::ConversationCache {
  void store(const std::string& conversation, std::int64_t from, std::int64_t to) {
    ConversationCache::store(conversation, from, to, messageText);
  }

  std::shared_ptr<ChannelViewModel> model(std::optional<std::string> conversation) {
    return ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), api, engine, std::move(conversation),
                                  true, services);
  }

  static bool shows(const ChannelViewModel& m, const std::string& conversation, std::size_t atLeast) {
    const auto& messages = m.transcript().derivation().transcriptMessages().messages;
    return messages.size() >= atLeast && messages.front().conversationID() == conversation &&
           !m.transcript().derivation().rows().empty();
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
    bench.vs.runUntil([&] { return !model->loading().olderMessagesTask.isValid() && model->loading().pendingFetchTask.peek().isFinished(); });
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
    bench.vs.runUntil([&] { return model->transcript().derivation().transcriptMessages().messages.size() == expected; });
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
