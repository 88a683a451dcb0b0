#include "App/Networking/API/APIClient.h"

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/CommandLine.h"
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

}  // namespace orvek
