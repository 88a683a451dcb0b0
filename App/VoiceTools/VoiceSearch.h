#pragma once

// The voice assistant's search: the hit value every search result travels in, its order and JSON object, and the
// local search over the cached VMs (names and tags) and conversation ids.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include <QCoroTask>

#include "Platform/Instant.h"

namespace orvek {

class DrevanKitEngine;

struct VoiceSearchHit {
  enum class Kind { vm, conversation };

  Kind kind = Kind::vm;
  double score = 0;
  std::string matchedField;
  std::string matchedSnippet;
  std::optional<std::string> vmName;
  std::optional<std::string> vmStatus;
  std::optional<std::vector<std::string>> vmTags;
  std::optional<std::string> conversationID;
  std::optional<std::string> conversationTitle;
  std::optional<std::string> conversationVMName;
  std::optional<platform::Instant> conversationUpdatedAt;
  std::optional<bool> conversationArchived;
  std::optional<bool> conversationWorking;

  static const char* word(Kind kind);
  static std::optional<Kind> kindFromWord(std::string_view word);

  // Higher score first; equal scores by newer conversation update (an absent date is the distant past).
  bool ranksBefore(const VoiceSearchHit& other) const;
  boost::json::object jsonObject() const;

  friend bool operator==(const VoiceSearchHit&, const VoiceSearchHit&) = default;
};

// Two decimals, halves away from zero.
double roundedScore(double score);

namespace VoiceSearch {

// The local hits for the scope words "vms" and "conversation_id" (other words are ignored): VM hits in name order,
// then conversation-id hits VM by VM, newest update first. A blank query reads nothing.
QCoro::Task<std::vector<VoiceSearchHit>> search(std::string query, std::set<std::string> scopes,
                                                 std::optional<std::string> vmName, DrevanKitEngine& engine);

// (VM name, agent URL) of every cached VM that is running, has shell access and an agent URL, in the store's order.
QCoro::Task<std::vector<std::pair<std::string, std::string>>> storedVMAgentURLs(DrevanKitEngine& engine);

}  // namespace VoiceSearch
}  // namespace orvek
