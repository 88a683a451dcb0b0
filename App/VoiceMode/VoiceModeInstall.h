#pragma once

// Voice mode in the app: the services every voice screen shares (kept in AppServices::voiceMode) and the voice
// debug window as the workspace's "voiceDebug" sheet. Call after the stand-in pages are installed.

#include "App/Workspace/Presentation.h"

namespace orvek {

struct AppServices;
class WorkspaceRegistry;

void installVoiceMode(AppServices& services, WorkspaceRegistry& registry);

namespace presentations {
// The voice debug sheet.
inline constexpr PresentationKind voiceDebug{"voice-debug"};
}  // namespace presentations

}  // namespace orvek
