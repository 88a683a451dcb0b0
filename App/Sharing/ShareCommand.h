#pragma once

// The share command, `orvek --share [--vm NAME] FILE…`, which the desktop's "Open with" and share menus start through
// dev.orvek.app.share.desktop: it offers the VMs that can take shares (the app-group VM lists), the conversation to share into
// (the VM's share target, or a new one) and a prompt, then queues the share for the app to deliver.
//
//   auto args = ShareCommandArguments::fromArguments(QApplication::arguments(), &error);
//   ShareComposer composer(loadAccounts);
//   auto item = composer.queue({vm, /*newConversation=*/false, "have a look", args->files}, now);   // throws
//
// Queuing copies each file into the container's "PendingShares" folder under a name of its own, then appends the item
// under its preparing lock and the queue lock, so the app never picks up a share that is half staged. A failure
// removes the copies it made and leaves the queue as it was.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QStringList>

#include "App/Networking/AuthTokenStore.h"
#include "App/Sharing/PendingShare.h"
#include "AppCore/SharedVMCatalog.h"

namespace orvek {

struct ShareCommandArguments {
  std::optional<std::string> vmName;
  std::vector<std::filesystem::path> files;

  // The arguments after "--share"; none without it. "--vm" without a name gives none and sets `error`.
  static std::optional<ShareCommandArguments> fromArguments(const QStringList& arguments, std::string* error = nullptr);
};

struct ShareChoice {
  SharedVMSummary vm;
  // False: into the conversation the VM's share target names (a new one when it names none).
  bool newConversation = false;
  std::string prompt;
  std::vector<std::filesystem::path> files;
};

class ShareComposer {
 public:
  static constexpr const char* nothingToShare = "Add a prompt or a file to share.";
  static constexpr const char* noVMs =
      "No VM can take shares right now. Start one in Orvek, then share again.";
  // The keyring holds no account: nothing can be shared until the user signs in.
  static constexpr const char* notSignedIn = "Open Orvek and sign in first.";

  // `loadAccounts` none: the keychain's accounts.
  explicit ShareComposer(std::function<AuthTokenStore::LoadedAccounts()> loadAccounts = {});

  static constexpr const char* noKeyring =
      "Orvek keeps your sign-in in the desktop's keyring, and no keyring is running. Start one (GNOME Keyring or "
      "KWallet, for example), open Orvek to sign in, then share again.";

  // Running VMs with an agent and shell access, one per name, newest activity first. Throws what reading the
  // accounts threw.
  std::vector<SharedVMSummary> shareableVMs() const;

  // The VMs to offer, or why none can be: the text for the user when the accounts could not be read or there is no
  // signed-in account.
  struct Offer {
    std::vector<SharedVMSummary> vms;
    std::optional<std::string> problem;
  };
  Offer offer() const;
  // The conversation the next share into the VM goes to, as its share target says; none: a new one.
  static std::optional<std::string> targetConversation(const std::string& vmName);
  // Stages the files and appends the share; the queued item. Throws std::runtime_error with a text for the user.
  PendingShareItem queue(const ShareChoice& choice, platform::Instant now) const;

 private:
  std::function<AuthTokenStore::LoadedAccounts()> loadAccounts_;
};

}  // namespace orvek
