#pragma once

// The centre of a main window: the split of the sidebar and the detail pane, the toolbar row with the sidebar bar,
// the tab-bar box and the account menu, and the sidebar's collapsed state with its settings.
//
//   ShellView view(deck, tabs, titleBar, workspaceView);    // makes the controller and installs it in the window
//   view.update(content, pushManager, liveCall);            // on every update of the window content
//
// Settings: the divider position is kept under "MacShell.split" (the splitter's state), the sidebar visibility
// under "homeFeed.sidebarVisibility" ("all" or "detailOnly"). The first appearance without a saved position puts the
// divider at 380. The sidebar is 370 to 520 wide, the detail pane at least 360.
//
// Toggling the sidebar slides it: its width eases to 0 (then it hides) or from 0 back to the width it had, over
// kSidebarAnimationSeconds, stepped by the scheduler (so a virtual clock steps it in tests). The collapsed state and
// its setting change at once; a controller that is not on screen applies the end state without animating.
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Shell/DetailDeck.h"
#include "App/Shell/ShellContent.h"
#include "App/Shell/ShellDetail.h"
#include "App/Tabs/TabsModel.h"
#include "App/Tabs/TitleBarModel.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

class QSplitter;

namespace platform {
class UserDefaults;
}

namespace orvek {

class OverlayBar;
class SidebarBarView;

class ShellController : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* splitKey = "MacShell.split";
  static constexpr const char* sidebarVisibilityKey = "homeFeed.sidebarVisibility";
  static constexpr int kInitialDivider = 380;
  static constexpr double kSidebarAnimationSeconds = 0.25;

  ShellController(DetailDeck& deck, TabsModel& tabs, TitleBarModel& titleBar, const ShellServices& services,
                  QWidget* parent = nullptr);
  ~ShellController() override;

  ShellState* shellState = nullptr;  // the window's, which outlives its shell

  void update(const ShellContent& content, const HostedEnvironment& environment, bool animatesSidebar = false);
  void toggleSidebar();
  bool sidebarCollapsed() const;
  bool sidebarAnimating() const { return sidebarAnimating_; }
  void showTitleBar(const std::shared_ptr<DeckSlot>& slot);

  QSplitter* split() const { return split_; }
  QWidget* sidebarHost() const { return sidebarHost_; }
  DetailController* detail() const { return detail_; }
  SidebarBarView* sidebarBar() const { return sidebarBar_; }
  TitleBarBox* barBox() const { return barBox_; }
  QWidget* overlayBar() const { return overlayBar_; }
  QToolBar* toolbar() const { return toolbar_; }
  int overlayBarBuilds() const { return overlayBarBuilds_; }
  int accountMenuBuilds() const { return accountMenuBuilds_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sidebarCollapseChanged();
  void scheduleFitSidebarBar();
  void fitSidebarBar();
  void installToolbar();
  void updateModeSwitch();
  void modeChanged();
  QWidget* makeAccountRoot();
  void saveSplit();
  void animateSidebar();
  void stepSidebarAnimation();
  void setSidebarWidth(int width);
  void finishSidebarAnimation();

  DetailDeck& deck_;
  TabsModel& tabs_;
  TitleBarModel& titleBar_;
  ShellServices services_;
  platform::UserDefaults& defaults_;
  QSplitter* split_;
  QWidget* sidebarHost_;
  DetailController* detail_;
  HostedEnvironment environment_;
  std::string environmentKey_;
  std::optional<std::vector<std::string>> accountMenuKey_;
  ShellHost* accountHost_;
  TitleBarBox* barBox_;
  QPointer<QWidget> overlayBar_;
  QPointer<QToolBar> toolbar_;
  std::optional<ShellContent> content_;
  SidebarBarView* sidebarBar_;
  bool fitSidebarBarScheduled_ = false;
  bool collapsed_ = false;
  bool appeared_ = false;
  // The sidebar's slide: the width it eases from and to, when it started, the next step.
  bool sidebarAnimating_ = false;
  int sidebarFrom_ = 0;
  int sidebarTo_ = 0;
  int expandedWidth_ = kInitialDivider;
  QSizePolicy sidebarPolicy_;
  platform::ContinuousInstant sidebarStart_;
  platform::ScopedTimer sidebarStep_;
  std::weak_ptr<DeckSlot> shownBarSlot_;
  platform::ObservationHandle barTracking_;
  int overlayBarBuilds_ = 0;
  int accountMenuBuilds_ = 0;
  platform::TaskScope tasks_;  // last: ends first
};

// Makes a window's shell controller once, installs it into the window's content controller and hands it every
// update; takes it out again when destroyed.
class ShellView {
 public:
  // `anchor` is the window content (the workspace view), whose window receives the shell.
  ShellView(DetailDeck& deck, TabsModel& tabs, TitleBarModel& titleBar, const ShellServices& services,
            QWidget* anchor);
  ~ShellView();
  ShellView(const ShellView&) = delete;
  ShellView& operator=(const ShellView&) = delete;

  void update(const ShellContent& content, PushManager* pushManager = nullptr, QObject* liveCall = nullptr,
              bool animatesSidebar = false);
  ShellController* controller() const { return controller_; }
  // At least 730 × 420, the proposal otherwise; a missing or unusable dimension gives the minimum.
  static QSize sizeThatFits(std::optional<double> width, std::optional<double> height);

 private:
  QPointer<QWidget> anchor_;
  QPointer<ShellController> controller_;
  QPointer<MainWindow> window_;
};

}  // namespace orvek
