/*
 * Encodes and decodes the JSON exchanged with a VM's agent and builds the POST that carries it.
 * The two decoders share one member reader but differ in strictness: an unusable conversation
 * answer throws, while an unusable error body just gives none. The conversation id rule sits on
 * top of the strict decoder and turns its JSON errors into share upload errors, so its callers
 * handle one error type for a bad answer.
 */
#include "App/Sharing/ShareRequests.h"

#include <boost/json.hpp>

#include "App/Sharing/PendingShare.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The string member, none when missing or null; nullopt in `ok` when it is of another type.
std::optional<std::string> stringMember(const boost::json::object& o, std::string_view key, bool& ok) {
  // A null member counts as absent and leaves `ok` alone. `ok` is only ever cleared, so a caller
  // can read several members and test it once.
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return std::string(v->as_string());
}

}  // namespace

std::string ShareConversationRequest::encode() const {
  boost::json::object o;
  o["message"] = message;
  if (cwd) o["cwd"] = *cwd;
  return boost::json::serialize(o);
}

ShareConversationResponse ShareConversationResponse::decode(std::string_view json) {
  const auto value = platform::parseJson(json);
  if (!value.is_object()) throw platform::JsonError(platform::JsonError::Kind::typeMismatch, "", "expected an object");
  bool ok = true;
  ShareConversationResponse out;
  auto status = stringMember(value.as_object(), "status", ok);
  out.conversationID = stringMember(value.as_object(), "conversation_id", ok);
  // Tested before the missing status, so a member of the wrong type is reported first:
  // {"conversation_id":7} is a type mismatch, not a missing key.
  if (!ok) throw platform::JsonError(platform::JsonError::Kind::typeMismatch, "", "expected string members");
  if (!status) throw platform::JsonError(platform::JsonError::Kind::keyNotFound, "status", "missing");
  out.status = std::move(*status);
  return out;
}

std::optional<SharedUploadErrorPayload> SharedUploadErrorPayload::decode(std::string_view json) {
  auto value = platform::tryParseJson(json);
  if (!value || !value->is_object()) return std::nullopt;
  bool ok = true;
  SharedUploadErrorPayload out;
  out.error = stringMember(value->as_object(), "error", ok);
  out.message = stringMember(value->as_object(), "message", ok);
  // One member of the wrong type discards the whole payload, even if the other is usable. An empty
  // object still gives a payload, with both members none.
  if (!ok) return std::nullopt;
  return out;
}

std::string shareConversationID(std::optional<int> httpStatus, std::string_view body,
                                const std::optional<std::string>& existingConversationID) {
  using Kind = ShareUploadError::Kind;
  if (!httpStatus) throw ShareUploadError(Kind::invalidResponse);
  if (*httpStatus < 200 || *httpStatus > 299) throw ShareUploadError::badStatus(*httpStatus);
  ShareConversationResponse response;
  try {
    response = ShareConversationResponse::decode(body);
  } catch (const platform::JsonError&) {
    throw ShareUploadError(Kind::invalidResponse);
  }
  std::optional<std::string> id;
  // With "c1" existing and "c2" in the answer, "accepted" gives "c1"; with none existing it gives
  // "c2". "queued" without an existing conversation leaves no id, as does an unknown status, and
  // the check below rejects both.
  if (response.status == "accepted") {
    id = existingConversationID ? existingConversationID : response.conversationID;
  } else if (response.status == "queued") {
    id = existingConversationID;
  }
  // Trimming serves only this test for blankness; the id goes back unchanged.
  if (!id || platform::trimmed(*id).empty()) throw ShareUploadError(Kind::invalidResponse);
  return *id;
}

platform::UrlRequest agentPostRequest(const std::string& agentURL, const std::string& path,
                                      const std::vector<URLQueryItem>& query, const std::string& token,
                                      const std::string& contentType) {
  platform::UrlRequest request;
  try {
    // Built inside the try so that a URL failure reaches callers as the share error they already
    // handle.
    request.url = URLBuilder::url(agentURL, path, query);
  } catch (const URLBuilderError&) {
    throw ShareUploadError(ShareUploadError::Kind::missingDrevanURL);
  }
  request.httpMethod = "POST";
  request.timeoutInterval = 60;
  request.setHeader("Content-Type", contentType);
  request.setHeader("Authorization", "Bearer " + token);
  return request;
}

}  // namespace orvek
