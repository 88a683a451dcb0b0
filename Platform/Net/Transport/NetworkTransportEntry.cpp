// The network module's entry point (Platform/Net/NetworkTransport.h): data tasks' exchanges, WebSockets, the cookie
// jar, the shared cache and the system's reachability, on Qt Network.
#include "Platform/Net/NetworkTransport.h"

#include "Platform/Net/Transport/NetworkLoad.h"
#include "Platform/Net/Transport/NetworkWire.h"
#include "Platform/Net/Transport/SocketTask.h"

#include <QtCore/QUrl>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkInformation>

namespace {

using namespace platform;
using namespace platform::urldetail;

// Qt's jar does the domain, path, expiry and secure matching, and refuses cookies for foreign domains; this gives
// access to its whole list.
class Jar final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::allCookies;
  using QNetworkCookieJar::setAllCookies;
};

std::vector<HttpCookie> converted(const QList<QNetworkCookie>& cookies) {
  std::vector<HttpCookie> out;
  out.reserve(static_cast<std::size_t>(cookies.size()));
  for (const auto& c : cookies) out.push_back(fromQNetworkCookie(c));
  return out;
}

// The storage's lock is held around every call (UrlCookieStorage).
class QtCookieJar final : public CookieJar {
 public:
  // Goes into the jar directly, without the check against a URL that setCookiesFromUrl makes. A
  // cookie that has already expired only removes the stored one, as insertCookie doesn't add it.
  void setCookie(const HttpCookie& cookie) override {
    const QNetworkCookie q = toQNetworkCookie(cookie);
    // insertCookie keeps one cookie per name, domain and path.
    jar_.deleteCookie(q);
    jar_.insertCookie(q);
  }
  // Parses all fields into one list, in order, so the later of two cookies with the same name,
  // domain and path wins.
  void setCookiesFromResponse(const std::vector<QByteArray>& fields, const QUrl& url) override {
    QList<QNetworkCookie> cookies;
    for (const QByteArray& field : fields) cookies += QNetworkCookie::parseCookies(field);
    if (!cookies.isEmpty()) jar_.setCookiesFromUrl(cookies, url);
  }
  // The raw list may still hold cookies that expired after they were stored; cookiesForUrl leaves
  // those out.
  std::vector<HttpCookie> cookies() const override { return converted(jar_.allCookies()); }
  std::vector<HttpCookie> cookiesForUrl(const QUrl& url) const override { return converted(jar_.cookiesForUrl(url)); }
  void removeAll() override { jar_.setAllCookies({}); }

 private:
  Jar jar_;
};

NetworkReachabilityState stateOf(QNetworkInformation::Reachability r) {
  switch (r) {
    case QNetworkInformation::Reachability::Unknown: return NetworkReachabilityState::unknown;
    case QNetworkInformation::Reachability::Disconnected: return NetworkReachabilityState::disconnected;
    case QNetworkInformation::Reachability::Local: return NetworkReachabilityState::local;
    case QNetworkInformation::Reachability::Site: return NetworkReachabilityState::site;
    case QNetworkInformation::Reachability::Online: return NetworkReachabilityState::online;
  }
  // Reached only by a value outside the enumerators above. Without a default case, the compiler
  // can warn when Qt adds one.
  return NetworkReachabilityState::unknown;
}

// With false, a backend is chosen for its ability to report reachability. The platform's default
// one may lack it, and the state then reads as unknown.
bool loadReachability(bool defaultBackend) {
  return defaultBackend ? QNetworkInformation::loadDefaultBackend()
                        : QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
}

std::optional<NetworkReachabilityState> reachability() {
  QNetworkInformation* info = QNetworkInformation::instance();
  // Qt has no instance until a backend was loaded, so none here differs from a loaded backend that
  // reports unknown.
  if (!info) return std::nullopt;
  return stateOf(info->reachability());
}

QMetaObject::Connection onReachabilityChanged(QObject* context, std::function<void(NetworkReachabilityState)> changed) {
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info) return {};
  // Reports changes only; the present state has to be read through reachability(). The connection
  // owns `changed` and ends when the context or Qt's instance is destroyed.
  return QObject::connect(info, &QNetworkInformation::reachabilityChanged, context ? context : info,
                          [changed = std::move(changed)](QNetworkInformation::Reachability r) { changed(stateOf(r)); });
}

// Filled by position, so the entries must keep the order of the struct's fields. Swapping two of
// the same type, such as applySharedCacheSettings and removeAllCachedResponses, would still
// compile and call the wrong function.
const NetworkTransport kTransport{
    NetworkTransport::kVersion,
    &startNetworkLoad,
    &makeSocketTask,
    &platform::urldetail::liveSocketCount,
    [] { return std::unique_ptr<CookieJar>(std::make_unique<QtCookieJar>()); },
    &applySharedCacheSettings,
    &removeCachedResponse,
    &removeAllCachedResponses,
    &loadReachability,
    &reachability,
    &onReachabilityChanged,
};

}  // namespace

// C linkage keeps the name unmangled and default visibility exports it, so it can be found under
// the string the loading side passes. The table is static: callers don't own it, and it's valid
// only while this module stays mapped.
extern "C" __attribute__((visibility("default"))) const platform::NetworkTransport* orvek_net_module() {
  return &kTransport;
}
