#pragma once

// Receives logind's "PrepareForSleep" signal from the system bus and calls back: true before the machine sleeps,
// false after it woke.

#include <QtCore/QObject>

#include <functional>

namespace orvek {

class TerminalSleepWatcher final : public QObject {
  Q_OBJECT
 public:
  explicit TerminalSleepWatcher(std::function<void(bool sleeping)> handler);

 private Q_SLOTS:
  void prepareForSleep(bool sleeping);

 private:
  std::function<void(bool)> handler_;
};

}  // namespace orvek
