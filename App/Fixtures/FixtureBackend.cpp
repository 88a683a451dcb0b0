/*
 * Builds a backend in two stages and then guards the state that its requests share. Construction
 * sets up the env and the terminal sessions; make() then attaches the protocol and the token
 * guard, which need a pointer to the finished object. Failure counters and stream pushers sit
 * behind separate locks, so neither kind of call waits for the other.
 */
#include "App/Fixtures/FixtureBackend.h"

#include <utility>

#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"

namespace orvek {

// env_ is built from app_, and the failure object keeps the address of env_, so the members must
// stay declared in this order.
FixtureBackend::FixtureBackend(Token, platform::AppContext app, const Routing& routing)
    : app_(std::move(app)),
      routing_(routing),
      env_(app_),
      emptyConversationLoadFailure_(env_),
      terminalSessions_(std::make_shared<FixtureTerminalSessions>(app_.standardDefaults())) {}

std::shared_ptr<FixtureBackend> FixtureBackend::make(platform::AppContext app, const Routing& routing) {
  auto backend = std::make_shared<FixtureBackend>(Token{}, std::move(app), routing);
  // The makers take a weak_ptr, which exists only once make_shared has returned, so this can't
  // move into the constructor. A strong pointer kept by the protocol would form a cycle with
  // protocol_.
  backend->protocol_ = routing.makeProtocol(backend);
  backend->tokenGuard_ = routing.makeTokenGuard(backend);
  return backend;
}

bool FixtureBackend::shouldFailVMListOnce() {
  if (!defaults().boolForKey("UITest.FailVMListOnce")) return false;
  std::lock_guard lock(failuresLock_);
  // exchange returns the old value: false on the first call, so that one fails, and true
  // afterwards. Calls made while the switch is off return earlier and don't use up the failure.
  return !std::exchange(vmListFailed_, true);
}

bool FixtureBackend::consumeWebSessionFailure() {
  std::lock_guard lock(failuresLock_);
  // The setting is read once, so later changes to it have no effect. With 2 the calls give true,
  // true, false; zero or a negative number gives false at once.
  if (!webSessionFailuresLeft_) webSessionFailuresLeft_ = defaults().integerForKey("UITest.WebSessionFailures");
  if (*webSessionFailuresLeft_ <= 0) return false;
  --*webSessionFailuresLeft_;
  return true;
}

void FixtureBackend::setStreamPusher(const std::string& vmName, fixture::StreamPusher pusher) {
  std::lock_guard guard(pusherLock_);
  pushers_[vmName] = std::move(pusher);
}

fixture::StreamPusher FixtureBackend::streamPusher(const std::string& vmName) const {
  // Returns a copy, so the caller pushes without holding the lock. It must test for an empty
  // function first, because calling one throws.
  std::lock_guard guard(pusherLock_);
  const auto it = pushers_.find(vmName);
  return it == pushers_.end() ? fixture::StreamPusher() : it->second;
}

void FixtureBackend::setAlphaStreamPusher(fixture::StreamPusher pusher) {
  setStreamPusher(env_.alphaVMName(), std::move(pusher));
}

fixture::StreamPusher FixtureBackend::alphaStreamPusher() const { return streamPusher(env_.alphaVMName()); }

std::optional<std::pair<std::shared_ptr<UITestFixtureURLProtocol>, std::int64_t>> FixtureStreamRegistry::claim(
    std::string_view conversationID) {
  std::lock_guard guard(lock);
  auto it = byConv.find(conversationID);
  if (it == byConv.end()) return std::nullopt;
  auto proto = it->second.proto.load();
  if (!proto) return std::nullopt;
  // Reading and raising the counter under one lock keeps numbers from repeating: an entry at 0
  // hands out 0 and stores 1. A request that is gone returns above, leaving its number unused.
  const auto n = it->second.nextSeq;
  it->second.nextSeq = n + 1;
  return std::make_pair(std::move(proto), n);
}

bool FixtureEmptyConversationLoadFailure::shouldFail(std::string_view conversationID) {
  if (conversationID != fixtureEmptyConversationID(*env_)) return false;
  if (!env_->flag("UITest.EmptyConversationLoadFailsOnce")) return false;
  std::lock_guard guard(lock_);
  if (hasFailed_) return false;
  hasFailed_ = true;
  return true;
}

void FixtureEmptyConversationLoadFailure::resetForTesting() {
  std::lock_guard guard(lock_);
  hasFailed_ = false;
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
