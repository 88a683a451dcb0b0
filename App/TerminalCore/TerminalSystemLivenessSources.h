#pragma once

// The app's real liveness sources: sleep and wake from logind ("PrepareForSleep" on the system bus), activation
// from the application's state, and network paths from Qt's network information and the interfaces that are up.

#include "App/TerminalCore/TerminalLiveness.h"

#include <QtCore/QObject>

#include <memory>

namespace orvek {

class TerminalSleepWatcher;

class TerminalSystemLivenessSources final : public TerminalLivenessSources {
 public:
  TerminalSystemLivenessSources();
  ~TerminalSystemLivenessSources() override;
  void start(Handlers handlers) override;

 private:
  void reportPath();
  Handlers handlers_;
  QObject context_;
  std::unique_ptr<TerminalSleepWatcher> sleepWatcher_;
};

}  // namespace orvek
