/*
 * Sends one chat turn and keeps the context notes from getting lost on the way. They are taken
 * from the center just before the body is encoded, then handed to restoreUnaccepted whether
 * encoding, sending or the status check fails or the turn goes through.
 */
#include "App/Conversation/AgentChatPost.h"

#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/PathSegment.h"

namespace orvek {

QCoro::Task<QByteArray> postChatWithAppContext(const APIClient& api, McpAppContextCenter& center,
                                              std::string agentURL, std::string conversationID,
                                              DrevanWire::ChatRequest body) {
  // Encoding the id and building the URL can throw, so both come before the take, while there is
  // nothing to give back yet.
  const auto path = "/api/conversation/" + PathSegment::encode(conversationID) + "/chat";
  auto request = api.makeRequest(APIClient::agentURL(agentURL, path), "POST");

  const std::string key = appContextConversationKey(agentURL, conversationID);
  const auto taken = center.take(key);
  body.appContext = taken.contexts();
  try {
    APIClient::setJSONBody(request, DrevanWire::encodeChatRequest(body));
  } catch (...) {
    center.restoreUnaccepted(key, taken, std::nullopt);
    throw;
  }
  Net::DataResult reply;
  try {
    reply = co_await api.send(request);
  } catch (...) {
    center.restoreUnaccepted(key, taken, std::nullopt);
    throw;
  }
  const auto accepted = reply.response.header("X-Drevan-App-Context");
  const auto acceptedView = accepted ? std::optional<std::string_view>(*accepted) : std::nullopt;
  try {
    APIClient::validateResponse(reply.response, reply.data, request);
  } catch (...) {
    // An error reply can still name accepted notes, so the header is read before the status check
    // and passed on here too.
    center.restoreUnaccepted(key, taken, acceptedView);
    throw;
  }
  api.probeRawUploadSupportIfNeeded(agentURL);
  center.restoreUnaccepted(key, taken, acceptedView);
  co_return std::move(reply.data);
}

}  // namespace orvek
