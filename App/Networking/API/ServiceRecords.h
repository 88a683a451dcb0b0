#pragma once

// Records of the service's own replies: the voice credential with its error type, the VM web session (declared in
// App/Networking/VMWebSession.h, which the terminal core shares), the account profile, a region change and an account
// deletion.
//
// The voice credential's token and the web session's cookie are short-lived grants: they live in these values in
// memory only. Nothing in the client writes them to a log, a file or the settings, and the printers below (used by
// test failure messages) write "<redacted>" in their place.

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <QtCore/QByteArray>

#include "App/Networking/VMWebSession.h"
#include "Platform/Instant.h"
#include "Platform/Net/UrlError.h"

namespace platform {
class JsonValue;
}

namespace orvek {

// The grant with which voice mode opens its realtime speech connection.
struct VoiceCredential {
  std::string token;  // the short-lived key for the speech provider
  platform::Instant expiresAt;
  std::string model;     // the speech model the key was issued for
  std::string grantRef;  // sent back with the session-usage report

  friend bool operator==(const VoiceCredential&, const VoiceCredential&) = default;
};

// The voice credential's wire record: "token", "expires_at" (seconds since 1970), "model" and "grant_ref", all
// required; other keys are ignored. "expires_at" is any JSON number (a fraction of a second is kept).
void fromJson(const platform::JsonValue& json, VoiceCredential& out);
void PrintTo(const VoiceCredential& value, std::ostream* os);

// The failure of the voice credential request, and only of it.
class VoiceCredentialError : public std::exception {
 public:
  enum class Kind { upstream, transport, decode, notConfigured };

  // The service answered a status outside 200-299 other than 503; `body` is at most the first 200 characters of
  // the reply read as UTF-8 (empty when it is not UTF-8).
  static VoiceCredentialError upstream(std::int64_t status, std::string body);
  // The request did not complete (no network, time-out, cancellation).
  static VoiceCredentialError transport(platform::UrlError error);
  // Not a credential record, no HTTP reply, or a body that could not be encoded.
  static VoiceCredentialError decode(std::string message);
  // The service answered 503: it has no voice key configured.
  static VoiceCredentialError notConfigured();

  Kind kind() const noexcept { return kind_; }
  std::int64_t status() const noexcept { return status_; }
  // The body text of upstream, the message of decode; empty otherwise.
  const std::string& text() const noexcept { return text_; }
  // The transfer error of transport.
  const std::optional<platform::UrlError>& transportError() const noexcept { return transportError_; }

  // The user-facing text.
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  VoiceCredentialError(Kind kind, std::int64_t status, std::string text, std::optional<platform::UrlError> error);
  Kind kind_;
  std::int64_t status_ = 0;
  std::string text_;
  std::optional<platform::UrlError> transportError_;
  std::string description_;
};

// One image of a support request: its bytes and its file extension ("png", "jpg", ...), as the help screen's image
// attachments hold them.
struct SupportImage {
  QByteArray data;
  std::string ext;
};

// ---- Account profile ----

struct ProfileUser {
  std::string email;
  std::string region;
  std::string regionDisplay;

  friend bool operator==(const ProfileUser&, const ProfileUser&) = default;
};

struct ProfileBox {
  std::string name;
  std::optional<std::string> status;

  friend bool operator==(const ProfileBox&, const ProfileBox&) = default;
};

struct ProfileRegionOption {
  std::string code;
  std::string display;

  friend bool operator==(const ProfileRegionOption&, const ProfileRegionOption&) = default;
};

// The reply of "/api/profile"; JSON keys are the member names ("regionDisplay", "availableRegions").
struct ProfileInfo {
  ProfileUser user;
  std::optional<std::vector<ProfileBox>> boxes;
  std::optional<std::vector<ProfileRegionOption>> availableRegions;

  friend bool operator==(const ProfileInfo&, const ProfileInfo&) = default;
};

// The reply of a region change: "region" and "regionDisplay", both required.
struct ProfileRegionResponse {
  std::string region;
  std::string regionDisplay;

  friend bool operator==(const ProfileRegionResponse&, const ProfileRegionResponse&) = default;
};

// The reply of an account deletion: "user_id", "email" and "boxes_deleted", all required.
struct DeleteAccountResult {
  std::string userID;
  std::string email;
  std::int64_t boxesDeleted = 0;

  friend bool operator==(const DeleteAccountResult&, const DeleteAccountResult&) = default;
};

void fromJson(const platform::JsonValue& json, ProfileUser& out);
void fromJson(const platform::JsonValue& json, ProfileBox& out);
void fromJson(const platform::JsonValue& json, ProfileRegionOption& out);
void fromJson(const platform::JsonValue& json, ProfileInfo& out);
void fromJson(const platform::JsonValue& json, ProfileRegionResponse& out);
void fromJson(const platform::JsonValue& json, DeleteAccountResult& out);

}  // namespace orvek
