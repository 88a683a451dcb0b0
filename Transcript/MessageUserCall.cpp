/*
 * Builds one displayable call out of the JSON carried by two messages, then derives its
 * presentation, status text and hash from the filled fields. parse finds the matching tool-use
 * block for the input, then the matching result block for the error flag, text and display, and
 * leaves defaults wherever the JSON has another shape. presentation decides the state from those
 * fields alone, and statusText words that state. The JSON helpers return pointers into a parsed
 * tree, so the tree has to outlive them. The view mode setting at the top is independent of the
 * rest.
 */
#include "Transcript/MessageUserCall.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>
#include <utility>

#include "ChatModel/Hashing.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Utf8Contains.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace json = boost::json;

// ---------------------------------------------------------------------------------------------------------------
// View mode

std::optional<MessageUserViewMode> messageUserViewMode(std::string_view rawValue) noexcept {
  if (rawValue == "all") return MessageUserViewMode::all;
  if (rawValue == "brief") return MessageUserViewMode::brief;
  return std::nullopt;
}

std::string_view rawValue(MessageUserViewMode mode) noexcept {
  return mode == MessageUserViewMode::all ? "all" : "brief";
}

namespace MessageUserViewModeSetting {

MessageUserViewMode current() { return current(platform::UserDefaults::standard()); }

MessageUserViewMode current(const platform::UserDefaults& settings) {
  auto stored = settings.stringForKey(key);
  return stored && *stored == "all" ? MessageUserViewMode::all : MessageUserViewMode::brief;
}

void setCurrent(MessageUserViewMode mode) { setCurrent(platform::UserDefaults::standard(), mode); }

void setCurrent(platform::UserDefaults& settings, MessageUserViewMode mode) {
  settings.set(key, std::string(rawValue(mode)));
}

}  // namespace MessageUserViewModeSetting

// ---------------------------------------------------------------------------------------------------------------
// JSON helpers

namespace {

// Trailing slashes are dropped first, so "/a/b//" gives "b". At least one character is kept, which
// is why "/" comes back as "/" and not as an empty name.
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The returned pointer refers into the object, so it is valid only while that object lives
// unchanged. A missing member and one of another type both give null.
const json::string* stringMember(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? &value->get_string() : nullptr;
}

// A JSON number as a 64-bit integer, the way a number object reports its integer value (saturating).
std::optional<std::int64_t> integerValue(const json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) {
    auto u = value.get_uint64();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value.is_double()) {
    double d = value.get_double();
    if (std::isnan(d)) return 0;
    // The bound is 2^63, the first double past the 64-bit range. Converting a double outside that
    // range is undefined, so both ends are clamped before the cast below, which drops the
    // fraction: 2.9 gives 2 and -2.9 gives -2.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Accepts the number in whichever form the parser stored it: 5 and 5.0 both match a wanted 5,
// while 5.5 and the string "5" do not. The sign test keeps a negative wanted value from wrapping
// to a large unsigned one.
bool isInteger(const json::value& value, std::int64_t wanted) {
  if (value.is_int64()) return value.get_int64() == wanted;
  if (value.is_uint64()) return wanted >= 0 && value.get_uint64() == static_cast<std::uint64_t>(wanted);
  if (value.is_double()) return value.get_double() == static_cast<double>(wanted);
  return false;
}

// The elements of an array when every one of them is an object.
const json::array* arrayOfObjects(const json::value* value) {
  if (value == nullptr || !value->is_array()) return nullptr;
  const auto& array = value->get_array();
  for (const auto& element : array) {
    // One element of another type rejects the whole array; callers can then call get_object on
    // each element without checking. An empty array passes.
    if (!element.is_object()) return nullptr;
  }
  return &array;
}

// The content blocks of a model message: its "Content" array of objects, or nothing.
std::optional<json::value> contentBlocks(const std::optional<std::string>& llmData) {
  if (!llmData) return std::nullopt;
  auto parsed = platform::tryParseJson(*llmData);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto* content = parsed->get_object().if_contains("Content");
  if (arrayOfObjects(content) == nullptr) return std::nullopt;
  // The array is moved out because the parsed tree ends with this function. The caller owns the
  // blocks and may point into them for as long as it keeps the returned value.
  return std::move(*content);
}

bool hasTextEqualTo(const json::object& block, std::string_view key, const std::optional<std::string>& wanted) {
  // With no wanted ID, the first block that passes the other tests is taken.
  if (!wanted) return true;
  const auto* text = stringMember(block, key);
  return text != nullptr && std::string_view(*text) == *wanted;
}

bool isMessageUserToolUse(const json::object& block, const std::optional<std::string>& toolUseID) {
  const auto* type = block.if_contains("Type");
  if (type == nullptr || !isInteger(*type, 5)) return false;
  const auto* name = stringMember(block, "ToolName");
  if (name == nullptr || std::string_view(*name) != MessageUserCall::toolName) return false;
  return hasTextEqualTo(block, "ID", toolUseID);
}

std::string trimmedText(std::string_view text) { return std::string(platform::trimmed(text)); }

// Empty strings and members of the wrong type leave their fields unset. This matters to
// presentation, which compares the display with a default one to tell whether the result reported
// anything.
MessageUserDisplay displayFromJSON(const json::value* value) {
  MessageUserDisplay display;
  if (value == nullptr || !value->is_object()) return display;
  const auto& object = value->get_object();
  if (const auto* id = stringMember(object, "target_message_id"); id != nullptr && !id->empty()) {
    display.targetMessageID = std::string(*id);
  }
  if (const auto* seq = object.if_contains("target_sequence_id")) display.targetSequenceID = integerValue(*seq);
  if (const auto* excerpt = stringMember(object, "target_excerpt"); excerpt != nullptr && !excerpt->empty()) {
    display.targetExcerpt = std::string(*excerpt);
  }
  if (const auto* attachments = arrayOfObjects(object.if_contains("attachments"))) {
    for (const auto& element : *attachments) {
      const auto& entry = element.get_object();
      const auto* path = stringMember(entry, "path");
      // An entry without a string path is skipped, while a missing name or size is filled in: path
      // "/tmp/a.png" alone gives the name "a.png" and size 0.
      if (path == nullptr) continue;
      MessageUserAttachment attachment;
      attachment.path = std::string(*path);
      const auto* name = stringMember(entry, "name");
      attachment.name = name != nullptr ? std::string(*name) : lastPathComponent(attachment.path);
      if (const auto* size = entry.if_contains("size")) attachment.size = integerValue(*size).value_or(0);
      display.attachments.push_back(std::move(attachment));
    }
  }
  if (const auto* failed = object.if_contains("chat_failed"); failed != nullptr && failed->is_bool()) {
    display.chatFailed = failed->get_bool();
  }
  return display;
}

// The display of one tool use in a result message's display data.
MessageUserDisplay displayFromDisplayData(const std::optional<std::string>& displayData,
                                          const std::optional<std::string>& toolUseID) {
  if (!displayData) return {};
  auto parsed = platform::tryParseJson(*displayData);
  if (!parsed) return {};
  const auto* entries = arrayOfObjects(&*parsed);
  if (entries == nullptr) return {};
  for (const auto& element : *entries) {
    const auto& entry = element.get_object();
    if (toolUseID) {
      const auto* id = stringMember(entry, "tool_use_id");
      if (id == nullptr || std::string_view(*id) != *toolUseID) continue;
    }
    // The first matching entry decides, even when it has no usable display; later entries with the
    // same ID are not tried.
    return displayFromJSON(entry.if_contains("display"));
  }
  return {};
}

}  // namespace

MessageUserDisplay MessageUserDisplay::fromJSONText(std::string_view text) {
  auto parsed = platform::tryParseJson(text);
  return displayFromJSON(parsed ? &*parsed : nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Parsing

bool MessageUserCall::isCall(const MessageSnapshot& m) {
  return m.isToolUse() && m.toolName() && *m.toolName() == toolName;
}

// Fills the call in two stages. The input comes from the use message and is kept even without a
// result; everything after the null check comes from the result message. targetMessageID and
// version stay at their defaults here, because they depend on the surrounding transcript and are
// set by MessageUserGrouping.
MessageUserCall MessageUserCall::parse(const MessageSnapshot& use, const MessageSnapshot* result) {
  MessageUserCall call;
  call.toolUseID = use.toolUseID();
  json::object input;

  if (auto blocks = contentBlocks(use.llmData())) {
    for (const auto& element : blocks->get_array()) {
      const auto& block = element.get_object();
      if (!isMessageUserToolUse(block, call.toolUseID)) continue;
      // When ToolInput is missing or not an object, input stays empty, and the reads below then
      // leave an empty text, no reaction, no reply and no attachments.
      if (const auto* toolInput = block.if_contains("ToolInput"); toolInput != nullptr && toolInput->is_object()) {
        input = toolInput->get_object();
      }
      const auto* text = stringMember(input, "text");
      call.text = text != nullptr ? trimmedText(*text) : std::string();
      call.richText = makeRichText(call.text);
      if (const auto* reaction = stringMember(input, "reaction")) call.reaction = trimmedText(*reaction);
      if (const auto* replyTo = input.if_contains("reply_to")) {
        // Zero counts as no reply target, so replyTo never holds 0 after parsing.
        if (auto value = integerValue(*replyTo); value && *value != 0) call.replyTo = value;
      }
      if (const auto* attachments = input.if_contains("attachments"); attachments != nullptr && attachments->is_array()) {
        // Counts the elements whatever their shape. The number only tells whether attachments are
        // being sent; the files shown come from the display of the result.
        call.inputAttachmentCount = static_cast<std::int64_t>(attachments->get_array().size());
      }
      break;
    }
  }

  if (result == nullptr) return call;
  call.hasResult = true;
  call.resultMessageID = baseMessageID(result->messageID());

  // resultBlock, parts and display below all point into this value, so it must stay in scope and
  // unmodified until the end of the function.
  std::optional<json::value> resultBlocks = contentBlocks(result->llmData());
  const json::object* resultBlock = nullptr;
  if (resultBlocks) {
    for (const auto& element : resultBlocks->get_array()) {
      const auto& block = element.get_object();
      const auto* type = block.if_contains("Type");
      if (type == nullptr || !isInteger(*type, 6)) continue;
      if (!hasTextEqualTo(block, "ToolUseID", call.toolUseID)) continue;
      resultBlock = &block;
      break;
    }
  }

  const json::array* parts = nullptr;
  if (resultBlock != nullptr) {
    if (const auto* error = resultBlock->if_contains("ToolError"); error != nullptr && error->is_bool()) {
      call.toolError = error->get_bool();
    }
    // The input is written out only for a failed call, so inputJSON is empty in all other cases.
    // Sorted keys give the same text for the same input whatever its member order, which keeps
    // comparison and hash steady. If writing throws, the text is left empty and parsing goes on.
    if (call.toolError) {
      try {
        platform::JsonWriteOptions options;
        options.prettyPrinted = true;
        options.sortedKeys = true;
        options.withoutEscapingSlashes = true;
        call.inputJSON = platform::repairedUtf8(platform::writeJson(json::value(input), options));
      } catch (const std::exception&) {
        call.inputJSON.clear();
      }
    }
    parts = arrayOfObjects(resultBlock->if_contains("ToolResult"));
  }

  std::string joined;
  bool first = true;
  if (parts != nullptr) {
    // Parts are joined by line breaks: "a", "" and "b" give "a", an empty line and "b". A part
    // without a string Text adds no line at all.
    for (const auto& part : *parts) {
      const auto* text = stringMember(part.get_object(), "Text");
      if (text == nullptr) continue;
      if (!first) joined += '\n';
      joined.append(text->data(), text->size());
      first = false;
    }
  }
  call.resultText = trimmedText(joined);

  const json::value* display = resultBlock != nullptr ? resultBlock->if_contains("Display") : nullptr;
  // A Display in the block wins over the display data of the message. The fallback applies only
  // when it is absent or null; a Display of another wrong type gives the empty display.
  if (display != nullptr && !display->is_null()) {
    call.display = displayFromJSON(display);
  } else {
    call.display = displayFromDisplayData(result->displayData(), call.toolUseID);
  }
  return call;
}

// Cuts at the last '#', and only when "t" and at least one number character follow up to the end.
// "m1#t12" gives "m1" and "m1#t1#t2" gives "m1#t1", while "m1#t" and "m1#x2" come back whole.
std::string MessageUserCall::baseMessageID(std::string_view id) {
  auto hash = id.rfind('#');
  if (hash == std::string_view::npos) return std::string(id);
  std::string_view suffix = id.substr(hash + 1);
  if (suffix.size() < 2 || suffix.front() != 't') return std::string(id);
  const QString digits = QString::fromUtf8(suffix.data() + 1, static_cast<qsizetype>(suffix.size() - 1));
  for (qsizetype i = 0; i < digits.size(); ++i) {
    char32_t c = digits.at(i).unicode();
    // Characters beyond the 16-bit range take two QString units. They are joined and tested as one
    // code point, since a lone surrogate is not a number. isNumber covers Unicode number
    // characters, not just 0 to 9.
    if (digits.at(i).isHighSurrogate() && i + 1 < digits.size()) {
      c = QChar::surrogateToUcs4(digits.at(i), digits.at(i + 1));
      ++i;
    }
    if (!QChar::isNumber(c)) return std::string(id);
  }
  return std::string(id.substr(0, hash));
}

// ---------------------------------------------------------------------------------------------------------------
// Presentation

MessageUserCall::Presentation MessageUserCall::presentation() const {
  if (!hasResult) return text.empty() ? Presentation::sending : Presentation::bubble;
  if (toolError) return Presentation::failed;
  if (resultText.empty() && display == MessageUserDisplay{}) return Presentation::notSent;
  if (!text.empty() || !display.attachments.empty()) return Presentation::bubble;
  return Presentation::reaction;
}

std::string MessageUserCall::statusText() const {
  switch (presentation()) {
    case Presentation::sending:
      return inputAttachmentCount > 0 ? "Sending attachments\u2026" : "Sending\u2026";
    case Presentation::failed:
      return "message_user failed: " + resultText;
    case Presentation::notSent:
      return "Not sent.";
    case Presentation::reaction:
      return "Reacted " + reaction + " to \u201C" + display.targetExcerpt.value_or(std::string()) + "\u201D";
    // One line each for the quoted target, the text and every attachment name. An excerpt "Hi",
    // text "Yes" and file "a.png" give three lines; absent pieces leave no blank line.
    case Presentation::bubble: {
      std::vector<std::string> lines;
      if (display.targetExcerpt) lines.push_back("Reply to \u201C" + *display.targetExcerpt + "\u201D");
      if (!text.empty()) lines.push_back(text);
      for (const auto& attachment : display.attachments) lines.push_back(attachment.name);
      std::string out;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
      }
      return out;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Attachments

bool MessageUserAttachment::isImage() const {
  static const std::unordered_set<std::string> kImageExtensions = {"png",  "jpg", "jpeg", "gif",
                                                                   "webp", "svg", "avif", "bmp"};
  // Taking the last component first keeps a dot in a folder name from counting: "v1.2/readme" has
  // no extension, while "Photo.PNG" is lowercased and matches "png".
  std::string component = lastPathComponent(name);
  auto dot = component.rfind('.');
  if (dot == std::string::npos) return false;
  return kImageExtensions.count(platform::lowercased(component.substr(dot + 1))) > 0;
}

// Kilobytes are rounded to whole numbers and the unit is chosen before rounding. So 1536 bytes
// read "2 KB", and 1048575 bytes read "1024 KB", not "1.0 MB".
std::string MessageUserAttachment::sizeText() const {
  if (size < 1024) return std::to_string(size) + " B";
  if (size < 1048576) return std::to_string(std::llround(static_cast<double>(size) / 1024.0)) + " KB";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(size) / 1048576.0);
  return buffer;
}

// ---------------------------------------------------------------------------------------------------------------
// Hashing

namespace {

// The presence flag goes in first so that an absent value and an empty string feed the hasher
// differently.
void feed(Hasher& h, const std::optional<std::string>& value) {
  h.combine(value.has_value());
  if (value) h.combine(std::string_view(*value));
}

void feed(Hasher& h, const std::optional<std::int64_t>& value) {
  h.combine(value.has_value());
  if (value) h.combine(*value);
}

}  // namespace

// Feeds the fields that operator== compares, in a fixed order, so equal calls hash alike; a new
// field has to be added here too. List sizes go in before their elements to mark where each list
// ends. version is included, so a caller that stores the hash in version must clear it first.
std::int64_t MessageUserCall::hashValue() const {
  Hasher h;
  feed(h, toolUseID);
  h.combine(std::string_view(text));
  feed(h, replyTo);
  h.combine(std::string_view(reaction));
  h.combine(inputAttachmentCount);
  h.combine(std::string_view(inputJSON));
  h.combine(hasResult);
  h.combine(toolError);
  h.combine(std::string_view(resultText));
  feed(h, resultMessageID);
  feed(h, display.targetMessageID);
  feed(h, display.targetSequenceID);
  feed(h, display.targetExcerpt);
  h.combine(static_cast<std::uint64_t>(display.attachments.size()));
  for (const auto& a : display.attachments) {
    h.combine(std::string_view(a.path));
    h.combine(std::string_view(a.name));
    h.combine(a.size);
  }
  h.combine(display.chatFailed);
  feed(h, targetMessageID);
  h.combine(static_cast<std::uint64_t>(richText.runs.size()));
  for (const auto& run : richText.runs) {
    h.combine(std::string_view(run.text));
    h.combine(run.code);
    feed(h, run.link);
  }
  h.combine(version);
  return h.finalize();
}

}  // namespace orvek
