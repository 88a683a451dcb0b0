#pragma once

// The diagnostics screens in the app: the network inspector, stall inspector and profiler sheets of every window's
// workspace (in place of their stand-ins), and the content of the "Network" and "Profiler" windows.
//
//   installVMScreens(services, registry);
//   installDiagnostics(services, registry);   // after the stand-ins, so these take their place
//
// Each sheet is made only when its service is there (the network log, the stall recorder, the profiler).

namespace orvek {

struct AppServices;
class WorkspaceRegistry;

void installDiagnostics(AppServices& services, WorkspaceRegistry& registry);

}  // namespace orvek
