#pragma once

// The root of every main window: which content it shows (sign-in, consent, or the signed-in root of the active
// account) and the window-wide reactions (open requests, account removal, remote-log credentials, stream shutdown
// of inactive accounts, the push-token reset on sign-out).
//
//   ContentViewModel model(ContentViewModel::live(services, auth, push, [window] { return isFront(window); }));
//   model.start();                             // observes the account manager and the notifications
//   switch (model.content().kind) { ... }      // observable: re-read inside observation tracking
//
// Choice of content, first match wins: no signed-in active account -> sign-in; consent not given -> consent;
// an active id -> the signed-in root for that id (rebuilt whenever the id changes); otherwise nothing.
//
// The remote log receives the active account's token only while the service address can carry a credential
// (https, or http to a loopback host); otherwise it is configured without one and uploads in pre-authentication
// mode. Nothing here writes a token into a log line.

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Account/Push.h"
#include "App/Root/ContentViewRouting.h"
#include "Platform/Cancellation.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class AuthManager;
class AccountSessionStore;
struct AppServices;

enum class RootContentKind { signIn, consent, signedIn, nothing };

struct RootContent {
  RootContentKind kind = RootContentKind::nothing;
  std::optional<std::string> accountID;  // for signedIn
  friend bool operator==(const RootContent&, const RootContent&) = default;
};

// The content-choice rule on its own.
RootContent chooseRootContent(bool isSignedIn, bool consentGranted, const std::optional<std::string>& activeID);

// Whether a service address may carry the app token: https, or http to a loopback host.
bool mayCarryCredential(const std::string& baseURL);

class ContentViewModel {
 public:
  static constexpr const char* consentKey = "chat.ai.consentGranted";
  static constexpr const char* uploadedPushTokenKey = "push_uploaded_token";
  static constexpr const char* liveCallOpenRequestNotification = "liveCallOpenRequest";

  struct Environment {
    // The app's services (the signed-in root takes its session store and home feed from them).
    const AppServices* services = nullptr;
    std::shared_ptr<AuthManager> auth;
    std::shared_ptr<PushManager> push;
    platform::UserDefaults* defaults = nullptr;
    AccountSessionStore* sessions = nullptr;
    PushRouter* pushRouter = nullptr;
    // Whether this root's window is the active main window (true outside any main window).
    std::function<bool()> isFrontWindow;
    // The window's live call.
    std::function<void()> hangUpLiveCall;
    // The remote log's credentials (base URL and token, none without an active account).
    std::function<void(std::optional<std::string> baseURL, std::optional<std::string> token)> configureRemoteLog;
    // Removes the website data stores of an account.
    std::function<void(const std::string& accountID)> removeWebDataStores;
    // The routes of open requests.
    std::shared_ptr<OpenRequestRouting> routing;
  };

  // The app's services and shared objects; `isFrontWindow` answers for this root's window.
  static Environment live(const AppServices& services, std::shared_ptr<AuthManager> auth,
                          std::shared_ptr<PushManager> push, std::function<bool()> isFrontWindow);

  explicit ContentViewModel(Environment environment);
  ~ContentViewModel();
  ContentViewModel(const ContentViewModel&) = delete;
  ContentViewModel& operator=(const ContentViewModel&) = delete;

  const Environment& environment() const { return env_; }

  // Read once, when the root is made.
  platform::Observed<bool> chatConsentGranted{false};

  // Observable through the account manager and the consent flag.
  RootContent content() const;

  // Registers the notification observers and starts watching the account manager (main thread).
  void start();
  // Each appearance of the root: the pending push request is taken and routed.
  void appeared();
  // Each appearance of the sign-in screen: the device token and the uploaded-token record are cleared.
  void signInAppeared();
  // The consent screen's allow action.
  void allowConsent();

  // The last route started by this root (for tests and callers that wait).
  const std::optional<platform::TaskHandle<void>>& lastRoute() const { return lastRoute_; }

 private:
  void observeAuth();
  void onAuthChanged();
  void activeIDChanged(const std::optional<std::string>& newID);
  void configureRemoteLogFor(const std::optional<std::string>& token);
  void clearPushToken();

  Environment env_;
  std::vector<platform::ScopedObserver> observers_;
  platform::ObservationHandle tracking_;
  bool started_ = false;
  bool lastSignedIn_ = false;
  std::optional<std::string> lastActiveID_;
  std::optional<std::string> lastToken_;
  bool tokenSeen_ = false;
  std::optional<platform::TaskHandle<void>> lastRoute_;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek
