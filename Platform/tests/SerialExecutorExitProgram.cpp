// A program that ends its process in the orders in which an executor may go at the end of a process, for the
// executor tests (SerialExecutorTests.cpp) to start and wait for. The argument names the order:
//
//   released-after-app   An executor is busy as the application object goes, with work queued behind; a background
//                        thread holds its last reference until the object is gone, then lets go.
//   stop-posted-in-time  As above, but the background thread lets go while the object still lives: the stop is
//                        posted then, and the executor's thread comes to it only once the object is gone.
//   no-app               An executor is given work and destroyed with no application object at all.
//
// Each exits with status 0 once the executor is gone and the work that could no longer run released; 1, with the
// reason on standard error, when that work is kept; 2 for an unknown order. A hang is the fault the tests bound.

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <cstdio>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/ExecutorQueue.h"
#include "Platform/SerialExecutor.h"
#include "TestSupport/PostedWorkDispatcher.h"

namespace {

using platform::SerialExecutor;

// The posts that woke an executor's thread from other threads.
struct Wakes : testsupport::PostedWorkState {
  int fromOtherThreads = 0;
};

std::shared_ptr<Wakes> g_wakes;

// A dispatcher for a thread that only takes posted work, which counts the posts that wake it.
class CountingDispatcher final : public testsupport::PostedWorkDispatcher<Wakes> {
 public:
  using PostedWorkDispatcher::PostedWorkDispatcher;

  void wakeUp() override {
    const bool fromAnotherThread = QThread::currentThread() != thread();
    const std::shared_ptr<Wakes> wakes = state_;
    std::lock_guard lock(wakes->mutex);
    wakes->woken = true;
    if (fromAnotherThread) ++wakes->fromOtherThreads;
    wakes->changed.notify_all();
  }
};

int postsFromOtherThreads(Wakes& wakes) {
  std::lock_guard lock(wakes.mutex);
  return wakes.fromOtherThreads;
}

void waitForPostsFromOtherThreads(Wakes& wakes, int count) {
  std::unique_lock lock(wakes.mutex);
  wakes.changed.wait(lock, [&] { return wakes.fromOtherThreads >= count; });
}

// The executor's thread runs one item that holds until `gate` opens (once `running` has opened), with a pending
// write queued behind it, whose captures `queued` watches. The latches outlive the executor's thread.
struct BusyExecutor {
  std::shared_ptr<SerialExecutor> executor;
  std::weak_ptr<int> queued;
};

BusyExecutor busyExecutor(std::latch& running, std::latch& gate) {
  BusyExecutor busy{std::make_shared<SerialExecutor>("exit-order"), {}};
  busy.executor->dispatch([&running, &gate] {
    running.count_down();
    gate.wait();
  });
  running.wait();
  auto write = std::make_shared<int>(0);
  busy.queued = write;
  busy.executor->dispatch([write] { ++*write; });
  return busy;
}

// A thread that holds the executor's last reference until `when` opens, then lets it go.
std::thread letGoWhen(std::shared_ptr<SerialExecutor> executor, std::latch& when) {
  return std::thread([executor = std::move(executor), &when]() mutable {
    when.wait();
    executor.reset();
  });
}

int released(const std::weak_ptr<int>& queued) {
  if (queued.expired()) return 0;
  std::fputs("the work still queued on the executor was kept after it was destroyed\n", stderr);
  return 1;
}

int releasedAfterTheApplicationObject(int argc, char** argv) {
  std::latch running(1);
  std::latch gate(1);
  std::latch appGone(1);
  std::weak_ptr<int> queued;
  std::thread holder;
  {
    QCoreApplication app(argc, argv);
    BusyExecutor busy = busyExecutor(running, gate);
    queued = busy.queued;
    holder = letGoWhen(std::move(busy.executor), appGone);
  }
  appGone.count_down();
  gate.count_down();
  holder.join();
  return released(queued);
}

int stopPostedWhileTheApplicationObjectLived(int argc, char** argv) {
  std::latch running(1);
  std::latch gate(1);
  std::latch letGo(1);
  std::weak_ptr<int> queued;
  std::thread holder;
  {
    QCoreApplication app(argc, argv);
    auto wakes = std::make_shared<Wakes>();
    g_wakes = wakes;
    platform::detail::setExecutorEventDispatcherFactory(
        []() -> QAbstractEventDispatcher* { return new CountingDispatcher(g_wakes); });
    BusyExecutor busy = busyExecutor(running, gate);
    platform::detail::setExecutorEventDispatcherFactory(nullptr);
    queued = busy.queued;
    // From here on only the destructor's stop posts to the executor.
    const int posted = postsFromOtherThreads(*wakes);
    holder = letGoWhen(std::move(busy.executor), letGo);
    letGo.count_down();
    waitForPostsFromOtherThreads(*wakes, posted + 1);
  }
  gate.count_down();
  holder.join();
  g_wakes = nullptr;
  return released(queued);
}

int withoutAnApplicationObject() {
  std::weak_ptr<int> queued;
  {
    SerialExecutor executor("exit-order");
    auto write = std::make_shared<int>(0);
    queued = write;
    executor.dispatch([write] { ++*write; });
  }
  return released(queued);
}

}  // namespace

int main(int argc, char** argv) {
  const char* order = argc == 2 ? argv[1] : "";
  if (std::strcmp(order, "released-after-app") == 0) return releasedAfterTheApplicationObject(argc, argv);
  if (std::strcmp(order, "stop-posted-in-time") == 0) return stopPostedWhileTheApplicationObjectLived(argc, argv);
  if (std::strcmp(order, "no-app") == 0) return withoutAnApplicationObject();
  std::fputs("usage: SerialExecutorExitProgram released-after-app | stop-posted-in-time | no-app\n", stderr);
  return 2;
}
