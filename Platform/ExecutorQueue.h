#pragma once

// The event-loop side of the executors (internal to Platform).
//
// Work for an executor travels as a WorkEvent posted to a WorkReceiver that lives on the executor's thread. The event
// owns the callback, so work that is never delivered (its receiver was deleted first) is released with the event. An
// optional counter is raised while the event exists, which is how a SerialExecutor knows it is idle.

#include <QtCore/QEvent>
#include <QtCore/QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QAbstractEventDispatcher;

namespace platform::detail {

class WorkReceiver final : public QObject {
 public:
  WorkReceiver() = default;

 protected:
  bool event(QEvent* e) override;
};

// Posts fn to `receiver`'s thread. `inFlight`, when given, counts the event until it has run or been dropped.
void postWork(WorkReceiver* receiver, std::function<void()> fn,
              std::shared_ptr<std::atomic<std::int64_t>> inFlight = nullptr);

// Makes the event dispatcher of every SerialExecutor thread started from here on (nullptr: Qt's own), for tests that
// watch how an executor's thread wakes and ends. The factory runs on the thread that starts the executor.
using ExecutorEventDispatcherFactory = QAbstractEventDispatcher* (*)();
void setExecutorEventDispatcherFactory(ExecutorEventDispatcherFactory factory);

}  // namespace platform::detail
