/*
 * Decides whether a URL request belongs to the fixture backend and carries such a request from
 * start to stop. The registered protocol asks claims and then makes a handler; startLoading stores
 * the request and its client and passes the handler to the backend's router, which answers through
 * the delivery methods. Those methods learn of a stop through an atomic flag, while mutex_ guards
 * the client, timer and conversation ID. Deferred deliveries carry a weak reference and resolve it
 * when they run, so a pending one does not keep a finished request alive.
 */
#include "App/Fixtures/UITestFixtureURLProtocol.h"

#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

// Holds the backend weakly, so a registered protocol does not prolong its life. Both calls lock
// the pointer afresh, because the backend can go away between the claim and the making of the
// handler.
class FixtureHostsProtocol final : public platform::UrlProtocol {
 public:
  explicit FixtureHostsProtocol(std::weak_ptr<FixtureBackend> backend) : backend_(std::move(backend)) {}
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

std::shared_ptr<platform::UrlProtocol> fixtureHostsProtocol(std::weak_ptr<FixtureBackend> backend) {
  return std::make_shared<FixtureHostsProtocol>(std::move(backend));
}

bool UITestFixtureURLProtocol::claims(const FixtureEnv& env, const platform::UrlRequest& request) {
  if (!request.url.isValid()) return false;
  const std::string host = request.url.host(QUrl::FullyEncoded).toStdString();
  if (host.empty()) return false;
  if (env.knownHosts().contains(host) || host == kFixtureFeedbackHost) return true;
  // The leading dot ties the match to a label boundary: if the domain were vm.test, a.vm.test
  // would give the name "a", but avm.test would not match. An empty or unknown name does not end
  // the test; the host still reaches the terminal check below.
  const std::string domainEnding = "." + std::string(kFixtureVMDomain);
  if (host.ends_with(domainEnding)) {
    const auto name = host.substr(0, host.size() - domainEnding.size());
    if (!name.empty() && UITestFixtureData::isCreatedVM(env, name)) return true;
  }
  return terminalHostVMName(env, host).has_value();
}

UITestFixtureURLProtocol::UITestFixtureURLProtocol(std::shared_ptr<FixtureBackend> backend)
    : backend_(std::move(backend)) {}

void UITestFixtureURLProtocol::startLoading(const platform::UrlRequest& request,
                                            std::shared_ptr<platform::UrlProtocolClient> client) {
  {
    std::lock_guard guard(mutex_);
    request_ = request;
    client_ = std::move(client);
  }
  // Runs after the guard is released, since routing may call client() on this thread and mutex_ is
  // not recursive. shared_from_this needs the object to be owned by a shared_ptr, as makeHandler
  // arranges.
  backend_->route(shared_from_this());
}

void UITestFixtureURLProtocol::stopLoading() {
  // Set before the cleanup, so a delivery that runs meanwhile already finds the request stopped.
  stopped_.store(true);
  std::optional<platform::TimerHandle> timer;
  std::optional<std::string> conversationID;
  {
    std::lock_guard guard(mutex_);
    // Taking the timer out leaves none behind, so a repeated stop does not cancel it twice. The
    // cancel and the registry erase then run without mutex_, which keeps the two locks from being
    // nested here.
    timer = std::exchange(sseTimer_, std::nullopt);
    conversationID = sseConversationID_;
  }
  if (timer) timer->cancel();
  if (conversationID) {
    auto& registry = backend_->streams();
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

// Also returns false before startLoading has stored a client. The client is called through a local
// copy of the pointer, with mutex_ free, so it may call back into this object.
bool UITestFixtureURLProtocol::deliverIfLive(const QByteArray& bytes) {
  if (stopped()) return false;
  auto target = client();
  if (!target || target->isStopped()) return false;
  target->didLoadData(bytes);
  return true;
}

void UITestFixtureURLProtocol::deliverNow(const QByteArray& bytes) { deliverIfLive(bytes); }

void UITestFixtureURLProtocol::pushFrame(QByteArray bytes, WeakRef<UITestFixtureURLProtocol> ref) {
  const auto target = ref.load();
  if (!target) return;
  // The task captures the weak reference, not target, and checks again when it runs: the request
  // may stop or vanish while the frame waits in the queue.
  target->backend().scheduler().post(eventQueue(), [bytes = std::move(bytes), ref = std::move(ref)] {
    if (auto proto = ref.load()) proto->deliverIfLive(bytes);
  });
}

void UITestFixtureURLProtocol::pushFrames(const QByteArray& first, std::optional<QByteArray> second,
                                          WeakRef<UITestFixtureURLProtocol> ref) {
  const auto target = ref.load();
  if (!target) return;
  // The first frame goes out on the caller's thread at once. The second follows 0.15 seconds later
  // and is checked for liveness separately.
  target->deliverIfLive(first);
  if (!second) return;
  target->backend().scheduler().schedule(platform::seconds(0.15), eventQueue(),
                                         [bytes = std::move(*second), ref = std::move(ref)] {
                                           if (auto proto = ref.load()) proto->deliverIfLive(bytes);
                                         });
}

void UITestFixtureURLProtocol::withLiveRequest(const WeakRef<UITestFixtureURLProtocol>& ref,
                                               const std::function<void(UITestFixtureURLProtocol&)>& action) {
  // The strong pointer keeps the request alive until the action returns, even if its last other
  // owner lets go meanwhile.
  auto proto = ref.load();
  if (proto && !proto->stopped()) action(*proto);
}

platform::Executor& UITestFixtureURLProtocol::eventQueue() {
  // Deliveries are short hand-offs to the request's client, which may be called from any thread; the main queue is
  // serial and is what tests drive through the virtual scheduler.
  return platform::mainExecutor();
}

}  // namespace orvek
