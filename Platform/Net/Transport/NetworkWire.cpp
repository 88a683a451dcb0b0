#include "Platform/Net/Transport/NetworkWire.h"

#include "Platform/MainQueue.h"
#include "Platform/SystemLibrary.h"
#include "Platform/Net/UrlSessionInternal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QThreadStorage>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkDiskCache>

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <mutex>

namespace platform::urldetail {

namespace {

// The OpenSSL library the headers belong to, as the system names it.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the library name below is that of OpenSSL 3");
constexpr const char* kOpenSslCryptoLibrary = "libcrypto.so.3";

QNetworkAccessManager* makeNetworkAccessManager(QObject* parent) {
  urldetail::keepOpenSslStateUntilExit();
  auto* manager = new QNetworkAccessManager(parent);
  // Data tasks follow redirects themselves (to decide which headers go on), and the session's own storage
  // handles cookies.
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  return manager;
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

void applySharedCacheSettings() {
  if (auto& manager = mainManagerSlot()) applySharedCache(*manager);
}

void removeCachedResponse(const QUrl& url) {
  if (auto* cache = mainCache()) cache->remove(url);
}

void removeAllCachedResponses() {
  if (auto* cache = mainCache()) cache->clear();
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

QNetworkCookie toQNetworkCookie(const HttpCookie& cookie) {
  QNetworkCookie q(cookie.name, cookie.value);
  q.setDomain(cookie.domain);
  q.setPath(cookie.path);
  if (cookie.expiry) q.setExpirationDate(*cookie.expiry);
  q.setSecure(cookie.secure);
  q.setHttpOnly(cookie.httpOnly);
  switch (cookie.sameSite) {
    case HttpCookie::SameSite::unset: q.setSameSitePolicy(QNetworkCookie::SameSite::Default); break;
    case HttpCookie::SameSite::none: q.setSameSitePolicy(QNetworkCookie::SameSite::None); break;
    case HttpCookie::SameSite::lax: q.setSameSitePolicy(QNetworkCookie::SameSite::Lax); break;
    case HttpCookie::SameSite::strict: q.setSameSitePolicy(QNetworkCookie::SameSite::Strict); break;
  }
  return q;
}

HttpCookie fromQNetworkCookie(const QNetworkCookie& q) {
  HttpCookie cookie;
  cookie.name = q.name();
  cookie.value = q.value();
  cookie.domain = q.domain();
  cookie.path = q.path();
  if (!q.isSessionCookie()) cookie.expiry = q.expirationDate();
  cookie.secure = q.isSecure();
  cookie.httpOnly = q.isHttpOnly();
  switch (q.sameSitePolicy()) {
    case QNetworkCookie::SameSite::Default: cookie.sameSite = HttpCookie::SameSite::unset; break;
    case QNetworkCookie::SameSite::None: cookie.sameSite = HttpCookie::SameSite::none; break;
    case QNetworkCookie::SameSite::Lax: cookie.sameSite = HttpCookie::SameSite::lax; break;
    case QNetworkCookie::SameSite::Strict: cookie.sameSite = HttpCookie::SameSite::strict; break;
  }
  return cookie;
}

// OpenSSL frees its whole state from an exit handler unless told otherwise, and that state includes what each thread
// that used it registered for its own end. A thread of Qt's can still be ending then: the main thread's network access
// manager is deleted as the application goes, and its connection thread, which did the TLS work, is waited for only up
// to the end of its run, not through the freeing of its thread-specific data. When that thread's OpenSSL clean-up and
// the exit handler's overlap, both free the same entries (a double free at exit). So before Qt's TLS can load OpenSSL,
// OpenSSL is loaded here and told to leave its state for the process's end; Qt's TLS then finds this same library.
// It is loaded with the first network access manager or WebSocket rather than with the program: the first window
// needs neither, and the library's thousands of symbol bindings took a noticeable part of start-up.
void keepOpenSslStateUntilExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    SystemLibrary library(kOpenSslCryptoLibrary);
    decltype(&OPENSSL_init_crypto) init = nullptr;
    library.bind(init, "OPENSSL_init_crypto");
    // Without the library there is no TLS for Qt to run either; the library stays loaded, as Qt's TLS keeps it.
    if (init) init(OPENSSL_INIT_NO_ATEXIT, nullptr);
  });
}

}  // namespace platform::urldetail
