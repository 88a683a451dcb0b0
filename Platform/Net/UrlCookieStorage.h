#pragma once

// Cookie storage of URL sessions.
//
// The default session configuration uses the process-wide storage (UrlCookieStorage::shared()); an ephemeral one
// gets a storage of its own. Requests carry the cookies that match their URL (unless the request sets "Cookie"
// itself), and "Set-Cookie" answers are stored. WebSocket URLs match like their HTTP twins (ws like http, wss like
// https). Thread-safe.
//
//   QNetworkCookie cookie("orvek-auth", token);
//   cookie.setDomain("vm.example"); cookie.setPath("/"); cookie.setSecure(true);
//   configuration.cookieStorage->setCookie(cookie);

#include <QtNetwork/QNetworkCookie>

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
  void setCookie(const QNetworkCookie& cookie);
  // Stores cookies that a response from `url` set (domain and path default from the URL; foreign domains refused).
  void setCookiesFromResponse(const QList<QNetworkCookie>& cookies, const QUrl& url);
  std::vector<QNetworkCookie> cookies() const;
  std::vector<QNetworkCookie> cookiesForUrl(const QUrl& url) const;
  // The "Cookie" header value for a URL; absent when no cookie matches.
  std::optional<std::string> cookieHeaderForUrl(const QUrl& url) const;
  void removeAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
