#pragma once

// Decision rules of the screens that show VMs: polling a VM still being created, reloading VM data on a save
// notification, and which VM snapshot to keep after a refresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

enum class VMCreationPollingReason { observedListChange, createdVM };
enum class VMCreationPollingAction { keepCurrent, start, cancel };

namespace VMCreationPolling {

inline constexpr int maxStatusPollAttempts = 90;
inline constexpr int statusPollDelaySeconds = 2;

VMCreationPollingAction action(bool hasRunningTask, const std::vector<std::string>& observedCreatingVMNames,
                               VMCreationPollingReason reason);
std::string timeoutMessage(std::string_view vmName, std::int64_t attempts);
std::optional<std::string> terminalFailureMessage(std::string_view vmName, std::optional<int> statusCode,
                                                  std::int64_t consecutiveServerErrors);

}  // namespace VMCreationPolling

namespace VMListReloadPolicy {
bool shouldReload(const std::optional<std::string>& kind);
}

// Any value describing one VM with a `vmName` member.
template <typename T>
concept VMNamedSnapshot = requires(const T& t) {
  { t.vmName } -> std::convertible_to<std::string>;
};

namespace VMDetailSnapshotResolver {

// The refreshed snapshot when it names the same VM (exact comparison), else the current one.
template <VMNamedSnapshot Snapshot>
Snapshot resolveCurrent(const Snapshot& current, const std::optional<Snapshot>& refreshed) {
  if (refreshed && std::string(refreshed->vmName) == std::string(current.vmName)) return *refreshed;
  return current;
}

}  // namespace VMDetailSnapshotResolver
}  // namespace orvek
