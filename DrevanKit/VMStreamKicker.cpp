/*
 * Lets a waiting stream loop be woken from outside, and ends a stream that goes quiet. The kicker
 * holds either an armed action or a remembered kick behind one lock. The guard runs two tasks that
 * share a last-activity time: a relay copies frames downstream and a watchdog checks their age.
 * Whichever way the guarded stream ends, its termination handler cancels both.
 */
#include "DrevanKit/VMStreamKicker.h"

#include "Platform/Scheduler.h"

namespace DrevanKit {

void VMStreamKicker::arm(Action action) {
  state_.withLock([&](State& s) {
    s.interrupt = std::move(action);
    s.pending = false;
  });
}

bool VMStreamKicker::armUnlessPending(Action action) {
  // Checking and arming share one lock hold, so a kick cannot slip between them unnoticed.
  return state_.withLock([&](State& s) {
    if (s.pending) {
      s.pending = false;
      s.interrupt = nullptr;
      return true;
    }
    s.interrupt = std::move(action);
    return false;
  });
}

void VMStreamKicker::disarm() {
  // Moving the action out delays its destruction until the lock is released; `pending` is left as
  // it was.
  Action dropped = state_.withLock([](State& s) { return std::exchange(s.interrupt, nullptr); });
}

void VMStreamKicker::kick(const VMStreamInterruption& interruption) {
  Action action = state_.withLock([](State& s) {
    // Taking the action makes it one-shot: a second kick before the next arm sets `pending`
    // instead.
    Action taken = std::exchange(s.interrupt, nullptr);
    if (!taken) s.pending = true;
    return taken;
  });
  if (action) action(interruption);
}

bool VMStreamKicker::isArmed() const {
  return state_.withLock([](const State& s) { return static_cast<bool>(s.interrupt); });
}

bool VMStreamKicker::isPending() const {
  return state_.withLock([](const State& s) { return s.pending; });
}

StreamStallGuard::StreamStallGuard(platform::AsyncChannel<Frame> upstream, platform::Duration timeout) {
  auto producer = stream_.producer();
  auto lastActivity = std::make_shared<platform::LockedValue<platform::ContinuousInstant>>(
      platform::Scheduler::shared().now());
  auto source = std::make_shared<platform::AsyncChannel<Frame>>(std::move(upstream));

  relay_ = platform::TaskHandle<>::start([source, producer, lastActivity](platform::CancellationToken token)
                                             -> QCoro::Task<> {
    try {
      while (auto frame = co_await source->next(token)) {
        // Activity counts when a frame arrives from upstream, not when the loop reads it.
        lastActivity->set(platform::Scheduler::shared().now());
        producer.yield(std::move(*frame));
      }
      producer.finish();
    } catch (const platform::CancellationError&) {
      // Cancellation passes upstream here, since the relay is what reads from it.
      source->cancel();
    } catch (...) {
      producer.finish(std::current_exception());
    }
  });

  watchdog_ = platform::TaskHandle<>::start([producer, lastActivity, timeout](platform::CancellationToken token)
                                                -> QCoro::Task<> {
    auto deadline = lastActivity->get() + timeout;
    while (!token.isCancelled()) {
      try {
        co_await platform::sleepUntil(deadline, token);
      } catch (const platform::CancellationError&) {
        co_return;
      }
      // Frames only update the time; the sleep is not restarted. With a 30 s timeout and a last
      // frame at 20 s, the watchdog wakes at 30 s, moves the deadline to 50 s and sleeps again.
      deadline = lastActivity->get() + timeout;
      if (platform::Scheduler::shared().now() >= deadline) {
        producer.finish(std::make_exception_ptr(VMStreamInterruption::stalled()));
        co_return;
      }
    }
  });

  auto relay = relay_;
  auto watchdog = watchdog_;
  producer.setOnTermination([relay, watchdog](platform::ChannelTermination) {
    relay.cancel();
    watchdog.cancel();
  });
}

StreamStallGuard::~StreamStallGuard() {
  relay_.cancel();
  watchdog_.cancel();
}

std::function<void(std::exception_ptr)> StreamStallGuard::interrupt() const {
  // Captures the producer rather than the guard, so the returned function does not refer to
  // `this`.
  auto producer = stream_.producer();
  return [producer](std::exception_ptr error) { producer.finish(std::move(error)); };
}

}  // namespace DrevanKit
