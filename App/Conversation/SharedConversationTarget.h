#pragma once

// Where shares into a VM go: the app-group map from VM name to the conversation the share extension should post
// into (or a new conversation). Kept as one JSON file in the app group's container, beside a lock file that every
// process holds while it reads, changes and writes the map, so concurrent updates from the app and the share
// extension never lose each other's entries.

#include <functional>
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

  // The stored map; empty when nothing is stored, it does not decode, or the file is not this user's own (a link
  // planted in its place: platform::OwnFile), which the next save replaces.
  static Map loadAll();
  // Replaces the stored map (atomically). No error is reported.
  static void saveAll(const Map& map);
  // Loads, changes and saves the map while holding the cross-process lock. False when the lock could not be taken
  // within a few seconds (nothing is written then).
  static bool update(const std::function<void(Map&)>& change);

  // JSON coding of the whole map.
  static std::string encode(const Map& map);
  static Map decode(std::string_view json);
};

}  // namespace orvek
