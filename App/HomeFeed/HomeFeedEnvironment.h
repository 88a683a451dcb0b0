#pragma once

// The hooks of a home feed into the outside world (HomeFeedModel::Environment): the account sessions, the hosting
// window and what the window does as the feed changes. Tests replace them.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/SignIn/AccountServices.h"

namespace orvek {

class AuthManager;
class MainWindow;

struct HomeFeedEnvironment {
  // The services of an account from the app's session store (none while the account is being discarded).
  std::function<QCoro::Task<std::optional<AccountServices>>(std::string accountID, std::shared_ptr<AuthManager> auth)>
      accountSession;
  // The hosting main window, once the feed is installed in one.
  std::function<MainWindow*()> window = [] { return nullptr; };
  // Runs when a load moves rows that were already listed (the sidebar animates the change).
  std::function<void()> animateFeedUpdate;
  // Whether loads start the event streams of the feed's VMs.
  bool followStreams = true;
  // Shows the window's sidebar when it is collapsed.
  std::function<void()> revealSidebar;
};

}  // namespace orvek
