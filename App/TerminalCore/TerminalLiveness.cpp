/*
 * Turns system events into triggers for the registered terminal sessions and holds the rule by
 * which a session picks its reaction. Sleep, wake, activation and path handlers keep the little
 * state they need, then pass a trigger to every target still alive. The decision function touches
 * no monitor state: it works only from the trigger, the session state and the time it is given.
 */
#include "App/TerminalCore/TerminalLiveness.h"

#include "Platform/MainQueue.h"

namespace orvek {

TerminalLiveness::Action TerminalLiveness::decide(const Trigger& trigger, const State& state, platform::Instant now) {
  if (state.sessionEnded) return Action::none;
  // A session that is down is retried only if it failed with an error; the kind of trigger does
  // not matter here.
  if (!state.isConnected) return state.hasError ? Action::reconnect : Action::none;
  switch (trigger.kind) {
    case Trigger::Kind::networkChanged: return Action::ping;
    case Trigger::Kind::becameActive:
      // Recent traffic already shows the connection works: data 1.5 s ago needs no ping, data
      // exactly 2 s ago does.
      if (state.lastInboundAt && now.timeIntervalSince(*state.lastInboundAt) < 2.0) return Action::none;
      return Action::ping;
    case Trigger::Kind::wake:
      if (!trigger.sleptAt || !state.connectedAt) return Action::reconnect;
      // A connection older than the sleep is replaced. With sleep at 160, one made at 100 gives
      // -60 and reconnects, while one made at 170 gives 10 and is only pinged. If either time is
      // unknown, the line above reconnects.
      if (state.connectedAt->timeIntervalSince(*trigger.sleptAt) < 0) return Action::reconnect;
      return Action::ping;
  }
  return Action::none;
}

void TerminalLivenessMonitor::installSources(std::shared_ptr<TerminalLivenessSources> sources) {
  sources_ = std::move(sources);
}

void TerminalLivenessMonitor::registerTarget(const std::shared_ptr<TerminalLivenessTarget>& target) {
  // Keyed by address, so registering an object again, or a new one at a reused address, replaces
  // the old entry.
  targets_[target.get()] = target;
  std::erase_if(targets_, [](const auto& entry) { return entry.second.expired(); });
  start();
}

void TerminalLivenessMonitor::start() {
  if (started_) return;
  // Set even when no sources are installed, so sources installed after the first start are not
  // started by a later call.
  started_ = true;
  if (!sources_) return;
  sources_->start(TerminalLivenessSources::Handlers{
      [this] { handleWillSleep(); },
      [this] { handleDidWake(); },
      [this] { handleDidBecomeActive(); },
      [this](bool satisfied, std::vector<std::string> interfaces) {
        handlePathUpdate(satisfied, std::move(interfaces));
      },
  });
}

void TerminalLivenessMonitor::notify(const TerminalLiveness::Trigger& trigger) {
  // Copy first: a session may register or go away while it handles the trigger.
  std::vector<std::shared_ptr<TerminalLivenessTarget>> live;
  for (const auto& [key, weak] : targets_) {
    if (auto target = weak.lock()) live.push_back(std::move(target));
  }
  for (const auto& target : live) target->handleLiveness(trigger);
}

void TerminalLivenessMonitor::handleWillSleep() { sleptAt_ = platform_.nowWall(); }

void TerminalLivenessMonitor::handleDidWake() {
  // Taken and cleared before notifying, so one sleep time serves one wake; a wake with no recorded
  // sleep carries none.
  const auto sleptAt = sleptAt_;
  sleptAt_.reset();
  notify(TerminalLiveness::Trigger::wake(sleptAt));
}

void TerminalLivenessMonitor::handleDidBecomeActive() { notify(TerminalLiveness::Trigger::becameActive()); }

// The first update is only a baseline. Losing the path is recorded without a trigger, so its
// return counts as a change even with the same interfaces. The names are compared in order, so a
// reordered list is a change too.
void TerminalLivenessMonitor::handlePathUpdate(bool satisfied, std::vector<std::string> interfaces) {
  if (!lastPath_) {
    lastPath_.emplace(satisfied, std::move(interfaces));
    return;
  }
  const bool changed = lastPath_->first != satisfied || lastPath_->second != interfaces;
  if (satisfied && changed) {
    // A burst of changes gives one trigger, after the last one settled.
    pathDebounce_ = platform_.scheduler().scheduleAt(platform_.now() + kNetworkDebounce, platform::mainExecutor(),
                                                     [this] { notify(TerminalLiveness::Trigger::networkChanged()); });
  }
  lastPath_.emplace(satisfied, std::move(interfaces));
}

}  // namespace orvek
