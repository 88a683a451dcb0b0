#pragma once

// Three small pure functions the conversation screens share: reading a conversation's stored options text, the one
// line that tells what applying an agent profile would change, and a VM path shown relative to the home directory.
// None keeps state or fails.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "App/Networking/API/AgentValues.h"
#include "DrevanWire/QueuedMessage.h"

namespace orvek {

// What a conversation's options text says: its reasoning level, its profile, whether that profile was edited for
// this conversation, and whether in-place compaction and the message-user tool are on. The empty value has no level,
// no profile and every switch off.
struct ParsedConversationSettings {
  std::optional<ThinkingLevel> thinkingLevel;
  std::optional<std::string> profile;
  bool compactInPlace = false;
  bool messageUser = false;
  bool settingsEdited = false;

  friend bool operator==(const ParsedConversationSettings&, const ParsedConversationSettings&) = default;
};

// Reads the options text (a JSON object). Absent, empty or malformed text, or any value other than an object,
// gives the empty value; a malformed member leaves only its own field empty.
ParsedConversationSettings parseConversationSettings(const std::optional<std::string>& optionsText);

// One change that applying a profile makes to a conversation's settings: another model, or another reasoning level
// (none being the model's automatic level).
struct ProfileChange {
  struct Model {
    std::string from;
    std::string to;
    friend bool operator==(const Model&, const Model&) = default;
  };
  struct Reasoning {
    std::optional<ThinkingLevel> from;
    std::optional<ThinkingLevel> to;
    friend bool operator==(const Reasoning&, const Reasoning&) = default;
  };

  std::variant<Model, Reasoning> value;

  static ProfileChange model(std::string from, std::string to) { return {Model{std::move(from), std::move(to)}}; }
  static ProfileChange reasoning(std::optional<ThinkingLevel> from, std::optional<ThinkingLevel> to) {
    return {Reasoning{from, to}};
  }

  friend bool operator==(const ProfileChange&, const ProfileChange&) = default;
};

// The changes as one line for the profile menus, joined by ", ": "Alpha → x, reasoning Low → Auto". A model shows
// as its catalog display name when not empty, else its id.
std::string reasoningLevelsLabel(const std::vector<ProfileChange>& changes, const std::vector<DrevanModelInfo>& catalog);

// A VM path relative to the home directory: "~" for the home itself, "~/rest" below it, else the path. One trailing
// "/" is dropped from both (never from "/" alone). Absent or empty path: none.
std::optional<std::string> abbreviatedPath(const std::optional<std::string>& path,
                                           const std::optional<std::string>& homeDirectory);

}  // namespace orvek
