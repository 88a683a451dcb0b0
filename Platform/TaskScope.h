#pragma once

// Tasks that end with their owner.
//
// A model that starts asynchronous work keeps a TaskScope as a member (declared last, so it ends first). The scope
// starts the model's detached tasks, hands each a cancellation token, and when it is destroyed it cancels them all
// and makes sure none of them touches the model again:
//
//   class ProfileModel {
//     void load() {
//       tasks_.start([this]() -> QCoro::Task<> {
//         auto profile = co_await tasks_.guard(api_->fetchProfile());   // throws CancellationError if the model went
//         name.set(profile.name);                                        // so this only runs while it lives
//       });
//     }
//     platform::TaskScope tasks_;
//   };
//
// guard(awaitable) awaits the awaitable, then checks the scope: when it ended meanwhile, it throws CancellationError
// instead of returning (a failure of the awaitable is replaced by CancellationError too), so the code after the
// await never runs for a dead owner. The awaited task is destroyed before the check, so one that kept its owner
// alive (a member coroutine holding a shared_ptr to it) cannot let it go behind the check's back. Member coroutines that others await use it the same way. Cancellable waits
// that take token() wake at once when the scope ends and throw CancellationError themselves.
//
// Cancellation passes through catch-alls: begin every `catch (...)` and `catch (const std::exception&)` of such code
// with platform::rethrowIfCancelled() (Cancellation.h).
//
// Code that awaits something which must run to its end even when the owner goes (a store write that puts back an
// optimistic change) cannot reach the scope through the owner afterwards; it takes a ref() first, which guards and
// checks without the owner:
//
//   const auto scope = tasks_.ref();
//   try { co_await api->archive(id); } catch (...) { ... failed = true; }
//   if (failed) co_await scope.guard(store->setArchived(false, id));   // the store is put back in any case
//   error.set("Couldn’t archive");                                      // the owner only while it lives
//
// bind(fn) wraps a callback so that it does nothing once the scope has ended (timers, posted work, signals):
//
//   platform::postToMain(tasks_.bind([this] { refresh(); }));
//
// A task's body runs on the next turn of the scope's executor (the executor of the thread that made the scope), not
// inside start(); a task whose scope ended before that never runs. A task's failure other than cancellation is
// logged, since nobody may await its handle. The scope belongs to its executor: start tasks, and destroy the scope,
// there.

#include <QCoroTask>

#include <atomic>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"

namespace platform {

namespace detail {

template <typename A>
decltype(auto) awaiterOf(A&& a) {
  if constexpr (requires { std::forward<A>(a).operator co_await(); }) {
    return std::forward<A>(a).operator co_await();
  } else if constexpr (requires { operator co_await(std::forward<A>(a)); }) {
    return operator co_await(std::forward<A>(a));
  } else {
    return std::forward<A>(a);
  }
}

template <typename A>
using AwaitResult = std::decay_t<decltype(awaiterOf(std::declval<A>()).await_resume())>;

// Logs a scoped task's failure (called inside a catch block).
void logScopedTaskFailure() noexcept;

}  // namespace detail

namespace detail {
struct TaskScopeState {
  explicit TaskScopeState(Executor& e) : executor(&e) {}
  std::atomic<bool> active{true};
  CancellationToken token;
  Executor* executor;
};
}  // namespace detail

class TaskScope {
  using State = detail::TaskScopeState;

 public:
  // A copyable reference to a scope that outlives it: guards and checks without going through the owner.
  class Ref {
   public:
    bool isActive() const { return state_->active.load(std::memory_order_acquire); }
    CancellationToken token() const { return state_->token; }
    template <typename A>
    QCoro::Task<detail::AwaitResult<A>> guard(A awaitable) const {
      return guarded<detail::AwaitResult<A>>(state_, std::move(awaitable));
    }

   private:
    friend class TaskScope;
    explicit Ref(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // A scope on the calling thread's executor (the main executor when the thread has none).
  TaskScope();
  // A scope whose tasks run on `executor`.
  explicit TaskScope(Executor& executor);
  // Ends the scope (see end()).
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Ends the scope early: every task is cancelled, later guards throw CancellationError, bound callbacks do nothing
  // and tasks started afterwards never run. Callable more than once.
  void end();
  // True until the scope ends.
  bool isActive() const { return state_->active.load(std::memory_order_acquire); }
  // Cancelled when the scope ends; pass it to cancellable waits.
  CancellationToken token() const { return state_->token; }
  Ref ref() const { return Ref(state_); }

  // Starts `body` as a task of this scope on the scope's executor (next turn). body takes a CancellationToken (a
  // child of token(), cancelled with the scope or through the handle) or nothing, and returns QCoro::Task<T>.
  template <typename F>
  auto start(F&& body) {
    using Result = decltype(invokeBody(std::declval<std::decay_t<F>&>(), std::declval<CancellationToken>()));
    using T = typename ResultOf<Result>::type;
    auto state = state_;
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    return TaskHandle<T>::startOn(*state->executor, state->token.makeChild(),
                                  [state, shared](CancellationToken token) -> QCoro::Task<T> {
                                    return runScoped<T>(state, shared, std::move(token));
                                  });
  }

  // As start(), but the body runs at once, up to its first wait, before startHere returns: for work whose first
  // step (a request handed to another thread) should not wait for the turns already queued. The calling thread must
  // be the scope's executor's.
  template <typename F>
  auto startHere(F&& body) {
    using Result = decltype(invokeBody(std::declval<std::decay_t<F>&>(), std::declval<CancellationToken>()));
    using T = typename ResultOf<Result>::type;
    auto state = state_;
    if (Executor::current() != state->executor) throw std::logic_error("TaskScope::startHere off its executor");
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    return TaskHandle<T>::startHere(state->token.makeChild(),
                                    [state, shared](CancellationToken token) -> QCoro::Task<T> {
                                      return runScoped<T>(state, shared, std::move(token));
                                    });
  }

  // Awaits `awaitable` (a task, an awaiter, anything co_await takes); when the scope ended meanwhile, throws
  // CancellationError instead of handing back the result or the failure.
  template <typename A>
  QCoro::Task<detail::AwaitResult<A>> guard(A awaitable) const {
    return guarded<detail::AwaitResult<A>>(state_, std::move(awaitable));
  }

  // A callback that calls `fn` with its arguments while the scope is active and does nothing afterwards.
  template <typename F>
  auto bind(F&& fn) const {
    return [state = state_, fn = std::forward<F>(fn)](auto&&... args) mutable {
      if (state->active.load(std::memory_order_acquire)) fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  template <typename R>
  struct ResultOf;
  template <typename T>
  struct ResultOf<QCoro::Task<T>> {
    using type = T;
  };

  template <typename Body>
  static auto invokeBody(Body& body, CancellationToken token) {
    if constexpr (std::is_invocable_v<Body&, CancellationToken>) {
      return body(std::move(token));
    } else {
      return body();
    }
  }

  template <typename T, typename Body>
  static QCoro::Task<T> runScoped(std::shared_ptr<State> state, std::shared_ptr<Body> body, CancellationToken token) {
    if (!state->active.load(std::memory_order_acquire)) throw CancellationError();
    try {
      if constexpr (std::is_void_v<T>) {
        co_await invokeBody(*body, std::move(token));
      } else {
        co_return co_await invokeBody(*body, std::move(token));
      }
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      detail::logScopedTaskFailure();
      throw;
    }
  }

  template <typename R, typename A>
  static QCoro::Task<R> guarded(std::shared_ptr<State> state, A awaitable) {
    const auto ended = [&state] { return !state->active.load(std::memory_order_acquire); };
    // The awaited work is released before the check, so a task that held its owner alive lets go of it first.
    if constexpr (std::is_void_v<R>) {
      try {
        A work = std::move(awaitable);
        co_await std::move(work);
      } catch (...) {
        if (ended()) throw CancellationError();
        throw;
      }
      if (ended()) throw CancellationError();
    } else {
      std::optional<R> result;
      try {
        A work = std::move(awaitable);
        result.emplace(co_await std::move(work));
      } catch (...) {
        if (ended()) throw CancellationError();
        throw;
      }
      if (ended()) throw CancellationError();
      co_return std::move(*result);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform
