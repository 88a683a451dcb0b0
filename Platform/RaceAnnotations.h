#pragma once

// Tells ThreadSanitizer about hand-offs it cannot see.
//
// Work posted to an executor travels through Qt's event queue and thread joins go through QThread::wait; Qt is not
// built with the sanitizer, so the ordering those give is invisible to it and every posted capture would be reported
// as a race. The executors mark each hand-off instead: handOff(p) on the posting side, takeOver(p) where the work
// starts, with one address per receiving thread (as the real queue has one lock per thread). Without the sanitizer
// both do nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::detail {

inline void handOff(const void* syncPoint) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(syncPoint));
#else
  (void)syncPoint;
#endif
}

inline void takeOver(const void* syncPoint) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(syncPoint));
#else
  (void)syncPoint;
#endif
}

}  // namespace platform::detail
