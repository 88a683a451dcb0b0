#include "App/WebEngine/RichWebEngineViews.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>

#include <cmath>
#include <mutex>

#include "App/Rich/Cards/RichWebBridge.h"
#include "App/Rich/Cards/RichWebViews.h"
#include "App/VMWeb/WebEngineFlags.h"
#include "AppCore/WebViewPolicies.h"
#include "Platform/Logging.h"

namespace orvek::richwebengine {

using RichWebViews::kScheme;
using RichWebViews::outputBaseURL;

namespace {

// Hands a vertical wheel turn that the page cannot follow (already at its top going up, at its end going down, or
// with nothing to scroll) to the scroll area around the view, so a card in a transcript never stops the
// transcript's scrolling. Watches the view and the widget the engine draws into (made once the page shows).
class EdgeWheelPasser final : public QObject {
 public:
  explicit EdgeWheelPasser(QWebEngineView* view) : QObject(view), view_(view) { view->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) child->installEventFilter(this);
      return false;
    }
    if (event->type() != QEvent::Wheel || passing_) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() : wheel->pixelDelta();
    if (delta.y() == 0 || std::abs(delta.x()) > std::abs(delta.y())) return false;
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = view_->parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QAbstractScrollArea*>(w);
    if (!area || !view_->page()) return false;
    const double top = view_->page()->scrollPosition().y();
    const double room = view_->page()->contentsSize().height() - view_->height() * view_->zoomFactor();
    const bool up = delta.y() > 0;
    const bool canScroll = up ? top > 0.5 : top < room - 0.5;
    if (canScroll) return false;
    QWidget* viewport = area->viewport();
    const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
    QWheelEvent passed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                       wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
    passing_ = true;
    QCoreApplication::sendEvent(viewport, &passed);
    passing_ = false;
    return true;
  }

 private:
  QWebEngineView* view_;
  bool passing_ = false;
};

// Serves the one document of a view at its scheme's root; everything else is not found.
class DocumentHandler final : public QWebEngineUrlSchemeHandler {
 public:
  DocumentHandler(QByteArray html, QObject* parent) : QWebEngineUrlSchemeHandler(parent), html_(std::move(html)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString path = job->requestUrl().path();
    if (job->requestMethod() != "GET" || (path != "/" && !path.isEmpty())) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(html_);
    buffer->open(QIODevice::ReadOnly);
    job->reply("text/html;charset=utf-8", buffer);
  }

 private:
  QByteArray html_;
};

QString webChannelSource() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript script(const QString& name, const QString& source, quint32 world) {
  QWebEngineScript s;
  s.setName(name);
  s.setSourceCode(source);
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setRunsOnSubFrames(false);
  s.setWorldId(world);
  return s;
}

// The page world of an MCP app: window.parent and __orvekMcpAppDeliver, built from references taken before any
// page script runs. Text goes to the isolated world as a DOM event.
constexpr char kMcpMainWorld[] = R"JS((function(){
  var dispatchOnWindow = EventTarget.prototype.dispatchEvent.bind(window);
  var dispatchOnDocument = EventTarget.prototype.dispatchEvent.bind(document);
  var stringify = JSON.stringify;
  var MessageEventType = MessageEvent;
  var CustomEventType = CustomEvent;
  var parentObject = new MessageChannel().port1;
  Object.defineProperty(parentObject, 'postMessage', {value: function(message) {
    dispatchOnDocument(new CustomEventType('orvek-mcp-post', {detail: stringify(message)}));
  }, writable: false});
  Object.defineProperty(window, 'parent', {value: parentObject, writable: true, configurable: true});
  Object.defineProperty(window, '__orvekMcpAppDeliver', {value: function(data) {
    dispatchOnWindow(new MessageEventType('message', {data: data, source: parentObject}));
  }, writable: false});
})();)JS";

// The isolated world of an MCP app: the channel and the trusted-press listeners.
constexpr char kMcpIsolatedWorld[] = R"JS((function(){
  var bridge = null;
  var queue = [];
  new QWebChannel(qt.webChannelTransport, function(channel) {
    bridge = channel.objects.bridge;
    queue.forEach(function(text) { bridge.post(text); });
    queue = [];
  });
  document.addEventListener('orvek-mcp-post', function(event) {
    if (typeof event.detail !== 'string') return;
    if (bridge) { bridge.post(event.detail); } else { queue.push(event.detail); }
  }, true);
  function report() { if (bridge) bridge.press(); }
  var ignored = ['Tab', 'Escape', 'Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock', 'Fn'];
  window.addEventListener('pointerdown', function(e) {
    if (e.isTrusted && e.pointerType === 'mouse' && e.button === 0) report();
  }, true);
  window.addEventListener('click', function(e) { if (e.isTrusted) report(); }, true);
  window.addEventListener('keydown', function(e) {
    if (e.isTrusted && !e.repeat && ignored.indexOf(e.key) < 0) report();
  }, true);
})();)JS";

// The page world of HTML output: the height handler its script posts to.
constexpr char kOutputMainWorld[] = R"JS((function(){
  var dispatchOnDocument = EventTarget.prototype.dispatchEvent.bind(document);
  var CustomEventType = CustomEvent;
  var handler = {postMessage: function(h) {
    dispatchOnDocument(new CustomEventType('orvek-output-height', {detail: h}));
  }};
  window.webkit = {messageHandlers: {iframeHeight: handler}};
})();)JS";

constexpr char kOutputIsolatedWorld[] = R"JS((function(){
  var bridge = null;
  var queue = [];
  new QWebChannel(qt.webChannelTransport, function(channel) {
    bridge = channel.objects.bridge;
    queue.forEach(function(h) { bridge.height(h); });
    queue = [];
  });
  document.addEventListener('orvek-output-height', function(event) {
    var d = event.detail;
    if (typeof d === 'boolean') d = d ? 1 : 0;
    if (typeof d !== 'number' || !isFinite(d)) return;
    if (bridge) { bridge.height(d); } else { queue.push(d); }
  }, true);
})();)JS";

// The isolated world of HTML output: the window's colour scheme as the page's default one (its default text and
// background colours, its form controls and scroll bars), so a page drawn straight on the card reads in either
// scheme. A page whose text sits on a light background of its own keeps the light scheme, whose dark text it was
// written for.
// A rule of zero specificity, so the page's own "color-scheme" wins; set before the page's first rule, again once the
// page is laid out, and whenever the window's scheme changes.
constexpr char kOutputSchemeWorld[] = R"JS((function(){
  var scheme = '%1';
  var style = null;
  function colours(text) {
    var out = [], re = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/g, m;
    while ((m = re.exec(text))) out.push([+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]]);
    return out;
  }
  // The colour behind an element: the first that it or an element around it paints (a gradient by its first stop).
  function backgroundOf(element) {
    for (; element && element.nodeType === 1; element = element.parentElement) {
      var style = getComputedStyle(element);
      var stops = colours(style.backgroundImage);
      if (stops.length) return stops[0];
      var fill = colours(style.backgroundColor)[0];
      if (fill && fill[3] >= 0.5) return fill;
    }
    return null;
  }
  // Whether the page's first text sits on a light background of the page's own.
  function textOnLightBackground() {
    if (!document.body) return false;
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT), node, seen = 0;
    while ((node = walker.nextNode()) && seen < 200) {
      var parent = node.parentElement;
      if (!/\S/.test(node.data) || !parent || parent.closest('script,style,svg')) continue;
      ++seen;
      var behind = backgroundOf(parent);
      if (behind) return 0.2126 * behind[0] + 0.7152 * behind[1] + 0.0722 * behind[2] > 140;
    }
    return false;
  }
  function apply() {
    var root = document.documentElement;
    if (!root) return false;
    if (!style) {
      style = document.createElement('style');
      root.insertBefore(style, root.firstChild);
    }
    var used = scheme === 'dark' && textOnLightBackground() ? 'light' : scheme;
    style.textContent = ':where(:root){color-scheme:' + used + '}';
    return true;
  }
  if (!apply()) {
    new MutationObserver(function(records, observer) { if (apply()) observer.disconnect(); })
        .observe(document, {childList: true});
  }
  document.addEventListener('DOMContentLoaded', apply);
  window.addEventListener('load', apply);
  window.__orvekSetScheme = function(value) { scheme = value; apply(); };
})();)JS";

bool isDark(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }
QString schemeName(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }
QWebEngineScript schemeScript(bool dark) {
  return script("orvek-output-scheme", QString::fromUtf8(kOutputSchemeWorld).arg(schemeName(dark)),
                QWebEngineScript::ApplicationWorld);
}

// Keeps an HTML output page's default colour scheme that of the window around its view.
class SchemeFollower final : public QObject {
 public:
  explicit SchemeFollower(QWebEngineView* view) : QObject(view), view_(view), dark_(isDark(view)) {
    view->installEventFilter(this);
  }
  bool dark() const { return dark_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::Show) {
      const bool dark = isDark(view_);
      if (dark != dark_ && view_->page()) {
        dark_ = dark;
        // A document still to come takes the new scheme from its script, one already shown from the call below.
        auto& scripts = view_->page()->scripts();
        for (const auto& old : scripts.find(QStringLiteral("orvek-output-scheme"))) scripts.remove(old);
        scripts.insert(schemeScript(dark));
        view_->page()->runJavaScript(
            QStringLiteral("window.__orvekSetScheme && window.__orvekSetScheme('%1')").arg(schemeName(dark)),
            QWebEngineScript::ApplicationWorld);
      }
    }
    return false;
  }

 private:
  QWebEngineView* view_;
  bool dark_;
};

// A frame sent to a scheme other than the web's or the view's own document scheme stays where it is, and the log says
// so. An empty address reaches no handler and is left to the page.
bool refusesScheme(const QUrl& url, bool isMainFrame, std::string_view view) {
  if (url.isEmpty()) return false;
  const std::string scheme = url.scheme().toStdString();
  if (WebViewSchemes::staysInView(scheme, {kScheme})) return false;
  static const platform::Logger log("web-views");
  log.notice(WebViewSchemes::schemeRefusal(view, scheme, isMainFrame));
  return true;
}

void lockDown(QWebEngineSettings* settings) {
  // A navigation to a scheme WebEngine cannot load goes to the desktop only after a click, and then only when the
  // page's acceptNavigationRequest agrees (it never does: refusesScheme); without a click WebEngine refuses it itself.
  settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
}

// An MCP app's page: the main frame loads its document once and navigates nowhere after; no new windows.
class McpEnginePage final : public QWebEnginePage {
 public:
  McpEnginePage(QWebEngineProfile* profile, std::function<void(const std::string&)> log, QObject* parent)
      : QWebEnginePage(profile, parent), log_(std::move(log)) {
    connect(this, &QWebEnginePage::renderProcessTerminated, this,
            [this](RenderProcessTerminationStatus, int) { log_("web content process ended"); });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (refusesScheme(url, isMainFrame, "MCP app view")) return false;
    if (!isMainFrame) return true;
    // The document's own load is the one main-frame navigation a page gets.
    if (!loadedOnce_) {
      loadedOnce_ = true;
      return true;
    }
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  std::function<void(const std::string&)> log_;
  bool loadedOnce_ = false;
};

class McpEngineWebPage final : public McpAppWebPage {
 public:
  McpEngineWebPage(const McpAppWebPageOptions& options, std::function<void(const std::string&)> log) {
    prepareWebEngine();
    view_ = new QWebEngineView();
    new EdgeWheelPasser(view_);
    view_->resize(static_cast<int>(options.width), static_cast<int>(options.height));
    view_->setAccessibleName(QString::fromStdString(options.accessibleName));
    view_->setObjectName("mcp-app-web-view");
    // An off-the-record profile of its own: nothing the page stores outlives the view or reaches another one.
    profile_ = new QWebEngineProfile();
    // The profile outlives the page it serves: it goes once the view and its page are gone.
    QObject::connect(view_, &QObject::destroyed, profile_, &QObject::deleteLater);
    auto* page = new McpEnginePage(profile_, std::move(log), view_);
    page->setBackgroundColor(Qt::transparent);
    lockDown(page->settings());
    bridge_ = new RichWebBridge(view_);
    QObject::connect(bridge_, &RichWebBridge::posted, bridge_, [this](const QString& text) {
      if (onMessage) onMessage(text.toStdString());
    });
    QObject::connect(bridge_, &RichWebBridge::pressed, bridge_, [this] {
      if (onPress) onPress();
    });
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("bridge"), bridge_);
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    page->scripts().insert(script("orvek-mcp-bridge", QString::fromUtf8(kMcpMainWorld), QWebEngineScript::MainWorld));
    page->scripts().insert(script("orvek-mcp-press", webChannelSource() + QString::fromUtf8(kMcpIsolatedWorld),
                                  QWebEngineScript::ApplicationWorld));
    page_ = page;
    view_->setPage(page);
  }
  ~McpEngineWebPage() override { close(); }

  void load(const std::string& html) override {
    if (!page_) return;
    profile_->installUrlSchemeHandler(kScheme, new DocumentHandler(QByteArray::fromStdString(html), profile_));
    page_->load(QUrl(QStringLiteral("orvek-view://app/")));
  }
  void runScript(const std::string& source) override {
    if (page_) page_->runJavaScript(QString::fromStdString(source), QWebEngineScript::MainWorld);
  }
  QWidget* view() override { return view_; }
  void close() override {
    stopAndDropView(view_);
    page_ = nullptr;
  }

 private:
  QPointer<QWebEngineView> view_;
  QPointer<QWebEnginePage> page_;
  QWebEngineProfile* profile_ = nullptr;
  RichWebBridge* bridge_ = nullptr;
};

// HTML output: clicked http(s) links go to the browser; everything else stays in the view.
class OutputEnginePage final : public QWebEnginePage {
 public:
  OutputEnginePage(QWebEngineProfile* profile, std::function<void(const QUrl&)> openLink, QObject* parent)
      : QWebEnginePage(profile, parent), openLink_(std::move(openLink)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (refusesScheme(url, isMainFrame, "HTML output view")) return false;
    const QString scheme = url.scheme().toLower();
    if (type == NavigationTypeLinkClicked && (scheme == "http" || scheme == "https")) {
      if (openLink_) openLink_(url);
      return false;
    }
    return true;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  std::function<void(const QUrl&)> openLink_;
};

}  // namespace

void registerSchemes() {
  static std::once_flag once;
  std::call_once(once, [] {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
  });
}

std::unique_ptr<McpAppWebPage> makeMcpAppPage(const McpAppWebPageOptions& options,
                                              const std::function<void(const std::string&)>& log) {
  return std::make_unique<McpEngineWebPage>(options, log);
}

QWidget* makeIframeWebView(const std::string& html, std::function<void(double)> onHeight,
                           std::function<void(const QUrl&)> openLink, QWidget* parent) {
  prepareWebEngine();
  auto* view = new QWebEngineView(parent);
  view->setObjectName("iframe-web-view");
  new EdgeWheelPasser(view);
  auto* profile = new QWebEngineProfile();
  QObject::connect(view, &QObject::destroyed, profile, &QObject::deleteLater);
  auto* page = new OutputEnginePage(profile, std::move(openLink), view);
  page->setBackgroundColor(Qt::transparent);
  lockDown(page->settings());
  auto* bridge = new RichWebBridge(view);
  // Each report reaches the owner after the message that carried it has been handled.
  QObject::connect(bridge, &RichWebBridge::heightReported, bridge, [onHeight = std::move(onHeight)](double h) {
    if (onHeight) QTimer::singleShot(0, [onHeight, h] { onHeight(h); });
  }, Qt::QueuedConnection);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("bridge"), bridge);
  page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
  page->scripts().insert(script("orvek-output-height", QString::fromUtf8(kOutputMainWorld), QWebEngineScript::MainWorld));
  page->scripts().insert(script("orvek-output-bridge", webChannelSource() + QString::fromUtf8(kOutputIsolatedWorld),
                                QWebEngineScript::ApplicationWorld));
  page->scripts().insert(schemeScript((new SchemeFollower(view))->dark()));
  profile->installUrlSchemeHandler(kScheme, new DocumentHandler(QByteArray::fromStdString(html), profile));
  view->setPage(page);
  page->load(outputBaseURL());
  return view;
}

}  // namespace orvek::richwebengine
