// The conversation screen while a reply streams into an open conversation of 10,000 messages, at 30 changes a
// second: the main-thread work from one change of the streamed text until the screen has settled (goal: under
// 2 ms), with how often the screen evaluated itself and how often it rebuilt anything (goal: no rebuild; a streamed
// change touches only the parts that show the streamed text).
//
// The model runs on the virtual scheduler so that its tasks can be driven from here; every figure is real time
// (manual timing with the steady clock). The screen is a real widget on the offscreen platform.

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "ConversationBenchFixture.h"

using orvek::ChannelViewModel;
using Clock = std::chrono::steady_clock;

namespace {

std::string messageText(std::int64_t seq) { return "message " + std::to_string(seq) + " about the deploy and its cache"; }

struct Bench : benchfixture::ConversationCache {
  void store(const std::string& conversation, std::int64_t from, std::int64_t to) {
    ConversationCache::store(conversation, from, to, messageText);
  }

  void settle() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      vs.runUntilIdle();
    }
  }
};

void BM_ReplyStreamingIntoOpenConversation(benchmark::State& state) {
  Bench bench;
  bench.store("open", 1, 10'000);
  auto model = ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), bench.api, bench.engine,
                                      std::string("open"), false, bench.services);
  bench.vs.run(model->fetchMessages(ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt,
                                    ChannelViewModel::CatchUp::whole(), 0));
  bench.vs.runUntil([&] { return model->transcript().derivation().transcriptMessages().messages.size() >= 10'000; });
  orvek::ChannelViewHost host;
  host.services = &bench.services;
  orvek::ChannelView screen(model, host);
  screen.resize(900, 700);
  screen.show();
  bench.settle();
  model->setWorking(true, "bench");
  bench.settle();
  bench.counters.setEnabled(true);
  bench.counters.reset();
  const int evaluationsBefore = screen.evaluations();
  const int rebuildsBefore = screen.rebuilds();
  std::string reply = "Looking at the deploy: ";
  std::int64_t changes = 0;
  for (auto _ : state) {
    reply += "the cache misses after the migration, ";
    const auto start = Clock::now();
    model->setStreamingText(reply);
    bench.settle();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    bench.vs.advance(platform::seconds(1.0 / 30.0));
    ++changes;
  }
  const auto counted = bench.counters.stats(0);
  std::int64_t channelViewTotal = 0;
  for (const auto& row : counted) {
    if (row.name == "ChannelView") channelViewTotal = row.total;
  }
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["ChannelView_evaluations"] = static_cast<double>(screen.evaluations() - evaluationsBefore);
  state.counters["ChannelView_counted"] = static_cast<double>(channelViewTotal);
  state.counters["ChannelView_rebuilds"] = static_cast<double>(screen.rebuilds() - rebuildsBefore);
  model->setWorking(false, "bench");
  bench.settle();
}
BENCHMARK(BM_ReplyStreamingIntoOpenConversation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
