#pragma once

// The inputs of one voice session, as the voice screen hands them to the provider and, through it, to the
// assistant's tools; and the two texts made from them: the model's instructions and the transcription hint.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class APIClient;
class DrevanKitEngine;
class VoiceEventBus;

struct VoiceContext {
  std::optional<std::string> userEmail;
  std::vector<VMListItem> vms;  // the account's VMs in the caller's order
  std::vector<std::string> recentVMNames;  // newest first
  APIClient* api = nullptr;  // the account's service client (not owned; outlives the session)
  DrevanKitEngine* syncEngine = nullptr;  // the account's agent store (not owned; outlives the session)
  std::shared_ptr<VoiceEventBus> events;  // queue the assistant pulls; may be absent
  std::function<void()> onEndCall;  // main thread; ends voice mode
  std::function<void()> onRestartRequest;  // main thread; restarts the session (after a voice change)
  // Where the stored voice, speed and standing preferences are read (VoiceSettings); none: the defaults.
  platform::UserDefaults* settings = nullptr;

  // The session's instructions: the base prompt, then the account, VM, voice, speed and preference paragraphs.
  std::string sessionInstructions() const;
  // "Vocabulary: …" with up to 24 distinct trimmed VM names, at most 480 characters.
  std::string transcriptionPromptHint() const;
  // The VM names the instructions quote: up to 10 recent names, else the first 10 VMs' names.
  std::vector<std::string> promptVMNames() const;
};

// The fixed part of the instructions: role, style and the rules for each kind of action.
const std::string& voiceAssistantBasePrompt();

}  // namespace orvek
