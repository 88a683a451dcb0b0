#pragma once

// Where items shared to a VM from other programs go: per VM name, the conversation that receives the next share or
// the wish to start a new one. The whole map is kept as JSON data in the app-group settings under
// "conversation_targets", where the share extension reads it too.
//
// Every change is a load-modify-save of the whole map. updateEntry() holds a lock file beside the settings file
// for it (QLockFile, which the other processes that write the map take as well) and re-reads the file inside the
// lock, so two writers never lose each other's entry.

#include <map>
#include <optional>
#include <string>

#include "Platform/Instant.h"

namespace orvek {

struct SharedConversationTarget {
  std::optional<std::string> conversationID;
  bool prefersNewConversation = false;
  platform::Instant updatedAt;

  friend bool operator==(const SharedConversationTarget&, const SharedConversationTarget&) = default;

  using Map = std::map<std::string, SharedConversationTarget>;

  static constexpr const char* kSettingsKey = "conversation_targets";

  // The stored map; empty when nothing is stored or it does not decode. Takes no lock.
  static Map loadAll();
  // Stores the whole map; nothing is written when it cannot be encoded. Takes no lock.
  static void saveAll(const Map& targets);
  // Under the lock file: re-reads the map, sets the entry of the VM name and stores the map.
  static void updateEntry(const std::string& vmName, SharedConversationTarget target);
  // The lock file guarding the map: beside the app-group settings file.
  static std::string lockFilePath();
};

}  // namespace orvek

namespace platform {
class JsonValue;
}
namespace boost::json {
class value;
}

namespace orvek {
void fromJson(const platform::JsonValue& json, SharedConversationTarget& out);
boost::json::value toJson(const SharedConversationTarget& target);
}  // namespace orvek
