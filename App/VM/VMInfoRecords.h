#pragma once

// What the service's listing command says of one VM ("ls <vm> --json"), as the VM info sheet reads it.
//
//   auto list = decodeVMInfoList(body);                 // throws the decoder's error for a reply of another form
//   if (auto detail = list.entry("dev")) ... detail->sshDest ...
//
// Every optional member is absent when its key is missing or null (no default is filled in); a member of the wrong
// type fails the whole record, and a record that fails fails the whole answer. Only "vms", "shared_vms" and
// "team_shared_vms" are read; each keeps the service's order.

#include <QtCore/QByteArray>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class JsonValue;
}

namespace orvek {

struct VMInfoDetail {
  std::string vmName;
  std::optional<std::string> status;
  std::optional<std::string> region;
  std::optional<std::string> regionDisplay;
  std::optional<std::string> sshDest;
  std::optional<std::string> image;
  std::optional<std::string> comment;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> emoji;

  // The region the details show: the display name when the service gave one (even an empty one), else the code.
  std::optional<std::string> shownRegion() const;

  friend bool operator==(const VMInfoDetail&, const VMInfoDetail&) = default;
};

void fromJson(const platform::JsonValue& json, VMInfoDetail& out);

struct VMInfoListResponse {
  std::vector<VMInfoDetail> vms;
  std::optional<std::vector<VMInfoDetail>> sharedVMs;
  std::optional<std::vector<VMInfoDetail>> teamSharedVMs;

  // The record of exactly this VM (whole name, case-sensitive) among the own, shared and team-shared lists, in that
  // order; none when the reply does not list it, so the sheet never shows another VM's region or SSH destination.
  std::optional<VMInfoDetail> entry(std::string_view vmName) const;

  friend bool operator==(const VMInfoListResponse&, const VMInfoListResponse&) = default;
};

void fromJson(const platform::JsonValue& json, VMInfoListResponse& out);

// The colour of a VM's status dot, by the whole status word (case-sensitive, untrimmed): "running" green;
// "creating", "pending" and "building" yellow; "stopped" and the empty word gray; any other orange.
enum class StatusTint { green, yellow, gray, orange };
StatusTint statusTint(std::string_view status);

// The listing command of one VM: "ls <vm> --json" with the name checked as a host label (throws for any other).
std::string vmInfoCommandLine(std::string_view vmName);
// Decodes a reply body; throws the decoder's error.
VMInfoListResponse decodeVMInfoList(const QByteArray& body);

}  // namespace orvek
