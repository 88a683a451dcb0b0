#pragma once

// A live call's environment for tests: its log kept in "live-calls" under the test's folder, on the shared scheduler;
// the test adds the rest.

#include <filesystem>
#include <memory>

#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/LiveCallLog.h"
#include "Platform/Scheduler.h"

namespace orvek {

inline LiveCallController::Environment loggedCallEnvironment(const std::filesystem::path& folder) {
  LiveCallController::Environment env;
  env.log = std::make_unique<LiveCallLog>(folder / "live-calls", nullptr, platform::Scheduler::shared());
  env.scheduler = &platform::Scheduler::shared();
  return env;
}

}  // namespace orvek
