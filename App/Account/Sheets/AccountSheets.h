#pragma once

// The account screens' sheets in every window's workspace: the cache inspector, the profile, the about box, the
// subscription sheet and the app icon picker.
//
//   installAccountSheets(services.platform, registry);   // main, once, beside the other features' install functions
//
// Each sheet serves the window's account: the AccountServices that the window's content offers its workspace (none
// offered: the sheet is not made). The subscription sheet shows the window's store, offered by the content as a
// platform::Observed<std::shared_ptr<StoreKitManager>>, once there is one.

#include "App/Workspace/Presentation.h"

namespace platform {
class AppContext;
}

namespace orvek {

class WorkspaceRegistry;

// The profile keeps its settings in the app's standard settings.
void installAccountSheets(const platform::AppContext& platform, WorkspaceRegistry& registry);

namespace presentations {
// The cache inspector.
inline constexpr PresentationKind cacheInspector{"cache-inspector"};
// The profile.
inline constexpr PresentationKind profile{"profile"};
// The about box.
inline constexpr PresentationKind about{"about"};
// The subscription sheet.
inline constexpr PresentationKind subscribe{"subscribe"};
// The app icon picker.
inline constexpr PresentationKind appIconPicker{"app-icon-picker"};
}  // namespace presentations

}  // namespace orvek
