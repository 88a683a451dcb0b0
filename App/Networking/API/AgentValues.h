#pragma once

// The smaller replies of the agent server and of the service: the agent's models (DrevanWire::DrevanModelInfo),
// profiles, version (DrevanWire::DrevanVersion), directory listings and upload reply; the service's hostname check,
// billing plan and App Store check.
//
// All decode through the API reply decoder (DrevanWire::APIWireDecoding): a key holding null counts as missing, a
// present key of the wrong JSON type fails the whole value, keys are read in the order listed here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/API/JSONValue.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/QueuedMessage.h"
#include "DrevanWire/WireCoding.h"
#include "Platform/Instant.h"

namespace orvek {

using DrevanWire::DrevanModelInfo;
using DrevanWire::DrevanVersion;
using DrevanWire::ThinkingLevel;

// One agent profile: a named set of agent settings. Decoded from any JSON object with a string "name" (otherwise
// fails with the data-corrupted error "profile without a name"); every member but the reserved metadata keys is kept
// in `settings`, "model" and "thinking_level" included.
struct DrevanProfile {
  using Settings = std::map<std::string, JSONValue, std::less<>>;

  std::string name;
  bool isDefault = false;       // "default" is the JSON value true
  bool builtin = false;         // "builtin" is the JSON value true
  std::string model;            // "model" when it is a string, else empty: the profile names no model
  std::string thinkingLevel;    // "thinking_level" when it is a string, else empty
  Settings settings;

  // The member names that are profile metadata and never settings, in order: "name", "default", "builtin",
  // "user_edited", "project", "voice_prompt", "profile".
  static const std::vector<std::string_view>& reservedKeys();
  static bool isReservedKey(std::string_view key);

  const std::string& id() const noexcept { return name; }

  // The settings to send when the conversation model saves the current model and reasoning level into this profile:
  // the settings without reserved keys, "model" set to the given id (kept when none is given), "thinking_level" set
  // to the level's wire text (empty without a level). A profile that names no model stores the catalog's default
  // model as the empty string, so the profile keeps following the agent's default.
  Settings settingsForSave(const std::optional<std::string>& modelID, std::optional<ThinkingLevel> thinkingLevel,
                           const std::vector<DrevanModelInfo>& catalog) const;

  friend bool operator==(const DrevanProfile&, const DrevanProfile&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanProfile& out);

// One entry of a directory listing.
struct DirectoryEntry {
  std::string name;
  bool isDir = false;
  std::optional<std::string> gitHeadSubject;

  const std::string& id() const noexcept { return name; }

  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

void fromJson(const platform::JsonValue& json, DirectoryEntry& out);

// The agent's listing of one directory; every field optional. A listing asked for without a path reports the
// agent's default directory in `path`.
struct ListDirectoryResponse {
  std::optional<std::string> path;
  std::optional<std::string> parent;
  std::optional<std::vector<DirectoryEntry>> entries;
  std::optional<std::string> gitHeadSubject;
  std::optional<std::string> gitRepoRoot;
  std::optional<std::string> gitWorktreeRoot;
  std::optional<std::string> error;

  friend bool operator==(const ListDirectoryResponse&, const ListDirectoryResponse&) = default;
};

void fromJson(const platform::JsonValue& json, ListDirectoryResponse& out);

// The service's answer to a proposed VM name.
struct HostnameCheckResponse {
  bool valid = false;
  bool available = false;
  std::optional<std::string> message;

  friend bool operator==(const HostnameCheckResponse&, const HostnameCheckResponse&) = default;
};

void fromJson(const platform::JsonValue& json, HostnameCheckResponse& out);

// The agent's reply to an upload: the stored file's path on the VM.
struct DrevanUploadResponse {
  std::string path;

  friend bool operator==(const DrevanUploadResponse&, const DrevanUploadResponse&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanUploadResponse& out);

// The account's plan (the service's "billing plan --json").
struct BillingPlan {
  std::string plan;
  std::string planID;
  std::optional<std::string> tier;
  std::optional<std::string> statusLabel;
  std::optional<std::int64_t> resourceQuantity;
  std::optional<std::map<std::string, bool, std::less<>>> entitlements;  // e.g. "ios:subscribe"

  // The plan as the subscription screen names it: the plan, and " — " + the tier when the tier is worth showing.
  std::string displayName() const;

  friend bool operator==(const BillingPlan&, const BillingPlan&) = default;
};

void fromJson(const platform::JsonValue& json, BillingPlan& out);

// The service's answer to an App Store transaction check.
struct AppStoreVerifyResponse {
  std::string planID;
  std::string status;
  std::string productID;
  std::optional<platform::Instant> expiresAt;  // through the reply decoder's date rule
  std::string environment;

  friend bool operator==(const AppStoreVerifyResponse&, const AppStoreVerifyResponse&) = default;
};

void fromJson(const platform::JsonValue& json, AppStoreVerifyResponse& out);

std::size_t hashValue(const DrevanProfile& v) noexcept;
std::size_t hashValue(const DirectoryEntry& v) noexcept;

}  // namespace orvek

template <>
struct std::hash<orvek::DrevanProfile> {
  std::size_t operator()(const orvek::DrevanProfile& v) const noexcept { return orvek::hashValue(v); }
};

template <>
struct std::hash<orvek::DirectoryEntry> {
  std::size_t operator()(const orvek::DirectoryEntry& v) const noexcept { return orvek::hashValue(v); }
};
