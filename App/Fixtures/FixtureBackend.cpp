#include "App/Fixtures/FixtureBackend.h"

#include "App/Fixtures/FixtureRouter.h"

#include <utility>

#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

class FixtureProtocolClass final : public platform::UrlProtocol {
 public:
  explicit FixtureProtocolClass(std::weak_ptr<FixtureBackend> backend) : backend_(std::move(backend)) {}
  bool canHandle(const platform::UrlRequest& request) const override {
    const auto backend = backend_.lock();
    return backend && UITestFixtureURLProtocol::claims(backend->env(), request);
  }
  std::shared_ptr<platform::UrlProtocolHandler> makeHandler() const override {
    auto backend = backend_.lock();
    if (!backend) return nullptr;  // the request fails as unknown
    return std::make_shared<UITestFixtureURLProtocol>(std::move(backend));
  }

 private:
  std::weak_ptr<FixtureBackend> backend_;
};

}  // namespace

FixtureBackend::FixtureBackend(Token, platform::AppContext app)
    : app_(std::move(app)),
      env_(app_),
      emptyConversationLoadFailure_(env_),
      terminalSessions_(std::make_shared<FixtureTerminalSessions>(app_.standardDefaults())) {}

std::shared_ptr<FixtureBackend> FixtureBackend::make(platform::AppContext app) {
  auto backend = std::make_shared<FixtureBackend>(Token{}, std::move(app));
  backend->protocol_ = std::make_shared<FixtureProtocolClass>(backend);
  backend->tokenGuard_ = fixtureTokenGuardProtocol(backend);
  return backend;
}

bool FixtureBackend::shouldFailVMListOnce() {
  if (!defaults().boolForKey("UITest.FailVMListOnce")) return false;
  std::lock_guard lock(failuresLock_);
  return !std::exchange(vmListFailed_, true);
}

bool FixtureBackend::consumeWebSessionFailure() {
  std::lock_guard lock(failuresLock_);
  if (!webSessionFailuresLeft_) webSessionFailuresLeft_ = defaults().integerForKey("UITest.WebSessionFailures");
  if (*webSessionFailuresLeft_ <= 0) return false;
  --*webSessionFailuresLeft_;
  return true;
}

void FixtureBackend::setAlphaStreamPusher(fixture::StreamPusher pusher) {
  std::lock_guard guard(pusherLock_);
  alphaPusher_ = std::move(pusher);
}

fixture::StreamPusher FixtureBackend::alphaStreamPusher() const {
  std::lock_guard guard(pusherLock_);
  return alphaPusher_;
}

platform::UrlSessionConfiguration fixtureSessionConfiguration(const FixtureBackend& backend) {
  auto configuration = platform::UrlSessionConfiguration::ephemeral();
  configuration.protocols.insert(configuration.protocols.begin(), {backend.protocol(), backend.tokenGuard()});
  return configuration;
}

void registerFixtureProtocols(const FixtureBackend& backend) {
  platform::UrlProtocolRegistry::registerProtocol(backend.protocol());
  // Requests that carry the fixture token to other hosts leave without it.
  platform::UrlProtocolRegistry::registerProtocol(backend.tokenGuard());
  static const platform::Logger log("fixture");
  log.info("[UITestFixtureURLProtocol] registered");
}

}  // namespace orvek
