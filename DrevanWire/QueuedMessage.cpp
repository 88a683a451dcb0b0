/*
 * Decodes queued messages, their transcriptions and the reasoning level from JSON text, and maps
 * levels and states to and from their wire words. decodeList sets a date rule and decodes the
 * whole array, with fromJson filling each QueuedMessage. That function has two degrees of
 * strictness: the id, date, model and message body let errors through, while user data and
 * transcription fields are read through lenient, which turns errors into absence.
 */
#include "DrevanWire/QueuedMessage.h"

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/DrevanMessage.h"
#include "Platform/DescribedJson.h"

namespace DrevanWire {

std::string_view rawValue(ThinkingLevel level) noexcept {
  switch (level) {
    case ThinkingLevel::off: return "off";
    case ThinkingLevel::minimal: return "minimal";
    case ThinkingLevel::low: return "low";
    case ThinkingLevel::medium: return "medium";
    case ThinkingLevel::high: return "high";
    case ThinkingLevel::xhigh: return "xhigh";
  }
  // Reached only if level holds a value outside the enumerators.
  return "off";
}

std::string_view displayName(ThinkingLevel level) noexcept {
  switch (level) {
    case ThinkingLevel::off: return "Off";
    case ThinkingLevel::minimal: return "Minimal";
    case ThinkingLevel::low: return "Low";
    case ThinkingLevel::medium: return "Medium";
    case ThinkingLevel::high: return "High";
    case ThinkingLevel::xhigh: return "Maximum";
  }
  return "Off";
}

// Searches by way of rawValue, so the wire words are spelled in one place; a new level must also
// be added to kAllThinkingLevels to be found here.
std::optional<ThinkingLevel> thinkingLevel(std::string_view raw) noexcept {
  for (ThinkingLevel level : kAllThinkingLevels) {
    if (rawValue(level) == raw) return level;
  }
  return std::nullopt;
}

ConversationOptionsParsed ConversationOptionsParsed::parse(const std::optional<std::string>& optionsJSON) {
  if (!optionsJSON || optionsJSON->empty()) return {};
  auto value = platform::tryParseJson(*optionsJSON);
  if (!value || !value->is_object()) return {};
  const boost::json::value* level = value->get_object().if_contains("thinking_level");
  if (level == nullptr || !level->is_string()) return {};
  const auto& s = level->get_string();
  // The namespace qualifier is needed because the struct's own thinkingLevel member hides the
  // function. An unknown word gives no level, just as a missing key does.
  return ConversationOptionsParsed{DrevanWire::thinkingLevel(std::string_view(s.data(), s.size()))};
}

std::optional<QueuedTranscription::State> queuedTranscriptionState(std::string_view raw) noexcept {
  if (raw == "working") return QueuedTranscription::State::working;
  if (raw == "ready") return QueuedTranscription::State::ready;
  if (raw == "failed") return QueuedTranscription::State::failed;
  return std::nullopt;
}

namespace {

struct TranscriptionInputs {
  std::optional<std::string> mediaPath;
  std::optional<std::string> context;
};

BOOST_DESCRIBE_STRUCT(TranscriptionInputs, (), (mediaPath, context))

void fromJson(const platform::JsonValue& json, TranscriptionInputs& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

// The member read as T, with every failure (wrong type, invalid value) absorbed into absence.
template <class T>
std::optional<T> lenient(const platform::JsonObject& o, std::string_view key) {
  // Lets a caller drop one damaged member and still keep the rest of the message.
  try {
    return o.optional<T>(key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A missing state, one of the wrong type and an unknown word all end as nullopt.
std::optional<QueuedTranscription::State> lenientState(const platform::JsonObject& o) {
  auto raw = lenient<std::string>(o, "state");
  if (!raw) return std::nullopt;
  return queuedTranscriptionState(*raw);
}

// Folds an empty string into absence, which keeps the promise that context and error are never
// present and empty.
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// The standard ISO 8601 date rule: internet date-time with a zone; fractional seconds are accepted as well.
platform::Instant standardISO8601Date(const platform::JsonValue& value) {
  std::string_view text = value.stringView();
  // An RFC3339Formatter either refuses a fraction or requires one, so two are tried in turn to
  // cover both spellings.
  if (auto instant = APIWireDecoding::plainFormatter().date(text)) return *instant;
  if (auto instant = APIWireDecoding::fractionalFormatter().date(text)) return *instant;
  value.failDataCorrupted("Expected date string to be ISO8601-formatted.");
}

}  // namespace

void fromJson(const platform::JsonValue& json, QueuedMessage& out) {
  auto o = json.object();
  out.id = o.required<std::string>("id");
  // Read without lenient, so a malformed date or model throws and fails the entry.
  out.createdAt = o.optional<platform::Instant>("created_at");
  out.model = o.optional<std::string>("model");
  // Sender and notice are both tried on the same member; the one whose keys are not there fails
  // and is left absent.
  out.sender = lenient<MessageSender>(o, "user_data");
  out.notice = lenient<MessageNotice>(o, "user_data");

  // Cleared first because out may hold an earlier value and the branches below may not assign it.
  out.transcription.reset();
  auto kind = lenient<std::string>(o, "kind");
  if (kind && *kind == "transcription") {
    // Without a known state the transcription is left out, but the message itself is kept.
    if (auto state = lenientState(o)) {
      auto inputs = lenient<TranscriptionInputs>(o, "transcription");
      auto error = lenient<std::string>(o, "error");
      QueuedTranscription t;
      t.state = *state;
      t.mediaPath = inputs && inputs->mediaPath ? *inputs->mediaPath : std::string();
      t.context = nonEmpty(inputs ? inputs->context : std::nullopt);
      t.error = nonEmpty(std::move(error));
      out.transcription = std::move(t);
    }
  }

  out.text.clear();
  if (auto llm = o.optional<LLMMessage>("llm")) {
    for (const auto& block : llm->content) {
      // Text blocks are joined with nothing between them, so "Hel" and "lo" give "Hello"; app
      // context blocks are left out.
      if (block.isText() && block.text && !block.isAppContext()) out.text += *block.text;
    }
  }
}

std::vector<QueuedMessage> QueuedMessage::decodeList(const std::optional<std::string>& text) {
  // Spares the common empty queue a parse; other spellings such as "[ ]" go through the decoder.
  if (!text || text->empty() || *text == "[]") return {};
  // Built once on first use and then shared; C++ makes this initialization thread-safe.
  static const platform::JsonDecodeOptions options = [] {
    platform::JsonDecodeOptions o;
    o.dateRule = &standardISO8601Date;
    return o;
  }();
  auto list = platform::tryDecodeJson<std::vector<QueuedMessage>>(*text, options);
  return list ? std::move(*list) : std::vector<QueuedMessage>{};
}

}  // namespace DrevanWire
