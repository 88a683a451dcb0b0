#include "AppCore/IntegrationApprovalInfo.h"

#include "Platform/Json.h"

namespace orvek {

void fromJson(const platform::JsonValue& json, IntegrationApprovalInfo::Duration& out) {
  const auto object = json.object();
  out.value = object.required<std::string>("value");
  out.label = object.required<std::string>("label");
}

void fromJson(const platform::JsonValue& json, IntegrationApprovalInfo& out) {
  const auto object = json.object();
  out.vm = object.required<std::string>("vm");
  out.integration = object.required<std::string>("integration");
  out.team = object.value<bool>("team", false);
  out.method = object.value<std::string>("method", "");
  out.approvedUntil = object.value<std::string>("approvedUntil", "");
  out.hasPasskeys = object.value<bool>("hasPasskeys", false);
  out.durations = object.value<std::vector<IntegrationApprovalInfo::Duration>>("durations", {});
  out.defaultDuration = object.value<std::string>("defaultDuration", "");
  out.reason = object.value<std::string>("reason", "");
}

IntegrationApprovalInfo IntegrationApprovalInfo::decode(std::string_view json) {
  return platform::decodeJson<IntegrationApprovalInfo>(json);
}

namespace {

std::string defaultText(IntegrationApprovalError::Kind kind, int status) {
  using K = IntegrationApprovalError::Kind;
  switch (kind) {
    case K::notFound: return "This link is invalid, no longer applies, or is not yours to approve.";
    case K::expired: return "This link has expired. Retry from the VM for a new one.";
    case K::needsPasskey: return "This integration requires approval with a passkey.";
    case K::nothingToApprove: return "This integration has nothing to approve.";
    case K::other: return "Something went wrong (HTTP " + std::to_string(status) + "). Try again.";
    case K::signedOut: return "Sign in to approve.";
  }
  return {};
}

// The "error" text of a body that is a JSON object whose values are all texts.
std::optional<std::string> serverMessage(std::string_view body) {
  const auto parsed = platform::tryParseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::optional<std::string> message;
  for (const auto& member : parsed->as_object()) {
    if (!member.value().is_string()) return std::nullopt;
    if (member.key() == "error") message = std::string(member.value().as_string());
  }
  return message;
}

}  // namespace

IntegrationApprovalError::IntegrationApprovalError(Kind kind, std::string text) : kind_(kind), message_(std::move(text)) {
  if (kind_ == Kind::signedOut) message_ = defaultText(Kind::signedOut, 401);
}

IntegrationApprovalError IntegrationApprovalError::linkExpired() {
  return expired(defaultText(Kind::expired, 410));
}

IntegrationApprovalError IntegrationApprovalError::from(int status, std::string_view body) {
  if (status == 401) return signedOut();
  Kind kind;
  switch (status) {
    case 404: kind = Kind::notFound; break;
    case 410: kind = Kind::expired; break;
    case 403: kind = Kind::needsPasskey; break;
    case 409: kind = Kind::nothingToApprove; break;
    default: kind = Kind::other; break;
  }
  auto message = serverMessage(body);
  if (message && !message->empty()) return {kind, std::move(*message)};
  return {kind, defaultText(kind, status)};
}

}  // namespace orvek
