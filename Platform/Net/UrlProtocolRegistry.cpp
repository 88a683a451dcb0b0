/*
 * Keeps the process-wide list of protocols and chooses which one answers a request.
 * UrlProtocol::make() wraps plain functions in a FunctionProtocol, whose makeHandler() gives a
 * claimed request a FunctionHandler with its own copies of the start and stop functions. The list
 * is touched under one mutex, but canHandle() is called outside it.
 */
#include "Platform/Net/UrlProtocolRegistry.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<UrlProtocol>> protocols;  // latest first
};

Registry& registry() {
  static Registry r;  // thread-safe initialisation
  return r;
}

class FunctionHandler final : public UrlProtocolHandler {
 public:
  FunctionHandler(UrlProtocol::Start start, UrlProtocol::Stop stop) : start_(std::move(start)), stop_(std::move(stop)) {}
  void startLoading(const UrlRequest& request, std::shared_ptr<UrlProtocolClient> client) override {
    if (start_) start_(request, std::move(client));
  }
  void stopLoading() override {
    if (stop_) stop_();
  }

 private:
  UrlProtocol::Start start_;
  UrlProtocol::Stop stop_;
};

class FunctionProtocol final : public UrlProtocol {
 public:
  FunctionProtocol(Claims claims, Start start, Stop stop)
      : claims_(std::move(claims)), start_(std::move(start)), stop_(std::move(stop)) {}
  // An empty claims function claims nothing; calling it would throw std::bad_function_call.
  bool canHandle(const UrlRequest& request) const override { return claims_ && claims_(request); }
  std::shared_ptr<UrlProtocolHandler> makeHandler() const override {
    // Copied, not moved, because one protocol makes a handler for each claimed request; anything
    // the functions capture by pointer is shared between those requests.
    return std::make_shared<FunctionHandler>(start_, stop_);
  }

 private:
  Claims claims_;
  Start start_;
  Stop stop_;
};

}  // namespace

std::shared_ptr<UrlProtocol> UrlProtocol::make(Claims claims, Start start, Stop stop) {
  return std::make_shared<FunctionProtocol>(std::move(claims), std::move(start), std::move(stop));
}

void UrlProtocolRegistry::registerProtocol(std::shared_ptr<UrlProtocol> protocol) {
  if (!protocol) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Registering A and then B leaves the order B, A, so protocolFor() asks B first.
  r.protocols.insert(r.protocols.begin(), std::move(protocol));
}

void UrlProtocolRegistry::unregisterProtocol(const std::shared_ptr<UrlProtocol>& protocol) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Drops every entry of this pointer, so one call undoes repeated registrations; an unknown or
  // null pointer changes nothing.
  r.protocols.erase(std::remove(r.protocols.begin(), r.protocols.end(), protocol), r.protocols.end());
}

std::vector<std::shared_ptr<UrlProtocol>> UrlProtocolRegistry::registeredProtocols() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.protocols;
}

std::shared_ptr<UrlProtocol> UrlProtocolRegistry::protocolFor(
    const UrlRequest& request, const std::vector<std::shared_ptr<UrlProtocol>>& configured) {
  for (const auto& p : configured) {
    if (p && p->canHandle(request)) return p;
  }
  // Copied out so that a protocol's canHandle may itself register or unregister without deadlock.
  for (const auto& p : registeredProtocols()) {
    // Needs no null test, unlike the configured list: registerProtocol() refuses null.
    if (p->canHandle(request)) return p;
  }
  return nullptr;
}

}  // namespace platform
