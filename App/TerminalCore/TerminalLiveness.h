#pragma once

// When a terminal connection may no longer be alive (wake from sleep, app activation, a new network path), each
// registered session decides to do nothing, ping or reconnect. The decision is pure; the monitor turns the
// injectable system sources into triggers.

#include "Platform/Clock.h"
#include "Platform/Instant.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Scheduler.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

namespace TerminalLiveness {

struct Trigger {
  enum class Kind { wake, becameActive, networkChanged };
  Kind kind = Kind::becameActive;
  std::optional<platform::Instant> sleptAt;  // wake only: when the sleep was seen
  static Trigger wake(std::optional<platform::Instant> sleptAt) { return {Kind::wake, sleptAt}; }
  static Trigger becameActive() { return {Kind::becameActive, std::nullopt}; }
  static Trigger networkChanged() { return {Kind::networkChanged, std::nullopt}; }
  friend bool operator==(const Trigger&, const Trigger&) = default;
};

struct State {
  bool isConnected = false;
  bool sessionEnded = false;
  bool hasError = false;
  std::optional<platform::Instant> connectedAt;
  std::optional<platform::Instant> lastInboundAt;
  friend bool operator==(const State&, const State&) = default;
};

enum class Action { none, ping, reconnect };

Action decide(const Trigger& trigger, const State& state, platform::Instant now);

}  // namespace TerminalLiveness

// What a session offers the monitor.
class TerminalLivenessTarget {
 public:
  virtual ~TerminalLivenessTarget() = default;
  virtual void handleLiveness(const TerminalLiveness::Trigger& trigger) = 0;
};

// The system events the monitor listens to (logind sleep/wake, app activation, Qt's network information in the app;
// fakes in tests). Each source calls the monitor on the main thread.
class TerminalLivenessSources {
 public:
  struct Handlers {
    std::function<void()> willSleep;
    std::function<void()> didWake;
    std::function<void()> didBecomeActive;
    // The path's status (satisfied or not) and the names of its available interfaces.
    std::function<void(bool satisfied, std::vector<std::string> interfaces)> pathUpdate;
  };
  virtual ~TerminalLivenessSources() = default;
  virtual void start(Handlers handlers) = 0;
};

class TerminalLivenessMonitor {
 public:
  static constexpr platform::Duration kNetworkDebounce = std::chrono::milliseconds(300);

  // A monitor on `platform`'s clock (default: the process's own); its sources must be installed before the first
  // registration (installSources).
  explicit TerminalLivenessMonitor(platform::AppContext platform = {}) : platform_(std::move(platform)) {}
  TerminalLivenessMonitor(const TerminalLivenessMonitor&) = delete;
  TerminalLivenessMonitor& operator=(const TerminalLivenessMonitor&) = delete;
  // Sets the event sources (the app's real ones, or fakes); the monitor starts on the first registration.
  void installSources(std::shared_ptr<TerminalLivenessSources> sources);

  // Keeps a weak entry for the session (one per object) and drops entries of sessions that are gone.
  void registerTarget(const std::shared_ptr<TerminalLivenessTarget>& target);
  void start();

  // The monitor's reactions, public for the sources and for tests.
  void handleWillSleep();
  void handleDidWake();
  void handleDidBecomeActive();
  void handlePathUpdate(bool satisfied, std::vector<std::string> interfaces);

  std::size_t registeredCount() const { return targets_.size(); }

 private:
  void notify(const TerminalLiveness::Trigger& trigger);

  platform::AppContext platform_;
  std::map<const void*, std::weak_ptr<TerminalLivenessTarget>> targets_;
  std::shared_ptr<TerminalLivenessSources> sources_;
  std::optional<std::pair<bool, std::vector<std::string>>> lastPath_;
  platform::ScopedTimer pathDebounce_;
  std::optional<platform::Instant> sleptAt_;
  bool started_ = false;
};

}  // namespace orvek
