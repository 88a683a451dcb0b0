#pragma once

// Asks a conversation's agent to compact it: the agent distils the conversation into a new generation that carries
// on from a summary. The reply is checked and dropped (the change reaches the app through the event stream).
//
//   co_await compactConversation(*api, agentURL, conversationID);   // throws when the agent refuses

#include <QCoroTask>

#include <string>

namespace orvek {

class APIClient;

// POST "/api/conversations/distill-new-generation" with the conversation, the method "compact" and no
// instructions, model or folder. Throws on a bad agent URL, a transport failure, a status outside 200-299 and a
// reply that does not decode.
QCoro::Task<void> compactConversation(APIClient& api, std::string agentURL, std::string conversationID);

}  // namespace orvek
