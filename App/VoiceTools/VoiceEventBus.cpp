/*
 * Keeps a bounded queue of events and, apart from it, the last status of each VM and the last
 * working flag of each conversation. A producer asks a note method whether something changed and
 * then posts; post does no such check itself. Draining empties the queue but not the two maps, so
 * old news is not reported again.
 */
#include "App/VoiceTools/VoiceEventBus.h"

#include <array>
#include <utility>

namespace orvek {

namespace {

constexpr std::array<std::pair<VoiceEvent::Kind, std::string_view>, 4> kEventKindWords{{
    {VoiceEvent::Kind::vmCreated, "vm_created"},
    {VoiceEvent::Kind::vmStatusChanged, "vm_status_changed"},
    {VoiceEvent::Kind::conversationAgentReply, "conversation_agent_reply"},
    {VoiceEvent::Kind::conversationStarted, "conversation_started"},
}};

}  // namespace

std::string_view voiceEventKindWord(VoiceEvent::Kind kind) {
  for (const auto& [k, word] : kEventKindWords) {
    if (k == kind) return word;
  }
  return {};
}

std::optional<VoiceEvent::Kind> voiceEventKind(std::string_view word) {
  for (const auto& [k, w] : kEventKindWords) {
    if (w == word) return k;
  }
  return std::nullopt;
}

boost::json::object VoiceEvent::jsonObject() const {
  boost::json::object out;
  out["kind"] = voiceEventKindWord(kind);
  out["summary"] = summary;
  out["at"] = VoiceToolHandlers::isoDate(at);
  if (vmName) out["vm"] = *vmName;
  if (conversationID) out["conversation_id"] = *conversationID;
  return out;
}

void VoiceEventBus::post(VoiceEvent event) {
  // The log line is built first because the event is moved into the queue next.
  std::string line = "post " + std::string(voiceEventKindWord(event.kind)) + ": " + event.summary;
  events_.push_back(std::move(event));
  while (events_.size() > kCapacity) events_.pop_front();
  log_("events", VoiceLogLevel::info, std::move(line));
}

std::vector<VoiceEvent> VoiceEventBus::drain() {
  // The events are moved out, leaving hollow elements behind that clear() then removes.
  std::vector<VoiceEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

bool VoiceEventBus::noteWorking(const std::string& conversationID, bool working) {
  // An unseen conversation counts as not working, so a first report of false returns false; true
  // followed by false returns true.
  auto [it, inserted] = lastWorkingByConversation_.try_emplace(conversationID, false);
  const bool previous = it->second;
  it->second = working;
  return previous && !working;
}

bool VoiceEventBus::noteStatus(const std::string& vmName, const std::string& status) {
  // try_emplace leaves an existing entry alone, so it->second is still the old status when
  // compared below.
  auto [it, inserted] = lastKnownStatusByVM_.try_emplace(vmName, status);
  if (inserted) return true;
  if (it->second == status) return false;
  it->second = status;
  return true;
}

}  // namespace orvek
