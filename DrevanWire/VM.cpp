#include "DrevanWire/VM.h"

#include <set>
#include <string_view>
#include <unordered_set>

#include "DrevanWire/APIWireDecoding.h"
#include "Platform/DescribedJson.h"

namespace DrevanWire {

std::string_view rawValue(VMShareKind kind) noexcept {
  switch (kind) {
    case VMShareKind::own: return "own";
    case VMShareKind::direct: return "direct";
    case VMShareKind::team: return "team";
  }
  return "own";
}

std::optional<VMShareKind> vmShareKind(std::string_view raw) noexcept {
  if (raw == "own") return VMShareKind::own;
  if (raw == "direct") return VMShareKind::direct;
  if (raw == "team") return VMShareKind::team;
  return std::nullopt;
}

void fromJson(const platform::JsonValue& json, VMShareKind& out) {
  std::string_view raw = json.stringView();
  auto kind = vmShareKind(raw);
  if (!kind) json.failDataCorrupted("Cannot initialize VMShareKind from invalid value " + std::string(raw));
  out = *kind;
}

boost::json::value toJson(VMShareKind kind) { return platform::toJson(rawValue(kind)); }

BOOST_DESCRIBE_STRUCT(VMAccess, (), (web, shell, admin))
// The regular members; tags, shareKind and createdAt follow their own rules below.
BOOST_DESCRIBE_STRUCT(VM, (),
                      (vmName, sshDest, status, region, httpsURL, drevanURL, image, regionDisplay, creatorEmail,
                       comment, emoji, ownerEmail, access))
// The regular member; lastActivityAt follows its own rule below.
BOOST_DESCRIBE_STRUCT(VMLastActivityEntry, (), (name, status))
BOOST_DESCRIBE_STRUCT(VMsLastActivityResponse, (), (vms))

namespace {

// Every access flag the service leaves out is off.
struct VMAccessCoding {
  using keys = platform::SnakeCaseKeys;
  static constexpr std::string_view defaulted[] = {"web", "shell", "admin"};
};

// Only the name is required; a missing access means full access.
struct VMCoding {
  using keys = platform::SnakeCaseKeys;
  static constexpr std::string_view defaulted[] = {"sshDest", "status", "region", "httpsURL", "access"};
};

// A present instant member must be text; text that the given parser cannot read leaves the instant absent.
template <class Parse>
std::optional<platform::Instant> lenientInstant(const platform::JsonObject& o, std::string_view key, Parse parse) {
  auto text = o.optional<std::string>(key);
  if (!text) return std::nullopt;
  return parse(*text);
}

}  // namespace

void fromJson(const platform::JsonValue& json, VMAccess& out) { platform::decodeDescribed<VMAccessCoding>(json, out); }

void fromJson(const platform::JsonValue& json, VM& out) {
  auto o = json.object();
  platform::decodeDescribedMembers<VMCoding>(o, out);
  // "display_tags" stands in for a missing or null "tags".
  auto tags = o.optional<std::vector<std::string>>("tags");
  auto displayTags = o.optional<std::vector<std::string>>("display_tags");
  out.tags = tags ? std::move(tags) : std::move(displayTags);
  out.shareKind = VMShareKind::own;
  out.createdAt = lenientInstant(o, "created_at", [](const std::string& s) { return FastISO8601::parse(s); });
}

namespace {

// The VMs of the reply's lists in order, each name once; `take` copies or moves one VM into the list.
template <class Reply, class Take>
std::vector<VM> firstOfEachName(Reply& reply, Take take) {
  std::vector<VM> out;
  out.reserve(reply.vms.size() + (reply.teamVMs ? reply.teamVMs->size() : 0) + reply.sharedVMs.size() +
              reply.teamSharedVMs.size());
  // The set views the names in the output, which never grows past the room made above, so the views stay valid.
  std::unordered_set<std::string_view> seen;
  seen.reserve(out.capacity());
  auto all = [&](auto& list) {
    for (auto& vm : list) {
      if (seen.contains(std::string_view(vm.vmName))) continue;
      out.push_back(take(vm));
      seen.insert(std::string_view(out.back().vmName));
    }
  };
  all(reply.vms);
  if (reply.teamVMs) all(*reply.teamVMs);
  all(reply.sharedVMs);
  all(reply.teamSharedVMs);
  return out;
}

}  // namespace

std::vector<VM> VMListResponse::allVMs() const& {
  return firstOfEachName(*this, [](const VM& vm) { return vm; });
}

std::vector<VM> VMListResponse::allVMs() && {
  // The own list comes first and names each VM once in any sound reply: it is taken whole, and only the other lists'
  // VMs are moved into it one by one (with tens of thousands of VMs, moving each was a fifth of the decoding).
  const std::size_t total =
      vms.size() + (teamVMs ? teamVMs->size() : 0) + sharedVMs.size() + teamSharedVMs.size();
  std::vector<VM> out = std::move(vms);
  out.reserve(total);  // before any view of a name is taken: appending below never moves the VMs again
  std::unordered_set<std::string_view> seen;
  seen.reserve(total);
  for (const auto& vm : out) {
    if (!seen.insert(std::string_view(vm.vmName)).second) {
      // A name listed twice in the own list: nothing was moved out of a VM yet, so the general path takes over.
      vms = std::move(out);
      return firstOfEachName(*this, [](VM& each) { return std::move(each); });
    }
  }
  auto rest = [&](std::vector<VM>& list) {
    for (auto& vm : list) {
      if (seen.contains(std::string_view(vm.vmName))) continue;
      out.push_back(std::move(vm));
      seen.insert(std::string_view(out.back().vmName));
    }
  };
  if (teamVMs) rest(*teamVMs);
  rest(sharedVMs);
  rest(teamSharedVMs);
  return out;
}

void fromJson(const platform::JsonValue& json, VMListResponse& out) {
  auto o = json.object();
  out.vms = o.value<std::vector<VM>>("vms", {});
  out.teamVMs = o.optional<std::vector<VM>>("team_vms");
  out.sharedVMs = o.value<std::vector<VM>>("shared_vms", {});
  for (auto& vm : out.sharedVMs) vm.shareKind = VMShareKind::direct;
  out.teamSharedVMs = o.value<std::vector<VM>>("team_shared_vms", {});
  for (auto& vm : out.teamSharedVMs) vm.shareKind = VMShareKind::team;
}

VMListItem VMListItem::from(const VM& vm, std::int64_t unreadCount) {
  return VMListItem{vm.vmName,
                    vm.comment,
                    vm.status,
                    vm.httpsURL,
                    vm.drevanURL,
                    vm.image,
                    vm.tags.value_or(std::vector<std::string>{}),
                    unreadCount,
                    vm.emoji,
                    vm.shareKind,
                    vm.ownerEmail,
                    vm.hasShellAccess()};
}

void fromJson(const platform::JsonValue& json, VMLastActivityEntry& out) {
  auto o = json.object();
  platform::decodeDescribedMembers<platform::SnakeCaseKeys>(o, out);
  out.lastActivityAt = lenientInstant(o, "last_activity_at",
                                      [](const std::string& s) { return APIWireDecoding::parseDate(s); });
}

void fromJson(const platform::JsonValue& json, VMsLastActivityResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

}  // namespace DrevanWire
