/*
 * Joins a web engine page to a BrowserPageBridge in both directions. The page script and the web
 * channel share one script world; through the channel the page calls post() and answer(), and the
 * host reaches the page with evaluate(). Main-frame scripts run directly, while those for a
 * sub-frame become a named call that the top frame relays, with the answer matched by a token in
 * waiting_. The context menu puts the bridge's commands ahead of the page's own items.
 */
#include "App/VMWeb/RecordableWebView.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtGui/QContextMenuEvent>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineContextMenuRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWidgets/QMenu>

#include <utility>
#include <vector>

namespace orvek {

namespace {

// The object the page script calls as "orvekBrowser".
class PageChannelObject final : public QObject {
  Q_OBJECT
 public:
  // The view is also the parent, so the object is destroyed with it.
  explicit PageChannelObject(RecordableWebView* view) : QObject(view), view_(view) {}
  Q_INVOKABLE QVariant post(const QString& body, int frame, const QString& frameURL) {
    return view_->post(body, frame, frameURL);
  }
  Q_INVOKABLE void answer(int token, const QStringList& result) { view_->answer(token, result); }

 private:
  RecordableWebView* view_;
};

// A file that can't be opened reads the same as an empty one, which pageScriptSource() relies on.
QString readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// A host text for a sub-frame as a call its top frame relays: (function name, arguments).
std::optional<std::pair<QString, QJsonArray>> relayedCall(const std::string& script) {
  using B = BrowserPageBridge;
  // The match is on the whole text. setTrackingScript(true), for instance, becomes "setTracking"
  // with [true]; a script that differs in one character has no relayed form.
  if (script == B::wrapUpScript) return std::pair{QStringLiteral("wrapUp"), QJsonArray{}};
  if (script == B::editContextTargetScript) return std::pair{QStringLiteral("editContextTarget"), QJsonArray{}};
  for (bool on : {true, false}) {
    if (script == B::setTrackingScript(on)) return std::pair{QStringLiteral("setTracking"), QJsonArray{on}};
    if (script == B::finishEditingScript(on)) return std::pair{QStringLiteral("finishEditing"), QJsonArray{on}};
    if (script == B::setPageEditableScript(on)) return std::pair{QStringLiteral("setPageEditable"), QJsonArray{on}};
  }
  return std::nullopt;
}

// A result that isn't a list gives nullopt, which differs from an empty list. Items that aren't
// strings are dropped, so ["a", 1, "b"] becomes two strings.
std::optional<std::vector<std::string>> stringsOf(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) return std::nullopt;
  std::vector<std::string> out;
  for (const QVariant& item : value.toList()) {
    if (item.typeId() == QMetaType::QString) out.push_back(item.toString().toStdString());
  }
  return out;
}

}  // namespace

const QString& RecordableWebView::pageScriptSource() {
  // Built at the first call and kept for the life of the process. Without the page script the
  // result is empty, so the channel library isn't injected alone. The newline between the two
  // keeps the library's last line from running into the script's first.
  static const QString source = [] {
    const QString own = readResource(QStringLiteral(":/recordable-browser/RecordableBrowser.js"));
    if (own.isEmpty()) return QString();
    // The channel's client library comes with QtWebEngine; the page script needs it in its own world.
    return readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') + own;
  }();
  return source;
}

RecordableWebView::RecordableWebView(std::unique_ptr<BrowserPageBridge> bridge, QWebEnginePage* page, QWidget* parent)
    : QWebEngineView(parent), bridge_(std::move(bridge)) {
  // A page made here is a child of the view and uses the default profile.
  if (!page) page = new QWebEnginePage(QWebEngineProfile::defaultProfile(), this);
  QWebEngineScript script;
  script.setName(QStringLiteral("recordable-browser"));
  script.setSourceCode(pageScriptSource());
  // Document creation puts the script in place before the page's own scripts run, in sub-frames
  // too.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setRunsOnSubFrames(true);
  script.setWorldId(kScriptWorld);
  page->scripts().insert(script);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("orvekBrowser"), new PageChannelObject(this));
  // The channel must be in the same world as the injected script, because worlds don't see each
  // other's script objects. evaluate() uses that world as well.
  page->setWebChannel(channel_, kScriptWorld);
  setPage(page);
  // Attached only now, when the view already has its page, script and channel.
  if (bridge_) bridge_->attach(this);
  connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& reached) {
    // addressOf is looked up at each change, so it may be set after construction. An empty URL
    // isn't passed to it and reaches the bridge as no address; currentURL() follows the same rule.
    const QUrl url = addressOf && !reached.isEmpty() ? addressOf(reached) : reached;
    if (bridge_) bridge_->urlChanged(url.isEmpty() ? std::nullopt : std::optional(url.toString().toStdString()));
  });
  connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    if (bridge_) bridge_->titleChanged(title.toStdString());
  });
}

// The bridge is detached before the waiting callbacks run. Each of them gets nullopt, since no
// answer can arrive any more.
RecordableWebView::~RecordableWebView() {
  if (bridge_) bridge_->detach();
  for (auto& [token, done] : waiting_) done(std::nullopt);
}

std::optional<std::string> RecordableWebView::currentURL() const {
  QUrl u = url();
  if (u.isEmpty()) return std::nullopt;
  if (addressOf) u = addressOf(u);
  return u.toString().toStdString();
}

std::optional<std::string> RecordableWebView::currentTitle() const {
  const QString t = title();
  if (t.isEmpty()) return std::nullopt;
  return t.toStdString();
}

void RecordableWebView::evaluate(const std::string& script, const BrowserFrame& frame, Result done) {
  if (frame.isMain()) {
    // The result arrives later, perhaps after the view is gone, so the pointer is checked before
    // the callback is used.
    QPointer<RecordableWebView> self(this);
    page()->runJavaScript(QString::fromStdString(script), kScriptWorld, [self, done](const QVariant& value) {
      if (self && done) done(stringsOf(value));
    });
    return;
  }
  const auto call = relayedCall(script);
  if (!call) return;
  int token = 0;
  if (done) {
    // The callback waits in the map until answer() brings the same token back. Token 0 means that
    // nobody waits and is sent as null.
    token = nextToken_++;
    waiting_[token] = std::move(done);
  }
  const QString args = QString::fromUtf8(QJsonDocument(call->second).toJson(QJsonDocument::Compact));
  // For frame 2, "setTracking", [true] and token 5 this ends in relay(2, 'setTracking', [true],
  // 5). The three texts go in with a single arg() call, so a "%" inside the arguments isn't taken
  // for a placeholder.
  const QString relay = QStringLiteral("window.__orvekRB && window.__orvekRB.relay(%1, '%2', %3, %4)")
                            .arg(frame.id)
                            .arg(call->first, args, token ? QString::number(token) : QStringLiteral("null"));
  page()->runJavaScript(relay, kScriptWorld);
}

void RecordableWebView::focusPage() { setFocus(Qt::OtherFocusReason); }

// Handles one message from the page script. An invalid QVariant is the reply when there is no
// bridge, the frame number is negative or the bridge returns nothing; otherwise the reply carries
// the tracking state.
QVariant RecordableWebView::post(const QString& body, int frame, const QString& frameURL) {
  if (!bridge_ || frame < 0) return {};
  // A sub-frame's address is remembered: if frame 3 sends it once and later posts with an empty
  // one, the bridge still gets the stored address.
  if (frame > 0 && !frameURL.isEmpty()) frameURLs_[frame] = frameURL.toStdString();
  BrowserFrame from{frame, std::nullopt};
  if (frame > 0) {
    auto it = frameURLs_.find(frame);
    if (it != frameURLs_.end()) from.url = it->second;
  }
  const std::optional<bool> tracking = bridge_->receive(body.toStdString(), from);
  if (frame == 0 && tracking) frameURLs_.clear();  // a greeting of the main frame: a new document
  if (!tracking) return {};
  return QVariantMap{{QStringLiteral("tracking"), *tracking}};
}

void RecordableWebView::answer(int token, const QStringList& result) {
  auto it = waiting_.find(token);
  if (it == waiting_.end()) return;
  // The callback is taken out of the map before it runs, so it may start another evaluate(), and a
  // second answer with the same token finds nothing and is ignored.
  Result done = std::move(it->second);
  waiting_.erase(it);
  std::vector<std::string> out;
  for (const QString& s : result) out.push_back(s.toStdString());
  done(std::move(out));
}

QMenu* RecordableWebView::buildContextMenu() {
  // The page's own items exist only for a menu the page asked for.
  QMenu* menu = lastContextMenuRequest() ? createStandardContextMenu() : new QMenu(this);
  if (!bridge_) return menu;
  const auto commands = bridge_->menuCommands();
  if (commands.empty()) return menu;
  // Every command goes in before this same action, which keeps their order: A and B ahead of Back
  // give A, B, separator, Back. With no action to go before, insertAction() appends.
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
  for (BrowserPageBridge::MenuCommand command : commands) {
    auto* action = new QAction(QString::fromUtf8(BrowserPageBridge::menuTitle(command)), menu);
    action->setObjectName(QString::fromStdString(BrowserPageBridge::menuIdentifier(command)));
    connect(action, &QAction::triggered, this, [this, command] {
      if (bridge_) bridge_->run(command);
    });
    menu->insertAction(first, action);
  }
  menu->insertSeparator(first);
  return menu;
}

void RecordableWebView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = buildContextMenu();
  // popup() returns while the menu is still open, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->popup(event->globalPos());
}

}  // namespace orvek

#include "RecordableWebView.moc"

#include "moc_RecordableWebView.cpp"
