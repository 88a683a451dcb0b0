#include "AppCore/CreateVMRedirect.h"

#include "AppCore/WebURL.h"

namespace orvek {

std::optional<std::string> CreateVMRedirectOutcome::errorMessage() const {
  switch (kind) {
    case Kind::success: return std::nullopt;
    case Kind::planRequired: return "Your current plan doesn't support creating new VMs.";
    case Kind::vmLimit: return "You've reached your VM limit.";
    case Kind::unrecognized: return "VM creation didn't start. Please try again.";
  }
  return std::nullopt;
}

namespace CreateVMRedirectPolicy {

CreateVMRedirectOutcome outcome(std::string_view location) {
  if (location.find("error=vm_limit") != std::string_view::npos) return CreateVMRedirectOutcome::vmLimit();
  if (location.find("/subscribe") != std::string_view::npos) return CreateVMRedirectOutcome::planRequired();
  if (location.find("billing") != std::string_view::npos) return CreateVMRedirectOutcome::planRequired();
  const auto parsed = WebURL::parse(location);
  const std::string path = parsed ? parsed->decodedPath() : std::string(location);
  if (path.starts_with("/vm/")) return CreateVMRedirectOutcome::success();
  return CreateVMRedirectOutcome::unrecognized(std::string(location));
}

}  // namespace CreateVMRedirectPolicy
}  // namespace orvek
