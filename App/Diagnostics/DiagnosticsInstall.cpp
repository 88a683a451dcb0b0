#include "App/Diagnostics/DiagnosticsInstall.h"

#include <QtWidgets/QDialog>

#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Diagnostics/NetConsoleWindow.h"
#include "App/Diagnostics/NetInspectorView.h"
#include "App/Diagnostics/ProfilerWindow.h"
#include "App/Diagnostics/StallInspectorView.h"
#include "App/Services/AppServices.h"
#include "App/Workspace/WorkspaceModel.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

namespace {

KorrinView::Environment profilerEnvironment(AppServices& services) {
  KorrinView::Environment env;
  env.profiler = services.diagnostics.profiler;
  env.defaults = &services.defaults();
  env.buildLabel = Diagnostics::currentBuildLabel();
  return env;
}

}  // namespace

void installDiagnostics(AppServices& services, WorkspaceRegistry& registry) {
  auto now = [&services] { return services.platform.nowWall(); };
  WorkspaceRegistry::SheetFactory net;
  net.make = [&services, now](WorkspaceModel &, const Presentation &,
                              QWidget *parent) -> QDialog * {
    if (!services.diagnostics.netInspector)
      return nullptr;
    auto *dialog =
        new NetInspectorView(*services.diagnostics.netInspector, now, parent);
    dialog->setObjectName(presentedSheetObjectName(presentations::netInspector));
    return dialog;
  };
  registry.registerSheet(presentations::netInspector, std::move(net));
  WorkspaceRegistry::SheetFactory stalls;
  stalls.make = [&services](WorkspaceModel &, const Presentation &,
                            QWidget *parent) -> QDialog * {
    if (!services.diagnostics.stallInspector)
      return nullptr;
    auto *dialog =
        new StallInspectorView(*services.diagnostics.stallInspector, parent);
    dialog->setObjectName(presentedSheetObjectName(presentations::stallInspector));
    return dialog;
  };
  registry.registerSheet(presentations::stallInspector, std::move(stalls));
  WorkspaceRegistry::SheetFactory profiler;
  profiler.make = [&services](WorkspaceModel &, const Presentation &,
                              QWidget *parent) -> QDialog * {
    if (!services.diagnostics.profiler)
      return nullptr;
    auto* dialog = new ProfilerSheet(profilerEnvironment(services), parent);
    dialog->setObjectName(presentedSheetObjectName(presentations::profiler));
    return dialog;
  };
  registry.registerSheet(presentations::profiler, std::move(profiler));

  services.diagnostics.auxWindowContent =
      [&services, now](const std::string &id, QWidget *window) -> QWidget * {
    if (id == "net-console" && services.diagnostics.netInspector)
      return new NetConsoleWindow(*services.diagnostics.netInspector, now,
                                  window);
    if (id == "profiler" && services.diagnostics.profiler)
      return new ProfilerWindow(profilerEnvironment(services), window);
    return nullptr;
  };
}

}  // namespace orvek
