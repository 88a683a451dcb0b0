#pragma once

// The home feed of one main window: the content the window's workspace holds for the active account. It owns the
// window's HomeFeedModel (over the workspace's model), and when it first appears in a main window it has the
// workspace set up the window (shell, tabs, sheets) and hands it the sidebar column, the empty detail pane, the
// account menu and the sidebar bar's controls; it fills the workspace's tab actions and title bar, routes the
// window's commands, wires the feed's events and starts the feed's scope task.
//
//   registry.registerContent([defaults](WorkspaceView& workspace, const HomeFeedInputs& in) {
//     return new HomeFeedView(workspace, in, defaults);       // installHomeFeed does this
//   });
//
// The pages of the deck and of the tool tabs are registered with the workspace registry (installVMScreen, installViewerTab,
// installDiffTab, installGitGraphTab).
// Main thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

class HomeFeedDefaults;
class HomeFeedModel;
class MainWindow;
class ShellView;
class WorkspaceView;
struct HomeFeedInputs;

class HomeFeedView : public QWidget {
  Q_OBJECT
 public:
  // The feed of the workspace's window over the feed settings every window shares; the workspace holds the view.
  HomeFeedView(WorkspaceView& workspace, const HomeFeedInputs& inputs, std::shared_ptr<HomeFeedDefaults> defaults);
  // For tests: a model made by the caller over the workspace's model.
  HomeFeedView(WorkspaceView& workspace, std::unique_ptr<HomeFeedModel> model);
  ~HomeFeedView() override;
  HomeFeedView(const HomeFeedView&) = delete;
  HomeFeedView& operator=(const HomeFeedView&) = delete;

  HomeFeedModel& model() { return *model_; }
  WorkspaceView& workspace() { return workspace_; }
  // The window shell the workspace built, once the feed appeared in a main window.
  ShellView* shell() const;
  QWidget* sidebar() const { return sidebar_; }
  QWidget* emptyDetail() const { return overlay_; }

  // The window set-up (run when the content first comes on screen in a main window; again does nothing).
  void setUpWindow();
  // Hands the workspace the feed's side of the shell again.
  void refreshShell();
  // The list mode the sidebar bar was last given.
  bool shellShowsConversations_ = false;

  // The sidebar column's content.
  QWidget* makeSidebar();
  // The empty detail pane's New Chat action.
  void emptyDetailNewChat();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildEmptyDetail();
  void wireEvents();
  void pushTitleBarValues();
  // The title bar's VM emojis, made again only when the VM list changes.
  void pushTitleBarEmojis();
  void watchScope();
  // Registers the window commands each time the feed comes on screen (the last feed shown in a window owns them;
  // the feed withdraws them when it leaves the window) and the failed-VM-creation handler (once).
  void installWindowCommands();
  void installColumnNotices();

  WorkspaceView& workspace_;
  // The settings the model reads (none when the caller made the model and keeps its settings).
  std::shared_ptr<HomeFeedDefaults> defaults_;
  std::unique_ptr<HomeFeedModel> model_;
  QPointer<MainWindow> window_;
  QPointer<QWidget> sidebar_;
  QPointer<QWidget> overlay_;
  std::vector<platform::ObserverToken> notificationTokens_;
  platform::ObservationHandle scopeWatch_;
  platform::ObservationHandle rejectedWatch_;
  bool setUp_ = false;
  platform::ObserverToken createVMFailureToken_;
  // The view's callbacks from notifications, observations and posted work; ended first when the view goes.
  platform::TaskScope tasks_;
};

}  // namespace orvek
