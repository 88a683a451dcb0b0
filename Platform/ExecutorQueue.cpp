#include "Platform/ExecutorQueue.h"

#include <QtCore/QCoreApplication>

#include "Platform/RaceAnnotations.h"

namespace platform::detail {

namespace {

QEvent::Type workEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class WorkEvent final : public QEvent {
 public:
  WorkEvent(std::function<void()> work, std::shared_ptr<std::atomic<std::int64_t>> counter)
      : QEvent(workEventType()), fn(std::move(work)), inFlight(std::move(counter)) {
    if (inFlight) inFlight->fetch_add(1, std::memory_order_acq_rel);
  }
  ~WorkEvent() override {
    // The callback's captures go first, so that an executor counted idle holds nothing of this item any more.
    fn = nullptr;
    if (inFlight) inFlight->fetch_sub(1, std::memory_order_acq_rel);
  }

  std::function<void()> fn;
  std::shared_ptr<std::atomic<std::int64_t>> inFlight;
};

}  // namespace

bool WorkReceiver::event(QEvent* e) {
  takeOver(this);
  if (e->type() != workEventType()) return QObject::event(e);
  auto* work = static_cast<WorkEvent*>(e);
  if (work->fn) work->fn();
  return true;
}

void postWork(WorkReceiver* receiver, std::function<void()> fn, std::shared_ptr<std::atomic<std::int64_t>> inFlight) {
  auto* event = new WorkEvent(std::move(fn), std::move(inFlight));
  // Everything this thread wrote before posting is visible to the work (Qt's queue orders it; the sanitizer is told).
  handOff(receiver);
  QCoreApplication::postEvent(receiver, event);
}

}  // namespace platform::detail
