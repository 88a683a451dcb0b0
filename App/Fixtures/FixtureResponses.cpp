/*
 * Delivers canned answers to a request's client, either whole or as event streams. A whole answer
 * sends the response, the body if there is one and the finish in one go. A stream sends its head
 * and first frames at once and stays open; later frames come from scheduler timers and from the
 * pushers and registry entries left with the backend. Those hold the request through weak
 * references, so pending work does not keep a finished request alive.
 */
#include "App/Fixtures/FixtureResponses.h"

#include <mutex>
#include <utility>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlError.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;

using ProtoRef = WeakRef<UITestFixtureURLProtocol>;

platform::UrlHeaders headers(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  platform::UrlHeaders out;
  for (const auto& [name, value] : fields) out.add(name, value);
  return out;
}

// One heartbeat fire: delivers the heartbeat when the request is live, then arms the next fire `interval` after
// this one's deadline. A request that has gone or stopped ends the chain.
void armHeartbeat(platform::Scheduler& scheduler, const ProtoRef& ref, platform::ContinuousInstant deadline) {
  // The callback keeps a plain reference to the scheduler, which therefore has to outlive the
  // timers armed on it.
  auto timer = scheduler.scheduleAt(deadline, UITestFixtureURLProtocol::eventQueue(), [&scheduler, ref, deadline] {
    auto proto = ref.load();
    if (!proto || proto->stopped()) return;
    proto->deliverNow(UITestFixtureData::heartbeatFrame());
    // Counting from the deadline and not from the current time keeps the lateness of one fire from
    // adding to the next.
    armHeartbeat(scheduler, ref, deadline + platform::seconds(kFixtureHeartbeatInterval));
  });
  if (auto proto = ref.load()) {
    proto->setSSETimer(timer);
    // A stop that raced with the arming cancelled the previous timer only; this one goes too.
    if (proto->stopped()) timer.cancel();
  } else {
    // With the request gone there is nothing left to hold the timer, and its fire would do
    // nothing.
    timer.cancel();
  }
}

void startHeartbeats(UITestFixtureURLProtocol& proto, double firstDelaySeconds) {
  ProtoRef ref(proto.shared_from_this());
  auto& scheduler = proto.backend().scheduler();
  armHeartbeat(scheduler, ref, scheduler.now() + platform::seconds(firstDelaySeconds));
}

// Sends the response without finishing the load, which is what leaves a stream open for later
// frames.
void respondHead(UITestFixtureURLProtocol& proto, int status, platform::UrlHeaders headerSet) {
  auto client = proto.client();
  if (!client) return;
  client->didReceiveResponse(platform::UrlResponse::http(proto.request().url, status, std::move(headerSet)));
}

json::object conversationStateFrame(const FixtureEnv& env, const std::string& conversationID) {
  return json::object{{"conversation", UITestFixtureData::conversationRecord(env, conversationID)},
                      {"conversation_state", json::object{{"conversation_id", fixture::jsonString(conversationID)},
                                                          {"working", UITestFixtureData::isWorking(env, conversationID)},
                                                          {"model", fixture::jsonString(UITestFixtureData::conversationModel(env, conversationID))}}}};
}

json::object messagesFrame(const std::vector<json::object>& messages, std::size_t from, std::size_t to) {
  // Takes the messages from `from` up to but not including `to`, cut off at the end of the list.
  // An empty range still gives a frame, with an empty "messages" array.
  json::array list;
  for (std::size_t i = from; i < to && i < messages.size(); ++i) list.emplace_back(messages[i]);
  return json::object{{"messages", std::move(list)}};
}

}  // namespace

QByteArray UITestFixtureData::sseDataFrame(const json::object& frame) {
  std::string text = "data: ";
  text += fixture::writeSorted(frame);
  // The blank line ends the event. The JSON is compact and escapes line breaks inside strings, so
  // one "data:" line holds the whole frame.
  text += "\n\n";
  return QByteArray::fromStdString(text);
}

const QByteArray& UITestFixtureData::heartbeatFrame() {
  static const QByteArray frame = sseDataFrame(json::object{{"heartbeat", true}});
  return frame;
}

platform::Duration fixture::networkDelay(const platform::UserDefaults& defaults) {
  // Testing for the object first tells an unset value from a stored 0, which means no delay and
  // not the default one.
  if (!defaults.object("UITest.NetworkDelay")) return platform::seconds(kFixtureDefaultNetworkDelay);
  return platform::seconds(defaults.doubleForKey("UITest.NetworkDelay"));
}

platform::UrlHeaders fixture::jsonHeaders() { return headers({{"Content-Type", "application/json"}}); }
platform::UrlHeaders fixture::textHeaders() { return headers({{"Content-Type", "text/plain"}}); }
platform::UrlHeaders fixture::vmStreamHeaders() {
  return headers({{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
}
platform::UrlHeaders fixture::conversationStreamHeaders() {
  return headers({{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"Connection", "keep-alive"}});
}

void fixture::handOffMessageUserChatStream(const FixtureEnv& env, StreamPusher pusher) {
  UITestFixtureData::scheduleLiveReplyBatches(env, std::move(pusher));
}

// ---- answers ----

void UITestFixtureURLProtocol::respond(int status, const QByteArray& body) {
  respondRaw(status, fixture::jsonHeaders(), body);
}

void UITestFixtureURLProtocol::respond(int status, const QByteArray& body, const platform::UrlHeaders& headerSet) {
  respondRaw(status, headerSet, body);
}

void UITestFixtureURLProtocol::respondText(int status, std::string_view text) {
  respondRaw(status, fixture::textHeaders(), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

void UITestFixtureURLProtocol::respondRaw(int status, const platform::UrlHeaders& headerSet,
                                          const std::optional<QByteArray>& body) {
  // The client is fetched once, so the same one gets the whole sequence; without a client nothing
  // is sent.
  auto target = client();
  if (!target) return;
  target->didReceiveResponse(platform::UrlResponse::http(request().url, status, headerSet));
  // A missing body skips the data call, while an empty one still makes it with no bytes.
  if (body) target->didLoadData(*body);
  target->didFinishLoading();
}

void UITestFixtureURLProtocol::afterNetworkDelay(std::function<void(UITestFixtureURLProtocol&)> action) {
  // The delay is read anew for each answer, and the weak reference lets the request go away while
  // the action waits.
  ProtoRef ref(shared_from_this());
  backend_->scheduler().schedule(fixture::networkDelay(backend_->defaults()), eventQueue(),
                                         [ref, action = std::move(action)] { withLiveRequest(ref, action); });
}

void UITestFixtureURLProtocol::failTimedOut(const WeakRef<UITestFixtureURLProtocol>& ref) {
  auto proto = ref.load();
  if (!proto || proto->stopped()) return;
  auto target = proto->client();
  if (!target) return;
  target->didFail(platform::UrlError(platform::UrlErrorCode::timedOut, proto->request().urlString()));
}

// ---- event streams ----

void UITestFixtureURLProtocol::startVMStream(const std::string& vmName) {
  const FixtureEnv& env = backend().env();
  respondHead(*this, 200, fixture::vmStreamHeaders());
  // The client may stop the request while it handles the response head, so stopped() is asked
  // again before the first frame.
  if (!stopped()) deliverNow(UITestFixtureData::heartbeatFrame());
  startHeartbeats(*this, kFixtureHeartbeatInterval);
  ProtoRef ref(shared_from_this());
  // What the agent itself tells of its conversations (a posted message, a model change) goes out on every VM's
  // stream; the scenarios' pushes only on the alpha VM's.
  backend_->setStreamPusher(vmName, [ref](const QByteArray& frame) { pushFrame(frame, ref); });
  if (vmName != env.alphaVMName()) return;
  if (backend_->defaults().boolForKey("UITest.MessageUserChat")) {
    fixture::handOffMessageUserChatStream(env, [ref](const QByteArray& frame) { pushFrame(frame, ref); });
  }
}

void UITestFixtureURLProtocol::startConversationStream(const std::string& conversationID,
                                                       const std::vector<json::object>& messages) {
  const FixtureEnv& env = backend().env();
  setSSEConversationID(conversationID);
  respondHead(*this, 200, fixture::conversationStreamHeaders());
  if (!stopped()) deliverNow(UITestFixtureData::sseDataFrame(conversationStateFrame(env, conversationID)));
  constexpr std::size_t kFirstBatch = 5;
  // With 12 messages the first frame carries messages 0 to 4 and the late one 5 to 11. With 3
  // messages the first carries them all and the late frame is still sent, with an empty list.
  const std::size_t taken = std::min(messages.size(), kFirstBatch);
  if (!stopped()) deliverNow(UITestFixtureData::sseDataFrame(messagesFrame(messages, 0, taken)));
  ProtoRef ref(shared_from_this());
  backend_->scheduler().schedule(
      platform::seconds(kFixtureLateFrameDelay), eventQueue(),
      [ref, late = UITestFixtureData::sseDataFrame(messagesFrame(messages, taken, messages.size()))] {
        if (auto proto = ref.load()) proto->deliverNow(late);
      });
  {
    auto& registry = backend_->streams();
    std::lock_guard guard(registry.lock);
    // A newer stream of the same conversation takes over the entry. Its number starts one past the
    // message count, so 12 messages give 13.
    registry.byConv.insert_or_assign(conversationID,
                                     FixtureStreamRegistry::Entry{ref, static_cast<std::int64_t>(messages.size()) + 1});
  }
  // The one second applies to the first heartbeat; later ones follow at kFixtureHeartbeatInterval.
  startHeartbeats(*this, 1.0);
}

}  // namespace orvek
