#pragma once

// The MCP proxy calls of APIClient, for the .cpp files that call them with the records of their replies. Pulls in Boost.JSON: include it from .cpp files only.

#include <string>
#include <utility>

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/JSONValue.h"

namespace orvek {

template <class McpAppResource>
QCoro::Task<McpAppResource> APIClient::fetchMcpAppResource(std::string agentBaseURL, std::string serverName,
                                                           std::string resourceURI, std::string conversationID,
                                                           std::string serverID) const {
  QueryItems query{{"uri", std::move(resourceURI)}};
  std::string note = "mcp app " + serverName;
  auto body = co_await mcpProxyReply(std::move(agentBaseURL), std::move(serverName), "app", std::move(query),
                                     std::nullopt, std::move(conversationID), std::move(serverID), std::move(note));
  co_return DrevanWire::APIWireDecoding::decode<McpAppResource>(
      std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

namespace detail {

// The reply of a proxied tool call or resource read; one that does not decode names the server.
template <class McpJSON>
McpJSON decodeMcpReply(const QByteArray& body, const std::string& serverName) {
  try {
    return DrevanWire::APIWireDecoding::decode<McpJSON>(
        std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  } catch (const platform::JsonError&) {
    throw DrevanKit::APIError::serverMessage("Bad response from " + serverName);
  }
}

}  // namespace detail

template <class McpJSON>
QCoro::Task<McpJSON> APIClient::callMcpAppTool(std::string agentBaseURL, std::string serverName, std::string toolName,
                                               JSONValue arguments, std::string conversationID,
                                               std::string serverID) const {
  std::string json = mcpToolCallBody(toolName, arguments);
  std::string note = "mcp app-call " + serverName + "." + toolName;
  auto body = co_await mcpProxyReply(std::move(agentBaseURL), serverName, "app-call", {}, std::move(json),
                                     std::move(conversationID), std::move(serverID), std::move(note));
  co_return detail::decodeMcpReply<McpJSON>(body, serverName);
}

template <class McpJSON>
QCoro::Task<McpJSON> APIClient::readMcpResource(std::string agentBaseURL, std::string serverName,
                                                std::string resourceURI, std::string conversationID,
                                                std::string serverID) const {
  QueryItems query{{"uri", std::move(resourceURI)}};
  std::string note = "mcp resource " + serverName;
  auto body = co_await mcpProxyReply(std::move(agentBaseURL), serverName, "resource", std::move(query),
                                     std::nullopt, std::move(conversationID), std::move(serverID), std::move(note));
  co_return detail::decodeMcpReply<McpJSON>(body, serverName);
}

}  // namespace orvek
