#pragma once

// What the canned-data layer reads of the world: the settings that hold the fixture switches ("UITest.*"), the
// clock, the instants a run counts from, the fixture accounts' app token and the VM names (with the real-agent map
// that renames them). One per fixture backend (FixtureBackend::env()), handed down to every
// builder that reads a switch or the time, so two backends in one process keep their own start instants.
//
//   const FixtureEnv& env = backend.env();
//   if (env.flag("UITest.RichTranscript")) { ... }
//   const auto created = env.runStart();                 // fixed when first asked
//
// The state the canned data keeps between requests (what was posted, archived, deleted or delivered so far) lives
// here too, one object of each state type per env, so a new backend starts from nothing:
//
//   struct PostedStore { std::mutex lock; std::map<std::string, std::vector<Record>> posted; };
//   auto& store = env.state<PostedStore>();               // made empty when first asked for
//
// Any thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Instant.h"
#include "Platform/Net/AppContext.h"

namespace platform {
class Scheduler;
class UserDefaults;
}  // namespace platform

namespace orvek {

class FixtureEnv {
 public:
  explicit FixtureEnv(platform::AppContext app) : app_(std::move(app)) {}
  FixtureEnv(const FixtureEnv&) = delete;
  FixtureEnv& operator=(const FixtureEnv&) = delete;

  const platform::AppContext& app() const { return app_; }
  platform::UserDefaults& defaults() const { return app_.standardDefaults(); }
  platform::Scheduler& scheduler() const { return app_.scheduler(); }
  platform::Instant nowWall() const { return app_.nowWall(); }

  // A Boolean fixture switch.
  bool flag(std::string_view key) const;

  // The wall time when each was first asked for, then fixed: the start of the run (created VMs count from it), the
  // clock of the viewer content and the clock of the streaming reply's records.
  platform::Instant runStart() const { return fixed(runStart_); }
  platform::Instant viewerContentClock() const { return fixed(viewerContentClock_); }
  platform::Instant streamingReplyClock() const { return fixed(streamingReplyClock_); }
  // A text made from the clock when first asked for under `key` (the approval links of the canned texts), then the
  // same text for this env.
  std::string fixedText(std::string_view key, const std::function<std::string()>& make) const;

  // This env's object of the state type (default-constructed when first asked for; the same object from then on, for
  // as long as the env lives). The state type guards its own fields.
  template <typename State>
  State& state() const {
    return *sharedState<State>();
  }
  // The same object, for work that may outlive the env (a timer of a backend that its owner dropped).
  template <typename State>
  std::shared_ptr<State> sharedState() const {
    std::lock_guard guard(lock_);
    auto& slot = states_[std::type_index(typeid(State))];
    if (!slot) slot = std::make_shared<State>();
    return std::static_pointer_cast<State>(slot);
  }

  // The fixture accounts' app token: the "UITest.FixtureAppToken" setting, else its default; the second account's
  // token is the first one plus "-second".
  std::string appToken() const;
  std::string secondAppToken() const { return appToken() + "-second"; }

  // The "UITest.Drevans" map (VM name -> agent base URL), read when first asked; empty when any value is not a
  // string.
  using RealAgentMap = std::vector<std::pair<std::string, std::string>>;
  const RealAgentMap& realAgentMap() const;
  // The canned VMs' names: the real-agent form ("real-drevan-alpha") when the real-agent map names it, else the
  // default name ("fixture-alpha"); decided when first asked.
  const std::string& alphaVMName() const { return vmNames().alpha; }
  const std::string& betaVMName() const { return vmNames().beta; }
  const std::string& sharedRootVMName() const { return vmNames().sharedRoot; }
  const std::string& workVMName() const { return vmNames().work; }
  // The service host and the VM hosts of the five canned VMs.
  const std::unordered_set<std::string>& knownHosts() const { return vmNames().knownHosts; }

 private:
  struct VMNames {
    std::string alpha, beta, sharedRoot, work;
    std::unordered_set<std::string> knownHosts;
  };
  const VMNames& vmNames() const;

  platform::Instant fixed(std::optional<platform::Instant>& slot) const;

  platform::AppContext app_;
  mutable std::mutex lock_;
  mutable std::optional<platform::Instant> runStart_;
  mutable std::optional<platform::Instant> viewerContentClock_;
  mutable std::optional<platform::Instant> streamingReplyClock_;
  mutable std::map<std::string, std::string, std::less<>> fixedTexts_;
  mutable std::map<std::type_index, std::shared_ptr<void>> states_;
  mutable std::once_flag realAgentMapOnce_;
  mutable RealAgentMap realAgentMap_;
  mutable std::once_flag vmNamesOnce_;
  mutable VMNames vmNames_;
};

}  // namespace orvek
