#pragma once

// One fixture backend: the services its answers run on (the clock and timers, the settings that hold the fixture
// switches) and the state the router keeps between requests (the open conversation streams, the alpha VM's event
// stream, the one-time failures, the terminal sessions of the fake shell).
//
// The fixture set-up makes one from the app's context with the router (makeFixtureBackend, FixtureRouter.h) and hands
// it to what answers through it: the URL protocol of the fixture hosts (protocol()), the sessions that put that
// protocol first (fixtureSessionConfiguration) and every request object the protocol makes. A test makes its own on
// a context of its own:
//
//   auto backend = orvek::makeFixtureBackend(platform::AppContext({.scheduler = &clock, .standardDefaults = &defaults}));
//   auto proto = std::make_shared<orvek::UITestFixtureURLProtocol>(backend);
//
// Request objects keep the backend alive while they run; the protocol holds it only weakly, so a backend that its
// owner dropped claims nothing.

#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureTerminalBackend.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Net/UrlProtocolRegistry.h"
#include "Platform/Net/UrlSession.h"

namespace orvek {

class UITestFixtureURLProtocol;

namespace fixture {

// A VM's open event stream as a push function (kept by the backend, FixtureBackend::streamPusher).
using StreamPusher = std::function<void(const QByteArray& frame)>;

}  // namespace fixture

// Conversation id -> the request that carries that conversation's event stream.
struct FixtureStreamRegistry {
  struct Entry {
    WeakRef<UITestFixtureURLProtocol> proto;
    std::int64_t nextSeq = 0;
  };
  std::map<std::string, Entry, std::less<>> byConv;
  std::mutex lock;
  // fixture-router: the open stream of a conversation and the next number of its counter, which it then raises.
  std::optional<std::pair<std::shared_ptr<UITestFixtureURLProtocol>, std::int64_t>> claim(
      std::string_view conversationID);
};

// The one-time injected load failure of the empty conversation ("UITest.EmptyConversationLoadFailsOnce").
// Its switch is read from the given settings at every call.
class FixtureEmptyConversationLoadFailure {
 public:
  explicit FixtureEmptyConversationLoadFailure(const FixtureEnv& env) : env_(&env) {}
  bool shouldFail(std::string_view conversationID);
  void resetForTesting();

 private:
  const FixtureEnv* env_;
  std::mutex lock_;
  bool hasFailed_ = false;
};

class FixtureBackend : public std::enable_shared_from_this<FixtureBackend> {
 public:
  using StreamRegistry = FixtureStreamRegistry;
  using EmptyConversationLoadFailure = FixtureEmptyConversationLoadFailure;

  // What answers the backend's requests, filled in by the router (makeFixtureBackend): the route of a claimed
  // request, and the makers of the protocol of the fixture hosts and of the token guard.
  struct Routing {
    void (*route)(const std::shared_ptr<UITestFixtureURLProtocol>& proto) = nullptr;
    std::shared_ptr<platform::UrlProtocol> (*makeProtocol)(std::weak_ptr<FixtureBackend> backend) = nullptr;
    std::shared_ptr<platform::UrlProtocol> (*makeTokenGuard)(std::weak_ptr<FixtureBackend> backend) = nullptr;
  };

  static std::shared_ptr<FixtureBackend> make(platform::AppContext app, const Routing& routing);

  const platform::AppContext& app() const { return app_; }
  platform::Scheduler& scheduler() const { return app_.scheduler(); }
  platform::UserDefaults& defaults() const { return app_.standardDefaults(); }
  // The switches, clock and start instants the canned data is built from.
  const FixtureEnv& env() const { return env_; }

  // Conversation id -> the request that carries that conversation's event stream.
  StreamRegistry& streams() { return streams_; }
  // The one-time injected load failure of the empty conversation.
  EmptyConversationLoadFailure& emptyConversationLoadFailure() { return emptyConversationLoadFailure_; }
  // True exactly once per backend while "UITest.FailVMListOnce" is on.
  bool shouldFailVMListOnce();
  // True for the first N calls, N = "UITest.WebSessionFailures" read on the first call.
  bool consumeWebSessionFailure();

  // The fixture terminal sessions of every VM, which the fake shell lists and the terminal host routes answer.
  const std::shared_ptr<FixtureTerminalSessions>& terminalSessions() const { return terminalSessions_; }

  // A VM's open event stream as a push function: the last stream of that VM opened, replaced by each new one. A
  // push to a stream that has stopped is dropped. Empty until a stream of the VM opens.
  void setStreamPusher(const std::string& vmName, fixture::StreamPusher pusher);
  fixture::StreamPusher streamPusher(const std::string& vmName) const;
  // The same for the alpha VM, on whose stream the scenarios push.
  void setAlphaStreamPusher(fixture::StreamPusher pusher);
  fixture::StreamPusher alphaStreamPusher() const;

  // Answers one claimed request through the protocol object's client.
  void route(const std::shared_ptr<UITestFixtureURLProtocol>& proto) const { routing_.route(proto); }

  // The URL protocol that claims the fixture hosts and answers them from this backend; one per backend.
  std::shared_ptr<platform::UrlProtocol> protocol() const { return protocol_; }
  // The protocol that strips this backend's token from requests to hosts that are not fixture hosts.
  std::shared_ptr<platform::UrlProtocol> tokenGuard() const { return tokenGuard_; }

 private:
  struct Token {};

 public:
  FixtureBackend(Token, platform::AppContext app, const Routing& routing);

 private:
  platform::AppContext app_;
  Routing routing_;
  FixtureEnv env_;
  StreamRegistry streams_;
  EmptyConversationLoadFailure emptyConversationLoadFailure_;
  std::shared_ptr<FixtureTerminalSessions> terminalSessions_;
  std::mutex failuresLock_;
  bool vmListFailed_ = false;
  std::optional<std::int64_t> webSessionFailuresLeft_;
  mutable std::mutex pusherLock_;
  std::map<std::string, fixture::StreamPusher> pushers_;  // by VM name
  std::shared_ptr<platform::UrlProtocol> protocol_;
  std::shared_ptr<platform::UrlProtocol> tokenGuard_;
};

// A new ephemeral configuration with the backend's protocol and the token guard ahead of the protocols it already
// lists.
platform::UrlSessionConfiguration fixtureSessionConfiguration(const FixtureBackend& backend);
// Registers the backend's protocol and the token guard for every session of the process.
void registerFixtureProtocols(const FixtureBackend& backend);

}  // namespace orvek
