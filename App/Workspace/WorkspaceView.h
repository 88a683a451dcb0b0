#pragma once

// The window side of a workspace: the widget the signed-in root shows for the active account. It holds the window's
// WindowWorkspace and the registered window content (the widget that fills the sidebar column), and when the content
// first appears in a main window it builds the window shell (sidebar column, detail deck, tab strip, title bar),
// restores the window's tabs, routes the window's tab commands and keys to them and presents the workspace's sheets.
// Pages and sheets come from the registry; the view names no feature.
//
//   AuthenticatedRoot::setHomeFeedFactory([&registry](const HomeFeedInputs& in, QWidget* parent) {
//     return new WorkspaceView(registry, in, parent);
//   });
//   // the content, once on screen in a main window:
//   view.setUpWindow(tabScope);
//   view.update(side, pushManager);         // the sidebar, overlay, account menu and sidebar controls
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "App/Shell/ShellContent.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"

#include "Platform/TaskScope.h"


namespace orvek {

class MainWindow;
class MemoryPressure;
class PushManager;
class ShellView;

class WorkspaceView : public QWidget {
  Q_OBJECT
 public:
  // A fresh workspace holding the registered content for the account of `inputs`.
  WorkspaceView(const WorkspaceRegistry& registry, const HomeFeedInputs& inputs, QWidget* parent = nullptr);
  // A workspace made by the caller, without content (setContent adds it).
  WorkspaceView(const WorkspaceRegistry& registry, std::shared_ptr<WindowWorkspace> model, QWidget* parent = nullptr);
  ~WorkspaceView() override;
  WorkspaceView(const WorkspaceView&) = delete;
  WorkspaceView& operator=(const WorkspaceView&) = delete;

  WindowWorkspace& model() { return *model_; }
  const std::shared_ptr<WindowWorkspace>& sharedModel() const { return model_; }
  const WorkspaceRegistry& registry() const { return registry_; }
  // The content widget (the feed of the window's account); owned by this view.
  QWidget* content() const { return content_; }
  void setContent(QWidget* content);
  // The window shell, once the content set up the window.
  ShellView* shell() const { return shell_.get(); }
  MainWindow* window() const { return window_; }

  // The window set-up: the deck keeps the page of the tab that records, follows memory pressure, the window's tabs
  // of `tabScope` come back (then any handed over by another window), the shell is built, the window's tab commands
  // and keys go to the tabs and the sheets start to follow the presentation. False (nothing done) when the view is
  // not in a main window or the window is set up already.
  bool setUpWindow(const std::string& tabScope);
  // Hands the shell the content's side: the sidebar, the overlay layer, the account menu and the sidebar controls.
  // The detail pages and the overlay tabs' pages come from the registry (any given in `side` are replaced).
  void update(ShellContent side, PushManager* pushManager = nullptr);
  // The sheet on screen for the presentation; null when none.
  QDialog* presentedSheet() const { return sheet_; }
  // The overlay on screen for the presentation; null when none.
  QWidget* presentedOverlay() const { return overlay_; }

 private:
  void presentSheets();
  void presentSheetNow();

  const WorkspaceRegistry& registry_;
  std::shared_ptr<WindowWorkspace> model_;
  QPointer<QWidget> content_;
  QPointer<MainWindow> window_;
  std::unique_ptr<ShellView> shell_;
  QPointer<QDialog> sheet_;
  QPointer<QWidget> overlay_;
  std::optional<PresentationKind> overlayKind_;
  std::optional<PresentationKind> sheetKind_;
  // The app's memory-pressure events, which the deck drops pages on; none: the deck is not told.
  MemoryPressure* memoryPressure_ = nullptr;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek
