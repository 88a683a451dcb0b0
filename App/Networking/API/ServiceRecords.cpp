/*
 * Decodes the service's replies and builds the error of the voice credential request. The
 * credential is read key by key, because its expiry needs converting from a number to an instant;
 * the account records go through the described-record codec. Each error factory fills only the
 * fields its kind uses, and the private constructor derives the user-facing text from them.
 */
#include "App/Networking/API/ServiceRecords.h"

#include "Platform/DescribedJson.h"

namespace orvek {

// ---- Voice credential ----

void fromJson(const platform::JsonValue& json, VoiceCredential& out) {
  // A missing key throws partway, after earlier fields have been assigned, so a caller must not
  // use the output once this fails.
  const platform::JsonObject object = json.object();
  out.token = object.required<std::string>("token");
  out.expiresAt = platform::Instant::fromUnix(object.required<double>("expires_at"));
  out.model = object.required<std::string>("model");
  out.grantRef = object.required<std::string>("grant_ref");
}

// Fields are written by hand so the token can be masked; a new secret member needs the same
// treatment here.
void PrintTo(const VoiceCredential& value, std::ostream* os) {
  *os << "VoiceCredential{token: <redacted>, expiresAt: " << value.expiresAt.unixSeconds() << ", model: " << value.model
      << ", grantRef: " << value.grantRef << "}";
}

namespace {

std::string describeVoiceError(VoiceCredentialError::Kind kind, std::int64_t status, const std::string& text,
                               const std::optional<platform::UrlError>& error) {
  switch (kind) {
    case VoiceCredentialError::Kind::upstream: return "server returned HTTP " + std::to_string(status) + ": " + text;
    case VoiceCredentialError::Kind::transport: return error ? error->description() : std::string();
    case VoiceCredentialError::Kind::decode: return "decode error: " + text;
    case VoiceCredentialError::Kind::notConfigured: return "server has no voice key configured";
  }
  // Not reached for the four kinds above; it gives the function a result for any other enum value.
  return {};
}

}  // namespace

VoiceCredentialError::VoiceCredentialError(Kind kind, std::int64_t status, std::string text,
                                           std::optional<platform::UrlError> error)
    : kind_(kind), status_(status), text_(std::move(text)), transportError_(std::move(error)) {
  // Reads the members, not the parameters, because text and error have already been moved from.
  // Building the text once here lets what() return a pointer that stays valid as long as the error
  // is unchanged, without allocating.
  description_ = describeVoiceError(kind_, status_, text_, transportError_);
}

VoiceCredentialError VoiceCredentialError::upstream(std::int64_t status, std::string body) {
  // A status of 500 with body "busy" reads "server returned HTTP 500: busy".
  return VoiceCredentialError(Kind::upstream, status, std::move(body), std::nullopt);
}

VoiceCredentialError VoiceCredentialError::transport(platform::UrlError error) {
  // Status 0 stands for no HTTP status; the user-facing text comes from the transfer error's own
  // description.
  return VoiceCredentialError(Kind::transport, 0, {}, std::move(error));
}

VoiceCredentialError VoiceCredentialError::decode(std::string message) {
  return VoiceCredentialError(Kind::decode, 0, std::move(message), std::nullopt);
}

VoiceCredentialError VoiceCredentialError::notConfigured() {
  return VoiceCredentialError(Kind::notConfigured, 0, {}, std::nullopt);
}

// ---- Account profile ----

BOOST_DESCRIBE_STRUCT(ProfileUser, (), (email, region, regionDisplay))
BOOST_DESCRIBE_STRUCT(ProfileBox, (), (name, status))
BOOST_DESCRIBE_STRUCT(ProfileRegionOption, (), (code, display))
BOOST_DESCRIBE_STRUCT(ProfileInfo, (), (user, boxes, availableRegions))
BOOST_DESCRIBE_STRUCT(ProfileRegionResponse, (), (region, regionDisplay))
BOOST_DESCRIBE_STRUCT(DeleteAccountResult, (), (userID, email, boxesDeleted))

void fromJson(const platform::JsonValue& json, ProfileUser& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}
void fromJson(const platform::JsonValue& json, ProfileBox& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}
void fromJson(const platform::JsonValue& json, ProfileRegionOption& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}
void fromJson(const platform::JsonValue& json, ProfileInfo& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}
void fromJson(const platform::JsonValue& json, ProfileRegionResponse& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}
void fromJson(const platform::JsonValue& json, DeleteAccountResult& out) {
  // The only account record with snake-case keys: userID is read from "user_id" and boxesDeleted
  // from "boxes_deleted". All three members are required, so member-name keys would make the
  // decoding fail.
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

}  // namespace orvek
