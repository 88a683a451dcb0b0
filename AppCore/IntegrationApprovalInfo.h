#pragma once

// The details of an integration approval request as the service returns them, and the failures of the approval
// calls with the texts the user sees.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct IntegrationApprovalInfo {
  struct Duration {
    std::string value;
    std::string label;
    friend bool operator==(const Duration&, const Duration&) = default;
  };

  static constexpr std::string_view passkeyMethod = "passkey";
  static constexpr std::string_view webMethod = "web";

  std::string vm;
  std::string integration;
  bool team = false;
  std::string method;
  std::string approvedUntil;
  bool hasPasskeys = false;
  std::vector<Duration> durations;
  std::string defaultDuration;
  std::string reason;

  // Decodes the details JSON; throws platform::JsonError when "vm" or "integration" is missing or any key has a
  // value of the wrong kind.
  static IntegrationApprovalInfo decode(std::string_view json);

  friend bool operator==(const IntegrationApprovalInfo&, const IntegrationApprovalInfo&) = default;
};

class IntegrationApprovalError : public std::exception {
 public:
  enum class Kind { notFound, expired, needsPasskey, nothingToApprove, other, signedOut };

  IntegrationApprovalError(Kind kind, std::string text);

  static IntegrationApprovalError notFound(std::string text) { return {Kind::notFound, std::move(text)}; }
  static IntegrationApprovalError expired(std::string text) { return {Kind::expired, std::move(text)}; }
  static IntegrationApprovalError needsPasskey(std::string text) { return {Kind::needsPasskey, std::move(text)}; }
  static IntegrationApprovalError nothingToApprove(std::string text) { return {Kind::nothingToApprove, std::move(text)}; }
  static IntegrationApprovalError other(std::string text) { return {Kind::other, std::move(text)}; }
  static IntegrationApprovalError signedOut() { return {Kind::signedOut, {}}; }
  // The error for a link whose token expired before any call was made.
  static IntegrationApprovalError linkExpired();

  static IntegrationApprovalError from(int status, std::string_view body);

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const IntegrationApprovalError& a, const IntegrationApprovalError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace orvek
