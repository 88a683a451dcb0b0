// Event-stream bodies travel through AsyncChannel one element at a time (single bytes at the byte source), so the
// cost per element of yield + next bounds how fast a stream can be read.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <cstdint>
#include <thread>

#include "Platform/AsyncChannel.h"
#include "Platform/VirtualScheduler.h"

namespace {

QCoro::Task<std::int64_t> drain(platform::AsyncChannel<std::uint8_t>& channel) {
  std::int64_t sum = 0;
  while (auto b = co_await channel.next()) sum += *b;
  co_return sum;
}

// The producer is ahead: every next() finds a buffered element and never suspends.
void BM_ChannelBufferedBytes(benchmark::State& state) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  const auto n = state.range(0);
  for (auto _ : state) {
    platform::AsyncChannel<std::uint8_t> channel;
    for (std::int64_t i = 0; i < n; ++i) channel.yield(static_cast<std::uint8_t>(i));
    channel.finish();
    benchmark::DoNotOptimize(vs.run(drain(channel)));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChannelBufferedBytes)->Arg(64 * 1024);

// The consumer waits for every element: each one costs a suspension and a resumption through the main queue.
void BM_ChannelLockstepBytes(benchmark::State& state) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  const auto n = state.range(0);
  for (auto _ : state) {
    platform::AsyncChannel<std::uint8_t> channel;
    auto task = drain(channel);
    for (std::int64_t i = 0; i < n; ++i) {
      channel.yield(static_cast<std::uint8_t>(i));
      vs.pump();
    }
    channel.finish();
    benchmark::DoNotOptimize(vs.run(std::move(task)));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChannelLockstepBytes)->Arg(16 * 1024);

// A producer thread feeding a consumer on the main thread, as a network thread feeds a stream reader.
void BM_ChannelCrossThreadBytes(benchmark::State& state) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  const auto n = state.range(0);
  for (auto _ : state) {
    platform::AsyncChannel<std::uint8_t> channel;
    auto producer = channel.producer();
    auto task = drain(channel);
    std::thread feeder([producer, n] {
      for (std::int64_t i = 0; i < n; ++i) producer.yield(static_cast<std::uint8_t>(i));
      producer.finish();
    });
    benchmark::DoNotOptimize(vs.run(std::move(task)));
    feeder.join();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChannelCrossThreadBytes)->Arg(64 * 1024);

}  // namespace
