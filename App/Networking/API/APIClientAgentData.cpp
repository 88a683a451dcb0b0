#include "App/Networking/API/APIClient.h"

#include <algorithm>

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/API/ReplyRecords.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek {

using DrevanKit::APIError;
using platform::UrlRequest;

namespace {

std::string jsonText(std::initializer_list<std::pair<const char*, const std::string*>> members) {
  boost::json::object o;
  for (const auto& [key, value] : members) o[key] = *value;
  return boost::json::serialize(o);
}

// A 404 whose body, trimmed, is exactly "not found": the agent's word for a missing file.
bool isNotFound(const QByteArray& body) {
  const std::string_view bytes(body.constData(), static_cast<std::size_t>(body.size()));
  return platform::trimmed(platform::repairedUtf8(bytes)) == std::string_view("not found");
}

}  // namespace

QCoro::Task<void> APIClient::saveAgentSettings(std::string agentBaseURL, std::string key, std::string value) const {
  auto request = makeRequest(agentURL(agentBaseURL, "/settings"), "POST");
  setJSONBody(request, jsonText({{"key", &key}, {"value", &value}}));
  request.setHeader("X-Drevan-Request", "1");
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
}

QCoro::Task<void> APIClient::uploadPushToken(std::string token, std::string platform, std::string environment,
                                             std::string bundleID) const {
  auto request = makeRequest(serviceURL("/api/push-tokens"), "POST");
  setJSONBody(request, jsonText({{"token", &token},
                                 {"platform", &platform},
                                 {"environment", &environment},
                                 {"bundle_id", &bundleID}}));
  auto reply = co_await send(std::move(request));
  if (!reply.response.isHttp) throw APIError::badStatus(0);
  checkStatus(reply.response);
}

QCoro::Task<std::vector<ConversationVMRecord>> APIClient::fetchWorkspace(std::string agentBaseURL) const {
  auto request = makeRequest(agentURL(agentBaseURL, "/api/workspace"));
  auto reply = co_await send(std::move(request));
  if (reply.response.isHttp && reply.response.statusCode == 404) co_return std::vector<ConversationVMRecord>{};
  checkStatus(reply.response);
  auto workspace = co_await decodeResponse<WorkspaceVMs>(reply.data);
  co_return workspace.vms.value_or(std::vector<ConversationVMRecord>{});
}

QCoro::Task<std::optional<std::vector<std::string>>> APIClient::fetchTerminals(std::string agentBaseURL,
                                                                               std::string conversationID) const {
  std::vector<DrevanTerminal> terminals;
  try {
    auto request = makeRequest(agentURL(agentBaseURL, "/api/terminals"));
    auto reply = co_await send(std::move(request));
    if (!isSuccess(reply.response)) co_return std::nullopt;
    terminals = co_await decodeResponse<std::vector<DrevanTerminal>>(reply.data);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "fetchTerminals");
    co_return std::nullopt;
  }
  co_return terminalIDs(terminals, conversationID);
}

QCoro::Task<bool> APIClient::deleteTerminal(std::string agentBaseURL, std::string terminalID) const {
  try {
    // The id is one path segment: a "/", "?" or ".." in it cannot reach another endpoint.
    auto segment = PathSegment::encoded(terminalID);
    if (!segment) co_return false;
    auto request = makeRequest(agentURL(agentBaseURL, "/api/terminals/" + *segment), "DELETE");
    auto reply = co_await send(std::move(request));
    const int status = reply.response.statusCode;
    co_return reply.response.isHttp && ((status >= 200 && status <= 299) || status == 404);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "deleteTerminal");
    co_return false;
  }
}

UrlRequest APIClient::execWebSocketRequest(const std::string& agentBaseURL, const std::string& path,
                                           const QueryItems& query) const {
  QUrl url = agentURL(agentBaseURL, path, query);
  url.setScheme(url.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
  if (!url.isValid()) throw APIError::badDrevanURL(agentBaseURL);
  // makeRequest applies the token rule to the ws/wss URL: ws:// carries it only to this machine.
  UrlRequest request = makeRequest(std::move(url));
  Net::stampClientHeaders(request, net_->identity);
  return request;
}

void APIClient::sortTerminalsByCreation(std::vector<DrevanTerminal>& terminals) {
  std::stable_sort(terminals.begin(), terminals.end(),
                   [](const DrevanTerminal& a, const DrevanTerminal& b) { return a.createdAt < b.createdAt; });
}

std::vector<std::string> APIClient::terminalIDs(const std::vector<DrevanTerminal>& terminals,
                                                const std::string& conversationID) {
  std::vector<DrevanTerminal> kept;
  for (const auto& t : terminals) {
    if (t.conversationID && *t.conversationID == conversationID) kept.push_back(t);
  }
  sortTerminalsByCreation(kept);
  std::vector<std::string> ids;
  ids.reserve(kept.size());
  for (auto& t : kept) ids.push_back(std::move(t.id));
  return ids;
}

QCoro::Task<std::optional<QByteArray>> APIClient::fetchGitReply(std::string agentBaseURL, std::string path,
                                                                QueryItems query, bool noneOn404) const {
  auto request = makeRequest(agentURL(agentBaseURL, path, query));
  auto reply = co_await send(std::move(request));
  if (noneOn404 && reply.response.isHttp && reply.response.statusCode == 404) co_return std::nullopt;
  checkStatus(reply.response);
  co_return std::move(reply.data);
}

QCoro::Task<std::optional<std::string>> APIClient::readFile(std::string agentBaseURL, std::string path) const {
  QueryItems query;
  query.push_back({"path", std::move(path)});
  auto request = makeRequest(agentURL(agentBaseURL, "/api/read-file", query));
  auto reply = co_await send(std::move(request));
  if (reply.response.isHttp && reply.response.statusCode == 404 && isNotFound(reply.data)) co_return std::nullopt;
  checkStatus(reply.response);
  // The JSON parser refuses bytes that are not UTF-8, so a binary reply is a decoding error, never "".
  auto file = DrevanWire::APIWireDecoding::decode<ReadFileResponse>(
      std::string_view(reply.data.constData(), static_cast<std::size_t>(reply.data.size())));
  co_return std::move(file.content);
}

}  // namespace orvek
