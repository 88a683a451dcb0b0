#pragma once

// AsyncSemaphore: an asynchronous counting semaphore with FIFO fairness.
//
//   platform::AsyncSemaphore uploads(2);                 // two slots
//   co_await uploads.acquire(token);                      // waits for a slot; throws CancellationError when cancelled
//   ...                                                   // work
//   uploads.release();                                    // hands the slot to the longest waiter, if any
//
// Waiters are served strictly in arrival order; a waiter whose token is cancelled leaves the queue without taking
// a slot (and throws CancellationError). A granted waiter resumes on its own executor. Every operation is
// thread-safe. Each successful acquire must be matched by exactly one release.

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Cancellation.h"

namespace platform {

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t slots);
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  struct Impl;

  class AcquireAwaiter {
   public:
    AcquireAwaiter(std::shared_ptr<Impl> impl, std::optional<CancellationToken> token);
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> h);
    void await_resume();

   private:
    std::shared_ptr<Impl> impl_;
    std::optional<CancellationToken> token_;
    std::shared_ptr<detail::OneShotResume> waiter_;
    CancellationRegistration registration_;
    bool acquiredAtOnce_ = false;
  };

  AcquireAwaiter acquire();
  AcquireAwaiter acquire(CancellationToken token);
  // Takes a slot without waiting when one is free and nobody is queued.
  bool tryAcquire();
  // Gives a slot back: to the first waiter, else to the free count.
  void release();

  std::size_t availableSlots() const;
  std::size_t waiterCount() const;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
