#include "DrevanKit/ConversationListPatcher.h"

#include <QtCore/QDateTime>

#include <charconv>
#include <cmath>

#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

namespace DrevanKit {

using DrevanWire::ConversationWithState;
using Error = ConversationListPatcher::PatchError;

namespace {

std::string describe(Error::Kind kind, const std::string& text, std::int64_t index) {
  switch (kind) {
    case Error::Kind::unsupportedOp:
      return "unsupportedOp(\"" + text + "\")";
    case Error::Kind::invalidPath:
      return "invalidPath(\"" + text + "\")";
    case Error::Kind::indexOutOfRange:
      return "indexOutOfRange(" + std::to_string(index) + ")";
    case Error::Kind::missingValue:
      return "missingValue(\"" + text + "\")";
    case Error::Kind::decodeFailed:
      return "decodeFailed(\"" + text + "\")";
  }
  return {};
}

ConversationWithState decodeEntry(std::string_view bytes) {
  try {
    return DrevanWire::APIWireDecoding::decode<ConversationWithState>(bytes);
  } catch (const std::exception& e) {
    throw Error::decodeFailed(e.what());
  }
}

std::string isoDate(platform::Instant instant) {
  const auto seconds = static_cast<qint64>(std::floor(instant.unixSeconds()));
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// A value's JSON: the bytes as JSON (any top-level value), else a reading of the text.
boost::json::value jsonValueOf(const std::string& raw) {
  if (auto parsed = platform::tryParseJson(raw)) return *parsed;
  const std::string text = platform::repairedUtf8(raw);
  if (text == "null") return nullptr;
  if (text == "true") return true;
  if (text == "false") return false;
  if (auto i = ConversationListPatcher::index(text)) return *i;
  if (!text.empty()) {
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0]))) return d;
  }
  if (text.size() >= 1 && text.front() == '"' && text.back() == '"') {
    return boost::json::string(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string());
  }
  return boost::json::string(text);
}

// The object re-captured through a JSON round trip, as the entry's raw JSON.
std::string normalize(const std::string& bytes) {
  const std::string wrapped = "{\"inner\": " + platform::repairedUtf8(bytes) + "}";
  auto value = platform::parseJson(wrapped);
  const auto& object = value.as_object();
  const auto* inner = object.if_contains("inner");
  if (inner == nullptr || inner->is_null()) {
    throw platform::JsonError(platform::JsonError::Kind::valueNotFound, "inner", "Expected a value but found null.");
  }
  return platform::decodeJsonValue<DrevanWire::AnyJSON>(*inner).rawData;
}

template <typename Edit>
ConversationWithState editedEntry(const ConversationWithState& entry, Edit&& edit) {
  std::string base;
  if (entry.rawJSON) {
    base = *entry.rawJSON;
  } else {
    try {
      base = ConversationListPatcher::encodeEntry(entry);
    } catch (const std::exception& e) {
      throw Error::decodeFailed(std::string("encode existing: ") + e.what());
    }
  }
  auto parsed = platform::tryParseJson(base);
  if (!parsed || !parsed->is_object()) throw Error::decodeFailed("parse existing JSON");
  edit(parsed->as_object());
  std::string serialized;
  try {
    serialized = boost::json::serialize(*parsed);
  } catch (const std::exception& e) {
    throw Error::decodeFailed(std::string("re-encode patched: ") + e.what());
  }
  const std::string normalized = normalize(serialized);
  auto decoded = decodeEntry(normalized);
  decoded.rawJSON = normalized;
  return decoded;
}

std::int64_t requireIndex(const std::vector<std::string>& segments, const std::string& path) {
  if (segments.empty()) throw Error::invalidPath(path);
  auto i = ConversationListPatcher::index(segments[0]);
  if (!i) throw Error::invalidPath(path);
  return *i;
}

std::int64_t singleIndex(const std::string& path) {
  auto segments = ConversationListPatcher::pathSegments(path);
  if (segments.size() != 1) throw Error::invalidPath(path);
  auto i = ConversationListPatcher::index(segments[0]);
  if (!i) throw Error::invalidPath(path);
  return *i;
}

void applyOperation(const DrevanWire::ConversationListPatchOp& op, std::vector<ConversationWithState>& list) {
  const auto count = static_cast<std::int64_t>(list.size());
  if (op.op == "replace" && (op.path.empty() || op.path == "/")) {
    if (!op.value) throw Error::missingValue(op.path);
    list = ConversationListPatcher::decodeList(op.value->rawData);
    return;
  }
  if (op.op == "add") {
    const auto segments = ConversationListPatcher::pathSegments(op.path);
    const auto i = requireIndex(segments, op.path);
    if (!op.value) throw Error::missingValue(op.path);
    if (segments.size() == 1) {
      if (i < 0 || i > count) throw Error::indexOutOfRange(i);
      auto entry = decodeEntry(op.value->rawData);
      entry.rawJSON = op.value->rawData;
      list.insert(list.begin() + i, std::move(entry));
      return;
    }
    if (i < 0 || i >= count) throw Error::indexOutOfRange(i);
    const auto value = jsonValueOf(op.value->rawData);
    list[i] = editedEntry(list[i], [&](boost::json::object& o) { o[segments[1]] = value; });
    return;
  }
  if (op.op == "remove") {
    const auto segments = ConversationListPatcher::pathSegments(op.path);
    const auto i = requireIndex(segments, op.path);
    if (i < 0 || i >= count) throw Error::indexOutOfRange(i);
    if (segments.size() == 1) {
      list.erase(list.begin() + i);
    } else {
      list[i] = editedEntry(list[i], [&](boost::json::object& o) { o.erase(segments[1]); });
    }
    return;
  }
  if (op.op == "move") {
    if (!op.from) throw Error::missingValue("from");
    const auto f = singleIndex(*op.from);
    const auto t = singleIndex(op.path);
    if (f < 0 || f >= count) throw Error::indexOutOfRange(f);
    auto entry = std::move(list[f]);
    list.erase(list.begin() + f);
    if (t < 0 || t > count - 1) throw Error::indexOutOfRange(t);
    list.insert(list.begin() + t, std::move(entry));
    return;
  }
  if (op.op == "replace") {
    const auto segments = ConversationListPatcher::pathSegments(op.path);
    const auto i = requireIndex(segments, op.path);
    if (i < 0 || i >= count) throw Error::indexOutOfRange(i);
    if (!op.value) throw Error::missingValue(op.path);
    if (segments.size() == 1) {
      auto entry = decodeEntry(op.value->rawData);
      entry.rawJSON = op.value->rawData;
      list[i] = std::move(entry);
    } else {
      const auto value = jsonValueOf(op.value->rawData);
      list[i] = editedEntry(list[i], [&](boost::json::object& o) { o[segments[1]] = value; });
    }
    return;
  }
  throw Error::unsupportedOp(op.op);
}

}  // namespace

ConversationListPatcher::PatchError::PatchError(Kind kind, std::string text, std::int64_t index)
    : kind_(kind), text_(std::move(text)), index_(index), description_(describe(kind, text_, index)) {}

std::vector<std::string> ConversationListPatcher::pathSegments(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  const std::string rest = path.substr(1);
  if (rest.empty()) return {};
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto slash = rest.find('/', start);
    out.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::optional<std::int64_t> ConversationListPatcher::index(const std::string& segment) {
  std::string_view s(segment);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with the sign so that the most negative value still fits.
  const std::string text = (negative ? "-" : "") + std::string(s);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ConversationListPatcher::encodeEntry(const ConversationWithState& e) {
  boost::json::object o;
  o["conversation_id"] = e.conversationID;
  if (e.slug) o["slug"] = *e.slug;
  o["user_initiated"] = e.userInitiated;
  o["created_at"] = isoDate(e.createdAt);
  o["updated_at"] = isoDate(e.updatedAt);
  if (e.cwd) o["cwd"] = *e.cwd;
  o["archived"] = e.archived;
  if (e.parentConversationID) o["parent_conversation_id"] = *e.parentConversationID;
  if (e.model) o["model"] = *e.model;
  if (e.working) o["working"] = *e.working;
  if (e.currentGeneration) o["current_generation"] = *e.currentGeneration;
  if (e.preview) o["preview"] = *e.preview;
  if (e.runningBackgroundJobs) o["running_background_jobs"] = *e.runningBackgroundJobs;
  if (e.nextPromptSuggestion) o["next_prompt_suggestion"] = *e.nextPromptSuggestion;
  if (e.nextPromptSuggestionSeq) o["next_prompt_suggestion_seq"] = *e.nextPromptSuggestionSeq;
  if (e.nextPromptQuickReplies) o["next_prompt_quick_replies"] = *e.nextPromptQuickReplies;
  if (e.lastAttentionAt) o["last_attention_at"] = *e.lastAttentionAt;
  if (e.readAt) o["read_at"] = *e.readAt;
  if (e.unreadAt) o["unread_at"] = *e.unreadAt;
  if (e.turnInterrupted) o["turn_interrupted"] = *e.turnInterrupted;
  return boost::json::serialize(o);
}

std::vector<ConversationWithState> ConversationListPatcher::decodeList(const std::string& bytes) {
  auto parsed = platform::tryParseJson(bytes);
  bool allObjects = parsed && parsed->is_array();
  if (allObjects) {
    for (const auto& element : parsed->as_array()) allObjects = allObjects && element.is_object();
  }
  if (allObjects) {
    std::vector<ConversationWithState> out;
    out.reserve(parsed->as_array().size());
    for (const auto& element : parsed->as_array()) {
      std::string raw = boost::json::serialize(element);
      auto entry = DrevanWire::APIWireDecoding::decode<ConversationWithState>(raw);
      entry.rawJSON = std::move(raw);
      out.push_back(std::move(entry));
    }
    return out;
  }
  try {
    return DrevanWire::APIWireDecoding::decode<std::vector<ConversationWithState>>(bytes);
  } catch (const std::exception& e) {
    throw Error::decodeFailed(e.what());
  }
}

std::vector<ConversationWithState> ConversationListPatcher::apply(
    const std::vector<DrevanWire::ConversationListPatchOp>& ops, const std::vector<ConversationWithState>& list) {
  std::vector<ConversationWithState> copy = list;
  for (const auto& op : ops) applyOperation(op, copy);
  return copy;
}

std::set<std::string> staleConversationIDs(const std::vector<ConversationListReconciliationRow>& rows,
                                           const std::set<std::string>& keeping) {
  std::set<std::string> out;
  for (const auto& row : rows) {
    if (!row.archived && !keeping.count(row.conversationID)) out.insert(row.conversationID);
  }
  return out;
}

}  // namespace DrevanKit
