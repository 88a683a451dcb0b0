#include "App/Networking/API/APIClient.h"

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/CommandLine.h"
#include "App/Networking/API/JSONValue.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/API/UsageRecords.h"
#include "App/Networking/API/MultipartForm.h"
#include "DrevanWire/ChatRequest.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

using DrevanKit::APIError;
using platform::UrlRequest;

namespace {

std::string_view bytesOf(const QByteArray& data) {
  return std::string_view(data.constData(), static_cast<std::size_t>(data.size()));
}

template <class T>
T decodeNow(const QByteArray& data) {
  return DrevanWire::APIWireDecoding::decode<T>(bytesOf(data));
}

// An agent older than an endpoint answers 404 or 405 to it: that is reported as the feature it lacks, so the user
// is told to upgrade the agent rather than shown a bare status.
void checkNewerEndpointStatus(const platform::UrlResponse& response, const std::string& feature) {
  if (response.isHttp && (response.statusCode == 404 || response.statusCode == 405)) {
    throw APIError::drevanEndpointMissing(feature);
  }
  APIClient::checkStatus(response);
}

}  // namespace

// MARK: - Version and upgrade

QCoro::Task<DrevanWire::DrevanVersion> APIClient::fetchAgentVersion(std::string agentBaseURL) const {
  auto request = makeRequest(agentURL(agentBaseURL, "/version"));
  request.timeoutInterval = 4.0;
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
  co_return co_await decodeResponse<DrevanWire::DrevanVersion>(reply.data);
}

QCoro::Task<DrevanVersionInfo> APIClient::checkAgentVersion(std::string agentBaseURL, bool refresh) const {
  QueryItems query;
  if (refresh) query.push_back({"refresh", "true"});
  auto reply = co_await send(makeRequest(agentURL(agentBaseURL, "/version-check", query)));
  checkStatus(reply.response);
  co_return decodeNow<DrevanVersionInfo>(reply.data);
}

QCoro::Task<void> APIClient::upgradeAgent(std::string agentBaseURL, bool restart) const {
  QueryItems query;
  if (restart) query.push_back({"restart", "true"});
  auto request = makeRequest(agentURL(agentBaseURL, "/upgrade", query), "POST");
  request.setHeader("X-Drevan-Request", "1");
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
}

QCoro::Task<std::vector<DrevanCommitInfo>> APIClient::fetchVersionChangelog(std::string agentBaseURL,
                                                                            std::string current,
                                                                            std::string latest) const {
  QueryItems query;
  query.push_back({"current", std::move(current)});
  query.push_back({"latest", std::move(latest)});
  auto reply = co_await send(makeRequest(agentURL(agentBaseURL, "/version-changelog", query)));
  checkNewerEndpointStatus(reply.response, "the version changelog");
  co_return decodeNow<std::vector<DrevanCommitInfo>>(reply.data);
}

QCoro::Task<DrevanHeadlessUpgradeResult> APIClient::upgradeHeadlessShell(std::string agentBaseURL) const {
  auto request = makeRequest(agentURL(agentBaseURL, "/upgrade-headless-shell"), "POST");
  request.setHeader("X-Drevan-Request", "1");
  request.timeoutInterval = 120.0;
  auto reply = co_await send(std::move(request));
  checkNewerEndpointStatus(reply.response, "headless shell upgrades");
  try {
    co_return decodeNow<DrevanHeadlessUpgradeResult>(reply.data);
  } catch (const platform::JsonError&) {
    // The upgrade was accepted; an agent that says nothing more (204, or a plain text) reports success.
    DrevanHeadlessUpgradeResult ok;
    ok.status = "ok";
    co_return ok;
  }
}

QCoro::Task<std::map<std::string, std::string>> APIClient::fetchAgentSettings(std::string agentBaseURL) const {
  auto reply = co_await send(makeRequest(agentURL(agentBaseURL, "/settings")));
  checkStatus(reply.response);
  try {
    co_return decodeNow<std::map<std::string, std::string>>(reply.data);
  } catch (const platform::JsonError&) {
    co_return std::map<std::string, std::string>{};
  }
}

QCoro::Task<DrevanServerInstallResult> APIClient::installDrevan(std::string vmName) const {
  // The name must be a host label before a command is composed, and still goes in as one quoted word.
  const std::string line = "drevan install " + CommandLine::quoted(CommandLine::vmName(vmName));
  const QByteArray data = co_await exec(line);
  auto result = decodeNow<DrevanServerInstallResult>(data);
  if (result.error && !result.error->empty()) {
    throw APIError::serverMessage(result.message ? *result.message : *result.error);
  }
  co_return result;
}

// MARK: - Files and directories

QCoro::Task<ListDirectoryResponse> APIClient::listDirectory(std::string agentBaseURL, std::optional<std::string> path,
                                                            std::optional<std::string> conversationID) const {
  QueryItems query;
  if (path && !path->empty()) query.push_back({"path", *path});
  appendConversationIDQueryItem(query, conversationID);
  auto reply = co_await send(makeRequest(agentURL(agentBaseURL, "/api/list-directory", query)));
  checkStatus(reply.response);
  co_return co_await decodeResponse<ListDirectoryResponse>(reply.data);
}

QCoro::Task<std::string> APIClient::readPath(std::string agentBaseURL, std::string path) const {
  QueryItems query;
  query.push_back({"path", path});
  // The URL builder joins the base and "/api/read" with exactly one "/" whatever the base ends with.
  auto reply = co_await send(makeRequest(agentURL(agentBaseURL, "/api/read", query)));
  checkStatus(reply.response);
  if (!platform::isValidUtf8(bytesOf(reply.data))) throw FileNotTextError(std::move(path));
  co_return std::string(bytesOf(reply.data));
}

QCoro::Task<void> APIClient::writeFile(std::string agentBaseURL, std::string path, std::string content) const {
  auto request = makeRequest(agentURL(agentBaseURL, "/api/write-file"), "POST");
  boost::json::object body;
  body["path"] = path;
  body["content"] = content;
  setJSONBody(request, boost::json::serialize(body));
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
}

QCoro::Task<UserAgentsMdResponse> APIClient::fetchUserAgentsMd(std::string agentBaseURL) const {
  auto reply = co_await send(makeRequest(agentURL(agentBaseURL, "/api/user-agents-md")));
  checkStatus(reply.response);
  co_return decodeNow<UserAgentsMdResponse>(reply.data);
}

// MARK: - Uploads

namespace {

constexpr double kUploadTimeout = 120.0;
constexpr double kRecordingTimeout = 600.0;

QCoro::Task<std::string> storedPath(const Net::DataResult& reply) {
  APIClient::checkUploadResponse(reply.response, reply.data);
  auto stored = co_await APIClient::decodeResponse<DrevanUploadResponse>(reply.data);
  co_return std::move(stored.path);
}

}  // namespace

QCoro::Task<std::string> APIClient::uploadRaw(std::string agentBaseURL, std::string fileName,
                                              std::string contentType, QByteArray bytes) const {
  QueryItems query;
  query.push_back({"filename", std::move(fileName)});
  auto request = makeRequest(agentURL(agentBaseURL, "/api/upload/raw", query), "POST");
  request.setHeader("Content-Type", MultipartForm::headerValueText(contentType));
  request.timeoutInterval = kUploadTimeout;
  auto reply = co_await Net::upload(net_, std::move(request), std::move(bytes));
  co_return co_await storedPath(reply);
}

QCoro::Task<std::string> APIClient::uploadMultipart(std::string agentBaseURL, std::string fileName,
                                                    std::string contentType, QByteArray bytes) const {
  auto request = makeRequest(agentURL(agentBaseURL, "/api/upload"), "POST");
  const std::string boundary = MultipartForm::newBoundary();
  request.setHeader("Content-Type", MultipartForm::contentType(boundary));
  request.timeoutInterval = kUploadTimeout;
  QByteArray body;
  const auto headerSize = fileName.size() + contentType.size() + 4 * boundary.size() + 160;
  body.reserve(bytes.size() + static_cast<qsizetype>(headerSize));
  MultipartForm::appendFilePart(body, boundary, "file", fileName, contentType, bytes);
  MultipartForm::appendClosing(body, boundary);
  bytes.clear();  // the form holds the only copy from here on
  auto reply = co_await Net::upload(net_, std::move(request), std::move(body));
  co_return co_await storedPath(reply);
}

QCoro::Task<std::string> APIClient::uploadRecording(std::string agentBaseURL, std::string fileName,
                                                    std::string contentType, std::string filePath) const {
  QueryItems query;
  query.push_back({"filename", std::move(fileName)});
  auto request = makeRequest(agentURL(agentBaseURL, "/api/upload/raw", query), "POST");
  request.setHeader("Content-Type", MultipartForm::headerValueText(contentType));
  request.timeoutInterval = kRecordingTimeout;
  Net::CallOptions options;
  options.note = "recording";
  auto reply = co_await Net::uploadFile(net_, std::move(request), std::move(filePath), std::move(options));
  if (reply.response.isHttp && (reply.response.statusCode == 404 || reply.response.statusCode == 405)) {
    throw APIError::serverMessage(recordingUnsupportedMessage);
  }
  co_return co_await storedPath(reply);
}

// MARK: - Model costs and subagent usage

std::string APIClient::modelCostsBody(const std::vector<ModelCostQuery>& query) {
  boost::json::array models;
  models.reserve(query.size());
  for (const auto& q : query) {
    boost::json::object model;
    model["model"] = q.model;
    if (q.url && !q.url->empty()) model["url"] = *q.url;
    models.push_back(std::move(model));
  }
  boost::json::object body;
  body["models"] = std::move(models);
  return boost::json::serialize(body);
}

QCoro::Task<QByteArray> APIClient::fetchModelCostsReply(std::string agentBaseURL,
                                                        std::vector<ModelCostQuery> query) const {
  auto request = makeRequest(agentURL(agentBaseURL, "/api/model-costs"), "POST");
  request.setHeader("X-Drevan-Request", "1");
  setJSONBody(request, modelCostsBody(query));
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
  co_return std::move(reply.data);
}

QCoro::Task<QByteArray> APIClient::fetchSubagentUsageReply(std::string agentBaseURL,
                                                           std::string conversationID) const {
  const std::string path = "/api/conversation/" + PathSegment::encode(conversationID) + "/subagent-usage";
  auto request = makeRequest(agentURL(agentBaseURL, path));
  request.setHeader("X-Drevan-Request", "1");
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
  co_return std::move(reply.data);
}

QCoro::Task<ModelCostsResponse> APIClient::fetchModelCosts(std::string agentBaseURL,
                                                           std::vector<ModelCostQuery> query) const {
  auto body = co_await fetchModelCostsReply(std::move(agentBaseURL), std::move(query));
  co_return co_await decodeResponse<ModelCostsResponse>(std::move(body));
}

QCoro::Task<SubagentUsage> APIClient::fetchSubagentUsage(std::string agentBaseURL, std::string conversationID) const {
  auto body = co_await fetchSubagentUsageReply(std::move(agentBaseURL), std::move(conversationID));
  co_return co_await decodeResponse<SubagentUsage>(std::move(body));
}

// MARK: - MCP app proxies

std::string APIClient::mcpToolCallBody(const std::string& toolName, const JSONValue& arguments) {
  // Keys in sorted order, so the body always begins with "arguments" (JSONValue objects keep their keys sorted), and
  // slashes written as they are.
  boost::json::object body;
  body["arguments"] = toJson(arguments);
  body["tool"] = toolName;
  return boost::json::serialize(body);
}

QCoro::Task<QByteArray> APIClient::mcpProxyReply(std::string agentBaseURL, std::string serverName,
                                                 std::string endpoint, QueryItems query,
                                                 std::optional<std::string> jsonBody, std::string conversationID,
                                                 std::string serverID, std::string note) const {
  // The name is one path segment: a "/" or ".." in it cannot reach another endpoint of the agent.
  const std::string path = "/api/mcp/servers/" + PathSegment::encode(serverName) + "/" + endpoint;
  auto request = makeRequest(agentURL(agentBaseURL, path, query), jsonBody ? "POST" : "GET");
  request.setHeader("X-Drevan-Conversation-Id", MultipartForm::headerValueText(conversationID));
  request.setHeader("X-Drevan-Mcp-App-Server", MultipartForm::headerValueText(serverID));
  if (jsonBody) setJSONBody(request, std::move(*jsonBody));
  auto reply = co_await send(std::move(request), std::move(note));
  checkMcpAppResponse(reply.response, reply.data);
  co_return std::move(reply.data);
}

}  // namespace orvek
