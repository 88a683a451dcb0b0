#pragma once

// The home feed of one main window: the widget the signed-in root shows for the active account. It owns the
// window's HomeFeedModel, and when it first appears in a main window it builds the window shell (sidebar column,
// detail deck, tab strip, empty detail pane), restores the window's tabs, routes the window's commands to its tab
// model, wires the feed's events and starts the feed's scope task.
//
//   services.homeFeed = [](const HomeFeedInputs& in, QWidget* parent) {   // the program entry's AppServices
//     return new HomeFeedView(in, parent);
//   };
//
// The sidebar's content and the VM screen of a deck page come from makeSidebar() and vmDetail(), which the
// sidebar and the VM screen provide. Main thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>

#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Shell/ContentView.h"
#include "App/Shell/DetailDeck.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"

namespace orvek {

class MainWindow;
class ShellView;

class HomeFeedView : public QWidget {
  Q_OBJECT
 public:
  explicit HomeFeedView(const HomeFeedInputs& inputs, QWidget* parent = nullptr);
  // For tests: a model made by the caller.
  HomeFeedView(std::unique_ptr<HomeFeedModel> model, QWidget* parent);
  ~HomeFeedView() override;
  HomeFeedView(const HomeFeedView&) = delete;
  HomeFeedView& operator=(const HomeFeedView&) = delete;

  HomeFeedModel& model() { return *model_; }
  // The window shell this feed built, once it appeared in a main window.
  ShellView* shell() const { return shell_.get(); }
  QWidget* sidebar() const { return sidebar_; }
  QWidget* emptyDetail() const { return overlay_; }

  // The window set-up (run when the content first comes on screen in a main window; again does nothing).
  void setUpWindow();
  // Hands the shell its content again.
  void refreshShell();
  // The list mode the sidebar bar was last given.
  bool shellShowsConversations_ = false;

  // The sidebar column's content.
  QWidget* makeSidebar();
  // The page of one deck entry: the VM screen of the target's account, or the account-unavailable state.
  QWidget* targetDetail(const DetailDeck::Entry& entry);
  // The VM screen of a target served by an account.
  QWidget* vmDetail(const OpenedVMTarget& target, const HomeAccountContext& context,
                    const std::shared_ptr<DeckSlot>& slot);
  // The empty detail pane's New Chat action.
  void emptyDetailNewChat();
  // The pane of a viewer, diff or git-graph tab.
  QWidget* toolTabPage(const QUuid& id);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildEmptyDetail();
  void wireEvents();
  void pushTitleBarValues();
  void watchScope();
  // Registers the window commands each time the feed comes on screen (the last feed shown in a window owns them;
  // the feed withdraws them when it leaves the window) and the failed-VM-creation handler (once).
  void installWindowCommands();
  void installColumnNotices();

  std::unique_ptr<HomeFeedModel> model_;
  QPointer<MainWindow> window_;
  std::unique_ptr<ShellView> shell_;
  QPointer<QWidget> sidebar_;
  QPointer<QWidget> overlay_;
  std::vector<platform::ObserverToken> notificationTokens_;
  platform::ObservationHandle scopeWatch_;
  platform::ObservationHandle rejectedWatch_;
  std::set<std::string> lastRejected_;
  bool setUp_ = false;
  platform::ObserverToken createVMFailureToken_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvek
