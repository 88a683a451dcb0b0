#pragma once

// The diagnostics screens in the app: the network inspector, stall inspector and profiler sheets of every window's
// workspace, and the content of the "Network" and "Profiler" windows.
//
//   installDiagnostics(services.platform, services.diagnostics, registry);   // the composition, once
//
// Each sheet is made only when its service is there (the network log, the stall recorder, the profiler).

#include "App/Workspace/Presentation.h"

namespace platform {
class AppContext;
}

namespace orvek {

struct DiagnosticsServices;
class WorkspaceRegistry;

// Fills diagnostics.auxWindowContent; the profiler keeps its settings in the app's standard settings.
void installDiagnostics(const platform::AppContext& platform, DiagnosticsServices& diagnostics,
                        WorkspaceRegistry& registry);

namespace presentations {
// The network inspector sheet.
inline constexpr PresentationKind netInspector{"net-inspector"};
// The stall inspector sheet.
inline constexpr PresentationKind stallInspector{"stall-inspector"};
// The profiler sheet.
inline constexpr PresentationKind profiler{"profiler"};
}  // namespace presentations

}  // namespace orvek
