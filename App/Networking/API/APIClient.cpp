/*
 * Builds HTTP requests for a service or an agent, adds the account's bearer token where the URL
 * may carry it, and turns failed replies into APIError. A request goes from URL to makeRequest,
 * which authorizes it, then to send, which leaves the status to its caller. The check that follows
 * decides how much of a failed body the user sees: nothing, a trimmed head, or a message taken out
 * of JSON. The upload probe and the share-target fetch are given services and token as arguments
 * instead, and the probe's outcome is kept in SharedVMStore.
 */
#include "App/Networking/API/APIClient.h"

#include <algorithm>
#include <utility>

#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/URLBuilder.h"
#include "DrevanKit/DrevanAPI.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/Text.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek {

using DrevanKit::APIError;
using platform::UrlRequest;
using platform::UrlResponse;

namespace {

// The view points into `body`, so it must not outlive it. The limit counts bytes, not characters,
// and may cut a character in two.
std::string_view head(const QByteArray& body, qsizetype limit) {
  return std::string_view(body.constData(), static_cast<std::size_t>(std::min(body.size(), limit)));
}

// The first `limit` bytes as UTF-8 with ill-formed sequences replaced, trimmed of white space and line breaks.
std::string repairedHead(const QByteArray& body, qsizetype limit) {
  // Repair comes after the cut: with a limit of 300, a three-byte character starting at offset 299
  // leaves one stray byte, which is replaced here.
  const std::string repaired = platform::repairedUtf8(head(body, limit));
  return std::string(platform::trimmed(repaired));
}

}  // namespace

// A null `net` is replaced with services of the client's own, because the raw-upload probe
// dereferences `net_` unchecked.
APIClient::APIClient(std::string baseURL, std::shared_ptr<const AuthSource> auth, std::optional<std::string> accountID,
                     Net::ServicesPtr net)
    : baseURL_(std::move(baseURL)), auth_(std::move(auth)), accountID_(std::move(accountID)),
      net_(net ? std::move(net) : Net::makeServices({})) {}

// MARK: - URLs

QUrl APIClient::serviceURL(std::string_view pathAndQuery) const {
  // One "/" between the base and the path, even when the base was given with a trailing one.
  std::string_view base = baseURL_;
  // Slashes are dropped only while the path brings its own: "base//" with "/exec" gives
  // "base/exec", but with "?a=1" the base stays as it is. Nothing is inserted when neither side
  // has a slash.
  while (!base.empty() && base.back() == '/' && !pathAndQuery.empty() && pathAndQuery.front() == '/') {
    base.remove_suffix(1);
  }
  const std::string text = std::string(base) + std::string(pathAndQuery);
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  const QString scheme = url.scheme();
  // A URL can parse and still lack a host, so that is tested separately. The error carries the
  // base as configured, not the joined text.
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
      url.host().isEmpty()) {
    throw APIError::badDrevanURL(baseURL_);
  }
  return url;
}

// Translates the builder's error, so that callers have only APIError to handle for a bad base.
QUrl APIClient::agentURL(const std::string& agentBaseURL, const std::string& path, const QueryItems& query) {
  try {
    return URLBuilder::url(agentBaseURL, path, query);
  } catch (const DrevanKit::URLBuilderError& e) {
    throw APIError::badDrevanURL(e.base());
  }
}

// An absent ID and an empty one are treated alike: no item is added, rather than one with an empty
// value.
void APIClient::appendConversationIDQueryItem(QueryItems& items, const std::optional<std::string>& conversationID) {
  if (conversationID && !conversationID->empty()) items.push_back({"conversation_id", *conversationID});
}

// MARK: - Requests

std::optional<std::string> APIClient::token() const {
  if (!auth_) return std::nullopt;
  return auth_->mirroredToken(accountID_);
}

// The old header goes first, so a request authorized again ends up with none when the token is
// gone or the URL may not carry it.
void APIClient::authorize(UrlRequest& request) const {
  request.removeHeader("Authorization");
  auto t = token();
  // The token never travels in the clear: only https/wss, or http/ws to this machine.
  if (t && platform::mayCarryBearerToken(request.url)) request.setHeader("Authorization", "Bearer " + *t);
}

UrlRequest APIClient::makeRequest(QUrl url, std::string method) const {
  UrlRequest request(std::move(url), platform::UrlCachePolicy::useProtocolCachePolicy, defaultTimeout);
  request.httpMethod = std::move(method);
  // Must follow the URL's assignment, since authorize decides by `request.url`.
  authorize(request);
  return request;
}

// The text is sent as given; it is not parsed, so the caller must pass valid JSON.
void APIClient::setJSONBody(UrlRequest& request, std::string json) {
  request.setHeader("Content-Type", "application/json");
  request.httpBody = QByteArray::fromStdString(json);
}

QCoro::Task<Net::DataResult> APIClient::send(UrlRequest request, std::optional<std::string> note) const {
  Net::CallOptions options;
  options.note = std::move(note);
  co_return co_await Net::data(net_, std::move(request), std::move(options));
}

// MARK: - Status rules

bool APIClient::isSuccess(const UrlResponse& response) noexcept {
  // A reply that is not HTTP has no status to judge and counts as success; a 304 does not.
  return !response.isHttp || (response.statusCode >= 200 && response.statusCode <= 299);
}

void APIClient::checkStatus(const UrlResponse& response) {
  if (!isSuccess(response)) throw APIError::badStatus(response.statusCode);
}

void APIClient::validateResponse(const UrlResponse& response, const QByteArray& body, const UrlRequest& request) {
  DrevanKit::DrevanAPI::validateResponse(response, body, request);
}

std::optional<std::string> APIClient::bodySnippet(const QByteArray& body) {
  return DrevanKit::DrevanAPI::bodySnippet(body);
}

// Tries the fixed size message, then the record's `message`, then the whole body as text. With
// status 500, {"error":"x","message":" Disk full "} gives "Disk full", while {"error":"x"} is
// returned whole. An empty or blank body gives none.
std::optional<std::string> APIClient::uploadErrorMessage(int status, const QByteArray& body) {
  static const std::string tooLarge = "This file is larger than Drevan's upload limit.";
  const std::string_view bytes(body.constData(), static_cast<std::size_t>(body.size()));
  std::optional<std::string> error;
  std::optional<std::string> message;
  bool decoded = false;
  if (auto parsed = platform::tryParseJson(bytes); parsed && parsed->is_object()) {
    decoded = true;
    for (const char* key : {"error", "message"}) {
      const auto* v = parsed->as_object().if_contains(key);
      // Null counts as absent and does not disqualify the record.
      if (v == nullptr || v->is_null()) continue;
      if (!v->is_string()) {
        decoded = false;  // a member of another type: the body is not the error record
        break;
      }
      (std::string_view(key) == "error" ? error : message) = std::string(v->as_string());
    }
  }
  // A 413 needs no readable body, so it also covers one that is not JSON.
  if (status == 413 || (decoded && error == "request_body_too_large")) return tooLarge;
  if (decoded && message) {
    std::string text(platform::trimmed(*message));
    // A blank message falls through to the raw body.
    if (!text.empty()) return text;
  }
  // Bytes that are not UTF-8 text are not shown: the caller reports the bare status instead.
  if (!platform::isValidUtf8(bytes)) return std::nullopt;
  std::string text(platform::trimmed(bytes));
  if (!text.empty()) return text;
  return std::nullopt;
}

void APIClient::checkUploadResponse(const UrlResponse& response, const QByteArray& body) {
  if (isSuccess(response)) return;
  if (auto text = uploadErrorMessage(response.statusCode, body)) throw APIError::serverMessage(std::move(*text));
  throw APIError::badStatus(response.statusCode);
}

void APIClient::checkLiveSessionResponse(const UrlResponse& response, const QByteArray& body,
                                         const std::string& context) {
  if (isSuccess(response)) return;
  const std::string text = repairedHead(body, 300);
  // Text starting with "<" is taken for markup and withheld: a 502 with an HTML page gives the
  // context followed by "(HTTP 502)".
  if (!text.empty() && text.front() != '<') throw APIError::serverMessage(context + ": " + text);
  throw APIError::serverMessage(context + " (HTTP " + std::to_string(response.statusCode) + ")");
}

void APIClient::checkMcpAppResponse(const UrlResponse& response, const QByteArray& body) {
  if (isSuccess(response)) return;
  std::string text = repairedHead(body, 512);
  if (!text.empty()) throw APIError::serverMessage(std::move(text));
  throw APIError::badStatus(response.statusCode);
}

// MARK: - JSON send

QCoro::Task<void> APIClient::sendJSONObject(std::string agentBaseURL, std::string method, std::string path,
                                            std::string jsonObject) const {
  auto request = makeRequest(agentURL(agentBaseURL, path), std::move(method));
  setJSONBody(request, std::move(jsonObject));
  // `request` is copied, not moved, because validateResponse needs it after the reply.
  auto reply = co_await send(request);
  validateResponse(reply.response, reply.data, request);
}

// MARK: - Raw-upload probe

void APIClient::probeRawUploadSupportIfNeeded(const std::string& agentBaseURL) const {
  // Without a token nothing is marked: the URL is checked again once the account has one.
  auto t = token();
  if (!t) return;
  // The URL is entered before the probe starts, so a second call made while the first is waiting
  // starts no other.
  if (!net_->rawUploadChecked->insert(agentBaseURL)) return;
  if (SharedVMStore::isRawUploadSupported(agentBaseURL)) return;
  // Fire and forget: the task keeps its own copies and reports nothing.
  [](Net::ServicesPtr net, std::string url, std::string token) -> QCoro::Task<void> {
    // The lambda captures nothing: it is destroyed at the end of this statement, while its
    // parameters live on in the coroutine. `url` is copied because it is needed again below.
    if (!co_await probeRawUpload(std::move(net), url, std::move(token))) co_return;
    try {
      SharedVMStore::markRawUploadSupported(url);
    } catch (const std::exception& e) {
      platform::Logger("api").warning(std::string("Could not record raw upload support: ") + e.what());
    }
  }(net_, agentBaseURL, std::move(*t));
}

QCoro::Task<bool> APIClient::probeRawUpload(Net::ServicesPtr net, std::string agentBaseURL, std::string token) {
  try {
    UrlRequest request(agentURL(agentBaseURL, "/api/upload/raw"), platform::UrlCachePolicy::useProtocolCachePolicy,
                       15);
    if (platform::mayCarryBearerToken(request.url)) request.setHeader("Authorization", "Bearer " + token);
    Net::CallOptions options;
    options.note = "raw upload probe";
    auto reply = co_await Net::data(std::move(net), std::move(request), std::move(options));
    // Stricter than isSuccess: a 204 or a reply that is not HTTP does not count as support.
    co_return reply.response.isHttp && reply.response.statusCode == 200;
  } catch (const std::exception&) {
    // Comes before the logging, so that a cancellation is passed on rather than logged and
    // reported as no support.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "probeRawUpload");
    co_return false;
  }
}

QCoro::Task<std::vector<SharedVMSummary>> APIClient::fetchSharedVMSummaries(Net::ServicesPtr net,
                                                                             std::string serviceBaseURL,
                                                                             std::string token) {
  UrlRequest request(agentURL(serviceBaseURL, "/exec"), platform::UrlCachePolicy::useProtocolCachePolicy, 10);
  request.httpMethod = "POST";
  request.httpBody = "ls --json";
  if (platform::mayCarryBearerToken(request.url)) request.setHeader("Authorization", "Bearer " + token);
  Net::CallOptions options;
  options.note = "share targets";
  auto reply = co_await Net::data(std::move(net), std::move(request), std::move(options));
  // Checked before decoding, so that an error body is not read as a list.
  if (reply.response.isHttp && (reply.response.statusCode < 200 || reply.response.statusCode > 299)) {
    throw APIError::badStatus(reply.response.statusCode);
  }
  co_return SharedVMListResponse::decode(
      std::string_view(reply.data.constData(), static_cast<std::size_t>(reply.data.size())))
      .shareTargets();
}

}  // namespace orvek
