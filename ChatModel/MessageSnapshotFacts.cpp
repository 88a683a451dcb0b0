// Facts of a message snapshot derived on demand from its raw JSON texts.

#include "ChatModel/ChatMessageRecords.h"
#include "ChatModel/MessageSnapshot.h"
#include "ChatModel/SlackEventPresentation.h"
#include "ChatModel/UserDataParseCache.h"
#include "Platform/Utf8Contains.h"
#include "Platform/Json.h"
#include "Platform/DescribedJson.h"
#include "Platform/Text.h"

namespace orvek {

// Matches the exact lowercase text, so "Complete" or an unknown state gives nullopt, and
// distillStatusInfo then reports nothing for that message.
std::optional<DistillStatus> distillStatus(std::string_view raw) noexcept {
  if (raw == "in_progress") return DistillStatus::inProgress;
  if (raw == "complete") return DistillStatus::complete;
  if (raw == "error") return DistillStatus::error;
  return std::nullopt;
}

// Inverse of distillStatus for its three texts. The return after the switch is reached only by a
// value outside the enumerators.
std::string_view rawValue(DistillStatus status) noexcept {
  switch (status) {
    case DistillStatus::inProgress: return "in_progress";
    case DistillStatus::complete: return "complete";
    case DistillStatus::error: return "error";
  }
  return "in_progress";
}

namespace {

// Every field is an optional string, flags included: distilled is compared with the text "true",
// not with a JSON boolean.
struct DistillUserData {
  std::optional<std::string> distillStatus;
  std::optional<std::string> sourceSlug;
  std::optional<std::string> distilled;
  std::optional<std::string> distillationFile;
  std::optional<std::string> distillationContent;
  std::optional<std::string> distillMethod;
};

// decodeDescribed finds the members through this list, so a field added to the struct must be
// added here as well.
BOOST_DESCRIBE_STRUCT(DistillUserData, (),
                      (distillStatus, sourceSlug, distilled, distillationFile, distillationContent, distillMethod))

void fromJson(const platform::JsonValue& json, DistillUserData& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

// Unlike the distill flags, these two are JSON booleans.
struct ErrorUserData {
  std::optional<bool> retryable;
  std::optional<bool> retried;
};

BOOST_DESCRIBE_STRUCT(ErrorUserData, (), (retryable, retried))

void fromJson(const platform::JsonValue& json, ErrorUserData& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

// Gives nullopt both for text that does not parse and for valid JSON that is not an object, such
// as an array. The object is moved out of the parsed value, which is discarded afterwards.
std::optional<boost::json::object> parseObject(const std::string& text) {
  auto parsed = platform::tryParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->get_object());
}

// An absent key and a value of another type both count as no match, so a boolean true never equals
// the text "true".
bool isString(const boost::json::object& o, std::string_view key, std::string_view value) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() && v->get_string() == value;
}

}  // namespace

// conversationSource and notice also call this to rule a message out, so loosening a condition
// here takes sources and notices away from more messages.
std::optional<DistilledMessageInfo> MessageSnapshot::distilledMessageInfo() const {
  if (f_.type != "user" || !f_.userData) return std::nullopt;
  // A plain substring search spares most of the work of a JSON decode. "distill" is the common
  // start of the keys distilled, distill_status and distillation_file, so one needle covers them.
  if (!platform::utf8Contains(*f_.userData, "distill")) return std::nullopt;
  auto data = platform::tryDecodeJson<DistillUserData>(*f_.userData);
  // An empty optional also differs from "true", so a missing flag is rejected by the same
  // comparison.
  if (!data || data->distilled != "true") return std::nullopt;
  // The file name is required and must not be empty, while missing content only becomes an empty
  // string.
  if (!data->distillationFile || data->distillationFile->empty()) return std::nullopt;
  return DistilledMessageInfo{*data->distillationFile, data->distillationContent.value_or(std::string())};
}

// Does not look at the message type, unlike distilledMessageInfo, so any message whose user data
// carries a known status qualifies.
std::optional<DistillStatusInfo> MessageSnapshot::distillStatusInfo() const {
  if (!f_.userData) return std::nullopt;
  if (!platform::utf8Contains(*f_.userData, "distill")) return std::nullopt;
  auto data = platform::tryDecodeJson<DistillUserData>(*f_.userData);
  if (!data || !data->distillStatus) return std::nullopt;
  auto status = distillStatus(*data->distillStatus);
  if (!status) return std::nullopt;
  // A missing slug becomes an empty string, and a missing method compares unequal to "compact",
  // giving false.
  return DistillStatusInfo{*status, data->sourceSlug.value_or(std::string()), data->distillMethod == "compact"};
}

// The type and substring tests run before the shared cache is asked, so unrelated messages never
// reach it. The key pairs the message id with the user data.
std::optional<ConversationMessageSource> MessageSnapshot::conversationSource() const {
  if (f_.type != "user" || !f_.userData) return std::nullopt;
  if (!platform::utf8Contains(*f_.userData, "sender_relationship")) return std::nullopt;
  return UserDataParseCache::shared().source({f_.messageID, f_.userData},
                                             [this]() -> std::optional<ConversationMessageSource> {
                                               // A distilled message has no conversation source,
                                               // even when its user data names a sender.
                                               if (distilledMessageInfo()) return std::nullopt;
                                               auto sender = DrevanWire::MessageSender::fromUserData(*f_.userData);
                                               if (!sender) return std::nullopt;
                                               // Two-way mapping: whatever is not parent becomes
                                               // subagent, so a further relationship would also
                                               // land there.
                                               return ConversationMessageSource{
                                                   sender->conversationID, sender->slug,
                                                   sender->relationship == DrevanWire::MessageSender::Relationship::parent
                                                       ? ConversationMessageSource::Relationship::parent
                                                       : ConversationMessageSource::Relationship::subagent};
                                             });
}

// Either needle is enough to go on to the cache. As in conversationSource, a distilled message
// yields nothing.
std::optional<DrevanWire::MessageNotice> MessageSnapshot::notice() const {
  if (f_.type != "user" || !f_.userData) return std::nullopt;
  if (!platform::utf8Contains(*f_.userData, "background_job_id") && !platform::utf8Contains(*f_.userData, "mcp_server_change")) {
    return std::nullopt;
  }
  return UserDataParseCache::shared().notice({f_.messageID, f_.userData},
                                             [this]() -> std::optional<DrevanWire::MessageNotice> {
                                               if (distilledMessageInfo()) return std::nullopt;
                                               return DrevanWire::MessageNotice::fromUserData(*f_.userData);
                                             });
}

// The substring test keeps messages without an iframe from taking the memo's lock and from using
// up its limited entries.
std::optional<OutputIframeData> MessageSnapshot::outputIframe() const {
  if (!displayData() || !platform::utf8Contains(*displayData(), "output_iframe")) return std::nullopt;
  return OutputIframeMemo::data(f_.messageID, *displayData());
}

// The retryable flag must be present and true, while a missing retried counts as false:
// {"retryable":true} gives true, and adding "retried":true gives false.
bool MessageSnapshot::isRetryableError() const {
  if (f_.type != "error" || !f_.userData) return false;
  auto data = platform::tryDecodeJson<ErrorUserData>(*f_.userData);
  return data && data->retryable == true && !data->retried.value_or(false);
}

// Returns the conversation id and slug of the first entry whose display object has a non-empty
// string id. Entries that lack one are skipped, but an array that fails to decode gives nothing at
// all.
std::optional<std::pair<std::string, std::string>> MessageSnapshot::subagentConversation() const {
  if (!displayData() || !platform::utf8Contains(*displayData(), "conversation_id")) return std::nullopt;
  auto entries = platform::tryDecodeJson<std::vector<std::map<std::string, AnyCodable>>>(*displayData());
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    auto display = entry.find("display");
    if (display == entry.end()) continue;
    const AnyCodable::Object* object = display->second.object();
    if (object == nullptr) continue;
    auto id = object->find("conversation_id");
    if (id == object->end() || id->second.string() == nullptr || id->second.string()->empty()) continue;
    std::string slug = "subagent";
    // The default stays only when slug is absent or not a string; an empty string slug replaces
    // it.
    if (auto s = object->find("slug"); s != object->end() && s->second.string() != nullptr) slug = *s->second.string();
    return std::make_pair(*id->second.string(), slug);
  }
  return std::nullopt;
}

std::optional<std::string> MessageSnapshot::compactionSummary() const {
  if (f_.type != "user" || !f_.userData || !platform::utf8Contains(*f_.userData, "distill_method")) return std::nullopt;
  auto object = parseObject(*f_.userData);
  if (!object) return std::nullopt;
  // The mere presence of distillation_file disqualifies the message, whatever its value, which
  // keeps this case apart from the one distilledMessageInfo reports.
  if (!isString(*object, "distilled", "true") || !isString(*object, "distill_method", "compact") ||
      object->contains("distillation_file")) {
    return std::nullopt;
  }
  std::string_view text = displayText();
  static constexpr std::string_view kOpen = "<summary>";
  static constexpr std::string_view kClose = "</summary>";
  // Takes the first opening and the last closing tag, so tags nested in the summary stay in the
  // text. For "a<summary> x </summary>b", open is 1 and close is 13; the 3 characters from 10 are
  // " x ", trimmed to "x".
  std::size_t open = text.find(kOpen);
  std::size_t close = text.rfind(kClose);
  // The last test keeps the unsigned length from wrapping when the closing tag comes before the
  // opening one. Without a usable pair the whole text is trimmed and returned.
  if (open != std::string_view::npos && close != std::string_view::npos && close >= open + kOpen.size()) {
    text = text.substr(open + kOpen.size(), close - open - kOpen.size());
  }
  return std::string(platform::trimmed(text, platform::CharacterSet::whitespacesAndNewlines));
}

// Searches the raw text and parses no JSON, so it needs the key and the string value "true"
// written with no space around the colon.
bool MessageSnapshot::isCompactionCarried() const noexcept {
  if (!f_.userData || !platform::utf8Contains(*f_.userData, "compaction_carried")) return false;
  return platform::utf8Contains(*f_.userData, R"("compaction_carried":"true")");
}

std::optional<std::string> MessageSnapshot::contextNudgeText() const {
  if (f_.type != "user" || !f_.userData || !platform::utf8Contains(*f_.userData, "context_nudge")) return std::nullopt;
  auto object = parseObject(*f_.userData);
  if (!object) return std::nullopt;
  const boost::json::value* nudge = object->if_contains("context_nudge");
  // Here the flag has to be a real JSON boolean, not the text "true".
  if (nudge == nullptr || !nudge->is_bool() || !nudge->get_bool()) return std::nullopt;
  // A carriage return directly before a line feed forms one character with it and is not a split point.
  const std::string& text = displayText();
  // For "a\r\nb\nc" the feed at index 2 is passed over and the one at index 4 ends the line,
  // giving "a\r\nb". A text that starts with a line feed gives an empty string, not nullopt.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return text.substr(0, i);
  }
  return text;
}

std::optional<SlackEvent> MessageSnapshot::slackEvent() const {
  // rfind with position 0 can match only at the start, so a long text is not searched. It is the
  // same prefix that SlackEvent::parse requires.
  if (f_.type != "user" || displayText().rfind("<slack_", 0) != 0) return std::nullopt;
  return SlackEventParseCache::shared().event(*this);
}

}  // namespace orvek
