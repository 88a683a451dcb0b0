#pragma once

// The MCP app that a tool message carries: which server, which UI resource, which tool with which arguments, and
// the tool's result. The agent stores it as JSON text in the message's user data.

#include <optional>
#include <string>
#include <string_view>

#include "AppCore/Mcp/McpJSON.h"

namespace orvek {

struct McpAppRecord {
  std::string server;
  std::string serverID;
  std::string resource;
  McpJSON tool;           // always an object
  std::string toolName;   // the tool object's "name" when it is a string, else empty
  McpJSON arguments;      // the top-level "arguments": an object, {} when absent, null for any other value
  McpJSON result;         // the tool's result as the server returned it; {} when absent

  McpAppRecord() = default;
  McpAppRecord(std::string server, std::string serverID, std::string resource, McpJSON tool, McpJSON arguments,
               McpJSON result);

  // The record in a user-data text, or nothing when the text is absent, not JSON, not an object, or lacks a
  // non-empty "server", a non-empty "resource" or an object "tool".
  static std::optional<McpAppRecord> parse(const std::optional<std::string>& text);

  // server + "." + toolName: the label of the app wherever it is named.
  std::string qualifiedName() const { return server + "." + toolName; }
  // The text of the result's "content" (text blocks only); "" when the result is no object.
  std::string resultText() const;

  friend bool operator==(const McpAppRecord&, const McpAppRecord&) = default;
};

}  // namespace orvek
