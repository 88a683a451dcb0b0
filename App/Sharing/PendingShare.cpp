/*
 * Converts the share queue between records and JSON, and derives from a record the chat message,
 * the task descriptions and keys, and the texts of share errors. PendingShareStore reads and
 * writes the bytes and holds the queue lock; the code here works on values in memory and touches
 * no file. Decoding goes from the array to items to attachments through small typed readers, which
 * throw a JsonError naming the place of the first problem. Encoder and decoder mirror each other
 * by hand, so a field added to one must be added to the other.
 */
#include "App/Sharing/PendingShare.h"

#include <random>

#include <boost/json.hpp>

#include "AppCore/AppEnvironment.h"
#include "Platform/Paths.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

using platform::JsonError;

// Indexed by the numeric value of PendingShareItem::Stage, so the order must stay that of the
// enum. The names are also what the queue file stores: renaming one makes queues saved with the
// old name fail to decode.
constexpr std::string_view kStageNames[] = {"awaitingVM", "uploadPending", "uploading", "uploaded", "sending", "failed"};

[[noreturn]] void fail(JsonError::Kind kind, const std::string& path, const std::string& what) {
  throw JsonError(kind, path, what);
}

// The result points into `o` and is valid only while the parsed document lives. The readers below
// go through this function, so a null and a missing key mean the same to all of them.
const boost::json::value* member(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

const boost::json::object& asObject(const boost::json::value& v, const std::string& path) {
  if (!v.is_object()) fail(JsonError::Kind::typeMismatch, path, "expected an object");
  return v.as_object();
}

std::optional<std::string> optString(const boost::json::object& o, std::string_view key, const std::string& path) {
  const auto* v = member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail(JsonError::Kind::typeMismatch, path + "." + std::string(key), "expected a string");
  return std::string(v->as_string());
}

std::string reqString(const boost::json::object& o, std::string_view key, const std::string& path) {
  auto s = optString(o, key, path);
  if (!s) fail(JsonError::Kind::keyNotFound, path + "." + std::string(key), "missing");
  return *s;
}

// Absent gives none, but a value of the wrong type throws instead of being dropped.
std::optional<std::int64_t> optInt(const boost::json::object& o, std::string_view key, const std::string& path) {
  const auto* v = member(o, key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  // Larger unsigned values do not fit the result and fall through to the failure at the end.
  if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->as_uint64());
  }
  // JSON writers may store a whole number in floating form: 12.0 is read as 12, while 12.5 is a
  // type mismatch.
  if (v->is_double()) {
    const double d = v->as_double();
    if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= -9.2e18 && d <= 9.2e18) {
      return static_cast<std::int64_t>(d);
    }
  }
  fail(JsonError::Kind::typeMismatch, path + "." + std::string(key), "expected a 64-bit integer");
}

std::optional<bool> optBool(const boost::json::object& o, std::string_view key, const std::string& path) {
  const auto* v = member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) fail(JsonError::Kind::typeMismatch, path + "." + std::string(key), "expected a boolean");
  return v->as_bool();
}

// Accepts integers too, since a time that falls on a whole second may be written without a
// fraction.
double reqNumber(const boost::json::object& o, std::string_view key, const std::string& path) {
  const auto* v = member(o, key);
  if (!v) fail(JsonError::Kind::keyNotFound, path + "." + std::string(key), "missing");
  if (v->is_double()) return v->as_double();
  if (v->is_int64()) return static_cast<double>(v->as_int64());
  if (v->is_uint64()) return static_cast<double>(v->as_uint64());
  fail(JsonError::Kind::typeMismatch, path + "." + std::string(key), "expected a number");
}

// Tests presence, not truth: an optional holding false or 0 is still written, and so stays
// distinct from an absent one after a reload.
template <typename T>
void put(boost::json::object& o, std::string_view key, const std::optional<T>& value) {
  if (value) o[key] = *value;
}

boost::json::object encodeAttachment(const PendingAttachment& a) {
  boost::json::object o;
  o["id"] = a.id;
  o["filename"] = a.filename;
  o["mimeType"] = a.mimeType;
  put(o, "localFileName", a.localFileName);
  put(o, "multipartBodyFileName", a.multipartBodyFileName);
  put(o, "uploadTaskIdentifier", a.uploadTaskIdentifier);
  put(o, "uploadedPath", a.uploadedPath);
  put(o, "bytesSent", a.bytesSent);
  put(o, "totalBytesExpected", a.totalBytesExpected);
  return o;
}

PendingAttachment decodeAttachment(const boost::json::value& v, const std::string& path) {
  const auto& o = asObject(v, path);
  PendingAttachment a;
  a.id = reqString(o, "id", path);
  a.filename = reqString(o, "filename", path);
  a.mimeType = reqString(o, "mimeType", path);
  a.localFileName = optString(o, "localFileName", path);
  a.multipartBodyFileName = optString(o, "multipartBodyFileName", path);
  a.uploadTaskIdentifier = optInt(o, "uploadTaskIdentifier", path);
  a.uploadedPath = optString(o, "uploadedPath", path);
  a.bytesSent = optInt(o, "bytesSent", path);
  a.totalBytesExpected = optInt(o, "totalBytesExpected", path);
  return a;
}

// Fields written directly are required by decodeItem, those written through `put` are optional
// there. A new field that older queue files lack has to be optional, or those files no longer
// decode.
boost::json::object encodeItem(const PendingShareItem& item) {
  boost::json::object o;
  o["id"] = item.id;
  o["createdAt"] = item.createdAt.secondsSinceReference;
  o["vmName"] = item.vmName;
  put(o, "accountID", item.accountID);
  put(o, "drevanURL", item.drevanURL);
  o["prompt"] = item.prompt;
  boost::json::array attachments;
  for (const auto& a : item.attachments) attachments.push_back(encodeAttachment(a));
  o["attachments"] = std::move(attachments);
  put(o, "textContent", item.textContent);
  put(o, "targetConversationID", item.targetConversationID);
  put(o, "prefersNewConversation", item.prefersNewConversation);
  put(o, "backgroundSessionIdentifier", item.backgroundSessionIdentifier);
  o["stage"] = stageName(item.stage);
  put(o, "lastError", item.lastError);
  if (item.conversationSend) {
    boost::json::object send;
    send["sessionIdentifier"] = item.conversationSend->sessionIdentifier;
    send["taskIdentifier"] = item.conversationSend->taskIdentifier;
    send["bodyFileName"] = item.conversationSend->bodyFileName;
    put(send, "existingConversationID", item.conversationSend->existingConversationID);
    o["conversationSend"] = std::move(send);
  }
  put(o, "sendNeedsReview", item.sendNeedsReview);
  return o;
}

// `path` grows with the nesting, so an error names the exact spot: a missing file name in the
// second attachment of the first share is reported at "[0].attachments[1].filename".
PendingShareItem decodeItem(const boost::json::value& v, const std::string& path) {
  const auto& o = asObject(v, path);
  PendingShareItem item;
  item.id = reqString(o, "id", path);
  item.createdAt = platform::Instant::fromReference(reqNumber(o, "createdAt", path));
  item.vmName = reqString(o, "vmName", path);
  item.accountID = optString(o, "accountID", path);
  item.drevanURL = optString(o, "drevanURL", path);
  item.prompt = reqString(o, "prompt", path);
  const auto* attachments = member(o, "attachments");
  // encodeItem writes the array even when it is empty, so a missing one means a malformed record,
  // not a share without attachments.
  if (!attachments) fail(JsonError::Kind::keyNotFound, path + ".attachments", "missing");
  if (!attachments->is_array()) fail(JsonError::Kind::typeMismatch, path + ".attachments", "expected an array");
  std::size_t index = 0;
  for (const auto& a : attachments->as_array()) {
    item.attachments.push_back(decodeAttachment(a, path + ".attachments[" + std::to_string(index++) + "]"));
  }
  item.textContent = optString(o, "textContent", path);
  item.targetConversationID = optString(o, "targetConversationID", path);
  item.prefersNewConversation = optBool(o, "prefersNewConversation", path);
  item.backgroundSessionIdentifier = optString(o, "backgroundSessionIdentifier", path);
  const auto stageText = reqString(o, "stage", path);
  const auto stage = stageNamed(stageText);
  if (!stage) fail(JsonError::Kind::dataCorrupted, path + ".stage", "unknown stage " + stageText);
  item.stage = *stage;
  item.lastError = optString(o, "lastError", path);
  if (const auto* send = member(o, "conversationSend")) {
    const std::string sendPath = path + ".conversationSend";
    const auto& so = asObject(*send, sendPath);
    PendingConversationSend s;
    s.sessionIdentifier = reqString(so, "sessionIdentifier", sendPath);
    // There is no required variant of optInt, so the missing case is turned into an error here;
    // otherwise the send would be tied to the default task 0.
    auto task = optInt(so, "taskIdentifier", sendPath);
    if (!task) fail(JsonError::Kind::keyNotFound, sendPath + ".taskIdentifier", "missing");
    s.taskIdentifier = *task;
    s.bodyFileName = reqString(so, "bodyFileName", sendPath);
    s.existingConversationID = optString(so, "existingConversationID", sendPath);
    item.conversationSend = std::move(s);
  }
  item.sendNeedsReview = optBool(o, "sendNeedsReview", path);
  return item;
}

}  // namespace

// The index is not checked: `stage` must be one of the enumerators.
std::string_view stageName(PendingShareItem::Stage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

// Exact, case-sensitive match; the position found becomes the enum value, which again relies on
// the order of kStageNames.
std::optional<PendingShareItem::Stage> stageNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kStageNames); ++i) {
    if (kStageNames[i] == name) return static_cast<PendingShareItem::Stage>(i);
  }
  return std::nullopt;
}

bool isSinglePathComponent(std::string_view name) { return platform::Paths::isPlainFileName(name); }

// Only an absent identifier falls back; one that is present but empty is returned as it is.
std::string PendingShareItem::sessionIdentifier() const {
  return backgroundSessionIdentifier.value_or(SharedAppConfiguration::legacyShareUploadSessionIdentifier());
}

// With the prompt "fix this", no text and uploads at /tmp/a.png and /tmp/b.png, the result is "fix
// this", a blank line, then "[/tmp/a.png]" and "[/tmp/b.png]" on two lines. With nothing to say it
// is empty.
std::string PendingShareItem::conversationMessage() const {
  std::vector<std::string> parts;
  if (auto p = platform::trimmed(prompt); !p.empty()) parts.emplace_back(p);
  if (textContent) {
    if (auto t = platform::trimmed(*textContent); !t.empty()) parts.emplace_back(t);
  }
  std::string paths;
  for (const auto& a : attachments) {
    // An attachment not uploaded yet is left out silently, so the message is complete only once
    // every upload has its path.
    if (!a.uploadedPath) continue;
    if (!paths.empty()) paths += "\n";
    paths += "[" + *a.uploadedPath + "]";
  }
  // The paths form a single part, which keeps them on consecutive lines instead of being spaced by
  // blank ones.
  if (!paths.empty()) parts.push_back(std::move(paths));
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += "\n\n";
    out += part;
  }
  return out;
}

std::optional<std::size_t> PendingShareItem::uploadingAttachmentIndex(std::string_view attachmentID,
                                                                      std::string_view session,
                                                                      std::int64_t taskIdentifier) const {
  // Once the conversation request is under way or marked for review, a late report from an upload
  // task must no longer match the item.
  if (stage == Stage::sending || conversationSend || sendNeedsReview.value_or(false)) return std::nullopt;
  if (sessionIdentifier() != session) return std::nullopt;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    if (a.id != attachmentID) continue;
    // The id alone is not enough: a task replaced by a newer one carries the same attachment id
    // but another number. An attachment without a task number matches nothing, and one with an
    // uploaded path is already done.
    if (!a.uploadedPath && a.uploadTaskIdentifier == taskIdentifier) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> PendingShareItem::unsafeFileName() const {
  // The id is checked first because PendingShareStore builds names from it, such as the preparing
  // lock and the conversation body.
  if (!isSinglePathComponent(id)) return id;
  for (const auto& a : attachments) {
    for (const auto* name : {&a.localFileName, &a.multipartBodyFileName}) {
      if (*name && !isSinglePathComponent(**name)) return **name;
    }
  }
  if (conversationSend && !isSinglePathComponent(conversationSend->bodyFileName)) return conversationSend->bodyFileName;
  return std::nullopt;
}

std::string randomHexDigits(std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    // One random word serves eight digits, lowest four bits first, so 64 digits take 8 words; for
    // 10 digits the second word gives only two.
    auto word = device();
    for (int i = 0; i < 8 && out.size() < count; ++i, word >>= 4) out += kHex[word & 0xF];
  }
  return out;
}

std::string encodePendingShareItems(const std::vector<PendingShareItem>& items) {
  boost::json::array array;
  for (const auto& item : items) array.push_back(encodeItem(item));
  return boost::json::serialize(array);
}

// All or nothing: one bad item throws away the whole result. The store then gives up its change
// without saving, so a partly understood queue never replaces the file.
std::vector<PendingShareItem> decodePendingShareItems(std::string_view json) {
  const auto value = platform::parseJson(json);
  if (!value.is_array()) fail(JsonError::Kind::typeMismatch, "", "expected an array of shares");
  std::vector<PendingShareItem> items;
  std::size_t index = 0;
  for (const auto& v : value.as_array()) items.push_back(decodeItem(v, "[" + std::to_string(index++) + "]"));
  return items;
}

std::string decodeUploadResponsePath(std::string_view json) {
  const auto value = platform::parseJson(json);
  return reqString(asObject(value, ""), "path", "");
}

namespace ShareTaskDescription {

// The ids are joined without escaping, so an item id must not contain "::", or `parse` would cut
// it short.
std::string upload(std::string_view itemID, std::string_view attachmentID) {
  return std::string(itemID) + "::" + std::string(attachmentID);
}

// `parse` returns "conversation" as the second half here, so no attachment may use that word as
// its id.
std::string conversation(std::string_view itemID) { return std::string(itemID) + "::" + std::string(conversationPart); }

std::optional<std::pair<std::string, std::string>> parse(std::string_view description) {
  const auto at = description.find("::");
  // "ab::cd::ef" splits into "ab" and "cd::ef"; "::cd" and "ab::" give none.
  if (at == std::string_view::npos || at == 0 || at + 2 >= description.size()) return std::nullopt;
  return std::pair{std::string(description.substr(0, at)), std::string(description.substr(at + 2))};
}

}  // namespace ShareTaskDescription

// Session "s1" with task 7 gives "s1::7"; the session is included because a task number is matched
// only together with its session.
std::string shareTaskKey(const std::optional<std::string>& sessionIdentifier, std::int64_t taskIdentifier) {
  return sessionIdentifier.value_or("unknown") + "::" + std::to_string(taskIdentifier);
}

std::string shareFailureNoticeIdentifier(std::string_view itemID) {
  return "share-upload-failed." + std::string(itemID);
}

namespace {

// There is no default label, so a compiler that checks enum switches can point out a new kind
// without a text. The two kinds that break out get their texts from the factories below.
std::string describe(ShareUploadError::Kind kind) {
  using Kind = ShareUploadError::Kind;
  switch (kind) {
    case Kind::missingAuth: return "Open the Orvek app and sign in first.";
    case Kind::missingDrevanURL: return "That VM is not ready for Drevan yet.";
    case Kind::missingStagedFile: return "The shared file is no longer available. Please share it again.";
    case Kind::invalidResponse: return "Upload completed, but Drevan returned an unexpected response.";
    case Kind::invalidFileName: return "The shared item names a file outside the share folder. Please share it again.";
    case Kind::untrustedFile:
      return "A file of this share is not the copy Orvek stored, so the share was not sent. Please share it again.";
    case Kind::untrustedAgent:
      return "This share is addressed to a server that is not one of your VMs, so it was not sent.";
    case Kind::badStatus:
    case Kind::serverMessage: break;
  }
  return {};
}

}  // namespace

// The base class is initialised first and copies the text, so moving `description` into the member
// afterwards is sound and what() equals errorDescription().
ShareUploadError::ShareUploadError(Kind kind, std::string description, std::optional<int> status)
    : std::runtime_error(description), kind_(kind), description_(std::move(description)), status_(status) {}

// Meant for the kinds with a fixed text; badStatus or serverMessage passed here would yield an
// empty description.
ShareUploadError::ShareUploadError(Kind kind) : ShareUploadError(kind, describe(kind), std::nullopt) {}

// The only way to an error whose status() has a value.
ShareUploadError ShareUploadError::badStatus(int status) {
  return ShareUploadError(Kind::badStatus, "Server returned status " + std::to_string(status), status);
}

ShareUploadError ShareUploadError::serverMessage(std::string text) {
  return ShareUploadError(Kind::serverMessage, std::move(text), std::nullopt);
}

}  // namespace orvek
