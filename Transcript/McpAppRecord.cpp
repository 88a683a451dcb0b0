/*
 * Turns the JSON text stored with a tool message into a record of its MCP app, and reads the
 * result's text back out. parse checks the required members first, then gives the optional ones
 * their defaults and copies the parts out of the parsed tree. The constructor derives the tool's
 * name from the tool object, so the two agree when a record is built.
 */
#include "Transcript/McpAppRecord.h"

#include <utility>

#include "AppCore/Mcp/McpAppText.h"

namespace orvek {

namespace {

std::string nameOf(const McpJSON& tool) {
  const McpJSON* name = tool["name"];
  return name != nullptr && name->stringValue() ? *name->stringValue() : std::string();
}

const std::string* nonEmptyString(const McpJSON& object, std::string_view key) {
  const McpJSON* value = object[key];
  if (value == nullptr || value->stringValue() == nullptr || value->stringValue()->empty()) return nullptr;
  return value->stringValue();
}

}  // namespace

// toolName is read from this->tool because the parameter of that name has already been moved from.
// This relies on tool being declared before toolName, since members initialize in declaration
// order.
McpAppRecord::McpAppRecord(std::string server, std::string serverID, std::string resource, McpJSON tool,
                           McpJSON arguments, McpJSON result)
    : server(std::move(server)),
      serverID(std::move(serverID)),
      resource(std::move(resource)),
      tool(std::move(tool)),
      toolName(nameOf(this->tool)),
      arguments(std::move(arguments)),
      result(std::move(result)) {}

std::optional<McpAppRecord> McpAppRecord::parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = McpJSON::parse(*text);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const McpJSON& object = *parsed;
  const std::string* server = nonEmptyString(object, "server");
  const std::string* resource = nonEmptyString(object, "resource");
  if (server == nullptr || resource == nullptr) return std::nullopt;
  const McpJSON* tool = object["tool"];
  if (tool == nullptr || !tool->isObject()) return std::nullopt;

  std::string serverID;
  // A server_id that is missing or not a string leaves the ID empty and does not reject the
  // record.
  if (const McpJSON* id = object["server_id"]; id != nullptr && id->stringValue()) serverID = *id->stringValue();
  McpJSON arguments(McpJSON::Object{});
  if (const McpJSON* args = object["arguments"]) arguments = args->isObject() ? *args : McpJSON();
  McpJSON result(McpJSON::Object{});
  if (const McpJSON* r = object["result"]) result = *r;
  return McpAppRecord(*server, std::move(serverID), *resource, *tool, std::move(arguments), std::move(result));
}

std::string McpAppRecord::resultText() const {
  if (!result.isObject()) return {};
  return McpAppText::text(result["content"], nullptr);
}

}  // namespace orvek
