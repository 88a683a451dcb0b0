#include "Platform/SerialExecutor.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <cstdlib>

namespace platform {

namespace {

class ExecutorThread final : public QThread {
 public:
  ExecutorThread(SerialExecutor* owner, void (*registerFn)(Executor*), QObject* context)
      : owner_(owner), register_(registerFn), context_(context) {}

 protected:
  void run() override {
    register_(owner_);
    exec();
    // The context (and the timers parented to it) is deleted on its own thread; work still queued goes with it.
    delete context_;
    register_(nullptr);
  }

 private:
  SerialExecutor* owner_;
  void (*register_)(Executor*);
  QObject* context_;
};

}  // namespace

struct SerialExecutor::Impl {
  std::unique_ptr<QThread> thread;
  QObject* context = nullptr;  // lives on `thread`; deleted there when its loop ends
  // Work items dispatched and not yet finished. Shared with the items so a dropped item cannot touch freed memory.
  std::shared_ptr<std::atomic<std::int64_t>> inFlight = std::make_shared<std::atomic<std::int64_t>>(0);
};

namespace {
// Every live SerialExecutor, for allIdle().
std::mutex g_registryMutex;
std::set<const SerialExecutor*>& registry() {
  static std::set<const SerialExecutor*> executors;
  return executors;
}
}  // namespace

namespace {
// Friend-free access to the protected registration of Executor.
struct Registrar : Executor {
  static void set(Executor* e) { setCurrentForThisThread(e); }
};
}  // namespace

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
  impl_->context = new QObject();
  impl_->thread = std::make_unique<ExecutorThread>(this, &Registrar::set, impl_->context);
  impl_->thread->setObjectName(QString::fromStdString(name_));
  impl_->context->moveToThread(impl_->thread.get());
  impl_->thread->start();
  std::lock_guard lock(g_registryMutex);
  registry().insert(this);
}

SerialExecutor::~SerialExecutor() {
  if (isCurrent()) {
    // Joining the thread from itself would hang for ever.
    std::fprintf(stderr, "platform: SerialExecutor \"%s\" destroyed on its own thread\n", name_.c_str());
    std::abort();
  }
  {
    std::lock_guard lock(g_registryMutex);
    registry().erase(this);
  }
  impl_->thread->quit();
  impl_->thread->wait();
  impl_->context = nullptr;
}

bool SerialExecutor::isCurrent() const { return QThread::currentThread() == impl_->thread.get(); }

QObject* SerialExecutor::context() const { return impl_->context; }

QThread* SerialExecutor::thread() const { return impl_->thread.get(); }

void SerialExecutor::dispatch(std::function<void()> fn) {
  auto inFlight = impl_->inFlight;
  inFlight->fetch_add(1, std::memory_order_acq_rel);
  // The count drops when the item has run, or when it is destroyed unrun (queued work dropped at shutdown).
  struct Done {
    explicit Done(std::shared_ptr<std::atomic<std::int64_t>> c) : counter(std::move(c)) {}
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;
    ~Done() { counter->fetch_sub(1, std::memory_order_acq_rel); }
    std::shared_ptr<std::atomic<std::int64_t>> counter;
  };
  auto done = std::make_shared<Done>(std::move(inFlight));
  QMetaObject::invokeMethod(
      impl_->context,
      [fn = std::move(fn), done]() mutable {
        auto finished = std::move(done);
        fn();
      },
      Qt::QueuedConnection);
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
