#pragma once

// Per-property observation for models that views render from.
//
// A model holds its observable state in `Observed<T>` fields. Reading a field (`get()`, `operator()`) inside
// `withObservationTracking` records the field; the first change of any recorded field afterwards calls the change
// handler exactly once. Tracking does not re-arm itself: a view that wants to hear of the next change renders again
// inside a new `withObservationTracking` (ObservationWidgets.h does this for Qt widgets; `followObservation` below
// does it for owners that react to changes on the main queue).
//
//   class Model {
//    public:
//     platform::Observed<std::string> title;
//     platform::Observed<std::uint64_t> rowsGeneration{0};
//   };
//
//   auto text = platform::withObservationTracking(
//       [&] { return model.title.get(); },          // reads are recorded
//       [] { /* called once, on the first change of title */ });
//
//   model.title.set("same");        // notifies only when the value really differs
//   model.title.setAlways("x");     // stores and notifies even when equal
//   model.rowsGeneration.increment();   // +1 with wrap-around, always notifies
//   model.derivationSubject.announceMutation();   // a change without a stored value (ObservationSubject)
//
// Change handlers run on the thread that made the change, after the new value is stored, and never under a lock of
// this layer. Registration and notification are thread-safe; the values themselves are not guarded: models live on
// the main thread, and with assertions on (builds without NDEBUG) changing an `Observed<T>` anywhere else stops the
// program (platform::assertMainThread).

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

namespace detail {

// One armed `withObservationTracking` call: fires its handler at most once.
struct ObservationTracking {
  explicit ObservationTracking(std::function<void()> handler) : onChange(std::move(handler)) {}
  std::atomic<bool> fired{false};
  std::function<void()> onChange;  // released after firing or cancelling

  void fire();
  void cancel();
  bool isDone() const { return fired.load(std::memory_order_acquire); }
  std::mutex handlerMutex;  // guards onChange against a concurrent cancel
};

struct SubjectState;

// The thread's current tracking frame, if any, records subjects as they are read.
void recordAccess(const std::shared_ptr<SubjectState>& subject);

// Checks that an observed field is changed on the main thread (see assertMainThread).
void assertObservedWriteOnMainThread(const char* where);

inline void checkObservedWrite([[maybe_unused]] const char* where) {
#ifndef NDEBUG
  assertObservedWriteOnMainThread(where);
#endif
}

}  // namespace detail

// Something views can observe: a field, or a derived value that changes without a stored value of its own.
class ObservationSubject {
 public:
  ObservationSubject();
  ObservationSubject(const ObservationSubject&) = delete;
  ObservationSubject& operator=(const ObservationSubject&) = delete;

  // Registers the current tracking frame (if any) as an observer of this subject.
  void access() const;
  // Tells every armed observer that the subject changed. Each tracking fires at most once.
  void announceMutation();

  // Number of armed trackings (for tests and diagnostics).
  std::size_t observerCount() const;

 private:
  std::shared_ptr<detail::SubjectState> state_;
};

// An observable field.
template <typename T>
class Observed {
 public:
  Observed() = default;
  explicit Observed(T initial) : value_(std::move(initial)) {}
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;

  // Reads the value and registers the reader.
  const T& get() const {
    subject_.access();
    return value_;
  }
  const T& operator()() const { return get(); }

  // Reads without registering.
  const T& peek() const { return value_; }

  // Stores the value; observers hear of it only when it differs from the stored one. Returns whether it changed.
  bool set(T value)
    requires std::equality_comparable<T>
  {
    detail::checkObservedWrite("Observed::set");
    if (value == value_) {
      value_ = std::move(value);
      return false;
    }
    value_ = std::move(value);
    subject_.announceMutation();
    return true;
  }

  // Stores the value and notifies observers whatever it was.
  void setAlways(T value) {
    detail::checkObservedWrite("Observed::setAlways");
    value_ = std::move(value);
    subject_.announceMutation();
  }

  // Changes the value in place and notifies observers without comparing.
  template <typename F>
  void mutate(F&& fn) {
    detail::checkObservedWrite("Observed::mutate");
    std::forward<F>(fn)(value_);
    subject_.announceMutation();
  }

  // Raises a counter by one with wrap-around and always notifies.
  void increment()
    requires std::integral<T>
  {
    detail::checkObservedWrite("Observed::increment");
    using U = std::make_unsigned_t<T>;
    value_ = static_cast<T>(static_cast<U>(value_) + U{1});
    subject_.announceMutation();
  }

  // Notifies observers without changing the value.
  void announceMutation() { subject_.announceMutation(); }

  ObservationSubject& subject() { return subject_; }
  const ObservationSubject& subject() const { return subject_; }

 private:
  T value_{};
  ObservationSubject subject_;
};

// Cancels an armed tracking: its handler will not be called any more. Copyable; empty handles do nothing.
class ObservationHandle {
 public:
  ObservationHandle() = default;
  explicit ObservationHandle(std::shared_ptr<detail::ObservationTracking> t) : tracking_(std::move(t)) {}
  void cancel();
  // True while the handler may still be called.
  bool isArmed() const;

 private:
  std::shared_ptr<detail::ObservationTracking> tracking_;
};

namespace detail {
// Runs apply while recording accesses; arms the tracking on what was read. Rethrows apply's exception (nothing is
// armed then).
ObservationHandle trackAccesses(const std::function<void()>& apply, std::function<void()> onChange);
}  // namespace detail

// Runs `apply`, records the observable fields it read, and calls `onChange` once on the first later change of any
// of them. Returns apply's result. Nested calls record into the innermost frame only.
template <typename Apply>
auto withObservationTracking(Apply&& apply, std::function<void()> onChange) -> std::invoke_result_t<Apply&> {
  using R = std::invoke_result_t<Apply&>;
  if constexpr (std::is_void_v<R>) {
    detail::trackAccesses([&] { apply(); }, std::move(onChange));
  } else if constexpr (std::is_reference_v<R>) {
    std::remove_reference_t<R>* result = nullptr;
    detail::trackAccesses([&] { result = &apply(); }, std::move(onChange));
    return static_cast<R>(*result);
  } else {
    std::optional<R> result;
    detail::trackAccesses([&] { result.emplace(apply()); }, std::move(onChange));
    return std::move(*result);
  }
}

// As withObservationTracking, but returns a handle that can cancel the handler (for owners that may go away first).
ObservationHandle trackObservation(const std::function<void()>& apply, std::function<void()> onChange);

// Follows what `read` observes for as long as the returned handle is kept: after a change (however many come in one
// turn), on the main queue's next turn and while `alive()` holds, runs `react()` and then reads again to arm for the
// next change (so what the reaction writes is not heard as a change). Cancelling the handle, or dropping its last
// copy, ends the follow at once: a turn already posted does nothing and what the functions captured is released.
// The first `alive()` that fails ends it too. Main thread only; the functions are held by the handle alone, so they
// may capture their owner without a cycle as long as the owner keeps the handle.
ObservationHandle followObservation(std::function<bool()> alive, std::function<void()> read,
                                    std::function<void()> react);

// As followObservation for the value `read` returns: keeps the last value (the first is read now and is not a change)
// and hands `react(before, now)` only when the value after a change differs from the one kept.
template <typename Read, typename React>
ObservationHandle followObservedValue(std::function<bool()> alive, Read read, React react) {
  using T = std::decay_t<std::invoke_result_t<Read&>>;
  T last = read();
  return followObservation(
      std::move(alive), [read] { (void)read(); },
      [read, react = std::move(react), last = std::move(last)]() mutable {
        T now = read();
        if (now == last) return;
        T before = std::exchange(last, now);
        react(before, now);
      });
}

}  // namespace platform
