/*
 * Turns a compaction message's user data into an InPlaceCompactionInfo and hashes such records.
 * Decoding goes through private wrapper types, each with its own fromJson overload: Wire reads the
 * outer object and unwraps the SquishWire and TrimWire lists into the public structs. The hash is
 * seeded per process through Hasher.
 */
#include "ChatModel/InPlaceCompactionInfo.h"

#include "ChatModel/Hashing.h"
#include "Platform/Json.h"

namespace orvek {

namespace {

struct SquishWire {
  InPlaceCompactionInfo::Squish value;
};
struct TrimWire {
  InPlaceCompactionInfo::Trim value;
};

void fromJson(const platform::JsonValue& json, SquishWire& out) {
  auto o = json.object();
  out.value.from = o.required<std::int64_t>("from_sequence_id");
  out.value.to = o.required<std::int64_t>("to_sequence_id");
  // Both bounds are required, while a missing summary is left empty.
  out.value.summary = o.value<std::string>("summary", {});
}

void fromJson(const platform::JsonValue& json, TrimWire& out) {
  auto o = json.object();
  out.value.sequenceID = o.required<std::int64_t>("sequence_id");
  out.value.toolUseID = o.required<std::string>("tool_use_id");
}

struct Wire {
  InPlaceCompactionInfo info;
};

void fromJson(const platform::JsonValue& json, Wire& out) {
  auto o = json.object();
  // A missing list decodes as empty, so an empty object gives a record with four empty lists.
  for (auto& s : o.value<std::vector<SquishWire>>("squishes", {})) out.info.squishes.push_back(std::move(s.value));
  for (auto& t : o.value<std::vector<TrimWire>>("trims", {})) out.info.trims.push_back(std::move(t.value));
  out.info.hiddenSequenceIDs = o.value<std::vector<std::int64_t>>("hidden_sequence_ids", {});
  out.info.hiddenToolUseIDs = o.value<std::vector<std::string>>("hidden_tool_use_ids", {});
}

}  // namespace

std::optional<InPlaceCompactionInfo> InPlaceCompactionInfo::fromUserData(const std::optional<std::string>& userData) {
  if (!userData) return std::nullopt;
  // One malformed squish or trim makes the whole decode fail, so no partial record is returned.
  auto wire = platform::tryDecodeJson<Wire>(*userData);
  if (!wire) return std::nullopt;
  return std::move(wire->info);
}

std::size_t InPlaceCompactionInfo::hashValue() const {
  Hasher h;
  // Each length precedes its items so that list boundaries count: moving an id from one list to
  // another changes what is fed.
  h.combine(static_cast<std::uint64_t>(squishes.size()));
  for (const auto& s : squishes) {
    h.combine(s.from);
    h.combine(s.to);
    h.combine(std::string_view(s.summary));
  }
  h.combine(static_cast<std::uint64_t>(trims.size()));
  for (const auto& t : trims) {
    h.combine(t.sequenceID);
    h.combine(std::string_view(t.toolUseID));
  }
  h.combine(static_cast<std::uint64_t>(hiddenSequenceIDs.size()));
  for (auto id : hiddenSequenceIDs) h.combine(id);
  h.combine(static_cast<std::uint64_t>(hiddenToolUseIDs.size()));
  for (const auto& id : hiddenToolUseIDs) h.combine(std::string_view(id));
  return static_cast<std::size_t>(h.finalize());
}

}  // namespace orvek
