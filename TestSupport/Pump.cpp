#include "TestSupport/Pump.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

namespace testsupport {

bool pumpUntil(const std::function<bool()>& done, int limitMs) {
  QDeadlineTimer deadline(limitMs);
  // A short ticker wakes the blocking wait below regularly, so that the deadline and the condition are re-checked
  // even when no other event arrives.
  QTimer ticker;
  ticker.setInterval(5);
  ticker.start();
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void pumpPending() {
  for (int round = 0; round < 8; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

}  // namespace testsupport
