/*
 * Keeps the in-memory account list in step with the keychain store and decides which app tokens
 * may be handed out. Loaded accounts pass through applyAccounts, which replaces the list, prunes
 * token marks and rebuilds the mirrors that mirroredToken reads under a lock. Switches and
 * sign-outs chain through accountSwitchTask_, change the store and then reload, while
 * accountSwitchGeneration_ tells a waiting switch that it has been overtaken. A refused-token
 * notification leads to a whoami probe, whose answer adds the token to rejectedTokens_ or takes it
 * out, and the mirrors follow.
 */
#include "App/SignIn/AuthManager.h"
#include "Platform/Json.h"

#include <algorithm>

#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>

#include "App/Networking/BlockingIPC.h"
#include "App/Networking/Net.h"
#include "App/SignIn/SignInLog.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"

#include <boost/json.hpp>

namespace orvek {

const platform::Logger& AuthManager::log() { return authLog(); }

QCoro::Task<bool> AuthManager::writeKeychain(std::string what, std::function<void()> write) {
  // The lambda catches the exception itself, so a failed write reaches the awaiting coroutine as
  // false and the task goes on to its reload.
  auto run = [what, write] {
    try {
      write();
      return true;
    } catch (const std::exception&) {
      platform::logCaughtFailure(log(), what);
      return false;
    }
  };
  co_return co_await platform::runOn(keychainExecutor(), run);
}

platform::SerialExecutor& AuthManager::keychainExecutor() {
  // Created on first use and never deleted, so the executor stays valid for work still queued
  // while the process exits.
  static auto* executor = new platform::SerialExecutor("auth-keychain");
  return *executor;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
  const std::size_t n = std::max(a.size(), b.size());
  // Unequal lengths start diff at 1, because padding the shorter text with zeros could hide the
  // difference: "ab" against "ab" plus a zero byte gives x ^ y == 0 throughout and still answers
  // false.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered with OR and judged after the loop; an early return would make the
    // time depend on the first differing byte.
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::shared_ptr<AuthManager> AuthManager::create(Options options) {
  platform::assertMainThread();
  std::shared_ptr<AuthManager> manager(new AuthManager(std::move(options)));
  manager->reload();
  // Registration needs weak_from_this, which works only once a shared_ptr owns the object, so it
  // happens here and not in the constructor.
  manager->registerObservers();
  return manager;
}

AuthManager::AuthManager(Options options) : options_(std::move(options)) {
  // Trailing slashes are cut because paths such as "/exec" are appended directly; a base ending in
  // "//" loses both.
  baseURL_ = options_.baseURL.empty() ? SharedAppConfiguration::serviceBaseURL() : options_.baseURL;
  while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
  if (!options_.net) options_.net = Net::makeServices(options_.platform);
  if (!options_.openBrowser) {
    // Without a window to tell the user in, a sign-in page no browser took is at least in the log.
    options_.openBrowser = [](const WebSignInRequest& request) {
      if (!QDesktopServices::openUrl(request.url)) log().warning("no browser took the sign-in page");
    };
  }
}

AuthManager::~AuthManager() {
  auto& center = options_.platform.notificationCenter();
  for (auto token : observers_) center.removeObserver(token);
}

void AuthManager::registerObservers() {
  auto& center = options_.platform.notificationCenter();
  // The observers hold only a weak pointer, so they do not keep the manager alive, and a block
  // already queued for the main thread does nothing once the manager is gone.
  std::weak_ptr<AuthManager> weak = weak_from_this();
  observers_.push_back(center.addObserver(
      std::string(Net::tokenRejectedNotification), nullptr, platform::DeliveryQueue::postingThread,
      [weak](const platform::Notification& note) {
        const auto* token = note.value<std::string>("token");
        if (!token) return;
        // The handler runs on whichever thread posted, so the token is copied and the account
        // state is touched only after the hop to the main thread.
        platform::postToMain([weak, token = *token] {
          if (auto self = weak.lock()) self->scheduleTokenProbe(token, true);
        });
      }));
  observers_.push_back(center.addObserver(
      std::string(applicationDidBecomeActiveNotification), nullptr, platform::DeliveryQueue::postingThread,
      [weak](const platform::Notification&) {
        platform::postToMain([weak] {
          auto self = weak.lock();
          if (!self) return;
          const auto tokens = self->rejectedTokens_.peek();
          // Coming back to the application asks again about the tokens already marked refused,
          // without the 30-second wait, so one that the service accepts again is restored by
          // handleTokenRejected.
          for (const auto& token : tokens) self->scheduleTokenProbe(token, false);
        });
      }));
}

void AuthManager::warn(std::string message, RemoteLog::Attributes attributes) const {
  if (options_.warn) {
    options_.warn(std::move(message), std::move(attributes));
  } else {
    RemoteLog::warn(std::move(message), attributes.empty() ? std::nullopt : std::optional(std::move(attributes)));
  }
}

double AuthManager::nowUnix() const { return options_.platform.scheduler().nowWall().unixSeconds(); }

std::optional<AuthAccount> AuthManager::activeAccount() const {
  // An active id that matches no listed account gives none, so isSignedIn is false in that case
  // too.
  const auto& id = activeID_.get();
  if (!id) return std::nullopt;
  for (const auto& account : accounts_.get()) {
    if (account.id == *id) return account;
  }
  return std::nullopt;
}

std::vector<std::string> AuthManager::accountIDs() const {
  std::vector<std::string> ids;
  for (const auto& account : accounts_.peek()) ids.push_back(account.id);
  return ids;
}

std::optional<std::string> AuthManager::mirroredToken(const std::optional<std::string>& accountID) const {
  // A given id is looked up only in the per-account map; an unknown or refused account gives none
  // and does not fall back to the active account's token.
  if (accountID) {
    std::lock_guard lock(accountTokenMirrorLock_);
    auto it = accountTokenMirror_.find(*accountID);
    if (it == accountTokenMirror_.end()) return std::nullopt;
    return it->second;
  }
  std::lock_guard lock(tokenMirrorLock_);
  return tokenMirror_;
}

// MARK: - Loading and applying

void AuthManager::reload() {
  std::optional<AuthTokenStore::LoadedAccounts> loaded;
  try {
    if (platform::isMainThread()) {
      loaded = BlockingIPC::suppressed([] { return AuthTokenStore::loadAccounts(); });
    } else {
      loaded = AuthTokenStore::loadAccounts();
    }
  } catch (const std::exception&) {
    // A keychain that cannot be read shows the signed-out state; nothing is written back.
    platform::logCaughtFailure(log(), "loading the accounts");
    loaded = AuthTokenStore::LoadedAccounts{};
  }
  applyAccounts(std::move(loaded->accounts), std::move(loaded->activeID));
}

QCoro::Task<std::optional<AuthTokenStore::LoadedAccounts>> AuthManager::loadOffMain() {
  auto load = []() -> std::optional<AuthTokenStore::LoadedAccounts> {
    try {
      return AuthTokenStore::loadAccounts();
    } catch (const std::exception&) {
      platform::logCaughtFailure(log(), "reloading the accounts");
      // None means the load failed, which differs from an empty list: reloadAndApply then leaves
      // the current accounts alone, where an empty list would show the user as signed out.
      return std::nullopt;
    }
  };
  auto loaded = co_await platform::runOn(keychainExecutor(), load);
  co_return loaded;
}

QCoro::Task<void> AuthManager::reloadAndApply() {
  auto loaded = co_await loadOffMain();
  if (loaded) applyAccounts(std::move(loaded->accounts), std::move(loaded->activeID));
}

void AuthManager::applyAccounts(std::vector<AuthAccount> accounts, std::optional<std::string> activeID) {
  std::set<std::string> tokens;
  // The tokens are collected before the list is moved away, since the pruning below needs them.
  for (const auto& account : accounts) tokens.insert(account.token);
  accounts_.set(std::move(accounts));
  activeID_.set(std::move(activeID));

  // Marks belong to tokens, not accounts. With t1 and t2 refused and a new list holding t2 and t3,
  // only t2 stays marked, so an account that signed in again with a new token starts unmarked.
  auto keepCurrent = [&tokens](const std::set<std::string>& set) {
    std::set<std::string> out;
    for (const auto& token : set) {
      if (tokens.count(token)) out.insert(token);
    }
    return out;
  };
  rejectedTokens_.set(keepCurrent(rejectedTokens_.peek()));
  dismissedRejectedTokens_.set(keepCurrent(dismissedRejectedTokens_.peek()));

  auto& defaults = options_.platform.standardDefaults();
  // The combined view needs at least two accounts. The stored setting is cleared as well, so
  // adding a second account later does not bring the view back by itself.
  if (accounts_.peek().size() < 2) {
    isViewingAllAccounts_.set(false);
    defaults.set(viewingAllAccountsKey, false);
  } else {
    isViewingAllAccounts_.set(defaults.boolForKey(viewingAllAccountsKey));
  }
  syncTokenMirrors();
}

// Must run after any change to the accounts, the active id or the refused tokens, or mirroredToken
// goes on answering from the old state. Both mirrors are built first, so each lock is held only
// for a move. A refused active account leaves the active mirror empty.
void AuthManager::syncTokenMirrors() {
  const auto& rejected = rejectedTokens_.peek();
  std::optional<std::string> active;
  std::map<std::string, std::string> byID;
  for (const auto& account : accounts_.peek()) {
    // A refused token is not handed to requests any more; the account signs in again for a new one.
    if (rejected.count(account.token)) continue;
    byID[account.id] = account.token;
    if (activeID_.peek() == account.id) active = account.token;
  }
  {
    std::lock_guard lock(tokenMirrorLock_);
    tokenMirror_ = std::move(active);
  }
  {
    std::lock_guard lock(accountTokenMirrorLock_);
    accountTokenMirror_ = std::move(byID);
  }
}

// MARK: - All-accounts view and switching

void AuthManager::viewAllAccounts() {
  if (accounts_.peek().size() < 2) return;
  // Makes a switch that is still waiting stale, so it cannot close this view when its turn comes.
  ++accountSwitchGeneration_;
  options_.platform.standardDefaults().set(viewingAllAccountsKey, true);
  isViewingAllAccounts_.set(true);
}

void AuthManager::stopViewingAllAccounts() {
  options_.platform.standardDefaults().set(viewingAllAccountsKey, false);
  isViewingAllAccounts_.set(false);
}

platform::TaskHandle<void> AuthManager::startTask(std::function<QCoro::Task<void>()> body) {
  return platform::TaskHandle<void>::startOn(platform::mainExecutor(), std::move(body));
}

// Each call takes a new generation and waits for the task before it. If a switch to A takes 5 and
// one to B takes 6 while A is still waiting, A finds 6 instead of 5 and ends without writing, and
// only B reaches the store.
std::optional<platform::TaskHandle<void>> AuthManager::switchAccount(const std::string& id) {
  const auto& list = accounts_.peek();
  if (std::none_of(list.begin(), list.end(), [&](const AuthAccount& a) { return a.id == id; })) return std::nullopt;
  const std::int64_t generation = ++accountSwitchGeneration_;
  auto previous = accountSwitchTask_;
  auto self = shared_from_this();
  auto task = startTask([self, previous, generation, id]() -> QCoro::Task<void> {
    if (previous) co_await *previous;
    if (self->accountSwitchGeneration_ != generation) co_return;
    auto write = [id] { AuthTokenStore::setActiveAccount(id); };
    co_await writeKeychain("switching the active account", write);
    // The generation is compared again because the user may have acted during the write. A later
    // switch or sign-out reloads in its own task, so nothing is applied here for those.
    if (self->accountSwitchGeneration_ == generation) {
      self->stopViewingAllAccounts();
      co_await self->reloadAndApply();
    } else if (self->isViewingAllAccounts_.peek()) {
      co_await self->reloadAndApply();
    }
  });
  // Becomes the new end of the chain, which the next switch or sign-out waits for.
  accountSwitchTask_ = task;
  return task;
}

// MARK: - Identity probe and revocation

QCoro::Task<std::optional<AuthManager::WhoAmIResult>> AuthManager::fetchWhoAmI(std::string token, std::string baseURL) {
  QUrl url(QString::fromStdString(baseURL + "/exec"));
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) co_return std::nullopt;
  platform::UrlRequest request(url);
  request.httpMethod = "POST";
  request.httpBody = QByteArray("whoami --json");
  request.setHeader("Authorization", "Bearer " + token);
  request.timeoutInterval = 20;
  Net::CallOptions options;
  options.note = "whoami";
  options.executor = &platform::mainExecutor();
  Net::DataResult reply;
  try {
    reply = co_await Net::data(options_.net, std::move(request), std::move(options));
  } catch (const std::exception&) {
    // Cancellation has to go on to the caller; otherwise it would be logged and reported as an
    // ordinary network failure.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(log(), "whoami");
    co_return std::nullopt;
  }
  if (!reply.response.isHttp) co_return std::nullopt;
  WhoAmIResult result;
  result.status = reply.response.statusCode;
  if (result.status >= 200 && result.status <= 299) {
    boost::system::error_code ec;
    auto value = platform::parseJson(std::string_view(reply.data.constData(), reply.data.size()), ec);
    // A 2xx body that is not a JSON object, or has no string "email", still counts as success and
    // just leaves the email absent.
    if (!ec && value.is_object()) {
      if (const auto* email = value.as_object().if_contains("email"); email && email->is_string()) {
        result.email = std::string(email->as_string());
      }
    }
  }
  co_return result;
}

// The token is passed in because the account may already have left the store. The task is not put
// on the accountSwitchTask_ chain, so a slow request does not hold up later switches.
void AuthManager::revokeToken(std::string baseURL, std::string token) {
  auto self = shared_from_this();
  startTask([self, baseURL = std::move(baseURL), token = std::move(token)]() -> QCoro::Task<void> {
    APIClient client(baseURL, self, std::nullopt, self->net());
    try {
      co_await client.revokeAppToken(token);
    } catch (const std::exception& e) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(log(), "app-token revoke");
      self->warn(std::string("app-token revoke failed: ") + e.what(), {});
    }
  });
}

// MARK: - Token rejection

void AuthManager::scheduleTokenProbe(const std::string& token, bool throttled) {
  const auto& list = accounts_.peek();
  if (std::none_of(list.begin(), list.end(), [&](const AuthAccount& a) { return a.token == token; })) return;
  // One probe per token at a time; handleTokenRejected removes the entry when the answer arrives.
  if (probingTokens_.count(token)) return;
  const auto now = options_.platform.scheduler().now();
  if (throttled) {
    auto it = lastProbe_.find(token);
    // With a probe at 0 s, a throttled call at 12 s is dropped and one at 30 s runs. An
    // unthrottled probe at 12 s also sets lastProbe_, which moves the next throttled one to 42 s.
    if (it != lastProbe_.end() && platform::toSeconds(now - it->second) < probeThrottleSeconds) return;
  }
  probingTokens_.insert(token);
  lastProbe_[token] = now;
  auto self = shared_from_this();
  lastProbeTask_ = startTask([self, token]() -> QCoro::Task<void> { co_await self->handleTokenRejected(token); });
}

QCoro::Task<void> AuthManager::handleTokenRejected(std::string token) {
  auto self = shared_from_this();
  auto result = co_await fetchWhoAmI(token, baseURL_);
  probingTokens_.erase(token);
  // Without an answer nothing is known about the token, so its mark stays as it was; statuses
  // other than 401 and 2xx change nothing either.
  if (!result) co_return;
  if (result->status == 401) {
    if (rejectedTokens_.peek().count(token)) co_return;
    const auto& list = accounts_.peek();
    // The list is searched again because the account may have been removed, or given a new token,
    // while the request was running.
    auto it = std::find_if(list.begin(), list.end(), [&](const AuthAccount& a) { return a.token == token; });
    if (it == list.end()) co_return;
    const bool isActive = activeID_.peek() == it->id;
    warn("app token rejected; account signed out", {{"kind", "auth-expired"},
                                                     {"accounts", std::to_string(list.size())},
                                                     {"active", isActive ? "true" : "false"}});
    rejectedTokens_.mutate([&](std::set<std::string>& set) { set.insert(token); });
    syncTokenMirrors();
  } else if (result->status >= 200 && result->status <= 299) {
    // The service accepts the token after all, so the account gets back into the mirrors without a
    // new sign-in.
    if (rejectedTokens_.peek().count(token)) {
      rejectedTokens_.mutate([&](std::set<std::string>& set) { set.erase(token); });
      syncTokenMirrors();
    }
  }
}

bool AuthManager::hasRejectedAccount() const {
  const auto& rejected = rejectedTokens_.get();
  const auto& list = accounts_.get();
  return std::any_of(list.begin(), list.end(), [&](const AuthAccount& a) { return rejected.count(a.token) > 0; });
}

// Leaves out dismissed accounts, which hasRejectedAccount and rejectedAccount still count. Without
// limitedTo every account is considered, while an empty set matches none.
std::vector<AuthAccount> AuthManager::rejectedAccounts(const std::optional<std::set<std::string>>& limitedTo) const {
  const auto& rejected = rejectedTokens_.get();
  const auto& dismissed = dismissedRejectedTokens_.get();
  std::vector<AuthAccount> out;
  for (const auto& account : accounts_.get()) {
    if (!rejected.count(account.token) || dismissed.count(account.token)) continue;
    if (limitedTo && !limitedTo->count(account.id)) continue;
    out.push_back(account);
  }
  return out;
}

std::optional<AuthAccount> AuthManager::rejectedAccount(const std::string& id) const {
  const auto& rejected = rejectedTokens_.get();
  for (const auto& account : accounts_.get()) {
    if (account.id == id && rejected.count(account.token)) return account;
  }
  return std::nullopt;
}

void AuthManager::dismissRejected(const AuthAccount& account) {
  if (dismissedRejectedTokens_.peek().count(account.token)) return;
  dismissedRejectedTokens_.mutate([&](std::set<std::string>& set) { set.insert(account.token); });
}

// MARK: - Sign-out

void AuthManager::signOut() {
  // Switches still waiting become stale. The sign-out task itself does not compare generations, so
  // a later action cannot cancel it.
  ++accountSwitchGeneration_;
  const auto id = activeID_.peek();
  // The token is read now, because after the store change and reload the account is no longer
  // there to take it from.
  const auto active = activeAccount();
  std::optional<std::string> token = active ? std::optional(active->token) : std::nullopt;
  if (id) {
    // Posted before the task starts, so observers still find the account in the list.
    options_.platform.notificationCenter().post(accountWillBeRemovedNotification, nullptr,
                                                       {{"accountID", *id}});
  }
  auto previous = accountSwitchTask_;
  auto self = shared_from_this();
  accountSwitchTask_ = startTask([self, previous, id, token]() -> QCoro::Task<void> {
    if (previous) co_await *previous;
    try {
      co_await AuthTokenStore::signOut(id);
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(log(), "signing out");
    }
    co_await self->reloadAndApply();
    // Revocation comes last: the local sign-out is applied first and does not depend on the
    // network.
    if (token) self->revokeToken(self->baseURL_, *token);
  });
}

void AuthManager::signOut(const std::string& accountID) {
  ++accountSwitchGeneration_;
  // An id that is not listed leaves this empty: the notification and the store removal still
  // happen, but there is nothing to revoke.
  std::optional<std::string> token;
  for (const auto& account : accounts_.peek()) {
    if (account.id == accountID) {
      token = account.token;
      break;
    }
  }
  options_.platform.notificationCenter().post(accountWillBeRemovedNotification, nullptr,
                                                     {{"accountID", accountID}});
  auto previous = accountSwitchTask_;
  auto self = shared_from_this();
  accountSwitchTask_ = startTask([self, previous, accountID, token]() -> QCoro::Task<void> {
    // Waiting for the previous task keeps a switch that is already writing from interleaving with
    // this removal, and the reload below then sees both results.
    if (previous) co_await *previous;
    auto remove = [accountID] { AuthTokenStore::removeAccount(accountID); };
    co_await writeKeychain("removing the account", remove);
    co_await self->reloadAndApply();
    if (token) self->revokeToken(self->baseURL_, *token);
  });
}

}  // namespace orvek
