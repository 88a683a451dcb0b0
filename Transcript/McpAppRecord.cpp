#include "Transcript/McpAppRecord.h"

#include <utility>

#include "Platform/Json.h"

namespace orvek {

namespace {

std::string nameOf(const boost::json::value& tool) {
  if (const auto* object = tool.if_object()) {
    if (const auto* name = object->if_contains("name"); name != nullptr && name->is_string()) {
      return std::string(name->get_string());
    }
  }
  return {};
}

const std::string* nonEmptyString(const boost::json::object& object, std::string_view key, std::string& storage) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string() || value->get_string().empty()) return nullptr;
  storage = std::string(value->get_string());
  return &storage;
}

}  // namespace

McpAppRecord::McpAppRecord(std::string server, std::string serverID, std::string resource, boost::json::value tool,
                           boost::json::value arguments, boost::json::value result)
    : server(std::move(server)),
      serverID(std::move(serverID)),
      resource(std::move(resource)),
      tool(std::move(tool)),
      toolName(nameOf(this->tool)),
      arguments(std::move(arguments)),
      result(std::move(result)) {}

std::optional<McpAppRecord> McpAppRecord::parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = platform::tryParseJson(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = parsed->get_object();
  std::string server;
  std::string resource;
  if (nonEmptyString(object, "server", server) == nullptr) return std::nullopt;
  if (nonEmptyString(object, "resource", resource) == nullptr) return std::nullopt;
  const auto* tool = object.if_contains("tool");
  if (tool == nullptr || !tool->is_object()) return std::nullopt;

  std::string serverID;
  if (const auto* id = object.if_contains("server_id"); id != nullptr && id->is_string()) {
    serverID = std::string(id->get_string());
  }
  boost::json::value arguments = boost::json::object();
  if (const auto* args = object.if_contains("arguments")) {
    arguments = args->is_object() ? *args : boost::json::value(nullptr);
  }
  boost::json::value result = boost::json::object();
  if (const auto* r = object.if_contains("result")) result = *r;
  return McpAppRecord(std::move(server), std::move(serverID), std::move(resource), *tool, std::move(arguments),
                      std::move(result));
}

}  // namespace orvek
