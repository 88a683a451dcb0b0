/*
 * Puts a lock and a late-made jar in front of the network module's cookie handling, so that
 * sessions on different threads can share one storage. Calls that store or look up cookies take
 * the mutex, fetch the jar through Impl::get() and hand the work to it; without a jar, writes do
 * nothing and reads come back empty. URLs go through asHttpUrl() first, so the jar sees http or
 * https in place of ws or wss. The Cookie header is put together here from the jar's matches.
 */
#include "Platform/Net/UrlCookieStorage.h"

#include "Platform/Net/NetworkTransport.h"

#include <QtCore/QUrl>

#include <mutex>

namespace platform {

namespace {

QUrl asHttpUrl(const QUrl& url) {
  QUrl copy = url;
  if (copy.scheme() == QLatin1String("ws")) copy.setScheme(QStringLiteral("http"));
  else if (copy.scheme() == QLatin1String("wss")) copy.setScheme(QStringLiteral("https"));
  return copy;
}

}  // namespace

struct UrlCookieStorage::Impl {
  mutable std::mutex mutex;
  mutable bool tried = false;
  mutable std::unique_ptr<urldetail::CookieJar> jar;

  // The jar, made on first use; null where the network module cannot be loaded. Called with `mutex` held.
  urldetail::CookieJar* get() const {
    if (!tried) {
      // Set before the attempt, so a module that could not be loaded is not tried again; this
      // storage then stays without a jar.
      tried = true;
      if (const NetworkTransport* transport = networkTransport()) jar = transport->makeCookieJar();
    }
    return jar.get();
  }
};

UrlCookieStorage::UrlCookieStorage() : impl_(std::make_unique<Impl>()) {}
UrlCookieStorage::~UrlCookieStorage() = default;

std::shared_ptr<UrlCookieStorage> UrlCookieStorage::shared() {
  static const std::shared_ptr<UrlCookieStorage> storage = std::make_shared<UrlCookieStorage>();
  return storage;
}

void UrlCookieStorage::setCookie(const HttpCookie& cookie) {
  if (cookie.domain.isEmpty()) return;
  HttpCookie copy = cookie;
  if (copy.path.isEmpty()) copy.path = QStringLiteral("/");
  std::lock_guard lock(impl_->mutex);
  if (auto* jar = impl_->get()) jar->setCookie(copy);
}

void UrlCookieStorage::setCookiesFromResponse(const std::vector<QByteArray>& setCookieFields, const QUrl& url) {
  if (setCookieFields.empty()) return;
  std::lock_guard lock(impl_->mutex);
  if (auto* jar = impl_->get()) jar->setCookiesFromResponse(setCookieFields, asHttpUrl(url));
}

std::vector<HttpCookie> UrlCookieStorage::cookies() const {
  std::lock_guard lock(impl_->mutex);
  auto* jar = impl_->get();
  return jar ? jar->cookies() : std::vector<HttpCookie>{};
}

std::vector<HttpCookie> UrlCookieStorage::cookiesForUrl(const QUrl& url) const {
  std::lock_guard lock(impl_->mutex);
  auto* jar = impl_->get();
  return jar ? jar->cookiesForUrl(asHttpUrl(url)) : std::vector<HttpCookie>{};
}

std::optional<std::string> UrlCookieStorage::cookieHeaderForUrl(const QUrl& url) const {
  // Called with no lock held here: cookiesForUrl() locks the mutex itself, and a std::mutex must
  // not be locked twice by one thread.
  const auto matching = cookiesForUrl(url);
  if (matching.empty()) return std::nullopt;
  std::string header;
  for (const auto& c : matching) {
    if (c.name.isEmpty()) continue;
    if (!header.empty()) header += "; ";
    header.append(c.name.constData(), static_cast<std::size_t>(c.name.size()));
    header += '=';
    header.append(c.value.constData(), static_cast<std::size_t>(c.value.size()));
  }
  // Still empty when every match was nameless; the result is then absent, not an empty field.
  if (header.empty()) return std::nullopt;
  return header;
}

void UrlCookieStorage::removeAll() {
  std::lock_guard lock(impl_->mutex);
  // Reads the jar directly and not through get(), so clearing an unused storage does not load the
  // network module.
  if (impl_->jar) impl_->jar->removeAll();
}

}  // namespace platform
