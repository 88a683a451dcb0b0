#pragma once

// The window commands of a home feed: while the feed is on screen it fills its window's command router with
// find-in-sidebar, the new-chat fallback, new VM, quick open and new tab, and keeps the New Terminal command
// registered exactly while there is a current VM; it also answers the workspace's request for the create-VM account
// picker. The feed (HomeFeedModel) owns one and forwards its window-command calls to it.
//
//   commands.registerAll();     // the column came on screen
//   commands.unregisterAll();   // it went off screen: the slots this feed still holds are withdrawn
//
// Main thread only.

#include <memory>

#include "Platform/Observation.h"

namespace orvek {

class CommandRouter;
class HomeFeedModel;

class HomeFeedWindowCommands {
 public:
  explicit HomeFeedWindowCommands(HomeFeedModel& feed);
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

  HomeFeedModel& feed_;
  mutable std::unique_ptr<CommandRouter> ownCommands_;
  platform::ObservationHandle newTerminalTracking_;
  platform::ObservationHandle createVMPickerTracking_;
};

}  // namespace orvek
