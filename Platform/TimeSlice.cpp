#include "Platform/TimeSlice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The kernel's struct sched_attr (its first version, which every kernel that has the call accepts). The C library
// declares neither the struct nor the calls.
struct SchedulingAttributes {
  std::uint32_t size = sizeof(SchedulingAttributes);
  std::uint32_t policy = SCHED_OTHER;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  // For the fair scheduler: the slice asked for, in nanoseconds (0: the kernel's default).
  std::uint64_t runtime = 0;
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};

// The attributes of thread `tid` (0: the calling thread); false when the kernel has no such call or no such thread.
bool readAttributes(SchedulingAttributes& attributes, std::uint64_t tid = 0) {
  attributes = SchedulingAttributes{};
  return ::syscall(SYS_sched_getattr, static_cast<pid_t>(tid), &attributes, sizeof(attributes), 0) == 0;
}

// Sets the calling thread's slice and keeps its policy (only the fair scheduler's own ones have a slice to set; the
// batch or the usual one is set when asked for) and its nice value.
enum class Policy { kept, batch, usual };
bool setSlice(std::uint64_t nanoseconds, Policy policy = Policy::kept) {
  SchedulingAttributes attributes;
  if (!readAttributes(attributes)) return false;
  if (attributes.policy != SCHED_OTHER && attributes.policy != SCHED_BATCH) return false;
  if (policy != Policy::kept) attributes.policy = policy == Policy::batch ? SCHED_BATCH : SCHED_OTHER;
  attributes.size = sizeof(attributes);
  attributes.flags = 0;
  attributes.runtime = nanoseconds;
  attributes.deadline = 0;
  attributes.period = 0;
  return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

}  // namespace

bool askForShortTimeSlice() {
  return setSlice(static_cast<std::uint64_t>(std::chrono::nanoseconds(kShortTimeSlice).count()));
}

bool useDefaultTimeSlice() { return setSlice(0); }

bool runAsBackgroundWork() { return setSlice(0, Policy::batch); }

bool runAsUsualWork() { return setSlice(0, Policy::usual); }

bool isBackgroundWork(std::uint64_t tid) {
  SchedulingAttributes attributes;
  return readAttributes(attributes, tid) && attributes.policy == SCHED_BATCH;
}

std::uint64_t timeSliceOf(std::uint64_t tid) {
  SchedulingAttributes attributes;
  return readAttributes(attributes, tid) ? attributes.runtime : 0;
}

}  // namespace platform
