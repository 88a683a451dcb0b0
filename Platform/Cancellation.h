#pragma once

// Cancellation of asynchronous work.
//
// A CancellationToken is a shared flag with handlers: copies refer to the same state. Whoever may cancel a piece of
// work keeps a copy and calls cancel(); the work passes its copy to every wait it makes. Cancellable waits (sleep
// below, AsyncChannel::next, AsyncSemaphore::acquire, network reads) wake at once and throw CancellationError.
//
//   platform::CancellationToken token;
//   auto reg = token.onCancel([&] { stopSomething(); });   // runs at once if already cancelled
//   ...                                                       // reg removes the handler when destroyed
//   co_await platform::sleep(platform::seconds(2), token);   // throws CancellationError when cancelled
//
// Waits on time go through platform::sleep (never QCoro's or Qt's own timers), so tests can drive them.
//
// Handlers run on the thread that calls cancel(), exactly once. Removing a registration (or destroying it) while its
// handler runs on another thread waits for the handler to return; a handler may remove its own registration.
// Handlers must not block.
//
// TaskHandle<T> is a started coroutine with its own token: it can be cancelled, compared by identity (to tell
// whether a table entry still refers to the same run) and awaited from any executor:
//
//   auto handle = platform::TaskHandle<>::start([](platform::CancellationToken t) -> QCoro::Task<> {
//     while (!t.isCancelled()) co_await platform::sleep(platform::seconds(1), t);
//   });
//   handle.cancel();
//   co_await handle;   // rethrows what the body threw (here CancellationError)
//
// A body starts on the next turn of its executor (not inside start()), like any other posted work. An unawaited
// handle's error is dropped. Waiters resume on their own executor. Each waiter gets a copy of the value; a value
// that cannot be copied is moved to the first waiter that resumes.

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"

namespace platform {

class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// Rethrows the exception being handled when it is a CancellationError, and returns otherwise. Call it first in every
// catch-all (`catch (...)`, `catch (const std::exception&)`), so that cancellation ends the work instead of reading as
// one more failure:
//
//   } catch (...) {
//     platform::rethrowIfCancelled();
//     platform::logCaughtFailure(log, "fetchProfile");
//     errorText.set("Couldn’t load the profile.");
//   }
//
// Call only inside a catch block.
void rethrowIfCancelled();
// True when the exception being handled is a CancellationError (for the rare catch that must not rethrow, such as
// one in a destructor). Call only inside a catch block.
bool isCancellation();

// Keeps a cancellation handler registered; removes it when destroyed or on remove().
class [[nodiscard]] CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(CancellationRegistration&&) noexcept = default;
  CancellationRegistration& operator=(CancellationRegistration&&) noexcept = default;
  ~CancellationRegistration() = default;

  // Unregisters the handler. After this returns the handler is not running and will not run (unless called from
  // the handler itself).
  void remove() { callback_.reset(); }
  bool isActive() const { return callback_ != nullptr; }

 private:
  friend class CancellationToken;
  using Callback = std::stop_callback<std::function<void()>>;
  explicit CancellationRegistration(std::unique_ptr<Callback> cb) : callback_(std::move(cb)) {}
  std::unique_ptr<Callback> callback_;
};

class CancellationToken {
 public:
  // A new token that is not cancelled.
  CancellationToken();

  // Cancels: runs every registered handler once on this thread; later calls do nothing. Callable from any thread.
  void cancel() const;
  bool isCancelled() const;
  // Throws CancellationError when cancelled.
  void throwIfCancelled() const;

  // Registers `handler` to run when the token is cancelled; runs it at once (on this thread) if it already is.
  CancellationRegistration onCancel(std::function<void()> handler) const;

  // A new token that is cancelled together with this one, and can also be cancelled on its own.
  CancellationToken makeChild() const;

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.state_ == b.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

namespace detail {

// Resumes a suspended coroutine once: either inline on its executor's thread or by posting there.
struct OneShotResume {
  std::mutex mutex;
  bool done = false;
  bool cancelled = false;
  Executor* executor = nullptr;
  std::coroutine_handle<> handle;

  // True for the first caller only.
  bool claim(bool asCancelled) {
    std::lock_guard lock(mutex);
    if (done) return false;
    done = true;
    cancelled = asCancelled;
    return true;
  }
  void resumeByPosting(const std::shared_ptr<OneShotResume>& self) {
    executor->post([self] { self->handle.resume(); });
  }
};

}  // namespace detail

// Awaitable returned by sleep()/sleepUntil().
class SleepAwaiter {
 public:
  SleepAwaiter(ContinuousInstant deadline, std::optional<CancellationToken> token)
      : deadline_(deadline), token_(std::move(token)) {}

  bool await_ready() const;
  bool await_suspend(std::coroutine_handle<> h);
  void await_resume();

 private:
  ContinuousInstant deadline_;
  std::optional<CancellationToken> token_;
  std::shared_ptr<detail::OneShotResume> state_;
  TimerHandle timer_;
  CancellationRegistration registration_;
};

// Sleeps on the continuous clock through Scheduler::shared(); the coroutine resumes on its own executor.
// With a token: throws CancellationError at once when it is (or becomes) cancelled.
SleepAwaiter sleep(Duration duration, CancellationToken token);
SleepAwaiter sleep(Duration duration);
SleepAwaiter sleepUntil(ContinuousInstant deadline, CancellationToken token);
SleepAwaiter sleepUntil(ContinuousInstant deadline);

template <typename T = void>
class TaskHandle {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    explicit State(CancellationToken t) : token(std::move(t)) {}
    CancellationToken token;
    std::mutex mutex;
    bool finished = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::pair<Executor*, std::coroutine_handle<>>> waiters;
  };

 public:
  TaskHandle() = default;

  // Starts body on the calling thread's executor (next turn). body takes a CancellationToken (or nothing) and
  // returns QCoro::Task<T>.
  template <typename F>
  static TaskHandle start(F&& body) {
    return startOn(Executor::currentOrThrow("TaskHandle::start"), CancellationToken(), std::forward<F>(body));
  }
  // As start(), with a given token (for example a child of the caller's).
  template <typename F>
  static TaskHandle start(CancellationToken token, F&& body) {
    return startOn(Executor::currentOrThrow("TaskHandle::start"), std::move(token), std::forward<F>(body));
  }
  template <typename F>
  static TaskHandle startOn(Executor& executor, F&& body) {
    return startOn(executor, CancellationToken(), std::forward<F>(body));
  }
  template <typename F>
  static TaskHandle startOn(Executor& executor, CancellationToken token, F&& body) {
    TaskHandle h;
    h.state_ = std::make_shared<State>(std::move(token));
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    executor.post([s = h.state_, shared] { run(s, shared); });
    return h;
  }
  // As start(), but the body runs at once, on the calling thread up to its first wait, before startHere returns;
  // it goes on on the calling thread's executor, as a started one does.
  template <typename F>
  static TaskHandle startHere(CancellationToken token, F&& body) {
    (void)Executor::currentOrThrow("TaskHandle::startHere");
    TaskHandle h;
    h.state_ = std::make_shared<State>(std::move(token));
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    run(h.state_, std::move(shared));
    return h;
  }

  void cancel() const {
    if (state_) state_->token.cancel();
  }
  bool isCancelled() const { return state_ && state_->token.isCancelled(); }
  bool isFinished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }
  bool isValid() const { return state_ != nullptr; }
  CancellationToken token() const { return state_ ? state_->token : CancellationToken(); }

  // co_await handle: waits for the body, then returns its value or rethrows its error.
  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<State> s;
      bool await_ready() const {
        std::lock_guard lock(s->mutex);
        return s->finished;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        Executor& ex = Executor::currentOrThrow("co_await TaskHandle");
        std::lock_guard lock(s->mutex);
        if (s->finished) return false;
        s->waiters.emplace_back(&ex, h);
        return true;
      }
      T await_resume() {
        if (s->error) std::rethrow_exception(s->error);
        if constexpr (!std::is_void_v<T>) {
          if constexpr (std::is_copy_constructible_v<T>) {
            return *s->value;
          } else {
            return std::move(*s->value);
          }
        }
      }
    };
    if (!state_) throw std::logic_error("co_await on an empty TaskHandle");
    return Awaiter{state_};
  }

  friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.state_ == b.state_; }
  std::size_t identityHash() const { return std::hash<const void*>()(state_.get()); }

 private:
  template <typename Body>
  static QCoro::Task<void> run(std::shared_ptr<State> s, std::shared_ptr<Body> body) {
    try {
      if constexpr (std::is_void_v<T>) {
        if constexpr (std::is_invocable_v<Body&, CancellationToken>) {
          co_await (*body)(s->token);
        } else {
          co_await (*body)();
        }
      } else {
        std::optional<T> v;
        if constexpr (std::is_invocable_v<Body&, CancellationToken>) {
          v.emplace(co_await (*body)(s->token));
        } else {
          v.emplace(co_await (*body)());
        }
        std::lock_guard lock(s->mutex);
        s->value.emplace(std::move(*v));
      }
    } catch (...) {
      std::lock_guard lock(s->mutex);
      s->error = std::current_exception();
    }
    std::vector<std::pair<Executor*, std::coroutine_handle<>>> waiters;
    {
      std::lock_guard lock(s->mutex);
      s->finished = true;
      waiters.swap(s->waiters);
    }
    // The handles own the outcome from here on, so it is destroyed where the last of them goes.
    s.reset();
    body.reset();
    for (auto& [ex, h] : waiters) ex->post([h] { h.resume(); });
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform

template <typename T>
struct std::hash<platform::TaskHandle<T>> {
  std::size_t operator()(const platform::TaskHandle<T>& h) const { return h.identityHash(); }
};
