#include "App/Fixtures/UITestFixtureURLProtocol.h"

#include "App/Fixtures/FixtureRouter.h"

#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

const platform::Logger& fixtureLog() {
  static const platform::Logger log("fixture");
  return log;
}

class FixtureProtocolClass final : public platform::UrlProtocol {
 public:
  bool canHandle(const platform::UrlRequest& request) const override {
    return UITestFixtureURLProtocol::claims(request);
  }
  std::shared_ptr<platform::UrlProtocolHandler> makeHandler() const override {
    return std::make_shared<UITestFixtureURLProtocol>();
  }
};

}  // namespace

bool UITestFixtureURLProtocol::claims(const platform::UrlRequest& request) {
  if (!request.url.isValid()) return false;
  const std::string host = request.url.host(QUrl::FullyEncoded).toStdString();
  if (host.empty()) return false;
  if (fixtureKnownHosts().contains(host)) return true;
  const std::string domainEnding = "." + std::string(kFixtureVMDomain);
  if (host.ends_with(domainEnding)) {
    const auto name = host.substr(0, host.size() - domainEnding.size());
    if (!name.empty() && UITestFixtureData::isCreatedVM(name)) return true;
  }
  return terminalHostVMName(host).has_value();
}

std::shared_ptr<platform::UrlProtocol> UITestFixtureURLProtocol::protocolClass() {
  static const std::shared_ptr<platform::UrlProtocol> protocol = std::make_shared<FixtureProtocolClass>();
  return protocol;
}

void UITestFixtureURLProtocol::registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::UrlProtocolRegistry::registerProtocol(protocolClass());
    // fixture-router: requests that carry the fixture token to other hosts leave without it.
    platform::UrlProtocolRegistry::registerProtocol(fixtureTokenGuardProtocol());
    fixtureLog().info("[UITestFixtureURLProtocol] registered");
  });
}

void UITestFixtureURLProtocol::startLoading(const platform::UrlRequest& request,
                                            std::shared_ptr<platform::UrlProtocolClient> client) {
  {
    std::lock_guard guard(mutex_);
    request_ = request;
    client_ = std::move(client);
  }
  routeFixtureRequest(shared_from_this());
}

void UITestFixtureURLProtocol::stopLoading() {
  stopped_.store(true);
  std::optional<platform::TimerHandle> timer;
  std::optional<std::string> conversationID;
  {
    std::lock_guard guard(mutex_);
    timer = std::exchange(sseTimer_, std::nullopt);
    conversationID = sseConversationID_;
  }
  if (timer) timer->cancel();
  if (conversationID) {
    auto& registry = StreamRegistry::shared();
    std::lock_guard guard(registry.lock);
    registry.byConv.erase(*conversationID);
  }
}

std::shared_ptr<platform::UrlProtocolClient> UITestFixtureURLProtocol::client() const {
  std::lock_guard guard(mutex_);
  return client_;
}

void UITestFixtureURLProtocol::setSSETimer(platform::TimerHandle timer) {
  std::lock_guard guard(mutex_);
  sseTimer_ = std::move(timer);
}

void UITestFixtureURLProtocol::setSSEConversationID(std::string conversationID) {
  std::lock_guard guard(mutex_);
  sseConversationID_ = std::move(conversationID);
}

std::optional<std::string> UITestFixtureURLProtocol::sseConversationID() const {
  std::lock_guard guard(mutex_);
  return sseConversationID_;
}

bool UITestFixtureURLProtocol::deliverIfLive(const QByteArray& bytes) {
  if (stopped()) return false;
  auto target = client();
  if (!target || target->isStopped()) return false;
  target->didLoadData(bytes);
  return true;
}

void UITestFixtureURLProtocol::deliverNow(const QByteArray& bytes) { deliverIfLive(bytes); }

void UITestFixtureURLProtocol::pushFrame(QByteArray bytes, WeakRef<UITestFixtureURLProtocol> ref) {
  platform::Scheduler::shared().post(eventQueue(), [bytes = std::move(bytes), ref = std::move(ref)] {
    if (auto proto = ref.load()) proto->deliverIfLive(bytes);
  });
}

void UITestFixtureURLProtocol::pushFrames(const QByteArray& first, std::optional<QByteArray> second,
                                          WeakRef<UITestFixtureURLProtocol> ref) {
  if (auto proto = ref.load()) proto->deliverIfLive(first);
  if (!second) return;
  platform::Scheduler::shared().schedule(platform::seconds(0.15), eventQueue(),
                                         [bytes = std::move(*second), ref = std::move(ref)] {
                                           if (auto proto = ref.load()) proto->deliverIfLive(bytes);
                                         });
}

void UITestFixtureURLProtocol::withLiveRequest(const WeakRef<UITestFixtureURLProtocol>& ref,
                                               const std::function<void(UITestFixtureURLProtocol&)>& action) {
  auto proto = ref.load();
  if (proto && !proto->stopped()) action(*proto);
}

platform::Executor& UITestFixtureURLProtocol::eventQueue() {
  // Deliveries are short hand-offs to the request's client, which may be called from any thread; the main queue is
  // serial and is what tests drive through the virtual scheduler.
  return platform::mainExecutor();
}

UITestFixtureURLProtocol::StreamRegistry& UITestFixtureURLProtocol::StreamRegistry::shared() {
  static StreamRegistry registry;
  return registry;
}

UITestFixtureURLProtocol::EmptyConversationLoadFailure& UITestFixtureURLProtocol::EmptyConversationLoadFailure::shared() {
  static EmptyConversationLoadFailure instance;
  return instance;
}

bool UITestFixtureURLProtocol::EmptyConversationLoadFailure::shouldFail(std::string_view conversationID) {
  if (conversationID != fixtureEmptyConversationID()) return false;
  if (!platform::UserDefaults::standard().boolForKey("UITest.EmptyConversationLoadFailsOnce")) return false;
  std::lock_guard guard(lock_);
  if (hasFailed_) return false;
  hasFailed_ = true;
  return true;
}

void UITestFixtureURLProtocol::EmptyConversationLoadFailure::resetForTesting() {
  std::lock_guard guard(lock_);
  hasFailed_ = false;
}

platform::UrlSessionConfiguration fixtureSessionConfiguration() {
  auto configuration = platform::UrlSessionConfiguration::ephemeral();
  configuration.protocols.insert(configuration.protocols.begin(),
                                 {UITestFixtureURLProtocol::protocolClass(), fixtureTokenGuardProtocol()});
  return configuration;
}

}  // namespace orvek
