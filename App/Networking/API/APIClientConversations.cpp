// Conversation commands, queued messages and background jobs, settings and models, lists and search, rename, tags
// and lookup by slug: the agent endpoints that steer one conversation.

#include "App/Networking/API/APIClient.h"

#include <algorithm>

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/API/ReplyRecords.h"
#include "App/Networking/Net.h"
#include "DrevanKit/APIError.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek {

using DrevanKit::APIError;
using DrevanKit::URLQueryItem;

namespace {

std::string conversationPath(const std::string& conversationID, std::string_view tail) {
  return "/api/conversation/" + PathSegment::encode(conversationID) + std::string(tail);
}

// {"<key>": value} as JSON text. Bodies and query lists are built outside the coroutines: the compiler mishandles
// the lifetime of braced temporaries inside coroutine bodies.
std::string objectText(std::string_view key, const std::string& value) {
  boost::json::object object;
  object[key] = value;
  return platform::writeJson(object);
}

std::string tagsText(const std::vector<std::string>& tags) {
  boost::json::array list;
  for (const auto& tag : tags) list.emplace_back(tag);
  boost::json::object object;
  object["tags"] = std::move(list);
  return platform::writeJson(object);
}

std::string forkText(const std::optional<std::string>& messageID) {
  boost::json::object object;
  if (messageID) object["message_id"] = *messageID;
  return platform::writeJson(object);
}

APIClient::QueryItems searchQuery(const std::string& query, int limit) {
  APIClient::QueryItems items;
  items.push_back(URLQueryItem{"q", query});
  items.push_back(URLQueryItem{"limit", std::to_string(limit)});
  return items;
}

APIClient::QueryItems queryItem(std::string name, std::string value) {
  APIClient::QueryItems items;
  items.push_back(URLQueryItem{std::move(name), std::move(value)});
  return items;
}

// A new conversation's request: no "queue" and no "app_context".
std::string newConversationBody(std::string message, std::optional<std::string> model, std::optional<std::string> cwd,
                                std::optional<DrevanWire::ConversationOptionsPayload> conversationOptions) {
  DrevanWire::ChatRequest body;
  body.message = std::move(message);
  body.model = std::move(model);
  body.cwd = std::move(cwd);
  body.conversationOptions = std::move(conversationOptions);
  return DrevanWire::encodeChatRequest(body);
}

// A bodiless POST, for the commands that are checked by status only.
platform::UrlRequest commandRequest(const APIClient& client, const std::string& agentURL, const std::string& path,
                                    const APIClient::QueryItems& query = {},
                                    std::optional<double> timeoutSeconds = std::nullopt) {
  auto request = client.makeRequest(APIClient::agentURL(agentURL, path, query), "POST");
  if (timeoutSeconds) request.timeoutInterval = *timeoutSeconds;
  return request;
}

// Sends a request and applies the plain status rule. (No default arguments: the compiler destroys the temporaries
// of a coroutine's default arguments twice.)
QCoro::Task<void> sendCommand(const APIClient& client, platform::UrlRequest request) {
  auto reply = co_await client.send(std::move(request));
  APIClient::checkStatus(reply.response);
}

// Sends a request whose reply is the agent's record of the conversation, under the plain status rule.
QCoro::Task<DrevanWire::Conversation> sendForConversation(const APIClient& client, platform::UrlRequest request) {
  auto reply = co_await client.send(std::move(request));
  APIClient::checkStatus(reply.response);
  co_return co_await APIClient::decodeResponse<DrevanWire::Conversation>(std::move(reply.data));
}

}  // namespace

// ---- Commands ----

QCoro::Task<DrevanKit::ChatResponse> APIClient::startConversation(
    std::string agentURL, std::string message, std::optional<std::string> model, std::optional<std::string> cwd,
    std::optional<DrevanWire::ConversationOptionsPayload> conversationOptions) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, "/api/conversations/new"), "POST");
  setJSONBody(request, newConversationBody(std::move(message), std::move(model), std::move(cwd),
                                           std::move(conversationOptions)));
  auto reply = co_await send(request);
  validateResponse(reply.response, reply.data, request);
  probeRawUploadSupportIfNeeded(agentURL);
  co_return co_await decodeResponse<DrevanKit::ChatResponse>(std::move(reply.data));
}

QCoro::Task<DrevanWire::Conversation> APIClient::updateDraft(std::string agentURL, std::string conversationID,
                                                             std::string model) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/draft")), "PUT");
  setJSONBody(request, objectText("model", model));
  co_return co_await sendForConversation(*this, std::move(request));
}

QCoro::Task<void> APIClient::cancelConversation(std::string agentURL, std::string conversationID) const {
  auto request = commandRequest(*this, agentURL, conversationPath(conversationID, "/cancel"));
  co_await sendCommand(*this, std::move(request));
}

QCoro::Task<void> APIClient::retryConversation(std::string agentURL, std::string conversationID) const {
  auto request = commandRequest(*this, agentURL, conversationPath(conversationID, "/retry"));
  co_await sendCommand(*this, std::move(request));
}

QCoro::Task<DrevanWire::Conversation> APIClient::forkConversation(std::string agentURL, std::string conversationID,
                                                                  std::optional<std::string> messageID) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/fork")), "POST");
  setJSONBody(request, forkText(messageID));
  co_return co_await sendForConversation(*this, std::move(request));
}

QCoro::Task<void> APIClient::archiveConversation(std::string agentURL, std::string conversationID,
                                                 std::optional<double> timeoutSeconds) const {
  auto request =
      commandRequest(*this, agentURL, conversationPath(conversationID, "/archive"), QueryItems(), timeoutSeconds);
  co_await sendCommand(*this, std::move(request));
}

QCoro::Task<void> APIClient::unarchiveConversation(std::string agentURL, std::string conversationID) const {
  auto request = commandRequest(*this, agentURL, conversationPath(conversationID, "/unarchive"));
  co_await sendCommand(*this, std::move(request));
}

QCoro::Task<void> APIClient::registerConversationHook(std::string agentURL, std::string conversationID,
                                                      std::string hookURL) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/hooks")), "POST");
  setJSONBody(request, objectText("url", hookURL));
  std::optional<std::string> note = "register hook " + conversationID;
  auto result = co_await send(request, std::move(note));
  checkStatus(result.response);
}

// ---- Queued messages and background jobs ----

QCoro::Task<void> APIClient::cancelQueuedMessage(std::string agentURL, std::string conversationID,
                                                 std::optional<std::string> queuedID) const {
  auto request = commandRequest(*this, agentURL, conversationPath(conversationID, "/cancel-queued"),
                                queuedID ? queryItem("queued_id", *queuedID) : QueryItems());
  co_await sendCommand(*this, std::move(request));
}

QCoro::Task<void> APIClient::sendQueuedMessage(std::string agentURL, std::string conversationID,
                                               std::string queuedID) const {
  auto request = makeRequest(
      APIClient::agentURL(agentURL, conversationPath(conversationID, "/send-queued"), queryItem("queued_id", queuedID)),
      "POST");
  auto reply = co_await send(request);
  validateResponse(reply.response, reply.data, request);
}

QCoro::Task<void> APIClient::retryQueuedMessage(std::string agentURL, std::string conversationID,
                                                std::string queuedID) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/retry-queued"),
                                                 queryItem("queued_id", queuedID)),
                             "POST");
  auto reply = co_await send(request);
  validateResponse(reply.response, reply.data, request);
}

QCoro::Task<std::vector<BackgroundJobInfo>> APIClient::fetchBackgroundJobs(std::string agentURL,
                                                                           std::string conversationID) const {
  auto request =
      makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/background-jobs")), "GET");
  auto reply = co_await send(request);
  checkStatus(reply.response);
  co_return co_await decodeResponse<std::vector<BackgroundJobInfo>>(std::move(reply.data));
}

QCoro::Task<void> APIClient::killBackgroundJob(std::string agentURL, std::string conversationID,
                                               std::string jobID) const {
  auto request = commandRequest(
      *this, agentURL, conversationPath(conversationID, "/background-jobs/" + PathSegment::encode(jobID) + "/kill"));
  co_await sendCommand(*this, std::move(request));
}

// ---- Settings and models ----

QCoro::Task<JSONValue::Object> APIClient::fetchConversationSettings(std::string agentURL,
                                                                    std::string conversationID) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/settings")), "GET");
  auto reply = co_await send(request);
  validateResponse(reply.response, reply.data, request);
  co_return co_await decodeResponse<JSONValue::Object>(std::move(reply.data));
}

QCoro::Task<void> APIClient::saveConversationSettings(std::string agentURL, std::string conversationID,
                                                      std::string profileName) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/settings")), "POST");
  setJSONBody(request, objectText("profile", profileName));
  auto reply = co_await send(request);
  validateResponse(reply.response, reply.data, request);
}

QCoro::Task<std::vector<DrevanProfile>> APIClient::fetchProfiles(std::string agentURL) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, "/api/profiles"), "GET");
  auto reply = co_await send(request);
  checkStatus(reply.response);
  co_return co_await decodeResponse<std::vector<DrevanProfile>>(std::move(reply.data));
}

QCoro::Task<void> APIClient::updateProfile(std::string agentURL, std::string profileName,
                                           JSONValue::Object body) const {
  std::string path = "/api/profiles/" + PathSegment::encode(profileName);
  std::string text = encodeJSONValue(JSONValue(std::move(body)));
  std::string method = "PUT";
  co_await sendJSONObject(std::move(agentURL), std::move(method), std::move(path), std::move(text));
}

QCoro::Task<void> APIClient::createProfile(std::string agentURL, std::string profileName,
                                           JSONValue::Object body) const {
  body.insert_or_assign("name", JSONValue(std::move(profileName)));
  std::string text = encodeJSONValue(JSONValue(std::move(body)));
  std::string method = "POST";
  std::string path = "/api/profiles";
  co_await sendJSONObject(std::move(agentURL), std::move(method), std::move(path), std::move(text));
}

QCoro::Task<std::vector<DrevanWire::DrevanModelInfo>> APIClient::fetchModels(std::string agentURL) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, "/api/models"), "GET");
  auto reply = co_await send(request);
  checkStatus(reply.response);
  auto models = co_await decodeResponse<std::vector<DrevanWire::DrevanModelInfo>>(std::move(reply.data));
  storeModelCatalog(models, agentURL, net_->platform.standardDefaults());
  co_return models;
}

QCoro::Task<std::optional<std::string>> APIClient::fetchHomeDirectory(std::string agentURL) const {
  std::optional<std::string> path;
  try {
    auto listing = co_await listDirectory(agentURL, std::nullopt, std::nullopt);
    path = std::move(listing.path);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "fetchHomeDirectory");
    co_return std::nullopt;
  }
  if (!path || path->empty()) co_return std::nullopt;
  storeHomeDirectory(path, agentURL, net_->platform.standardDefaults());
  co_return path;
}

QCoro::Task<std::optional<bool>> APIClient::hostLacksThinkingLevels(std::string agentURL) const {
  std::optional<std::vector<std::string>> capabilities;
  try {
    auto version = co_await fetchAgentVersion(agentURL);
    capabilities = std::move(version.capabilities);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "hostLacksThinkingLevels");
    co_return std::nullopt;
  }
  if (!capabilities) co_return std::nullopt;
  const bool supported =
      std::find(capabilities->begin(), capabilities->end(), "thinking-levels") != capabilities->end();
  co_return !supported;
}

// ---- Lists, search, working directory, transcription ----

QCoro::Task<std::vector<DrevanWire::ConversationWithState>> APIClient::fetchConversationList(
    std::string agentURL) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, "/api/conversations"), "GET");
  auto reply = co_await send(request);
  checkStatus(reply.response);
  probeRawUploadSupportIfNeeded(agentURL);
  co_return co_await decodeResponse<std::vector<DrevanWire::ConversationWithState>>(std::move(reply.data));
}

QCoro::Task<std::vector<DrevanWire::ConversationSearchHit>> APIClient::searchConversations(
    std::string agentURL, std::string query, int limit, std::optional<double> timeoutSeconds) const {
  auto request =
      makeRequest(APIClient::agentURL(agentURL, "/api/conversations/search", searchQuery(query, limit)), "GET");
  if (timeoutSeconds) request.timeoutInterval = *timeoutSeconds;
  auto reply = co_await send(request);
  checkStatus(reply.response);
  co_return co_await decodeResponse<std::vector<DrevanWire::ConversationSearchHit>>(std::move(reply.data));
}

QCoro::Task<std::optional<bool>> APIClient::validateWorkingDirectory(std::string agentURL, std::string path) const {
  try {
    auto request = makeRequest(APIClient::agentURL(agentURL, "/api/validate-cwd", queryItem("path", path)), "GET");
    auto reply = co_await send(request);
    if (!isSuccess(reply.response)) co_return std::nullopt;
    const auto answer = co_await decodeResponse<ValidateCwdResponse>(std::move(reply.data));
    co_return answer.valid;
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "validateWorkingDirectory");
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<DrevanWire::DrevanInitData::Transcription>> APIClient::probeTranscription(
    std::string agentURL) const {
  try {
    auto request = makeRequest(APIClient::agentURL(agentURL, "/"), "GET");
    request.timeoutInterval = 8;
    std::optional<std::string> note = std::string("transcription probe");
    auto reply = co_await send(request, std::move(note));
    if (!reply.response.isHttp || reply.response.statusCode != 200) co_return std::nullopt;
    const std::string page = platform::repairedUtf8(std::string_view(reply.data.constData(), reply.data.size()));
    co_return DrevanWire::DrevanInitData::transcriptionAvailability(page);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "probeTranscription");
    co_return std::nullopt;
  }
}

APIClient::QueryItems APIClient::gitDiffFilesQuery(std::string cwd, std::optional<std::string> to,
                                                   const std::optional<std::string>& conversationID) {
  QueryItems query = queryItem("cwd", std::move(cwd));
  if (to) query.push_back(URLQueryItem{"to", std::move(*to)});
  appendConversationIDQueryItem(query, conversationID);
  return query;
}

bool APIClient::isNullReply(const QByteArray& body) {
  return platform::trimmed(std::string_view(body.constData(), static_cast<std::size_t>(body.size()))) == "null";
}

// ---- Rename, tags, lookup by slug ----

QCoro::Task<std::string> APIClient::renameConversation(std::string agentURL, std::string conversationID,
                                                       std::string slug) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/rename")), "POST");
  setJSONBody(request, objectText("slug", slug));
  auto reply = co_await send(request);
  if (reply.response.isHttp && (reply.response.statusCode == 404 || reply.response.statusCode == 405)) {
    throw APIError::drevanEndpointMissing("conversation rename");
  }
  checkStatus(reply.response);
  // The agent may have made the slug URL-safe or unique; anything but a non-empty "slug" text keeps the request's.
  if (auto parsed = platform::tryParseJson(std::string_view(reply.data.constData(), reply.data.size()));
      parsed && parsed->is_object()) {
    if (const auto* inForce = parsed->as_object().if_contains("slug");
        inForce && inForce->is_string() && !inForce->as_string().empty()) {
      co_return std::string(inForce->as_string());
    }
  }
  co_return slug;
}

QCoro::Task<DrevanWire::Conversation> APIClient::setConversationTags(std::string agentURL, std::string conversationID,
                                                                     std::vector<std::string> tags) const {
  auto request = makeRequest(APIClient::agentURL(agentURL, conversationPath(conversationID, "/tags")), "POST");
  setJSONBody(request, tagsText(tags));
  co_return co_await sendForConversation(*this, std::move(request));
}

QCoro::Task<DrevanWire::Conversation> APIClient::resolveConversationSlug(std::string agentURL, std::string slug) const {
  auto request =
      makeRequest(APIClient::agentURL(agentURL, "/api/conversation-by-slug/" + PathSegment::encode(slug)), "GET");
  std::optional<std::string> note = "resolve-conv " + slug;
  auto reply = co_await send(request, std::move(note));
  if (reply.response.isHttp && (reply.response.statusCode == 404 || reply.response.statusCode == 405)) {
    throw APIError::drevanEndpointMissing("conversation by slug");
  }
  checkStatus(reply.response);
  co_return co_await decodeResponse<DrevanWire::Conversation>(std::move(reply.data));
}

}  // namespace orvek
