/*
 * Each load passes through the sign-in check, and an unsigned port of the VM's host first gets its
 * cookie through installSessionCookie, whose completion then loads the address whether or not that
 * worked. decideNavigation applies the same check to navigations the page starts, cancels an
 * unsigned GET and sends it back through load. The two halves meet in cookiePorts_ and passPort_:
 * one of them has to be written before the completion runs, or the resulting load would be stopped
 * and signed in again without end. Posted steps and callbacks are bound to tasks_, which ties them
 * to the coordinator's life.
 */
#include "App/VMWeb/WebCoordinator.h"

#include <QtCore/QDateTime>

#include "App/VMWeb/VMWebController.h"
#include "AppCore/WebURL.h"
#include "AppCore/WebViewPolicies.h"
#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

// None for an invalid address or one WebURL rejects; callers then treat it as outside the VM's
// host.
std::optional<WebURL> webURLOf(const QUrl& url) {
  if (!url.isValid()) return std::nullopt;
  return WebURL::parse(url.toString(QUrl::FullyEncoded).toStdString());
}

// The encoded form is plain ASCII, so "münchen.example" gives "xn--mnchen-3ya.example";
// installSessionCookie compares this text with the session's host.
std::string hostAsWritten(const QUrl& url) { return url.host(QUrl::FullyEncoded).toStdString(); }

}  // namespace

// The tokens and address given here count as already handled: applying the same values later does
// nothing, so the first load needs a call to load.
WebCoordinator::WebCoordinator(Inputs inputs, WebPageHost& page)
    : inputs_(std::move(inputs)),
      page_(page),
      lastReloadToken_(inputs_.reloadToken),
      lastHomeToken_(inputs_.homeToken),
      lastRequestedURL_(inputs_.requestedURL) {}

WebCoordinator::~WebCoordinator() = default;

std::optional<int> WebCoordinator::portOf(const QUrl& url) {
  if (url.port() >= 0) return url.port();
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return 443;
  if (scheme == QLatin1String("http")) return 80;
  return std::nullopt;
}

std::optional<platform::HttpCookie> WebCoordinator::signInCookie(const VMWebSession& session, int port, const QUrl& url,
                                                           bool browserMode, QUrl* origin) {
  if (url.host().isEmpty() || session.cookieValue.empty()) return std::nullopt;
  const QDateTime expires = QDateTime::fromSecsSinceEpoch(
      static_cast<qint64>(session.expiresAt.unixSeconds()), Qt::UTC);
  platform::HttpCookie cookie;
  // Browsers share a host's cookies across its ports, so the port goes into the name: 3000 and
  // 8443 keep separate cookies instead of overwriting each other.
  cookie.name = QByteArray(kCookiePrefix.data(), static_cast<qsizetype>(kCookiePrefix.size())) + QByteArray::number(port);
  cookie.value = QByteArray::fromStdString(session.cookieValue);
  // Host-only: no domain attribute, so the cookie goes to the VM's own host and none of its subdomains.
  cookie.path = QStringLiteral("/");
  cookie.expiry = expires;
  cookie.secure = true;
  cookie.httpOnly = true;
  if (browserMode) cookie.sameSite = platform::HttpCookie::SameSite::lax;
  if (origin) {
    QUrl o;
    o.setScheme(url.scheme().toLower());
    o.setHost(url.host());
    if (url.port() >= 0) o.setPort(url.port());
    o.setPath(QStringLiteral("/"));
    *origin = o;
  }
  return cookie;
}

bool WebCoordinator::isSigned(int port) const {
  const auto found = cookiePorts_.find(port);
  // A cookie expiring exactly now no longer counts. Expired entries stay in the map until the
  // port's next sign-in replaces them.
  return found != cookiePorts_.end() && found->second > inputs_.platform.nowWall();
}

bool WebCoordinator::signsIn(const QUrl& url) const {
  if (!inputs_.sessionProvider || url.host().isEmpty()) return false;
  const auto parsed = webURLOf(url);
  return parsed && WebViewNavigationPolicy::isInScopeHost(*parsed, inputs_.allowedHost);
}

// Waiting a turn lets decideNavigation return its refusal before the page is told to load the same
// address again.
void WebCoordinator::loadLater(const QUrl& url) {
  WebPageHost* page = &page_;
  platform::postToMain(tasks_.bind([page, url] { page->loadURL(url); }));
}

void WebCoordinator::openExternally(const QUrl& url) const {
  if (inputs_.openExternally) {
    inputs_.openExternally(url);
  } else {
    platform::openOrExplain(url, "the link");
  }
}

void WebCoordinator::load(const QUrl& url) {
  platform::assertMainThread();
  // Until the first page commits, the address bar names the page on its way (the sign-in may come first).
  if (inputs_.controller && !inputs_.controller->currentURL.peek() && !url.isEmpty()) {
    inputs_.controller->currentURL.set(url);
  }
  if (!signsIn(url)) {
    loadLater(url);
    return;
  }
  const int port = portOf(url).value_or(443);
  if (isSigned(port)) {
    loadLater(url);
    return;
  }
  const std::string host = hostAsWritten(url);
  // The completion is bound separately because it runs only after the provider and the cookie
  // store have answered, which may be long after this step.
  platform::postToMain(tasks_.bind([this, port, host, url] {
    installSessionCookie(port, host, tasks_.bind([this, url] { loadLater(url); }));
  }));
}

void WebCoordinator::loadIfChanged(const QUrl& url) {
  // The comparison is with the last request, not with the page's current address, so asking again
  // for the same address does not pull back a user who has browsed on.
  if (lastRequestedURL_ == url) return;
  lastRequestedURL_ = url;
  load(url);
}

void WebCoordinator::applyHomeToken(std::int64_t token, const std::optional<QUrl>& homeURL) {
  if (token == lastHomeToken_) return;
  // The token is used up even without a home address, so one that arrives later under the same
  // token does not load.
  lastHomeToken_ = token;
  if (!homeURL) return;
  // Recorded so that a following loadIfChanged with the home address does not load it a second
  // time.
  lastRequestedURL_ = *homeURL;
  load(*homeURL);
}

void WebCoordinator::applyReloadToken(std::int64_t token) {
  // Any difference counts, a smaller token included.
  if (token == lastReloadToken_) return;
  lastReloadToken_ = token;
  page_.reloadFromOrigin();
}

void WebCoordinator::navigate(const QUrl& url) { load(url); }

void WebCoordinator::installSessionCookie(int port, const std::string& host, std::function<void()> completion) {
  const auto failed = [this, port, completion] {
    // Set before the completion, whose load reaches decideNavigation and needs the pass. There is
    // one slot, so a failure on 8443 replaces a pass still waiting for 3000.
    passPort_ = port;
    if (completion) completion();
  };
  if (!inputs_.sessionProvider) {
    failed();
    return;
  }
  auto provider = inputs_.sessionProvider;
  tasks_.start([this, port, host, completion, failed, provider]() -> QCoro::Task<void> {
    std::optional<VMWebSession> session;
    try {
      session = co_await tasks_.guard(provider());
    } catch (...) {
      // A cancellation leaves the task here without running the completion; any other failure is
      // logged and ends in the missing-session branch below.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(platform::Logger("vm-web"), "webSessionForCookie");
    }
    // A session for another host than the one asked for is no sign-in for it.
    if (!session || platform::lowercased(session->host) != platform::lowercased(host)) {
      failed();
      co_return;
    }
    QUrl address;
    address.setScheme(port == 80 ? QStringLiteral("http") : QStringLiteral("https"));
    address.setHost(QString::fromStdString(host));
    if (port != 80 && port != 443) address.setPort(port);
    QUrl origin;
    const auto cookie = signInCookie(*session, port, address, inputs_.browserMode, &origin);
    if (!cookie) {
      failed();
      co_return;
    }
    const platform::Instant expires = session->expiresAt;
    page_.installCookie(*cookie, origin, tasks_.bind([this, port, expires, completion, failed](bool installed) {
      if (!installed) {
        failed();
        return;
      }
      // Recorded only once the store has taken the cookie, and before the completion, so the load
      // that follows finds the port signed.
      cookiePorts_[port] = expires;
      if (completion) completion();
    }));
  });
}

bool WebCoordinator::decideNavigation(const QUrl& url, bool isMainFrame, std::optional<std::string_view> method) {
  platform::assertMainThread();
  if (url.isEmpty()) return true;
  const auto parsed = webURLOf(url);
  // An address that does not parse stays ignored in the main frame but is allowed in a subframe.
  WebViewNavigationPolicy::Decision decision = WebViewNavigationPolicy::Decision::ignore;
  if (parsed) {
    decision = WebViewNavigationPolicy::decide(*parsed, isMainFrame, inputs_.allowedHost, inputs_.browserMode);
  } else if (!isMainFrame) {
    decision = WebViewNavigationPolicy::Decision::allowInApp;
  }
  switch (decision) {
    case WebViewNavigationPolicy::Decision::openExternally: openExternally(url); return false;
    case WebViewNavigationPolicy::Decision::ignore: return false;
    case WebViewNavigationPolicy::Decision::allowInApp: break;
  }
  const auto port = portOf(url);
  if (!isMainFrame) return true;
  if (!port) return true;
  // An empty passPort_ differs from every port, so without a pass the sign-in goes ahead.
  if (signsIn(url) && !isSigned(*port) && passPort_ != port) {
    std::string verb(method.value_or("GET"));
    for (char& c : verb) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // Other methods go on unsigned, since load carries only the address and would drop a form's
    // body; kRedirectMethod also falls through here.
    if (verb == "GET") {
      // Outside browser mode the page's own move becomes the requested address, so a later
      // loadIfChanged with it does not load again.
      if (!inputs_.browserMode) lastRequestedURL_ = url;
      load(url);
      return false;
    }
  }
  // The pass is spent here: after a failed sign-in on 8443 the reload goes through, and the next
  // GET to 8443 tries to sign in again.
  if (passPort_ == port) passPort_.reset();
  return true;
}

// Mirrors the conditions of decideNavigation without spending the pass; a change to either must be
// made in both.
bool WebCoordinator::decisionNeedsMethod(const QUrl& url, bool isMainFrame) const {
  if (url.isEmpty() || !isMainFrame) return false;
  const auto parsed = webURLOf(url);
  if (!parsed || WebViewNavigationPolicy::decide(*parsed, true, inputs_.allowedHost, inputs_.browserMode) !=
                     WebViewNavigationPolicy::Decision::allowInApp) {
    return false;
  }
  const auto port = portOf(url);
  return port && signsIn(url) && !isSigned(*port) && passPort_ != port;
}

void WebCoordinator::newWindowRequested(const QUrl& url) {
  if (url.isEmpty()) return;
  const auto parsed = webURLOf(url);
  if (!parsed) return;
  // Judged as a main-frame navigation, because an allowed address replaces this page.
  switch (WebViewNavigationPolicy::decide(*parsed, true, inputs_.allowedHost, inputs_.browserMode)) {
    case WebViewNavigationPolicy::Decision::allowInApp: page_.loadURL(url); break;
    case WebViewNavigationPolicy::Decision::openExternally: openExternally(url); break;
    case WebViewNavigationPolicy::Decision::ignore: break;
  }
}

void WebCoordinator::attach(QWidget* view, bool canGoBack, bool canGoForward, bool isLoading) {
  historyChanged(canGoBack, canGoForward);
  loadingChanged(isLoading);
  auto controller = inputs_.controller;
  if (!controller) return;
  QPointer<QWidget> weakView(view);
  platform::postToMain(tasks_.bind([this, controller, weakView] {
    controller->webView.set(weakView);
    // Holds the coordinator through the scope and the view weakly: either gone, the call does nothing.
    controller->navigate = tasks_.bind([this, weakView](const QUrl& url) {
      if (weakView) navigate(url);
    });
  }));
}

void WebCoordinator::urlChanged(const QUrl& url) {
  if (url.isEmpty()) return;
  platform::postToMain(tasks_.bind([this, url] {
    // The callback is read when the turn runs, so one set through setOnURLChange in the meantime
    // is the one called.
    if (inputs_.onURLChange) inputs_.onURLChange(url);
    if (inputs_.controller) inputs_.controller->currentURL.set(url);
  }));
}

void WebCoordinator::titleChanged(const std::optional<std::string>& title) {
  platform::postToMain(tasks_.bind([this, title] {
    if (inputs_.controller) inputs_.controller->title.set(title);
  }));
}

void WebCoordinator::loadingChanged(bool isLoading) {
  platform::postToMain(tasks_.bind([this, isLoading] {
    if (inputs_.controller) inputs_.controller->isLoading.set(isLoading);
  }));
}

void WebCoordinator::historyChanged(bool canGoBack, bool canGoForward) {
  platform::postToMain(tasks_.bind([this, canGoBack, canGoForward] {
    if (!inputs_.controller) return;
    inputs_.controller->canGoBack.set(canGoBack);
    inputs_.controller->canGoForward.set(canGoForward);
  }));
}

}  // namespace orvek
