/*
 * Builds one POST, sends it and lets a refused status or an undecodable body reach the awaiting
 * caller as an exception.
 */
#include "App/Conversation/ConversationCompaction.h"

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/ReplyRecords.h"

namespace orvek {

QCoro::Task<void> compactConversation(APIClient& api, std::string agentURL, std::string conversationID) {
  auto request = api.makeRequest(APIClient::agentURL(agentURL, "/api/conversations/distill-new-generation"), "POST");
  APIClient::setJSONBody(request, encodeDistillNewGenerationBody({std::move(conversationID), {}, {}, "compact", ""}));
  auto reply = co_await api.send(request);
  // Checked before the body is decoded, so a refusal is reported by its status, not as a decoding
  // error.
  APIClient::checkStatus(reply.response);
  (void)co_await APIClient::decodeResponse<DistillNewGenerationResponse>(std::move(reply.data));
}

}  // namespace orvek
