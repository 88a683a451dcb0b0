// Call setup between two local webrtcbin peers on 127.0.0.1, from start to "session.started" (the transport's fixed
// 0.25 s pause included; the goal is under 500 ms beyond it), then two seconds of the call with audio both ways.
// Prints the setup in milliseconds and the longest main-thread turn during the call (goal: 4 ms) and during setup and
// teardown, where the pipeline is built and stopped on the main thread.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>

#include <algorithm>
#include <cstdio>

#include "AnsweringWebRTCPeer.h"
#include "App/LiveCall/GstWebRTCStack.h"
#include "App/LiveCall/WebRTCLiveTransport.h"
#include "Platform/Cancellation.h"

namespace {

using namespace orvek;

// Times every event the main thread handles (timers, posted work), outermost deliveries only.
class TimingApp final : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QCoreApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    QElapsedTimer step;
    step.start();
    const bool handled = QCoreApplication::notify(receiver, event);
    --depth_;
    if (longest) *longest = std::max(*longest, step.nsecsElapsed() / 1e6);
    return handled;
  }
  double* longest = nullptr;

 private:
  int depth_ = 0;
};

TimingApp* timingApp = nullptr;

// Turns the main thread's event loop until `done`, keeping the longest single step in `longestMs`.
bool turnUntil(const std::function<bool()>& done, double limitMs, double& longestMs) {
  QElapsedTimer total;
  total.start();
  timingApp->longest = &longestMs;
  while (!done()) {
    if (total.elapsed() > limitMs) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  timingApp->longest = nullptr;
  return done();
}

void BM_WebRTCCallSetup(benchmark::State& state) {
  double setupMs = 0;
  double longestMs = 0;
  double longestInCallMs = 0;
  int calls = 0;
  for (auto _ : state) {
    loopback::AnsweringPeer peer;
    auto transport = loopback::makeLoopbackTransport();
    LiveAudioLevels levels;
    transport->onLevels = [&](LiveAudioLevels value) { levels = value; };
    bool done = false;
    bool failed = false;
    QElapsedTimer clock;
    clock.start();
    auto task = platform::TaskHandle<>::start([&](platform::CancellationToken token) -> QCoro::Task<void> {
      try {
        co_await transport->start([&](std::string offer) { return peer.answer(std::move(offer)); }, token);
      } catch (...) {
        failed = true;
      }
      done = true;
    });
    if (!turnUntil([&] { return done; }, 20000, longestMs) || failed) {
      state.SkipWithError("the call did not start");
      break;
    }
    setupMs += clock.nsecsElapsed() / 1e6;
    ++calls;
    const double callStart = clock.elapsed();
    turnUntil([&] { return clock.elapsed() - callStart > 2000; }, 2000, longestInCallMs);
    transport->close();
    turnUntil([&] { return transport->isClosed(); }, 20000, longestMs);
  }
  if (calls > 0) {
    state.counters["setup_ms"] = setupMs / calls;
    state.counters["longest_setup_turn_ms"] = longestMs;
    state.counters["longest_call_turn_ms"] = longestInCallMs;
    std::printf("call setup: %.1f ms (%.1f ms beyond the 250 ms pause); longest main-thread turn during the call: "
                "%.2f ms, during setup and teardown: %.2f ms\n",
                setupMs / calls, setupMs / calls - 250, longestInCallMs, longestMs);
  }
}
BENCHMARK(BM_WebRTCCallSetup)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  TimingApp app(argc, argv);
  timingApp = &app;
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
