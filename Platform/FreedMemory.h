#pragma once

// Memory the allocator keeps after it was freed, handed back to the system when the app comes to rest.
//
//   platform::releaseFreedMemory();                        // now, for the calling thread and threads that ended
//   platform::releaseFreedMemoryOnEveryThread();           // and on every running executor
//   platform::FreedMemoryAtRest atRest(scheduler, platform::seconds(10), platform::seconds(640));  // the program's
//   atRest.noteInput();                                    // a key, click, wheel or touch reached the app
//
// The allocator (mimalloc, or the C library's where it is not linked) keeps the pages of freed blocks for the next
// allocations, with what threads that ended left behind: after the start-up and after each spell of use that is
// memory the app holds at rest and does not need. FreedMemoryAtRest releases it once no input has come for `quiet`,
// counted from its making and again from each input, and again each time the time since then has doubled (the work
// a launch or a click leaves running, such as the first fetches and reports, ends at its own time), up to `longest`;
// after that an app left alone does no work for it until the next input. Main thread only.

#include <functional>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

namespace platform {

// Gives the allocator's freed pages back to the system: the calling thread's and those of threads that ended.
void releaseFreedMemory();
// The same on this thread now and on every running SerialExecutor after its queued work: each thread keeps the pages
// it allocated from, with the blocks other threads freed into them, until it collects them itself.
void releaseFreedMemoryOnEveryThread();

class FreedMemoryAtRest {
 public:
  // `release` none: releaseFreedMemoryOnEveryThread.
  FreedMemoryAtRest(Scheduler& scheduler, Duration quiet, Duration longest, std::function<void()> release = {});
  FreedMemoryAtRest(const FreedMemoryAtRest&) = delete;
  FreedMemoryAtRest& operator=(const FreedMemoryAtRest&) = delete;

  // The quiet spell starts again (the press of a key, a button, a wheel turn, a touch).
  void noteInput();
  // How many releases this one has run, and all of the process's.
  int releases() const { return releases_; }
  static int releasesInProcess();

 private:
  void releaseNow();

  Scheduler& scheduler_;
  Duration quiet_;
  Duration longest_;
  Duration spell_{};  // since the last input, at the coming release
  std::function<void()> release_;
  ScopedTimer timer_;
  int releases_ = 0;
};

}  // namespace platform
