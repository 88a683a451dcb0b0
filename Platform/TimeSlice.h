#pragma once

// The calling thread's time slice: how long the kernel's fair scheduler lets it run before another thread of the
// same priority may take its processor. A thread woken on a busy machine waits for the thread running on its
// processor to use up its slice, a few milliseconds by default; a thread with a shorter slice comes first and runs
// within about that slice of its wake-up, and in turn gives the processor back as soon. Meant for the threads a
// waiting user is behind, each doing a little work per wake-up (a frame read, handed on, written); it changes no
// priority and needs no privilege. The kernel's own figures bound it (0.1 to 100 ms); kernels before Linux 6.12 keep
// one slice for all, and then it changes nothing. The app's main thread asks first thing, so the app's threads
// have it unless they take the default back (background work a waited-on thread wakes often).
//
//   platform::askForShortTimeSlice();  // on the thread itself; threads it starts from then on inherit the slice
//   platform::useDefaultTimeSlice();   // a background thread started by one that asked
//   platform::runAsBackgroundWork();   // a background thread a waited-on thread wakes often

#include <chrono>
#include <cstdint>

namespace platform {

// The slice askForShortTimeSlice() asks for.
inline constexpr std::chrono::microseconds kShortTimeSlice{300};

// Asks the kernel for kShortTimeSlice for the calling thread. False when the kernel refused.
bool askForShortTimeSlice();
// Back to the kernel's default slice for the calling thread. False when the kernel refused.
bool useDefaultTimeSlice();
// The kernel's default slice and its batch policy for the calling thread: the same share of the processor as before
// (the nice value is kept), but its wake-ups no longer preempt the thread running where it is woken. A thread that
// wakes it (handing it a job, a sync to make) keeps its processor and finishes its own step first; on a busy
// machine, a thread preempted so may otherwise wait behind other programs for several ticks. False when the kernel
// refused.
bool runAsBackgroundWork();
// Back to the usual policy at the default slice for the calling thread: for a stretch in which a background thread
// holds what a waited-on thread needs, so that its wake-ups in it (a disk sync returning) take the processor as
// before. False when the kernel refused.
bool runAsUsualWork();
// Whether thread `tid` (0: the calling thread) runs as background work (runAsBackgroundWork).
bool isBackgroundWork(std::uint64_t tid = 0);
// The slice of thread `tid` (0: the calling thread) in nanoseconds as the kernel reports it; 0 where it reports
// none or finds no such thread.
std::uint64_t timeSliceOf(std::uint64_t tid = 0);

}  // namespace platform
