#include "Platform/MainQueue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/ExecutorQueue.h"
#include "Platform/Failure.h"

namespace platform {

namespace {

// Static initialisation runs on the main thread; used when no QCoreApplication exists (yet).
const std::thread::id g_initialThread = std::this_thread::get_id();

thread_local Executor* t_currentExecutor = nullptr;

class MainExecutor final : public Executor {
 public:
  bool isCurrent() const override { return isMainThread(); }
  bool isMain() const override { return true; }
  QObject* context() const override { return QCoreApplication::instance(); }
  void dispatch(std::function<void()> fn) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      std::fprintf(stderr, "platform: work posted to the main queue without a QCoreApplication was dropped\n");
      return;
    }
    // Made on first use from any thread, then moved to the main thread for good.
    static detail::WorkReceiver* const receiver = [app] {
      auto* r = new detail::WorkReceiver();
      r->moveToThread(app->thread());
      return r;
    }();
    detail::postWork(receiver, std::move(fn));
  }
};

// Work handed over with postToMainAheadOfPicture: run by whichever comes first, its turn or a window's picture. Its
// turn's closure owns it; the queue ahead of pictures only sees it, so work whose turn is dropped unrun (its
// scheduler went) is not run ahead of a later picture either.
struct AheadOfPictureWork {
  std::function<void()> fn;
  bool ran = false;  // main thread only
};

struct AheadOfPictureQueue {
  std::mutex mutex;
  std::deque<std::weak_ptr<AheadOfPictureWork>> pending;
};

AheadOfPictureQueue& aheadOfPictureQueue() {
  static auto* const queue = new AheadOfPictureQueue;
  return *queue;
}

void runAheadOfPictureWork(const std::shared_ptr<AheadOfPictureWork>& work) {
  if (work->ran) return;
  work->ran = true;
  auto fn = std::move(work->fn);
  work->fn = nullptr;
  if (fn) fn();
}

}  // namespace

void Executor::post(std::function<void()> fn) { Scheduler::shared().post(*this, std::move(fn)); }

TimerHandle Executor::postAfter(Duration delay, std::function<void()> fn) {
  return Scheduler::shared().schedule(delay, *this, std::move(fn));
}

Executor* Executor::current() {
  if (t_currentExecutor) return t_currentExecutor;
  if (isMainThread()) return &mainExecutor();
  return nullptr;
}

Executor& Executor::currentOrThrow(const char* what) {
  if (Executor* e = current()) return *e;
  throw std::logic_error(std::string(what) +
                         ": called on a thread that is neither the main thread nor a SerialExecutor");
}

void Executor::setCurrentForThisThread(Executor* executor) { t_currentExecutor = executor; }

Executor& mainExecutor() {
  static MainExecutor executor;
  return executor;
}

bool isMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == g_initialThread;
}

void assertMainThread(const char* where) {
  if (isMainThread()) return;
  softAssert(false, std::string("platform: ") + (where ? where : "?") + " must run on the main thread");
}

void postToMain(std::function<void()> fn) { mainExecutor().post(std::move(fn)); }

TimerHandle postToMainAfter(Duration delay, std::function<void()> fn) {
  return mainExecutor().postAfter(delay, std::move(fn));
}

void postToMainAheadOfPicture(std::function<void()> fn) {
  auto work = std::make_shared<AheadOfPictureWork>();
  work->fn = std::move(fn);
  {
    auto& queue = aheadOfPictureQueue();
    const std::lock_guard lock(queue.mutex);
    // Work that ran in its turn is gone from here with its closure.
    std::erase_if(queue.pending, [](const std::weak_ptr<AheadOfPictureWork>& seen) { return seen.expired(); });
    queue.pending.push_back(work);
  }
  postToMain([work] { runAheadOfPictureWork(work); });
}

void runWorkAheadOfPicture() {
  assertMainThread();
  std::deque<std::weak_ptr<AheadOfPictureWork>> taken;
  {
    auto& queue = aheadOfPictureQueue();
    const std::lock_guard lock(queue.mutex);
    taken.swap(queue.pending);
  }
  for (const auto& seen : taken) {
    if (auto work = seen.lock()) runAheadOfPictureWork(work);
  }
}

}  // namespace platform
