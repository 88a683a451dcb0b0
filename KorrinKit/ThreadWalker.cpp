#include "KorrinKit/ThreadWalker.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

#include <dirent.h>
#include <semaphore.h>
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

// One request to one thread's handler. Every handler that takes a request posts the semaphore exactly once.
struct StackRequest {
  pid_t tid = 0;
  RawThreadStack* record = nullptr;
  std::atomic<bool> matched{false};  // the handler ran on the thread the request was for
};

std::atomic<StackRequest*> pendingRequest{nullptr};
sem_t requestDone;
int stackSignal = 0;

bool readOwnMemory(void*, std::uint64_t address, std::uint64_t out[2]) {
  iovec local{out, 16};
  iovec remote{reinterpret_cast<void*>(address), 16};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == 16;
}

void onStackSignal(int, siginfo_t*, void* raw) {
  const int savedErrno = errno;
  StackRequest* request = pendingRequest.exchange(nullptr);
  if (request) {
    if (request->tid == static_cast<pid_t>(::syscall(SYS_gettid))) {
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
      request->record->frameCount = walkFramePointers(pc, fp, readOwnMemory, nullptr, request->record->frames);
      request->matched.store(true, std::memory_order_release);
    }
    // A signal that stayed pending while its thread blocked it may take another thread's request: it writes
    // nothing, and the sampler skips that thread for this tick.
    ::sem_post(&requestDone);
  }
  errno = savedErrno;
}

bool installHandler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    if (::sem_init(&requestDone, 0, 0) != 0) return;
    stackSignal = SIGRTMIN + 5;
    struct sigaction action {};
    action.sa_sigaction = onStackSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(stackSignal, &action, nullptr) == 0;
  });
  return installed;
}

bool waitDone(int milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += static_cast<long>(milliseconds) * 1000000L;
  deadline.tv_sec += deadline.tv_nsec / 1000000000L;
  deadline.tv_nsec %= 1000000000L;
  for (;;) {
    if (::sem_clockwait(&requestDone, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// One thread's stack into `record`; false when the thread did not answer in time or answered another request.
bool sampleOne(pid_t tid, RawThreadStack& record) {
  StackRequest request;
  request.tid = tid;
  request.record = &record;
  record.frameCount = 0;
  pendingRequest.store(&request);
  if (::syscall(SYS_tgkill, ::getpid(), tid, stackSignal) != 0) {
    pendingRequest.store(nullptr);
    return false;
  }
  if (!waitDone(10)) {
    // Taken back before any handler took it: no post will come for it.
    if (pendingRequest.exchange(nullptr) == &request) return false;
    // A handler has it and is walking: it posts when done (it neither blocks nor allocates).
    while (::sem_wait(&requestDone) != 0 && errno == EINTR) {
    }
  }
  return request.matched.load(std::memory_order_acquire);
}

}  // namespace

std::int32_t sampleThreadStacks(RawThreadStack* records, std::int32_t maxThreads) {
  if (!installHandler()) return -1;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  std::int32_t filled = 0;
  while (filled < maxThreads) {
    dirent* entry = ::readdir(tasks);
    if (!entry) break;
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end != '\0' || tid <= 0 || tid == self) continue;
    RawThreadStack& record = records[filled];
    record.threadID = static_cast<std::uint64_t>(tid);
    if (!sampleOne(static_cast<pid_t>(tid), record)) continue;
    if (record.frameCount > 0) ++filled;
  }
  ::closedir(tasks);
  return filled;
}

}  // namespace KorrinKit
