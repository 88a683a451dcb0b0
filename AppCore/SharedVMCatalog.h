#pragma once

// The compact VM summaries kept per account in the app-group container, the service's VM list read as such
// summaries, merging several accounts' lists, the home feed's shared-VM filter and short agent server names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"

namespace orvek {

struct SharedVMSummary {
  std::string vmName;
  std::string status;
  std::optional<std::string> drevanURL;
  std::optional<std::string> emoji;
  bool hasShellAccess = true;
  bool isOwn = true;
  std::optional<std::string> accountID;
  std::optional<platform::Instant> lastActivityAt;

  // (accountID, or "legacy") + ":" + vmName.
  std::string id() const;
  bool isRunning() const { return status == "running"; }
  bool canReceiveSharedScreenshot() const;
  std::string displayEmoji() const;
  SharedVMSummary scoped(std::string accountID, std::optional<platform::Instant> preservingActivity) const;

  friend bool operator==(const SharedVMSummary&, const SharedVMSummary&) = default;
};

// Stored JSON form (keys "vmName", "status", "drevanURL", "emoji", "hasShellAccess", "isOwn", "accountID",
// "lastActivityAt" as seconds since 2001-01-01), written with sorted keys. Decoding throws platform::JsonError.
std::string encodeSharedVMSummaries(const std::vector<SharedVMSummary>& summaries);
std::vector<SharedVMSummary> decodeSharedVMSummaries(std::string_view json);

// The answer of the service's "ls --json" command, read only for its share targets.
struct SharedVMListResponse {
  struct Envelope {
    std::string vmName;
    std::string status;
    std::optional<std::string> drevanURL;
    std::optional<std::string> emoji;
    std::optional<bool> accessShell;  // absent without an "access" object
  };
  std::vector<Envelope> vms;
  std::vector<Envelope> teamVMs;
  std::vector<Envelope> sharedVMs;
  std::vector<Envelope> teamSharedVMs;

  // Throws platform::JsonError when an envelope lacks "vm_name" or "status".
  static SharedVMListResponse decode(std::string_view json);
  std::vector<SharedVMSummary> shareTargets() const;
};

namespace SharedVMCatalog {

std::vector<SharedVMSummary> merged(const std::vector<std::vector<SharedVMSummary>>& lists,
                                    const std::optional<std::string>& preferredAccountID);
SharedVMSummary pickEntry(const std::vector<SharedVMSummary>& group, const std::optional<std::string>& preferredAccountID);
bool sortsBefore(const SharedVMSummary& a, const SharedVMSummary& b);

}  // namespace SharedVMCatalog

struct SharedVMFilterPolicy {
  static constexpr std::string_view defaultsKey = "homeFeed.showSharedVMs";
  static constexpr bool defaultShowSharedVMs = false;
  static constexpr bool clearedShowSharedVMs = false;

  bool showSharedVMs = false;
  bool hasAnySharedVM = false;

  bool showsToggleRow() const { return showSharedVMs || hasAnySharedVM; }
  bool isFiltering() const { return showSharedVMs; }
  static bool listsInQuickOpen(bool isOnSharedVM, bool isOpenTab, bool showSharedVMs) {
    return !isOnSharedVM || isOpenTab || showSharedVMs;
  }
  friend bool operator==(const SharedVMFilterPolicy&, const SharedVMFilterPolicy&) = default;
};

namespace DrevanServerName {

// Host of an agent URL, with ":" + port when the port is not the scheme's default.
std::optional<std::string> of(const std::optional<std::string>& urlText);

}  // namespace DrevanServerName
}  // namespace orvek
