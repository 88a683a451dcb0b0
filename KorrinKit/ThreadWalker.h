#pragma once

// Stacks of the process's other threads, one thread at a time.
//
// The sampling thread lists /proc/self/task and, for each other thread, sends it a real-time signal with tgkill and
// waits briefly on a semaphore. The thread's signal handler reads its interrupted program counter and frame pointer
// from the signal context and walks the frame-pointer chain into the record it was sent for, reading stack words
// with process_vm_readv on its own process so that a bad pointer fails instead of faulting. The handler allocates
// nothing and takes no lock. A thread that blocks the signal, or has exited, is skipped when the wait times out;
// a handler that runs late finds its request taken back and writes nothing.

#include <cstdint>

namespace KorrinKit {

inline constexpr int kMaxStackFrames = 128;

struct RawThreadStack {
  std::uint64_t threadID = 0;
  std::int32_t frameCount = 0;
  std::uint64_t frames[kMaxStackFrames];
};

// Copies 16 bytes at `address` into `out`; false when the memory cannot be read.
using StackReader = bool (*)(void* context, std::uint64_t address, std::uint64_t out[2]);

// Walks a frame-pointer chain: `pc` (when not 0) first, then the return addresses, innermost first, at most
// kMaxStackFrames entries. Frame pointers must be 8-aligned and grow strictly, by at most 256 MiB a step; a zero
// return address or an unreadable frame ends the walk. Returns the number of entries written.
int walkFramePointers(std::uint64_t pc, std::uint64_t fp, StackReader read, void* context, std::uint64_t* frames);

// Fills up to `maxThreads` records with the stacks of the process's threads other than the calling one; a thread
// without any frame is left out. −1 when the thread list cannot be read.
std::int32_t sampleThreadStacks(RawThreadStack* records, std::int32_t maxThreads);

// The calling thread's system-wide id (gettid).
std::uint64_t currentThreadID();

}  // namespace KorrinKit
