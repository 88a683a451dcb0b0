#pragma once

// The voice assistant's tools for one session: the catalog (core tools, then enable_tool and the long-tail tools),
// which of them are offered now, their JSON list for the session configuration, and dispatch of the model's calls.
// Main thread only. A session makes one registry with `make` and keeps the shared pointer; the tools' own closures
// hold it weakly.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <QCoroTask>

#include "App/VoiceTools/VoiceContext.h"
#include "App/VoiceTools/VoiceToolHandlers.h"

namespace orvek {

class McpAppContextCenter;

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
    McpAppContextCenter* appContextNotes = nullptr;
  };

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

  VoiceContext context_;
  Services services_;
  std::vector<VoiceTool> catalog_;
  std::map<std::string, std::size_t> byName_;
  std::set<std::string> enabledLongTail_;
};

}  // namespace orvek
