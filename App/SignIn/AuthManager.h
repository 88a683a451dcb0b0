#pragma once

// The one object that knows who is signed in: the accounts with their app tokens (as the keychain store keeps them),
// the active account, the all-accounts view, browser sign-in with its callback, token rejection and sign-out.
//
//   auto auth = orvek::AuthManager::create();                 // main thread; loads the accounts at once
//   auth->startWebSignIn(false);                               // opens the system browser on the service's sign-in page
//   auth->handleAuthCallback(QUrl("orvek-app://auth?token=...&state=..."));   // from the URL hand-off
//   auto token = auth->mirroredToken(accountID);               // any thread
//
// Every change of the account list or of the active account is written to the keychain store off the main thread
// and then reloaded and applied on it. Switches, sign-outs and accepted sign-ins run as one chain of tasks: each
// waits for the previous one, and a generation counter makes a queued switch stale when the user acts again.
//
// Sign-in state: 32 random bytes from the system generator, URL-safe base64 without padding, kept in memory and in
// user defaults ("auth.pendingState"), honoured at most once and for at most 600 seconds, compared in constant time.
// A callback whose state is missing or wrong is dropped and leaves the pending sign-in in place.
//
// A token the service refused (confirmed by an identity probe) marks its account signed out: the account stays
// listed, and its token leaves the token mirrors, so no request sends a token the service already refused.
//
// Everything but mirroredToken belongs to the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QtCore/QUrl>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Networking/RemoteLog.h"
#include "AppCore/AuthAccounts.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Instant.h"
#include "Platform/Net/AppContext.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"

namespace platform {
class Logger;
class SerialExecutor;
}

namespace orvek {

// What the browser is asked to open for a sign-in.
struct WebSignInRequest {
  QUrl url;
  // Prefer a browser session that shares no cookies with the user's browser (a private window).
  bool ephemeral = false;
};

class AuthManager final : public AuthSource, public std::enable_shared_from_this<AuthManager> {
 public:
  // Posted on the main thread before an account is signed out; user info "accountID" (std::string).
  static constexpr const char* accountWillBeRemovedNotification = "accountWillBeRemoved";
  // Posted (by the application's state hook) when the application becomes active; no user info.
  static constexpr const char* applicationDidBecomeActiveNotification = "ApplicationDidBecomeActive";

  static constexpr const char* viewingAllAccountsKey = "auth.viewingAllAccounts";
  static constexpr const char* pendingStateKey = "auth.pendingState";
  static constexpr const char* callbackURL = "orvek-app://auth";
  static constexpr const char* urlScheme = "orvek-app";
  static constexpr double pendingStateLifetimeSeconds = 600;
  static constexpr double probeThrottleSeconds = 30;

  struct Options {
    // The service's base URL; empty: the built-in service address.
    std::string baseURL;
    // Opens the sign-in page; default: the system browser (QDesktopServices::openUrl; a refusal is only logged).
    std::function<void(const WebSignInRequest&)> openBrowser;
    // Remote warnings; default: RemoteLog::warn.
    std::function<void(std::string, RemoteLog::Attributes)> warn;
    // The clock, settings and notification centre (the app's services; default: the process's own).
    platform::AppContext platform;
    // The HTTP path's services of its own requests; none: a set on `platform` that records nothing.
    Net::ServicesPtr net;
  };

  struct PendingStateRecord {
    std::string state;
    bool isAddAccount = false;
    double createdAt = 0;  // seconds since 1970-01-01 00:00 UTC
    std::optional<std::string> reauthAccountID;

    std::string encode() const;
    static std::optional<PendingStateRecord> decode(const std::string& json);
    friend bool operator==(const PendingStateRecord&, const PendingStateRecord&) = default;
  };

  // The "token" and "state" of a callback URL: the first item of each name, absent when missing or empty.
  struct CallbackParameters {
    std::optional<std::string> token;
    std::optional<std::string> state;
    friend bool operator==(const CallbackParameters&, const CallbackParameters&) = default;
  };
  static CallbackParameters parseCallback(const QUrl& url);

  struct WhoAmIResult {
    int status = 0;
    std::optional<std::string> email;
    friend bool operator==(const WhoAmIResult&, const WhoAmIResult&) = default;
  };

  // Main thread. Loads the accounts and registers the token-rejected and did-become-active observers.
  static std::shared_ptr<AuthManager> create(Options options = {});
  ~AuthManager() override;
  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  // ---- Observable state (reads inside observation tracking are recorded) ----
  const std::vector<AuthAccount>& accounts() const { return accounts_.get(); }
  std::optional<std::string> activeID() const override { return activeID_.get(); }
  bool isViewingAllAccounts() const { return isViewingAllAccounts_.get(); }
  const std::set<std::string>& rejectedTokens() const { return rejectedTokens_.get(); }
  const std::set<std::string>& dismissedRejectedTokens() const { return dismissedRejectedTokens_.get(); }
  const std::string& baseURL() const { return baseURL_; }
  // The HTTP path's services of the manager's requests.
  const Net::ServicesPtr& net() const { return options_.net; }

  bool isSignedIn() const { return activeAccount().has_value(); }
  std::optional<AuthAccount> activeAccount() const;
  std::vector<std::string> accountIDs() const override;

  // Any thread: the token of `accountID`, or of the active account without one. A refused token is never answered.
  std::optional<std::string> mirroredToken(const std::optional<std::string>& accountID) const override;

  // ---- Account list (9.101) ----
  void reload();
  void applyAccounts(std::vector<AuthAccount> accounts, std::optional<std::string> activeID);
  void syncTokenMirrors();
  void viewAllAccounts();
  void stopViewingAllAccounts();
  // The started task, or none for an unknown id.
  std::optional<platform::TaskHandle<void>> switchAccount(const std::string& id);
  // POST baseURL + "/exec" "whoami --json" with the token (20 s). None when it could not be asked.
  QCoro::Task<std::optional<WhoAmIResult>> fetchWhoAmI(std::string token, std::string baseURL);
  // Revokes the token on the service in a task of its own; a failure is only logged.
  void revokeToken(std::string baseURL, std::string token);

  // ---- Browser sign-in (9.102) ----
  void startWebSignIn(bool isAddAccount, std::optional<std::string> reauthAccountID = std::nullopt,
                      std::optional<bool> ephemeral = std::nullopt);
  void reauthenticate(const std::string& accountID);
  // True when the callback was accepted (its sign-in then completes in a task: see lastSignInTask()).
  bool handleAuthCallback(const QUrl& url);
  static std::string makeState();
  void savePendingState(const std::string& state, bool isAddAccount, const std::optional<std::string>& reauthAccountID);
  std::optional<PendingStateRecord> takePendingState();
  void clearPendingState();
  QCoro::Task<void> refreshActiveAccountEmail();
  const std::optional<std::string>& pendingAuthState() const { return pendingAuthState_; }
  // The task of the last accepted callback (for callers that wait for it).
  const std::optional<platform::TaskHandle<void>>& lastSignInTask() const { return lastSignInTask_; }

  // ---- Token rejection and sign-out (9.103) ----
  void scheduleTokenProbe(const std::string& token, bool throttled);
  QCoro::Task<void> handleTokenRejected(std::string token);
  bool hasRejectedAccount() const;
  std::vector<AuthAccount> rejectedAccounts(const std::optional<std::set<std::string>>& limitedTo = std::nullopt) const;
  std::optional<AuthAccount> rejectedAccount(const std::string& id) const;
  void dismissRejected(const AuthAccount& account);
  void signOut();
  void signOut(const std::string& accountID);

  // The last account task started (switch or sign-out); the task of the last probe.
  const std::optional<platform::TaskHandle<void>>& accountSwitchTask() const { return accountSwitchTask_; }
  std::int64_t accountSwitchGeneration() const { return accountSwitchGeneration_; }
  const std::set<std::string>& probingTokens() const { return probingTokens_; }
  const std::optional<platform::TaskHandle<void>>& lastProbeTask() const { return lastProbeTask_; }
  // The thread on which the synchronous keychain-store calls of every manager run, one after another.
  static platform::SerialExecutor& keychainExecutor();

 private:
  explicit AuthManager(Options options);
  // The manager's local log ("AuthManager"); never given a token.
  static const platform::Logger& log();
  // Runs a keychain-store write off the main thread; a failure is logged with `what` and answered false.
  static QCoro::Task<bool> writeKeychain(std::string what, std::function<void()> write);
  void registerObservers();
  // Off the main thread: the stored list. Keeps the current state (and logs) when the keychain fails.
  QCoro::Task<std::optional<AuthTokenStore::LoadedAccounts>> loadOffMain();
  QCoro::Task<void> reloadAndApply();
  QCoro::Task<void> completeSignIn(std::optional<platform::TaskHandle<void>> previous, PendingStateRecord record,
                                   std::string token);
  QCoro::Task<void> addSignedInAccount(std::string token, std::optional<std::string> email);
  platform::TaskHandle<void> startTask(std::function<QCoro::Task<void>()> body);
  void warn(std::string message, RemoteLog::Attributes attributes) const;
  double nowUnix() const;

  Options options_;
  platform::Observed<std::vector<AuthAccount>> accounts_;
  platform::Observed<std::optional<std::string>> activeID_;
  platform::Observed<bool> isViewingAllAccounts_{false};
  platform::Observed<std::set<std::string>> rejectedTokens_;
  platform::Observed<std::set<std::string>> dismissedRejectedTokens_;
  std::string baseURL_;
  std::set<std::string> probingTokens_;
  std::map<std::string, platform::ContinuousInstant> lastProbe_;

  mutable std::mutex tokenMirrorLock_;
  std::optional<std::string> tokenMirror_;
  mutable std::mutex accountTokenMirrorLock_;
  std::map<std::string, std::string> accountTokenMirror_;

  bool pendingAddAccount_ = false;
  std::optional<std::string> pendingAuthState_;
  std::optional<std::string> pendingReauthAccountID_;
  double pendingCreatedAt_ = 0;
  std::optional<platform::TaskHandle<void>> accountSwitchTask_;
  std::optional<platform::TaskHandle<void>> lastSignInTask_;
  std::optional<platform::TaskHandle<void>> lastProbeTask_;
  std::int64_t accountSwitchGeneration_ = 0;
  std::vector<platform::ObserverToken> observers_;
};

// Byte-wise comparison whose time depends only on the lengths, not on where the texts differ.
bool constantTimeEquals(const std::string& a, const std::string& b);

}  // namespace orvek
