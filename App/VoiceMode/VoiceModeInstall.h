#pragma once

// Voice mode in the app: the services every voice screen shares (kept in VoiceServices::voiceMode) and the voice
// debug window as the workspace's "voiceDebug" sheet.
//
//   installVoiceMode(services.platform, services.voice, services.web, services.accounts.serviceBaseURL, registry);

#include <string>

#include "App/Workspace/Presentation.h"

namespace platform {
class AppContext;
}

namespace orvek {

struct VoiceServices;
struct WebContentServices;
class WorkspaceRegistry;

// The voice screens' services over the app's standard settings and notification centre, with the MCP app views'
// context notes of `web`; the privacy notice is the site of `serviceBaseURL` (empty: the built-in service).
void installVoiceMode(const platform::AppContext& platform, VoiceServices& voice, const WebContentServices& web,
                      const std::string& serviceBaseURL, WorkspaceRegistry& registry);

namespace presentations {
// The voice debug sheet.
inline constexpr PresentationKind voiceDebug{"voice-debug"};
}  // namespace presentations

}  // namespace orvek
