/*
 * Decodes the details of an approval request and turns failed approval calls into errors with a
 * text for the user. decode() reaches the fromJson overloads below, which find the fields through
 * the Boost descriptions. For a failed call, from() picks the kind by the HTTP status alone, then
 * prefers the server's own text to the built-in one.
 */
#include "AppCore/IntegrationApprovalInfo.h"

#include "Platform/DescribedJson.h"

namespace orvek {

// The member names listed here serve as the JSON keys, so renaming a member changes the key that
// is read.
BOOST_DESCRIBE_STRUCT(IntegrationApprovalInfo::Duration, (), (value, label))
BOOST_DESCRIBE_STRUCT(IntegrationApprovalInfo, (),
                      (vm, integration, team, method, approvedUntil, hasPasskeys, durations, defaultDuration, reason))

namespace {

// The details name the VM and the integration; every other key may be left out.
struct IntegrationApprovalCoding {
  using keys = platform::MemberNameKeys;
  // A new member of IntegrationApprovalInfo must be added here too if replies may leave it out.
  static constexpr std::string_view defaulted[] = {"team",       "method",          "approvedUntil", "hasPasskeys",
                                                   "durations", "defaultDuration", "reason"};
};

}  // namespace

void fromJson(const platform::JsonValue& json, IntegrationApprovalInfo::Duration& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, IntegrationApprovalInfo& out) {
  platform::decodeDescribed<IntegrationApprovalCoding>(json, out);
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
    // The only text that uses the status; the other kinds ignore it.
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
    // One value of another kind discards the message, even if "error" was already found:
    // {"error":"x","code":5} gives nothing.
    if (!member.value().is_string()) return std::nullopt;
    if (member.key() == "error") message = std::string(member.value().as_string());
  }
  return message;
}

}  // namespace

IntegrationApprovalError::IntegrationApprovalError(Kind kind, std::string text) : kind_(kind), message_(std::move(text)) {
  // Replaces whatever text was passed, so all signed-out errors carry the same text and compare
  // equal.
  if (kind_ == Kind::signedOut) message_ = defaultText(Kind::signedOut, 401);
}

IntegrationApprovalError IntegrationApprovalError::linkExpired() {
  // Equal to what from() gives for status 410 with an empty body.
  return expired(defaultText(Kind::expired, 410));
}

IntegrationApprovalError IntegrationApprovalError::from(int status, std::string_view body) {
  // Returns before the body is parsed, as the constructor would drop its text anyway.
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
  // An empty "error" text counts as none, so the user does not get a blank message.
  if (message && !message->empty()) return {kind, std::move(*message)};
  return {kind, defaultText(kind, status)};
}

}  // namespace orvek
