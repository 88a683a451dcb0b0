#pragma once

// AsyncChannel<T>: an unbounded asynchronous stream of values from any number of producers to one consumer.
//
//   platform::AsyncChannel<std::string> channel;            // the channel object is the consumer's end
//   auto producer = channel.producer();                       // copyable, usable from any thread
//   producer.setOnTermination([job](platform::ChannelTermination) { job->stop(); });
//   producer.yield("a");                                      // false once the channel is finished or abandoned
//   producer.finish();                                        // or finish(std::make_exception_ptr(SomeError{}))
//
//   while (auto value = co_await channel.next(token)) { ... }   // std::nullopt at the end; rethrows a finish error
//
// Values buffer without limit and are delivered in yield order; values yielded before finish() are still delivered,
// then the end (or the error, once). The termination handler runs exactly once, on the first of: finish() (reason
// `finished`), the consumer's cancel(), the consumer's token being cancelled while it waits, or the AsyncChannel
// being destroyed (reason `cancelled`). After a consumer-side termination the buffer is dropped and yields return
// false, which tells producers to stop. The handler runs on the thread that caused the termination, outside any
// lock; set after termination, it runs at once.
//
// next(token) throws CancellationError when the token is (or becomes) cancelled; that also ends the channel. Only
// one next() may wait at a time. The waiting coroutine resumes on its own executor (main thread or a
// SerialExecutor), never on a producer's thread.

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"

namespace platform {

enum class ChannelTermination { finished, cancelled };

template <typename T>
class AsyncChannel {
  struct State {
    std::mutex mutex;
    std::deque<T> buffer;
    bool finished = false;        // the producer side finished
    bool consumerGone = false;    // the consumer cancelled or went away
    bool terminationRan = false;  // the termination handler has been taken to run
    ChannelTermination reason = ChannelTermination::finished;
    std::exception_ptr error;
    bool errorDelivered = false;
    std::function<void(ChannelTermination)> onTermination;
    std::shared_ptr<detail::OneShotResume> waiter;

    // Call with the lock held; returns the handler to run after unlocking (empty when none).
    std::function<void(ChannelTermination)> takeTermination(ChannelTermination why) {
      if (terminationRan) return {};
      terminationRan = true;
      reason = why;
      return std::move(onTermination);
    }
  };

  static bool yieldTo(const std::shared_ptr<State>& s, T&& value) {
    std::shared_ptr<detail::OneShotResume> w;
    {
      std::lock_guard lock(s->mutex);
      if (s->finished || s->consumerGone) return false;
      s->buffer.push_back(std::move(value));
      w = std::move(s->waiter);
    }
    wake(w, false);
    return true;
  }

  static void finishTo(const std::shared_ptr<State>& s, std::exception_ptr error) {
    std::shared_ptr<detail::OneShotResume> w;
    std::function<void(ChannelTermination)> handler;
    {
      std::lock_guard lock(s->mutex);
      if (s->finished || s->consumerGone) return;
      s->finished = true;
      s->error = std::move(error);
      w = std::move(s->waiter);
      handler = s->takeTermination(ChannelTermination::finished);
    }
    wake(w, false);
    if (handler) handler(ChannelTermination::finished);
  }

  static void cancelConsumer(const std::shared_ptr<State>& s) {
    std::deque<T> dropped;
    std::function<void(ChannelTermination)> handler;
    std::shared_ptr<detail::OneShotResume> w;
    {
      std::lock_guard lock(s->mutex);
      if (s->consumerGone) return;
      s->consumerGone = true;
      dropped.swap(s->buffer);
      w = std::move(s->waiter);
      handler = s->takeTermination(ChannelTermination::cancelled);
    }
    // A next() that is waiting ends with std::nullopt.
    wake(w, false);
    if (handler) handler(ChannelTermination::cancelled);
  }

  static void setTermination(const std::shared_ptr<State>& s, std::function<void(ChannelTermination)> handler) {
    ChannelTermination why;
    {
      std::lock_guard lock(s->mutex);
      if (!s->terminationRan) {
        s->onTermination = std::move(handler);
        return;
      }
      why = s->reason;
    }
    if (handler) handler(why);
  }

  static void wake(const std::shared_ptr<detail::OneShotResume>& w, bool cancelled) {
    if (w && w->claim(cancelled)) w->resumeByPosting(w);
  }

 public:
  // The producing end. Copies share the channel; every operation is thread-safe.
  class Producer {
   public:
    Producer() = default;
    // Appends a value; false (value dropped) once the channel is finished or its consumer has gone.
    bool yield(T value) const { return state_ && yieldTo(state_, std::move(value)); }
    // Ends the channel normally; later calls and yields do nothing.
    void finish() const {
      if (state_) finishTo(state_, nullptr);
    }
    // Ends the channel with an error, delivered to the consumer after the buffered values.
    void finish(std::exception_ptr error) const {
      if (state_) finishTo(state_, std::move(error));
    }
    void setOnTermination(std::function<void(ChannelTermination)> handler) const {
      if (state_) setTermination(state_, std::move(handler));
    }
    // True once the channel is finished or its consumer has gone.
    bool isTerminated() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->finished || state_->consumerGone;
    }

   private:
    friend class AsyncChannel;
    explicit Producer(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  class NextAwaiter {
   public:
    NextAwaiter(std::shared_ptr<State> s, std::optional<CancellationToken> token)
        : state_(std::move(s)), token_(std::move(token)) {}

    bool await_ready() {
      if (token_ && token_->isCancelled()) return true;
      std::lock_guard lock(state_->mutex);
      return readyLocked();
    }

    bool await_suspend(std::coroutine_handle<> h) {
      Executor& ex = Executor::currentOrThrow("AsyncChannel::next");
      auto w = std::make_shared<detail::OneShotResume>();
      w->executor = &ex;
      w->handle = h;
      {
        std::lock_guard lock(state_->mutex);
        if (readyLocked()) return false;
        if (state_->waiter) throw std::logic_error("AsyncChannel::next: another next() is already waiting");
        state_->waiter = w;
      }
      waiter_ = w;
      if (token_) {
        std::weak_ptr<State> weak = state_;
        registration_ = token_->onCancel([w, weak] {
          if (!w->claim(true)) return;
          if (auto s = weak.lock()) {
            {
              std::lock_guard lock(s->mutex);
              if (s->waiter == w) s->waiter.reset();
            }
            cancelConsumer(s);
          }
          w->resumeByPosting(w);
        });
      }
      return true;
    }

    std::optional<T> await_resume() {
      registration_.remove();
      if ((waiter_ && waiter_->cancelled) || (!waiter_ && token_ && token_->isCancelled())) {
        cancelConsumer(state_);
        throw CancellationError();
      }
      std::unique_lock lock(state_->mutex);
      if (!state_->buffer.empty()) {
        std::optional<T> v(std::move(state_->buffer.front()));
        state_->buffer.pop_front();
        return v;
      }
      if (state_->finished && state_->error && !state_->errorDelivered) {
        state_->errorDelivered = true;
        std::exception_ptr e = state_->error;
        lock.unlock();
        std::rethrow_exception(e);
      }
      return std::nullopt;
    }

   private:
    bool readyLocked() const { return !state_->buffer.empty() || state_->finished || state_->consumerGone; }

    std::shared_ptr<State> state_;
    std::optional<CancellationToken> token_;
    std::shared_ptr<detail::OneShotResume> waiter_;
    CancellationRegistration registration_;
  };

  AsyncChannel() : state_(std::make_shared<State>()) {}
  AsyncChannel(AsyncChannel&& other) noexcept = default;
  AsyncChannel& operator=(AsyncChannel&& other) noexcept {
    if (this != &other) {
      if (state_) cancelConsumer(state_);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncChannel(const AsyncChannel&) = delete;
  AsyncChannel& operator=(const AsyncChannel&) = delete;
  // The consumer going away ends the channel (termination reason `cancelled` unless it had finished).
  ~AsyncChannel() {
    if (state_) cancelConsumer(state_);
  }

  Producer producer() const { return Producer(state_); }

  // Producer operations on the consumer's object, for code that creates the channel and feeds it itself.
  bool yield(T value) const { return yieldTo(state_, std::move(value)); }
  void finish() const { finishTo(state_, nullptr); }
  void finish(std::exception_ptr error) const { finishTo(state_, std::move(error)); }
  void setOnTermination(std::function<void(ChannelTermination)> handler) const {
    setTermination(state_, std::move(handler));
  }

  // The next value; std::nullopt at the end; rethrows the finish error once.
  NextAwaiter next() { return NextAwaiter(state_, std::nullopt); }
  // As next(); throws CancellationError (and ends the channel) when the token is or becomes cancelled.
  NextAwaiter next(CancellationToken token) { return NextAwaiter(state_, std::move(token)); }

  // A value already buffered, taken without waiting; std::nullopt when none is (the end of the channel and its
  // finish error are left to next()). For a consumer that gathers what is waiting into one batch.
  std::optional<T> tryNext() {
    std::lock_guard lock(state_->mutex);
    if (state_->buffer.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->buffer.front()));
    state_->buffer.pop_front();
    return v;
  }

  // The consumer stops reading: buffered values are dropped, producers see the channel as terminated, and a next()
  // that is waiting returns std::nullopt.
  void cancel() {
    if (state_) cancelConsumer(state_);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
