#include "KorrinKit/ThreadWalker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace KorrinKit {

int walkFramePointers(std::uint64_t pc, std::uint64_t fp, StackReader read, void* context, std::uint64_t* frames) {
  int n = 0;
  if (pc != 0) frames[n++] = pc;
  if (fp == 0 || fp % 8 != 0) return n;
  std::uint64_t prev = 0;
  while (n < kMaxStackFrames) {
    if (prev != 0 && (fp <= prev || fp - prev > 0x10000000ULL)) break;
    std::uint64_t record[2];
    if (!read(context, fp, record)) break;
    const std::uint64_t next = record[0];
    const std::uint64_t ret = record[1];
    if (ret == 0) break;
    frames[n] = ret;
    if (next == 0 || n >= kMaxStackFrames - 1) {
      ++n;
      break;
    }
    ++n;
    prev = fp;
    fp = next;
    if (fp % 8 != 0) break;
  }
  return n;
}

std::uint64_t currentThreadID() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

namespace {

// A slot's state is generation << 3 | phase.
constexpr std::uint64_t kFree = 0, kArmed = 1, kWriting = 2, kDone = 3, kAbandoned = 4, kOwed = 5;
constexpr std::uint64_t kPhaseBits = 3, kPhaseMask = 7;

std::uint64_t slotState(std::uint64_t generation, std::uint64_t phase) { return generation << kPhaseBits | phase; }

}  // namespace

int StackSlots::reserve(int count, int* out) {
  int taken = 0;
  for (int scanned = 0; scanned < kCount && taken < count; ++scanned) {
    const int slot = cursor_;
    cursor_ = (cursor_ + 1) % kCount;
    const std::uint64_t phase = states_[slot].load(std::memory_order_acquire) & kPhaseMask;
    if (phase == kFree || phase == kDone) out[taken++] = slot;
  }
  return taken;
}

std::uint64_t StackSlots::arm(std::uint64_t generation, int slot) {
  stacks_[slot].frameCount = 0;
  rounds_[slot].store(generation, std::memory_order_relaxed);
  states_[slot].store(slotState(generation, kArmed), std::memory_order_release);
  return generation << kSlotBits | static_cast<std::uint64_t>(slot);
}

bool StackSlots::rearm(std::uint64_t owedGeneration, int slot, std::uint64_t round) {
  stacks_[slot].frameCount = 0;  // no handler touches an owed slot's stack
  rounds_[slot].store(round, std::memory_order_relaxed);
  std::uint64_t expected = slotState(owedGeneration, kOwed);
  return states_[slot].compare_exchange_strong(expected, slotState(owedGeneration, kArmed), std::memory_order_release,
                                               std::memory_order_relaxed);
}

StackSlots::Outcome StackSlots::settle(std::uint64_t generation, int slot) {
  std::uint64_t expected = slotState(generation, kArmed);
  if (states_[slot].compare_exchange_strong(expected, slotState(generation, kOwed), std::memory_order_acq_rel)) {
    return Outcome::unanswered;
  }
  expected = slotState(generation, kWriting);
  if (states_[slot].compare_exchange_strong(expected, slotState(generation, kAbandoned), std::memory_order_acq_rel)) {
    return Outcome::walking;
  }
  // kDone, read with acquire ordering by the failed exchange: the handler's frames are visible.
  return Outcome::answered;
}

bool StackSlots::owed(std::uint64_t generation, int slot) const {
  return states_[slot].load(std::memory_order_acquire) == slotState(generation, kOwed);
}

void StackSlots::forget(std::uint64_t generation, int slot) {
  for (std::uint64_t phase : {kArmed, kOwed}) {
    std::uint64_t expected = slotState(generation, phase);
    if (states_[slot].compare_exchange_strong(expected, slotState(generation, kFree), std::memory_order_acq_rel)) return;
  }
}

RawThreadStack* StackSlots::claim(std::uint64_t ticket) {
  const std::uint64_t slot = ticket & ((1u << kSlotBits) - 1);
  if (slot >= static_cast<std::uint64_t>(kCount)) return nullptr;
  const std::uint64_t generation = generationOf(ticket);
  std::uint64_t expected = slotState(generation, kArmed);
  if (states_[slot].compare_exchange_strong(expected, slotState(generation, kWriting), std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
    return &stacks_[slot];
  }
  // The late answer the slot was owed: it may be used again.
  expected = slotState(generation, kOwed);
  states_[slot].compare_exchange_strong(expected, slotState(generation, kFree), std::memory_order_release,
                                        std::memory_order_relaxed);
  return nullptr;
}

std::uint64_t StackSlots::finish(std::uint64_t ticket) {
  const std::uint64_t slot = ticket & ((1u << kSlotBits) - 1);
  const std::uint64_t round = rounds_[slot].load(std::memory_order_relaxed);  // set before the claimed arming
  std::uint64_t expected = slotState(generationOf(ticket), kWriting);
  if (states_[slot].compare_exchange_strong(expected, slotState(generationOf(ticket), kDone),
                                            std::memory_order_release, std::memory_order_relaxed)) {
    return round;
  }
  // Given up while walking: the stack is dropped and the slot can be used again.
  states_[slot].store(slotState(generationOf(ticket), kFree), std::memory_order_release);
  return 0;
}

namespace {

// How long a round waits for its answers: a thread that has not answered by then (it blocks the signal, has exited,
// or was not scheduled in time) is skipped this tick.
constexpr long kAnswerWaitNanoseconds = 500000;
// Rounds after the first only happen when the process has more threads than the tick has records left.
constexpr int kMaxRounds = 4;

// Zero from the start, so that its pages (some 260 KiB) are not written before the first sample touches them.
constinit StackSlots slots;
// generation << 8 | answers the round still waits for; the answer that brings it to 0 posts `roundAnswered`.
std::atomic<std::uint64_t> outstanding{0};
std::atomic<std::uint64_t> lateAnswers{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
sem_t roundAnswered;
int stackSignal = 0;
std::mutex tickMutex;              // one tick at a time, whichever thread samples
std::uint64_t lastGeneration = 0;  // guarded by tickMutex

bool readOwnMemory(void*, std::uint64_t address, std::uint64_t out[2]) {
  iovec local{out, 16};
  iovec remote{reinterpret_cast<void*>(address), 16};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == 16;
}

// Counts one answer (or one thread that could not be asked) of round `generation`; nothing once the round is over.
void countAnswer(std::uint64_t generation) {
  std::uint64_t value = outstanding.load(std::memory_order_acquire);
  while ((value >> 8) == generation && (value & 0xff) != 0) {
    if (outstanding.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
      if ((value & 0xff) == 1) ::sem_post(&roundAnswered);
      return;
    }
  }
}

void onStackSignal(int, siginfo_t* info, void* raw) {
  // Only the sampler's own requests: a signal sent with kill or from another process carries no ticket.
  if (!info || info->si_code != SI_QUEUE || info->si_pid != ::getpid()) return;
  const int savedErrno = errno;
  const auto ticket = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr));
  RawThreadStack* stack = slots.claim(ticket);
  if (!stack) {
    lateAnswers.fetch_add(1, std::memory_order_relaxed);
    errno = savedErrno;
    return;
  }
  const auto* context = static_cast<const ucontext_t*>(raw);
#if defined(__x86_64__)
  const auto pc = static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
  const auto fp = static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  const auto pc = static_cast<std::uint64_t>(context->uc_mcontext.pc);
  const auto fp = static_cast<std::uint64_t>(context->uc_mcontext.regs[29]);
#else
  const std::uint64_t pc = 0, fp = 0;
  (void)context;
#endif
  stack->frameCount = walkFramePointers(pc, fp, readOwnMemory, nullptr, stack->frames);
  std::memset(stack->name, 0, sizeof stack->name);
  if (::syscall(SYS_prctl, PR_GET_NAME, stack->name, 0, 0, 0) != 0) stack->name[0] = '\0';
  stack->name[sizeof stack->name - 1] = '\0';
  if (const std::uint64_t round = slots.finish(ticket)) {
    countAnswer(round);
  } else {
    lateAnswers.fetch_add(1, std::memory_order_relaxed);
  }
  errno = savedErrno;
}

bool installHandler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    if (::sem_init(&roundAnswered, 0, 0) != 0) return;
    stackSignal = SIGRTMIN + 5;
    struct sigaction action {};
    action.sa_sigaction = onStackSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(stackSignal, &action, nullptr) == 0;
  });
  return installed;
}

bool sendTicket(pid_t process, pid_t tid, std::uint64_t ticket) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = stackSignal;
  info.si_code = SI_QUEUE;
  info.si_pid = process;
  info.si_uid = ::getuid();
  info.si_value.sival_ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(ticket));
  return ::syscall(SYS_rt_tgsigqueueinfo, process, tid, stackSignal, &info) == 0;
}

timespec deadlineAfter(long nanoseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += nanoseconds / 1000000000L;
  deadline.tv_nsec += nanoseconds % 1000000000L;
  deadline.tv_sec += deadline.tv_nsec / 1000000000L;
  deadline.tv_nsec %= 1000000000L;
  return deadline;
}

// A thread whose last signal has not been answered, and the slot owed its late answer.
struct Owing {
  pid_t tid = 0;  // 0 once dealt with this tick
  std::uint64_t generation = 0;
  int slot = 0;
  int ticks = 0;  // ticks it has owed the answer for
};
// A thread owing an answer this many ticks is sent a new signal: the pending one may have been taken by a sigwait
// of its own.
constexpr int kOwingTicks = 100;
constexpr int kMaxListed = kMaxRounds * kMaxSampledThreads;
Owing owing[kMaxListed];  // as of the last tick; guarded by tickMutex, like the three below
int owingCount = 0;
Owing nextOwing[kMaxListed];
int nextOwingCount = 0;

void owe(const Owing& entry) {
  if (nextOwingCount < kMaxListed) {
    nextOwing[nextOwingCount++] = entry;
  } else {
    slots.forget(entry.generation, entry.slot);
  }
}

// Asks the threads `tids[0, count)` at once and waits until all have answered or `waitNanoseconds` have passed.
// Copies the stacks of the threads that answered with at least one frame to the front of `records`, in the order
// asked, and returns how many. No handler ever writes into `records`. A thread whose signal of an earlier tick is
// still pending (it blocks the signal, or has not run since) is sent no other: real-time signals queue, and one
// more each tick would pile up against the user's limit of pending signals. Its owed slot is armed again instead,
// so the pending signal, when it is delivered in time, answers for this round.
int askRound(const pid_t* tids, int count, RawThreadStack* records, long waitNanoseconds) {
  const std::uint64_t generation = ++lastGeneration;
  while (::sem_trywait(&roundAnswered) == 0) {
  }
  // Counted from a provisional maximum, so that a re-armed thread answering before all are armed counts too.
  constexpr std::uint64_t kProvisional = 0xff;
  static_assert(kMaxSampledThreads < kProvisional);
  outstanding.store(generation << 8 | kProvisional, std::memory_order_release);
  struct Asked {
    pid_t tid;
    int slot;
    std::uint64_t ticketGeneration;  // this round's, or the earlier one whose signal is still pending
    int owedTicks;
    bool send;
  };
  Asked asked[kMaxSampledThreads];
  int askedCount = 0;
  pid_t fresh[kMaxSampledThreads];
  int freshCount = 0;
  for (int i = 0; i < count; ++i) {
    Owing* entry = std::find_if(owing, owing + owingCount, [&](const Owing& o) { return o.tid == tids[i]; });
    if (entry != owing + owingCount) {
      const Owing previous = *entry;
      entry->tid = 0;
      // Its earlier signal is still pending: that one answers this round, if it comes in time.
      if (previous.ticks < kOwingTicks && slots.rearm(previous.generation, previous.slot, generation)) {
        asked[askedCount++] = {previous.tid, previous.slot, previous.generation, previous.ticks + 1, false};
        continue;
      }
      slots.forget(previous.generation, previous.slot);
    }
    fresh[freshCount++] = tids[i];
  }
  int used[kMaxSampledThreads];
  const int reserved = slots.reserve(freshCount, used);
  for (int i = 0; i < reserved; ++i) asked[askedCount++] = {fresh[i], used[i], generation, 0, true};
  outstanding.fetch_sub(kProvisional - static_cast<std::uint64_t>(askedCount), std::memory_order_acq_rel);
  if (askedCount == 0) return 0;
  const pid_t process = ::getpid();
  std::uint64_t tickets[kMaxSampledThreads];
  for (int i = 0; i < askedCount; ++i) {
    if (asked[i].send) tickets[i] = slots.arm(generation, asked[i].slot);
  }
  const timespec deadline = deadlineAfter(waitNanoseconds);
  for (int i = 0; i < askedCount; ++i) {
    if (!asked[i].send || sendTicket(process, asked[i].tid, tickets[i])) continue;
    // The thread has exited: no answer will come.
    slots.forget(generation, asked[i].slot);
    asked[i].slot = -1;
    countAnswer(generation);
  }
  while ((outstanding.load(std::memory_order_acquire) & 0xff) != 0) {
    if (::sem_clockwait(&roundAnswered, CLOCK_MONOTONIC, &deadline) != 0 && errno == ETIMEDOUT) break;
  }
  int kept = 0;
  for (int i = 0; i < askedCount; ++i) {
    const Asked& a = asked[i];
    if (a.slot < 0) continue;
    const StackSlots::Outcome outcome = slots.settle(a.ticketGeneration, a.slot);
    if (outcome == StackSlots::Outcome::unanswered) owe({a.tid, a.ticketGeneration, a.slot, a.owedTicks});
    if (outcome != StackSlots::Outcome::answered) continue;
    const RawThreadStack& stack = slots.stack(a.slot);
    if (stack.frameCount <= 0) continue;
    RawThreadStack& record = records[kept++];
    record.threadID = static_cast<std::uint64_t>(a.tid);
    record.frameCount = stack.frameCount;
    std::memcpy(record.frames, stack.frames, static_cast<std::size_t>(stack.frameCount) * sizeof(std::uint64_t));
    std::memcpy(record.name, stack.name, sizeof record.name);
  }
  return kept;
}

}  // namespace

std::uint64_t lateStackAnswers() { return lateAnswers.load(std::memory_order_relaxed); }

int stackSampleSignal() { return installHandler() ? stackSignal : 0; }

std::int32_t sampleThreadStacks(RawThreadStack* records, std::int32_t maxThreads, double answerWait) {
  if (!installHandler()) return -1;
  maxThreads = std::clamp<std::int32_t>(maxThreads, 0, kMaxSampledThreads);
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  const long waitNanoseconds =
      answerWait > 0 ? static_cast<long>(std::min(answerWait, 60.0) * 1e9) : kAnswerWaitNanoseconds;
  std::lock_guard lock(tickMutex);
  pid_t tids[kMaxSampledThreads];
  std::int32_t filled = 0;
  bool listed = false;
  for (int round = 0; round < kMaxRounds && filled < maxThreads && !listed; ++round) {
    int count = 0;
    while (count < maxThreads - filled) {
      dirent* entry = ::readdir(tasks);
      if (!entry) {
        listed = true;
        break;
      }
      char* end = nullptr;
      const long tid = std::strtol(entry->d_name, &end, 10);
      if (!end || *end != '\0' || tid <= 0 || tid == self) continue;
      tids[count++] = static_cast<pid_t>(tid);
    }
    if (count == 0) break;
    filled += askRound(tids, count, records + filled, waitNanoseconds);
  }
  ::closedir(tasks);
  // Threads that owed an answer and were not listed this tick (they have exited, or the tick was full before them)
  // are forgotten: their slots are free again.
  for (int i = 0; i < owingCount; ++i) {
    if (owing[i].tid != 0) slots.forget(owing[i].generation, owing[i].slot);
  }
  std::copy(nextOwing, nextOwing + nextOwingCount, owing);
  owingCount = std::exchange(nextOwingCount, 0);
  return filled;
}

}  // namespace KorrinKit
