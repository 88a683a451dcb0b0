#pragma once

// The app's one store of MCP app context notes (McpAppContextStore), behind a mutex: app views write notes on the
// main thread, chat sends take and give back notes from any thread. Each call locks for one store operation and
// never across a network exchange. AppServices owns the instance.
//
//   auto& center = *services.appContextNotes;
//   center.update(key, viewID, McpAppContext{"files.browse", "…"});   // the app session's model-context effect
//   auto taken = center.take(key);                                      // key: agent URL + "|" + conversation id
//   request.appContext = taken.contexts();
//   ... send ...
//   center.restoreUnaccepted(key, taken, reply.header("X-Drevan-App-Context"));

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "AppCore/Mcp/McpAppContextStore.h"

namespace orvek {

class McpAppContextCenter {
 public:
  using Taken = McpAppContextStore::Taken;

  // Sets or clears (none) the note of one app view of the conversation.
  void update(const std::string& conversationKey, const std::string& view, std::optional<McpAppContext> context);
  // A note of a writer without a view of its own: its source names it.
  void add(const std::string& conversationKey, McpAppContext context);
  // Removes and returns the conversation's pending notes, oldest first.
  Taken take(const std::string& conversationKey);
  // Puts back the taken notes the header does not accept, unless their view wrote since.
  void restoreUnaccepted(const std::string& conversationKey, const Taken& taken,
                         std::optional<std::string_view> acceptedHeader);
  // The conversation's pending notes, oldest first.
  std::vector<McpAppContext> pending(const std::string& conversationKey) const;

 private:
  mutable std::mutex mutex_;
  McpAppContextStore store_;
};

}  // namespace orvek
