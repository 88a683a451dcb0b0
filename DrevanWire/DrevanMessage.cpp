/*
 * Decodes messages and the model content they carry as JSON text, and derives from them the fields
 * a view shows. The message itself is decoded first, with llmData, userData and displayData left
 * as text; derived() then parses these on demand and walks the content blocks once for each group
 * of fields. Members of free shape, such as a tool input, are held as AnyCodable trees, which the
 * summary helpers read. Text that does not parse leads to a fallback or an absent field. No
 * results are cached, so each call parses again.
 */
#include "DrevanWire/DrevanMessage.h"

#include <cmath>

#include "Platform/DescribedJson.h"
#include "Platform/Text.h"

namespace DrevanWire {

// ---------------------------------------------------------------------------------------------------------------
// AnyCodable

bool operator==(const AnyCodable& a, const AnyCodable& b) { return a.value == b.value; }

// Builds the tree by recursion, one call for each nested value. Objects land in a sorted map, so
// the order of members in the source text is not kept.
void fromJson(const platform::JsonValue& json, AnyCodable& out) {
  const boost::json::value& raw = json.raw();
  switch (raw.kind()) {
    case boost::json::kind::string: out.value = json.string(); return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      // The integer reading is tried for each number kind, and the double is used only when it
      // fails. Later code therefore has to look at both integer() and number().
      if (auto i = json.exactInt64()) {
        out.value = *i;
      } else {
        out.value = json.number();
      }
      return;
    case boost::json::kind::bool_: out.value = raw.get_bool(); return;
    case boost::json::kind::object: {
      AnyCodable::Object object;
      json.object().forEach([&](std::string_view key, const platform::JsonValue& v) {
        AnyCodable member;
        fromJson(v, member);
        object.insert_or_assign(std::string(key), std::move(member));
      });
      out.value = std::move(object);
      return;
    }
    case boost::json::kind::array: {
      AnyCodable::Array array;
      json.array().forEach([&](const platform::JsonValue& v) {
        AnyCodable element;
        fromJson(v, element);
        array.push_back(std::move(element));
      });
      out.value = std::move(array);
      return;
    }
    case boost::json::kind::null: out.value = AnyCodable::Null{}; return;
  }
}

// Recurses through objects and arrays by way of the visitor. Object members come out in the map's
// key order.
boost::json::value toJson(const AnyCodable& value) {
  struct Visitor {
    boost::json::value operator()(AnyCodable::Null) const { return nullptr; }
    boost::json::value operator()(const std::string& s) const { return boost::json::string(s); }
    boost::json::value operator()(std::int64_t i) const { return i; }
    boost::json::value operator()(double d) const { return d; }
    boost::json::value operator()(bool b) const { return b; }
    boost::json::value operator()(const AnyCodable::Object& o) const {
      boost::json::object out;
      for (const auto& [k, v] : o) out.insert_or_assign(k, toJson(v));
      return out;
    }
    boost::json::value operator()(const AnyCodable::Array& a) const {
      boost::json::array out;
      for (const auto& v : a) out.push_back(toJson(v));
      return out;
    }
  };
  return std::visit(Visitor{}, value.value);
}

// ---------------------------------------------------------------------------------------------------------------
// Content blocks

std::optional<ContentBlockType> contentBlockType(std::int64_t wireNumber) noexcept {
  // The bounds are the first and last enumerators, and the numbers between them have no gaps.
  // Without the check the cast would yield a value that names no kind: 6 gives toolResult, 10
  // gives nothing. Move the upper bound when adding a kind.
  if (wireNumber < 2 || wireNumber > 9) return std::nullopt;
  return static_cast<ContentBlockType>(wireNumber);
}

// The needle has no space after the colon, so it finds only JSON written in compact form.
std::string jsonTypeNeedle(ContentBlockType type) {
  return "\"Type\":" + std::to_string(static_cast<std::int64_t>(type));
}

// Each step checks the shape before reading on, so a missing display, a non-object or a non-string
// "type" simply answers false.
bool LLMContentBlock::isAppContext() const noexcept {
  if (!display) return false;
  const AnyCodable::Object* object = display->object();
  if (object == nullptr) return false;
  auto it = object->find("type");
  if (it == object->end()) return false;
  const std::string* s = it->second.string();
  return s != nullptr && *s == "app_context";
}

// Model content uses the model library's own field names: capitalized member names.
BOOST_DESCRIBE_STRUCT(LLMContentBlock, (),
                      (id, type, text, thinking, toolName, toolInput, toolUseID, toolError, display, mediaType,
                       displayImageURL, displayWidth, displayHeight, toolResult))
BOOST_DESCRIBE_STRUCT(LLMMessage, (), (role, content, endOfTurn))

namespace {

struct ModelContentCoding {
  using keys = platform::CapitalizedKeys;
  // The key for id is "ID" with both letters capital, so it is named here instead of being left to
  // the general key rule.
  static constexpr platform::JsonRename renamed[] = {{"id", "ID"}};
};

}  // namespace

void fromJson(const platform::JsonValue& json, LLMContentBlock& out) {
  platform::decodeDescribed<ModelContentCoding>(json, out);
}

void fromJson(const platform::JsonValue& json, LLMMessage& out) {
  platform::decodeDescribed<platform::CapitalizedKeys>(json, out);
}

// ---------------------------------------------------------------------------------------------------------------
// Messages

BOOST_DESCRIBE_STRUCT(DrevanMessage::WarningUserData, (), (text, suppressionText))
BOOST_DESCRIBE_STRUCT(DrevanMessage, (),
                      (messageID, conversationID, sequenceID, type, llmData, userData, usageData, otherUsageData,
                       createdAt, displayData, endOfTurn, generation))

void fromJson(const platform::JsonValue& json, DrevanMessage::WarningUserData& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, DrevanMessage& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

// Parses llmData afresh on each call; callers needing several fields should keep the result, as
// derived() does.
std::optional<LLMMessage> DrevanMessage::llmMessage() const {
  if (!llmData) return std::nullopt;
  return platform::tryDecodeJson<LLMMessage>(*llmData);
}

namespace {

std::string joined(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A scalar member of a tool input as summary text: a non-empty string, an integer, a double or a Boolean.
std::optional<std::string> summaryText(const AnyCodable& value) {
  // An empty string counts as no value, which lets the caller move on to another key. Null,
  // objects and arrays also give nothing.
  if (const std::string* s = value.string()) {
    if (s->empty()) return std::nullopt;
    return *s;
  }
  if (const std::int64_t* i = value.integer()) return std::to_string(*i);
  if (const double* d = value.number()) return platform::shortestDoubleText(*d);
  if (const bool* b = value.boolean()) return std::string(*b ? "true" : "false");
  return std::nullopt;
}

// A screenshot size from display data: an integer as is, a finite double in the int64 range truncated toward
// zero; anything else counts as not given.
std::optional<std::int64_t> displaySize(const boost::json::object& display, std::string_view key) {
  const boost::json::value* v = display.if_contains(key);
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case boost::json::kind::int64: return v->get_int64();
    case boost::json::kind::uint64:
    case boost::json::kind::double_: {
      // An unsigned value is widened to double so that the range check below covers it too; one at
      // or above 2^63 is then rejected.
      double d = v->is_uint64() ? static_cast<double>(v->get_uint64()) : v->get_double();
      if (!std::isfinite(d)) return std::nullopt;
      d = std::trunc(d);
      // The upper bound is 2^63, which a double holds exactly, while the largest int64 is not
      // representable; hence >= rather than >. Casting a value outside the range would be
      // undefined behaviour. In range, 640.9 becomes 640.
      if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
  }
}

std::string displayTextFromUserData(const DrevanMessage& message) {
  if (message.type == "mcpapp" || !message.userData) return {};
  const std::string& userData = *message.userData;
  if (message.type == "warning") {
    // A warning that decodes returns here even when both texts are empty, giving an empty display
    // text. One that does not decode falls through to the general handling below.
    if (auto warning = platform::tryDecodeJson<DrevanMessage::WarningUserData>(userData)) {
      // The views point into warning, which must outlive the joined() call that copies them.
      std::vector<std::string_view> parts;
      if (warning->text && !warning->text->empty()) parts.push_back(*warning->text);
      if (warning->suppressionText && !warning->suppressionText->empty()) parts.push_back(*warning->suppressionText);
      return joined(parts, " ");
    }
  }
  std::string_view trimmed = platform::trimmed(userData);
  // User data may be a JSON string literal: "hi" with its quotes is shown as hi. If it does not
  // decode, the text is returned as it stands, with its surrounding white space.
  if (!trimmed.empty() && trimmed.front() == '"') {
    if (auto decoded = platform::tryDecodeJson<std::string>(trimmed)) return *decoded;
  }
  return userData;
}

}  // namespace

std::optional<std::string> toolInputSummary(const LLMContentBlock* toolUse) {
  if (toolUse == nullptr || !toolUse->toolInput) return std::nullopt;
  const AnyCodable::Object* input = toolUse->toolInput->object();
  if (input == nullptr) return std::nullopt;
  static constexpr std::string_view kPreferredKeys[] = {"command", "pattern", "file_path", "path",
                                                         "query",   "url",     "stdin",     "slug"};
  for (std::string_view key : kPreferredKeys) {
    auto it = input->find(std::string(key));
    if (it == input->end()) continue;
    // A preferred key with an empty or non-scalar value does not end the search: for
    // {"command":"","path":"/tmp"} the summary is /tmp.
    if (auto text = summaryText(it->second)) return text;
  }
  std::string lines;
  bool any = false;
  // Reached when no preferred key gave a text. Members without a scalar text are skipped, so
  // {"n":2,"a":true,"x":[]} gives "a: true" and "n: 2" on two lines.
  for (const auto& [key, value] : *input) {
    auto text = summaryText(value);
    if (!text) continue;
    if (any) lines += '\n';
    any = true;
    lines += key;
    lines += ": ";
    lines += *text;
  }
  if (!any) return std::nullopt;
  return lines;
}

std::optional<std::string> toolResultText(const LLMContentBlock& block) {
  if (block.toolResult && !block.toolResult->empty()) {
    std::vector<std::string_view> texts;
    for (const auto& nested : *block.toolResult) {
      if (nested.text && !nested.text->empty()) texts.push_back(*nested.text);
    }
    // A nested list without any text falls through to the block's own text.
    if (!texts.empty()) return joined(texts, "\n");
  }
  if (block.text && !block.text->empty()) return block.text;
  return std::nullopt;
}

// Decodes llmData once and fills the fields group by group. The block pointers and string views
// used below refer into llm, so it has to stay alive and unchanged until the function returns.
DrevanMessage::Derived DrevanMessage::derived() const {
  Derived d;
  const std::optional<LLMMessage> llm = llmMessage();
  // A named empty list lets blocks bind by reference in both cases, with no copy of the content.
  // When nothing decoded, the loops below run over no blocks.
  static const std::vector<LLMContentBlock> kNoBlocks;
  const std::vector<LLMContentBlock>& blocks = llm ? llm->content : kNoBlocks;

  // Display text.
  if (llm) {
    std::vector<std::string_view> texts;
    for (const auto& b : blocks) {
      // An empty text block still takes part in the join and leaves an empty line. User data is
      // consulted only when no model message decoded, not when that message has no text.
      if (b.isText() && b.text && !b.isAppContext()) texts.push_back(*b.text);
    }
    d.displayText = joined(texts, "\n");
  } else {
    d.displayText = displayTextFromUserData(*this);
  }

  // Thinking text.
  if (llm) {
    std::vector<std::string_view> parts;
    for (const auto& b : blocks) {
      if (b.type == 3 && b.thinking) {
        std::string_view t = platform::trimmed(*b.thinking);
        if (!t.empty()) parts.push_back(t);
      } else if (b.type == 4) {
        // A redacted block shows a fixed mark in its place among the other thinking parts.
        parts.push_back("[redacted]");
      }
    }
    // With no usable part the field stays absent instead of becoming an empty string.
    if (!parts.empty()) d.thinkingText = joined(parts, "\n\n");
  }

  // Tool use.
  const LLMContentBlock* toolUse = nullptr;
  const LLMContentBlock* firstToolResult = nullptr;
  for (const auto& b : blocks) {
    if (toolUse == nullptr && b.isToolUse()) toolUse = &b;
    if (firstToolResult == nullptr && b.isToolResult()) firstToolResult = &b;
    // The pointers keep the first block of each kind, but the count covers all of them: two tool
    // uses and one result give 3.
    if (b.isToolUse() || b.isToolResult()) ++d.toolBlockCount;
  }
  d.isToolUse = toolUse != nullptr;
  if (toolUse != nullptr) d.toolName = toolUse->toolName;
  d.toolInputSummary = toolInputSummary(toolUse);

  // Tool-use id.
  if (toolUse != nullptr && toolUse->id) {
    // Being present is enough here, so even an empty id is taken; the static toolUseID skips empty
    // ones. A tool use with neither id falls back to the first tool result.
    d.toolUseID = toolUse->id;
  } else if (toolUse != nullptr && toolUse->toolUseID) {
    d.toolUseID = toolUse->toolUseID;
  } else if (firstToolResult != nullptr) {
    d.toolUseID = firstToolResult->toolUseID;
  }

  // Tool result text.
  for (const auto& b : blocks) {
    if (!b.isToolResult()) continue;
    // The assignment is also the loop's test: a result without text leaves the field absent and
    // the search goes on to the next result.
    if ((d.toolResultText = toolResultText(b))) break;
  }

  // Screenshot from the model content.
  std::optional<std::string> path;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  for (const auto& b : blocks) {
    // The inner break leaves only the nested loop, so this check ends the outer one and keeps the
    // first image found.
    if (path) break;
    if (!b.isToolResult() || !b.toolResult) continue;
    for (const auto& nested : *b.toolResult) {
      if (nested.mediaType && nested.mediaType->starts_with("image/") && nested.displayImageURL) {
        path = nested.displayImageURL;
        width = nested.displayWidth;
        height = nested.displayHeight;
        break;
      }
    }
  }

  // Screenshot from the display data, which wins.
  if (displayData) {
    if (auto parsed = platform::tryParseJson(*displayData); parsed && parsed->is_array()) {
      const boost::json::array& entries = parsed->get_array();
      bool allObjects = true;
      // One entry that is not an object disqualifies the whole array, and the model content's
      // screenshot then stays.
      for (const auto& e : entries) allObjects = allObjects && e.is_object();
      if (allObjects) {
        for (const auto& e : entries) {
          const boost::json::value* display = e.get_object().if_contains("display");
          if (display == nullptr || !display->is_object()) continue;
          const boost::json::object& displayObject = display->get_object();
          const boost::json::value* type = displayObject.if_contains("type");
          if (type == nullptr || !type->is_string() || type->get_string() != "screenshot") continue;
          const boost::json::value* url = displayObject.if_contains("url");
          if (url == nullptr || !url->is_string()) continue;
          path = std::string(url->get_string().data(), url->get_string().size());
          // Each size replaces the earlier one only when it is given here. With 800 from the model
          // content and no width in the display data, 800 remains.
          if (auto w = displaySize(displayObject, "width")) width = w;
          if (auto h = displaySize(displayObject, "height")) height = h;
          // The first screenshot entry with a string url wins; entries lacking one were passed
          // over above.
          break;
        }
      }
    }
  }

  if (path) {
    d.screenshotPath = std::move(path);
    d.screenshotWidth = width;
    d.screenshotHeight = height;
  }
  return d;
}

// Needs only the raw text, not a message object. A tool use is preferred over a tool result, and
// id over toolUseID.
std::optional<std::string> DrevanMessage::toolUseID(std::optional<std::string_view> fromLLMData) {
  if (!fromLLMData) return std::nullopt;
  auto llm = platform::tryDecodeJson<LLMMessage>(*fromLLMData);
  if (!llm) return std::nullopt;
  for (const auto& b : llm->content) {
    if (!b.isToolUse()) continue;
    if (b.id && !b.id->empty()) return b.id;
    if (b.toolUseID && !b.toolUseID->empty()) return b.toolUseID;
    // Only the first tool use is examined. If both its ids are missing or empty, later tool uses
    // are ignored and the search turns to the first tool result, which is treated the same way.
    break;
  }
  for (const auto& b : llm->content) {
    if (!b.isToolResult()) continue;
    if (b.toolUseID && !b.toolUseID->empty()) return b.toolUseID;
    break;
  }
  return std::nullopt;
}

}  // namespace DrevanWire
