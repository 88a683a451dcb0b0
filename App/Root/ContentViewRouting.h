#pragma once

// Routing of open requests (an opened push notification, a live call's conversation) to the signed-in account that
// holds the VM, switching the active account when needed. The outcome is written to PushRouter's `pendingRouted`
// and then announced with the ".pushOpenRequestRouted" notification on a later main-queue turn, so a home feed
// built in between (for example by the account switch) already finds it.
//
//   OpenRequestRouting routing(OpenRequestRouting::live(auth, *services.accounts.sessions));
//   routing.route({"my-vm", "conv-1", std::nullopt, std::nullopt});
//   routing.routeLiveCall(target);
//
// Preference for a push request: a VM the user can open a shell on in an account's local cache (active account
// first); else such a VM in the service's VM lists of the accounts; else any locally cached VM of that name; else
// the active account.
//
// Routes run side by side, but the last request made wins: every route takes a process-wide ticket when it starts,
// and a route whose ticket is no longer the newest stops before it switches the account or records its outcome.
// The local pass reads the cache of an account without a session through a temporary connection that is closed
// again, so looking at an account never leaves a session open for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Account/Push.h"
#include "App/Networking/API/VMValues.h"
#include "AppCore/AuthAccounts.h"
#include "AppCore/LiveCallTarget.h"
#include "DrevanWire/VM.h"
#include "Platform/Cancellation.h"

namespace orvek {

class AuthManager;
class AccountSessionStore;

class OpenRequestRouting {
 public:
  // What a route reads and changes. Every function runs on the main thread.
  struct Environment {
    std::function<std::vector<AuthAccount>()> accounts;
    std::function<std::optional<std::string>()> activeID;
    std::function<bool()> isViewingAllAccounts;
    // The VM of that name in the account's local cache; none when the account has no cache or no such VM.
    std::function<QCoro::Task<std::optional<VMListItem>>(AuthAccount account, std::string vmName)> cachedVM;
    // The account's VM list from the service; a throw skips the account.
    std::function<QCoro::Task<std::vector<DrevanWire::VM>>(AuthAccount account)> listVMs;
    // Starts a switch of the active account; none for an unknown id.
    std::function<std::optional<platform::TaskHandle<void>>(std::string accountID)> switchAccount;
    PushRouter* router = nullptr;
  };

  // The app's account manager, session store, service client and push router.
  static Environment live(std::shared_ptr<AuthManager> auth, AccountSessionStore& sessions, PushRouter* router);

  explicit OpenRequestRouting(Environment environment);

  // Each starts its route as a task bound to the main thread.
  platform::TaskHandle<void> route(PushRouter::Request request);
  platform::TaskHandle<void> routeLiveCall(LiveCallTarget target);

  // The accounts in stored order with the active one moved to the front.
  static std::vector<AuthAccount> orderedAccounts(std::vector<AuthAccount> accounts,
                                                  const std::optional<std::string>& activeID);
  // Posts ".pushOpenRequestRouted" with user info "request" (PushRouter::Request) and "accountID" (std::string).
  static void postRouted(platform::NotificationCenter& center, const PushRouter::Request& request,
                         const std::string& accountID);

 private:
  QCoro::Task<void> routeBody(PushRouter::Request request, std::uint64_t ticket);
  QCoro::Task<void> routeLiveCallBody(LiveCallTarget target, std::uint64_t ticket);
  // Records the outcome and posts the notification on a later main-queue turn.
  void deliver(const PushRouter::Request& request, const std::string& accountID);
  bool isSignedIn(const std::string& accountID) const;
  static std::uint64_t takeTicket();
  static bool isNewest(std::uint64_t ticket);

  std::shared_ptr<Environment> env_;
};

}  // namespace orvek
