/*
 * Carries one terminal session over a WebSocket. connect() first waits for the web session, then
 * open() builds the socket with the cookie and starts a receive loop that passes each message from
 * the socket callback to the decode executor, then to the main queue, before asking for the next.
 * Open, close and failure events carry the task they came from, so those of a socket that is no
 * longer current are ignored; generation_ plays the same part while no socket exists yet. Every
 * kind of ending goes through reportDisconnect(), which tells the handler at most once per
 * connect().
 */
#include "App/TerminalCore/TerminalConnection.h"

#include "App/TerminalCore/PingRace.h"
#include "App/TerminalCore/TerminalFrames.h"
#include "App/TerminalCore/TerminalLog.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Net/WebSocketTask.h"
#include "Platform/UserDefaults.h"

#include <QtCore/QDateTime>
#include <QtCore/QUrlQuery>

namespace orvek {

namespace {

const platform::Logger& hostLog() {
  static const platform::Logger log("terminal-ws");
  return log;
}

}  // namespace

// Forwards the task's open and close events to the connection on the next main-queue turn.
class TerminalConnection::Delegate final : public platform::WebSocketTaskDelegate {
 public:
  // Held weakly, so a socket that keeps its delegate does not keep the connection alive too.
  explicit Delegate(std::weak_ptr<TerminalConnection> owner) : owner_(std::move(owner)) {}
  // The delegate is needed to create the task, so the task is filled in afterwards. This has to
  // happen before resume(): an event carrying null would be refused by handleOpen() and
  // handleClose().
  void bind(const platform::WebSocketTask* task) { task_ = task; }

  void didOpen(const std::string&) override {
    platform::postToMain([owner = owner_, task = task_] {
      if (auto self = owner.lock()) self->handleOpen(task);
    });
  }
  void didClose(int closeCode, const QByteArray&) override {
    platform::postToMain([owner = owner_, task = task_, closeCode] {
      if (auto self = owner.lock()) self->handleClose(task, closeCode);
    });
  }

 private:
  std::weak_ptr<TerminalConnection> owner_;
  // Used only as an identity to compare with the current socket; it is not dereferenced.
  const platform::WebSocketTask* task_ = nullptr;
};

// Refusing dots and slashes keeps a VM name from changing which host the URL points to: "vm-1"
// passes, while "a.b", "-vm" and a name of 64 letters fail. 63 is the DNS limit for one label.
bool TerminalConnection::isValidHostLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string TerminalConnection::hostSuffix(const platform::AppContext& platform) {
  auto stored = platform.standardDefaults().stringForKey(kHostSuffixKey);
  if (stored && stored->size() > 1 && stored->front() == '.') {
    // A suffix is not a host by itself, so it is tried behind a one-letter label: ".example" is
    // checked as "a.example".
    QUrl probe;
    probe.setScheme("wss");
    probe.setHost(QString::fromStdString("a" + *stored), QUrl::StrictMode);
    if (probe.isValid() && !probe.host().isEmpty()) return *stored;
  }
  return std::string(kDefaultHostSuffix);
}

std::optional<QUrl> TerminalConnection::makeURL(std::string_view vmName, std::string_view sessionName,
                                                std::optional<TerminalGrid> grid, std::string_view suffix) {
  if (!isValidHostLabel(vmName)) return std::nullopt;
  QUrl url;
  url.setScheme("wss");
  url.setHost(QString::fromUtf8(vmName.data(), static_cast<qsizetype>(vmName.size())) +
                  QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size())),
              QUrl::StrictMode);
  url.setPath("/terminal/ws/0");
  QUrlQuery query;
  query.addQueryItem("name", QString::fromUtf8(sessionName.data(), static_cast<qsizetype>(sessionName.size())));
  if (grid) {
    query.addQueryItem("cols", QString::number(grid->cols));
    query.addQueryItem("rows", QString::number(grid->rows));
  }
  // Percent-encode everything that is not plain, then make "+" explicit so the server never reads it as a space.
  QString encoded = query.query(QUrl::FullyEncoded);
  // QUrlQuery leaves "+" alone even when fully encoded, so a session named "a+b" is still name=a+b
  // before this line and name=a%2Bb after it.
  encoded.replace("+", "%2B");
  url.setQuery(encoded, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

std::optional<platform::HttpCookie> TerminalConnection::authCookie(const VMWebSession& session, const QUrl& url) {
  const QString host = url.host();
  if (host.isEmpty()) return std::nullopt;
  // A session for another host gives no cookie, so its value is not sent to a server it was not
  // issued for.
  if (QString::fromStdString(session.host).toLower() != host.toLower()) return std::nullopt;
  platform::HttpCookie cookie;
  cookie.name = QByteArray(kCookieName.data(), static_cast<qsizetype>(kCookieName.size()));
  cookie.value = QByteArray::fromStdString(session.cookieValue);
  cookie.domain = host;
  cookie.path = QStringLiteral("/");
  // Scaling to milliseconds before the cast keeps the fraction of a second: 12.5 becomes 12500,
  // not 12000.
  cookie.expiry =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(session.expiresAt.unixSeconds() * 1000.0), Qt::UTC);
  cookie.secure = true;
  return cookie;
}

std::shared_ptr<TerminalConnection> TerminalConnection::create(const std::string& vmName,
                                                               const std::string& sessionName, AuthProvider auth,
                                                               std::optional<TerminalGrid> grid) {
  auto url = makeURL(vmName, sessionName, grid, hostSuffix());
  if (!url) hostLog().error("terminal host cannot be formed from the VM name");
  return createWithURL(url.value_or(QUrl()), std::move(auth));
}

std::shared_ptr<TerminalConnection> TerminalConnection::createWithURL(QUrl url, AuthProvider auth) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because connect() calls shared_from_this().
  return std::shared_ptr<TerminalConnection>(new TerminalConnection(std::move(url), std::move(auth)));
}

TerminalConnection::TerminalConnection(QUrl url, AuthProvider auth) : url_(std::move(url)), auth_(std::move(auth)) {}

// A connection dropped without close() still ends its socket here, with 1000, the normal closure
// code.
TerminalConnection::~TerminalConnection() {
  if (webSocketTask_) webSocketTask_->cancel(1000, {});
}

void TerminalConnection::connect() {
  // Makes any earlier wait for a web session stale. If a wait started as generation 1 and
  // connect() is called again, the number is 2 when the first wait ends, so its check fails and
  // only the second opens a socket.
  ++generation_;
  receivedCloseCode_ = 0;
  didReportDisconnect_ = false;
  pendingInput_.rearmNotice();
  const std::int64_t generation = generation_;
  auto self = shared_from_this();
  if (!url_.isValid() || url_.host().isEmpty()) {
    // Posted instead of called directly, so the handler does not run inside connect(). A close()
    // or another connect() before that turn changes the generation and silences the report.
    platform::postToMain([self, generation] {
      if (self->generation_ == generation) self->reportDisconnect(0);
    });
    return;
  }
  platform::TaskHandle<>::start([self, generation]() -> QCoro::Task<> {
    std::optional<VMWebSession> session;
    if (self->auth_) {
      try {
        // The copy lives in the coroutine frame, so the function and whatever it captured last
        // until the await has finished.
        auto provider = self->auth_;
        session = co_await provider();
      } catch (...) {
        // Nothing cancels this task; without a web session the socket opens without a cookie.
        platform::logCaughtFailure(terminalLog(), "terminal web session");
        session.reset();
      }
    }
    // The wait may have outlived a close() or a newer connect(); opening then would bring back a
    // socket nobody asked for.
    if (self->generation_ == generation) self->open(session);
  });
}

void TerminalConnection::open(const std::optional<VMWebSession>& session) {
  auto configuration = platform::UrlSessionConfiguration::ephemeral();
  if (session) {
    // The cookie must be in the store before the session is created from this configuration.
    // Without a matching cookie the socket is still opened, and the server decides what to do with
    // it.
    if (auto cookie = authCookie(*session, url_); cookie && configuration.cookieStorage) {
      configuration.cookieStorage->setCookie(*cookie);
    }
  }
  urlSession_ = platform::UrlSession::create(std::move(configuration));
  auto delegate = std::make_shared<Delegate>(weak_from_this());
  webSocketTask_ = urlSession_->webSocketTask(platform::UrlRequest(url_), delegate);
  delegate->bind(webSocketTask_.get());
  // Events can start from here on, so the delegate is already bound and webSocketTask_ already set
  // for the handlers to compare with.
  webSocketTask_->resume();
  receiveNext();
}

// Asks for exactly one message. The next request comes from the main-queue step below, after the
// output was handled, so two messages are not decoded at once and cannot overtake each other.
void TerminalConnection::receiveNext() {
  if (!webSocketTask_) return;
  std::weak_ptr<TerminalConnection> weak = weak_from_this();
  auto task = webSocketTask_;
  task->receive([weak, task](platform::WebSocketTask::ReceiveResult result) {
    if (weak.expired()) return;
    if (auto* error = std::get_if<platform::UrlError>(&result)) {
      (void)error;
      // Read as the error arrives; 0 means that no close code is known yet, which
      // handleReceiveFailure() treats separately.
      const int code = task->closeCode();
      platform::postToMain([weak, task, code] {
        if (auto self = weak.lock()) self->handleReceiveFailure(task, code);
      });
      return;
    }
    auto message = std::get<platform::WebSocketMessage>(std::move(result));
    // Parse and base64-decode off the main thread; hand the bytes back in order.
    TerminalFrames::decodeExecutor().dispatch([weak, task, message = std::move(message)] {
      if (!message.isText()) hostLog().error("unexpected binary terminal websocket frame; expected JSON text");
      auto frame = TerminalFrames::decodeHostFrame(std::string_view(message.data.constData(),
                                                                    static_cast<std::size_t>(message.data.size())));
      if (frame.problem != TerminalFrames::HostFrameProblem::none) {
        hostLog().error(TerminalFrames::hostFrameProblemText(frame));
      }
      platform::postToMain([weak, task, output = std::move(frame.output)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (output && self->onOutput_) {
          // Called through a copy, because the handler may call close() or set another handler,
          // which would destroy the function while it runs.
          auto handler = self->onOutput_;
          handler(std::move(*output));
        }
        // Checked after the handler, which may have closed or replaced the socket; the loop of the
        // old one ends here. A frame without output still reaches this line, so one bad frame does
        // not stop the stream.
        if (self->webSocketTask_ == task) self->receiveNext();
      });
    });
  });
}

void TerminalConnection::handleOpen(const platform::WebSocketTask* task) {
  if (!webSocketTask_ || webSocketTask_.get() != task) return;
  // Set before the queue is drained: send() puts text back into pendingInput_ while this is false.
  isOpen_ = true;
  // The size goes out before the queued input, so the program sees the right grid when it handles
  // the keys.
  if (pendingResize_) sendResizeFrame(pendingResize_->cols, pendingResize_->rows);
  for (auto& text : pendingInput_.takeAll()) send(text);
}

void TerminalConnection::send(const std::string& text) {
  if (webSocketTask_ && isOpen_) {
    auto task = webSocketTask_;
    std::weak_ptr<TerminalConnection> weak = weak_from_this();
    task->send(platform::WebSocketMessage::binary(QByteArray::fromStdString(TerminalFrames::inputFrame(text))),
               [weak, task](std::optional<platform::UrlError> error) {
                 // A successful send needs no follow-up; failures go to the main queue, where the
                 // connection's state may be touched.
                 if (!error) return;
                 const int code = task->closeCode();
                 platform::postToMain([weak, task, code] {
                   if (auto self = weak.lock()) self->handleSendFailure(task.get(), code);
                 });
               });
    return;
  }
  if (pendingInput_.push(text)) {
    // The oldest queued input did not make it: the terminal says so.
    TerminalFrames::postDroppedInputNotice(weak_from_this(), [](const TerminalConnection& c) { return c.onOutput_; });
  }
}

void TerminalConnection::resize(std::uint16_t cols, std::uint16_t rows) {
  // Kept after it is sent, so a socket opened by a later connect() starts with the latest size.
  // Only close() forgets it.
  pendingResize_ = TerminalGrid{cols, rows};
  if (webSocketTask_ && isOpen_) sendResizeFrame(cols, rows);
}

// Needs a socket: both callers have checked webSocketTask_ before they get here.
void TerminalConnection::sendResizeFrame(std::uint16_t cols, std::uint16_t rows) {
  webSocketTask_->send(
      platform::WebSocketMessage::binary(QByteArray::fromStdString(TerminalFrames::sizeFrame("resize", cols, rows))));
}

void TerminalConnection::close() {
  ++generation_;
  // With the handlers gone, output and failures already queued on the main queue find nobody to
  // call, so closing on purpose is not reported as a disconnect. Both must be set again before the
  // connection is reused.
  onOutput_ = nullptr;
  onDisconnect_ = nullptr;
  isOpen_ = false;
  pendingResize_.reset();
  pendingInput_.clear();
  TerminalFrames::closeSocket(webSocketTask_, urlSession_);
}

void TerminalConnection::reportDisconnect(int code) {
  if (didReportDisconnect_) return;
  // Set before the handler runs, since the handler may call connect(), which clears the flag for
  // the new attempt; setting it afterwards would swallow that attempt's disconnect.
  didReportDisconnect_ = true;
  isOpen_ = false;
  if (onDisconnect_) {
    auto handler = onDisconnect_;
    handler(code == kShellExitedCloseCode ? TerminalDisconnect::shellExited : TerminalDisconnect::failure);
  }
}

void TerminalConnection::handleClose(const platform::WebSocketTask* task, int code) {
  if (!webSocketTask_ || webSocketTask_.get() != task) return;
  // Remembered for a receive or send failure of the same socket that arrives without a code of its
  // own.
  receivedCloseCode_ = code;
  reportDisconnect(code);
}

// Looks for the close code in the task, then in an earlier close event, then waits. For example, a
// failure with code 0 followed 100 ms later by a close event with 4001 is reported by
// handleClose() as shellExited, and the timer then finds the disconnect already reported.
void TerminalConnection::handleReceiveFailure(const std::shared_ptr<platform::WebSocketTask>& task, int code) {
  if (webSocketTask_ != task) return;
  if (code != 0) {
    reportDisconnect(code);
    return;
  }
  if (receivedCloseCode_ != 0) {
    reportDisconnect(receivedCloseCode_);
    return;
  }
  // The close event of the same socket usually follows within moments and may carry the code.
  std::weak_ptr<TerminalConnection> weak = weak_from_this();
  platform::postToMainAfter(std::chrono::milliseconds(300), [weak, task] {
    auto self = weak.lock();
    if (self && self->webSocketTask_ == task) self->reportDisconnect(self->receivedCloseCode_);
  });
}

void TerminalConnection::handleSendFailure(const platform::WebSocketTask* task, int code) {
  if (!webSocketTask_ || webSocketTask_.get() != task) return;
  // Does not wait for a close event: with no code from either source this passes 0, which counts
  // as a failure.
  reportDisconnect(code != 0 ? code : receivedCloseCode_);
}

QCoro::Task<bool> TerminalConnection::ping(platform::Duration timeout) {
  // While the socket is still being set up there is nothing to ping, so the answer is true until a
  // disconnect has been reported, and false from then on.
  if (!webSocketTask_ || !isOpen_) co_return !didReportDisconnect_;
  co_return co_await PingRace::race(webSocketTask_, timeout);
}

}  // namespace orvek
