#pragma once

// One HTTP cookie, as the URL sessions' cookie storage keeps it and as callers hand one in:
//
//   platform::HttpCookie cookie{"orvek-auth", token};
//   cookie.domain = "vm.example"; cookie.secure = true;   // path "/" when left empty
//   configuration.cookieStorage->setCookie(cookie);

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace platform {

struct HttpCookie {
  enum class SameSite { unset, none, lax, strict };

  QByteArray name;
  QByteArray value;
  // A leading dot matches the domain's subdomains too; without one only the host itself (as a "Set-Cookie" without
  // a Domain attribute stores it).
  QString domain;
  QString path;
  // None: a session cookie.
  std::optional<QDateTime> expiry;
  bool secure = false;
  bool httpOnly = false;
  SameSite sameSite = SameSite::unset;

  friend bool operator==(const HttpCookie&, const HttpCookie&) = default;
};

}  // namespace platform
