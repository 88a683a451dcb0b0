// Inbound transcript events of a live call: each data-channel message is decoded, handled by the controller
// (log line, transcript turn) and queued by the relay for the agent. Prints microseconds per event and the longest
// single event (the main thread's longest step).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "App/LiveCall/LiveCallController.h"
#include "Platform/VirtualScheduler.h"

namespace {

using namespace orvek;

// Stands in for the network and audio side of a call: start sends a bare offer through the
// exchange, drops the answer and finishes, so the call needs no peer. The benchmark then feeds
// messages in through onEvent itself.
struct InstantTransport : LiveCallTransport {
  QCoro::Task<void> start(Exchange exchange, platform::CancellationToken) override {
    (void)co_await exchange("v=0\r\n");
  }
  void send(const std::string&) override {}
  void setMuted(bool) override {}
  void pickRoute(const LiveRouteChoice&) override {}
  LiveAudioRoute route() const override { return LiveAudioRoute::speaker(); }
  void close() override {}
};

// Accepts posts at once and does nothing with them, so the relay's queue drains without any
// network time in the figures.
struct QuietLink : LiveCallLink {
  platform::AsyncChannel<LiveInstructionRecord> instructions(std::optional<std::int64_t>) override { return {}; }
  QCoro::Task<void> postEvents(std::vector<std::string>) override { co_return; }
  QCoro::Task<void> end() override { co_return; }
  bool isTransportFailure(const std::exception_ptr&) const override { return false; }
};

void BM_LiveInboundTranscriptEvents(benchmark::State& state) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  const auto folder = std::filesystem::temp_directory_path() / "orvek-bench-live-calls";
  std::shared_ptr<InstantTransport> transport;
  LiveCallController::Environment env;
  env.scheduler = &vs;
  env.log = std::make_unique<LiveCallLog>(folder, nullptr, vs);
  // The lambda captures by reference so that the benchmark keeps hold of the very transport the
  // controller uses; the pointer stays null until the controller calls this.
  env.makeTransport = [&] {
    transport = std::make_shared<InstantTransport>();
    return transport;
  };
  env.session = [](std::string) -> QCoro::Task<std::optional<LiveCallController::Account>> {
    LiveCallController::Account account;
    account.startSession = [](const LiveCallTarget&, std::string,
                              std::optional<LiveConversationSettings>) -> QCoro::Task<LiveSessionAnswer> {
      co_return LiveSessionAnswer{{"ls"}, {"v=0\r\n"}};
    };
    account.makeLink = [](const LiveCallTarget&, const std::string&) { return std::make_shared<QuietLink>(); };
    co_return account;
  };
  auto controller = std::make_shared<LiveCallController>(std::move(env));
  controller->setAuthorized(true);
  controller->start(LiveCallRequest{LiveCallTarget{"a", "vm", "https://vm", "c", "", ""}, std::nullopt, {}});
  // Must come before the timed loop: the start runs on the virtual scheduler, and the loop
  // dereferences the transport made during it.
  vs.runUntilIdle();

  const auto n = state.range(0);
  std::vector<std::string> messages;
  // Every seventh message is input, the rest output. Each covers 35 ms of a 40 ms slot: i = 7 is
  // input from 280 to 315.
  for (std::int64_t i = 0; i < n; ++i) {
    messages.push_back(std::string(R"({"type":"session.)") + (i % 7 == 0 ? "input" : "output") +
                       R"(_transcript.delta","delta":"word )" + std::to_string(i) + R"( ","start_ms":)" +
                       std::to_string(i * 40) + R"(,"end_ms":)" + std::to_string(i * 40 + 35) + "}");
  }
  double longest = 0;
  for (auto _ : state) {
    for (const auto& bytes : messages) {
      const auto began = std::chrono::steady_clock::now();
      // Decoding counts towards the step; a message that does not decode is skipped, though its
      // time is still measured.
      if (auto event = LiveInboundEvent::decode(bytes)) transport->onEvent(*event, bytes);
      longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    // Outside the single-event timing but inside the iteration, so this work raises the time per
    // event and not the longest step.
    vs.runUntilIdle();  // the relay's posts
  }
  state.SetItemsProcessed(state.iterations() * n);
  // Rate and invert together give time divided by events: 10,000 events in 50 ms show as 0.000005
  // s.
  state.counters["seconds_per_event"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["longest_step_ms"] = longest;
  controller->hangUp();
  // The log's file work has to finish before its folder is removed below.
  controller->log().waitForFileWork();
  vs.runUntilIdle();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_LiveInboundTranscriptEvents)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
