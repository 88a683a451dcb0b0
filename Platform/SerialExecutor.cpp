#include "Platform/SerialExecutor.h"

#include <QtCore/QObject>
#include <QtCore/QThread>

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

class ExecutorThread final : public QThread {
 public:
  ExecutorThread(SerialExecutor* owner, void (*registerFn)(Executor*), QObject* context, std::string name)
      : owner_(owner), register_(registerFn), context_(context), name_(std::move(name)) {}

 protected:
  void run() override {
    // Named as the executor is, in the kernel's 15 bytes (Qt would cut its object name after 15 bytes).
    nameCurrentThread(name_);
    register_(owner_);
    exec();
    // The context (and the timers parented to it) is deleted on its own thread; work queued after the stop is
    // dropped with it.
    delete context_;
    register_(nullptr);
    detail::handOff(owner_);
  }

 private:
  SerialExecutor* owner_;
  void (*register_)(Executor*);
  QObject* context_;
  std::string name_;
};

}  // namespace

struct SerialExecutor::Impl {
  std::unique_ptr<QThread> thread;
  // The thread starts with the first work posted, the first timer aimed at the executor (through its context) or
  // the first look at its thread: an executor made at launch that a run never needs costs no thread.
  std::once_flag started;
  void start() {
    std::call_once(started, [this] { thread->start(); });
  }
  detail::WorkReceiver* context = nullptr;  // lives on `thread`; deleted there when its loop ends
  // Work items dispatched and not yet finished. Shared with the items so a dropped item cannot touch freed memory.
  std::shared_ptr<std::atomic<std::int64_t>> inFlight = std::make_shared<std::atomic<std::int64_t>>(0);
};

namespace {
// Every live SerialExecutor, for allIdle(). Never destroyed: an executor still alive when the process ends (one kept
// for the process, one still stopping on another thread) must not find its entry freed by the static destructors.
std::mutex g_registryMutex;
std::set<const SerialExecutor*>& registry() {
  static auto* executors = new std::set<const SerialExecutor*>;
  return *executors;
}
}  // namespace

namespace {
// Friend-free access to the protected registration of Executor.
struct Registrar : Executor {
  static void set(Executor* e) { setCurrentForThisThread(e); }
};
}  // namespace

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
  impl_->context = new detail::WorkReceiver();
  impl_->thread = std::make_unique<ExecutorThread>(this, &Registrar::set, impl_->context, name_);
  impl_->thread->setObjectName(QString::fromStdString(name_));
  impl_->context->moveToThread(impl_->thread.get());
  std::lock_guard lock(g_registryMutex);
  registry().insert(this);
}

SerialExecutor::~SerialExecutor() {
  if (isCurrent()) {
    // Joining the thread from itself would hang for ever.
    fatalError("platform: SerialExecutor \"" + name_ + "\" destroyed on its own thread");
  }
  markDestroyed();
  // One never used is started too, so that it stops as every other one does (its context goes on its own thread).
  impl_->start();
  // Work queued before this point still runs (a pending write must not be lost); the loop ends after it. Work that
  // those items queue in turn, and timers still waiting on this executor, are dropped with the thread.
  detail::postWork(impl_->context, [] { QThread::currentThread()->quit(); });
  impl_->thread->wait();
  detail::takeOver(this);
  {
    std::lock_guard lock(g_registryMutex);
    registry().erase(this);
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
  // Counted from here until the item has run, or has been dropped unrun.
  detail::postWork(impl_->context, std::move(fn), impl_->inFlight);
}

bool SerialExecutor::isIdle() const { return impl_->inFlight->load(std::memory_order_acquire) == 0; }

bool SerialExecutor::allIdle() {
  std::lock_guard lock(g_registryMutex);
  for (const SerialExecutor* e : registry()) {
    if (!e->isIdle()) return false;
  }
  return true;
}

}  // namespace platform
