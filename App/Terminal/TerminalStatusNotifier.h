#pragma once

// Turns the program statuses of terminal sessions into what the user sees outside the terminal: a desktop
// notification when a program in a session the user is not looking at finishes, fails or needs the user; one line of
// status text for tooltips and chips; and the open request a click on such a notification leads to.
//
//   TerminalStatusNotifier notifier(app, directory);
//   notifier.notify(record, "dev", "mac-1", model.title.peek());   // may post one notification
//
// Notifications go through the notification queue (BlockingIPC) to the installed UserNotificationCenter. A session
// notifies at most once per 5 seconds (later ones are dropped, not delayed). Permission is asked at most once per
// notifier; denied permission and failures are silent. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/TerminalCore/ProgramStatus.h"
#include "App/TerminalCore/ProgramStatusNotifyGate.h"
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Cancellation.h"

namespace orvek {

// "Working", "Working 40%", "Done", "Needs you", "Failed", "Idle"; "<app>: " before it and " — <message>" after it.
std::string programStatusSummaryLine(const ProgramStatusRecord& record);

class TerminalStatusNotifier {
 public:
  static constexpr double kInterval = 5.0;
  static constexpr const char* kVMKey = "terminalStatusVM";
  static constexpr const char* kSessionKey = "terminalStatusSession";

  TerminalStatusNotifier(platform::AppContext platform, TerminalSessionDirectory& directory);
  TerminalStatusNotifier(const TerminalStatusNotifier&) = delete;
  TerminalStatusNotifier& operator=(const TerminalStatusNotifier&) = delete;

  // Posts a notification for the record unless its session is the viewed one or notified in the last 5 seconds.
  void notify(const ProgramStatusRecord& record, const std::string& vmName, const std::string& session,
              const std::optional<std::string>& title);

  // Title and body of a record's notification.
  static std::pair<std::string, std::string> notificationText(const ProgramStatusRecord& record,
                                                              const std::string& vmName);
  // The (VM, session) a notification's user info names; none when either string is missing.
  static std::optional<std::pair<std::string, std::string>> target(
      const std::map<std::string, std::string>& userInfo);
  // Follows a session view model: its status records notify through this notifier.
  void follow(TerminalViewModel& model);

  bool askedForPermission() const { return askedForPermission_; }

 private:
  platform::AppContext platform_;
  TerminalSessionDirectory& directory_;
  ProgramStatusNotifyGate gate_{kInterval};
  bool askedForPermission_ = false;
  std::vector<platform::TaskHandle<>> posts_;
};

}  // namespace orvek
