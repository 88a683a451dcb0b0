#include "Platform/SerialExecutor.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "Platform/ExecutorQueue.h"
#include "Platform/Failure.h"
#include "Platform/RaceAnnotations.h"
#include "Platform/ThreadName.h"

namespace platform {

namespace {

std::atomic<detail::ExecutorEventDispatcherFactory> g_eventDispatcherFactory{nullptr};

// Posts into an executor's thread that have not returned yet. Qt queues the event, lets go of the queue and only
// then wakes the receiving thread's event dispatcher, so the thread may run the item (the stop's own included) and
// end its loop while the post is still waking it; the thread's end deletes that dispatcher. The thread therefore
// waits for every post under way to return before it ends. Shared with the posters: the last one still signals
// through it when the executor's destructor, let through, has already freed the executor.
using PostsUnderway = std::atomic<int>;

class PostGuard {
 public:
  explicit PostGuard(std::shared_ptr<PostsUnderway> underway) : underway_(std::move(underway)) {
    underway_->fetch_add(1, std::memory_order_acq_rel);
  }
  ~PostGuard() {
    if (underway_->fetch_sub(1, std::memory_order_acq_rel) == 1) underway_->notify_all();
  }
  PostGuard(const PostGuard&) = delete;
  PostGuard& operator=(const PostGuard&) = delete;

 private:
  std::shared_ptr<PostsUnderway> underway_;
};

class ExecutorThread final : public QThread {
 public:
  ExecutorThread(SerialExecutor* owner, void (*registerFn)(Executor*), QObject* context, std::string name,
                 std::shared_ptr<PostsUnderway> underway)
      : owner_(owner),
        register_(registerFn),
        context_(context),
        name_(std::move(name)),
        underway_(std::move(underway)) {}

 protected:
  void run() override {
    // Named as the executor is, in the kernel's 15 bytes (Qt would cut its object name after 15 bytes).
    nameCurrentThread(name_);
    register_(owner_);
    exec();
    // The context (and the timers parented to it) is deleted on its own thread; work queued after the stop, or
    // stopped with the thread once no event reached it any more, is dropped with it.
    detail::takeOver(context_);
    delete context_;
    register_(nullptr);
    detail::handOff(owner_);
    // Qt deletes this thread's event dispatcher once run() returns: not while a post is still waking it.
    for (int n = underway_->load(std::memory_order_acquire); n != 0; n = underway_->load(std::memory_order_acquire)) {
      underway_->wait(n, std::memory_order_acquire);
    }
  }

 private:
  SerialExecutor* owner_;
  void (*register_)(Executor*);
  QObject* context_;
  std::string name_;
  std::shared_ptr<PostsUnderway> underway_;
};

}  // namespace

struct SerialExecutor::Impl {
  std::unique_ptr<QThread> thread;
  // The thread starts with the first work posted, the first timer aimed at the executor (through its context) or
  // the first look at its thread: an executor made at launch that a run never needs costs no thread.
  std::once_flag started;
  void start() {
    std::call_once(started, [this] {
      if (auto make = g_eventDispatcherFactory.load(std::memory_order_acquire)) thread->setEventDispatcher(make());
      thread->start();
      running.store(true, std::memory_order_release);
    });
  }
  std::atomic<bool> running{false};
  bool going = false;  // the destructor has begun; under the registry's mutex
  detail::WorkReceiver* context = nullptr;  // lives on `thread`; deleted there when its loop ends
  // Work items dispatched and not yet finished. Shared with the items so a dropped item cannot touch freed memory.
  std::shared_ptr<std::atomic<std::int64_t>> inFlight = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<PostsUnderway> underway = std::make_shared<PostsUnderway>(0);
};

namespace {
// Every live SerialExecutor, for allIdle(), under its mutex. Never destroyed (its mutex neither): an executor still
// alive when the process ends (one kept for the process, one still stopping on another thread) must not find its
// entry freed by the static destructors.
struct Registry {
  std::mutex mutex;
  std::set<const SerialExecutor*> executors;
};
Registry& registry() {
  static auto* executors = new Registry;
  return *executors;
}

// The delivery of events to the executors' threads, under its mutex: whether Qt still delivers them, from the making
// of an application object until it begins to go (Qt hands no event to a thread while there is no application
// object: it drops each one instead, so a stop posted then would never reach its thread), and the threads of
// executors whose destructor posted their stop and waits for them. Never destroyed, as the registry above.
struct Delivery {
  std::mutex mutex;
  bool eventsDelivered = false;
  std::set<QThread*> stopping;
};
Delivery& delivery() {
  static auto* state = new Delivery;
  return *state;
}

void endEventDelivery() {
  // Qt waits for its own pool only after the application object is gone. Its jobs may let the last reference to an
  // executor go; they finish here, while the work queued on it still runs.
  QThreadPool::globalInstance()->waitForDone();
  Delivery& d = delivery();
  std::lock_guard lock(d.mutex);
  d.eventsDelivered = false;
  // A stop already posted may reach its thread only once the application object is gone, where Qt would drop it:
  // those threads stop now, after the item they are running; what is still queued on them is dropped.
  for (QThread* thread : d.stopping) thread->quit();
}

// Runs as each application object is made. Post routines run in the reverse order of their adding, so the end of
// delivery comes after every post routine added once the object exists (such as a pool's that finishes its jobs).
void beginEventDelivery() {
  {
    std::lock_guard lock(delivery().mutex);
    delivery().eventsDelivered = true;
  }
  qAddPostRoutine(&endEventDelivery);
}
Q_COREAPP_STARTUP_FUNCTION(beginEventDelivery)

// Friend-free access to the protected registration of Executor.
struct Registrar : Executor {
  static void set(Executor* e) { setCurrentForThisThread(e); }
};
}  // namespace

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
  impl_->context = new detail::WorkReceiver();
  impl_->thread = std::make_unique<ExecutorThread>(this, &Registrar::set, impl_->context, name_, impl_->underway);
  impl_->thread->setObjectName(QString::fromStdString(name_));
  impl_->context->moveToThread(impl_->thread.get());
  std::lock_guard lock(registry().mutex);
  registry().executors.insert(this);
}

SerialExecutor::~SerialExecutor() {
  if (isCurrent()) {
    // Joining the thread from itself would hang for ever.
    fatalError("platform: SerialExecutor \"" + name_ + "\" destroyed on its own thread");
  }
  {
    // postToEachRunning posts nothing more from here on.
    std::lock_guard lock(registry().mutex);
    impl_->going = true;
  }
  markDestroyed();
  // One never used is started too, so that it stops as every other one does (its context goes on its own thread).
  impl_->start();
  QThread* const thread = impl_->thread.get();
  {
    std::lock_guard lock(delivery().mutex);
    if (delivery().eventsDelivered) {
      // Work queued before this point still runs (a pending write must not be lost); the loop ends after it. Work
      // that those items queue in turn, and timers still waiting on this executor, are dropped with the thread.
      // Posted under the lock: the end of delivery may stop the thread, which then deletes the context, only once
      // the stop is queued.
      delivery().stopping.insert(thread);
      PostGuard posting(impl_->underway);
      detail::postWork(impl_->context, [] { QThread::currentThread()->quit(); });
    } else {
      // No event reaches the thread any more: the work still queued can never run, and goes with the context.
      thread->quit();
    }
  }
  thread->wait();
  detail::takeOver(this);
  {
    std::lock_guard lock(delivery().mutex);
    delivery().stopping.erase(thread);
  }
  {
    std::lock_guard lock(registry().mutex);
    registry().executors.erase(this);
  }
  impl_->context = nullptr;
}

bool SerialExecutor::isCurrent() const { return QThread::currentThread() == impl_->thread.get(); }

QObject* SerialExecutor::context() const {
  impl_->start();
  return impl_->context;
}

QThread* SerialExecutor::thread() const {
  impl_->start();
  return impl_->thread.get();
}

void SerialExecutor::dispatch(std::function<void()> fn) {
  impl_->start();
  PostGuard posting(impl_->underway);
  // Counted from here until the item has run, or has been dropped unrun.
  detail::postWork(impl_->context, std::move(fn), impl_->inFlight);
}

bool SerialExecutor::isIdle() const { return impl_->inFlight->load(std::memory_order_acquire) == 0; }

bool SerialExecutor::allIdle() {
  std::lock_guard lock(registry().mutex);
  for (const SerialExecutor* e : registry().executors) {
    if (!e->isIdle()) return false;
  }
  return true;
}

void SerialExecutor::postToEachRunning(const std::function<void()>& fn) {
  // Under the registry's lock no executor's destructor gets past its start, so each context is there to post to; a
  // post made before a destructor began runs ahead of its stop, as all work queued before it does.
  std::lock_guard lock(registry().mutex);
  for (const SerialExecutor* e : registry().executors) {
    Impl& impl = *e->impl_;
    if (impl.going || !impl.running.load(std::memory_order_acquire)) continue;
    PostGuard posting(impl.underway);
    detail::postWork(impl.context, fn, impl.inFlight);
  }
}

namespace detail {

void setExecutorEventDispatcherFactory(ExecutorEventDispatcherFactory factory) {
  g_eventDispatcherFactory.store(factory, std::memory_order_release);
}

}  // namespace detail

}  // namespace platform
