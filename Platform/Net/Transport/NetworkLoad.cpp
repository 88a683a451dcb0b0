// The network half of a data task: its request sent through the thread's network access manager once its host is
// known to resolve, redirects followed, cookies stored, the answer handed to the task as it arrives.
#include "Platform/Net/NetworkTransport.h"
#include "Platform/Net/Transport/NetworkLoad.h"
#include "Platform/Net/Transport/NetworkWire.h"

#include "Platform/OwnFile.h"
#include "Platform/Text.h"
#include "Platform/Net/UrlSessionInternal.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtNetwork/QAbstractNetworkCache>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace platform::urldetail {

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

struct DeleteLater {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};

// What Qt's network thread reads of an answer ahead of the task (see sendToNetwork).
constexpr qint64 kReplyReadBuffer = 512 * 1024;

class Exchange final : public NetworkLoad, public std::enable_shared_from_this<Exchange> {
 public:
  explicit Exchange(NetworkLoadOwner& owner) : owner_(owner) {}
  ~Exchange() override { detachReply(); }

  // The request on the wire (the owner's, which a redirect replaces).
  const UrlRequest& current() const { return owner_.currentRequest(); }

  // The body file is checked again for every request a redirect makes (refusedBodyFile).
  bool bodyFileRefused() {
    auto refused = refusedBodyFile(current());
    if (!refused) return false;
    finish(std::move(refused));
    return true;
  }

  // Sends the request once its host is known to resolve (see HostLookups); a name that does not resolve fails the
  // task with the error Qt gives it. No lookup where Qt makes none of its own (an address, a request through a
  // proxy, an answer only from the cache), and a failed one still lets the shared cache answer what it holds.
  void startNetwork() {
    if (bodyFileRefused()) return;
    QNetworkAccessManager& manager = threadNetworkAccessManager();
    const QString host = current().url.host();
    QHostAddress address;
    if (current().cachePolicy == UrlCachePolicy::returnCacheDataDontLoad || address.setAddress(host) ||
        proxyFor(manager, current().url).type() != QNetworkProxy::NoProxy) {
      return sendToNetwork();
    }
    std::weak_ptr<Exchange> weak = weak_from_this();
    const bool waiting = hostLookupsOf(manager).lookUp(host, [weak](bool found) {
      if (auto t = weak.lock()) t->hostLookedUp(found);
    });
    if (!waiting) sendToNetwork();
  }

  void hostLookedUp(bool found) {
    if (dead_) return;
    if (found || mayAnswerFromCache()) return sendToNetwork();
    const QString detail = QCoreApplication::translate("QHttp", "Host %1 not found").arg(current().url.host());
    finish(UrlError(UrlErrorCode::cannotFindHost, current().urlString(), detail.toStdString()));
  }

  // Whether the shared cache holds an answer Qt may give this request without the network.
  bool mayAnswerFromCache() {
    if (current().cachePolicy == UrlCachePolicy::reloadIgnoringLocalCacheData ||
        current().cachePolicy == UrlCachePolicy::bypassCache ||
        !(current().httpMethod.empty() || equalsAsciiCaseInsensitive(current().httpMethod, "GET"))) {
      return false;
    }
    QAbstractNetworkCache* cache = threadNetworkAccessManager().cache();
    return cache && cache->metaData(current().url).isValid();
  }

  void sendToNetwork() {
    QNetworkRequest qr = wireNetworkRequest(current(), owner_.cookies());
    qr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    switch (current().cachePolicy) {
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
    const QByteArray verb =
        QByteArray::fromStdString(current().httpMethod.empty() ? std::string("GET") : current().httpMethod);
    QNetworkReply* reply = nullptr;
    if (current().bodyFilePath) {
      // The descriptor that was checked is the one that is read: nothing can be swapped in under the name meanwhile.
      OwnFile own(*current().bodyFilePath, OwnFile::Names::one);
      auto file = std::make_unique<QFile>();
      if (!own || !file->open(own.descriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return finish(UrlError(UrlErrorCode::fileDoesNotExist, current().urlString(),
                                 *current().bodyFilePath + " " + own.problemText()));
      }
      own.release();
      if (!current().headers.contains("Content-Length")) {
        qr.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
      }
      reply = manager.sendCustomRequest(qr, verb, file.get());
      file->setParent(reply);  // lives exactly as long as the reply reads it
      file.release();
    } else if (verb == "HEAD") {
      reply = manager.head(qr);
    } else if (current().httpBody) {
      reply = manager.sendCustomRequest(qr, verb, *current().httpBody);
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
    std::weak_ptr<Exchange> weak = weak_from_this();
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
    owner_.touch();
    if (!owner_.accepting() || sent <= 0) return;
    owner_.deliverSentBodyData(sent, total);
  }

  void onMetaData() {
    if (!reply_ || !owner_.accepting() || owner_.responseDelivered()) return;
    owner_.touch();
    if (!reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
    if (followRedirect()) return;
    deliver(responseFromReply());
  }

  void onReadyRead() {
    if (!reply_ || !owner_.accepting()) return;
    owner_.touch();
    if (!owner_.responseDelivered()) {
      if (followRedirect()) return;
      deliver(responseFromReply());
      if (!owner_.accepting() || !reply_) return;
    }
    const QByteArray chunk = reply_->readAll();
    if (!chunk.isEmpty()) deliverBody(chunk);
  }

  void onFinished() {
    if (dead_ || !reply_) return;
    QNetworkReply* reply = reply_;
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    auto error = errorForReply(reply->error(), sawSslErrors_, current().urlString(), reply->errorString(), hasStatus);
    if (!error && !owner_.responseDelivered() && owner_.accepting() && followRedirect()) return;
    if (!error && !owner_.responseDelivered() && owner_.accepting()) deliver(responseFromReply());
    if (!error && owner_.accepting() && reply_) {
      const QByteArray rest = reply_->readAll();
      if (!rest.isEmpty()) deliverBody(rest);
    }
    if (dead_) return;
    // Not accepting, and not ended: its cancellation was asked for.
    if (!owner_.accepting()) error = UrlError(UrlErrorCode::cancelled, current().urlString());
    if (!error && reply_ && bodyCutShort(*reply_)) {
      // Qt finishes a reply whose connection closed while its body was still being read as if the body were whole;
      // a cut body is a lost connection, and the cache must not keep it. (A chunked body has no length to hold it
      // to: one whose connection closes before its last chunk may end here as if whole, or fail with the close.)
      QAbstractNetworkCache* cache = threadNetworkAccessManager().cache();
      if (cache && current().cachePolicy != UrlCachePolicy::bypassCache) cache->remove(reply_->url());
      error = UrlError(UrlErrorCode::networkConnectionLost, current().urlString(),
                       "the connection closed after " + std::to_string(replyBodyBytes_) + " of " +
                           reply_->rawHeader("Content-Length").trimmed().toStdString() + " bytes of the body");
    }
    finish(error);
  }

  // Whether a reply Qt finished without an error brought fewer body bytes than its Content-Length announced. Only
  // where that header counts the bytes this task got: not for answers without a body, nor from the cache, nor when
  // Qt decoded a compressed body (it asked for the coding itself, and the length counts the coded bytes).
  bool bodyCutShort(QNetworkReply& reply) const {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return false;
    const int code = status.toInt();
    if ((code >= 100 && code < 200) || code == 204 || code == 304) return false;
    if (equalsAsciiCaseInsensitive(current().httpMethod, "HEAD")) return false;
    if (reply.attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()) return false;
    const QByteArray coding = reply.rawHeader("Content-Encoding").trimmed();
    if (!coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0 &&
        !current().headers.contains("Accept-Encoding")) {
      return false;
    }
    bool ok = false;
    const qint64 length = reply.rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && length >= 0 && replyBodyBytes_ < length;
  }

  // When the reply is a redirect this task follows: stores its cookies, sends the next request and returns true.
  // Otherwise (redirects refused, no usable "Location") the reply is the answer and this returns false.
  bool followRedirect() {
    if (!owner_.followsRedirects() || !reply_) return false;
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
      finish(UrlError(UrlErrorCode::httpTooManyRedirects, current().urlString()));
      return true;
    }
    --redirectsLeft_;
    owner_.setCurrentRequest(redirectedRequest(current(), code, target));
    owner_.touch();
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
    UrlCookieStorage* cookies = owner_.cookies();
    if (!cookies || !reply_) return;
    std::vector<QByteArray> fields;
    for (const auto& [name, value] : reply_->rawHeaderPairs()) {
      if (name.compare("set-cookie", Qt::CaseInsensitive) != 0) continue;
      // Qt joins the fields of one name with a line break; a cookie's text never holds one.
      for (const QByteArray& line : value.split('\n')) fields.push_back(line);
    }
    cookies->setCookiesFromResponse(fields, reply_->url());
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

  // Ends the exchange from outside: nothing more reaches the owner.
  void stop() {
    dead_ = true;
    detachReply();
  }

  void start() { startNetwork(); }

 private:
  void deliver(UrlResponse response) {
    storeCookies();
    owner_.deliverResponse(std::move(response));
  }

  void deliverBody(const QByteArray& data) {
    replyBodyBytes_ += data.size();
    owner_.deliverData(data);
  }

  void finish(std::optional<UrlError> error) {
    if (dead_) return;
    dead_ = true;
    detachReply();
    owner_.complete(std::move(error));
  }

  static constexpr int kMaxRedirects = 16;

  NetworkLoadOwner& owner_;
  bool dead_ = false;
  bool sawSslErrors_ = false;
  qint64 replyBodyBytes_ = 0;  // body bytes of the current reply delivered so far
  int redirectsLeft_ = kMaxRedirects;
  QPointer<QNetworkReply> reply_;
  // Receiver of the reply's signals (so that exactly our connections can be cut); deleted through the event loop.
  std::unique_ptr<QObject, DeleteLater> context_;
};

// What the owner holds: the exchange ends with it.
class Held final : public NetworkLoad {
 public:
  explicit Held(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  ~Held() override { exchange_->stop(); }

 private:
  std::shared_ptr<Exchange> exchange_;
};

}  // namespace

std::unique_ptr<NetworkLoad> startNetworkLoad(NetworkLoadOwner& owner) {
  auto exchange = std::make_shared<Exchange>(owner);
  auto held = std::make_unique<Held>(exchange);
  exchange->start();
  return held;
}

}  // namespace platform::urldetail
