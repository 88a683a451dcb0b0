#pragma once

// The window commands of a home feed: while the feed is on screen it fills its window's command router with
// find-in-sidebar, the new-chat fallback, new VM, quick open and new tab, and keeps the New Terminal command
// registered exactly while there is a current VM; it also answers the workspace's request for the create-VM account
// picker. The feed (HomeFeedModel) owns one, forwards its window-command calls to it and is its host: what the
// commands run and read of the feed (HomeFeedWindowCommandsHost).
//
//   commands.registerAll();     // the column came on screen
//   commands.unregisterAll();   // it went off screen: the slots this feed still holds are withdrawn
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "App/HomeFeed/HomeFeedEnvironment.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

struct AppServices;
class CommandRouter;
struct HomeFeedRoutingState;
class WindowWorkspace;

// What the window commands run and read of their feed.
class HomeFeedWindowCommandsHost {
 public:
  virtual ~HomeFeedWindowCommandsHost() = default;

  // The feed's scope: every command is bound to it.
  virtual platform::TaskScope& tasks() = 0;
  virtual WindowWorkspace& workspace() = 0;
  // The app's services; none for a feed made without the app.
  virtual const AppServices* appServices() const = 0;
  // The feed's hooks: the hosting main window among them.
  virtual HomeFeedEnvironment& environment() = 0;
  // The owner of the command slots, the opened target and the running create-VM picks.
  virtual HomeFeedRoutingState& routing() = 0;
  virtual std::optional<std::string> currentVMName() const = 0;

  // What the commands run.
  virtual void openSearch() = 0;
  virtual void newChatInWindow() = 0;
  virtual void createVM() = 0;
  virtual void toggleQuickOpen() = 0;
  virtual void newChatCommand() = 0;
  virtual void newTerminalCommand() = 0;
  virtual void accountPickerMenu(const std::string& title, std::function<void(const std::string&)> handler) = 0;
  virtual QCoro::Task<void> showNewVMSheetForAccount(std::string accountID) = 0;
};

class HomeFeedWindowCommands {
 public:
  explicit HomeFeedWindowCommands(HomeFeedWindowCommandsHost& feed);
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

  HomeFeedWindowCommandsHost& feed_;
  mutable std::unique_ptr<CommandRouter> ownCommands_;
  platform::ObservationHandle newTerminalTracking_;
  platform::ObservationHandle createVMPickerTracking_;
};

}  // namespace orvek
