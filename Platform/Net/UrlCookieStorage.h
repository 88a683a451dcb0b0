#pragma once

// Cookie storage of URL sessions.
//
// The default session configuration uses the process-wide storage (UrlCookieStorage::shared()); an ephemeral one
// gets a storage of its own. Requests carry the cookies that match their URL (unless the request sets "Cookie"
// itself), and "Set-Cookie" answers are stored. WebSocket URLs match like their HTTP twins (ws like http, wss like
// https). Thread-safe.
//
//   HttpCookie cookie{"orvek-auth", token};
//   cookie.domain = "vm.example"; cookie.secure = true;
//   configuration.cookieStorage->setCookie(cookie);
//
// The cookies live in the network module's jar (NetworkTransport.h), made with the first use of a storage; where
// that module cannot be loaded, no cookie is kept and none is sent.

#include "Platform/Net/HttpCookie.h"

#include <QtCore/QByteArray>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QUrl;

namespace platform {

class UrlCookieStorage {
 public:
  UrlCookieStorage();
  ~UrlCookieStorage();
  UrlCookieStorage(const UrlCookieStorage&) = delete;
  UrlCookieStorage& operator=(const UrlCookieStorage&) = delete;

  static std::shared_ptr<UrlCookieStorage> shared();

  // Stores a cookie as given, replacing one with the same name, domain and path. A cookie without a domain is not
  // stored (there is no URL to take it from).
  void setCookie(const HttpCookie& cookie);
  // Stores the cookies of the "Set-Cookie" fields of a response from `url` (domain and path default from the URL;
  // foreign domains refused).
  void setCookiesFromResponse(const std::vector<QByteArray>& setCookieFields, const QUrl& url);
  std::vector<HttpCookie> cookies() const;
  std::vector<HttpCookie> cookiesForUrl(const QUrl& url) const;
  // The "Cookie" header value for a URL; absent when no cookie matches.
  std::optional<std::string> cookieHeaderForUrl(const QUrl& url) const;
  void removeAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
