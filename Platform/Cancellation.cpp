/*
 * Builds cancellation on a shared std::stop_source: copies of a token share one State, and a
 * handler is a stop_callback on it. A child token hangs its own callback on the parent's source,
 * so cancellation flows down but not up. A sleep suspends with a timer and, given a token, a
 * cancel handler; both go through OneShotResume::claim, and only the winner resumes the coroutine.
 */
#include "Platform/Cancellation.h"

namespace platform {

struct CancellationToken::State {
  std::stop_source source;
  // Keeps a child linked to its parent: cancelling the parent cancels the child.
  std::unique_ptr<std::stop_callback<std::function<void()>>> parentLink;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::isCancelled() const { return state_->source.stop_requested(); }

void CancellationToken::throwIfCancelled() const {
  if (isCancelled()) throw CancellationError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> handler) const {
  return CancellationRegistration(
      std::make_unique<CancellationRegistration::Callback>(state_->source.get_token(), std::move(handler)));
}

void rethrowIfCancelled() {
  // isCancellation() has left its nested handler by now, so the caller's exception is current
  // again and is what this rethrows.
  if (isCancellation()) throw;
}

bool isCancellation() {
  try {
    throw;
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

CancellationToken CancellationToken::makeChild() const {
  CancellationToken child;
  // Captures the stop_source, not the child token: a token here would make State own itself
  // through parentLink.
  std::stop_source childSource = child.state_->source;
  child.state_->parentLink = std::make_unique<std::stop_callback<std::function<void()>>>(
      state_->source.get_token(), std::function<void()>([childSource]() mutable { childSource.request_stop(); }));
  return child;
}

bool SleepAwaiter::await_ready() const {
  if (token_ && token_->isCancelled()) return true;
  return deadline_ <= Scheduler::shared().now();
}

bool SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
  Executor& ex = Executor::currentOrThrow("platform::sleep");
  state_ = std::make_shared<detail::OneShotResume>();
  state_->executor = &ex;
  state_->handle = h;
  auto st = state_;
  timer_ = Scheduler::shared().scheduleAt(deadline_, ex, [st] {
    if (st->claim(false)) st->handle.resume();
  });
  if (token_) {
    TimerHandle timer = timer_;
    registration_ = token_->onCancel([st, timer]() mutable {
      // Posts instead of resuming here, because this runs on the thread that calls cancel(), or
      // inside onCancel() if the token is already cancelled.
      if (st->claim(true)) {
        timer.cancel();
        st->resumeByPosting(st);
      }
    });
  }
  return true;
}

void SleepAwaiter::await_resume() {
  registration_.remove();
  // A null state_ means the wait never suspended; otherwise a cancel that lost the claim to the
  // timer does not throw.
  if (token_ && token_->isCancelled() && (!state_ || state_->cancelled)) throw CancellationError();
}

SleepAwaiter sleep(Duration duration, CancellationToken token) {
  return SleepAwaiter(Scheduler::shared().now() + duration, std::move(token));
}
SleepAwaiter sleep(Duration duration) { return SleepAwaiter(Scheduler::shared().now() + duration, std::nullopt); }
SleepAwaiter sleepUntil(ContinuousInstant deadline, CancellationToken token) {
  return SleepAwaiter(deadline, std::move(token));
}
SleepAwaiter sleepUntil(ContinuousInstant deadline) { return SleepAwaiter(deadline, std::nullopt); }

}  // namespace platform
