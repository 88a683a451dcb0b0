/*
 * Turns the reply of the VM listing command into records and picks one VM's record out of it.
 * decodeVMInfoList parses the body and goes through the two fromJson overloads, the list calling
 * the detail one for each element; entry then searches the decoded lists. Nothing is kept between
 * calls.
 */
#include "App/VM/VMInfoRecords.h"

#include "App/Networking/API/CommandLine.h"
#include "Platform/Json.h"

namespace orvek {

std::optional<std::string> VMInfoDetail::shownRegion() const { return regionDisplay ? regionDisplay : region; }

void fromJson(const platform::JsonValue& json, VMInfoDetail& out) {
  // Only the name is required: an entry without "vm_name" throws, while an entry with nothing else
  // decodes with every other member empty.
  auto o = json.object();
  // Read in the service's key order: the first member of a wrong type is the one the error names.
  out.vmName = o.required<std::string>("vm_name");
  out.status = o.optional<std::string>("status");
  out.region = o.optional<std::string>("region");
  out.image = o.optional<std::string>("image");
  out.comment = o.optional<std::string>("comment");
  out.tags = o.optional<std::vector<std::string>>("tags");
  out.emoji = o.optional<std::string>("emoji");
  out.regionDisplay = o.optional<std::string>("region_display");
  out.sshDest = o.optional<std::string>("ssh_dest");
}

void fromJson(const platform::JsonValue& json, VMInfoListResponse& out) {
  auto o = json.object();
  out.vms = o.required<std::vector<VMInfoDetail>>("vms");
  out.sharedVMs = o.optional<std::vector<VMInfoDetail>>("shared_vms");
  out.teamSharedVMs = o.optional<std::vector<VMInfoDetail>>("team_shared_vms");
}

std::optional<VMInfoDetail> VMInfoListResponse::entry(std::string_view vmName) const {
  // An absent list becomes a null pointer and is skipped. The first match wins, so a name that is
  // in both vms and sharedVMs yields the entry from vms.
  for (const auto* list : {&vms, sharedVMs ? &*sharedVMs : nullptr, teamSharedVMs ? &*teamSharedVMs : nullptr}) {
    if (!list) continue;
    for (const auto& detail : *list) {
      if (detail.vmName == vmName) return detail;
    }
  }
  return std::nullopt;
}

StatusTint statusTint(std::string_view status) {
  if (status == "running") return StatusTint::green;
  if (status == "creating" || status == "pending" || status == "building") return StatusTint::yellow;
  if (status == "stopped" || status.empty()) return StatusTint::gray;
  return StatusTint::orange;
}

std::string vmInfoCommandLine(std::string_view vmName) { return "ls " + CommandLine::vmName(vmName) + " --json"; }

VMInfoListResponse decodeVMInfoList(const QByteArray& body) {
  // The length is passed explicitly because a view built from the pointer alone would end at the
  // first zero byte.
  return platform::decodeJson<VMInfoListResponse>(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

}  // namespace orvek
