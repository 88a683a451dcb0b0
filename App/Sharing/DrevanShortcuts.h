#pragma once

// The desktop's shortcuts of the app and the start-conversation action behind "Ask Drevan".
//
// The desktop entry offers two actions: "Ask Drevan" (`orvek --ask-drevan [--vm NAME] [--prompt TEXT]
// [--directory DIR] [--no-open]`) and "Voice Mode" (`orvek --voice-mode`). A launch with either hands it to the
// running app over the instance socket (SingleInstance), never as an "orvek-app:" address that any web page could
// open; the app asks for what is missing and runs it:
//
//   DrevanShortcutSupport support(services);
//   auto started = co_await support.startConversation("box", "fix the build", std::nullopt);   // throws
//   StartDrevanConversationIntent intent{support, defaults, openInApp};
//   auto result = co_await intent.perform(request);   // "Drevan is on it." and the conversation's address
//
// The start request goes straight to the VM's agent with the app token of the VM's account, as the app-group VM
// lists know the VM (only VMs that are running and have an agent); nothing is written to the share targets.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include "App/Networking/AuthTokenStore.h"
#include "App/Networking/PushRequest.h"
#include "AppCore/SharedVMCatalog.h"
#include "Platform/Net/UrlSession.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

// One shortcut of the desktop entry: the action's name, its symbol and the phrases it answers to ("%@" stands for
// the application's name).
struct AppShortcut {
  std::string shortTitle;
  std::string symbolName;
  std::string actionArgument;
  std::vector<std::string> phrases;
};
// "Ask Drevan" then "Voice Mode".
const std::vector<AppShortcut>& orvekAppShortcuts();

// An "Ask Drevan" start that the agent answered without a conversation Orvek can open (it may have started one).
inline constexpr const char* kUnreadableStartAnswer =
    "Drevan answered, but not with a conversation Orvek can open. Look for it in Orvek; it may have started.";

class DrevanShortcutError : public std::runtime_error {
 public:
  enum class Kind { vmUnavailable, notSignedIn, emptyPrompt, consentRequired };
  explicit DrevanShortcutError(Kind kind, std::string vmName = {});
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// What an "Ask Drevan" launch asks for; the values it leaves out are asked in the app.
struct AskDrevanRequest {
  static constexpr const char* vmTitle = "VM";
  static constexpr const char* vmPrompt = "Which VM should Drevan use?";
  static constexpr const char* promptTitle = "Prompt";
  static constexpr const char* promptPrompt = "What should Drevan do?";
  static constexpr const char* directoryTitle = "Working Directory";
  static constexpr const char* directoryDescription =
      "Directory on the VM to start in. Leave empty for Drevan's default.";
  static constexpr const char* openTitle = "Open Conversation";

  std::optional<std::string> vm;
  std::optional<std::string> prompt;
  std::optional<std::string> directory;
  bool openConversation = true;

  // The request of a launch with "--ask-drevan"; none without that switch. An option without its value, or an
  // unknown one, gives none and sets `error`.
  static std::optional<AskDrevanRequest> fromArguments(const QStringList& arguments, std::string* error = nullptr);
  // The request as the instance socket carries it (JSON); decode gives none for anything else.
  std::string encode() const;
  static std::optional<AskDrevanRequest> decode(std::string_view json);
  friend bool operator==(const AskDrevanRequest&, const AskDrevanRequest&) = default;
};

class DrevanShortcutSupport {
 public:
  struct Services {
    // The signed-in accounts and the active one; none: the keychain's (under the token store's lock).
    std::function<AuthTokenStore::LoadedAccounts()> loadAccounts;
    // The token of an account (none: the active account's); none: the keychain's.
    std::function<std::optional<std::string>(const std::optional<std::string>&)> loadToken;
    // The app's URL session; required.
    std::shared_ptr<platform::UrlSession> urlSession;
  };

  struct Started {
    std::string conversationID;
    QUrl url;
  };

  // Throws std::invalid_argument without a URL session.
  explicit DrevanShortcutSupport(Services services);

  // The VMs of every signed-in account that can take a conversation now (running, with an agent), newest activity
  // first, one per name.
  std::vector<SharedVMSummary> availableVMs() const;
  // The same, read off the main thread (the keychain and the app group block); resumes the caller on its executor.
  QCoro::Task<std::vector<SharedVMSummary>> availableVMsOffMain() const;
  // The available VMs and whether any account is signed in at all, read off the main thread in one keychain read.
  struct Offer {
    std::vector<SharedVMSummary> vms;
    bool signedIn = false;
  };
  QCoro::Task<Offer> offerOffMain() const;
  // Checks the prompt, the VM and the token in that order, then starts the conversation. Throws DrevanShortcutError,
  // ShareUploadError (agent refusals and unusable answers) or the transport's error.
  QCoro::Task<Started> startConversation(const std::string& vmName, const std::string& prompt,
                                         const std::optional<std::string>& directory) const;
  // base without its trailing "/" + "/c/" + id; none for an empty base or an address that does not parse.
  static std::optional<QUrl> conversationURL(const std::string& base, const std::string& conversationID);

 private:
  Services services_;
};

// The VMs the action offers, as the desktop lists them: id = the VM name, title = emoji + " " + name.
struct DrevanVMEntity {
  std::string id;
  std::string emoji;
  std::string title() const { return emoji + " " + id; }
  friend bool operator==(const DrevanVMEntity&, const DrevanVMEntity&) = default;
};

namespace DrevanVMQuery {
std::vector<DrevanVMEntity> entitiesFor(const std::vector<SharedVMSummary>& available, const std::vector<std::string>& ids);
std::vector<DrevanVMEntity> entitiesMatching(const std::vector<SharedVMSummary>& available, std::string_view text);
std::vector<DrevanVMEntity> suggestedEntities(const std::vector<SharedVMSummary>& available);
}  // namespace DrevanVMQuery

// "Ask Drevan" with every value known: consent first, then the start, then (when asked) the conversation opened in
// the app.
class StartDrevanConversationIntent {
 public:
  static constexpr const char* title = "Start Drevan Conversation";
  static constexpr const char* consentKey = "chat.ai.consentGranted";
  static constexpr const char* resultDialog = "Drevan is on it.";

  struct Result {
    QUrl url;
    std::string dialog;
  };

  StartDrevanConversationIntent(const DrevanShortcutSupport& support, platform::UserDefaults& defaults,
                                std::function<void(const PushRequest&)> open);
  // Main thread. Throws what DrevanShortcutSupport::startConversation throws, or consentRequired first.
  QCoro::Task<Result> perform(const std::string& vmName, const std::string& prompt,
                              const std::optional<std::string>& directory, bool openConversation) const;

 private:
  const DrevanShortcutSupport& support_;
  platform::UserDefaults& defaults_;
  std::function<void(const PushRequest&)> open_;
};

}  // namespace orvek
