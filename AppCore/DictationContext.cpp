/*
 * Converts a dictation's context to and from JSON, hashes it, and closes an audio journal's
 * descriptor.
 */
#include "AppCore/DictationContext.h"

#include <unistd.h>

#include "Platform/Json.h"

namespace orvek {

void fromJson(const platform::JsonValue& json, DictationContext& out) {
  const auto object = json.object();
  out.accountID = object.required<std::string>("accountID");
  out.vmName = object.required<std::string>("vmName");
  out.conversationID = object.optional<std::string>("conversationID");
}

boost::json::value toJson(const DictationContext& context) {
  return platform::JsonObjectBuilder()
      .set("accountID", context.accountID)
      .set("vmName", context.vmName)
      .set("conversationID", context.conversationID)
      .build();
}

DictationContext DictationContext::decode(std::string_view json) { return platform::decodeJson<DictationContext>(json); }

// Gives up the reason for a failure: any standard exception becomes an empty result. Callers that
// need the reason use decode.
std::optional<DictationContext> DictationContext::decodeIfValid(std::string_view json) {
  try {
    return decode(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string DictationContext::encode() const { return platform::writeJson(toJson(*this)); }

DictationAudioJournal::~DictationAudioJournal() {
  // Descriptor 0 is valid, so only negative values mean none.
  if (fd >= 0) ::close(fd);
}

}  // namespace orvek

// Covers the same three fields as ==, so equal contexts hash alike. A field added to one must be
// considered in the other.
std::size_t std::hash<orvek::DictationContext>::operator()(const orvek::DictationContext& c) const noexcept {
  std::size_t h = std::hash<std::string>{}(c.accountID);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(c.vmName));
  if (c.conversationID) {
    // Marks whether a conversation is present before mixing in its hash.
    mix(1);
    mix(std::hash<std::string>{}(*c.conversationID));
  } else {
    mix(0);
  }
  return h;
}
