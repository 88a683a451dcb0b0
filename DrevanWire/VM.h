#pragma once

// The user's VMs as the service lists them, the rows that lists show, and the last-activity reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DrevanWire/WireCoding.h"
#include "Platform/Instant.h"

namespace DrevanWire {

enum class VMShareKind { own, direct, team };

std::string_view rawValue(VMShareKind kind) noexcept;
std::optional<VMShareKind> vmShareKind(std::string_view raw) noexcept;
void fromJson(const platform::JsonValue& json, VMShareKind& out);
boost::json::value toJson(VMShareKind kind);

struct VMAccess {
  bool web = false;
  bool shell = false;
  bool admin = false;

  // The access of a VM that the service sends without "access".
  static constexpr VMAccess full() noexcept { return VMAccess{true, true, true}; }

  friend bool operator==(const VMAccess&, const VMAccess&) = default;
};

void fromJson(const platform::JsonValue& json, VMAccess& out);

struct VM {
  std::string vmName;
  std::string sshDest;
  std::string status;
  std::string region;
  std::string httpsURL;
  std::optional<std::string> drevanURL;
  std::optional<std::string> image;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> regionDisplay;
  std::optional<std::string> creatorEmail;
  std::optional<std::string> comment;
  std::optional<std::string> emoji;
  VMShareKind shareKind = VMShareKind::own;
  std::optional<std::string> ownerEmail;
  VMAccess access = VMAccess::full();
  std::optional<platform::Instant> createdAt;

  const std::string& id() const noexcept { return vmName; }
  bool isShared() const noexcept { return shareKind != VMShareKind::own; }
  bool hasShellAccess() const noexcept { return shareKind == VMShareKind::own || access.shell; }

  friend bool operator==(const VM&, const VM&) = default;
};

void fromJson(const platform::JsonValue& json, VM& out);

struct VMListResponse {
  std::vector<VM> vms;
  std::optional<std::vector<VM>> teamVMs;
  std::vector<VM> sharedVMs;
  std::vector<VM> teamSharedVMs;

  // Every VM once, in order of first appearance (own, team, shared, team-shared); the first of a name wins.
  std::vector<VM> allVMs() const&;
  // The same list, moved out of this reply rather than copied.
  std::vector<VM> allVMs() &&;

  friend bool operator==(const VMListResponse&, const VMListResponse&) = default;
};

// Decodes the reply from the parsed tree.
void fromJson(const platform::JsonValue& json, VMListResponse& out);
// Decodes the reply straight from its text, without a tree, with the same values and errors as parsing it and
// decoding the tree; platform::decodeJson (and so APIWireDecoding::decode) reads the reply through it.
void decodeJsonText(std::string_view text, const platform::JsonDecodeOptions& options, VMListResponse& out);

struct VMListItem {
  std::string vmName;
  std::optional<std::string> comment;
  std::string status;
  std::string httpsURL;
  std::optional<std::string> drevanURL;
  std::optional<std::string> image;
  std::vector<std::string> tags;
  std::int64_t unreadCount = 0;
  std::optional<std::string> emoji;
  VMShareKind shareKind = VMShareKind::own;
  std::optional<std::string> ownerEmail;
  bool hasShellAccess = false;

  // The row of a VM.
  static VMListItem from(const VM& vm, std::int64_t unreadCount);

  const std::string& id() const noexcept { return vmName; }
  bool isShared() const noexcept { return shareKind != VMShareKind::own; }

  friend bool operator==(const VMListItem&, const VMListItem&) = default;
};

struct VMLastActivityEntry {
  std::string name;
  std::string status;
  std::optional<platform::Instant> lastActivityAt;
};

void fromJson(const platform::JsonValue& json, VMLastActivityEntry& out);

struct VMsLastActivityResponse {
  std::vector<VMLastActivityEntry> vms;
};

void fromJson(const platform::JsonValue& json, VMsLastActivityResponse& out);

}  // namespace DrevanWire
