#include "Platform/FreedMemory.h"

#include <malloc.h>

#include <atomic>

#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"

// mimalloc's collection, when the program links it (it does not in the sanitizer builds, which keep the C library's
// allocator).
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace platform {

namespace {
// Releases run by every FreedMemoryAtRest of the process, for tests of the program's composition.
std::atomic<int> g_releases{0};
}  // namespace

void releaseFreedMemory() {
  if (mi_collect) {
    // Forced: the thread's empty pages go back to the system now, and what ended threads abandoned is taken over.
    mi_collect(true);
  } else {
    malloc_trim(0);
  }
}

void releaseFreedMemoryOnEveryThread() {
  releaseFreedMemory();
  SerialExecutor::postToEachRunning(&releaseFreedMemory);
}

FreedMemoryAtRest::FreedMemoryAtRest(Scheduler& scheduler, Duration quiet, Duration longest,
                                     std::function<void()> release)
    : scheduler_(scheduler),
      quiet_(quiet),
      longest_(longest),
      release_(release ? std::move(release) : std::function<void()>(releaseFreedMemoryOnEveryThread)) {
  noteInput();
}

int FreedMemoryAtRest::releasesInProcess() { return g_releases.load(std::memory_order_relaxed); }

void FreedMemoryAtRest::noteInput() {
  spell_ = quiet_;
  timer_ = scheduler_.schedule(quiet_, mainExecutor(), [this] { releaseNow(); });
}

void FreedMemoryAtRest::releaseNow() {
  ++releases_;
  g_releases.fetch_add(1, std::memory_order_relaxed);
  release_();
  // The next one when the spell has doubled: as long again as it lasted so far.
  if (spell_ * 2 > longest_) return;
  timer_ = scheduler_.schedule(spell_, mainExecutor(), [this] { releaseNow(); });
  spell_ *= 2;
}

}  // namespace platform
