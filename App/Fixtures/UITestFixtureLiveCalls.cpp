// Fixture live calls: one process-wide registry of the calls the app started. Each call numbers and keeps the
// events emitted for it (so a stream that attaches late catches up from a given number), gathers the user's
// transcribed speech from posted events and, when the session delegates a task to the client, posts that speech
// into the conversation and emits the events of the hand-off and of the echo reply.

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <map>
#include <mutex>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"

namespace orvek {
namespace {

namespace json = boost::json;

// Record numbers start at 1 and rise by one without gaps. Once ended is set, nothing clears it,
// and the call refuses new streams and posts while its records stay in the registry.
struct LiveCall {
  std::string conversationID;
  std::vector<std::pair<std::int64_t, QByteArray>> records;
  WeakRef<UITestFixtureURLProtocol> stream;
  std::string speech;
  bool ended = false;
};

// The one lock guards the map and the contents of each call in it, so references into the map must
// not be used after it is released.
struct LiveCalls {
  std::mutex lock;
  std::map<std::string, LiveCall, std::less<>> calls;
};

LiveCalls& liveCalls(const FixtureEnv& env) { return env.state<LiveCalls>(); }

// "id: <n>\ndata: <compact sorted JSON>\n\n".
QByteArray eventFrame(std::int64_t number, const json::object& event) {
  // The blank line at the end closes the event in the server-sent events format; the id is the
  // number a reconnecting stream can continue from.
  return fixture::bytes("id: " + std::to_string(number) + "\ndata: " + fixture::writeSorted(event) + "\n\n");
}

// Records the event whether or not a stream is attached, so a later attach can replay it. An
// unknown call id is ignored. The ended flag is not looked at, so a hand-off posted together with
// the closing event is still recorded.
void emitEvent(const FixtureEnv& env, const json::object& event, std::string_view callID) {
  QByteArray frame;
  WeakRef<UITestFixtureURLProtocol> stream;
  {
    auto& store = liveCalls(env);
    std::lock_guard guard(store.lock);
    auto it = store.calls.find(callID);
    if (it == store.calls.end()) return;
    auto& call = it->second;
    const std::int64_t number = call.records.empty() ? 1 : call.records.back().first + 1;
    frame = eventFrame(number, event);
    call.records.emplace_back(number, frame);
    // Copied under the same lock that stores the record, so a stream attaching at this moment gets
    // the event either in its backlog or as a push, not both.
    stream = call.stream;
  }
  // Runs after the registry lock is released, so pushing a frame cannot block or re-enter the
  // registry while it is held.
  if (stream.load()) UITestFixtureURLProtocol::pushFrame(std::move(frame), std::move(stream));
}

json::object activityEvent(bool handingOff) { return json::object{{"type", "activity"}, {"handing_off", handingOff}}; }

json::object sendEvent(std::string_view type, std::string_view eventID, std::string content) {
  return json::object{{"type", "send"},
                      {"event", json::object{{"type", fixture::jsonString(type)},
                                             {"event_id", fixture::jsonString(eventID)},
                                             {"delegation_id", "fixture-delegation-1"},
                                             {"content", fixture::jsonString(content)}}}};
}

// Speech made of whitespace alone becomes empty, which postLiveEvents treats as nothing to hand
// over.
std::string trimmedSpeech(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

// Applies posted events to a call under the registry lock; false when the call refuses them. `task` receives the
// speech handed to the client by the last client delegation of the post.
bool applyEvents(const FixtureEnv& env, const std::vector<std::string>& events, std::string_view callID, std::string_view conversationID,
                 std::optional<std::string>& task) {
  auto& store = liveCalls(env);
  std::lock_guard guard(store.lock);
  auto it = store.calls.find(callID);
  // The call must belong to the given conversation. Ended is tested once, before the loop, so
  // events that follow "session.closed" in the same post are still applied.
  if (it == store.calls.end() || it->second.conversationID != conversationID || it->second.ended) return false;
  auto& call = it->second;
  for (const auto& text : events) {
    const auto event = UITestFixtureData::jsonObject(text);
    // Text that is no JSON object is skipped, and the rest of the post still counts as accepted.
    if (!event) continue;
    const auto* type = event->if_contains("type");
    if (!type || !type->is_string()) continue;
    const std::string_view kind(type->get_string());
    if (kind == "session.input_transcript.delta") {
      if (const auto* delta = event->if_contains("delta"); delta && delta->is_string()) {
        // Pieces are joined as they come, with no separator: "Book a" and " table" give "Book a
        // table". The text is kept between posts until a client delegation takes it.
        call.speech += std::string_view(delta->get_string());
      }
    } else if (kind == "session.delegation.created") {
      const auto* delegation = event->if_contains("delegation");
      if (!delegation || !delegation->is_object()) continue;
      const auto* target = delegation->get_object().if_contains("target");
      // A delegation to another target leaves the gathered speech in place for a later client
      // delegation.
      if (!target || !target->is_string() || target->get_string() != "client") continue;
      task = trimmedSpeech(call.speech);
      // Cleared so that the next task starts with the words spoken after this one.
      call.speech.clear();
    } else if (kind == "session.closed") {
      call.ended = true;
    }
  }
  return true;
}

}  // namespace

namespace fixturehandoffs {

std::string startLiveCall(const FixtureEnv& env, std::string_view conversationID) {
  const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
  const std::string id = "fixture-live-" + uuid.substr(0, 8);
  auto& store = liveCalls(env);
  std::lock_guard guard(store.lock);
  // Registered before the id is returned, so the caller can attach or post at once.
  store.calls.insert_or_assign(id, LiveCall{std::string(conversationID), {}, {}, {}, false});
  return id;
}

// Only marks the call; an unknown id is ignored, and ending twice changes nothing.
void endLiveCall(const FixtureEnv& env, std::string_view callID) {
  auto& store = liveCalls(env);
  std::lock_guard guard(store.lock);
  if (auto it = store.calls.find(callID); it != store.calls.end()) it->second.ended = true;
}

// Returns nullopt when the call is refused, but an empty vector when it is accepted and nothing is
// due. A new stream replaces the one attached before.
std::optional<std::vector<QByteArray>> attachLiveStream(const FixtureEnv& env,
                                                        const std::shared_ptr<UITestFixtureURLProtocol>& proto,
                                                        std::string_view callID, std::string_view conversationID,
                                                        std::optional<std::int64_t> after) {
  auto& store = liveCalls(env);
  std::lock_guard guard(store.lock);
  auto it = store.calls.find(callID);
  if (it == store.calls.end() || it->second.conversationID != conversationID || it->second.ended) return std::nullopt;
  it->second.stream = WeakRef<UITestFixtureURLProtocol>(proto);
  // Without a number the whole backlog is due, as numbering starts at 1. With 2 given and records
  // 1 to 4 kept, frames 3 and 4 are returned in order.
  const std::int64_t from = after.value_or(0);
  std::vector<QByteArray> due;
  for (const auto& [number, frame] : it->second.records) {
    if (number > from) due.push_back(frame);
  }
  return due;
}

// False means the call refused the post; a post that hands over no task is still true. applyEvents
// has released the registry lock by the time events are emitted, which matters because emitEvent
// takes the same non-recursive mutex.
bool postLiveEvents(const FixtureEnv& env, const std::vector<std::string>& events, std::string_view callID, std::string_view conversationID) {
  std::optional<std::string> task;
  if (!applyEvents(env, events, callID, conversationID, task)) return false;
  if (!task || task->empty()) return true;
  // The hand-off is bracketed by this event and its false counterpart below. On a fresh call with
  // a text reply, the events are numbered 1 to 5, the reply being the fifth.
  emitEvent(env, activityEvent(true), callID);
  const auto posted = UITestFixtureData::postMessage(env, conversationID, *task, {});
  emitEvent(env, sendEvent("session.thinking.append", "drevan_1", "The backend accepted this task: " + *task), callID);
  emitEvent(env, json::object{{"type", "error"}, {"message", nullptr}}, callID);
  emitEvent(env, activityEvent(false), callID);
  // A missing reply, or one without text, just leaves out the commentary event; the post still
  // succeeds.
  if (posted.reply) {
    if (auto text = UITestFixtureData::firstText(*posted.reply)) {
      emitEvent(env, sendEvent("session.commentary.append", "drevan_2", "Backend reply: " + *text), callID);
    }
  }
  return true;
}

}  // namespace fixturehandoffs
}  // namespace orvek
