#pragma once

// An event dispatcher for an executor thread that only takes posted work (no timers, no sockets), for the executor
// tests that watch how such a thread is woken and how it ends. It sleeps on a state it shares with whoever made it,
// so that a wakeUp() still running when the thread's end deletes the dispatcher touches only that state. A test's
// dispatcher derives from it and says what its wakeUp() records.

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace testsupport {

struct PostedWorkState {
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
  bool interrupted = false;
};

template <class State>
class PostedWorkDispatcher : public QAbstractEventDispatcher {
 public:
  explicit PostedWorkDispatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override {
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();
    {
      State& s = *state_;
      std::unique_lock lock(s.mutex);
      if (flags & QEventLoop::WaitForMoreEvents) s.changed.wait(lock, [&s] { return s.woken || s.interrupted; });
      s.woken = false;
      s.interrupted = false;
    }
    QCoreApplication::sendPostedEvents();
    return true;
  }

  void interrupt() override {
    std::lock_guard lock(state_->mutex);
    state_->interrupted = true;
    state_->changed.notify_all();
  }

  void registerSocketNotifier(QSocketNotifier*) override {}
  void unregisterSocketNotifier(QSocketNotifier*) override {}
  void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
  bool unregisterTimer(int) override { return false; }
  bool unregisterTimers(QObject*) override { return false; }
  QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
  int remainingTime(int) override { return -1; }

 protected:
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
