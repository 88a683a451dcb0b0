#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

// How a create-VM request ended, read from the "Location" of the service's redirect.
struct CreateVMRedirectOutcome {
  enum class Kind { success, planRequired, vmLimit, unrecognized };
  Kind kind = Kind::unrecognized;
  std::string location;  // only for unrecognized

  static CreateVMRedirectOutcome success() { return {Kind::success, {}}; }
  static CreateVMRedirectOutcome planRequired() { return {Kind::planRequired, {}}; }
  static CreateVMRedirectOutcome vmLimit() { return {Kind::vmLimit, {}}; }
  static CreateVMRedirectOutcome unrecognized(std::string location) { return {Kind::unrecognized, std::move(location)}; }

  std::optional<std::string> errorMessage() const;
  friend bool operator==(const CreateVMRedirectOutcome&, const CreateVMRedirectOutcome&) = default;
};

namespace CreateVMRedirectPolicy {
CreateVMRedirectOutcome outcome(std::string_view location);
}

}  // namespace orvek
