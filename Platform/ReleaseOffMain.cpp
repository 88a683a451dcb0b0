/*
 * Gathers references let go on the main thread into one batch, which a single queued event passes
 * to Qt's global pool.
 */
#include "Platform/ReleaseOffMain.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>

#include <utility>
#include <vector>

#include "Platform/MainQueue.h"

namespace platform {

namespace {

using Batch = std::vector<std::shared_ptr<const void>>;

void freeOnPool(Batch batch) {
  QThreadPool::globalInstance()->start([batch = std::move(batch)]() mutable { batch.clear(); });
}

// Touched only on the main thread, so it needs no lock.
Batch& pending() {
  static Batch values;
  return values;
}

}  // namespace

void releaseOffMain(std::shared_ptr<const void> value) {
  if (!value) return;
  auto* app = QCoreApplication::instance();
  if (!app || !isMainThread()) {
    Batch one;
    one.push_back(std::move(value));
    freeOnPool(std::move(one));
    return;
  }
  // Only the value that finds the list empty posts the flush: three values in one turn make one
  // event.
  const bool first = pending().empty();
  pending().push_back(std::move(value));
  if (!first) return;
  QMetaObject::invokeMethod(app, [] { freeOnPool(std::exchange(pending(), Batch{})); }, Qt::QueuedConnection);
}

}  // namespace platform
