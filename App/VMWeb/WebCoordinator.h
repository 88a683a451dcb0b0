#pragma once

// The coordinator of one VM web view: it keeps the view signed in to its VM, decides every navigation, turns new
// windows into loads in the same view or hand-overs to the desktop's browser, reports the page's state to the VM's
// controller and carries out the pane's load, reload and home requests. It is free of QtWebEngine: it works on the
// page through WebPageHost, which the web view implements over a QWebEnginePage and tests implement with a fake.
//
// Sign-in: before the first main-frame load on each port of the VM's host, the coordinator asks its session provider
// for a VM web session and installs it as the cookie "login-with-orvek-<port>", host-only on that host, Secure and
// HttpOnly, expiring with the session. A port counts as signed while its cookie has not expired. A failed sign-in
// lets the next main-frame navigation to that port pass once without the cookie. The cookie's value is never logged.
//
// Every load happens on a later main-queue turn than the call that asked for it. Main thread only.
//
//   WebCoordinator coordinator(std::move(inputs), page);
//   coordinator.load(url);                           // signs in first when the address is on the VM's host
//   bool allow = coordinator.decideNavigation(url, /*isMainFrame=*/true, "GET");

#include <QtCore/QUrl>
#include "Platform/Net/HttpCookie.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/Networking/VMWebSession.h"
#include "Platform/Net/AppContext.h"
#include "Platform/TaskScope.h"

namespace orvek {

class VMWebController;

// What the coordinator asks of its web page.
class WebPageHost {
 public:
  virtual ~WebPageHost() = default;
  // Loads the address in the page (default cache policy).
  virtual void loadURL(const QUrl& url) = 0;
  // Puts the cookie into the page's cookie store for the origin and calls `done` once: true when the store took it,
  // false when it refused it (or did not report it in time).
  virtual void installCookie(const platform::HttpCookie& cookie, const QUrl& origin, std::function<void(bool)> done) = 0;
  // Reloads the page bypassing caches.
  virtual void reloadFromOrigin() = 0;
};

class WebCoordinator {
 public:
  using SessionProvider = std::function<QCoro::Task<VMWebSession>()>;

  static constexpr std::string_view kCookiePrefix = "login-with-orvek-";
  // The method a page reports for a redirect: it continues a navigation already decided, so it never signs in (a
  // failed sign-in followed by a redirect on the same port would otherwise sign in, fail and reload for ever).
  static constexpr std::string_view kRedirectMethod = "REDIRECT";

  struct Inputs {
    std::function<void(const QUrl&)> onURLChange;
    std::shared_ptr<VMWebController> controller;
    // None: the view never signs in.
    SessionProvider sessionProvider;
    std::int64_t reloadToken = 0;
    std::int64_t homeToken = 0;
    // The VM's web host, lower-cased; none: no address is the VM's own.
    std::optional<std::string> allowedHost;
    // The pane's address when the view is made.
    std::optional<QUrl> requestedURL;
    bool browserMode = false;
    // The wall clock that judges a cookie's expiry.
    platform::AppContext platform;
    // Hands an address to the desktop's browser or mail program (default: QDesktopServices).
    std::function<void(const QUrl&)> openExternally;
  };

  WebCoordinator(Inputs inputs, WebPageHost& page);
  ~WebCoordinator();
  WebCoordinator(const WebCoordinator&) = delete;
  WebCoordinator& operator=(const WebCoordinator&) = delete;

  // The port of an address: its explicit port, else 443 for https and 80 for http; none otherwise.
  static std::optional<int> portOf(const QUrl& url);
  // The sign-in cookie of a session for a port of a host (as written in the address), or none when the values make
  // no cookie (an empty host or value, or an expired session); `origin` receives the origin it is installed for.
  static std::optional<platform::HttpCookie> signInCookie(const VMWebSession& session, int port, const QUrl& url,
                                                          bool browserMode, QUrl* origin);

  // Loads the address, signing in first when it is on the VM's host and its port is not signed.
  void load(const QUrl& url);
  // Loads the address only when it differs from the last one requested on the pane's behalf.
  void loadIfChanged(const QUrl& url);
  // A changed token loads the home address (none: only the token is taken).
  void applyHomeToken(std::int64_t token, const std::optional<QUrl>& homeURL);
  // A changed token reloads the page from origin (now, not on a later turn).
  void applyReloadToken(std::int64_t token);
  // The controller's navigate action: a load that leaves the requested address alone.
  void navigate(const QUrl& url);
  // Signs a port in: a session from the provider becomes the port's cookie; then `completion`, whatever happened.
  void installSessionCookie(int port, const std::string& host, std::function<void()> completion);

  // The decision on a navigation: true lets it go on in the page, false cancels it (after handing it to the
  // desktop's browser, or signing in and loading it again). `method` none counts as "GET".
  bool decideNavigation(const QUrl& url, bool isMainFrame, std::optional<std::string_view> method);
  // Whether the decision on a navigation hangs on its method: an in-app main-frame address on the VM's host whose
  // port is neither signed nor let through once (a GET signs in and loads again, any other method goes on).
  bool decisionNeedsMethod(const QUrl& url, bool isMainFrame) const;
  // A request to open a new window: no window is ever made; the address loads in this page, goes to the desktop's
  // browser, or nothing happens, as the navigation policy says.
  void newWindowRequested(const QUrl& url);

  // The view is made: its current back, forward and loading state go to the controller, and on the next turn the
  // controller attaches to the view (webView, then navigate).
  void attach(QWidget* view, bool canGoBack, bool canGoForward, bool isLoading);
  // The page's reports, each applied to the controller on a later turn.
  void urlChanged(const QUrl& url);
  void titleChanged(const std::optional<std::string>& title);
  void loadingChanged(bool isLoading);
  void historyChanged(bool canGoBack, bool canGoForward);

  void setOnURLChange(std::function<void(const QUrl&)> onURLChange) { inputs_.onURLChange = std::move(onURLChange); }
  const std::optional<QUrl>& lastRequestedURL() const { return lastRequestedURL_; }
  std::optional<int> unauthenticatedPassPort() const { return passPort_; }
  bool isSigned(int port) const;
  bool browserMode() const { return inputs_.browserMode; }
  const std::optional<std::string>& allowedHost() const { return inputs_.allowedHost; }

 private:
  bool signsIn(const QUrl& url) const;
  void loadLater(const QUrl& url);
  void openExternally(const QUrl& url) const;

  Inputs inputs_;
  WebPageHost& page_;
  std::int64_t lastReloadToken_;
  std::int64_t lastHomeToken_;
  std::optional<QUrl> lastRequestedURL_;
  // Signed ports and when their cookies expire.
  std::map<int, platform::Instant> cookiePorts_;
  std::optional<int> passPort_;
  platform::TaskScope tasks_;
};

}  // namespace orvek
