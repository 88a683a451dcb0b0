#pragma once

// The in-process fake backend's entry into URL loading: a protocol that claims requests to the fixture hosts and
// hands each one to the backend's router, and the delivery primitives through which deferred answers reach a request
// that may have been stopped meanwhile.
//
// One UITestFixtureURLProtocol object exists per claimed request, made by the protocol of a FixtureBackend
// (FixtureBackend.h) and answering from that backend. Deferred work holds it only through a WeakRef and checks
// `stopped` right before it delivers, so a stopped request receives nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureNames.h"
#include "Platform/Net/UrlProtocolRegistry.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Scheduler.h"

namespace platform {
class Executor;
}

namespace platform {
class UserDefaults;
}

namespace orvek {

namespace UITestFixtureData {
struct PostedMessage;
}
class FixtureEnv;

class UITestFixtureURLProtocol final : public platform::UrlProtocolHandler,
                                       public std::enable_shared_from_this<UITestFixtureURLProtocol> {
 public:
  // The host test: the service host, the canned VMs' hosts, created VMs' hosts and the fixture terminal hosts.
  // Scheme, path, method and headers are not looked at; comparisons are exact.
  static bool claims(const FixtureEnv& env, const platform::UrlRequest& request);

  // A request object answering from `backend`, which it keeps alive.
  explicit UITestFixtureURLProtocol(std::shared_ptr<FixtureBackend> backend);

  FixtureBackend& backend() const { return *backend_; }

  void startLoading(const platform::UrlRequest& request, std::shared_ptr<platform::UrlProtocolClient> client) override;
  // Marks the request stopped, cancels its heartbeat timer and drops its event-stream registration.
  void stopLoading() override;

  bool stopped() const { return stopped_.load(); }
  const platform::UrlRequest& request() const { return request_; }
  std::shared_ptr<platform::UrlProtocolClient> client() const;

  void setSSETimer(platform::TimerHandle timer);
  void setSSEConversationID(std::string conversationID);
  std::optional<std::string> sseConversationID() const;

  // Delivery primitives. The queue of deferred deliveries is the fixture event-stream queue (eventQueue()), run by
  // the request's backend's scheduler; a request that has already gone gets nothing queued.
  static void pushFrame(QByteArray bytes, WeakRef<UITestFixtureURLProtocol> ref);
  void deliverNow(const QByteArray& bytes);
  static void pushFrames(const QByteArray& first, std::optional<QByteArray> second,
                         WeakRef<UITestFixtureURLProtocol> ref);
  static void withLiveRequest(const WeakRef<UITestFixtureURLProtocol>& ref,
                              const std::function<void(UITestFixtureURLProtocol&)>& action);

  // The serial queue on which deferred fixture deliveries run.
  static platform::Executor& eventQueue();

  // ---- fixture-router: answers and event streams (FixtureResponses.cpp) ----
  // A JSON answer: the status, "Content-Type: application/json", the body as one block, then the end.
  void respond(int status, const QByteArray& body);
  // An answer with exactly the caller's headers.
  void respond(int status, const QByteArray& body, const platform::UrlHeaders& headers);
  // A text answer ("Content-Type: text/plain") of the UTF-8 text.
  void respondText(int status, std::string_view text);
  // The head, then the body only when there is one, then the end (redirects and answers with headers of their own).
  void respondRaw(int status, const platform::UrlHeaders& headers, const std::optional<QByteArray>& body);
  // Runs the action on this request after the network delay, unless it has stopped or gone by then.
  void afterNetworkDelay(std::function<void(UITestFixtureURLProtocol&)> action);
  // Fails the referenced request with a time-out, unless it has stopped or gone.
  static void failTimedOut(const WeakRef<UITestFixtureURLProtocol>& ref);
  // Opens the VM event stream of a VM: heartbeats at once and every five seconds; an alpha stream becomes the
  // alpha pusher.
  void startVMStream(const std::string& vmName);
  // Opens the event stream of a conversation: its record and state, the first five messages at once, the rest
  // 0.2 seconds later, then heartbeats from one second on; registers the stream for later pushes.
  void startConversationStream(const std::string& conversationID, const std::vector<boost::json::object>& messages);
  // ---- end fixture-router ----

  // ---- fixture-content: chat posts and form bodies ----
  // Answers a chat post on this request: a "/transcription " message is written to the run folder's transcription
  // file, answered 202 and posted (503 with "-UITestRecordingSendFails", and nothing posted); any other message is
  // answered 200. A posted message joins the conversation with its echo reply and is pushed onto the conversation's
  // open event stream, if there is one.
  void handleChatPost(const std::string& conversationID, const std::optional<QByteArray>& body);
  // The frames carry the conversation's state: a reply ends the turn, a held message keeps it running.
  void pushPostedMessage(const std::string& conversationID, const UITestFixtureData::PostedMessage& posted);
  // The conversation's record as it now stands (its queue, its model) on the open event stream of its VM.
  void pushConversationRecord(const std::string& conversationID);
  // Answers a cancel on this request: the conversation's turn ends, and its state goes out on its open streams.
  void handleCancel(const std::string& conversationID);
  // The conversation's live state as the agent's frames carry it.
  boost::json::object conversationState(const std::string& conversationID) const;
  std::optional<WeakRef<UITestFixtureURLProtocol>> conversationStream(const std::string& conversationID) const;
  // The open event stream of the VM whose agent this request addresses; empty for other hosts and before it opens.
  fixture::StreamPusher requestVMStream() const;
  // A form-encoded body as name -> value; the first value of a name wins, a bare name has the empty value.
  static std::map<std::string, std::string> formFields(const QByteArray& body);
  // ---- end fixture-content ----

 private:
  bool deliverIfLive(const QByteArray& bytes);

  std::shared_ptr<FixtureBackend> backend_;
  platform::UrlRequest request_{QUrl()};
  std::shared_ptr<platform::UrlProtocolClient> client_;
  mutable std::mutex mutex_;
  std::optional<platform::TimerHandle> sseTimer_;
  std::optional<std::string> sseConversationID_;
  std::atomic<bool> stopped_{false};
};

// The protocol that claims the fixture hosts (claims) for the backend and answers each claimed request with a new
// request object of this backend; it claims nothing once the backend is gone.
std::shared_ptr<platform::UrlProtocol> fixtureHostsProtocol(std::weak_ptr<FixtureBackend> backend);

}  // namespace orvek
