#pragma once

// The window commands of a home feed: while the feed is on screen it fills its window's command router with
// find-in-sidebar, the new-chat fallback, new VM, quick open and new tab, and keeps the New Terminal command
// registered exactly while there is a current VM; it also answers the workspace's request for the create-VM account
// picker. The feed (HomeFeedModel) owns one and forwards its window-command calls to it; what the commands run and
// read of the feed is handed to them (HomeFeedWindowCommandsHost).
//
//   commands.registerAll();     // the column came on screen
//   commands.unregisterAll();   // it went off screen: the slots this feed still holds are withdrawn
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QUuid>

#include <QCoroTask>

#include "App/HomeFeed/HomeFeedTarget.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

struct AppServices;
class CommandRouter;
class MainWindow;
class WindowWorkspace;

// What the window commands are handed by their feed: the scope they are bound to, the window they serve, the owner
// of their slots and what they run.
struct HomeFeedWindowCommandsHost {
  // The feed's scope: every command is bound to it.
  platform::TaskScope& tasks;
  // The window's workspace (its selected tab and the create-VM account picker request) and the target on screen:
  // with the selected tab they tell whether there is a current VM.
  WindowWorkspace& workspace;
  const platform::Observed<std::optional<OpenedVMTarget>>& openedTarget;
  // The owner of the feed's slots in the router.
  QUuid owner;
  // The hosting main window (none outside one) and the app's services (none for a feed made without the app): their
  // routers serve the commands.
  std::function<MainWindow*()> hostingWindow;
  const AppServices* app = nullptr;

  // What the commands run.
  std::function<void()> openSearch;
  std::function<void()> newChatInWindow;
  std::function<void()> createVM;
  std::function<void()> toggleQuickOpen;
  std::function<void()> newChat;
  std::function<void()> newTerminal;
  // The account picker under `title`, and the new-VM sheet for the account picked.
  std::function<void(const std::string& title, std::function<void(const std::string&)> handler)> accountPickerMenu;
  std::function<QCoro::Task<void>(std::string accountID)> showNewVMSheetForAccount;
};

class HomeFeedWindowCommands {
 public:
  explicit HomeFeedWindowCommands(HomeFeedWindowCommandsHost feed);
  ~HomeFeedWindowCommands();
  HomeFeedWindowCommands(const HomeFeedWindowCommands&) = delete;
  HomeFeedWindowCommands& operator=(const HomeFeedWindowCommands&) = delete;

  // The window's command router: the hosting window's, else the active window's, else the app-wide one, else one
  // of the feed's own (a feed without the app's services).
  CommandRouter& router() const;
  void registerAll();
  void unregisterAll();
  // Registers the New Terminal slot while there is a current VM and withdraws it otherwise (never clearing another
  // feed's slot).
  void syncNewTerminal();
  // Replaces the workspace's create-VM account picker request with the "Create VM in…" picker.
  void presentCreateVMAccountPicker();

 private:
  void trackNewTerminal();
  void trackCreateVMAccountPicker();
  // The selected tab's VM, else the shown target's.
  std::optional<std::string> currentVMName() const;

  HomeFeedWindowCommandsHost feed_;
  // The account pickers of the create-VM action while several accounts are shown.
  std::vector<platform::TaskHandle<void>> createVMAccountTasks_;
  mutable std::unique_ptr<CommandRouter> ownCommands_;
  platform::ObservationHandle newTerminalTracking_;
  platform::ObservationHandle createVMPickerTracking_;
};

}  // namespace orvek
