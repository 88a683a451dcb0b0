#pragma once

// One chat turn posted to a conversation on its agent, carrying the MCP app context notes pending for it.
//
// The notes of the conversation (key: agent URL + "|" + conversation id) are taken from the center and sent under
// "app_context"; whatever happens, the ones the agent did not accept (its reply header "X-Drevan-App-Context")
// go back, and a request that never got an answer puts them all back. The conversation id travels as one encoded
// path segment. The reply is checked with APIClient::validateResponse; the raw-upload probe of the agent starts
// once the agent accepted the turn. The accepted reply's body comes back for the caller to decode (as a
// DrevanKit::ChatResponse) by its own rule.

#include <string>

#include <QtCore/QByteArray>

#include <QCoroTask>

#include "DrevanWire/ChatRequest.h"

namespace orvek {

class APIClient;
class McpAppContextCenter;

// `body.appContext` is replaced by the taken notes. Throws the path segment's, URL builder's, transport and status
// errors.
QCoro::Task<QByteArray> postChatWithAppContext(const APIClient& api, McpAppContextCenter& center,
                                              std::string agentURL, std::string conversationID,
                                              DrevanWire::ChatRequest body);

}  // namespace orvek
