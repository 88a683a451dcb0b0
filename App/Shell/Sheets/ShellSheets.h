#pragma once

// The shell's sheets in every window's workspace: help and feedback.
//
//   installShellSheets(services.platform, registry);   // main, once, beside the other features' install functions
//
// The sheet sends through the window's account: the AccountServices that the window's content offers its workspace
// (none offered: the sheet is not made).

#include "App/Workspace/Presentation.h"

namespace platform {
class AppContext;
}

namespace orvek {

class WorkspaceRegistry;

// The sheet's model keeps time on the app's scheduler.
void installShellSheets(const platform::AppContext& platform, WorkspaceRegistry& registry);

namespace presentations {
// The help and feedback sheet.
inline constexpr PresentationKind helpFeedback{"help-feedback"};
}  // namespace presentations

}  // namespace orvek
