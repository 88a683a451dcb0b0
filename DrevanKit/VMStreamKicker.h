#pragma once

// Restarting and stall detection for the VM event-stream loops.
//
// VMStreamInterruption: the two errors with which the client itself ends a stream.
// VMStreamKicker: one per loop; a latch through which a restart reaches whatever the loop waits on (the open stream
//   or the back-off sleep). A kick that finds nothing armed is remembered until the next arm.
// StreamStallGuard: wraps a stream of frames and ends it with `stalled` when no frame arrived for the timeout, on the
//   scheduler's continuous clock; `interrupt` ends it from outside with any error.

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "DrevanKit/StreamFrame.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Locked.h"

namespace DrevanKit {

class VMStreamInterruption : public std::exception {
 public:
  enum class Kind { stalled, restarted };
  static VMStreamInterruption stalled() { return VMStreamInterruption(Kind::stalled); }
  static VMStreamInterruption restarted() { return VMStreamInterruption(Kind::restarted); }
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return kind_ == Kind::stalled ? "stalled" : "restarted"; }
  friend bool operator==(const VMStreamInterruption& a, const VMStreamInterruption& b) { return a.kind_ == b.kind_; }

 private:
  explicit VMStreamInterruption(Kind kind) : kind_(kind) {}
  Kind kind_;
};

class VMStreamKicker {
 public:
  using Action = std::function<void(const VMStreamInterruption&)>;

  struct State {
    Action interrupt;
    bool pending = false;
  };

  // interrupt = action, pending cleared (a pending kick is discarded).
  void arm(Action action);
  // A pending kick: clears it and answers true (the caller acts on it); else arms and answers false.
  bool armUnlessPending(Action action);
  void disarm();
  // Takes the armed action out and calls it (outside the lock); without one, remembers the kick.
  void kick(const VMStreamInterruption& interruption);

  bool isArmed() const;
  bool isPending() const;

 private:
  platform::LockedValue<State> state_;
};

class StreamStallGuard {
 public:
  using Frame = StreamFrame;

  // Starts the relay and the watchdog on the calling thread's executor.
  StreamStallGuard(platform::AsyncChannel<Frame> upstream, platform::Duration timeout);
  ~StreamStallGuard();
  StreamStallGuard(const StreamStallGuard&) = delete;
  StreamStallGuard& operator=(const StreamStallGuard&) = delete;

  // The guarded stream, read by the loop.
  platform::AsyncChannel<Frame>& stream() { return stream_; }
  // Ends the guarded stream with the error; later calls do nothing. Callable from any thread.
  std::function<void(std::exception_ptr)> interrupt() const;

 private:
  platform::AsyncChannel<Frame> stream_;
  platform::TaskHandle<> relay_;
  platform::TaskHandle<> watchdog_;
};

}  // namespace DrevanKit
