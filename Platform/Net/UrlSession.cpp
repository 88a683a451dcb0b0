#include "Platform/Net/UrlSession.h"

#include "Platform/OwnFile.h"
#include "Platform/Scheduler.h"
#include "Platform/SystemLibrary.h"
#include "Platform/Text.h"
#include "Platform/Net/UrlSessionInternal.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>
#include <QtCore/QThreadStorage>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkDiskCache>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkRequest>

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace platform {

namespace {

// The OpenSSL library the headers belong to, as the system names it.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the library name below is that of OpenSSL 3");
constexpr const char* kOpenSslCryptoLibrary = "libcrypto.so.3";

}  // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Shared helpers

bool UrlSession::Registry::add(std::uint64_t id, std::function<void()> cancel) {
  std::lock_guard lock(mutex);
  if (invalidated) return false;
  cancellers[id] = std::move(cancel);
  return true;
}

void UrlSession::Registry::remove(std::uint64_t id) {
  std::lock_guard lock(mutex);
  cancellers.erase(id);
}

void UrlSession::Registry::invalidate(bool cancelRunning) {
  std::map<std::uint64_t, std::function<void()>> running;
  {
    std::lock_guard lock(mutex);
    invalidated = true;
    if (cancelRunning) running = cancellers;
  }
  for (auto& [id, cancel] : running) cancel();
}

namespace urldetail {

std::uint64_t nextTaskIdentifier() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

namespace {

// Host names looked up for the data tasks of one thread, before their requests go to its network access manager.
//
// Qt's HTTP connection looks a host up once per request waiting on it, and when that lookup fails it does not always
// fail every request queued on the connection: a second request to a name that does not resolve can then wait for
// nothing until its own timeout. So a request to a name goes to Qt only once the name is known to resolve; while a
// lookup runs, every request for the same name waits on it, and a failed one fails them all at once. Nothing is
// remembered after a lookup ends (Qt keeps answers that found addresses for a minute, so its own lookup that
// follows one of ours is answered at once).
class HostLookups final : public QObject {
 public:
  using Done = std::function<void(bool found)>;

  explicit HostLookups(QObject* parent) : QObject(parent) {}

  // Calls `done` on this thread once `host` was looked up: whether it has an address. Never before returning.
  // False (and `done` dropped) on a thread without an event loop, where no lookup can answer.
  bool lookUp(const QString& host, Done done) {
    if (!QAbstractEventDispatcher::instance(thread())) return false;
    std::vector<Done>& waiting = waiting_[host];
    waiting.push_back(std::move(done));
    if (waiting.size() > 1) return true;
    QHostInfo::lookupHost(host, this, [this, host](const QHostInfo& info) {
      auto node = waiting_.extract(host);  // a lookup started from a callback below is a new one
      const bool found = !info.addresses().isEmpty();
      for (const Done& fn : node.mapped()) fn(found);
    });
    return true;
  }

 private:
  std::map<QString, std::vector<Done>> waiting_;
};

QNetworkAccessManager* makeNetworkAccessManager(QObject* parent) {
  urldetail::keepOpenSslStateUntilExit();
  auto* manager = new QNetworkAccessManager(parent);
  // Data tasks follow redirects themselves (to decide which headers go on), and the session's own storage
  // handles cookies.
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  return manager;
}

struct SharedCacheSettings {
  QString directory;  // empty: off
  qint64 maximumBytes = 0;
};

// Main thread only.
SharedCacheSettings& sharedCacheSettings() {
  static SharedCacheSettings settings;
  return settings;
}

bool onMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

QPointer<QNetworkAccessManager>& mainManagerSlot() {
  static QPointer<QNetworkAccessManager> manager;
  return manager;
}

void applySharedCache(QNetworkAccessManager& manager) {
  const SharedCacheSettings& settings = sharedCacheSettings();
  if (settings.directory.isEmpty()) {
    manager.setCache(nullptr);  // deletes the previous cache
    return;
  }
  auto* cache = new QNetworkDiskCache;
  cache->setCacheDirectory(settings.directory);
  cache->setMaximumCacheSize(settings.maximumBytes);
  manager.setCache(cache);  // takes ownership, deletes the previous one
}

QNetworkDiskCache* mainCache() {
  if (!onMainThread() || !mainManagerSlot()) return nullptr;
  return qobject_cast<QNetworkDiskCache*>(mainManagerSlot()->cache());
}

// The lookups of a manager's thread; they live and end with the manager.
HostLookups& hostLookupsOf(QNetworkAccessManager& manager) {
  for (QObject* child : manager.children()) {
    if (auto* lookups = dynamic_cast<HostLookups*>(child)) return *lookups;
  }
  return *new HostLookups(&manager);
}

// The proxy the manager sends a request for `url` through, as it chooses one (its factory, its own proxy, else the
// application's); NoProxy when it goes straight to the host.
QNetworkProxy proxyFor(QNetworkAccessManager& manager, const QUrl& url) {
  const QNetworkProxyQuery query(url);
  QList<QNetworkProxy> proxies;
  if (QNetworkProxyFactory* factory = manager.proxyFactory()) {
    proxies = factory->queryProxy(query);
  } else if (manager.proxy().type() != QNetworkProxy::DefaultProxy) {
    proxies << manager.proxy();
  } else {
    proxies = QNetworkProxyFactory::proxyForQuery(query);
  }
  return proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
}

}  // namespace

QNetworkAccessManager& threadNetworkAccessManager() {
  if (onMainThread()) {
    // The main thread's manager goes first when the application object is destroyed, while Qt is still whole (its
    // connection thread shuts its TLS connections down then).
    QPointer<QNetworkAccessManager>& mainManager = mainManagerSlot();
    if (!mainManager) {
      mainManager = makeNetworkAccessManager(QCoreApplication::instance());
      applySharedCache(*mainManager);
      qAddPostRoutine([] { delete mainManagerSlot().data(); });
    }
    return *mainManager;
  }
  // Other threads' managers are deleted when their thread ends.
  static QThreadStorage<QNetworkAccessManager*> storage;
  if (!storage.hasLocalData()) storage.setLocalData(makeNetworkAccessManager(nullptr));
  return *storage.localData();
}

namespace {

// Whether an Authorization value holds a Bearer credential anywhere: each comma-separated element (a value joined
// from several fields, or one field listing several), after leading blanks, is checked for the scheme name followed
// by a blank or a tab.
bool carriesBearerCredential(std::string_view value) {
  constexpr std::string_view kScheme = "bearer";
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view element = value.substr(at, comma - at);
    while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
    if (element.size() > kScheme.size() && equalsAsciiCaseInsensitive(element.substr(0, kScheme.size()), kScheme) &&
        (element[kScheme.size()] == ' ' || element[kScheme.size()] == '\t')) {
      return true;
    }
    at = comma + 1;
  }
  return false;
}

}  // namespace

UrlHeaders headersForWire(const UrlRequest& request) {
  UrlHeaders out = request.headers;
  if (!mayCarryBearerToken(request.url)) {
    // Every Authorization field is checked, so a credential in a second field is dropped as well.
    bool bearer = false;
    for (const auto& [name, value] : out.fields()) {
      if (equalsAsciiCaseInsensitive(name, "Authorization") && carriesBearerCredential(value)) bearer = true;
    }
    if (bearer) out.remove("Authorization");
  }
  return out;
}

QNetworkRequest wireNetworkRequest(const UrlRequest& request, const UrlCookieStorage* cookies) {
  QNetworkRequest qr(request.url);
  const UrlHeaders wire = headersForWire(request);
  for (const auto& [name, value] : wire.fields()) {
    const QByteArray key = QByteArray::fromStdString(name);
    const QByteArray existing = qr.rawHeader(key);
    qr.setRawHeader(key, existing.isEmpty() ? QByteArray::fromStdString(value)
                                            : existing + ", " + QByteArray::fromStdString(value));
  }
  if (cookies && !wire.contains("Cookie")) {
    if (auto header = cookies->cookieHeaderForUrl(request.url)) {
      qr.setRawHeader("Cookie", QByteArray::fromStdString(*header));
    }
  }
  return qr;
}

std::optional<UrlError> errorForReply(QNetworkReply::NetworkError error, bool sawSslErrors, const std::string& url,
                                      const QString& detail, bool hasHttpStatus) {
  const std::string text = detail.toStdString();
  switch (error) {
    case QNetworkReply::NoError:
      return std::nullopt;
    // Errors that only restate an HTTP status: the answer itself is the result.
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
      if (hasHttpStatus) return std::nullopt;
      return UrlError(UrlErrorCode::badServerResponse, url, text);
    case QNetworkReply::OperationCanceledError:
      return UrlError(UrlErrorCode::cancelled, url, text);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
      return UrlError(UrlErrorCode::timedOut, url, text);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
      return UrlError(UrlErrorCode::cannotConnectToHost, url, text);
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
      return UrlError(UrlErrorCode::cannotFindHost, url, text);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
      return UrlError(UrlErrorCode::networkConnectionLost, url, text);
    case QNetworkReply::SslHandshakeFailedError:
      return UrlError(sawSslErrors ? UrlErrorCode::serverCertificateUntrusted : UrlErrorCode::secureConnectionFailed,
                      url, text);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:  // for example no route to the network
    case QNetworkReply::BackgroundRequestNotAllowedError:
      return UrlError(UrlErrorCode::notConnectedToInternet, url, text);
    case QNetworkReply::TooManyRedirectsError:
      return UrlError(UrlErrorCode::httpTooManyRedirects, url, text);
    case QNetworkReply::ProtocolUnknownError:
      return UrlError(UrlErrorCode::unsupportedUrl, url, text);
    case QNetworkReply::ProtocolFailure:
      return UrlError(UrlErrorCode::cannotParseResponse, url, text);
    default:
      return UrlError(UrlErrorCode::unknown, url, text);
  }
}

UrlError errorForSocket(QAbstractSocket::SocketError error, const std::string& url, const QString& detail) {
  const std::string text = detail.toStdString();
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
      return UrlError(UrlErrorCode::cannotConnectToHost, url, text);
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
      return UrlError(UrlErrorCode::cannotFindHost, url, text);
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
      return UrlError(UrlErrorCode::networkConnectionLost, url, text);
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
      return UrlError(UrlErrorCode::timedOut, url, text);
    case QAbstractSocket::SslHandshakeFailedError:
      return UrlError(UrlErrorCode::serverCertificateUntrusted, url, text);
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      return UrlError(UrlErrorCode::secureConnectionFailed, url, text);
    case QAbstractSocket::NetworkError:
      return UrlError(UrlErrorCode::notConnectedToInternet, url, text);
    default:
      return UrlError(UrlErrorCode::badServerResponse, url, text);
  }
}

void Event::fire() const {
  Executor* executor = nullptr;
  std::coroutine_handle<> handle;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return;
    state_->fired = true;
    executor = state_->executor;
    handle = state_->handle;
  }
  if (handle) executor->post([handle] { handle.resume(); });
}

bool Event::isFired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

}  // namespace urldetail

// ---------------------------------------------------------------------------------------------------------------------
// Data task

namespace {

using namespace urldetail;

struct DeleteLater {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};

class DataTask;

// What a protocol handler talks to; forwards every call to the task's executor in call order.
class ProtocolClient final : public UrlProtocolClient {
 public:
  ProtocolClient(std::weak_ptr<DataTask> task, Executor* executor) : task_(std::move(task)), executor_(executor) {}
  void didReceiveResponse(UrlResponse response) override;
  void didLoadData(QByteArray data) override;
  void didFinishLoading() override;
  void didFail(UrlError error) override;
  bool isStopped() const override { return stopped_.load(); }
  // On the task's executor when the task ends. A call being handed over at that moment is finished first; from the
  // return on, no call of the handler reaches the executor or the scheduler any more.
  void markStopped() {
    std::lock_guard lock(forwarding_);
    stopped_ = true;
  }

 private:
  void forward(std::function<void(DataTask&)> fn);
  std::weak_ptr<DataTask> task_;
  Executor* executor_;
  std::atomic<bool> stopped_{false};
  // Held while a call is checked and handed to the executor, so that the check and the hand-over are one step with
  // respect to markStopped.
  std::mutex forwarding_;
};

// What Qt's network thread reads of an answer ahead of the task (see sendToNetwork).
constexpr qint64 kReplyReadBuffer = 512 * 1024;

class DataTask final : public UrlSessionTask, public std::enable_shared_from_this<DataTask> {
 public:
  DataTask(UrlRequest request, std::shared_ptr<UrlTaskDelegate> delegate, const UrlSessionConfiguration& configuration,
           std::shared_ptr<UrlSession::Registry> registry, Executor& executor)
      : id_(nextTaskIdentifier()),
        request_(std::move(request)),
        current_(request_),
        delegate_(std::move(delegate)),
        protocols_(configuration.protocols),
        cookies_(configuration.cookieStorage),
        followRedirects_(configuration.followRedirects && request_.followRedirects),
        registry_(std::move(registry)),
        executor_(&executor) {}

  ~DataTask() override {
    if (reply_) {
      QObject::disconnect(reply_, nullptr, context_.get(), nullptr);
      reply_->abort();
      reply_->deleteLater();
    }
  }

  std::uint64_t taskIdentifier() const override { return id_; }
  const UrlRequest& originalRequest() const override { return request_; }

  void resume() override {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::suspended || resumed_) return;
      resumed_ = true;
      state_ = State::running;
      selfRetain_ = shared_from_this();
    }
    auto self = shared_from_this();  // a running task lives until it completes
    executor_->post([self] { self->start(); });
  }

  void cancel() override {
    if (cancelRequested_.exchange(true)) return;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::completed) return;
      state_ = State::canceling;
    }
    executor_->post([strong = shared_from_this()] { strong->stop(UrlErrorCode::cancelled); });
  }

  State state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  std::optional<UrlResponse> response() const override {
    std::lock_guard lock(mutex_);
    return response_;
  }

  std::int64_t countOfBytesReceived() const override { return bytesReceived_.load(); }

  // --- protocol client deliveries (on the executor) ---
  void clientResponse(UrlResponse response) {
    if (!accepting()) return;
    touch();
    deliverResponse(std::move(response));
  }
  void clientData(const QByteArray& data) {
    if (!accepting()) return;
    touch();
    deliverData(data);
  }
  void clientFinished() {
    if (completed_) return;
    complete(std::nullopt);
  }
  void clientFailed(const UrlError& error) {
    if (completed_) return;
    complete(error);
  }

 private:
  bool accepting() const { return !completed_ && !cancelRequested_.load(); }

  void start() {
    if (completed_) return;
    if (cancelRequested_.load()) return complete(UrlError(UrlErrorCode::cancelled, current_.urlString()));
    std::weak_ptr<DataTask> weak = weak_from_this();
    if (!registry_->add(id_, [weak] {
          if (auto t = weak.lock()) t->cancel();
        })) {
      return complete(UrlError(UrlErrorCode::cancelled, current_.urlString()));
    }
    registered_ = true;
    if (!request_.url.isValid() || request_.url.isEmpty()) {
      return complete(UrlError(UrlErrorCode::badUrl, current_.urlString()));
    }
    if (auto protocol = UrlProtocolRegistry::protocolFor(request_, protocols_)) {
      armTimeout();
      startProtocol(*protocol);
      return;
    }
    const QString scheme = request_.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
      return complete(UrlError(UrlErrorCode::unsupportedUrl, current_.urlString()));
    }
    if (request_.url.host().isEmpty()) return complete(UrlError(UrlErrorCode::badUrl, current_.urlString()));
    armTimeout();
    startNetwork();
  }

  // A body file is one the program wrote (a request body, a staged share, a recording): it is sent only when it is
  // this user's own regular file, never through a link or anything else planted under its name (OwnFile.h).
  bool bodyFileRefused() {
    if (!current_.bodyFilePath) return false;
    const OwnFile file(*current_.bodyFilePath);
    if (file) return false;
    complete(UrlError(UrlErrorCode::fileDoesNotExist, current_.urlString(),
                      *current_.bodyFilePath + " " + file.problemText()));
    return true;
  }

  void startProtocol(const UrlProtocol& protocol) {
    if (bodyFileRefused()) return;
    handler_ = protocol.makeHandler();
    client_ = std::make_shared<ProtocolClient>(weak_from_this(), executor_);
    if (!handler_) return complete(UrlError(UrlErrorCode::unknown, current_.urlString()));
    handler_->startLoading(request_, client_);
  }

  // Sends the request once its host is known to resolve (see HostLookups); a name that does not resolve fails the
  // task with the error Qt gives it. No lookup where Qt makes none of its own (an address, a request through a
  // proxy, an answer only from the cache), and a failed one still lets the shared cache answer what it holds.
  void startNetwork() {
    if (bodyFileRefused()) return;
    QNetworkAccessManager& manager = threadNetworkAccessManager();
    const QString host = current_.url.host();
    QHostAddress address;
    if (current_.cachePolicy == UrlCachePolicy::returnCacheDataDontLoad || address.setAddress(host) ||
        proxyFor(manager, current_.url).type() != QNetworkProxy::NoProxy) {
      return sendToNetwork();
    }
    std::weak_ptr<DataTask> weak = weak_from_this();
    const bool waiting = hostLookupsOf(manager).lookUp(host, [weak](bool found) {
      if (auto t = weak.lock()) t->hostLookedUp(found);
    });
    if (!waiting) sendToNetwork();
  }

  void hostLookedUp(bool found) {
    if (completed_) return;
    if (found || mayAnswerFromCache()) return sendToNetwork();
    const QString detail = QCoreApplication::translate("QHttp", "Host %1 not found").arg(current_.url.host());
    complete(UrlError(UrlErrorCode::cannotFindHost, current_.urlString(), detail.toStdString()));
  }

  // Whether the shared cache holds an answer Qt may give this request without the network.
  bool mayAnswerFromCache() {
    if (current_.cachePolicy == UrlCachePolicy::reloadIgnoringLocalCacheData ||
        current_.cachePolicy == UrlCachePolicy::bypassCache ||
        !(current_.httpMethod.empty() || equalsAsciiCaseInsensitive(current_.httpMethod, "GET"))) {
      return false;
    }
    QAbstractNetworkCache* cache = threadNetworkAccessManager().cache();
    return cache && cache->metaData(current_.url).isValid();
  }

  void sendToNetwork() {
    QNetworkRequest qr = wireNetworkRequest(current_, cookies_.get());
    qr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    switch (current_.cachePolicy) {
      case UrlCachePolicy::useProtocolCachePolicy:
        qr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
        break;
      case UrlCachePolicy::reloadIgnoringLocalCacheData:
        qr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        break;
      case UrlCachePolicy::returnCacheDataElseLoad:
        qr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        break;
      case UrlCachePolicy::returnCacheDataDontLoad:
        qr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
        break;
      case UrlCachePolicy::bypassCache:
        qr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        qr.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        break;
    }

    QNetworkAccessManager& manager = threadNetworkAccessManager();
    const QByteArray verb = QByteArray::fromStdString(current_.httpMethod.empty() ? std::string("GET") : current_.httpMethod);
    QNetworkReply* reply = nullptr;
    if (current_.bodyFilePath) {
      // The descriptor that was checked is the one that is read: nothing can be swapped in under the name meanwhile.
      OwnFile own(*current_.bodyFilePath);
      auto file = std::make_unique<QFile>();
      if (!own || !file->open(own.descriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return complete(UrlError(UrlErrorCode::fileDoesNotExist, current_.urlString(),
                                 *current_.bodyFilePath + " " + own.problemText()));
      }
      own.release();
      if (!current_.headers.contains("Content-Length")) {
        qr.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
      }
      reply = manager.sendCustomRequest(qr, verb, file.get());
      file->setParent(reply);  // lives exactly as long as the reply reads it
      file.release();
    } else if (verb == "HEAD") {
      reply = manager.head(qr);
    } else if (current_.httpBody) {
      reply = manager.sendCustomRequest(qr, verb, *current_.httpBody);
    } else if (verb == "GET") {
      reply = manager.get(qr);
    } else {
      reply = manager.sendCustomRequest(qr, verb);
    }
    // Qt reads the answer on a thread of its own; unbounded, it takes a body that comes faster than this task's
    // thread reads it (a burst of stream events while the events before are still being handled) whole into memory
    // and hands it over in one piece once the connection falls quiet, so nothing of it is handled meanwhile. Bounded,
    // it reads the connection only as the task takes what it read, and the two threads work on the body side by side.
    reply->setReadBufferSize(kReplyReadBuffer);
    reply_ = reply;
    replyBodyBytes_ = 0;
    context_.reset(new QObject);
    QObject* ctx = context_.get();
    std::weak_ptr<DataTask> weak = weak_from_this();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, ctx, [weak] {
      if (auto t = weak.lock()) t->onMetaData();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, ctx, [weak] {
      if (auto t = weak.lock()) t->onReadyRead();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, ctx, [weak](qint64 sent, qint64 total) {
      if (auto t = weak.lock()) t->onUploadProgress(sent, total);
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, ctx, [weak](const QList<QSslError>&) {
      if (auto t = weak.lock()) t->sawSslErrors_ = true;
    });
    QObject::connect(reply, &QNetworkReply::finished, ctx, [weak] {
      if (auto t = weak.lock()) t->onFinished();
    });
  }

  // --- network callbacks ---
  void onUploadProgress(qint64 sent, qint64 total) {
    touch();
    if (!accepting() || !delegate_ || sent <= 0) return;
    delegate_->didSendBodyData(sent, total);
  }

  void onMetaData() {
    if (!reply_ || !accepting() || responseDelivered_) return;
    touch();
    if (!reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
    if (followRedirect()) return;
    deliverResponse(responseFromReply());
  }

  void onReadyRead() {
    if (!reply_ || !accepting()) return;
    touch();
    if (!responseDelivered_) {
      if (followRedirect()) return;
      deliverResponse(responseFromReply());
      if (!accepting() || !reply_) return;
    }
    const QByteArray chunk = reply_->readAll();
    if (!chunk.isEmpty()) deliverData(chunk);
  }

  void onFinished() {
    if (completed_ || !reply_) return;
    QNetworkReply* reply = reply_;
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    auto error = errorForReply(reply->error(), sawSslErrors_, current_.urlString(), reply->errorString(), hasStatus);
    if (!error && !responseDelivered_ && accepting() && followRedirect()) return;
    if (!error && !responseDelivered_ && accepting()) deliverResponse(responseFromReply());
    if (!error && accepting() && reply_) {
      const QByteArray rest = reply_->readAll();
      if (!rest.isEmpty()) deliverData(rest);
    }
    if (completed_) return;
    if (cancelRequested_.load()) error = UrlError(UrlErrorCode::cancelled, current_.urlString());
    if (!error && reply_ && bodyCutShort(*reply_)) {
      // Qt finishes a reply whose connection closed while its body was still being read as if the body were whole;
      // a cut body is a lost connection, and the cache must not keep it.
      QAbstractNetworkCache* cache = threadNetworkAccessManager().cache();
      if (cache && current_.cachePolicy != UrlCachePolicy::bypassCache) cache->remove(reply_->url());
      error = UrlError(UrlErrorCode::networkConnectionLost, current_.urlString(),
                       "the connection closed after " + std::to_string(replyBodyBytes_) + " of " +
                           reply_->rawHeader("Content-Length").trimmed().toStdString() + " bytes of the body");
    }
    complete(error);
  }

  // Whether a reply Qt finished without an error brought fewer body bytes than its Content-Length announced. Only
  // where that header counts the bytes this task got: not for answers without a body, nor from the cache, nor when
  // Qt decoded a compressed body (it asked for the coding itself, and the length counts the coded bytes).
  bool bodyCutShort(QNetworkReply& reply) const {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return false;
    const int code = status.toInt();
    if ((code >= 100 && code < 200) || code == 204 || code == 304) return false;
    if (equalsAsciiCaseInsensitive(current_.httpMethod, "HEAD")) return false;
    if (reply.attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()) return false;
    const QByteArray coding = reply.rawHeader("Content-Encoding").trimmed();
    if (!coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0 &&
        !current_.headers.contains("Accept-Encoding")) {
      return false;
    }
    bool ok = false;
    const qint64 length = reply.rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && length >= 0 && replyBodyBytes_ < length;
  }

  // When the reply is a redirect this task follows: stores its cookies, sends the next request and returns true.
  // Otherwise (redirects refused, no usable "Location") the reply is the answer and this returns false.
  bool followRedirect() {
    if (!followRedirects_ || !reply_) return false;
    const int code = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return false;
    const QByteArray location = reply_->rawHeader("Location").trimmed();
    if (location.isEmpty()) return false;
    const QUrl target = reply_->url().resolved(QUrl::fromEncoded(location));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
      return false;
    }
    storeCookies();
    detachReply();
    if (redirectsLeft_ <= 0) {
      complete(UrlError(UrlErrorCode::httpTooManyRedirects, current_.urlString()));
      return true;
    }
    --redirectsLeft_;
    current_ = redirectedRequest(current_, code, target);
    touch();
    startNetwork();
    return true;
  }

  // The request that follows a redirect. Credentials and explicit cookies stay with their origin; 303 (and 301 or
  // 302 after a POST) turn the request into a GET without a body.
  static UrlRequest redirectedRequest(const UrlRequest& from, int code, const QUrl& target) {
    UrlRequest next = from;
    const auto origin = [](const QUrl& u) {
      const QString scheme = u.scheme().toLower();
      return std::make_tuple(scheme, u.host().toLower(), u.port(scheme == QLatin1String("https") ? 443 : 80));
    };
    if (origin(from.url) != origin(target)) {
      next.removeHeader("Authorization");
      next.removeHeader("Cookie");
    }
    const bool toGet = (code == 303 && !equalsAsciiCaseInsensitive(from.httpMethod, "HEAD")) ||
                       ((code == 301 || code == 302) && equalsAsciiCaseInsensitive(from.httpMethod, "POST"));
    if (toGet) {
      next.httpMethod = "GET";
      next.httpBody.reset();
      next.bodyFilePath.reset();
      next.removeHeader("Content-Type");
      next.removeHeader("Content-Length");
      next.removeHeader("Transfer-Encoding");
    }
    next.url = target;
    return next;
  }

  // Cuts the current reply loose: no more signals reach this task, and the transfer is stopped.
  void detachReply() {
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    // Only our own connections: the reply's internal ones carry the abort to the connection.
    QObject::disconnect(reply, nullptr, context_.get(), nullptr);
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }

  void storeCookies() {
    if (!cookies_ || !reply_) return;
    const QVariant set = reply_->header(QNetworkRequest::SetCookieHeader);
    if (set.isValid()) cookies_->setCookiesFromResponse(set.value<QList<QNetworkCookie>>(), reply_->url());
  }

  UrlResponse responseFromReply() const {
    UrlHeaders headers;
    for (const auto& [name, value] : reply_->rawHeaderPairs()) {
      if (name.compare("set-cookie", Qt::CaseInsensitive) == 0) {
        for (const QByteArray& line : value.split('\n')) headers.add(name.toStdString(), line.toStdString());
      } else {
        headers.add(name.toStdString(), value.toStdString());
      }
    }
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    UrlResponse r = UrlResponse::http(reply_->url(), status.isValid() ? status.toInt() : 0, std::move(headers));
    r.isHttp = status.isValid();
    return r;
  }

  // --- delivery to the delegate ---
  void deliverResponse(UrlResponse response) {
    responseDelivered_ = true;
    storeCookies();
    {
      std::lock_guard lock(mutex_);
      response_ = response;
    }
    if (delegate_ && !delegate_->didReceiveResponse(response)) cancel();
  }

  void deliverData(const QByteArray& data) {
    replyBodyBytes_ += data.size();
    bytesReceived_.fetch_add(data.size());
    if (delegate_) delegate_->didReceiveData(data);
  }

  // --- timeout ---
  void armTimeout() {
    const double t = request_.timeoutInterval;
    if (!(t > 0) || !std::isfinite(t)) return;
    timeout_ = seconds(t);
    lastActivity_ = Scheduler::shared().now();
    scheduleTimeoutCheck(lastActivity_ + timeout_);
  }

  void scheduleTimeoutCheck(ContinuousInstant deadline) {
    std::weak_ptr<DataTask> weak = weak_from_this();
    timer_ = Scheduler::shared().scheduleAt(deadline, *executor_, [weak] {
      if (auto t = weak.lock()) t->checkTimeout();
    });
  }

  void checkTimeout() {
    if (completed_) return;
    const ContinuousInstant deadline = lastActivity_ + timeout_;
    if (Scheduler::shared().now() >= deadline) {
      stop(UrlErrorCode::timedOut);
    } else {
      scheduleTimeoutCheck(deadline);
    }
  }

  void touch() {
    if (timeout_.count() > 0) lastActivity_ = Scheduler::shared().now();
  }

  // --- ending ---
  void stop(UrlErrorCode code) {
    if (completed_) return;
    complete(UrlError(code, current_.urlString()));
  }

  void complete(std::optional<UrlError> error) {
    if (completed_) return;
    std::shared_ptr<DataTask> keepAlive;
    {
      std::lock_guard lock(mutex_);
      keepAlive = std::move(selfRetain_);
    }  // released last, when this function returns
    completed_ = true;
    timer_.cancel();
    detachReply();
    if (client_) client_->markStopped();
    if (handler_) {
      auto handler = std::move(handler_);
      handler->stopLoading();
    }
    if (registered_) registry_->remove(id_);
    {
      std::lock_guard lock(mutex_);
      state_ = State::completed;
    }
    auto delegate = std::move(delegate_);
    if (delegate) delegate->didComplete(error);
  }

  static constexpr int kMaxRedirects = 16;

  const std::uint64_t id_;
  const UrlRequest request_;
  UrlRequest current_;  // executor only: the request on the wire (differs from request_ after a redirect)
  std::shared_ptr<UrlTaskDelegate> delegate_;
  const std::vector<std::shared_ptr<UrlProtocol>> protocols_;
  const std::shared_ptr<UrlCookieStorage> cookies_;
  const bool followRedirects_;
  const std::shared_ptr<UrlSession::Registry> registry_;
  Executor* const executor_;

  mutable std::mutex mutex_;  // state_, resumed_, response_, selfRetain_
  State state_ = State::suspended;
  bool resumed_ = false;
  std::optional<UrlResponse> response_;
  std::atomic<bool> cancelRequested_{false};
  std::atomic<std::int64_t> bytesReceived_{0};

  // A running task keeps itself alive until it completes.
  std::shared_ptr<DataTask> selfRetain_;

  // Executor only:
  bool completed_ = false;
  bool registered_ = false;
  bool responseDelivered_ = false;
  bool sawSslErrors_ = false;
  qint64 replyBodyBytes_ = 0;  // body bytes of the current reply delivered so far
  int redirectsLeft_ = kMaxRedirects;
  QPointer<QNetworkReply> reply_;
  // Receiver of the reply's signals (so that exactly our connections can be cut); deleted through the event loop.
  std::unique_ptr<QObject, DeleteLater> context_;
  std::shared_ptr<UrlProtocolHandler> handler_;
  std::shared_ptr<ProtocolClient> client_;
  Duration timeout_{0};
  ContinuousInstant lastActivity_;
  TimerHandle timer_;
};

void ProtocolClient::forward(std::function<void(DataTask&)> fn) {
  // A handler's thread may call on after the end. Checked and posted under the lock: once the task has stopped,
  // no such call is still on its way into the executor or the scheduler, which may both be gone by then (a test's
  // virtual scheduler, the main queue at exit).
  std::lock_guard lock(forwarding_);
  if (stopped_.load()) return;
  std::weak_ptr<DataTask> weak = task_;
  executor_->post([weak, fn = std::move(fn)] {
    if (auto t = weak.lock()) fn(*t);
  });
}

void ProtocolClient::didReceiveResponse(UrlResponse response) {
  forward([response = std::move(response)](DataTask& t) mutable { t.clientResponse(std::move(response)); });
}
void ProtocolClient::didLoadData(QByteArray data) {
  forward([data = std::move(data)](DataTask& t) { t.clientData(data); });
}
void ProtocolClient::didFinishLoading() {
  forward([](DataTask& t) { t.clientFinished(); });
}
void ProtocolClient::didFail(UrlError error) {
  forward([error = std::move(error)](DataTask& t) { t.clientFailed(error); });
}

// ---------------------------------------------------------------------------------------------------------------------
// Delegates of the coroutine forms

class CollectingDelegate final : public UrlTaskDelegate {
 public:
  bool didReceiveResponse(const UrlResponse& r) override {
    response = r;
    return true;
  }
  void didReceiveData(const QByteArray& d) override { data += d; }
  void didComplete(const std::optional<UrlError>& e) override {
    error = e;
    done.fire();
  }
  std::optional<UrlResponse> response;
  QByteArray data;
  std::optional<UrlError> error;
  Event done;
};

class FileDelegate final : public UrlTaskDelegate {
 public:
  explicit FileDelegate(std::unique_ptr<QFile> file) : file(std::move(file)) {}
  bool didReceiveResponse(const UrlResponse& r) override {
    response = r;
    return true;
  }
  void didReceiveData(const QByteArray& d) override {
    if (writeFailed) return;
    if (file->write(d) != d.size()) {
      writeFailed = true;
      if (auto t = task.lock()) t->cancel();
    }
  }
  void didComplete(const std::optional<UrlError>& e) override {
    error = e;
    if (!file->flush()) writeFailed = true;
    file->close();
    done.fire();
  }
  std::unique_ptr<QFile> file;
  std::weak_ptr<UrlSessionTask> task;
  std::optional<UrlResponse> response;
  std::optional<UrlError> error;
  bool writeFailed = false;
  Event done;
};

class StreamingDelegate final : public UrlTaskDelegate {
 public:
  bool didReceiveResponse(const UrlResponse& r) override {
    response = r;
    head.fire();
    return true;
  }
  void didReceiveData(const QByteArray& d) override {
    if (!producer.yield(d)) {
      // The reader went away: stop the transfer.
      if (auto t = task.lock()) t->cancel();
    }
  }
  void didComplete(const std::optional<UrlError>& e) override {
    registration.remove();
    if (e) {
      producer.finish(std::make_exception_ptr(*e));
    } else {
      producer.finish();
    }
    error = e;
    head.fire();
  }
  AsyncChannel<QByteArray>::Producer producer;
  std::weak_ptr<UrlSessionTask> task;
  std::optional<UrlResponse> response;
  std::optional<UrlError> error;
  CancellationRegistration registration;
  Event head;
};

UrlDataResult resultOf(const CollectingDelegate& d) {
  if (d.error) throw *d.error;
  return UrlDataResult{d.data, d.response.value_or(UrlResponse{})};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Session

UrlSessionConfiguration UrlSessionConfiguration::defaultConfiguration() {
  UrlSessionConfiguration c;
  c.cookieStorage = UrlCookieStorage::shared();
  return c;
}

UrlSessionConfiguration UrlSessionConfiguration::ephemeral() {
  UrlSessionConfiguration c;
  c.cookieStorage = std::make_shared<UrlCookieStorage>();
  return c;
}

UrlSession::UrlSession(UrlSessionConfiguration configuration)
    : configuration_(std::move(configuration)), registry_(std::make_shared<Registry>()) {}

UrlSession::~UrlSession() = default;

std::shared_ptr<UrlSession> UrlSession::create(UrlSessionConfiguration configuration) {
  return std::shared_ptr<UrlSession>(new UrlSession(std::move(configuration)));
}

std::shared_ptr<UrlSession> UrlSession::shared() {
  static const std::shared_ptr<UrlSession> session = create(UrlSessionConfiguration::defaultConfiguration());
  return session;
}

namespace {

// Hands every callback to the task's own delegate and tells the session's observer about it.
class ObservingDelegate final : public UrlTaskDelegate {
 public:
  ObservingDelegate(std::shared_ptr<UrlTaskDelegate> inner, std::shared_ptr<UrlTaskObserver> observer, QUuid token)
      : inner_(std::move(inner)), observer_(std::move(observer)), token_(token) {}
  bool didReceiveResponse(const UrlResponse& response) override {
    observer_->response(token_, response);
    return inner_ ? inner_->didReceiveResponse(response) : true;
  }
  void didReceiveData(const QByteArray& data) override {
    observer_->received(token_, data.size());
    if (inner_) inner_->didReceiveData(data);
  }
  void didSendBodyData(std::int64_t sent, std::int64_t expected) override {
    if (inner_) inner_->didSendBodyData(sent, expected);
  }
  void didComplete(const std::optional<UrlError>& error) override {
    observer_->finished(token_, error);
    if (inner_) inner_->didComplete(error);
  }

 private:
  std::shared_ptr<UrlTaskDelegate> inner_;
  std::shared_ptr<UrlTaskObserver> observer_;
  QUuid token_;
};

}  // namespace

std::shared_ptr<UrlSessionTask> UrlSession::dataTask(UrlRequest request, std::shared_ptr<UrlTaskDelegate> delegate) {
  Executor& executor = Executor::currentOrThrow("UrlSession::dataTask");
  if (configuration_.observer) {
    const QUuid token = configuration_.observer->begin(request);
    delegate = std::make_shared<ObservingDelegate>(std::move(delegate), configuration_.observer, token);
  }
  return std::make_shared<DataTask>(std::move(request), std::move(delegate), configuration_, registry_, executor);
}

QCoro::Task<UrlDataResult> UrlSession::data(UrlRequest request, CancellationToken token) {
  auto self = shared_from_this();
  auto delegate = std::make_shared<CollectingDelegate>();
  auto task = dataTask(std::move(request), delegate);
  auto registration = token.onCancel([task] { task->cancel(); });
  task->resume();
  co_await delegate->done;
  registration.remove();
  co_return resultOf(*delegate);
}

QCoro::Task<UrlDataResult> UrlSession::upload(UrlRequest request, QByteArray body, CancellationToken token) {
  request.bodyFilePath.reset();
  request.httpBody = std::move(body);
  // Awaited into a local: returning the awaited value directly destroys the moved-from token twice under GCC 12.
  UrlDataResult result = co_await data(std::move(request), std::move(token));
  co_return result;
}

QCoro::Task<UrlDataResult> UrlSession::uploadFile(UrlRequest request, std::string filePath, CancellationToken token) {
  request.httpBody.reset();
  request.bodyFilePath = std::move(filePath);
  // Awaited into a local: returning the awaited value directly destroys the moved-from token twice under GCC 12.
  UrlDataResult result = co_await data(std::move(request), std::move(token));
  co_return result;
}

QCoro::Task<UrlDownloadResult> UrlSession::download(UrlRequest request, CancellationToken token,
                                                    std::optional<std::string> destination) {
  auto self = shared_from_this();
  const std::string failingUrl = request.urlString();
  std::unique_ptr<QFile> file;
  if (destination) {
    file = std::make_unique<QFile>(QString::fromStdString(*destination));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      throw UrlError(UrlErrorCode::cannotWriteToFile, failingUrl, file->errorString().toStdString());
    }
  } else {
    auto temp = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/orvek-download-XXXXXX"));
    temp->setAutoRemove(false);
    if (!temp->open()) {
      throw UrlError(UrlErrorCode::cannotWriteToFile, failingUrl, temp->errorString().toStdString());
    }
    file = std::move(temp);
  }
  const QString path = QFileInfo(file->fileName()).absoluteFilePath();
  auto delegate = std::make_shared<FileDelegate>(std::move(file));
  auto task = dataTask(std::move(request), delegate);
  delegate->task = task;
  auto registration = token.onCancel([task] { task->cancel(); });
  task->resume();
  co_await delegate->done;
  registration.remove();
  const bool failed = delegate->error || delegate->writeFailed;
  if (failed) {
    QFile::remove(path);
    if (delegate->writeFailed) throw UrlError(UrlErrorCode::cannotWriteToFile, failingUrl, path.toStdString());
    throw *delegate->error;
  }
  co_return UrlDownloadResult{path.toStdString(), delegate->response.value_or(UrlResponse{})};
}

QCoro::Task<UrlByteStream> UrlSession::bytes(UrlRequest request, CancellationToken token) {
  auto self = shared_from_this();
  AsyncChannel<QByteArray> channel;
  auto delegate = std::make_shared<StreamingDelegate>();
  delegate->producer = channel.producer();
  auto task = dataTask(std::move(request), delegate);
  delegate->task = task;
  std::weak_ptr<UrlSessionTask> weakTask = task;
  channel.setOnTermination([weakTask](ChannelTermination why) {
    if (why == ChannelTermination::cancelled) {
      if (auto t = weakTask.lock()) t->cancel();
    }
  });
  delegate->registration = token.onCancel([weakTask] {
    if (auto t = weakTask.lock()) t->cancel();
  });
  task->resume();
  co_await delegate->head;
  if (!delegate->response && delegate->error) throw *delegate->error;
  co_return UrlByteStream{delegate->response.value_or(UrlResponse{}), std::move(channel), task};
}

// ---------------------------------------------------------------------------------------------------------------------
// Shared cache

void UrlCache::enableShared(const std::string& directory, std::int64_t maximumBytes) {
  assertMainThread();
  auto& settings = urldetail::sharedCacheSettings();
  settings.directory = QString::fromStdString(directory);
  settings.maximumBytes = maximumBytes > 0 ? maximumBytes : defaultMaximumBytes;
  if (auto& manager = urldetail::mainManagerSlot()) urldetail::applySharedCache(*manager);
}

void UrlCache::disableShared() {
  assertMainThread();
  urldetail::sharedCacheSettings() = {};
  if (auto& manager = urldetail::mainManagerSlot()) urldetail::applySharedCache(*manager);
}

bool UrlCache::isSharedEnabled() { return !urldetail::sharedCacheSettings().directory.isEmpty(); }

void UrlCache::removeCachedResponse(const QUrl& url) {
  if (auto* cache = urldetail::mainCache()) cache->remove(url);
}

void UrlCache::removeAllCachedResponses() {
  if (auto* cache = urldetail::mainCache()) cache->clear();
}

void UrlSession::finishTasksAndInvalidate() { registry_->invalidate(false); }

void UrlSession::invalidateAndCancel() { registry_->invalidate(true); }

bool UrlSession::isInvalidated() const {
  std::lock_guard lock(registry_->mutex);
  return registry_->invalidated;
}

// OpenSSL frees its whole state from an exit handler unless told otherwise, and that state includes what each thread
// that used it registered for its own end. A thread of Qt's can still be ending then: the main thread's network access
// manager is deleted as the application goes, and its connection thread, which did the TLS work, is waited for only up
// to the end of its run, not through the freeing of its thread-specific data. When that thread's OpenSSL clean-up and
// the exit handler's overlap, both free the same entries (a double free at exit). So before Qt's TLS can load OpenSSL,
// OpenSSL is loaded here and told to leave its state for the process's end; Qt's TLS then finds this same library.
// It is loaded with the first network access manager or WebSocket rather than with the program: the first window
// needs neither, and the library's thousands of symbol bindings took a noticeable part of start-up.
void urldetail::keepOpenSslStateUntilExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    SystemLibrary library(kOpenSslCryptoLibrary);
    decltype(&OPENSSL_init_crypto) init = nullptr;
    library.bind(init, "OPENSSL_init_crypto");
    // Without the library there is no TLS for Qt to run either; the library stays loaded, as Qt's TLS keeps it.
    if (init) init(OPENSSL_INIT_NO_ATEXIT, nullptr);
  });
}

}  // namespace platform
