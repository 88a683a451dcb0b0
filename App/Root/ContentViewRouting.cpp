/*
 * Finds the account an open request belongs to, makes it active where needed and hands the outcome
 * to the push router. The two public route calls take a ticket and start a coroutine on the main
 * thread; after its waits the coroutine compares the ticket with the newest one and ends if it was
 * overtaken. Accounts, caches and the service are reached through the functions of an Environment,
 * which live() binds to the app's objects. Accounts can sign out while a lookup waits, so sign-in
 * is checked again before a result is used.
 */
#include "App/Root/ContentViewRouting.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <system_error>

#include "App/Networking/API/APIClient.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/Shell/ShellLog.h"
#include "App/SignIn/AuthManager.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

namespace {

// One counter for the process, so routes started from different routing objects compete with one
// another too.
std::atomic<std::uint64_t>& routingTickets() {
  static std::atomic<std::uint64_t> tickets{0};
  return tickets;
}

bool routingHasAccount(const std::vector<AuthAccount>& accounts, const std::string& id) {
  return std::any_of(accounts.begin(), accounts.end(), [&](const AuthAccount& a) { return a.id == id; });
}

// The cached VM of an account that has no session: read through a connection of its own that is closed again, so
// no session is left behind for an account that was only looked at. No cache file: nothing cached.
QCoro::Task<std::optional<VMListItem>> peekUnopenedCache(std::filesystem::path storeURL, std::string baseURL,
                                                         DrevanKit::DrevanAuth clientAuth, std::string vmName,
                                                         bool fixtureMode,
                                                         std::optional<platform::UrlSessionConfiguration> configuration) {
  std::error_code ec;
  // The overload with an error code does not throw: a path that cannot be examined counts as no
  // cache.
  if (!std::filesystem::exists(storeURL, ec)) co_return std::nullopt;
  std::shared_ptr<DrevanKit::DrevanClient> client;
  // The lambda fills this coroutine's own locals by reference; they live in the coroutine frame,
  // which stays in place while the co_await below is suspended.
  auto open = [&] {
    client = AccountSessionStore::openStore(storeURL, baseURL, clientAuth, fixtureMode, nullptr, configuration);
  };
  co_await APIClient::runOffMain(open);
  // No client means there is nothing to read and nothing to shut down.
  if (!client) co_return std::nullopt;
  std::optional<VMListItem> found;
  // C++ allows no co_await inside a catch handler, so a cancellation is kept here and thrown again
  // after the shutdown has been awaited.
  std::exception_ptr cancelled;
  try {
    auto read = client->vm(vmName);
    found = co_await std::move(read);
  } catch (...) {
    // Cancellation ends the lookup once the client is shut down.
    if (platform::isCancellation()) {
      cancelled = std::current_exception();
    } else {
      platform::logCaughtFailure(shellLog(), "Reading the cached VM");
    }
    found.reset();
  }
  // Reached after a hit, a miss, a failed read and a cancellation alike, so the temporary
  // connection does not stay open after any of them.
  auto stop = client->shutdown();
  co_await std::move(stop);
  if (cancelled) std::rethrow_exception(cancelled);
  co_return found;
}

}  // namespace

OpenRequestRouting::Environment OpenRequestRouting::live(std::shared_ptr<AuthManager> auth,
                                                         AccountSessionStore& sessions, PushRouter* router) {
  Environment env;
  env.accounts = [auth] { return auth->accounts(); };
  env.activeID = [auth] { return auth->activeID(); };
  env.isViewingAllAccounts = [auth] { return auth->isViewingAllAccounts(); };
  // A plain pointer, unlike the shared auth manager: the session store must outlive the
  // environment and the routes still running on it.
  AccountSessionStore* store = &sessions;
  env.cachedVM = [auth, store](AuthAccount account, std::string vmName) -> QCoro::Task<std::optional<VMListItem>> {
    const auto& open = store->sessions();
    if (auto it = open.find(account.id); it != open.end()) {
      // The client is taken into a local before the wait. The sessions map may change while the
      // read is suspended, and the iterator is not used after that point.
      auto client = it->second.syncEngine->client();
      auto read = client->vm(vmName);
      co_return co_await std::move(read);
    }
    auto url = store->storeURL(account.id);
    if (!url) co_return std::nullopt;
    auto peek = peekUnopenedCache(*url, auth->baseURL(), AccountSessionStore::authFor(auth, account.id), vmName,
                                  store->fixtureMode(), store->fixtureSessionConfiguration());
    co_return co_await std::move(peek);
  };
  env.listVMs = [auth, store](AuthAccount account) -> QCoro::Task<std::vector<DrevanWire::VM>> {
    // The session's client when the account has one open, else a passing one.
    std::shared_ptr<APIClient> client;
    if (auto it = store->sessions().find(account.id); it != store->sessions().end()) client = it->second.api;
    if (!client) client = store->makeClient(auth, account.id);
    auto list = client->listVMs();
    co_return co_await std::move(list);
  };
  env.switchAccount = [auth](std::string id) { return auth->switchAccount(id); };
  // Also a plain pointer. deliver() writes through it, so it must be set and alive for as long as
  // routes can finish.
  env.router = router;
  return env;
}

OpenRequestRouting::OpenRequestRouting(Environment environment)
    : env_(std::make_shared<Environment>(std::move(environment))) {}

// The number handed out equals the counter until the next route starts. If one route holds 7 and
// another then takes 8, isNewest(7) turns false and the first route gives way.
std::uint64_t OpenRequestRouting::takeTicket() { return ++routingTickets(); }

bool OpenRequestRouting::isNewest(std::uint64_t ticket) { return routingTickets().load() == ticket; }

std::vector<AuthAccount> OpenRequestRouting::orderedAccounts(std::vector<AuthAccount> accounts,
                                                             const std::optional<std::string>& activeID) {
  if (!activeID) return accounts;
  auto it = std::find_if(accounts.begin(), accounts.end(), [&](const AuthAccount& a) { return a.id == *activeID; });
  // An active id that is not in the list leaves the stored order as it was.
  if (it == accounts.end()) return accounts;
  // Rotating just the range up to and including the match moves that one account and keeps the
  // others in order: A, B, C, D with C active becomes C, A, B, D.
  std::rotate(accounts.begin(), it, it + 1);
  return accounts;
}

void OpenRequestRouting::postRouted(platform::NotificationCenter& center, const PushRouter::Request& request,
                                    const std::string& accountID) {
  center.post(PushRouter::openRequestRoutedNotification(), nullptr, {{"request", request}, {"accountID", accountID}});
}

bool OpenRequestRouting::isSignedIn(const std::string& accountID) const {
  return routingHasAccount(env_->accounts(), accountID);
}

void OpenRequestRouting::deliver(const PushRouter::Request& request, const std::string& accountID) {
  env_->router->pendingRouted = PushRouter::RoutedRequest{request, accountID};
  // The turn may run after this routing object is gone, so request and id are copied into it. The
  // notification center is held by pointer and must still exist then.
  platform::postToMain([center = &env_->router->notifications(), request, accountID] {
    postRouted(*center, request, accountID);
  });
}

platform::TaskHandle<void> OpenRequestRouting::route(PushRouter::Request request) {
  platform::assertMainThread();
  // Taken here and not inside the task, so the order of the calls decides which request is newest,
  // whenever the tasks get to run.
  const std::uint64_t ticket = takeTicket();
  // The body keeps this object's environment alive through the shared pointer, not through `this`.
  OpenRequestRouting self = *this;
  return platform::TaskHandle<void>::startOn(
      platform::mainExecutor(), [self, request, ticket]() mutable -> QCoro::Task<void> {
        auto body = self.routeBody(std::move(request), ticket);
        co_await std::move(body);
      });
}

platform::TaskHandle<void> OpenRequestRouting::routeLiveCall(LiveCallTarget target) {
  platform::assertMainThread();
  // Drawn from the same counter as push requests, so a live call overtakes an older push route and
  // the other way round.
  const std::uint64_t ticket = takeTicket();
  OpenRequestRouting self = *this;
  return platform::TaskHandle<void>::startOn(
      platform::mainExecutor(), [self, target, ticket]() mutable -> QCoro::Task<void> {
        auto body = self.routeLiveCallBody(std::move(target), ticket);
        co_await std::move(body);
      });
}

QCoro::Task<void> OpenRequestRouting::routeBody(PushRouter::Request request, std::uint64_t ticket) {
  auto env = env_;
  // A snapshot: the list does not change while the route waits, which is why sign-in is asked
  // again for each account after its lookup.
  const auto candidates = orderedAccounts(env->accounts(), env->activeID());

  struct Match {
    AuthAccount account;
    VMListItem vm;
  };
  // Filled in candidate order, active account first, so the front element is the preferred match.
  std::vector<Match> local;
  for (const auto& account : candidates) {
    auto lookup = env->cachedVM(account, request.vmName);
    std::optional<VMListItem> vm;
    try {
      vm = co_await std::move(lookup);
    } catch (...) {
      // A failed read costs just this account its match, while a cancellation ends the whole
      // route.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(shellLog(), "Looking up the cached VM");
      vm.reset();
    }
    // The account may have signed out during the wait, and its cached VM must not win then.
    if (!isSignedIn(account.id)) continue;
    if (vm) local.push_back({account, *vm});
  }
  if (!isNewest(ticket)) co_return;

  std::vector<Match> localWithShell;
  for (const auto& m : local) {
    if (m.vm.hasShellAccess) localWithShell.push_back(m);
  }
  std::vector<Match> remote;
  // The service is asked only when no cache offered a VM with shell access; a hit there saves the
  // network calls.
  if (localWithShell.empty() && !candidates.empty()) {
    for (const auto& account : candidates) {
      std::vector<DrevanWire::VM> vms;
      try {
        auto list = env->listVMs(account);
        vms = co_await std::move(list);
      } catch (...) {
        platform::rethrowIfCancelled();
        platform::logCaughtFailure(shellLog(), "Listing the account's VMs");
        continue;
      }
      auto it = std::find_if(vms.begin(), vms.end(),
                             [&](const DrevanWire::VM& vm) { return vm.vmName == request.vmName; });
      if (it != vms.end() && it->hasShellAccess()) remote.push_back({account, VMListItem::from(*it, 0)});
    }
    if (!isNewest(ticket)) co_return;
  }

  // Example: account A has the VM cached without shell access and the service lists it for B with
  // shell access, so B is chosen. If B's listing fails, the entry from A's cache is used after
  // all.
  const std::vector<Match>& matches = !localWithShell.empty() ? localWithShell : !remote.empty() ? remote : local;
  std::optional<std::string> chosen;
  if (!matches.empty()) {
    chosen = matches.front().account.id;
  } else if (auto active = env->activeID(); active && isSignedIn(*active)) {
    chosen = *active;
  }
  // The listings may have taken a while since the account was matched, so its sign-in is confirmed
  // once more.
  if (!chosen || !isSignedIn(*chosen)) co_return;

  // With all accounts in view no switch is needed, as the account id travels with the request.
  if (!env->isViewingAllAccounts() && env->activeID() != chosen) {
    if (auto task = env->switchAccount(*chosen)) co_await *task;
  }
  // A newer request made meanwhile decides; this one stops before it records anything.
  if (!isNewest(ticket)) co_return;
  // Also covers a switch that did not take effect, for example when switchAccount gave no task:
  // the active id then differs from the chosen one and nothing is delivered.
  if (env->isViewingAllAccounts() || env->activeID() == chosen) deliver(request, *chosen);
}

QCoro::Task<void> OpenRequestRouting::routeLiveCallBody(LiveCallTarget target, std::uint64_t ticket) {
  auto env = env_;
  // The call names its own account, so there is no search and no fallback to another one: a
  // signed-out account ends the route.
  if (!isSignedIn(target.accountID)) co_return;
  std::optional<std::string> conversationID;
  // An empty id is passed on as no conversation, not as a conversation with an empty name.
  if (!target.conversationID.empty()) conversationID = target.conversationID;
  PushRouter::Request request{target.vmName, std::move(conversationID), std::nullopt, std::nullopt};
  if (!env->isViewingAllAccounts() && env->activeID() != target.accountID) {
    if (auto task = env->switchAccount(target.accountID)) co_await *task;
    // If the switch ended on another account, the request is dropped and not shown under the wrong
    // one.
    if (env->activeID() != target.accountID) co_return;
  }
  if (!isNewest(ticket)) co_return;
  deliver(request, target.accountID);
}

}  // namespace orvek
