/*
 * Chooses whether polling for VMs being created starts, continues or stops, and words the messages
 * that end it. The functions hold no state, so the caller supplies the running-task flag and the
 * error count.
 */
#include "AppCore/VMCreationPolling.h"

namespace orvek {
namespace VMCreationPolling {

VMCreationPollingAction action(bool hasRunningTask, const std::vector<std::string>& observedCreatingVMNames,
                               VMCreationPollingReason reason) {
  // A VM just created asks for a start even while a task is running, and the observed names are
  // not consulted.
  if (reason == VMCreationPollingReason::createdVM) return VMCreationPollingAction::start;
  if (!observedCreatingVMNames.empty()) {
    return hasRunningTask ? VMCreationPollingAction::keepCurrent : VMCreationPollingAction::start;
  }
  // With no VM being created, a running task is cancelled; without one, keepCurrent means nothing
  // to do.
  return hasRunningTask ? VMCreationPollingAction::cancel : VMCreationPollingAction::keepCurrent;
}

std::string timeoutMessage(std::string_view vmName, std::int64_t attempts) {
  return "Timed out waiting for " + std::string(vmName) + " after " + std::to_string(attempts) + " checks.";
}

std::optional<std::string> terminalFailureMessage(std::string_view vmName, std::optional<int> statusCode,
                                                  std::int64_t consecutiveServerErrors) {
  if (!statusCode) return std::nullopt;
  if (*statusCode == 404) {
    return std::string(vmName) + " is no longer available. VM creation may have failed or been cancelled.";
  }
  // A 503 ends polling only from the fifth consecutive server error; with a count of 4 it gives no
  // message.
  if (*statusCode >= 500 && *statusCode <= 599 && consecutiveServerErrors >= 5) {
    return "Server kept failing while checking " + std::string(vmName) + " (HTTP " + std::to_string(*statusCode) +
           "). Try again later.";
  }
  return std::nullopt;
}

}  // namespace VMCreationPolling

namespace VMListReloadPolicy {
// An absent kind does not reload.
bool shouldReload(const std::optional<std::string>& kind) { return kind && *kind == "vms"; }
}  // namespace VMListReloadPolicy

}  // namespace orvek
