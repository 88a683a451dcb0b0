#pragma once

// Pieces of the network module's implementation files shared between them (Qt Network's side of the URL sessions).
// Not for other modules.

#include "Platform/Net/HttpCookie.h"
#include "Platform/Net/UrlCookieStorage.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"

#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <optional>
#include <string>

class QNetworkAccessManager;

namespace platform::urldetail {

// Tells OpenSSL, which Qt's TLS runs on, to leave its state for the end of the process (see NetworkWire.cpp).
// Called before each network access manager and WebSocket is made, so before Qt's TLS can load OpenSSL; any thread.
void keepOpenSslStateUntilExit();

// The calling thread's network access manager, made on first use and deleted with the thread.
QNetworkAccessManager& threadNetworkAccessManager();

// A network request for request.url carrying headersForWire (repeated names joined with ", "), and the cookie
// store's "Cookie" header for that URL unless the request sets one itself.
QNetworkRequest wireNetworkRequest(const UrlRequest& request, const UrlCookieStorage* cookies);

// Transport error of a finished reply (never for an HTTP status), or nothing when the reply succeeded.
std::optional<UrlError> errorForReply(QNetworkReply::NetworkError error, bool sawSslErrors, const std::string& url,
                                      const QString& detail, bool hasHttpStatus);
UrlError errorForSocket(QAbstractSocket::SocketError error, const std::string& url, const QString& detail);

// The one cookie in Qt Network's form and back.
QNetworkCookie toQNetworkCookie(const HttpCookie& cookie);
HttpCookie fromQNetworkCookie(const QNetworkCookie& cookie);

}  // namespace platform::urldetail

namespace platform::urldetail {

// The shared HTTP cache's settings (UrlCacheSettings) applied again to the main thread's manager, if it was made;
// a cached answer of a plain GET for `url` removed, or every one. Main thread only.
void applySharedCacheSettings();
void removeCachedResponse(const QUrl& url);
void removeAllCachedResponses();

}  // namespace platform::urldetail
