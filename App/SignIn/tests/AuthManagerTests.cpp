// The account manager against a loopback service, an in-memory keychain and a virtual clock: loading and mirrors,
// switching, browser sign-in and its callback, token rejection and sign-out.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "App/Networking/BlockingIPC.h"
#include "App/Networking/Net.h"
#include "App/SignIn/AuthManager.h"
#include "Platform/NotificationCenter.h"
#include "SignInTestSupport.h"

using namespace orvek;
using signintest::appToken;

namespace {

// Adds a keychain reader to the shared fixture, so that a test can compare what is persisted with
// what the manager holds in memory.
class AuthManagerTest : public signintest::SignInFixture {
 protected:
  // What the keychain store holds now (read on the main thread on purpose).
  static AuthTokenStore::LoadedAccounts loadedAccounts() {
    return BlockingIPC::suppressed([] { return AuthTokenStore::loadAccounts(); });
  }
};

}  // namespace

TEST_F(AuthManagerTest, EmptyKeychainIsSignedOut) {
  // Set before the manager exists, as if left over from an earlier run. With no accounts to view,
  // creating the manager has to clear it, which the last check reads back from the defaults.
  platform::UserDefaults::standard().set(AuthManager::viewingAllAccountsKey, true);
  auto auth = makeManager();
  EXPECT_TRUE(auth->accounts().empty());
  EXPECT_EQ(auth->activeID(), std::nullopt);
  EXPECT_FALSE(auth->isSignedIn());
  EXPECT_EQ(auth->mirroredToken(std::nullopt), std::nullopt);
  // Passing no id asks for the active account's token, and passing an id asks for that account's.
  // With an empty list both must come back as none.
  EXPECT_EQ(auth->mirroredToken(std::string("X")), std::nullopt);
  EXPECT_FALSE(platform::UserDefaults::standard().boolForKey(AuthManager::viewingAllAccountsKey));
}

TEST_F(AuthManagerTest, MirrorsFollowTheListAndAnswerOtherThreads) {
  // B is active although A comes first, so the lookup without an id shows that the mirror follows
  // the active id and not the list order.
  storeAccounts({account("A", appToken("a")), account("B", appToken("b"))}, "B");
  platform::UserDefaults::standard().set(AuthManager::viewingAllAccountsKey, true);
  auto auth = makeManager();
  EXPECT_TRUE(auth->isViewingAllAccounts());
  EXPECT_EQ(auth->mirroredToken(std::nullopt), appToken("b"));
  EXPECT_EQ(auth->mirroredToken(std::string("A")), appToken("a"));
  EXPECT_EQ(auth->mirroredToken(std::string("nobody")), std::nullopt);
  // The join comes before the comparison, so the result is no longer being written when the main
  // thread reads it.
  std::optional<std::string> fromThread;
  std::thread reader([&] { fromThread = auth->mirroredToken(std::nullopt); });
  reader.join();
  EXPECT_EQ(fromThread, appToken("b"));

  // One account left: the all-accounts view goes off and stays off.
  auth->applyAccounts({account("A", appToken("a"))}, "A");
  EXPECT_FALSE(auth->isViewingAllAccounts());
  EXPECT_FALSE(platform::UserDefaults::standard().boolForKey(AuthManager::viewingAllAccountsKey));
  EXPECT_EQ(auth->mirroredToken(std::string("B")), std::nullopt);
  // A refused request to view all accounts must also leave the switch counter alone. Queued
  // switches compare generations to see whether they are outdated, so a raised counter would count
  // as a newer switch.
  const auto generation = auth->accountSwitchGeneration();
  auth->viewAllAccounts();
  EXPECT_FALSE(auth->isViewingAllAccounts());
  EXPECT_EQ(auth->accountSwitchGeneration(), generation);
}

TEST_F(AuthManagerTest, BackToBackSwitchesLeaveTheLastOneActive) {
  storeAccounts({account("A", appToken("a")), account("B", appToken("b")), account("C", appToken("c"))}, "A");
  auto auth = makeManager();
  // An unknown id yields no task and does not count as a switch, so the generation is still 0
  // afterwards.
  EXPECT_EQ(auth->switchAccount("nobody"), std::nullopt);
  EXPECT_EQ(auth->accountSwitchGeneration(), 0);
  // Both switches start with no wait between them, so the second is requested before the first has
  // been awaited. Waiting for the second alone must be enough for memory, keychain and mirror to
  // agree on C.
  auto first = auth->switchAccount("B");
  auto second = auth->switchAccount("C");
  ASSERT_TRUE(first && second);
  await(*second);
  EXPECT_EQ(auth->activeID(), "C");
  EXPECT_EQ(loadedAccounts().activeID, "C");
  EXPECT_EQ(auth->mirroredToken(std::nullopt), appToken("c"));
}

TEST_F(AuthManagerTest, StateIsUrlSafeAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto state = AuthManager::makeState();
    // A fatal check with the state in its message, because the character test that follows means
    // little for a string of the wrong length.
    ASSERT_EQ(state.size(), 43u) << state;
    // These are the characters of URL-safe Base64 without padding, none of which needs
    // percent-encoding in a query. The state can therefore be compared exactly as it comes back.
    EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(state);
  }
  // The set drops duplicates, so 50 entries after 50 rounds means that no state was repeated.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  // A matching prefix is not enough: different lengths must compare unequal, also when one side is
  // empty, as in the next check.
  EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(constantTimeEquals("", "a"));
}

TEST_F(AuthManagerTest, SignInPageAddressAndBrowserMode) {
  storeAccounts({account("A", appToken("a")), account("B", appToken("b"))}, "A");
  auto auth = makeManager();
  // Pairs a way of starting a sign-in with the browser mode it must produce. The mode is private
  // when an account is added or when one of two accounts signs in again, unless the caller passes
  // the mode explicitly as the third argument.
  struct Case {
    const char* name;
    std::function<void()> start;
    bool ephemeral;
  };
  const Case cases[] = {
      {"first sign-in", [&] { auth->startWebSignIn(false); }, false},
      {"add account", [&] { auth->startWebSignIn(true); }, true},
      {"re-sign-in with two accounts", [&] { auth->reauthenticate("A"); }, true},
      {"explicit choice wins", [&] { auth->startWebSignIn(true, std::nullopt, false); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so a size of 1 proves that this start opened exactly one page and
    // that entry 0 belongs to it.
    opened.clear();
    c.start();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].ephemeral, c.ephemeral);
    const QUrl& url = opened[0].url;
    EXPECT_EQ(url.path(), "/auth");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("response_mode"), "app_token");
    // Full decoding is asked for because the colon and slashes of the callback address may be
    // percent-encoded inside the query.
    EXPECT_EQ(query.queryItemValue("callback_uri", QUrl::FullyDecoded), "orvek-app://auth");
    // Every start in the loop makes a new pending state, so the page must carry the one the
    // manager holds now. The callback is later matched against it.
    EXPECT_EQ(query.queryItemValue("state").toStdString(), *auth->pendingAuthState());
  }
  opened.clear();
  // Signing in again needs an account in the list; for an unknown id no page is opened.
  auth->reauthenticate("nobody");
  EXPECT_TRUE(opened.empty());
}

// Only the sign-in callback address is a sign-in: another app address carrying a token and the right state is not
// one, leaves the pending sign-in as it was and is not even taken as a state mismatch.
TEST_F(AuthManagerTest, OnlyTheCallbackAddressSignsIn) {
  const std::string token = appToken("address");
  // The service knows this token, and the query below carries the right state, so a refusal in the
  // loop can come from the address alone.
  service.identify(token, "address@example.com");
  auto auth = makeManager();
  auth->startWebSignIn(false);
  const std::string state = lastState();
  const QString query = QString::fromStdString("token=" + token + "&state=" + state);
  // Near misses, each differing from the accepted address in one part: another or a longer host,
  // no host, the name as a path, an additional path, a user name, a port or another scheme.
  for (const char* address : {"orvek-app://settings", "orvek-app:", "orvek-app:auth", "orvek-app:///auth",
                              "orvek-app://auth.example", "orvek-app://auth/other", "orvek-app://me@auth",
                              "orvek-app://auth:8080", "orvek-app://AUTH-x", "other-app://auth"}) {
    SCOPED_TRACE(address);
    QUrl url(QString::fromLatin1(address));
    url.setQuery(query);
    EXPECT_FALSE(auth->handleAuthCallback(url));
    // The pending state has to survive each refusal, since the next address and finally the right
    // one are tried with that same state.
    EXPECT_EQ(auth->pendingAuthState(), std::optional<std::string>(state));
  }
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(auth->accounts().empty());
  QUrl right(QStringLiteral("orvek-app://auth"));
  right.setQuery(query);
  ASSERT_TRUE(auth->handleAuthCallback(right));
  // A true result says that the callback was accepted, not that the account exists. The account is
  // added by the task the callback started, so the list is read after that task has finished.
  await(*auth->lastSignInTask());
  ASSERT_EQ(auth->accounts().size(), 1u);
  EXPECT_EQ(auth->accounts()[0].token, token);
}

// The callback table: what the state check accepts, and what it leaves pending.
TEST_F(AuthManagerTest, CallbackStateTable) {
  // What is handed to the manager. The replay delivers one state twice, and the last entry
  // delivers the older state after a second sign-in has begun.
  enum class Deliver { rightState, wrongState, noState, noToken, replay, afterNewerSignIn };
  struct Case {
    const char* name;
    Deliver deliver;
    // Virtual seconds between opening the sign-in page and delivering the callback.
    double ageSeconds;
    bool relaunch;        // a new manager (empty memory) receives the callback
    bool accepted;        // the first callback is accepted
    bool laterRightOk;    // a later callback with the right state is still accepted
  };
  // The age limit is inclusive: 600 s is accepted and 601 s is not. An accepted state is spent and
  // an expired one is void, so in both cases a later callback fails too. A callback that was
  // merely ignored leaves the state usable.
  const Case cases[] = {
      {"right state", Deliver::rightState, 0, false, true, false},
      {"wrong state is ignored, sign-in stays pending", Deliver::wrongState, 0, false, false, true},
      {"missing state is ignored, sign-in stays pending", Deliver::noState, 0, false, false, true},
      {"no token leaves the sign-in pending", Deliver::noToken, 0, false, false, true},
      {"600 s old", Deliver::rightState, 600, false, true, false},
      {"601 s old has expired", Deliver::rightState, 601, false, false, false},
      {"after a relaunch", Deliver::rightState, 30, true, true, false},
      {"relaunch after expiry", Deliver::rightState, 700, true, false, false},
      {"the same URL twice", Deliver::replay, 0, false, true, false},
      {"a newer sign-in replaces the older one", Deliver::afterNewerSignIn, 0, false, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::ScopedKeychainBackend kc(keychain);
    // The pending state is kept in the user defaults, outside the keychain replaced above. Without
    // this removal a sign-in left pending by one row could carry over into the next.
    platform::UserDefaults::standard().removeObject(AuthManager::pendingStateKey);
    warnings.clear();
    // The counter gives every row a token and an identity of its own, so what the service learned
    // for an earlier row cannot satisfy this one.
    const std::string token = appToken("signin-" + std::to_string(++n));
    service.identify(token, "user" + std::to_string(n) + "@example.com");

    auto auth = makeManager();
    auth->startWebSignIn(false);
    std::string state = lastState();
    // The clock moves before the relaunch, so the new manager meets a state that has already aged:
    // after 30 s it must still accept it, after 700 s it must not.
    vs.advance(c.ageSeconds);
    // The new manager did not start this sign-in, so it can accept the callback only by means of
    // the pending state stored in the user defaults.
    if (c.relaunch) auth = makeManager();

    bool accepted = false;
    switch (c.deliver) {
      case Deliver::rightState:
        accepted = auth->handleAuthCallback(callback(token, state));
        break;
      case Deliver::wrongState:
        accepted = auth->handleAuthCallback(callback(token, std::string("forged-state")));
        break;
      case Deliver::noState:
        accepted = auth->handleAuthCallback(callback(token, std::nullopt));
        break;
      case Deliver::noToken:
        accepted = auth->handleAuthCallback(callback(std::nullopt, state));
        break;
      case Deliver::replay:
        accepted = auth->handleAuthCallback(callback(token, state));
        // The first sign-in finishes before the replay. The replay carries a different token, so
        // if it were taken, the token check further down would notice the change.
        if (auth->lastSignInTask()) await(*auth->lastSignInTask());
        EXPECT_FALSE(auth->handleAuthCallback(callback(appToken("replayed"), state)));
        break;
      case Deliver::afterNewerSignIn:
        auth->startWebSignIn(false);
        // The callback still uses the state of the first page, which the second start has
        // replaced. The variable is updated only afterwards, so the later callback below tests the
        // newer state.
        accepted = auth->handleAuthCallback(callback(token, state));
        state = lastState();
        break;
    }
    EXPECT_EQ(accepted, c.accepted);
    if (accepted) {
      ASSERT_TRUE(auth->lastSignInTask());
      await(*auth->lastSignInTask());
      ASSERT_EQ(auth->accounts().size(), 1u);
      EXPECT_EQ(auth->accounts()[0].token, token);
      EXPECT_EQ(auth->accounts()[0].email, "user" + std::to_string(n) + "@example.com");
      EXPECT_TRUE(auth->isSignedIn());
    } else {
      EXPECT_TRUE(auth->accounts().empty());
    }
    // These three rows present a state that is missing or differs from the pending one, and that
    // must be logged once. The count is taken before the later callback, which could add an entry
    // of its own.
    if (c.deliver == Deliver::wrongState || c.deliver == Deliver::noState || c.deliver == Deliver::afterNewerSignIn) {
      EXPECT_EQ(countWarnings("auth callback rejected: state mismatch"), 1);
      EXPECT_EQ(warnings[0].second.at("kind"), "auth-failure");
    }
    // Repeats the callback with the right state. In accepted rows this shows that a state works
    // once; in ignored rows it shows that the refusal did not use up the sign-in.
    const bool laterOk = auth->handleAuthCallback(callback(token, state));
    EXPECT_EQ(laterOk, c.laterRightOk);
    if (laterOk) {
      await(*auth->lastSignInTask());
      ASSERT_EQ(auth->accounts().size(), 1u);
      EXPECT_EQ(auth->accounts()[0].token, token);
    }
  }
}

// A sign-in with accounts already present goes to the account the service names, never over the active one.
TEST_F(AuthManagerTest, SignInIdentityDecidesTheAccount) {
  struct Case {
    const char* name;
    bool addAccount;
    std::string email;   // what the service says the new token is
    std::size_t accountsAfter;
    std::string activeEmail;
    bool oldTokenRevoked;
  };
  // The email decides, not the way the sign-in was started: rows one and three expect the same
  // result, as do rows two and four. A new email adds an account and makes it active. A known one
  // keeps the list at one entry, replaces its token and has the old token revoked.
  const Case cases[] = {
      {"second account", true, "b@example.com", 2, "b@example.com", false},
      {"same account again", true, "a@example.com", 1, "a@example.com", true},
      {"first sign-in as another identity", false, "b@example.com", 2, "b@example.com", false},
      {"first sign-in as the active identity", false, "a@example.com", 1, "a@example.com", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::ScopedKeychainBackend kc(keychain);
    const std::string oldToken = appToken("old-" + std::to_string(++n));
    const std::string newToken = appToken("new-" + std::to_string(n));
    service.identify(oldToken, "a@example.com");
    service.identify(newToken, c.email);
    // The stored account carries the email because that is what the identity of the new token is
    // matched with.
    storeAccounts({account("A", oldToken, "a@example.com")}, "A");
    auto auth = makeManager();
    auth->startWebSignIn(c.addAccount);
    ASSERT_TRUE(auth->handleAuthCallback(callback(newToken, lastState())));
    await(*auth->lastSignInTask());

    EXPECT_EQ(auth->accounts().size(), c.accountsAfter);
    ASSERT_TRUE(auth->activeAccount());
    EXPECT_EQ(auth->activeAccount()->email, c.activeEmail);
    EXPECT_EQ(auth->activeAccount()->token, newToken);
    EXPECT_EQ(auth->mirroredToken(std::nullopt), newToken);
    if (c.accountsAfter == 2) {
      // The other account keeps its own token.
      EXPECT_EQ(auth->mirroredToken(std::string("A")), oldToken);
    }
    // Revocations run in tasks of their own and reach the server a little later.
    const auto revoked = service.revoked();
    const bool wasRevoked = std::find(revoked.begin(), revoked.end(), oldToken) != revoked.end();
    if (c.oldTokenRevoked) {
      // Runs the virtual clock until the service has seen the old token, and fails if that does
      // not happen.
      ASSERT_TRUE(vs.runUntil([&] {
        auto r = service.revoked();
        return std::find(r.begin(), r.end(), oldToken) != r.end();
      }));
    } else {
      EXPECT_FALSE(wasRevoked);
    }
  }
}

TEST_F(AuthManagerTest, ReSignInOutcomes) {
  struct Case {
    const char* name;
    // Decides the outcome of the row: the email of the account being signed in again, another
    // email, or no identity at all.
    std::optional<std::string> newIdentity;  // none: the service refuses the new token
    std::vector<orvek::AuthAccount> accounts;
    std::size_t accountsAfter;
    bool newTokenRevoked;
    const char* warning;
  };
  const std::string oldA = appToken("reauth-old-a");
  // Expected results for account A: the same identity replaces its token, a refused token is
  // revoked and leaves the old one in place, and another identity becomes a second entry beside
  // it.
  const Case cases[] = {
      {"confirmed", "a@example.com", {account("A", oldA, "a@example.com")}, 1, false, nullptr},
      {"unverified", std::nullopt, {account("A", oldA, "a@example.com")}, 1, true, "re-sign-in unverified; dropped"},
      {"another identity is added", "c@example.com", {account("A", oldA, "a@example.com")}, 2, false,
       "re-sign-in was another account; adding it"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::ScopedKeychainBackend kc(keychain);
    warnings.clear();
    const std::string newToken = appToken("reauth-new-" + std::to_string(++n));
    // A token that is not registered is answered with 401, which is how the unverified row gets
    // its refusal.
    if (c.newIdentity) service.identify(newToken, *c.newIdentity);
    storeAccounts(c.accounts, "A");
    auto auth = makeManager();
    auth->reauthenticate("A");
    // Accepted in all three rows, since the state is right. The identity is checked later, in the
    // sign-in task.
    ASSERT_TRUE(auth->handleAuthCallback(callback(newToken, lastState())));
    await(*auth->lastSignInTask());
    EXPECT_EQ(auth->accounts().size(), c.accountsAfter);
    if (c.warning) {
      EXPECT_EQ(countWarnings(c.warning), 1);
    } else {
      // A confirmed sign-in must log nothing at all, so the whole list is checked and not just one
      // message.
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(auth->mirroredToken(std::string("A")), newToken);
    }
    if (c.newTokenRevoked) {
      EXPECT_TRUE(vs.runUntil([&] {
        auto r = service.revoked();
        return std::find(r.begin(), r.end(), newToken) != r.end();
      }));
      EXPECT_EQ(auth->mirroredToken(std::string("A")), oldA);
    }
  }
}

// Two 401 reports within 30 s start one probe; 30 s after the probe another is allowed; becoming active probes
// rejected tokens without the throttle.
TEST_F(AuthManagerTest, RejectionProbeThrottleOnTheVirtualClock) {
  // Token A is deliberately not registered with the service, so its probe is answered with 401
  // until the test identifies it further down.
  const std::string tokenA = appToken("probe-a");
  const std::string tokenB = appToken("probe-b");
  service.identify(tokenB, "b@example.com");
  storeAccounts({account("A", tokenA, "a@example.com"), account("B", tokenB, "b@example.com")}, "A");
  auto auth = makeManager();
  // Sends the report through the notification centre the manager's own network object uses, then
  // pumps so that it is handled before the next line runs.
  auto reportRejected = [&](const std::string& token) {
    Net::reportRejectedToken(token, auth->net()->platform.notificationCenter());
    vs.pump();
  };
  // A failed fatal assertion leaves just this lambda, not the test, and it requires a function
  // that returns nothing.
  auto finishProbe = [&] {
    ASSERT_TRUE(auth->lastProbeTask());
    await(*auth->lastProbeTask());
  };

  reportRejected(tokenA);
  reportRejected(tokenA);  // while the first probe runs
  finishProbe();
  EXPECT_EQ(service.whoamiCount(tokenA), 1);
  EXPECT_EQ(auth->rejectedTokens(), std::set<std::string>{tokenA});
  EXPECT_TRUE(auth->hasRejectedAccount());
  EXPECT_EQ(countWarnings("app token rejected; account signed out"), 1);
  // The entry describes the list at the time of the rejection: two accounts are stored, and the
  // rejected one is the active one.
  EXPECT_EQ(warnings.back().second, (RemoteLog::Attributes{{"kind", "auth-expired"}, {"accounts", "2"}, {"active", "true"}}));
  // The refused token is no longer handed to requests.
  EXPECT_EQ(auth->mirroredToken(std::nullopt), std::nullopt);
  EXPECT_EQ(auth->mirroredToken(std::string("A")), std::nullopt);
  EXPECT_EQ(auth->mirroredToken(std::string("B")), tokenB);

  vs.advance(29.9);
  reportRejected(tokenA);
  // Nothing is being probed, so the unchanged request count below means that no probe was started,
  // not that one is still on its way.
  EXPECT_EQ(auth->probingTokens().size(), 0u);
  EXPECT_EQ(service.whoamiCount(tokenA), 1);

  // Adds up to 30 s since the probe (29.9 + 0.1), the first moment at which a report is let
  // through again.
  vs.advance(0.1);
  reportRejected(tokenA);
  finishProbe();
  EXPECT_EQ(service.whoamiCount(tokenA), 2);
  EXPECT_EQ(countWarnings("app token rejected; account signed out"), 1);  // no second entry

  // A token of no account is ignored; a token that is not an app token is never reported.
  reportRejected(appToken("stranger"));
  reportRejected("plain-token");
  // The stranger's token would show up here if a report alone were enough to start a probe; it
  // must belong to a listed account.
  EXPECT_EQ(service.whoamiCount(appToken("stranger")), 0);

  // Becoming active probes at once, and a valid answer signs the account in again.
  service.identify(tokenA, "a@example.com");
  // The test has not moved the clock since the second probe, so a mere report would still be held
  // back. The third request therefore shows that activation bypasses the wait.
  platform::NotificationCenter::defaultCenter().post(AuthManager::applicationDidBecomeActiveNotification);
  vs.pump();
  finishProbe();
  EXPECT_EQ(service.whoamiCount(tokenA), 3);
  EXPECT_TRUE(auth->rejectedTokens().empty());
  EXPECT_FALSE(auth->hasRejectedAccount());
  EXPECT_EQ(auth->mirroredToken(std::nullopt), tokenA);
}

TEST_F(AuthManagerTest, ProbeVerdicts) {
  struct Case {
    const char* name;
    int status;  // 0: unreachable service
    bool rejected;
  };
  // A 401 alone is a verdict on the token. A server error or a failed connection says nothing
  // about it, so the account must stay signed in.
  const Case cases[] = {{"401 rejects", 401, true}, {"503 changes nothing", 503, false},
                        {"unreachable changes nothing", 0, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::ScopedKeychainBackend kc(keychain);
    const std::string token = appToken("verdict-" + std::to_string(++n));
    // The 401 row leaves its token unknown to the service, which then refuses it by itself. The
    // 503 row registers it with that status.
    if (c.status != 401 && c.status != 0) service.identify(token, "x@example.com", c.status);
    storeAccounts({account("A", token, "a@example.com")}, "A");
    std::shared_ptr<AuthManager> auth;
    if (c.status == 0) {
      // This row needs a manager with a different base address, so the options are filled in by
      // hand. The empty hooks keep it from opening a browser or writing to the log.
      AuthManager::Options options;
      options.baseURL = "http://127.0.0.1:1";
      options.openBrowser = [](const WebSignInRequest&) {};
      options.warn = [](std::string, RemoteLog::Attributes) {};
      auth = AuthManager::create(options);
    } else {
      auth = makeManager();
    }
    auth->scheduleTokenProbe(token, true);
    ASSERT_TRUE(auth->lastProbeTask());
    await(*auth->lastProbeTask());
    EXPECT_EQ(auth->hasRejectedAccount(), c.rejected);
    // The token must leave the set of running probes whatever the outcome, or it would go on
    // counting as being probed.
    EXPECT_TRUE(auth->probingTokens().empty());
  }
}

TEST_F(AuthManagerTest, IdentityProbeResults) {
  const std::string good = appToken("who-good");
  service.identify(good, "g@example.com");
  // Answers under another base path with status 200 and a body that is not JSON, to separate a
  // successful request from a readable identity.
  server.route("POST", "/notjson/exec", testsupport::HttpReply::text(200, "hello"));
  auto auth = makeManager();
  // The result keeps the cases apart: 200 with an email is a known token, 401 is a refusal, 200
  // without an email is an unreadable answer, and no result at all means that no HTTP answer came.
  EXPECT_EQ(run(auth->fetchWhoAmI(good, server.baseUrl())), (AuthManager::WhoAmIResult{200, "g@example.com"}));
  EXPECT_EQ(run(auth->fetchWhoAmI(appToken("who-unknown"), server.baseUrl())), (AuthManager::WhoAmIResult{401, {}}));
  EXPECT_EQ(run(auth->fetchWhoAmI(good, server.baseUrl() + "/notjson")), (AuthManager::WhoAmIResult{200, {}}));
  EXPECT_EQ(run(auth->fetchWhoAmI(good, "http://127.0.0.1:1")), std::nullopt);
  // The first recorded request is that of the first lookup, which used the good token.
  const auto request = server.requests().front();
  EXPECT_EQ(request.body, "whoami --json");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + good);
}

TEST_F(AuthManagerTest, RejectedAccountQueries) {
  // Neither token is registered with the service, so both probes end in a rejection.
  const std::string tokenA = appToken("q-a");
  const std::string tokenB = appToken("q-b");
  storeAccounts({account("A", tokenA, "a@example.com"), account("B", tokenB, "b@example.com")}, "A");
  auto auth = makeManager();
  auth->scheduleTokenProbe(tokenA, true);
  // Awaited before the next probe starts, because the manager hands out just the latest probe
  // task.
  await(*auth->lastProbeTask());
  auth->scheduleTokenProbe(tokenB, true);
  await(*auth->lastProbeTask());
  ASSERT_EQ(auth->rejectedAccounts().size(), 2u);
  EXPECT_EQ(auth->rejectedAccount("A")->id, "A");
  // Dismissing takes A out of the account queries but not out of the rejected tokens, where the
  // last part of the test still finds it. B keeps the overall answer true.
  auth->dismissRejected(auth->accounts()[0]);
  ASSERT_EQ(auth->rejectedAccounts().size(), 1u);
  EXPECT_EQ(auth->rejectedAccounts()[0].id, "B");
  EXPECT_TRUE(auth->hasRejectedAccount());
  // The optional set narrows the result to the given ids, so an empty set selects nothing, which
  // differs from passing no set.
  EXPECT_TRUE(auth->rejectedAccounts(std::set<std::string>{}).empty());
  EXPECT_EQ(auth->rejectedAccounts(std::set<std::string>{"B"}).size(), 1u);
  // After B leaves the list its token leaves both sets.
  auth->applyAccounts({account("A", tokenA, "a@example.com")}, "A");
  EXPECT_EQ(auth->rejectedTokens(), std::set<std::string>{tokenA});
  EXPECT_EQ(auth->rejectedAccount("B"), std::nullopt);
}

// The removal notice goes out before the keychain changes; the other account becomes active; the token is revoked.
TEST_F(AuthManagerTest, SignOutOrder) {
  const std::string tokenA = appToken("out-a");
  const std::string tokenB = appToken("out-b");
  storeAccounts({account("A", tokenA, "a@example.com"), account("B", tokenB, "b@example.com")}, "A");
  platform::UserDefaults::standard().set(AuthManager::viewingAllAccountsKey, true);
  auto auth = makeManager();
  ASSERT_TRUE(auth->isViewingAllAccounts());

  std::vector<std::pair<std::string, std::size_t>> notices;  // account id, accounts in the keychain then
  auto& center = platform::NotificationCenter::defaultCenter();
  // Delivery on the posting thread runs the handler inside the post itself, so the number it reads
  // is the keychain's content at that very moment. The observer is declared after the vector it
  // writes to and is therefore removed first.
  platform::ScopedObserver observer(center, center.addObserver(
      std::string(AuthManager::accountWillBeRemovedNotification), nullptr, platform::DeliveryQueue::postingThread,
      [&](const platform::Notification& note) {
        notices.emplace_back(*note.value<std::string>("accountID"), loadedAccounts().accounts.size());
      }));

  auth->signOut("A");
  // Checked without waiting for the task, as the notice is posted during the call. The count of 2
  // shows that A was still stored then.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (std::pair<std::string, std::size_t>{"A", 2}));
  // Removing the account runs as a task in the place where account switches are queued, so the new
  // active account can be read once that task is done.
  await(*auth->accountSwitchTask());
  EXPECT_EQ(auth->activeID(), "B");
  EXPECT_FALSE(auth->isViewingAllAccounts());
  EXPECT_EQ(auth->mirroredToken(std::string("A")), std::nullopt);
  // Compares the whole list, so B's token must not have been revoked along with A's.
  EXPECT_TRUE(vs.runUntil([&] { return service.revoked() == std::vector<std::string>{tokenA}; }));

  // Signing out the last active account, then with no account at all: no notice, nothing revoked.
  auth->signOut();
  await(*auth->accountSwitchTask());
  EXPECT_TRUE(auth->accounts().empty());
  EXPECT_EQ(notices.size(), 2u);
  auth->signOut();
  await(*auth->accountSwitchTask());
  EXPECT_EQ(notices.size(), 2u);
  // One token from each of the two real sign-outs makes two; the call without an account must not
  // add a third.
  EXPECT_TRUE(vs.runUntil([&] { return service.revoked().size() == 2; }));
  EXPECT_EQ(service.revoked().size(), 2u);
}

TEST_F(AuthManagerTest, SignOutWaitsForAQueuedSwitch) {
  storeAccounts({account("A", appToken("w-a")), account("B", appToken("w-b")), account("C", appToken("w-c"))}, "A");
  auto auth = makeManager();
  // The switch is started but not awaited, so the sign-out is requested before the test has let it
  // complete and raises the generation it will compare with.
  auto switchTask = auth->switchAccount("B");
  auth->signOut("C");
  await(*auth->accountSwitchTask());
  // The test awaited just the latest task. That the switch has finished as well shows that the
  // sign-out waited for it.
  EXPECT_TRUE(switchTask->isFinished());
  // The switch found a newer generation and wrote nothing.
  EXPECT_EQ(auth->activeID(), "A");
  ASSERT_EQ(auth->accounts().size(), 2u);
  EXPECT_TRUE(vs.runUntil([&] { return service.revoked() == std::vector<std::string>{appToken("w-c")}; }));
}
