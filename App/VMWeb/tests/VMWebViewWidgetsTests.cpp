/*
 * Runs real web views against an HTTP server on localhost and checks what reached the server, what
 * the controller published and what was handed to the desktop. The fixture owns the session
 * source, the session cache, the stores and the controller, and inputs() wires them into a pane,
 * so a test replaces or clears a member before it builds the next pane. Loading is asynchronous: a
 * test pumps the event loop until a title set by the served page shows in the controller, and only
 * then reads the recorded requests. Panes keep a plain pointer to the stores, so they have to be
 * gone before TearDown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "App/TerminalCore/TerminalEndpoints.h"
#include "App/TerminalCore/VMWebSessionCache.h"
#include "App/VMWeb/VMWebController.h"
#include "App/VMWeb/VMWebViewDataStores.h"
#include "App/VMWeb/VMWebPanels.h"
#include "App/VMWeb/VMWebView.h"
#include "App/VMWeb/WebCoordinator.h"
#include "Platform/Net/AppContext.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/HostileLinkClicks.h"
#include "TestSupport/HostileLinks.h"
#include "TestSupport/Pump.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"
#include "VMWebTestSupport.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// The service's web sessions for the loopback VM: a cookie for "localhost", good for two hours.
class LoopbackSessions final : public TerminalEndpoints {
 public:
  // Const in the interface, hence the mutable counter. Tests compare the count to tell a session
  // fetched here from one taken out of the cache.
  QCoro::Task<VMWebSession> createVMWebSession(std::string, VMSurface) const override {
    ++calls;
    // The expiry is worked out at each call. The default 7200 s is well above the 3600 s the cache
    // wants left, so a later pane can reuse the session; a lifetime of -60 gives a session that
    // has already expired when it is handed out.
    co_return VMWebSession{"grant-value", "localhost", platform::AppContext().nowWall().addingSeconds(lifetime)};
  }
  platform::UrlRequest execWebSocketRequest(const std::string&, const std::string&, const QueryItems&) const override {
    return platform::UrlRequest(QUrl());
  }
  QCoro::Task<bool> deleteTerminal(std::string, std::string) const override { co_return true; }
  mutable int calls = 0;
  double lifetime = 7200;
};

// Answers the page's panels as a user would: OK to alerts, Cancel to confirms, "typed" and OK to prompts.
class PanelAnswerer {
 public:
  // The page's script stands still inside alert(), confirm() or prompt() until the panel closes,
  // and the test body is busy pumping. The answer therefore comes from a timer, which the event
  // loop goes on serving while the panel is open.
  PanelAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    timer_.start();
  }
  std::vector<std::string> seen;  // object name and window title

 private:
  // Deals with at most one panel per tick. Name and title are recorded before the click, since the
  // click closes the panel and the widget may not outlive it.
  void answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    seen.push_back(modal->objectName().toStdString() + " " + modal->windowTitle().toStdString());
    if (modal->objectName() == "vm-web-panel-prompt") {
      // Replaces the default text the page offered, so prompt() returns "typed" and not "default".
      modal->findChild<orvek::LineField*>("vm-web-panel-field")->setText("typed");
      modal->findChild<QPushButton*>("vm-web-panel-ok")->click();
    } else if (modal->objectName() == "vm-web-panel-confirm") {
      // Cancel makes confirm() return false. With the prompt's answer, the page in the panels test
      // builds the title "done:false:typed".
      modal->findChild<QPushButton*>("vm-web-panel-cancel")->click();
    } else {
      modal->findChild<QPushButton*>("vm-web-panel-ok")->click();
    }
  }
  // Sender of the connection whose lambda captures this. The timer dies with the object and takes
  // the connection along, so the lambda cannot run on a destroyed answerer.
  QTimer timer_;
};

struct WebViewFixture : ::testing::Test {
  testsupport::ScratchDefaults scratch;
  testsupport::TempDir dir;
  // Its port goes into the page addresses and the expected cookie names, so no test writes a port
  // number out.
  testsupport::LoopbackHttpServer server;
  // Shared with the panes, so a test can still change the lifetime or read the call count after a
  // pane has received it.
  std::shared_ptr<LoopbackSessions> api = std::make_shared<LoopbackSessions>();
  // Used by both the stores and the panes. Clearing it makes the next sign-in ask the session
  // source again.
  std::shared_ptr<VMWebSessionCache> sessions = std::make_shared<VMWebSessionCache>();
  // Held by pointer so that TearDown can destroy the stores before it removes their folder.
  std::unique_ptr<VMWebViewDataStores> stores;
  // inputs() copies the pointer at the time of the call, so a new controller put here serves the
  // panes built afterwards and leaves earlier ones alone.
  std::shared_ptr<VMWebController> controller = std::make_shared<VMWebController>();
  std::vector<std::string> external;

  // Settings and store files live in the test's own scratch defaults and temporary directory, so
  // cookies and profiles of one test cannot sign in a pane of another.
  void SetUp() override {
    VMWebViewDataStores::Environment env;
    env.defaults = &scratch.defaults();
    env.folder = std::filesystem::path(dir.path()) / "stores";
    env.sessions = sessions;
    stores = std::make_unique<VMWebViewDataStores>(std::move(env));
  }
  // The order matters: the stores go first, so they no longer use the folder when it is deleted.
  // The test body has returned by now, and its local windows have taken their panes with them.
  void TearDown() override {
    stores.reset();
    vmwebtest::removeStoresFolder(std::filesystem::path(dir.path()) / "stores");
  }

  // Uses the name "localhost" because the sessions are issued for exactly that host; a session for
  // a different host does not count as a sign-in.
  std::string site() const { return "http://localhost:" + std::to_string(server.port()); }

  // The VM's name differs by mode. Sessions are cached per account, VM and surface, so a plain
  // pane and a browser pane do not share a cached session, while two panes of the same mode do.
  VMWebViewInputs inputs(const std::string& path, bool browserMode) {
    VMWebViewInputs in;
    in.url = QUrl(QString::fromStdString(site() + path));
    in.api = api;
    in.sessions = sessions;
    in.accountID = "acct-1";
    in.vmName = browserMode ? "browser" : "plain";
    in.proxyURLString = site() + "/";
    in.controller = controller;
    in.browserMode = browserMode;
    in.stores = stores.get();
    // Takes the place of the desktop: addresses the pane hands out are collected in order and
    // nothing is opened.
    in.openExternally = [this](const QUrl& url) { external.push_back(url.toString().toStdString()); };
    return in;
  }

  // Matches the path alone, since the query is recorded separately, and keeps the order of
  // arrival, so the first element is the first load.
  std::vector<testsupport::RecordedRequest> requestsFor(const std::string& path) const {
    std::vector<testsupport::RecordedRequest> out;
    for (const auto& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

using VMWebViewTest = WebViewFixture;

TEST_F(VMWebViewTest, APlainPaneSignsInOnceAndItsCookieReachesOnlyTheVM) {
  server.route("GET", "/", testsupport::HttpReply::text(200, "<title>Signed</title><p>hello</p>", "text/html"));
  server.route("GET", "/next", testsupport::HttpReply::text(200, "<title>Next</title>", "text/html"));
  QWidget window;
  window.resize(640, 480);
  // The window owns the pane through Qt's parent link. A test may still delete the pane early,
  // because a deleted child takes itself off its parent's list.
  auto* pane = new VMWebView(inputs("/", false), &window);
  pane->resize(640, 480);
  window.show();
  EXPECT_EQ(pane->webView()->objectName(), "vm-web-view");
  EXPECT_EQ(pane->bridge(), nullptr);
  // The title comes out of the served page, so once it shows, the request behind it is already in
  // the server's list.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return controller->title.peek() == std::optional<std::string>("Signed"); },
                                     30000));
  const auto first = requestsFor("/");
  ASSERT_EQ(first.size(), 1u) << "the unsigned navigation never reached the VM";
  const auto cookie = first[0].header("Cookie").value_or("");
  // Cookies are shared by all ports of a host, so the port is part of the name: for port 5000 the
  // header holds "login-with-orvek-5000=grant-value".
  EXPECT_NE(cookie.find("login-with-orvek-" + std::to_string(server.port()) + "=grant-value"), std::string::npos)
      << cookie;
  EXPECT_EQ(first[0].header("User-Agent").value_or("").find(VMWebView::kUserAgentSuffix), std::string::npos);
  EXPECT_EQ(api->calls, 1);
  EXPECT_TRUE(controller->webView.peek() == pane->webView());
  EXPECT_EQ(controller->currentURL.peek(), QUrl(QString::fromStdString(site() + "/")));

  // The controller steers the same view; the signed port needs no second session.
  ASSERT_TRUE(controller->navigate);
  controller->navigate(QUrl(QString::fromStdString(site() + "/next")));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return controller->title.peek() == std::optional<std::string>("Next"); },
                                     30000));
  EXPECT_EQ(api->calls, 1);
  // Pumped, not read at once, because the back flag is published separately from the title and may
  // arrive on a later turn.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return controller->canGoBack.peek(); }));
  const QImage picture = pane->webView()->grab().toImage();
  EXPECT_FALSE(picture.isNull());
  // The keyboard reaches the page with Tab.
  QWidget* focusTarget = pane->webView()->focusProxy() ? pane->webView()->focusProxy() : pane->webView();
  // The web view can pass its focus on to an inner widget, whose policy is then the one that
  // counts. The policy is a set of flags, so the Tab bit is tested and not the whole value.
  EXPECT_TRUE(focusTarget->focusPolicy() & Qt::TabFocus);

  // A pane made again for the VM shares its store: it puts the same cookie there again, which the store confirms.
  delete pane;
  // Without this the session from the first pane would still have enough time left to be reused,
  // and the call count below would stay at 1 instead of reaching 2.
  sessions->clear();
  // A controller of its own keeps the title and navigate function left by the first pane out of
  // the second pane's checks.
  auto again = std::make_shared<VMWebController>();
  auto in = inputs("/", false);
  in.controller = again;
  auto* second = new VMWebView(std::move(in), &window);
  second->resize(640, 480);
  second->show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return again->title.peek() == std::optional<std::string>("Signed"); },
                                     30000));
  EXPECT_TRUE(second->coordinator().isSigned(server.port()));
  EXPECT_EQ(api->calls, 2);
}

TEST_F(VMWebViewTest, PanelsAnswerThePageAndNewWindowsStayInThePaneOrGoOutside) {
  // Each panel blocks the script, so the order is fixed: alert, confirm, prompt, title, then the
  // two new windows. The address opened last is the one the test waits for, so other.example does
  // not have to answer.
  const std::string page =
      "<title>Panels</title><script>window.onload = function() {"
      "  alert('hello from the page');"
      "  var c = confirm('sure?');"
      "  var p = prompt('name?', 'default');"
      "  document.title = 'done:' + c + ':' + p;"
      "  window.open('https://other.example/x');"
      "  window.open('/popup');"
      "};</script>";
  server.route("GET", "/panels", testsupport::HttpReply::text(200, page, "text/html"));
  server.route("GET", "/popup", testsupport::HttpReply::text(200, "<title>Popup</title>", "text/html"));
  // Has to run before the page loads, as the first alert would otherwise hold the script until the
  // wait below gives up.
  PanelAnswerer answerer;
  QWidget window;
  window.resize(640, 480);
  auto* pane = new VMWebView(inputs("/panels", true), &window);
  pane->resize(640, 480);
  window.show();
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] { return controller->title.peek() == std::optional<std::string>("Popup"); }, 30000))
      << controller->title.peek().value_or("(none)");
  const std::string origin = " " + site();
  EXPECT_EQ(answerer.seen, (std::vector<std::string>{"vm-web-panel-alert" + origin, "vm-web-panel-confirm" + origin,
                                                     "vm-web-panel-prompt" + origin}));
  EXPECT_EQ(external, std::vector<std::string>{}) << "browser mode keeps other hosts in the pane";
  EXPECT_EQ(requestsFor("/popup").size(), 1u) << "the new window loaded in the same pane";
  ASSERT_NE(pane->bridge(), nullptr);
  EXPECT_EQ(pane->bridge()->tab(), "browser");
  // at() throws when the page was never requested, so the test fails there and does not read past
  // the end of the list.
  const auto ua = requestsFor("/panels").at(0).header("User-Agent").value_or("");
  EXPECT_NE(ua.find(VMWebView::kUserAgentSuffix), std::string::npos) << ua;
}

TEST_F(VMWebViewTest, APlainPaneHandsOtherHostsToTheDesktop) {
  const std::string page =
      "<title>Links</title><script>window.onload = function() {"
      "  window.open('https://other.example/x'); window.open('mailto:a@example.com');"
      "  document.title = 'opened'; };</script>";
  server.route("GET", "/links", testsupport::HttpReply::text(200, page, "text/html"));
  QWidget window;
  auto* pane = new VMWebView(inputs("/links", false), &window);
  pane->resize(400, 300);
  window.show();
  // Waits on the list itself and not on the title "opened", which the script sets without knowing
  // whether the pane has dealt with the two requests yet.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return external.size() == 2; }, 30000));
  EXPECT_EQ(external, (std::vector<std::string>{"https://other.example/x", "mailto:a@example.com"}));
}

// In both modes (the plain pane and the recordable browser) a link of another scheme, clicked in the main frame or in
// an iframe, directly or through a javascript: link, never reaches the desktop's handler, and the log names each
// refusal.
TEST_F(VMWebViewTest, LinksOfOtherSchemesNeverLeaveThePane) {
  server.route("GET", "/hostile", testsupport::HttpReply::text(200, testsupport::hostileLinksPage(), "text/html"));
  for (const bool browserMode : {false, true}) {
    SCOPED_TRACE(browserMode ? "browser" : "plain");
    // The probe and the log capture are made anew for each mode, so one mode's refusals cannot
    // satisfy the other's check. Both are in place before the pane exists, so nothing it does
    // early is missed.
    hostiletest::DesktopHandlerProbe desktop;
    platform::LogCapture log;
    external.clear();
    // The controller of the previous round still holds the title "hostile-ready", which would end
    // the wait below before the new page had loaded.
    controller = std::make_shared<VMWebController>();
    QWidget window;
    window.resize(400, 300);
    auto* pane = new VMWebView(inputs("/hostile", browserMode), &window);
    pane->resize(400, 300);
    window.show();
    // The focus proxy is the widget the clicks are sent to, so a ready page is not enough: the
    // proxy must exist as well.
    ASSERT_TRUE(testsupport::pumpUntil([&] {
      return controller->title.peek() == std::optional<std::string>("hostile-ready") && pane->webView()->focusProxy();
    }, 30000));
    QWidget* proxy = pane->webView()->focusProxy();
    hostiletest::clickEveryHostileLink([&](QPoint at) { QTest::mouseClick(proxy, Qt::LeftButton, Qt::NoModifier, at); },
                                       proxy->size(), log, desktop);
    // An address could leave by two routes, the desktop's own handler or the pane's openExternally
    // callback, so both lists have to stay empty.
    EXPECT_EQ(desktop.opened, std::vector<std::string>{});
    EXPECT_EQ(external, std::vector<std::string>{});
    // WebEngine may drop the top frame's javascript: navigation to an unknown scheme of an http page without asking
    // the page (nothing to refuse, nothing reaches the desktop); every other attempt is refused by the pane.
    auto expected = hostiletest::expectedRefusals("VM web view");
    // The line is dropped from the required set, and IsSupersetOf accepts additional entries, so
    // the test passes whether or not this refusal is logged. All the remaining ones must be there.
    std::erase(expected, std::string("VM web view: refused a navigation to the scheme \"orvek-custom\" in the main frame"));
    EXPECT_THAT(hostiletest::refusals(log), ::testing::IsSupersetOf(expected));
  }
}

// The session request succeeds but the store does not keep the cookie, which counts as a failed
// sign-in. The port then gets a pass for one load without a cookie. The lifetime is set before the
// pane is built, because the pane's first load starts the sign-in.
TEST_F(VMWebViewTest, ACookieTheStoreRefusesLoadsThePageOnceWithoutIt) {
  api->lifetime = -60;  // already expired: the store never takes it
  server.route("GET", "/", testsupport::HttpReply::text(200, "<title>Unsigned</title>", "text/html"));
  QWidget window;
  auto* pane = new VMWebView(inputs("/", false), &window);
  pane->resize(400, 300);
  window.show();
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] { return controller->title.peek() == std::optional<std::string>("Unsigned"); }, 30000));
  const auto requests = requestsFor("/");
  // Exactly one request: the cancelled navigation never left the pane, and the refused cookie did
  // not set off a series of repeated loads.
  ASSERT_EQ(requests.size(), 1u);
  // No Cookie header at all, which differs from a header with an empty value.
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(pane->coordinator().unauthenticatedPassPort(), std::nullopt) << "the load used up the pass";
}

// A form to the VM's host on a port not yet signed: a GET form signs that port in and loads its address again, any
// other method goes on without signing in (its body would be lost on a repeated GET).
TEST_F(VMWebViewTest, AFormsOwnMethodDecidesWhetherItsPortSignsInFirst) {
  // Same host but a second port. Sign-in is kept per port, so this one starts unsigned even though
  // the pane's own page has already signed its port in.
  testsupport::LoopbackHttpServer other;
  const std::string otherSite = "http://localhost:" + std::to_string(other.port());
  other.route("GET", "/search", testsupport::HttpReply::text(200, "<title>Searched</title>", "text/html"));
  other.route("POST", "/submit", testsupport::HttpReply::text(200, "<title>Submitted</title>", "text/html"));
  // The page submits the form by itself while it is being parsed. Its one field becomes "q=v",
  // which travels in the body for a POST and in the query for a GET.
  const auto formPage = [](const std::string& method, const std::string& action) {
    return "<title>Form</title><form id='f' method='" + method + "' action='" + action +
           "'><input name='q' value='v'></form><script>document.getElementById('f').submit()</script>";
  };
  server.route("GET", "/post-form", testsupport::HttpReply::text(200, formPage("post", otherSite + "/submit"), "text/html"));
  server.route("GET", "/get-form", testsupport::HttpReply::text(200, formPage("get", otherSite + "/search"), "text/html"));
  const std::string otherCookie = "login-with-orvek-" + std::to_string(other.port()) + "=grant-value";
  const auto requestsOf = [&](const std::string& path) {
    std::vector<testsupport::RecordedRequest> out;
    for (const auto& r : other.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  };

  QWidget window;
  window.resize(640, 480);
  auto* posting = new VMWebView(inputs("/post-form", false), &window);
  posting->resize(640, 480);
  window.show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return controller->title.peek() == std::optional<std::string>("Submitted"); },
                                     30000));
  const auto posted = requestsOf("/submit");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  EXPECT_EQ(posted[0].body, "q=v");
  // Looks for this port's cookie and does not demand an empty header, because the cookie of the
  // first port belongs to the same host and may be sent here too.
  EXPECT_EQ(posted[0].header("Cookie").value_or("").find(otherCookie), std::string::npos);
  EXPECT_FALSE(posting->coordinator().isSigned(other.port()));
  delete posting;

  controller = std::make_shared<VMWebController>();
  sessions->clear();  // a session of its own for the second pane
  auto* getting = new VMWebView(inputs("/get-form", false), &window);
  getting->resize(640, 480);
  getting->show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return controller->title.peek() == std::optional<std::string>("Searched"); },
                                     30000));
  EXPECT_TRUE(getting->coordinator().isSigned(other.port()));
  const auto searched = requestsOf("/search");
  ASSERT_FALSE(searched.empty());
  // The search reached the VM signed in, with its query.
  EXPECT_NE(searched.back().header("Cookie").value_or("").find(otherCookie), std::string::npos);
  // The query is part of the address, so it survives the cancelled navigation and the repeated
  // load. A POST body would not, which is why that form is let through unsigned.
  EXPECT_EQ(searched.back().query, "q=v");
}

// A second pane of the VM (sharing its store) signs its ports in with the session the first one left in the cache,
// not a new one from the service: the port the first pane signed and a port of its own, each reaching the VM with
// its cookie from its first load on, in a plain and in a browser pane, by the bar and by a link.
TEST_F(VMWebViewTest, ASecondPaneSignsItsPortsInWithTheCachedSession) {
  for (const bool browserMode : {false, true}) {
    for (const bool byLink : {false, true}) {
      SCOPED_TRACE(std::string(browserMode ? "browser pane" : "plain pane") + (byLink ? ", a link" : ", the bar"));
      // Cache and count start from nothing in each round, so the one call allowed at the end is
      // the one made for the first pane.
      sessions->clear();
      api->calls = 0;
      testsupport::LoopbackHttpServer other;
      const std::string otherSite = "http://localhost:" + std::to_string(other.port());
      const std::string cookie = "login-with-orvek-" + std::to_string(server.port()) + "=grant-value";
      const std::string otherCookie = "login-with-orvek-" + std::to_string(other.port()) + "=grant-value";
      server.route("GET", "/", testsupport::HttpReply::text(200, "<title>First</title>", "text/html"));
      server.route("GET", "/again", testsupport::HttpReply::text(200, "<title>Again</title>", "text/html"));
      // A page whose link to the other port is followed a moment after it loads.
      server.route("GET", "/link", testsupport::HttpReply::text(
                                       200, "<title>Link</title><a id='go' href='" + otherSite +
                                                "/second'>go</a><script>setTimeout(function () "
                                                "{ document.getElementById('go').click(); }, 50)</script>",
                                       "text/html"));
      other.route("GET", "/second", testsupport::HttpReply::text(200, "<title>Second</title>", "text/html"));
      QWidget window;
      window.resize(640, 480);
      controller = std::make_shared<VMWebController>();
      auto* first = new VMWebView(inputs("/", browserMode), &window);
      first->resize(640, 480);
      window.show();
      ASSERT_TRUE(testsupport::pumpUntil(
          [&] { return controller->title.peek() == std::optional<std::string>("First"); }, 30000));
      ASSERT_TRUE(first->coordinator().isSigned(server.port()));
      // The pane goes but its session stays, since the cache belongs to the fixture. That leftover
      // is what the second pane has to sign in with.
      delete first;

      controller = std::make_shared<VMWebController>();
      auto* pane = new VMWebView(inputs(byLink ? "/link" : "/again", browserMode), &window);
      pane->resize(640, 480);
      pane->show();
      // With the link the page moves on by itself shortly after loading, so there is nothing to
      // steer. With the bar the first page must have arrived before navigate is used.
      if (!byLink) {
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return controller->title.peek() == std::optional<std::string>("Again"); }, 30000));
        ASSERT_TRUE(controller->navigate);
        controller->navigate(QUrl(QString::fromStdString(otherSite + "/second")));
      }
      ASSERT_TRUE(testsupport::pumpUntil(
          [&] { return controller->title.peek() == std::optional<std::string>("Second"); }, 30000));
      // One session covers three sign-ins: the first pane's port, the same port in the second
      // pane, and the other port.
      EXPECT_EQ(api->calls, 1) << "the second pane asked the service for a session of its own";
      EXPECT_TRUE(pane->coordinator().isSigned(server.port()));
      EXPECT_TRUE(pane->coordinator().isSigned(other.port()));
      // The explicit std::string gives both tuples the same type, which a braced list in a
      // range-for needs. The tuples hold their own copies of the request lists.
      for (const auto& [requests, path, wanted] :
           {std::tuple{server.requests(), std::string(byLink ? "/link" : "/again"), cookie},
            std::tuple{other.requests(), std::string("/second"), otherCookie}}) {
        std::optional<testsupport::RecordedRequest> firstLoad;
        for (const auto& r : requests) {
          if (r.path == path && !firstLoad) firstLoad = r;
        }
        ASSERT_TRUE(firstLoad) << path;
        EXPECT_NE(firstLoad->header("Cookie").value_or("").find(wanted), std::string::npos)
            << "the first load of " << path << " went without its cookie: " << firstLoad->header("Cookie").value_or("");
      }
      delete pane;
    }
  }
}

// A load the pane asks for that gets no answer stops after 60 seconds, and the pane says so in its log.
TEST_F(VMWebViewTest, ALoadWithoutAnAnswerStopsAfterSixtySeconds) {
  // The test sends nothing on this stream, so the load stays pending until the pane gives up.
  server.routeStream("GET", "/hang");
  // Installed before the pane is built, so the pane's time limit runs on this clock and the test
  // need not wait a real minute.
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed(clock);
  platform::LogCapture log;
  QWidget window;
  window.resize(640, 480);
  auto* pane = new VMWebView(inputs("/hang", false), &window);
  pane->resize(640, 480);
  window.show();
  // The limit only means something once the load is under way, so the test waits until the server
  // has the request and the controller reports loading.
  ASSERT_TRUE(clock.runUntil([&] { return server.streamCount() == 1 && controller->isLoading.peek(); },
                             std::chrono::milliseconds(30000)));
  const auto timedOut = [&] {
    for (const auto& m : log.messages()) {
      if (m.find("timed out after 60 s") != std::string::npos) return true;
    }
    return false;
  };
  // The two advances add up to the limit: after 59 s the load is still running and the log is
  // silent, and one more second ends it.
  clock.advance(59);
  // The condition is never true, so this runs for its whole allowance and gives a load that stops
  // too early the chance to show it.
  clock.runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(controller->isLoading.peek());
  EXPECT_FALSE(timedOut());
  clock.advance(1);
  // Stopping goes through the web view, so the controller hears of it some turns after the clock
  // has moved.
  ASSERT_TRUE(clock.runUntil([&] { return !controller->isLoading.peek(); }, std::chrono::milliseconds(10000)));
  EXPECT_TRUE(timedOut());
  delete pane;
}

TEST(VMWebPanelsTest, OriginTextNamesSchemeHostAndPort) {
  EXPECT_EQ(VMWebPanels::originText(QUrl("https://dev.vm.example/a?b")).toStdString(), "https://dev.vm.example");
  EXPECT_EQ(VMWebPanels::originText(QUrl("http://u:p@localhost:8080/")).toStdString(), "http://localhost:8080");
}

}  // namespace
