#include "App/VoiceTools/VoiceToolRegistry.h"

#include <boost/json/serialize.hpp>

namespace orvek {

std::shared_ptr<VoiceToolRegistry> VoiceToolRegistry::make(VoiceContext context, Services services) {
  std::shared_ptr<VoiceToolRegistry> registry(new VoiceToolRegistry(std::move(context), std::move(services)));
  registry->build();
  return registry;
}

VoiceToolRegistry::VoiceToolRegistry(VoiceContext context, Services services)
    : context_(std::move(context)), services_(std::move(services)) {}

void VoiceToolRegistry::build() {
  // The catalog is filled here: the core tools (first of a name wins), then enable_tool and the long-tail tools.
  byName_.clear();
  for (std::size_t i = 0; i < catalog_.size(); ++i) byName_.emplace(catalog_[i].name, i);
}

std::vector<const VoiceTool*> VoiceToolRegistry::activeTools() const {
  std::vector<const VoiceTool*> out;
  for (const auto& tool : catalog_) {
    if (tool.category == VoiceTool::Category::core || enabledLongTail_.contains(tool.name)) out.push_back(&tool);
  }
  return out;
}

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

QCoro::Task<std::string> VoiceToolRegistry::call(std::string name, VoiceToolHandlers::Arguments arguments) {
  auto found = byName_.find(name);
  if (found == byName_.end()) co_return VoiceToolHandlers::jsonText(VoiceToolHandlers::errorJSON("unknown tool: " + name));
  const VoiceTool& tool = catalog_[found->second];
  if (tool.category == VoiceTool::Category::longTail && !enabledLongTail_.contains(name)) {
    co_return VoiceToolHandlers::jsonText(VoiceToolHandlers::errorJSON(
        "tool '" + name + "' is locked; call enable_tool(name: \"" + name + "\") first"));
  }
  services_.log("tools", VoiceLogLevel::info, "call " + name + " args=" + boost::json::serialize(arguments));
  auto self = shared_from_this();  // the session may drop the registry while the handler waits
  auto handler = tool.handler;
  auto run = handler(std::move(arguments));
  std::string result = co_await std::move(run);
  services_.log("tools", VoiceLogLevel::info, "result " + name + " bytes=" + std::to_string(result.size()));
  co_return result;
}

const VoiceTool* VoiceToolRegistry::enable(const std::string& name) {
  auto found = byName_.find(name);
  if (found == byName_.end()) return nullptr;
  const VoiceTool& tool = catalog_[found->second];
  if (tool.category == VoiceTool::Category::core) return nullptr;
  const bool inserted = enabledLongTail_.insert(name).second;
  if (inserted && onToolsChanged) onToolsChanged();
  return &tool;
}

}  // namespace orvek
