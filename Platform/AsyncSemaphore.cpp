/*
 * Keeps a count of free slots and a queue of suspended coroutines under one mutex, shared with the
 * awaiters through impl_. An acquire takes a slot in await_ready() or await_suspend(), or else
 * queues a waiter; release() passes its slot to the front waiter. Cancellation and release() each
 * remove the waiter under the mutex before claiming it, so just one of them settles it.
 */
#include "Platform/AsyncSemaphore.h"

#include <algorithm>

namespace platform {

struct AsyncSemaphore::Impl {
  mutable std::mutex mutex;
  std::size_t available = 0;
  std::deque<std::shared_ptr<detail::OneShotResume>> waiters;

  // Call with the mutex held. Refusing while anyone is queued keeps a newcomer from overtaking the
  // waiters.
  bool tryTakeLocked() {
    if (available == 0 || !waiters.empty()) return false;
    --available;
    return true;
  }
};

AsyncSemaphore::AsyncSemaphore(std::size_t slots) : impl_(std::make_shared<Impl>()) { impl_->available = slots; }

AsyncSemaphore::~AsyncSemaphore() = default;

AsyncSemaphore::AcquireAwaiter::AcquireAwaiter(std::shared_ptr<Impl> impl, std::optional<CancellationToken> token)
    : impl_(std::move(impl)), token_(std::move(token)) {}

bool AsyncSemaphore::AcquireAwaiter::await_ready() {
  // Ready without a slot: acquiredAtOnce_ stays false, so await_resume() throws.
  if (token_ && token_->isCancelled()) return true;
  std::lock_guard lock(impl_->mutex);
  acquiredAtOnce_ = impl_->tryTakeLocked();
  return acquiredAtOnce_;
}

bool AsyncSemaphore::AcquireAwaiter::await_suspend(std::coroutine_handle<> h) {
  Executor& ex = Executor::currentOrThrow("AsyncSemaphore::acquire");
  auto w = std::make_shared<detail::OneShotResume>();
  w->executor = &ex;
  w->handle = h;
  {
    std::lock_guard lock(impl_->mutex);
    // A release() may have raised the count since await_ready(); queueing without this second try
    // would leave the coroutine waiting beside a free slot.
    if (impl_->tryTakeLocked()) {
      acquiredAtOnce_ = true;
      return false;
    }
    impl_->waiters.push_back(w);
  }
  waiter_ = w;
  if (token_) {
    std::weak_ptr<Impl> weak = impl_;
    registration_ = token_->onCancel([w, weak] {
      auto impl = weak.lock();
      if (!impl) return;
      {
        std::lock_guard lock(impl->mutex);
        auto it = std::find(impl->waiters.begin(), impl->waiters.end(), w);
        // Already granted by release(): the waiter keeps its slot.
        if (it == impl->waiters.end()) return;
        impl->waiters.erase(it);
      }
      if (w->claim(true)) w->resumeByPosting(w);
    });
  }
  return true;
}

void AsyncSemaphore::AcquireAwaiter::await_resume() {
  registration_.remove();
  if (acquiredAtOnce_) return;
  // For a queued waiter its own flag decides, not the token: a token cancelled after the grant
  // does not throw, and the caller owns the slot.
  if (waiter_ ? waiter_->cancelled : (token_ && token_->isCancelled())) throw CancellationError();
}

AsyncSemaphore::AcquireAwaiter AsyncSemaphore::acquire() { return AcquireAwaiter(impl_, std::nullopt); }

AsyncSemaphore::AcquireAwaiter AsyncSemaphore::acquire(CancellationToken token) {
  return AcquireAwaiter(impl_, std::move(token));
}

bool AsyncSemaphore::tryAcquire() {
  std::lock_guard lock(impl_->mutex);
  return impl_->tryTakeLocked();
}

void AsyncSemaphore::release() {
  std::shared_ptr<detail::OneShotResume> next;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->waiters.empty()) {
      ++impl_->available;
      return;
    }
    // The count is left alone: with one slot, held, and one waiter, availableSlots() is 0 before
    // and after.
    next = std::move(impl_->waiters.front());
    impl_->waiters.pop_front();
  }
  // Only release() removes a waiter from the front, and a cancelled one was erased under the lock, so this claim
  // always succeeds.
  if (next->claim(false)) next->resumeByPosting(next);
}

std::size_t AsyncSemaphore::availableSlots() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->available;
}

std::size_t AsyncSemaphore::waiterCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->waiters.size();
}

}  // namespace platform
