#include "Platform/Net/UrlCookieStorage.h"

#include <QtCore/QUrl>
#include <QtNetwork/QNetworkCookieJar>

#include <mutex>

namespace platform {

namespace {

// Gives access to the jar's whole list; the jar does the domain, path, expiry and secure matching.
class Jar final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::allCookies;
  using QNetworkCookieJar::setAllCookies;
};

QUrl asHttpUrl(const QUrl& url) {
  QUrl copy = url;
  if (copy.scheme() == QLatin1String("ws")) copy.setScheme(QStringLiteral("http"));
  else if (copy.scheme() == QLatin1String("wss")) copy.setScheme(QStringLiteral("https"));
  return copy;
}

}  // namespace

struct UrlCookieStorage::Impl {
  mutable std::mutex mutex;
  Jar jar;
};

UrlCookieStorage::UrlCookieStorage() : impl_(std::make_unique<Impl>()) {}
UrlCookieStorage::~UrlCookieStorage() = default;

std::shared_ptr<UrlCookieStorage> UrlCookieStorage::shared() {
  static const std::shared_ptr<UrlCookieStorage> storage = std::make_shared<UrlCookieStorage>();
  return storage;
}

void UrlCookieStorage::setCookie(const QNetworkCookie& cookie) {
  if (cookie.domain().isEmpty()) return;
  QNetworkCookie copy = cookie;
  if (copy.path().isEmpty()) copy.setPath(QStringLiteral("/"));
  std::lock_guard lock(impl_->mutex);
  // insertCookie keeps one cookie per name, domain and path.
  impl_->jar.deleteCookie(copy);
  impl_->jar.insertCookie(copy);
}

void UrlCookieStorage::setCookiesFromResponse(const QList<QNetworkCookie>& cookies, const QUrl& url) {
  std::lock_guard lock(impl_->mutex);
  impl_->jar.setCookiesFromUrl(cookies, asHttpUrl(url));
}

std::vector<QNetworkCookie> UrlCookieStorage::cookies() const {
  std::lock_guard lock(impl_->mutex);
  const auto all = impl_->jar.allCookies();
  return {all.begin(), all.end()};
}

std::vector<QNetworkCookie> UrlCookieStorage::cookiesForUrl(const QUrl& url) const {
  std::lock_guard lock(impl_->mutex);
  const auto matching = impl_->jar.cookiesForUrl(asHttpUrl(url));
  return {matching.begin(), matching.end()};
}

std::optional<std::string> UrlCookieStorage::cookieHeaderForUrl(const QUrl& url) const {
  const auto matching = cookiesForUrl(url);
  if (matching.empty()) return std::nullopt;
  QByteArray header;
  for (const auto& c : matching) {
    if (!header.isEmpty()) header += "; ";
    header += c.toRawForm(QNetworkCookie::NameAndValueOnly);
  }
  return header.toStdString();
}

void UrlCookieStorage::removeAll() {
  std::lock_guard lock(impl_->mutex);
  impl_->jar.setAllCookies({});
}

}  // namespace platform
