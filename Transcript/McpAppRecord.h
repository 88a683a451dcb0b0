#pragma once

// The MCP app that a tool message carries: which server, which UI resource, which tool with which arguments, and
// the tool's result. The agent stores it as JSON text in the message's user data.
//
// This header pulls in Boost.JSON; include it from .cpp files.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace orvek {

struct McpAppRecord {
  std::string server;
  std::string serverID;
  std::string resource;
  boost::json::value tool;       // always an object
  std::string toolName;          // the tool object's "name" when it is a string, else empty
  boost::json::value arguments;  // the top-level "arguments"
  boost::json::value result;     // the tool's result as the server returned it

  McpAppRecord() = default;
  McpAppRecord(std::string server, std::string serverID, std::string resource, boost::json::value tool,
               boost::json::value arguments, boost::json::value result);

  // The record in a user-data text, or nothing when the text is absent, not JSON, not an object, or lacks a
  // non-empty "server", a non-empty "resource" or an object "tool".
  static std::optional<McpAppRecord> parse(const std::optional<std::string>& text);

  // server + "." + toolName: the label of the app wherever it is named.
  std::string qualifiedName() const { return server + "." + toolName; }

  friend bool operator==(const McpAppRecord&, const McpAppRecord&) = default;
};

}  // namespace orvek
