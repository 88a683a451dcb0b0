/*
 * Turns agent and service replies into values, hashes two of them and names a billing plan. The
 * fixed-shape records are read by decodeDescribed from their BOOST_DESCRIBE_STRUCT member lists,
 * so a new struct field must also be added to its list to be decoded. DrevanProfile is read by
 * hand because its keys are open-ended: the whole object becomes a map, the known fields are
 * copied out, and what is left after removing the reserved keys is the settings.
 */
#include "App/Networking/API/AgentValues.h"

#include "DrevanWire/WireHash.h"
#include "Platform/DescribedJson.h"
#include "Platform/Text.h"

namespace orvek {

// The views point at string literals, so they live as long as the program, like the list itself.
const std::vector<std::string_view>& DrevanProfile::reservedKeys() {
  // A function-local constant: made once, safely under concurrent first use.
  static const std::vector<std::string_view> keys{"name",    "default",      "builtin", "user_edited",
                                                  "project", "voice_prompt", "profile"};
  return keys;
}

// Compares exactly and with case, so "Default" is not reserved and would stay among a profile's
// settings.
bool DrevanProfile::isReservedKey(std::string_view key) {
  for (std::string_view reserved : reservedKeys()) {
    if (reserved == key) return true;
  }
  return false;
}

void fromJson(const platform::JsonValue& json, DrevanProfile& out) {
  DrevanProfile::Settings members;
  fromJson(json, members);
  auto name = members.find("name");
  // Only a missing or non-string name is refused; an empty string passes and becomes an empty
  // name.
  if (name == members.end() || name->second.stringValue() == nullptr) {
    json.failDataCorrupted("profile without a name");
  }
  // Gives empty text for a missing member and for one of another type, so an odd "model" never
  // fails the profile. With "model": 5 the field is empty while the 5 stays in settings.
  auto text = [&](std::string_view key) {
    auto it = members.find(key);
    return it != members.end() && it->second.stringValue() != nullptr ? *it->second.stringValue() : std::string();
  };
  auto isTrue = [&](std::string_view key) {
    auto it = members.find(key);
    return it != members.end() && it->second.isTrue();
  };
  out.name = *name->second.stringValue();
  out.isDefault = isTrue("default");
  out.builtin = isTrue("builtin");
  out.model = text("model");
  out.thinkingLevel = text("thinking_level");
  // Has to follow the reads above: it erases the entry that the iterator `name` points to, and
  // "default" and "builtin" with it. {"name": "a", "default": true, "model": "m"} leaves just
  // "model" in settings.
  std::erase_if(members, [](const auto& member) { return DrevanProfile::isReservedKey(member.first); });
  out.settings = std::move(members);
}

std::string BillingPlan::displayName() const {
  // This plan is shown without a tier whatever the reply says, so the test comes before the tier
  // is looked at.
  if (planID == "personal:monthly:20260914") return plan;
  // The comparison ignores case, so tier "STANDARD" on plan "Pro" shows "Pro", while tier "Large"
  // shows "Pro — Large".
  if (tier && !tier->empty() && platform::caseFolded(*tier) != platform::caseFolded("Standard")) {
    return plan + " \u2014 " + *tier;
  }
  return plan;
}

// Boost.Describe finds these lists through the struct's own namespace, so they stay inside orvek,
// and they come before the decodeDescribed calls that use them.
BOOST_DESCRIBE_STRUCT(DirectoryEntry, (), (name, isDir, gitHeadSubject))
// Described in the order the keys are read.
BOOST_DESCRIBE_STRUCT(ListDirectoryResponse, (),
                      (path, parent, entries, error, gitHeadSubject, gitRepoRoot, gitWorktreeRoot))
BOOST_DESCRIBE_STRUCT(HostnameCheckResponse, (), (valid, available, message))
BOOST_DESCRIBE_STRUCT(DrevanUploadResponse, (), (path))
BOOST_DESCRIBE_STRUCT(BillingPlan, (), (plan, planID, tier, statusLabel, resourceQuantity, entitlements))
BOOST_DESCRIBE_STRUCT(AppStoreVerifyResponse, (), (planID, status, productID, expiresAt, environment))

void fromJson(const platform::JsonValue& json, DirectoryEntry& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ListDirectoryResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, HostnameCheckResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, DrevanUploadResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, BillingPlan& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, AppStoreVerifyResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

// Must agree with the defaulted operator==: equal profiles need equal hashes. Leaving a field out
// would only cost collisions, but mixing in something equality ignores would break lookups in
// hashed containers.
std::size_t hashValue(const DrevanProfile& v) noexcept {
  std::size_t seed = DrevanWire::hashFields(v.name, v.isDefault, v.builtin, v.model, v.thinkingLevel);
  platform::hashCombine(seed, v.settings.size());
  // The map is sorted by key, so equal settings are walked in the same order.
  for (const auto& [key, value] : v.settings) {
    platform::hashCombine(seed, std::hash<std::string>{}(key));
    platform::hashCombine(seed, value.hashValue());
  }
  return seed;
}

std::size_t hashValue(const DirectoryEntry& v) noexcept {
  return DrevanWire::hashFields(v.name, v.isDir, v.gitHeadSubject);
}

}  // namespace orvek
