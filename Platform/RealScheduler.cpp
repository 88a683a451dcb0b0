// The scheduler on Qt's event loops and the real continuous clock (Scheduler::real), and the timer entries the
// schedulers aim at an executor.

#include "Platform/Scheduler.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <queue>
#include <vector>

#include "Platform/MainQueue.h"

namespace platform {

namespace detail {

namespace {
std::atomic<std::uint64_t> g_timerSequence{0};
}

std::shared_ptr<TimerEntry> makeTimerEntry(ContinuousInstant deadline, Executor& executor, std::function<void()> fn) {
  auto e = std::make_shared<TimerEntry>();
  e->deadline = deadline;
  e->sequence = g_timerSequence.fetch_add(1, std::memory_order_relaxed);
  e->executor = &executor;
  e->executorAlive = executor.lifetime();
  e->fn = std::move(fn);
  return e;
}

}  // namespace detail

namespace {

using detail::TimerEntry;
using EntryPtr = std::shared_ptr<TimerEntry>;

// The timers of one thread: a heap of deadlines and one CLOCK_BOOTTIME timerfd armed to the earliest, so deadlines
// follow the continuous clock across suspend. Falls back to a Qt timer when timerfd is unavailable.
class ThreadTimerQueue final : public QObject {
 public:
  explicit ThreadTimerQueue(QObject* parent) : QObject(parent) {
    fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
      notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
      QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { onWake(); });
    } else {
      fallback_ = new QTimer(this);
      fallback_->setSingleShot(true);
      fallback_->setTimerType(Qt::PreciseTimer);
      QObject::connect(fallback_, &QTimer::timeout, this, [this] { onWake(); });
    }
  }

  ~ThreadTimerQueue() override {
    if (notifier_) notifier_->setEnabled(false);
    if (fd_ >= 0) ::close(fd_);
  }

  void add(EntryPtr e) {
    heap_.push(std::move(e));
    rearm();
  }

 private:
  void onWake() {
    if (fd_ >= 0) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] auto n = ::read(fd_, &expirations, sizeof expirations);
    }
    // Take everything due now first, so callbacks that schedule zero-delay timers cannot starve the loop.
    const ContinuousInstant now = ContinuousClock::now();
    std::vector<EntryPtr> due;
    while (!heap_.empty() && heap_.top()->deadline <= now) {
      due.push_back(heap_.top());
      heap_.pop();
    }
    rearm();
    QPointer<ThreadTimerQueue> alive(this);
    for (auto& e : due) {
      if (auto fn = e->take()) fn();
      if (!alive) return;
    }
  }

  void rearm() {
    while (!heap_.empty() && !heap_.top()->isPending()) heap_.pop();
    if (fd_ >= 0) {
      itimerspec timerValue{};
      if (!heap_.empty()) {
        std::int64_t ns = heap_.top()->deadline.nanoseconds;
        if (ns < 1) ns = 1;  // a zero value would disarm
        timerValue.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timerValue.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      }
      ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &timerValue, nullptr);
    } else if (fallback_) {
      if (heap_.empty()) {
        fallback_->stop();
        return;
      }
      const Duration remaining = heap_.top()->deadline - ContinuousClock::now();
      std::int64_t ms = remaining.count() <= 0 ? 0 : (remaining.count() + 999'999) / 1'000'000;
      if (ms > INT_MAX) ms = INT_MAX;
      fallback_->start(static_cast<int>(ms));
    }
  }

  std::priority_queue<EntryPtr, std::vector<EntryPtr>, detail::TimerEntryLater> heap_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* fallback_ = nullptr;
};

// Must be called on the executor's own thread.
ThreadTimerQueue& timerQueueForCurrentThread(Executor& executor) {
  thread_local QPointer<ThreadTimerQueue> queue;
  if (!queue) queue = new ThreadTimerQueue(executor.context());
  return *queue;
}

class RealScheduler final : public Scheduler {
 public:
  ContinuousInstant now() const override { return ContinuousClock::now(); }
  Instant nowWall() const override { return WallClock::now(); }
  double mediaTime() const override { return MediaClock::now(); }

  void post(Executor& executor, std::function<void()> fn) override { executor.dispatch(std::move(fn)); }

  TimerHandle scheduleAt(ContinuousInstant deadline, Executor& executor, std::function<void()> fn) override {
    auto entry = detail::makeTimerEntry(deadline, executor, std::move(fn));
    if (executor.isCurrent()) {
      timerQueueForCurrentThread(executor).add(entry);
    } else {
      executor.dispatch([entry] {
        if (entry->isPending()) timerQueueForCurrentThread(*entry->executor).add(entry);
      });
    }
    return TimerHandle(entry);
  }
};

}  // namespace

Scheduler& Scheduler::real() {
  static RealScheduler scheduler;
  return scheduler;
}

}  // namespace platform
