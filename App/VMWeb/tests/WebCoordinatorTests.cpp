/*
 * Checks the rules for navigation and sign-in without a browser: a fake page records loads,
 * cookies and reloads, and time moves on a virtual clock. decideNavigation answers at once, while
 * the sign-in, the repeated load and the controller's updates are queued. Tests therefore make a
 * call, check that nothing has happened yet, then call settle() and read the records. The session
 * provider can be told to fail or to name another host, which has to be set before the sign-in
 * starts. The last test covers the session cache alone, using an endpoint that counts its calls.
 */
#include <gtest/gtest.h>

#include <QtCore/QUrl>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/TerminalCore/TerminalEndpoints.h"
#include "App/TerminalCore/VMWebSessionCache.h"
#include "App/VMWeb/VMWebController.h"
#include "App/VMWeb/WebCoordinator.h"
#include "Platform/Observation.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"

using namespace orvek;

namespace {

// A page that records what the coordinator asks of it; the cookie store takes each cookie at once.
class FakePage final : public WebPageHost {
 public:
  // Records the address and raises no navigation of its own, so a test calls decideNavigation
  // itself to play the web view asking about the repeated load.
  void loadURL(const QUrl& url) override { loads.push_back(url.toString().toStdString()); }
  // done(true) means the store took the cookie. The cookie is recorded before the answer, so the
  // list counts cookies offered, including those refused. Holding takes precedence over refusing.
  void installCookie(const platform::HttpCookie& cookie, const QUrl& origin, std::function<void(bool)> done) override {
    cookies.push_back(cookie);
    origins.push_back(origin);
    if (holdCookies) {
      // There is one slot, so a second cookie offered while the first is held replaces its
      // callback.
      pendingDone = std::move(done);
    } else {
      done(!refuseCookies);
    }
  }
  void reloadFromOrigin() override { ++reloads; }

  std::vector<std::string> loads;
  std::vector<platform::HttpCookie> cookies;
  std::vector<QUrl> origins;
  bool holdCookies = false;
  bool refuseCookies = false;
  std::function<void(bool)> pendingDone;
  int reloads = 0;
};

struct CoordinatorFixture : ::testing::Test {
  platform::VirtualScheduler vs;
  // Installed ahead of the members below and of any coordinator a test builds, so the work they
  // queue lands on the virtual clock.
  platform::ScopedScheduler installed{vs};
  FakePage page;
  std::vector<std::string> external;
  int sessionRequests = 0;
  bool sessionFails = false;
  // Kept apart from allowedHost in inputs(), so a test can make the service answer for a host
  // other than the VM's.
  std::string sessionHost = "dev.vm.example";
  std::shared_ptr<VMWebController> controller = std::make_shared<VMWebController>();

  // Without a provider the function stays empty, and the coordinator has no way to sign in.
  WebCoordinator::Inputs inputs(bool browserMode = false, bool withProvider = true) {
    WebCoordinator::Inputs in;
    in.controller = controller;
    if (withProvider) {
      // The flags are read when the provider is called, not when inputs() runs, so a test can
      // change them between two sign-ins. As the lambda is a coroutine, its captured this lives in
      // the stored function, which must outlast the task.
      in.sessionProvider = [this]() -> QCoro::Task<VMWebSession> {
        ++sessionRequests;
        // Thrown inside a coroutine, so the task stores the exception and it reaches the code that
        // awaits the result.
        if (sessionFails) throw std::runtime_error("refused");
        co_return VMWebSession{"secret-cookie", sessionHost, vs.nowWall().addingSeconds(7200)};
      };
    }
    in.allowedHost = "dev.vm.example";
    in.requestedURL = QUrl("https://dev.vm.example/");
    in.browserMode = browserMode;
    in.openExternally = [this](const QUrl& url) { external.push_back(url.toString().toStdString()); };
    return in;
  }
  // Runs the queued work. Checks placed before it see the state within the call, and checks after
  // it see the outcome.
  void settle() { vs.runUntilIdle(); }
};

using WebCoordinatorTest = CoordinatorFixture;

TEST_F(WebCoordinatorTest, AnUnsignedMainFrameGetSignsInOnceThenLoadsAgainAndIsAllowed) {
  WebCoordinator c(inputs(), page);
  const QUrl url("https://dev.vm.example/app?x=1");
  EXPECT_FALSE(c.decideNavigation(url, true, "GET")) << "the unsigned navigation is cancelled";
  EXPECT_EQ(c.lastRequestedURL(), url) << "outside browser mode the intercepted address counts as requested";
  EXPECT_TRUE(page.loads.empty()) << "nothing loads within the call";
  settle();
  EXPECT_EQ(sessionRequests, 1);
  ASSERT_EQ(page.cookies.size(), 1u);
  const platform::HttpCookie& cookie = page.cookies[0];
  // The address names no port, so the default for https, 443, goes into the cookie's name.
  EXPECT_EQ(cookie.name, "login-with-orvek-443");
  EXPECT_EQ(cookie.value, "secret-cookie");
  EXPECT_EQ(cookie.path, "/");
  EXPECT_TRUE(cookie.secure);
  EXPECT_TRUE(cookie.httpOnly);
  EXPECT_TRUE(cookie.domain.isEmpty()) << "host-only: no subdomain gets it";
  // The cookie is stored for the origin alone: "/app?x=1" is cut from the address, while the
  // repeated load below keeps it.
  EXPECT_EQ(page.origins[0].toString().toStdString(), "https://dev.vm.example/");
  EXPECT_EQ(cookie.sameSite, platform::HttpCookie::SameSite::unset) << "no same-site policy outside browser mode";
  ASSERT_EQ(page.loads, std::vector<std::string>{url.toString().toStdString()});
  EXPECT_TRUE(c.decideNavigation(url, true, "GET")) << "the repeated load is allowed: the port is signed";
  // Sign-in holds for the port and not for one address, so a page not visited before passes
  // without another session.
  EXPECT_TRUE(c.decideNavigation(QUrl("https://dev.vm.example/other"), true, "GET"));
  settle();
  EXPECT_EQ(sessionRequests, 1);
  EXPECT_EQ(page.cookies.size(), 1u);
}

TEST_F(WebCoordinatorTest, SignInTable) {
  struct Case {
    const char* name;
    const char* url;
    bool mainFrame;
    std::optional<std::string> method;
    bool browserMode;
    bool allowed;
    int sessions;
    const char* cookie;  // "" none
  };
  // `allowed` is the answer to the first call. Rows with one session are cancelled, signed in and
  // loaded again; a refusal with no session means the address was handed out or ignored. The row
  // for "DEV.vm.example:8443" shows that case in the host does not matter and that the port comes
  // from the address, giving "login-with-orvek-8443".
  const Case cases[] = {
      {"lower-case get counts as GET", "https://dev.vm.example/", true, "get", false, false, 1, "login-with-orvek-443"},
      {"no method counts as GET", "https://dev.vm.example/", true, std::nullopt, false, false, 1,
       "login-with-orvek-443"},
      {"POST passes unsigned", "https://dev.vm.example/form", true, "POST", false, true, 0, ""},
      {"a redirect passes unsigned", "https://dev.vm.example/login", true, std::string(WebCoordinator::kRedirectMethod), false, true,
       0, ""},
      {"sub-frames need no sign-in", "https://dev.vm.example/frame", false, "GET", false, true, 0, ""},
      {"a sub-frame elsewhere is allowed", "https://ads.example/frame", false, "GET", false, true, 0, ""},
      {"an explicit port names its cookie", "https://DEV.vm.example:8443/", true, "GET", false, false, 1,
       "login-with-orvek-8443"},
      {"http signs in on 80", "http://dev.vm.example/", true, "GET", false, false, 1, "login-with-orvek-80"},
      {"another host is handed out", "https://other.example/", true, "GET", false, false, 0, ""},
      {"another host browses in browser mode", "https://other.example/", true, "GET", true, true, 0, ""},
      {"about pages stay", "about:blank", true, "GET", false, true, 0, ""},
      {"unknown schemes are ignored", "ftp://dev.vm.example/", true, "GET", false, false, 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Page, count and coordinator start afresh for each row. Signed ports live in the coordinator,
    // so keeping one would let the later rows for port 443 pass without a sign-in.
    page = FakePage();
    sessionRequests = 0;
    WebCoordinator c(inputs(k.browserMode), page);
    EXPECT_EQ(c.decideNavigation(QUrl(k.url), k.mainFrame, k.method), k.allowed);
    settle();
    EXPECT_EQ(sessionRequests, k.sessions);
    if (std::string(k.cookie).empty()) {
      EXPECT_TRUE(page.cookies.empty());
    } else {
      ASSERT_EQ(page.cookies.size(), 1u);
      EXPECT_EQ(page.cookies[0].name.toStdString(), k.cookie);
      EXPECT_EQ(page.loads.size(), 1u) << "one repeated load";
    }
  }
}

TEST_F(WebCoordinatorTest, BrowserModeCookieIsLaxAndLeavesTheRequestedAddress) {
  // In browser mode a clicked address does not replace the requested one, so the value from
  // inputs() remains. The lax policy sends the cookie when another site's link opens the page, but
  // not with that site's embedded requests.
  WebCoordinator c(inputs(/*browserMode=*/true), page);
  EXPECT_FALSE(c.decideNavigation(QUrl("https://dev.vm.example/clicked"), true, "GET"));
  EXPECT_EQ(c.lastRequestedURL(), QUrl("https://dev.vm.example/"));
  settle();
  ASSERT_EQ(page.cookies.size(), 1u);
  EXPECT_EQ(page.cookies[0].sameSite, platform::HttpCookie::SameSite::lax);
}

TEST_F(WebCoordinatorTest, AFailedSignInPassesOnceAndTheNextGetTriesAgain) {
  // A failure leaves a pass for the port, here 443, good for one load. Without it the repeated
  // load would be cancelled as unsigned and start another failing sign-in, over and over. As the
  // pass is used up at once, a later GET gets a new try.
  sessionFails = true;
  WebCoordinator c(inputs(), page);
  const QUrl url("https://dev.vm.example/");
  EXPECT_FALSE(c.decideNavigation(url, true, "GET"));
  settle();
  EXPECT_EQ(sessionRequests, 1);
  EXPECT_TRUE(page.cookies.empty());
  EXPECT_EQ(page.loads.size(), 1u) << "the page loads once without the cookie";
  EXPECT_EQ(c.unauthenticatedPassPort(), 443);
  EXPECT_TRUE(c.decideNavigation(url, true, "GET")) << "the load that follows uses up the pass";
  EXPECT_EQ(c.unauthenticatedPassPort(), std::nullopt);
  sessionFails = false;
  EXPECT_FALSE(c.decideNavigation(url, true, "GET")) << "the next GET signs in again";
  settle();
  EXPECT_EQ(sessionRequests, 2);
  EXPECT_EQ(page.cookies.size(), 1u);
}

TEST_F(WebCoordinatorTest, ASessionForAnotherHostIsNoSignInButCaseDoesNotMatter) {
  sessionHost = "elsewhere.example";
  {
    // The inner scope ends this coordinator before the page is reset, so nothing it queued can
    // show up in the second half's records.
    WebCoordinator c(inputs(), page);
    c.load(QUrl("https://dev.vm.example/"));
    settle();
    EXPECT_TRUE(page.cookies.empty());
    EXPECT_EQ(c.unauthenticatedPassPort(), 443);
    EXPECT_EQ(page.loads.size(), 1u);
  }
  sessionHost = "DEV.VM.example";
  page = FakePage();
  WebCoordinator c(inputs(), page);
  // QUrl lower-cases the host when it parses an address, so the difference in case left to deal
  // with is in the session's own host, "DEV.VM.example".
  c.load(QUrl("https://Dev.vm.example/"));
  settle();
  ASSERT_EQ(page.cookies.size(), 1u);
  EXPECT_EQ(page.origins[0].host().toStdString(), "dev.vm.example");
}

TEST_F(WebCoordinatorTest, AnExpiredCookieSignsInAgain) {
  WebCoordinator c(inputs(), page);
  c.load(QUrl("https://dev.vm.example/"));
  settle();
  EXPECT_TRUE(c.isSigned(443));
  // The session lasts 7200 s. At 7199 s the port still counts as signed; two seconds later, at
  // 7201 s, it does not, and the next GET fetches a second session.
  vs.advance(7199);
  EXPECT_TRUE(c.decideNavigation(QUrl("https://dev.vm.example/a"), true, "GET"));
  vs.advance(2);
  EXPECT_FALSE(c.isSigned(443));
  EXPECT_FALSE(c.decideNavigation(QUrl("https://dev.vm.example/b"), true, "GET"));
  settle();
  EXPECT_EQ(sessionRequests, 2);
}

TEST_F(WebCoordinatorTest, LoadsWaitForTheCookieStoreAndNeverRunInsideTheCall) {
  // The store's answer is kept back. A load started before the cookie is stored would reach the VM
  // unsigned, so the queue may run dry without any load until the callback is called.
  page.holdCookies = true;
  WebCoordinator c(inputs(), page);
  c.load(QUrl("https://dev.vm.example/"));
  EXPECT_TRUE(page.loads.empty());
  settle();
  EXPECT_TRUE(page.loads.empty()) << "the store has not taken the cookie yet";
  ASSERT_TRUE(page.pendingDone);
  page.pendingDone(true);
  settle();
  EXPECT_EQ(page.loads.size(), 1u);
  EXPECT_TRUE(c.isSigned(443));

  // A cookie the store refuses is a failed sign-in: the page loads once without it.
  FakePage refusing;
  refusing.refuseCookies = true;
  WebCoordinator r(inputs(), refusing);
  r.load(QUrl("https://dev.vm.example/"));
  settle();
  EXPECT_EQ(refusing.loads.size(), 1u);
  // The session itself was granted. What makes a port signed is the store's answer, not the
  // service's.
  EXPECT_FALSE(r.isSigned(443));
  EXPECT_EQ(r.unauthenticatedPassPort(), 443);

  // Without a provider, or off the VM's host, a load is a plain load on the next turn.
  FakePage plain;
  WebCoordinator without(inputs(false, /*withProvider=*/false), plain);
  without.load(QUrl("https://dev.vm.example/"));
  // load() is a request from the pane, so even outside browser mode another host is loaded here,
  // whereas decideNavigation would hand it to the desktop.
  without.load(QUrl("https://other.example/"));
  EXPECT_TRUE(plain.loads.empty());
  settle();
  EXPECT_EQ(plain.loads.size(), 2u);
  EXPECT_TRUE(plain.cookies.empty());
}

TEST_F(WebCoordinatorTest, PaneRequestsLoadReloadAndGoHomeOncePerChange) {
  WebCoordinator c(inputs(), page);
  c.load(QUrl("https://dev.vm.example/"));
  settle();
  page.loads.clear();
  c.loadIfChanged(QUrl("https://dev.vm.example/"));
  settle();
  EXPECT_TRUE(page.loads.empty()) << "the same address loads nothing";
  c.loadIfChanged(QUrl("https://dev.vm.example/b"));
  c.loadIfChanged(QUrl("https://dev.vm.example/b"));
  // Compared with the address asked for last, "/b", so going back to the first one counts as a
  // change. The repeated "/b" did not, although its load had not run yet. That makes two loads for
  // three calls.
  c.loadIfChanged(QUrl("https://dev.vm.example/"));
  settle();
  EXPECT_EQ(page.loads, (std::vector<std::string>{"https://dev.vm.example/b", "https://dev.vm.example/"}));

  c.applyReloadToken(1);
  EXPECT_EQ(page.reloads, 1) << "a reload happens within the update";
  c.applyReloadToken(1);
  // Tokens are compared for being different, not greater: going from 1 back to 0 reloads, while
  // the second 1 did nothing.
  c.applyReloadToken(0);
  EXPECT_EQ(page.reloads, 2) << "any change triggers once";

  page.loads.clear();
  // The token is remembered even though there is nowhere to go, so supplying a home address later
  // under the same token loads nothing. Only a new token, 2 below, goes home.
  c.applyHomeToken(1, std::nullopt);
  c.applyHomeToken(1, QUrl("https://dev.vm.example/home"));
  settle();
  EXPECT_TRUE(page.loads.empty()) << "a token without a home address is used up";
  c.applyHomeToken(2, QUrl("https://dev.vm.example/home"));
  settle();
  EXPECT_EQ(page.loads, std::vector<std::string>{"https://dev.vm.example/home"});
  EXPECT_EQ(c.lastRequestedURL(), QUrl("https://dev.vm.example/home"));
}

TEST_F(WebCoordinatorTest, NewWindowsOpenInThePaneOrOutsideAndNeverAsWindows) {
  struct Case {
    const char* url;
    bool browserMode;
    const char* loaded;    // "" none
    const char* external;  // "" none
  };
  // Browser mode widens the hosts a new window may open in the pane, not the schemes: "file:" is
  // dropped there too. A mailto address goes to the desktop, and "javascript:" goes nowhere.
  const Case cases[] = {
      {"https://dev.vm.example/popup", false, "https://dev.vm.example/popup", ""},
      {"https://other.example/", false, "", "https://other.example/"},
      {"https://other.example/", true, "https://other.example/", ""},
      {"mailto:someone@example.com", false, "", "mailto:someone@example.com"},
      {"javascript:alert(1)", false, "", ""},
      {"file:///etc/passwd", true, "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    page = FakePage();
    external.clear();
    WebCoordinator c(inputs(k.browserMode), page);
    c.newWindowRequested(QUrl(k.url));
    settle();
    EXPECT_EQ(page.loads.empty() ? std::string() : page.loads[0], k.loaded);
    EXPECT_EQ(external.empty() ? std::string() : external[0], k.external);
    // The fake page never asks about the loads it records, so a count of 0 shows that
    // newWindowRequested itself requests no session.
    EXPECT_EQ(sessionRequests, 0) << "the load it makes passes the navigation decision, which signs in";
  }
}

TEST_F(WebCoordinatorTest, ControllerFollowsThePageOnLaterTurns) {
  // Held by pointer so that the test can destroy the coordinator while an update is still queued.
  auto c = std::make_unique<WebCoordinator>(inputs(), page);
  std::vector<std::string> changes;
  c->setOnURLChange([&changes](const QUrl& url) { changes.push_back(url.toString().toStdString()); });
  QWidget* view = nullptr;  // no view: the controller's navigate then does nothing
  // The first flag turns up as canGoBack and the last as isLoading.
  c->attach(view, true, false, true);
  EXPECT_FALSE(controller->canGoBack.peek()) << "nothing is written within the call";
  settle();
  EXPECT_TRUE(controller->canGoBack.peek());
  EXPECT_TRUE(controller->isLoading.peek());
  ASSERT_TRUE(controller->navigate);
  controller->navigate(QUrl("https://dev.vm.example/x"));
  settle();
  EXPECT_TRUE(page.loads.empty()) << "the view is gone: navigate does nothing";

  c->urlChanged(QUrl("https://dev.vm.example/a"));
  // An empty address is skipped: it neither clears currentURL nor reaches the callback, so one
  // change is reported. A missing title is treated differently and does clear the old one.
  c->urlChanged(QUrl());
  c->titleChanged(std::string("Docs"));
  settle();
  EXPECT_EQ(controller->currentURL.peek(), QUrl("https://dev.vm.example/a")) << "no address leaves it";
  EXPECT_EQ(changes, std::vector<std::string>{"https://dev.vm.example/a"});
  EXPECT_EQ(controller->title.peek(), "Docs");
  c->titleChanged(std::nullopt);
  settle();
  EXPECT_EQ(controller->title.peek(), std::nullopt);

  // A coordinator that went away writes nothing more.
  c->loadingChanged(false);
  c.reset();
  settle();
  EXPECT_TRUE(controller->isLoading.peek());
  // The controller is shared and outlives the coordinator, with its navigate function still set.
  // Calling it then must have no effect.
  controller->navigate(QUrl("https://dev.vm.example/y"));
  settle();
  EXPECT_TRUE(page.loads.empty());
}

// The terminal's endpoint stand-in: counts the sessions it hands out.
class CountingEndpoints final : public TerminalEndpoints {
 public:
  // Expiry times come from the scheduler the fixture installs, so the seconds left are exact and
  // no real time slips in between two calls.
  explicit CountingEndpoints(platform::VirtualScheduler& vs) : vs_(vs) {}
  QCoro::Task<VMWebSession> createVMWebSession(std::string vmName, VMSurface surface) const override {
    // Counted before the failure check, so a refused request counts as well.
    ++calls;
    if (fail) throw std::runtime_error("refused");
    co_return VMWebSession{vmName + "-" + std::string(vmSurfaceName(surface)), "h", vs_.nowWall().addingSeconds(lifetime)};
  }
  platform::UrlRequest execWebSocketRequest(const std::string&, const std::string&, const QueryItems&) const override {
    return platform::UrlRequest(QUrl());
  }
  QCoro::Task<bool> deleteTerminal(std::string, std::string) const override { co_return true; }

  mutable int calls = 0;
  double lifetime = 3600;
  bool fail = false;

 private:
  platform::VirtualScheduler& vs_;
};

TEST_F(WebCoordinatorTest, SessionCacheKeepsSessionsWithMoreThanAnHourLeftAndForgetsAnAccount) {
  VMWebSessionCache cache;
  CountingEndpoints api(vs);
  api.lifetime = 3600;
  testsupport::runTask(vs, cache.session(api, "a", "dev", VMSurface::web));
  testsupport::runTask(vs, cache.session(api, "a", "dev", VMSurface::web));
  // No time passes between the calls, so the session has exactly 3600 s left at the second one,
  // which is not enough. The third call fetches one with 3601 s, and the fourth reuses it, giving
  // 3.
  EXPECT_EQ(api.calls, 2) << "exactly 3600 s left is fetched again";
  api.lifetime = 3601;
  testsupport::runTask(vs, cache.session(api, "a", "dev", VMSurface::web));
  testsupport::runTask(vs, cache.session(api, "a", "dev", VMSurface::web));
  EXPECT_EQ(api.calls, 3) << "3601 s left is used";
  testsupport::runTask(vs, cache.session(api, "a", "dev", VMSurface::terminal));
  testsupport::runTask(vs, cache.session(api, "ab", "dev", VMSurface::web));
  EXPECT_EQ(api.calls, 5) << "one entry per account, VM and surface";
  // The refused request raises the count from 5 to 6 and leaves nothing in the cache. After the
  // removal "ab" is served from the cache, so the count is still 6, and "a" has to be fetched,
  // making 7.
  api.fail = true;
  EXPECT_THROW(testsupport::runTask(vs, cache.session(api, "c", "dev", VMSurface::web)), std::runtime_error);

  cache.removeAll("a");
  api.fail = false;
  testsupport::runTask(vs, cache.session(api, "ab", "dev", VMSurface::web));
  EXPECT_EQ(api.calls, 6) << "the other account whose id begins with the first keeps its session";
  testsupport::runTask(vs, cache.session(api, "a", "dev", VMSurface::web));
  EXPECT_EQ(api.calls, 7) << "the removed account asks again";
}

}  // namespace
