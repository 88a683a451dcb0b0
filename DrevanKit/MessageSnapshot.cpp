/*
 * Derives small typed values from a cached message on demand: its distillation state, its
 * distillation hand-off, the sub-conversation it points to, and a fingerprint for cheap
 * comparison. Both distillation readers go through one strict decoder of the user data, while the
 * display data is parsed separately. Text that is absent, malformed or of the wrong shape gives an
 * empty optional rather than an error, so a caller cannot tell these cases apart. No result is
 * kept, so each call parses its text again.
 */
#include "DrevanKit/MessageSnapshot.h"
#include "Platform/Json.h"

#include <boost/json.hpp>

#include <functional>

#include "DrevanKit/StoreRecords.h"
#include "DrevanWire/DrevanMessage.h"
#include "Platform/Text.h"

namespace DrevanKit {

std::string_view rawValue(DistillStatus status) {
  switch (status) {
    case DistillStatus::inProgress: return "in_progress";
    case DistillStatus::complete: return "complete";
    case DistillStatus::error: return "error";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "in_progress";
}

// Goes through rawValue() so the two directions cannot disagree. The match is exact: "Complete"
// gives none. A new enumerator must be added to this list too, or its text reads as unknown.
std::optional<DistillStatus> distillStatusFromRawValue(std::string_view raw) {
  for (auto s : {DistillStatus::inProgress, DistillStatus::complete, DistillStatus::error}) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

namespace {

std::optional<boost::json::value> parseJson(const std::string& text) {
  boost::system::error_code ec;
  auto v = platform::parseJson(text, ec);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace

std::optional<DistillUserData> DistillUserData::decode(const std::string& userData) {
  auto parsed = parseJson(userData);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& obj = parsed->as_object();
  DistillUserData out;
  auto take = [&](const char* key, std::optional<std::string>& field) -> bool {
    auto it = obj.find(key);
    if (it == obj.end() || it->value().is_null()) return true;
    // One wrongly typed key rejects the whole text: {"distilled": true, "source_slug": "a"} gives
    // no value at all, not one with only the slug.
    if (!it->value().is_string()) return false;
    field = std::string(it->value().as_string());
    return true;
  };
  if (!take("distill_status", out.distill_status) || !take("source_slug", out.source_slug) ||
      !take("distilled", out.distilled) || !take("distillation_file", out.distillation_file) ||
      !take("distillation_content", out.distillation_content)) {
    return std::nullopt;
  }
  return out;
}

// The snapshot of the row the store would write for the message: one conversion serves both.
MessageSnapshot MessageSnapshot::fromMessage(const DrevanWire::DrevanMessage& message, const std::string& vmName) {
  return MessageRecord::fromMessage(message, vmName).snapshot();
}

std::optional<SubagentConversationRef> MessageSnapshot::subagentConversation() const {
  if (!displayData || displayData->empty()) return std::nullopt;
  auto parsed = parseJson(*displayData);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  const auto& arr = parsed->as_array();
  // This check needs its own pass, because the search below returns at its first hit. With it,
  // [{"display": {"conversation_id": "c1"}}, 5] gives nothing, although its first element is
  // usable.
  for (const auto& el : arr) {
    if (!el.is_object()) return std::nullopt;
  }
  for (const auto& el : arr) {
    const auto& obj = el.as_object();
    if (obj.empty()) continue;
    auto display = obj.find("display");
    if (display == obj.end() || !display->value().is_object()) continue;
    const auto& d = display->value().as_object();
    auto id = d.find("conversation_id");
    // An element without a usable id is passed over, so the first one that has an id wins.
    if (id == d.end() || !id->value().is_string() || id->value().as_string().empty()) continue;
    SubagentConversationRef ref;
    ref.conversationID = std::string(id->value().as_string());
    auto slug = d.find("slug");
    // The fallback covers a missing slug or one that is not text; an empty slug is kept as it is.
    ref.slug = slug != d.end() && slug->value().is_string() ? std::string(slug->value().as_string()) : "subagent";
    return ref;
  }
  return std::nullopt;
}

std::optional<DistillStatusInfo> MessageSnapshot::distillStatusInfo() const {
  if (!userData) return std::nullopt;
  auto data = DistillUserData::decode(*userData);
  if (!data || !data->distill_status || data->distill_status->empty()) return std::nullopt;
  auto status = distillStatusFromRawValue(*data->distill_status);
  if (!status) return std::nullopt;
  return DistillStatusInfo{*status, data->source_slug.value_or("")};
}

std::optional<DistilledMessageInfo> MessageSnapshot::distilledMessageInfo() const {
  if (type != "user" || !userData) return std::nullopt;
  auto data = DistillUserData::decode(*userData);
  // An absent key compares unequal to "true", so it needs no test of its own.
  if (!data || data->distilled != std::optional<std::string>("true") || !data->distillation_file ||
      data->distillation_file->empty()) {
    return std::nullopt;
  }
  return DistilledMessageInfo{*data->distillation_file, data->distillation_content.value_or("")};
}

// Absent optionals are folded into plain values (false, or empty text), so a message whose
// screenshot path goes from absent to empty keeps its fingerprint.
MessageContentFingerprint::MessageContentFingerprint(const MessageSnapshot& s)
    : messageID(s.messageID), sequenceID(s.sequenceID), endOfTurn(s.endOfTurn.value_or(false)), isToolUse(s.isToolUse) {
  auto measure = [](const std::optional<std::string>& text, std::int64_t& count, std::uint64_t& hash) {
    if (!text) {
      count = 0;
      hash = 0;
      return;
    }
    count = static_cast<std::int64_t>(platform::graphemeCount(*text));
    // std::hash promises equal results only within one run of the program, so a fingerprint must
    // not be stored and compared in a later run.
    hash = std::hash<std::string>{}(*text);
  };
  measure(s.displayText, displayTextCount, displayTextHash);
  measure(s.thinkingText, thinkingTextCount, thinkingTextHash);
  measure(s.toolResultText, toolResultTextCount, toolResultTextHash);
  screenshotPath = s.screenshotPath.value_or("");
  toolName = s.toolName.value_or("");
  toolInputSummary = s.toolInputSummary.value_or("");
}

}  // namespace DrevanKit
