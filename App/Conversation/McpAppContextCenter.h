#pragma once

// Context notes of MCP app views waiting for the next chat request of their conversation.
//
// App views add notes from any thread; a chat request takes the conversation's notes, sends them under
// "app_context", and gives back the ones the agent did not accept: the reply header "X-Drevan-App-Context" lists the
// accepted notes by their index in the request. A note given back returns to the pending notes unless a newer note
// of the same source arrived meanwhile.
//
//   auto& center = *services.appContextNotes;          // the app's one center (AppServices)
//   auto taken = center.take(key);                    // key: agent URL + "|" + conversation id
//   request.appContext = taken.contexts();
//   ... send ...
//   center.restoreUnaccepted(key, taken, reply.header("X-Drevan-App-Context"));

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DrevanWire/ChatRequest.h"

namespace orvek {

// The note indexes the header lists, each below `count`. The header comes from the agent, so it is read leniently:
// entries are separated by commas and may carry blanks; an entry that is not a plain decimal index below `count`
// is ignored, and so is an absent header.
std::set<std::size_t> acceptedAppContextIndexes(std::optional<std::string_view> header, std::size_t count);

// The key of a conversation's notes: agent URL + "|" + conversation id.
std::string appContextConversationKey(std::string_view agentURL, std::string_view conversationID);

class McpAppContextCenter {
 public:
  struct Note {
    DrevanWire::McpAppContext context;
    std::uint64_t arrival = 0;  // order of arrival across the whole center
  };

  // The notes a chat request took, in order of arrival.
  struct Taken {
    std::vector<Note> notes;
    std::vector<DrevanWire::McpAppContext> contexts() const;
    bool empty() const { return notes.empty(); }
  };

  // Adds a note for the conversation; it replaces a pending note of the same source.
  void add(const std::string& conversationKey, DrevanWire::McpAppContext context);
  // Removes and returns the conversation's pending notes.
  Taken take(const std::string& conversationKey);
  // Puts back the taken notes the header does not list as accepted, before the notes added since, unless a note of
  // the same source is pending again.
  void restoreUnaccepted(const std::string& conversationKey, const Taken& taken,
                         std::optional<std::string_view> acceptedHeader);
  // The conversation's pending notes (tests and diagnostics).
  std::vector<DrevanWire::McpAppContext> pending(const std::string& conversationKey) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Note>> pending_;
  std::uint64_t nextArrival_ = 1;
};

}  // namespace orvek
