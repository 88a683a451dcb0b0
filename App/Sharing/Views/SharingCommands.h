#pragma once

// What the launches of the desktop's shortcuts and of the share command do, on either side of the instance socket.
//
//   if (auto share = ShareCommandArguments::fromArguments(arguments)) return runShareCommand(*share, defaults);
//   instance.onMessage([&](const InstanceMessage& m) { handleInstanceMessage(services, m, activeWindow); });

#include <functional>

#include "App/Sharing/ShareCommand.h"
#include "App/SignIn/SingleInstance.h"

class QWidget;

namespace platform {
class UserDefaults;
}

namespace orvek {

struct AppServices;

// The messages of a launch's arguments: "--ask-drevan …" and "--voice-mode". A malformed "--ask-drevan" gives none
// and sets `error`.
std::optional<std::vector<InstanceMessage>> instanceMessagesFromArguments(const QStringList& arguments,
                                                                          std::string* error);

// In the running app: runs a message a later launch handed over (or this launch's own). "ask-drevan" opens the Ask
// Drevan sheet over `parentWindow()` and starts at once when the VM and the prompt are given; "voice-mode" starts
// voice mode; "share-pass" runs the delivery pass. A message of another kind, or with a payload longer than
// InstanceMessage::maxPayloadBytes, is dropped with a log line.
void handleInstanceMessage(AppServices& services, const InstanceMessage& message,
                           const std::function<QWidget*()>& parentWindow);

// What the share command's process reads and starts.
struct ShareCommandEnvironment {
  // The accounts whose VMs the sheet offers; none: the keychain's. Read on the keychain's executor, never on the main
  // thread.
  std::function<AuthTokenStore::LoadedAccounts()> loadAccounts;
  // Starts the app when none runs (true when it started); none: this program without arguments.
  std::function<bool()> startApp;
};

// The share command's process (its QApplication exists): the sheet, then a pass handed to the running app, which is
// started when none runs. Returns the exit status: 0 when the sheet was cancelled or the share reached an app that
// will deliver it, 1 when the share is queued but no app could be reached or started.
int runShareCommand(const ShareCommandArguments& arguments, SingleInstance& instance,
                    ShareCommandEnvironment environment = {});

}  // namespace orvek
