#pragma once

// What happened in the background while the user talks to the voice assistant: VM and conversation events queued
// for the assistant's pull_recent_events tool. Main thread only.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/Instant.h"

namespace orvek {

struct VoiceEvent {
  enum class Kind { vmCreated, vmStatusChanged, conversationAgentReply, conversationStarted };

  Kind kind = Kind::vmCreated;
  std::string summary;
  std::optional<std::string> vmName;
  std::optional<std::string> conversationID;
  platform::Instant at;

  // {"kind", "summary", "at" (UTC, whole seconds), "vm" and "conversation_id" when known}.
  boost::json::object jsonObject() const;

  bool operator==(const VoiceEvent&) const = default;
};

class VoiceEventBus {
 public:
  static constexpr std::size_t kCapacity = 50;

  // `log` receives one "events" line per post.
  explicit VoiceEventBus(VoiceToolLog log = {}) : log_(std::move(log)) {}

  // Appends the event; beyond kCapacity the oldest ones go.
  void post(VoiceEvent event);
  // The queued events, oldest first; the queue is left empty (the maps are kept).
  std::vector<VoiceEvent> drain();
  // Records a conversation's working flag; true when it went from working to not working.
  bool noteWorking(const std::string& conversationID, bool working);
  // Records a VM's status; true when the VM had no recorded status or a different one.
  bool noteStatus(const std::string& vmName, const std::string& status);

  const std::deque<VoiceEvent>& events() const { return events_; }
  const std::map<std::string, std::string>& lastKnownStatusByVM() const { return lastKnownStatusByVM_; }
  const std::map<std::string, bool>& lastWorkingByConversation() const { return lastWorkingByConversation_; }

 private:
  VoiceToolLog log_;
  std::deque<VoiceEvent> events_;
  std::map<std::string, std::string> lastKnownStatusByVM_;
  std::map<std::string, bool> lastWorkingByConversation_;
};

// The word that stands for a kind in JSON ("vm_created", ...), and back (nothing for any other word).
std::string_view voiceEventKindWord(VoiceEvent::Kind kind);
std::optional<VoiceEvent::Kind> voiceEventKind(std::string_view word);

}  // namespace orvek
