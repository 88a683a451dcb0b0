#pragma once

// In-process protocol handlers: answer requests without the network.
//
// A UrlProtocol claims requests (for example by host) and makes one UrlProtocolHandler per claimed request. The
// handler answers through its UrlProtocolClient: a response head, data in pieces, then completion or failure; or
// nothing at all until the request is stopped (cancel, timeout, session invalidation). stopLoading() runs once when
// the request ends for any reason, so a handler releases its timers and registrations there.
//
// Every UrlSession offers each request first to the protocols of its configuration (in order), then to the
// process-wide registered ones (the latest registration first); a request that none claims goes to the network.
//
//   auto fixture = platform::UrlProtocol::make(
//       [](const platform::UrlRequest& r) { return r.url.host() == "fixture.invalid"; },
//       [](const platform::UrlRequest& r, std::shared_ptr<platform::UrlProtocolClient> client) {
//         client->didReceiveResponse(platform::UrlResponse::http(r.url, 200));
//         client->didLoadData("{}");
//         client->didFinishLoading();
//       });
//   platform::UrlProtocolRegistry::registerProtocol(fixture);
//
// Threading: startLoading and stopLoading run on the executor of the task (the thread that created it). The client
// may be called from any thread; its calls reach the task in call order, always asynchronously (never inside the
// call). Calls after the request was stopped or completed are dropped, and isStopped() tells deferred work so.

#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class UrlProtocolClient {
 public:
  virtual ~UrlProtocolClient() = default;
  virtual void didReceiveResponse(UrlResponse response) = 0;
  virtual void didLoadData(QByteArray data) = 0;
  virtual void didFinishLoading() = 0;
  virtual void didFail(UrlError error) = 0;
  // True once the request has been stopped or has completed; deliveries are then dropped.
  virtual bool isStopped() const = 0;
};

class UrlProtocolHandler {
 public:
  virtual ~UrlProtocolHandler() = default;
  // Starts answering `request`. Called once, on the task's executor.
  virtual void startLoading(const UrlRequest& request, std::shared_ptr<UrlProtocolClient> client) = 0;
  // The request ended: the handler completed or failed it, or it was stopped (cancel, timeout, invalidation).
  // Called once, on the task's executor; deliveries after it are dropped.
  virtual void stopLoading() {}
};

class UrlProtocol {
 public:
  using Claims = std::function<bool(const UrlRequest&)>;
  using Start = std::function<void(const UrlRequest&, std::shared_ptr<UrlProtocolClient>)>;
  using Stop = std::function<void()>;

  virtual ~UrlProtocol() = default;
  // Whether this protocol answers the request. Called on the task's executor; must not block.
  virtual bool canHandle(const UrlRequest& request) const = 0;
  // A new handler for one claimed request.
  virtual std::shared_ptr<UrlProtocolHandler> makeHandler() const = 0;

  // A protocol from functions: `start` answers each claimed request; `stop` (optional) runs when one ends.
  static std::shared_ptr<UrlProtocol> make(Claims claims, Start start, Stop stop = {});
};

class UrlProtocolRegistry {
 public:
  // Adds a protocol for every session of the process; later registrations are consulted first.
  static void registerProtocol(std::shared_ptr<UrlProtocol> protocol);
  static void unregisterProtocol(const std::shared_ptr<UrlProtocol>& protocol);
  static std::vector<std::shared_ptr<UrlProtocol>> registeredProtocols();

  // The protocol that answers the request: the first of `configured` that claims it, else the latest registered one
  // that does; null when the request goes to the network.
  static std::shared_ptr<UrlProtocol> protocolFor(const UrlRequest& request,
                                                  const std::vector<std::shared_ptr<UrlProtocol>>& configured);
};

// Registers a protocol for the lifetime of this object (tests).
class ScopedUrlProtocolRegistration {
 public:
  explicit ScopedUrlProtocolRegistration(std::shared_ptr<UrlProtocol> protocol) : protocol_(std::move(protocol)) {
    UrlProtocolRegistry::registerProtocol(protocol_);
  }
  ~ScopedUrlProtocolRegistration() { UrlProtocolRegistry::unregisterProtocol(protocol_); }
  ScopedUrlProtocolRegistration(const ScopedUrlProtocolRegistration&) = delete;
  ScopedUrlProtocolRegistration& operator=(const ScopedUrlProtocolRegistration&) = delete;

 private:
  std::shared_ptr<UrlProtocol> protocol_;
};

}  // namespace platform
