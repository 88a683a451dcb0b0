/*
 * Watches Show events and gives a diff viewer its registration the first time it shows; a later
 * Show finds that registration among the viewer's direct children and adds none.
 */
#include "App/Commands/DiffViewerLink.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>

#include "App/Commands/DiffFocus.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Shell/MainWindow.h"

namespace orvek {

DiffKeysRegistration* linkDiffViewer(QObject* widget) {
  auto* viewer = qobject_cast<TolverDiffViewerView*>(widget);
  if (viewer == nullptr || !viewer->model().inputs().embeddedInWindow || MainWindow::of(viewer) == nullptr) return nullptr;
  if (viewer->findChild<DiffKeysRegistration*>(QString(), Qt::FindDirectChildrenOnly)) return nullptr;
  QPointer<TolverDiffViewerView> guarded(viewer);
  // The handler holds only a guarded pointer, so a command that arrives after the viewer is
  // destroyed does nothing.
  return new DiffKeysRegistration(viewer, [guarded](DiffNavCommand command) {
    if (guarded) guarded->perform(command);
  });
}

platform::AppEventMonitorRegistration linkEmbeddedDiffViewers(platform::AppEventMonitors& monitors) {
  return platform::AppEventMonitorRegistration(
      monitors, monitors.add({QEvent::Show}, [](QObject* watched, QEvent*) { (void)linkDiffViewer(watched); }));
}

}  // namespace orvek
