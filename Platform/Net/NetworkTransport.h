#pragma once

// The network transport: everything of the URL sessions that speaks to the network through Qt Network (the data
// tasks' HTTP exchanges, WebSockets, the cookie jar, the shared HTTP cache, the system's reachability). It lives in a
// module of its own, loaded with its first use, so that a launch maps neither Qt Network nor the Kerberos and proxy
// libraries behind it before the first window paints. The types here name none of Qt Network's.
//
// The module is lib/orvek/liborvek-net.so beside the program's folder, found from the program's own location alone
// (never from the environment or anything outside input names). A program that links the module's code itself (the
// test programs) uses that code instead.
//
//   std::string error;
//   if (const NetworkTransport* transport = networkTransport(&error)) transport->startLoad(owner);

#include "Platform/Net/HttpCookie.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"

#include <QtCore/QByteArray>
#include <QtCore/QMetaObject>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QUrl;

namespace platform {

class Executor;
class UrlCookieStorage;
class WebSocketTask;
class WebSocketTaskDelegate;
struct UrlSessionConfiguration;
struct UrlSessionRegistry;

namespace urldetail {

// A data task as the network exchange that answers it sees it. Every call is on the task's executor.
class NetworkLoadOwner {
 public:
  virtual ~NetworkLoadOwner() = default;
  // The request on the wire; the exchange replaces it as it follows a redirect.
  virtual const UrlRequest& currentRequest() const = 0;
  virtual void setCurrentRequest(UrlRequest request) = 0;
  // False once the task completed or its cancellation was asked for.
  virtual bool accepting() const = 0;
  virtual bool responseDelivered() const = 0;
  // Whether the task follows redirects (its session's and its request's choice together).
  virtual bool followsRedirects() const = 0;
  // Null: no cookies are sent or stored.
  virtual UrlCookieStorage* cookies() const = 0;
  // Something happened on the wire (the task's time-out counts from the last of these).
  virtual void touch() = 0;
  virtual void deliverResponse(UrlResponse response) = 0;
  virtual void deliverData(const QByteArray& data) = 0;
  virtual void deliverSentBodyData(std::int64_t sent, std::int64_t total) = 0;
  virtual void complete(std::optional<UrlError> error) = 0;
};

// One running exchange; destroying it stops the transfer, and nothing more reaches its owner.
class NetworkLoad {
 public:
  virtual ~NetworkLoad() = default;
};

// The cookies of one storage.
class CookieJar {
 public:
  virtual ~CookieJar() = default;
  virtual void setCookie(const HttpCookie& cookie) = 0;
  // The "Set-Cookie" fields of an answer from `url` (domain and path default from the URL; foreign domains refused).
  virtual void setCookiesFromResponse(const std::vector<QByteArray>& setCookieFields, const QUrl& url) = 0;
  virtual std::vector<HttpCookie> cookies() const = 0;
  virtual std::vector<HttpCookie> cookiesForUrl(const QUrl& url) const = 0;
  virtual void removeAll() = 0;
};

}  // namespace urldetail

// How reachable the network is, as the system tells (unknown where it tells nothing).
enum class NetworkReachabilityState { unknown, disconnected, local, site, online };

struct NetworkTransport {
  // Bumped whenever the functions below change, so a module of another build is refused instead of called.
  static constexpr int kVersion = 1;
  int version = kVersion;

  // Sends the owner's current request (an http or https URL with a host) and answers it through the owner, following
  // redirects as the owner allows; the owner completes once, unless the exchange is destroyed first.
  std::unique_ptr<urldetail::NetworkLoad> (*startLoad)(urldetail::NetworkLoadOwner& owner) = nullptr;
  // A suspended WebSocket task on `executor` (see WebSocketTask.h).
  std::shared_ptr<WebSocketTask> (*webSocketTask)(UrlRequest request, std::shared_ptr<WebSocketTaskDelegate> delegate,
                                                  const UrlSessionConfiguration& configuration,
                                                  std::shared_ptr<UrlSessionRegistry> registry,
                                                  Executor& executor) = nullptr;
  // The WebSockets of tasks in this process that still exist.
  int (*liveSocketCount)() = nullptr;
  std::unique_ptr<urldetail::CookieJar> (*makeCookieJar)() = nullptr;
  // The shared HTTP cache of the main thread's requests (UrlCache): its settings applied again to the main thread's
  // network access manager, if one was made. Main thread only.
  void (*applySharedCache)() = nullptr;
  void (*removeCachedResponse)(const QUrl& url) = nullptr;
  void (*removeAllCachedResponses)() = nullptr;
  // Loads the system's reachability backend (the default one, or one that tells reachability); false when there is
  // none. Main thread.
  bool (*loadReachability)(bool defaultBackend) = nullptr;
  // None while no backend is loaded.
  std::optional<NetworkReachabilityState> (*reachability)() = nullptr;
  // Calls `changed` on `context`'s thread (the backend's own, the main thread, when `context` is null) with each new
  // state; no connection while no backend is loaded.
  QMetaObject::Connection (*onReachabilityChanged)(QObject* context,
                                                  std::function<void(NetworkReachabilityState)> changed) = nullptr;
};

// The module, loaded on the first call (any thread); null when it cannot be loaded, with the reason in `error`.
// Later calls give the same answer without trying again.
const NetworkTransport* networkTransport(std::string* error = nullptr);
// The module when it is loaded already, else null; never loads it.
const NetworkTransport* loadedNetworkTransport();

// Stands in for the module while it lives (a test's fake, or null: the module cannot be loaded, for `why`); the
// previous answer comes back as it ends. Not to be nested across threads.
class ScopedNetworkTransport {
 public:
  explicit ScopedNetworkTransport(const NetworkTransport* transport, std::string why = "replaced for a test");
  ~ScopedNetworkTransport();
  ScopedNetworkTransport(const ScopedNetworkTransport&) = delete;
  ScopedNetworkTransport& operator=(const ScopedNetworkTransport&) = delete;

 private:
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

// The system's reachability, through the module (loaded by the first of these). loadNetworkReachability is false
// when the module or a backend is missing; networkReachability() is none and onNetworkReachabilityChanged gives no
// connection while no backend is loaded.
bool loadNetworkReachability(bool defaultBackend);
std::optional<NetworkReachabilityState> networkReachability();
QMetaObject::Connection onNetworkReachabilityChanged(QObject* context,
                                                    std::function<void(NetworkReachabilityState)> changed);

}  // namespace platform
