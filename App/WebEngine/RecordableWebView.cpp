/*
 * Connects a web page's injected script with a BrowserPageBridge. The main frame's script calls
 * post() over a web channel, while sub-frames write console lines that start with the view's host
 * key, which takeConsoleLine() picks out and parses. In the other direction evaluate() runs a
 * script directly in the main frame, or asks the top frame to relay a known call to a sub-frame,
 * whose answer returns as a console line with a token. Sub-frames are known from their "hello"
 * until the main frame greets again or newer frames push them out.
 */
#include "App/WebEngine/RecordableWebView.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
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
  explicit PageChannelObject(RecordableWebView* view) : QObject(view), view_(view) {}
  Q_INVOKABLE QVariant post(const QString& body) { return view_->post(body); }

 private:
  RecordableWebView* view_;
};

// A page of the default profile, for a view given none: it hands the script's console lines to the view.
class RecordablePage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    // Null when no view shows this page; the line then takes the default path. A line the view
    // accepts stops here, so the host key in it isn't printed to the log.
    auto* view = qobject_cast<RecordableWebView*>(QWebEngineView::forPage(this));
    if (view && view->takeConsoleLine(message)) return;
    QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
  }
};

constexpr char kConsolePrefix[] = "orvek-rb:";
// Placeholder in the page script that the constructor replaces with the view's key.
constexpr char kHostKeyMark[] = "__ORVEK_RB_HOST_KEY__";

// Gives 32 hex digits from 16 bytes of the system's generator. They contain no blank, so the blank
// after the key ends the prefix of a console line.
QString randomHostKey() {
  QByteArray bytes(16, Qt::Uninitialized);
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  return QString::fromLatin1(bytes.toHex());
}

// A file that can't be opened reads as empty, which pageScriptSource() relies on to detect a
// missing page script.
QString readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// A host text for a sub-frame as a call its top frame relays: (function name, arguments).
std::optional<std::pair<QString, QJsonArray>> relayedCall(const std::string& script) {
  using B = BrowserPageBridge;
  // Recognises a script by comparing it with the texts the bridge builds. The text of
  // setTrackingScript(true), for example, becomes "setTracking" with [true]. Anything else gives
  // nullopt, so a new bridge script needs an entry here to reach sub-frames.
  if (script == B::wrapUpScript) return std::pair{QStringLiteral("wrapUp"), QJsonArray{}};
  if (script == B::editContextTargetScript) return std::pair{QStringLiteral("editContextTarget"), QJsonArray{}};
  for (bool on : {true, false}) {
    if (script == B::setTrackingScript(on)) return std::pair{QStringLiteral("setTracking"), QJsonArray{on}};
    if (script == B::finishEditingScript(on)) return std::pair{QStringLiteral("finishEditing"), QJsonArray{on}};
    if (script == B::setPageEditableScript(on)) return std::pair{QStringLiteral("setPageEditable"), QJsonArray{on}};
  }
  return std::nullopt;
}

// A value that isn't a list gives nullopt, which differs from an empty list. Items that aren't
// strings are skipped: ["a", 1, "b"] gives a and b.
std::optional<std::vector<std::string>> stringsOf(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) return std::nullopt;
  std::vector<std::string> out;
  for (const QVariant& item : value.toList()) {
    if (item.typeId() == QMetaType::QString) out.push_back(item.toString().toStdString());
  }
  return out;
}

}  // namespace

// Built once and shared by the views, so it still contains the key's placeholder; each view fills
// in its own copy.
const QString& RecordableWebView::pageScriptSource() {
  static const QString source = [] {
    const QString own = readResource(QStringLiteral(":/recordable-browser/RecordableBrowser.js"));
    if (own.isEmpty()) return QString();
    // The channel's client library comes with QtWebEngine; the page script needs it in its own world.
    return readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') + own;
  }();
  return source;
}

RecordableWebView::RecordableWebView(std::unique_ptr<BrowserPageBridge> bridge, QWebEnginePage* page, QWidget* parent)
    : QWebEngineView(parent), bridge_(std::move(bridge)), hostKey_(randomHostKey()) {
  // The constructor doesn't listen to the console of a page passed in, so such a page has to hand
  // its lines to takeConsoleLine() for sub-frames to be heard.
  if (!page) page = new RecordablePage(QWebEngineProfile::defaultProfile(), this);
  QWebEngineScript script;
  script.setName(QStringLiteral("recordable-browser"));
  QString source = pageScriptSource();
  source.replace(QLatin1String(kHostKeyMark), hostKey_);
  script.setSourceCode(source);
  // Runs before the document's own scripts, and in sub-frames too, since every frame has to greet
  // for itself.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setRunsOnSubFrames(true);
  script.setWorldId(kScriptWorld);
  page->scripts().insert(script);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("orvekBrowser"), new PageChannelObject(this));
  page->setWebChannel(channel_, kScriptWorld);
  setPage(page);
  // Attached after setPage(), because evaluate() runs its scripts on the current page.
  if (bridge_) bridge_->attach(this);
  connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& reached) {
    // An empty address isn't mapped, and the bridge gets it as nullopt.
    const QUrl url = addressOf && !reached.isEmpty() ? addressOf(reached) : reached;
    if (bridge_) bridge_->urlChanged(url.isEmpty() ? std::nullopt : std::optional(url.toString().toStdString()));
  });
  connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    if (bridge_) bridge_->titleChanged(title.toStdString());
  });
}

// Calls still waiting for a sub-frame are answered with nullopt, so their callers aren't left
// without a reply. The bridge is detached before that.
RecordableWebView::~RecordableWebView() {
  if (bridge_) bridge_->detach();
  for (auto& [token, waiting] : waiting_) {
    if (waiting.done) waiting.done(std::nullopt);
  }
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
    // Held as a plain object: the page answers what is still waiting as it is destroyed, which is during the view's
    // own end, when the view may no longer be read as one.
    QPointer<QObject> self(this);
    page()->runJavaScript(QString::fromStdString(script), kScriptWorld, [self, done](const QVariant& value) {
      if (self && done) done(stringsOf(value));
    });
    return;
  }
  const auto call = relayedCall(script);
  if (!call) return;
  const auto key = callKeys_.find(frame.id);
  if (key == callKeys_.end()) return;
  // at() relies on both maps being changed together: callKeys_ leads from a frame's id to its key,
  // subFrames_ from that key to the frame.
  const SubFrame& target = subFrames_.at(key->second);
  // Zero stands for no answer wanted and is sent as null, so nextToken_ must never hand it out.
  int token = 0;
  if (done) {
    token = nextToken_++;
    waiting_[token] = Waiting{key->second, std::move(done)};
  }
  // The order is the parameter order of the page's relay function. The array is written as JSON,
  // which is also a valid script expression, so no value needs quoting by hand.
  const QJsonArray args{target.tag, target.origin, key->second, call->first, call->second,
                        token ? QJsonValue(token) : QJsonValue()};
  const QString relay = QStringLiteral("window.__orvekRB && window.__orvekRB.relay.apply(null, %1)")
                            .arg(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
  page()->runJavaScript(relay, kScriptWorld);
}

void RecordableWebView::focusPage() { setFocus(Qt::OtherFocusReason); }

// Id 0 is the main frame. The bridge returns a tracking state just for a greeting, and that state
// goes back to the page script as the call's result; for other messages the result is empty.
QVariant RecordableWebView::post(const QString& body) {
  if (!bridge_) return {};
  const std::optional<bool> tracking = bridge_->receive(body.toStdString(), BrowserFrame{0, std::nullopt});
  if (!tracking) return {};
  // A greeting of the main frame: a new document, whose sub-frames greet afresh.
  subFrames_.clear();
  callKeys_.clear();
  return QVariantMap{{QStringLiteral("tracking"), *tracking}};
}

// Returns true for any line with this view's key, even when the JSON after it can't be parsed, so
// that the line isn't logged.
bool RecordableWebView::takeConsoleLine(const QString& line) {
  const QString prefix = QLatin1String(kConsolePrefix) + hostKey_ + QLatin1Char(' ');
  if (hostKey_.isEmpty() || !line.startsWith(prefix)) return false;
  const QJsonDocument doc = QJsonDocument::fromJson(QStringView(line).mid(prefix.size()).toUtf8());
  if (doc.isObject()) receiveFromSubFrame(doc.object());
  return true;
}

void RecordableWebView::receiveFromSubFrame(const QJsonObject& line) {
  const QString callKey = line.value(QStringLiteral("frame")).toString();
  if (callKey.isEmpty()) return;
  if (line.contains(QStringLiteral("answer"))) {
    auto it = waiting_.find(line.value(QStringLiteral("answer")).toInt());
    // The token alone isn't enough: the answer must come from the frame that was asked.
    if (it == waiting_.end() || it->second.callKey != callKey) return;
    Result done = std::move(it->second.done);
    // Removed before the callback runs, since the callback may call evaluate() and change the map.
    waiting_.erase(it);
    std::vector<std::string> out;
    for (const QJsonValue& v : line.value(QStringLiteral("result")).toArray()) {
      if (v.isString()) out.push_back(v.toString().toStdString());
    }
    if (done) done(std::move(out));
    return;
  }
  if (!bridge_) return;
  const std::string body = line.value(QStringLiteral("body")).toString().toStdString();
  auto known = subFrames_.find(callKey);
  if (known == subFrames_.end()) {
    // A frame is known from its greeting on: its tag, origin and address are what its own script saw.
    if (!line.contains(QStringLiteral("tag"))) return;
    const QJsonDocument greeting = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (greeting.object().value(QStringLiteral("type")).toString() != QLatin1String("hello")) return;
    SubFrame frame;
    frame.id = nextFrame_++;
    frame.tag = line.value(QStringLiteral("tag")).toString();
    frame.origin = line.value(QStringLiteral("origin")).toString();
    frame.url = line.value(QStringLiteral("url")).toString().toStdString();
    const BrowserFrame from{frame.id, frame.url};
    // The frame is recorded after the bridge has accepted its greeting, so a refused one leaves
    // both maps as they were. Its id is used up either way.
    const std::optional<bool> tracking = bridge_->receive(body, from);
    if (!tracking) return;  // no greeting
    // Bounds the frames kept for one document. Ids only rise, so with callKeys_ ordered by id the
    // first entry is the oldest. If maxFrames were 8, the 33rd frame would push out the first. The
    // subFrames_ entry goes first because its key is read from the callKeys_ entry.
    if (subFrames_.size() >= 4 * BrowserPageBridge::maxFrames) {
      const auto oldest = callKeys_.begin();
      subFrames_.erase(oldest->second);
      callKeys_.erase(oldest);
    }
    callKeys_[frame.id] = callKey;
    subFrames_.emplace(callKey, std::move(frame));
    // A console line has no return value, so the tracking state that post() would return is sent
    // as a relayed call. The frame must already be in both maps, because evaluate() looks it up
    // there.
    evaluate(BrowserPageBridge::setTrackingScript(*tracking), from, nullptr);
    return;
  }
  // Uses the id and address kept from the greeting, not what this line says about itself.
  bridge_->receive(body, BrowserFrame{known->second.id, known->second.url});
}

QMenu* RecordableWebView::buildContextMenu() {
  // The page's own items exist only for a menu the page asked for.
  QMenu* menu = lastContextMenuRequest() ? createStandardContextMenu() : new QMenu(this);
  if (!bridge_) return menu;
  const auto commands = bridge_->menuCommands();
  if (commands.empty()) return menu;
  // Inserting each command before this same action keeps their order and puts them above the
  // page's items. On an empty menu it is null, and insertAction() then appends.
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
  for (BrowserPageBridge::MenuCommand command : commands) {
    auto* action = new QAction(QString::fromUtf8(BrowserPageBridge::menuTitle(command)), menu);
    action->setObjectName(QString::fromStdString(BrowserPageBridge::menuIdentifier(command)));
    connect(action, &QAction::triggered, this, [this, command] {
      // Checked again because the action fires later, when the user picks it.
      if (bridge_) bridge_->run(command);
    });
    menu->insertAction(first, action);
  }
  menu->insertSeparator(first);
  return menu;
}

void RecordableWebView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = buildContextMenu();
  // popup() returns at once, so the menu has to delete itself when it closes; its actions are its
  // children and go with it.
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->popup(event->globalPos());
}

}  // namespace orvek

#include "RecordableWebView.moc"

#include "moc_RecordableWebView.cpp"
