#pragma once

// The voice assistant's tools for one session: the catalog (core tools, then enable_tool and the long-tail tools),
// which of them are offered now, their JSON list for the session configuration, and dispatch of the model's calls.
// Main thread only. A session makes one registry with `make` and keeps the shared pointer; the tools' own closures
// hold it weakly.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <QCoroTask>

#include "App/VoiceTools/VoiceContext.h"
#include "App/VoiceTools/VoiceToolHandlers.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class McpAppContextCenter;

// The JSON schema of one tool parameter.
//
//   Prop::integer(10, 1, 50, "Max conversations.").jsonSchema()
//     // {"type":"integer","minimum":1,"maximum":50,"default":10,"description":"Max conversations."}
//   Prop::objectSchema({{"vm_name", Prop::string("VM hostname.")}}, {"vm_name"})
//     // {"type":"object","properties":{"vm_name":{...}},"additionalProperties":false,"required":["vm_name"]}
struct Prop {
  enum class Kind { string, stringOpt, integer, number, boolean, enumeration, stringArray, triFilter };

  Kind kind = Kind::string;
  std::string description;
  std::int64_t integerDefault = 0, integerMinimum = 0, integerMaximum = 0;  // integer
  double numberMinimum = 0, numberMaximum = 0;                              // number
  bool booleanDefault = false;                                              // boolean
  std::vector<std::string> values;                                          // enumeration
  std::string textDefault;                                                  // enumeration, triFilter

  static Prop string(std::string description);
  // The same schema as `string`; only the required list makes a parameter required.
  static Prop stringOpt(std::string description);
  static Prop integer(std::int64_t fallback, std::int64_t minimum, std::int64_t maximum, std::string description);
  static Prop number(double minimum, double maximum, std::string description);
  static Prop boolean(bool fallback, std::string description);
  static Prop enumProp(std::vector<std::string> values, std::string fallback, std::string description);
  static Prop stringArray(std::string description);
  // "any", "yes" or "no".
  static Prop triFilter(std::string fallback, std::string description);

  boost::json::object jsonSchema() const;
  // An object schema that forbids other members; "required" only when the list is not empty.
  static boost::json::object objectSchema(const std::vector<std::pair<std::string, Prop>>& properties,
                                          const std::vector<std::string>& required);
};

struct VoiceTool {
  enum class Category { core, longTail };

  std::string name;
  std::string description;
  boost::json::object parameters;  // the schema object
  Category category = Category::core;
  std::function<QCoro::Task<std::string>(VoiceToolHandlers::Arguments)> handler;
  std::string enableHint;  // enable_tool's one-line summary; empty for core tools
};

class VoiceToolRegistry : public std::enable_shared_from_this<VoiceToolRegistry> {
 public:
  // What the tools reach besides the session's context.
  struct Services {
    VoiceToolLog log;  // "tools", "sync", "search" lines for the voice debug log
    McpAppContextCenter* appContextNotes = nullptr;  // send_message's MCP notes; none pending when absent
    platform::UserDefaults* defaults = nullptr;  // where the voice settings live; required
    VoiceToolHandlers::VoiceToolAddresses addresses = VoiceToolHandlers::VoiceToolAddresses::build();
    VoiceToolHandlers::DocsFetch docsFetch;  // lookup_docs' GET; none: the tool answers that it cannot reach them
  };

  // Throws std::invalid_argument without the settings suite.
  static std::shared_ptr<VoiceToolRegistry> make(VoiceContext context, Services services);

  VoiceToolRegistry(const VoiceToolRegistry&) = delete;
  VoiceToolRegistry& operator=(const VoiceToolRegistry&) = delete;

  const std::vector<VoiceTool>& catalog() const { return catalog_; }
  std::vector<const VoiceTool*> activeTools() const;
  std::vector<const VoiceTool*> longTailTools() const;
  // One {"type":"function", name, description, parameters} object per active tool.
  boost::json::array toolsJSON() const;
  // Runs the named tool; unknown and locked names answer their error object without running anything.
  QCoro::Task<std::string> call(std::string name, VoiceToolHandlers::Arguments arguments);
  // Unlocks a long-tail tool (nothing for core or unknown names); the first unlock calls onToolsChanged.
  const VoiceTool* enable(const std::string& name);
  const std::set<std::string>& enabledLongTail() const { return enabledLongTail_; }

  std::function<void()> onToolsChanged;
  std::function<void(double)> onSpeedChanged;

 private:
  VoiceToolRegistry(VoiceContext context, Services services);
  void build();
  // The 16 core tools in catalog order.
  std::vector<VoiceTool> coreCatalog();
  // enable_tool, then the 13 long-tail tools.
  std::vector<VoiceTool> longTailCatalog();

  VoiceContext context_;
  Services services_;
  std::shared_ptr<McpAppContextCenter> ownNotes_;  // when the services bring none
  std::vector<VoiceTool> catalog_;
  std::map<std::string, std::size_t> byName_;
  std::set<std::string> enabledLongTail_;
};

}  // namespace orvek
