/*
 * Holds the catalogue of voice tools, describes it to the speech model as JSON function schemas
 * and runs the calls that come back. Prop values describe single parameters, and objectSchema
 * joins them into a tool's parameter schema. A registry is created through make, which fills the
 * catalogue and the name index before anyone can use it. Core tools are available at once, while a
 * long-tail tool must first pass through enable. The set of enabled names then decides both what
 * toolsJSON lists and what call accepts.
 */
#include "App/VoiceTools/VoiceToolRegistry.h"

#include <stdexcept>

#include <boost/json/serialize.hpp>

#include "App/Conversation/McpAppContextCenter.h"

namespace orvek {

// ---- Prop ----

namespace {

// Sets only what every kind shares. The factories fill in the fields their kind needs, and
// jsonSchema reads just those, selected by kind.
Prop makeProp(Prop::Kind kind, std::string description) {
  Prop p;
  p.kind = kind;
  p.description = std::move(description);
  return p;
}

}  // namespace

Prop Prop::string(std::string description) { return makeProp(Kind::string, std::move(description)); }

Prop Prop::stringOpt(std::string description) { return makeProp(Kind::stringOpt, std::move(description)); }

// The fallback comes first, then the bounds: integer(20, 1, 100, ...) yields minimum 1, maximum
// 100 and default 20. Nothing here checks that the fallback lies within the bounds, so the caller
// must see to it.
Prop Prop::integer(std::int64_t fallback, std::int64_t minimum, std::int64_t maximum, std::string description) {
  Prop p = makeProp(Kind::integer, std::move(description));
  p.integerDefault = fallback;
  p.integerMinimum = minimum;
  p.integerMaximum = maximum;
  return p;
}

Prop Prop::number(double minimum, double maximum, std::string description) {
  Prop p = makeProp(Kind::number, std::move(description));
  p.numberMinimum = minimum;
  p.numberMaximum = maximum;
  return p;
}

Prop Prop::boolean(bool fallback, std::string description) {
  Prop p = makeProp(Kind::boolean, std::move(description));
  p.booleanDefault = fallback;
  return p;
}

// The fallback should be one of the values; otherwise the schema would offer a default that its
// own enum forbids.
Prop Prop::enumProp(std::vector<std::string> values, std::string fallback, std::string description) {
  Prop p = makeProp(Kind::enumeration, std::move(description));
  p.values = std::move(values);
  p.textDefault = std::move(fallback);
  return p;
}

Prop Prop::stringArray(std::string description) { return makeProp(Kind::stringArray, std::move(description)); }

Prop Prop::triFilter(std::string fallback, std::string description) {
  Prop p = makeProp(Kind::triFilter, std::move(description));
  // These are the plain words that triFilterArg understands, so the two must change together.
  p.values = {"any", "yes", "no"};
  p.textDefault = std::move(fallback);
  return p;
}

boost::json::object Prop::jsonSchema() const {
  boost::json::object out;
  switch (kind) {
    case Kind::string:
    // An optional string has the same schema as a required one. What makes a parameter mandatory
    // is its name in the required list of objectSchema.
    case Kind::stringOpt:
      out["type"] = "string";
      break;
    case Kind::integer:
      out["type"] = "integer";
      out["minimum"] = integerMinimum;
      out["maximum"] = integerMaximum;
      out["default"] = integerDefault;
      break;
    case Kind::number:
      out["type"] = "number";
      out["minimum"] = numberMinimum;
      out["maximum"] = numberMaximum;
      break;
    case Kind::boolean:
      out["type"] = "boolean";
      out["default"] = booleanDefault;
      break;
    case Kind::enumeration:
    case Kind::triFilter: {
      out["type"] = "string";
      boost::json::array list;
      for (const auto& v : values) list.emplace_back(v);
      out["enum"] = std::move(list);
      out["default"] = textDefault;
      break;
    }
    case Kind::stringArray:
      out["type"] = "array";
      out["items"] = boost::json::object{{"type", "string"}};
      break;
  }
  out["description"] = description;
  return out;
}

boost::json::object Prop::objectSchema(const std::vector<std::pair<std::string, Prop>>& properties,
                                       const std::vector<std::string>& required) {
  boost::json::object members;
  // A name that appears twice keeps the later property, because the assignment replaces the
  // earlier one.
  for (const auto& [name, prop] : properties) members[name] = prop.jsonSchema();
  boost::json::object out;
  out["type"] = "object";
  out["properties"] = std::move(members);
  out["additionalProperties"] = false;
  // The key is left out when nothing is mandatory, instead of sending an empty list.
  if (!required.empty()) {
    boost::json::array list;
    for (const auto& name : required) list.emplace_back(name);
    out["required"] = std::move(list);
  }
  return out;
}

// ---- Registry ----

std::shared_ptr<VoiceToolRegistry> VoiceToolRegistry::make(VoiceContext context, Services services) {
  // Checked before anything is constructed, so a registry without settings never exists.
  if (!services.defaults) throw std::invalid_argument("VoiceToolRegistry: no settings suite");
  std::shared_ptr<VoiceToolRegistry> registry(new VoiceToolRegistry(std::move(context), std::move(services)));
  // Runs once the shared_ptr owns the object, because shared_from_this and weak_from_this have no
  // owner to refer to inside the constructor.
  registry->build();
  return registry;
}

VoiceToolRegistry::VoiceToolRegistry(VoiceContext context, Services services)
    : context_(std::move(context)), services_(std::move(services)) {
  // Tests the member, since the parameter has already been moved from. A private notes centre is
  // made only when the services bring none.
  if (!services_.appContextNotes) ownNotes_ = std::make_shared<McpAppContextCenter>();
}

void VoiceToolRegistry::build() {
  // Both containers are emptied together because byName_ holds positions in catalog_, which would
  // point at the wrong tools if only one were rebuilt.
  catalog_.clear();
  byName_.clear();
  std::set<std::string> seen;
  for (auto& tool : coreCatalog()) {
    // insert copies the name before the tool is moved away, so the set keeps a valid key.
    if (seen.insert(tool.name).second) catalog_.push_back(std::move(tool));  // the first tool of a name wins
  }
  for (auto& tool : longTailCatalog()) catalog_.push_back(std::move(tool));
  for (std::size_t i = 0; i < catalog_.size(); ++i) byName_.emplace(catalog_[i].name, i);
}

// The pointers lead into catalog_ and are valid only while the registry lives and build does not
// run again. Catalogue order is kept, so core tools come before the enabled long-tail ones.
std::vector<const VoiceTool*> VoiceToolRegistry::activeTools() const {
  std::vector<const VoiceTool*> out;
  for (const auto& tool : catalog_) {
    if (tool.category == VoiceTool::Category::core || enabledLongTail_.contains(tool.name)) out.push_back(&tool);
  }
  return out;
}

// Lists locked and enabled long-tail tools alike.
std::vector<const VoiceTool*> VoiceToolRegistry::longTailTools() const {
  std::vector<const VoiceTool*> out;
  for (const auto& tool : catalog_) {
    if (tool.category == VoiceTool::Category::longTail) out.push_back(&tool);
  }
  return out;
}

boost::json::array VoiceToolRegistry::toolsJSON() const {
  boost::json::array out;
  for (const VoiceTool* tool : activeTools()) {
    out.push_back(boost::json::object{{"type", "function"},
                                      {"name", tool->name},
                                      {"description", tool->description},
                                      {"parameters", tool->parameters}});
  }
  return out;
}

// Problems with the name are answered as error JSON, not thrown, so the model can read them and
// react. For a locked tool the text even spells out the enable_tool call to make.
QCoro::Task<std::string> VoiceToolRegistry::call(std::string name, VoiceToolHandlers::Arguments arguments) {
  auto found = byName_.find(name);
  if (found == byName_.end()) {
    co_return VoiceToolHandlers::jsonText(VoiceToolHandlers::errorJSON("unknown tool: " + name));
  }
  const VoiceTool& tool = catalog_[found->second];
  if (tool.category == VoiceTool::Category::longTail && !enabledLongTail_.contains(name)) {
    co_return VoiceToolHandlers::jsonText(VoiceToolHandlers::errorJSON(
        "tool '" + name + "' is locked; call enable_tool(name: \"" + name + "\") first"));
  }
  // Must come before the handler starts, because the arguments are moved into it.
  services_.log("tools", VoiceLogLevel::info, "call " + name + " args=" + boost::json::serialize(arguments));
  // Needed for the log line after the wait, which still uses services_. It works only on a
  // registry owned by a shared_ptr, as make provides.
  auto self = shared_from_this();  // the session may drop the registry while the handler waits
  // The copy lives in this coroutine's frame, so whatever the callable captured stays alive until
  // the handler has finished.
  auto handler = tool.handler;
  auto run = handler(std::move(arguments));
  std::string result = co_await std::move(run);
  services_.log("tools", VoiceLogLevel::info, "result " + name + " bytes=" + std::to_string(result.size()));
  co_return result;
}

// Gives null for an unknown name and also for a core tool, which needs no unlocking. Enabling a
// tool twice returns it again but does not repeat the notification.
const VoiceTool* VoiceToolRegistry::enable(const std::string& name) {
  auto found = byName_.find(name);
  if (found == byName_.end()) return nullptr;
  const VoiceTool& tool = catalog_[found->second];
  if (tool.category == VoiceTool::Category::core) return nullptr;
  const bool inserted = enabledLongTail_.insert(name).second;
  // Called after the insertion, so a listener that reads toolsJSON at once already finds the new
  // tool.
  if (inserted && onToolsChanged) onToolsChanged();
  return &tool;
}

}  // namespace orvek
