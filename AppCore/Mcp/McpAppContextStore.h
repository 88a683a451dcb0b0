#pragma once

// Context notes of MCP app views waiting, per conversation, for the user's next chat message to carry them to the
// agent. One note per view (the id of the transcript message hosting it); a newer update of a view, a clear
// included, wins over its older note even while that one is in flight.
//
//   store.update(key, viewID, McpAppContext{"files.browse", "The user selected a.txt"});
//   auto taken = store.take(key);                         // into the chat body as "app_context"
//   ... send ...
//   store.restoreUnaccepted(key, taken, header);          // "X-Drevan-App-Context": "0,2"
//
// A plain value with no lock of its own: McpAppContextCenter holds the app's one store behind a mutex.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DrevanWire/ChatRequest.h"

namespace orvek {

using McpAppContext = DrevanWire::McpAppContext;

// The key of a conversation: agent base URL + "|" + conversation id.
std::string appContextConversationKey(std::string_view agentURL, std::string_view conversationID);

// The positions the agent's reply header lists: comma-separated decimal 64-bit integers (an optional sign, blanks
// other than line breaks trimmed); pieces that do not read are skipped.
std::set<std::int64_t> acceptedAppContextPositions(std::optional<std::string_view> header);

class McpAppContextStore {
 public:
  struct Entry {
    std::string view;
    McpAppContext context;
    std::int64_t update = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  // What one send carries, in ascending update number.
  struct Taken {
    std::vector<Entry> entries;
    std::vector<McpAppContext> contexts() const;
    bool empty() const { return entries.empty(); }
    friend bool operator==(const Taken&, const Taken&) = default;
  };

  // Sets the view's note, or clears it when `context` is none.
  void update(const std::string& conversation, const std::string& view, std::optional<McpAppContext> context);
  // Removes and returns the conversation's notes.
  Taken take(const std::string& conversation);
  // The conversation's notes in ascending update number; removes nothing.
  std::vector<McpAppContext> contexts(const std::string& conversation) const;
  // Puts back the taken notes the header does not accept, unless their view wrote since.
  void restoreUnaccepted(const std::string& conversation, const Taken& taken, std::optional<std::string_view> accepted);

  bool hasPending(const std::string& conversation) const { return pending_.count(conversation) != 0; }

 private:
  struct Pending {
    McpAppContext context;
    std::int64_t update = 0;
  };
  std::vector<Entry> ordered(const std::map<std::string, Pending>& views) const;

  std::map<std::string, std::map<std::string, Pending>> pending_;
  std::map<std::string, std::map<std::string, std::int64_t>> updates_;
  std::int64_t lastUpdate_ = 0;
};

}  // namespace orvek
