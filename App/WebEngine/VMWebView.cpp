#include "App/VMWeb/VMWebView.h"

#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineHistory>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtCore/QEvent>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkCookie>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "App/Look/Metrics.h"
#include "App/TerminalCore/TerminalEndpoints.h"
#include "App/TerminalCore/VMWebSessionCache.h"
#include "App/WebEngine/RecordableWebView.h"
#include "App/VMWeb/VMWebController.h"
#include "App/VMWeb/VMWebViewDataStores.h"
#include "App/VMWeb/VMWebPanels.h"
#include "App/VMWeb/WebCoordinator.h"
#include "App/VMWeb/WebEngineFlags.h"
#include "AppCore/WebViewPolicies.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {

// The web engine's cookie store takes Qt Network's cookies.
QNetworkCookie asQNetworkCookie(const platform::HttpCookie& cookie) {
  QNetworkCookie q(cookie.name, cookie.value);
  q.setDomain(cookie.domain);
  q.setPath(cookie.path);
  if (cookie.expiry) q.setExpirationDate(*cookie.expiry);
  q.setSecure(cookie.secure);
  q.setHttpOnly(cookie.httpOnly);
  switch (cookie.sameSite) {
    case platform::HttpCookie::SameSite::unset: break;
    case platform::HttpCookie::SameSite::none: q.setSameSitePolicy(QNetworkCookie::SameSite::None); break;
    case platform::HttpCookie::SameSite::lax: q.setSameSitePolicy(QNetworkCookie::SameSite::Lax); break;
    case platform::HttpCookie::SameSite::strict: q.setSameSitePolicy(QNetworkCookie::SameSite::Strict); break;
  }
  return q;
}

// Whether the pane may take a navigation of a frame to `web` (the web address it stands for) any further: the web's
// schemes in every frame, and "mailto" in the main frame, which the coordinator hands to the desktop itself. Any other
// scheme is refused and logged; WebEngine would otherwise hand it to the desktop's handler on a click.
bool vmWebSchemeAllowed(const QUrl& web, bool isMainFrame) {
  if (web.isEmpty()) return true;
  const std::string scheme = web.scheme().toStdString();
  if (WebViewSchemes::staysInView(scheme)) return true;
  if (isMainFrame && web.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) return true;
  static const platform::Logger log("web-views");
  log.notice(WebViewSchemes::schemeRefusal("VM web view", scheme, isMainFrame));
  return false;
}

// The page of one VM web view: it answers the coordinator's requests and hands it every navigation, new-window
// request and report; it owns the coordinator, so nothing of the coordinator outlives the page.
class VMWebPage final : public QWebEnginePage, public WebPageHost {
 public:
  VMWebPage(QWebEngineProfile* profile, std::function<QUrl(const QUrl&)> webAddressOf, platform::Scheduler& scheduler,
            QObject* parent)
      : QWebEnginePage(profile, parent), webAddressOf(std::move(webAddressOf)), scheduler_(scheduler) {
    connect(this, &QWebEnginePage::loadStarted, this, [this] { loading_ = true; });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool) {
      loading_ = false;
      ++finishedLoads_;
    });
    // Without a click WebEngine refuses a scheme it cannot load by itself; after one it asks acceptNavigationRequest.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
      const QUrl web = address(request.requestedUrl());
      if (!vmWebSchemeAllowed(web, true)) return;
      if (coordinator) coordinator->newWindowRequested(web);
    });
  }

  // The address an address of the page stands for.
  QUrl address(const QUrl& url) const { return webAddressOf ? webAddressOf(url) : url; }
  std::function<QUrl(const QUrl&)> webAddressOf;
  ~VMWebPage() override {
    for (const auto& p : pending_) p->cancel();
    coordinator.reset();
  }

  // How long the cookie store may take to report a cookie before it counts as refused.
  static constexpr int kCookieWaitMs = 3000;

  std::unique_ptr<WebCoordinator> coordinator;

  // How long a load the pane asks for may take before it is stopped.
  static constexpr double kLoadLimitSeconds = 60;

  void loadURL(const QUrl& url) override {
    // A load still running when this one starts ends (unfinished) as this one begins.
    const std::uint64_t allowedFinishes = finishedLoads_ + (loading_ ? 1 : 0);
    load(url);
    const std::string host = url.host().toStdString();
    loadLimit_ = scheduler_.schedule(platform::seconds(kLoadLimitSeconds), platform::mainExecutor(),
                                     [page = QPointer<VMWebPage>(this), allowedFinishes, host] {
                                       if (!page || !page->loading_ || page->finishedLoads_ > allowedFinishes) return;
                                       static const platform::Logger log("web-views");
                                       log.notice("VM web view: the load timed out after 60 s host=" + host);
                                       page->triggerAction(QWebEnginePage::Stop);
                                     });
  }

  void installCookie(const platform::HttpCookie& wanted, const QUrl& origin, std::function<void(bool)> done) override {
    QWebEngineCookieStore* store = profile()->cookieStore();
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    const QNetworkCookie cookie = asQNetworkCookie(wanted);
    const QByteArray name = cookie.name();
    const QByteArray value = cookie.value();
    const QString host = origin.host();
    // The store reports the cookie once it holds it; one it refuses (an expired one) it never reports.
    pending->added = connect(store, &QWebEngineCookieStore::cookieAdded, this,
                             [pending, name, value, host](const QNetworkCookie& added) {
                               if (added.name() != name || added.value() != value) return;
                               const QString domain = added.domain().startsWith(QLatin1Char('.'))
                                                          ? added.domain().mid(1)
                                                          : added.domain();
                               if (domain.compare(host, Qt::CaseInsensitive) != 0) return;
                               pending->finish(true);
                             });
    pending->timer = new QTimer(this);
    pending->timer->setSingleShot(true);
    connect(pending->timer, &QTimer::timeout, this, [pending] { pending->finish(false); });
    pending->timer->start(kCookieWaitMs);
    pending_.push_back(pending);
    store->setCookie(cookie, origin);
  }

  void reloadFromOrigin() override { triggerAction(QWebEnginePage::ReloadAndBypassCache); }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (!coordinator) return false;
    const QUrl web = address(url);
    if (!vmWebSchemeAllowed(web, isMainFrame)) return false;
    // A form's method is known only once its request is made: where the decision hangs on it, the form goes on
    // here and its request is decided (and blocked when refused) as it leaves. A redirect continues a navigation
    // already decided; any other navigation is a GET.
    if (type == NavigationTypeFormSubmitted && coordinator->decisionNeedsMethod(web, isMainFrame)) {
      formsAwaitingMethod_.push_back(url);
      return true;
    }
    const std::string_view method = type == NavigationTypeRedirect ? WebCoordinator::kRedirectMethod : "GET";
    return coordinator->decideNavigation(web, isMainFrame, method);
  }

 public:
  // A request leaving the page (on the main thread): a form waiting for its method is decided now, and blocked when
  // the decision refuses it.
  void requestLeaving(QWebEngineUrlRequestInfo& info) {
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
        info.navigationType() != QWebEngineUrlRequestInfo::NavigationTypeFormSubmitted) {
      return;
    }
    const auto waiting = std::find(formsAwaitingMethod_.begin(), formsAwaitingMethod_.end(), info.requestUrl());
    if (waiting == formsAwaitingMethod_.end()) return;
    formsAwaitingMethod_.erase(waiting);
    if (!coordinator) return;
    const std::string method = info.requestMethod().toStdString();
    if (!coordinator->decideNavigation(address(info.requestUrl()), true, method)) info.block(true);
  }

 protected:

  // No page ever gets a window of its own: newWindowRequested decided where the address goes.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

  // The recordable browser's script lines are the view's and never reach a log.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    auto* recordable = qobject_cast<RecordableWebView*>(QWebEngineView::forPage(this));
    if (recordable && recordable->takeConsoleLine(message)) return;
    QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
  }

  void javaScriptAlert(const QUrl& origin, const QString& message) override {
    VMWebPanels::alert(panelParent(), origin, message);
  }
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override {
    return VMWebPanels::confirm(panelParent(), origin, message);
  }
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                        QString* result) override {
    const auto answer = VMWebPanels::prompt(panelParent(), origin, message, defaultValue);
    if (!answer) return false;
    if (result) *result = *answer;
    return true;
  }

 private:
  QWidget* panelParent() const { return qobject_cast<QWidget*>(parent()); }

  // One cookie on its way into the store.
  struct Pending {
    QMetaObject::Connection added;
    QTimer* timer = nullptr;
    std::function<void(bool)> done;
    void cancel() {
      QObject::disconnect(added);
      if (timer) timer->stop();
      done = nullptr;
    }
    void finish(bool installed) {
      auto callback = std::move(done);
      cancel();
      if (callback) callback(installed);
    }
  };
  std::vector<std::shared_ptr<Pending>> pending_;
  platform::Scheduler& scheduler_;
  platform::ScopedTimer loadLimit_;
  bool loading_ = false;
  std::uint64_t finishedLoads_ = 0;
  // Main-frame form submissions let through until their request shows the method.
  std::vector<QUrl> formsAwaitingMethod_;
};

// Every request of one page: in browser mode it names the in-app browser in its user agent; a form waiting for its
// method is decided by the page.
class VMWebRequests final : public QWebEngineUrlRequestInterceptor {
 public:
  VMWebRequests(VMWebPage* page, QByteArray userAgent)
      : QWebEngineUrlRequestInterceptor(page), page_(page), userAgent_(std::move(userAgent)) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!userAgent_.isEmpty()) info.setHttpHeader("User-Agent", userAgent_);
    if (page_) page_->requestLeaving(info);
  }

 private:
  QPointer<VMWebPage> page_;
  QByteArray userAgent_;
};

}  // namespace

std::optional<std::string> vmWebAllowedHost(const std::string& proxyURLString) {
  return WebViewNavigationPolicy::proxyHost(proxyURLString);
}

struct VMWebView::Impl {
  QWebEngineView* view = nullptr;
  QPointer<VMWebPage> page;
  QByteArray userAgent;
  BrowserPageBridge* bridge = nullptr;  // owned by the view in browser mode
  std::unique_ptr<BrowserActivityRecorder> ownRecorder;
  bool whitened = false;  // a page without a background of its own was shown
};

VMWebView::VMWebView(VMWebViewInputs in, QWidget* parent) : QWidget(parent), impl_(std::make_unique<Impl>()) {
  prepareWebEngine();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  QWebEngineProfile* profile = in.stores ? in.stores->dataStore(in.accountID, in.vmName) : nullptr;
  std::function<QUrl(const QUrl&)> webAddressOf;
  if (VMWebViewDataStores* stores = in.stores) webAddressOf = [stores](const QUrl& url) { return stores->webAddressOf(url); };
  auto* page = new VMWebPage(profile ? profile : QWebEngineProfile::defaultProfile(), std::move(webAddressOf),
                             in.platform.scheduler(), this);
  if (in.stores && profile) in.stores->adoptPage(profile, page);
  impl_->page = page;
  impl_->userAgent = page->profile()->httpUserAgent().toUtf8();
  // Until a page draws, the view shows the window's colour (not a black or white frame). A page without a background
  // of its own is white, as in any browser; one with its own covers the colour and is left alone, so nothing flashes.
  page->setBackgroundColor(palette().color(QPalette::Window));
  connect(page, &QWebEnginePage::loadFinished, page, [this, page](bool) {
    if (impl_->whitened) return;
    page->runJavaScript(
        QStringLiteral("(() => { const clear = (e) => !e || getComputedStyle(e).backgroundColor === 'rgba(0, 0, 0, 0)';"
                       " return clear(document.documentElement) && clear(document.body); })()"),
        QWebEngineScript::ApplicationWorld, [this, page = QPointer<VMWebPage>(page)](const QVariant& unstyled) {
          if (!page || !unstyled.toBool() || impl_->whitened) return;
          impl_->whitened = true;
          page->setBackgroundColor(Qt::white);
        });
  });

  WebCoordinator::Inputs c;
  c.onURLChange = in.onURLChange;
  c.controller = in.controller;
  if (in.api && in.sessions) {
    c.sessionProvider = [api = in.api, sessions = in.sessions, accountID = in.accountID,
                         vmName = in.vmName]() -> QCoro::Task<VMWebSession> {
      VMWebSession session = co_await sessions->session(*api, accountID, vmName, VMSurface::web);
      co_return session;
    };
  }
  c.reloadToken = in.reloadToken;
  c.homeToken = in.homeToken;
  c.allowedHost = vmWebAllowedHost(in.proxyURLString);
  c.requestedURL = in.url;
  c.browserMode = in.browserMode;
  c.platform = in.platform;
  c.openExternally = in.openExternally;
  page->coordinator = std::make_unique<WebCoordinator>(std::move(c), *page);

  if (in.browserMode) {
    impl_->userAgent += ' ';
    impl_->userAgent += kUserAgentSuffix;
  }
  page->setUrlRequestInterceptor(new VMWebRequests(page, in.browserMode ? impl_->userAgent : QByteArray()));
  QWebEngineView* view = nullptr;
  if (in.browserMode) {
    BrowserActivityRecorder* recorder = in.recorder;
    if (!recorder) {
      impl_->ownRecorder = std::make_unique<BrowserActivityRecorder>(platform::mainExecutor());
      recorder = impl_->ownRecorder.get();
    }
    auto bridge = std::make_unique<BrowserPageBridge>(in.vmName, *recorder, in.platform.scheduler());
    impl_->bridge = bridge.get();
    auto* recordable = new RecordableWebView(std::move(bridge), page, this);
    recordable->addressOf = [page = QPointer<VMWebPage>(page)](const QUrl& url) {
      return page ? page->address(url) : url;
    };
    view = recordable;
  } else {
    view = new QWebEngineView(this);
    view->setPage(page);
  }
  page->setParent(view);
  view->setObjectName(QStringLiteral("vm-web-view"));
  view->setAccessibleName(QStringLiteral("vm-web-view"));
  layout->addWidget(view);
  impl_->view = view;

  WebCoordinator* coordinator = page->coordinator.get();
  const auto history = [page, coordinator] {
    coordinator->historyChanged(page->history()->canGoBack(), page->history()->canGoForward());
  };
  connect(page, &QWebEnginePage::urlChanged, page, [page, coordinator, history](const QUrl& reached) {
    const QUrl url = page->address(reached);
    coordinator->urlChanged(url);
    history();
  });
  connect(page, &QWebEnginePage::titleChanged, page, [coordinator](const QString& title) {
    coordinator->titleChanged(title.isEmpty() ? std::nullopt : std::optional<std::string>(title.toStdString()));
  });
  connect(page, &QWebEnginePage::loadStarted, page, [coordinator] { coordinator->loadingChanged(true); });
  connect(page, &QWebEnginePage::loadFinished, page, [coordinator, history](bool) {
    coordinator->loadingChanged(false);
    history();
  });
  coordinator->attach(view, page->history()->canGoBack(), page->history()->canGoForward(), false);
  coordinator->load(in.url);
}

// The view (and the bridge it holds) goes before the pane's own recorder.
VMWebView::~VMWebView() { delete impl_->view; }

void VMWebView::update(const VMWebViewInputs& in) {
  if (!impl_->page) return;
  WebCoordinator& c = *impl_->page->coordinator;
  c.setOnURLChange(in.onURLChange);
  c.loadIfChanged(in.url);
  c.applyReloadToken(in.reloadToken);
  c.applyHomeToken(in.homeToken, in.homeURL);
}

void VMWebView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && impl_->page && !impl_->whitened) {
    impl_->page->setBackgroundColor(palette().color(QPalette::Window));
  }
}

WebCoordinator& VMWebView::coordinator() { return *impl_->page->coordinator; }

QWidget* VMWebView::webView() const { return impl_->view; }

QString VMWebView::userAgent() const { return QString::fromUtf8(impl_->userAgent); }

BrowserPageBridge* VMWebView::bridge() const { return impl_->bridge; }

}  // namespace orvek


