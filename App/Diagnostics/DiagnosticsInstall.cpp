/*
 * Registers factories for three diagnostics sheets and sets the callback that builds the auxiliary
 * windows' content. Nothing is built here: each factory looks up its service when it is called,
 * and returns null if the service is absent at that moment. Sheets and windows work on the same
 * service objects, so both show the same data.
 */
#include "App/Diagnostics/DiagnosticsInstall.h"

#include <QtWidgets/QDialog>

#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Diagnostics/NetConsoleWindow.h"
#include "App/Diagnostics/NetInspectorView.h"
#include "App/Diagnostics/ProfilerWindow.h"
#include "App/Diagnostics/StallInspectorView.h"
#include "App/Services/AppServices.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

namespace {

// Shared by the profiler sheet and the profiler window, so both get the same profiler, settings
// and build label.
KorrinView::Environment profilerEnvironment(const platform::AppContext& platform, DiagnosticsServices& diagnostics) {
  KorrinView::Environment env;
  env.profiler = diagnostics.profiler;
  // Held as a plain pointer, so the settings must outlive every view made from this environment.
  env.defaults = &platform.standardDefaults();
  env.buildLabel = Diagnostics::currentBuildLabel();
  return env;
}

}  // namespace

void installDiagnostics(const platform::AppContext& platform, DiagnosticsServices& diagnostics,
                        WorkspaceRegistry& registry) {
  // The factories copy this closure, but it refers to platform, and they refer to diagnostics;
  // both objects must outlive the registry's factories and auxWindowContent.
  auto now = [&platform] { return platform.nowWall(); };
  WorkspaceRegistry::SheetFactory net;
  net.make = [&diagnostics, now](WindowWorkspace &, const Presentation &,
                              QWidget *parent) -> QDialog * {
    // Tested on each call rather than at registration, so a service set later is still picked up.
    if (!diagnostics.netInspector)
      return nullptr;
    auto *dialog =
        new NetInspectorView(*diagnostics.netInspector, now, parent);
    dialog->setObjectName(presentedSheetObjectName(presentations::netInspector));
    return dialog;
  };
  registry.registerSheet(presentations::netInspector, std::move(net));
  WorkspaceRegistry::SheetFactory stalls;
  stalls.make = [&diagnostics, now](WindowWorkspace &, const Presentation &,
                            QWidget *parent) -> QDialog * {
    if (!diagnostics.stallInspector)
      return nullptr;
    auto *dialog =
        new StallInspectorView(*diagnostics.stallInspector, parent, {}, {}, {}, now);
    dialog->setObjectName(presentedSheetObjectName(presentations::stallInspector));
    return dialog;
  };
  registry.registerSheet(presentations::stallInspector, std::move(stalls));
  WorkspaceRegistry::SheetFactory profiler;
  profiler.make = [&platform, &diagnostics](WindowWorkspace &, const Presentation &,
                              QWidget *parent) -> QDialog * {
    if (!diagnostics.profiler)
      return nullptr;
    auto* dialog = new ProfilerSheet(profilerEnvironment(platform, diagnostics), parent);
    dialog->setObjectName(presentedSheetObjectName(presentations::profiler));
    return dialog;
  };
  registry.registerSheet(presentations::profiler, std::move(profiler));

  diagnostics.auxWindowContent =
      [&platform, &diagnostics, now](const std::string &id, QWidget *window) -> QWidget * {
    if (id == "net-console" && diagnostics.netInspector)
      return new NetConsoleWindow(*diagnostics.netInspector, now,
                                  window);
    if (id == "profiler" && diagnostics.profiler)
      return new ProfilerWindow(profilerEnvironment(platform, diagnostics), window);
    // Reached for an unknown id and for a known id whose service is absent, so callers must expect
    // null.
    return nullptr;
  };
}

}  // namespace orvek
