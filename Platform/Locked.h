#pragma once

// Small lock helpers.
//
// LockedValue<T>: a value behind its own plain (non-recursive) mutex. Read and write it only through these calls;
// never run a callback, post work or co_await inside withLock.
//
//   platform::LockedValue<State> state;
//   state.withLock([](State& s) { s.pending = true; });
//   auto copy = state.get();
//
// Share one between threads by holding it in a std::shared_ptr.
//
// oneTimeStatic(make): a lazily built process-wide value. C++ already runs the initialiser of a function-local
// static exactly once, thread-safely (other threads wait for it); this helper only spells that out at call sites:
// each distinct lambda type gets its own static.
//
//   const Table& table() { return platform::oneTimeStatic([] { return buildTable(); }); }

#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

template <typename T>
class LockedValue {
 public:
  LockedValue() = default;
  explicit LockedValue(T initial) : value_(std::move(initial)) {}
  LockedValue(const LockedValue&) = delete;
  LockedValue& operator=(const LockedValue&) = delete;

  // Runs fn(T&) under the lock and returns its result.
  template <typename F>
  decltype(auto) withLock(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <typename F>
  decltype(auto) withLock(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Stores `value` and returns the previous one.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

namespace detail {
template <typename Maker>
struct OneTimeStatic {
  static auto& get(Maker& make) {
    static auto value = make();
    return value;
  }
};
}  // namespace detail

template <typename F>
auto& oneTimeStatic(F&& make) {
  std::decay_t<F> maker(std::forward<F>(make));
  return detail::OneTimeStatic<std::decay_t<F>>::get(maker);
}

}  // namespace platform
