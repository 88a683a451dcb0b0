// Router step 25: the routes of one conversation, "/drevan/api/conversation/<id>[/<sub-path>]": loading it, its
// event stream, posting to it, its held messages, its live call, tags, name, archive state and acknowledgements.

#include <QString>

#include <algorithm>
#include <charconv>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureResponses.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/Logging.h"
#include "Platform/Scheduler.h"

namespace orvek::fixtureroutes {
namespace {

namespace json = boost::json;

using fixture::bytes;

// The closing slash keeps the list routes out: "/drevan/api/conversations" has an "s" where this
// has the slash, so it never matches.
constexpr std::string_view kPrefix = "/drevan/api/conversation/";
// With its slash this matches only paths below "live-session". The bare "live-session", which
// starts a call, has no slash and is compared by itself in oneConversation.
constexpr std::string_view kLivePrefix = "live-session/";

// Subagent usage of a conversation without subagents (131 bytes).
constexpr std::string_view kEmptyUsage =
    R"({"per_model":[],"llm_calls":0,"estimated_usd":0,"reported_usd":0,"unpriced_reported_usd":0,)"
    R"("unpriced_models":[],"unpriced_calls":0})";

// Subagent usage of the rich transcript (417 bytes, five lines).
constexpr std::string_view kRichUsage =
    "{\"per_model\":[{\"model\":\"claude-sonnet-4.5\",\"url\":\"\",\"llm_calls\":214,\"input_tokens\":6100,\n"
    "\"cache_creation_input_tokens\":1450000,\"cache_read_input_tokens\":18900000,\"output_tokens\":151000,\n"
    "\"estimated_usd\":13.40,\"reported_usd\":0,\"cost\":{\"input\":3,\"output\":15,\"cache_read\":0.3,"
    "\"cache_write\":3.75}}],\n"
    "\"llm_calls\":214,\"estimated_usd\":13.40,\"reported_usd\":0,\"unpriced_reported_usd\":0,\n"
    "\"unpriced_models\":[],\"unpriced_calls\":0}";

// Reads a query parameter as a whole decimal number, or gives nothing when it is missing, empty,
// malformed or out of range. "12" gives 12 and "-3" gives -3. "12x" is refused because parsing
// stops before the end, and "+5" because std::from_chars takes no plus sign.
std::optional<std::int64_t> int64Query(const FixtureRequest& r, std::string_view name) {
  const auto text = r.query(name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<json::object> bodyObject(const FixtureRequest& r) {
  return UITestFixtureData::jsonObject(r.bodyBytes().toStdString());
}

// The record is built at the moment of the call, so the routes that change a conversation store
// the change first and call this afterwards.
std::string plainRecord(const FixtureEnv& env, std::string_view id) {
  return platform::writeJson(UITestFixtureData::conversationRecord(env, id));
}

// A retry of the conversation's failed turn, as the agent takes it: the turn runs again, its error is marked retried
// and the reply follows, both on the VM's event stream and in every later load. A conversation whose last turn did
// not fail has nothing to retry, and the agent says so.
void routeRetry(FixtureRequest& r, const std::string& id) {
  const FixtureEnv& env = r.env();
  const bool failedTurn = id == "conv-alpha-1" && env.flag("UITest.ErrorMessage");
  // The order of the two tests matters: retryTurn is called only for a conversation that counts as
  // failed, so a refused request leaves the data alone. A false result from retryTurn gets the
  // same 409.
  if (!failedTurn || !UITestFixtureData::retryTurn(env, id)) {
    r.proto->respond(409, bytes(R"({"error":"Nothing to retry: the last turn of this conversation did not fail."})"));
    return;
  }
  json::array turn;
  bool inTurn = false;
  // Runs after retryTurn, to pick the records to push: the first one of type "error" and the one
  // right behind it. inTurn stays set once the error is met, and the size test stops at two. For
  // the types user, error, agent, agent it takes the error and the first agent record.
  for (auto& record : UITestFixtureData::messages(env, id)) {
    const auto* type = record.if_contains("type");
    inTurn = inTurn || (type && type->is_string() && type->get_string() == "error");
    if (inTurn && turn.size() < 2) turn.emplace_back(std::move(record));
  }
  // The push is optional: without a stream to push to, or without an error record, nothing is
  // sent. The request is still answered with 200, since the retry itself has already been made.
  if (auto push = r.proto->requestVMStream(); push && !turn.empty()) {
    push(UITestFixtureData::sseDataFrame(json::object{{"conversation_id", fixture::jsonString(id)},
                                                      {"messages", std::move(turn)}}));
  }
  r.proto->respond(200, bytes("{}"));
}

void routeLoad(FixtureRequest& r, const std::string& id) {
  const FixtureEnv& env = r.env();
  // Asked before any record is read, so an injected failure costs no work on the messages.
  if (r.proto->backend().emptyConversationLoadFailure().shouldFail(id)) {
    static const platform::Logger log("fixture");
    log.info("[UITestFixtureURLProtocol] injected empty-conversation load failure");
    r.proto->respond(500, bytes(R"({"error":"Fixture conversation load failed; retry to recover."})"));
    return;
  }
  // The answer is written and let go before its bytes are made: a conversation of thousands of long replies is
  // otherwise held as records, as text and as bytes at once. Its members are set one by one, as an initialiser list
  // would copy the messages, and it is written as the value it is moved into.
  const QByteArray body = [&] {
    json::array messages;
    for (auto& record : UITestFixtureData::messages(env, id)) messages.emplace_back(std::move(record));
    json::object answer;
    answer["conversation"] = UITestFixtureData::conversationRecord(env, id);
    answer["conversation_state"] =
        json::object{{"conversation_id", fixture::jsonString(id)},
                     {"working", UITestFixtureData::isWorking(env, id)},
                     {"model", fixture::jsonString(UITestFixtureData::conversationModel(env, id))}};
    answer["messages"] = std::move(messages);
    // With a transcript file the answer goes out through the paging function, which also gets
    // last_sequence_id, or nothing if that is absent or not a number. This returns from the
    // lambda, so the sorted writing below is for the unpaged case only.
    if (fixturehandoffs::transcriptFilePath(env)) {
      return bytes(UITestFixtureData::pagedConversationJSON(std::move(answer), int64Query(r, "last_sequence_id")));
    }
    json::value whole(std::move(answer));  // written as it is, not through a copy made to pass it as a value
    std::string text = fixture::writeSorted(whole);
    whole = nullptr;
    return bytes(text);
  }();
  // Only conversations made by the "conversations/new" route carry this id prefix. The body is
  // already built here, so the delayed answer shows the conversation as it was when the request
  // came in, not as it is when the answer leaves.
  if (id.starts_with("fixture-new-") && fixtureLaunchArgumentPresent("-UITestSlowFirstSend")) {
    r.proto->afterNetworkDelay([body](UITestFixtureURLProtocol& proto) { proto.respond(200, body); });
    return;
  }
  r.proto->respond(200, body);
}

// In the raw literals "\r\n" stays as backslash sequences, which JSON needs for line ends inside a
// string. The session id is inserted unescaped, so it has to be free of quotes and backslashes.
std::string liveAnswer(std::string_view sessionID) {
  return R"({"session":{"id":")" + std::string(sessionID) +
         R"("},"transport":{"type":"webrtc","sdp":"v=0\r\ns=fixture-answer\r\n"}})";
}

void routeLiveStart(FixtureRequest& r, const std::string& id) {
  const auto body = bodyObject(r);
  // `sdp` points into `body`, which therefore has to stay a named local for as long as the pointer
  // is used.
  const auto* sdp = body ? body->if_contains("sdp") : nullptr;
  // An SDP description opens with its version line, "v=0". The test comes before startLiveCall, so
  // a refused offer starts no call.
  if (!sdp || !sdp->is_string() || !std::string_view(sdp->get_string()).starts_with("v=0")) {
    r.proto->respond(400, bytes("Invalid SDP offer"));
    return;
  }
  r.proto->respond(201, bytes(liveAnswer(fixturehandoffs::startLiveCall(r.env(), id))));
}

// The pieces of a live-call sub-path without the empty ones.
std::vector<std::string> livePieces(std::string_view sub) {
  std::vector<std::string> pieces;
  const auto text = QString::fromUtf8(sub.data(), static_cast<qsizetype>(sub.size()));
  for (const auto& piece : text.split(u'/', Qt::SkipEmptyParts)) pieces.push_back(piece.toStdString());
  return pieces;
}

bool routeLiveCall(FixtureRequest& r, const std::string& id, std::string_view sub) {
  const FixtureEnv& env = r.env();
  const auto pieces = livePieces(sub);
  // Piece 0 is "live-session" itself: "live-session/c1/stream" gives the call id "c1" and the
  // action "stream". A missing piece becomes an empty string, and pieces after the third are
  // ignored.
  const std::string callID = pieces.size() > 1 ? pieces[1] : std::string();
  const std::string action = pieces.size() > 2 ? pieces[2] : std::string();
  // Ending a call is answered with 204 whatever the id, as no result of endLiveCall is looked at.
  // A DELETE that names an action is not taken here.
  if (r.method == "DELETE" && action.empty()) {
    fixturehandoffs::endLiveCall(r.env(), callID);
    r.proto->respond(204, QByteArray());
    return true;
  }
  if (r.method == "GET" && action == "stream") {
    // An empty optional means that there is no such call to attach to and gives 404. An empty list
    // of due events is a success: the stream opens and sends nothing yet.
    auto due = fixturehandoffs::attachLiveStream(r.env(), r.proto, callID, id, int64Query(r, "after"));
    if (!due) {
      r.proto->respond(404, bytes("Live call not found"));
      return true;
    }
    auto client = r.proto->client();
    if (client) {
      // The response head has to reach the client before any event. The client may stop the
      // request while it handles the head, so stopped() is asked before the due events are
      // delivered. Nothing here finishes the request.
      client->didReceiveResponse(platform::UrlResponse::http(r.request().url, 200, fixture::vmStreamHeaders()));
      if (!r.proto->stopped()) {
        for (const auto& event : *due) r.proto->deliverNow(event);
      }
    }
    return true;
  }
  if (r.method == "POST" && action == "events") {
    std::vector<std::string> events;
    const auto body = bodyObject(r);
    const auto* list = body ? body->if_contains("events") : nullptr;
    // Events are taken all or none: they are collected first and posted only if the whole list is
    // good. [{"a":1},3] gets 400 and the first event is not posted either; an empty list is
    // refused as well.
    bool valid = list && list->is_array() && !list->get_array().empty();
    if (valid) {
      for (const auto& event : list->get_array()) {
        if (!event.is_object()) {
          valid = false;
          break;
        }
        events.push_back(platform::writeJson(event));
      }
    }
    if (!valid) {
      r.proto->respond(400, bytes("Invalid live events"));
      return true;
    }
    if (fixturehandoffs::postLiveEvents(env, events, callID, id)) {
      r.proto->respond(204, QByteArray());
    } else {
      r.proto->respond(404, bytes("Live call not found"));
    }
    return true;
  }
  return false;
}

// The "tags" of a JSON body: trimmed, without empty entries and repeats, in order; empty for any other shape.
std::vector<std::string> bodyTags(const FixtureRequest& r) {
  const auto body = bodyObject(r);
  const auto* value = body ? body->if_contains("tags") : nullptr;
  if (!value || !value->is_array()) return {};
  std::vector<std::string> tags;
  for (const auto& item : value->get_array()) {
    if (!item.is_string()) return {};
    const std::string_view raw(item.get_string());
    auto tag = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).trimmed().toStdString();
    // Repeats are compared after trimming and with case, and the first one keeps its place: [" a
    // ","b","a",""] gives "a", "b". The search is linear, which suits short lists.
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

// Returns false without answering when the body has no string "slug". No later step of
// oneConversation takes "rename", so the request then goes on to the next router step.
bool routeRename(FixtureRequest& r, const std::string& id) {
  const FixtureEnv& env = r.env();
  const auto body = bodyObject(r);
  const auto* slug = body ? body->if_contains("slug") : nullptr;
  if (!slug || !slug->is_string()) return false;
  const std::string_view raw(slug->get_string());
  UITestFixtureData::setSlugOverride(
      env, slugFrom(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toLower().toStdString()), id);
  r.proto->respond(200, bytes(plainRecord(env, id)));
  return true;
}

}  // namespace

// Steps are tried from top to bottom and the first match answers. True means that the request was
// taken, even when the answer is an error; false passes it on to the next router step.
bool oneConversation(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  if (!r.path.starts_with(kPrefix)) return false;
  const std::string_view rest = std::string_view(r.path).substr(kPrefix.size());
  const auto slash = rest.find('/');
  // Only the first slash splits. "conv-alpha-1/live-session/c1/events" gives the id "conv-alpha-1"
  // and the sub-path "live-session/c1/events". Without a slash, substr with npos takes the whole
  // rest as the id; the sub-path is then empty, as it also is for "conv-alpha-1/".
  const std::string id(rest.substr(0, slash));
  const std::string sub(slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1));
  const auto& method = r.method;

  if (sub == "stream" && method == "GET") {  // 1
    std::vector<json::object> messages;
    for (auto& record : UITestFixtureData::messages(env, id)) messages.push_back(std::move(record));
    r.proto->startConversationStream(id, messages);
    return true;
  }
  if (sub == "subagent-usage" && method == "GET") {  // 2
    r.proto->respond(200, bytes(fixturehandoffs::isRichTranscript(env, id) ? kRichUsage : kEmptyUsage));
    return true;
  }
  if (sub == "background-jobs" && method == "GET") {  // 3
    r.proto->respond(200, bytes(fixturehandoffs::isRichTranscript(env, id)
                                    ? fixturehandoffs::richBackgroundJobsJSON()
                                    : platform::writeJson(UITestFixtureData::backgroundJobs(
                                          id, r.proto->backend().scheduler().nowWall()))));
    return true;
  }
  if (sub.empty() && method == "GET") {  // 4
    routeLoad(r, id);
    return true;
  }
  if (sub == "chat" && method == "POST") {  // 5
    r.proto->handleChatPost(id, r.body);
    return true;
  }
  if (sub == "cancel-queued" && method == "POST") {  // 6
    const auto queued = r.query("queued_id");
    // A missing queued_id is passed on as nothing instead of being refused, unlike in
    // "send-queued". The view points into `queued`, which outlives the call.
    UITestFixtureData::cancelQueued(r.env(), queued ? std::optional<std::string_view>(*queued) : std::nullopt);
    r.proto->respond(200, bytes("{}"));
    return true;
  }
  if (sub == "send-queued" && method == "POST") {  // 7
    const auto queued = r.query("queued_id");
    if (!queued || queued->empty()) {
      r.proto->respond(400, bytes("queued_id is required"));
      return true;
    }
    // Recorded for every conversation, before the part that only the rich transcript has.
    UITestFixtureData::recordSentQueued(r.env(), id, *queued);
    // As the agent does: the held message leaves the queue and goes in as the next message, answered as any other.
    if (fixturehandoffs::isRichTranscript(env, id)) {
      // The text is fetched before cancelQueued takes the message off the queue, and the
      // conversation record is pushed after that change and ahead of the new message. An id
      // without a text changes nothing more and still gets 202.
      if (auto text = UITestFixtureData::richQueuedMessageText(env, *queued)) {
        UITestFixtureData::cancelQueued(env, *queued);
        r.proto->pushConversationRecord(id);
        r.proto->pushPostedMessage(id, UITestFixtureData::postMessage(env, id, *text, {}));
      }
    }
    r.proto->respond(202, QByteArray());
    return true;
  }
  if (sub == "live-session" && method == "POST") {  // 8
    routeLiveStart(r, id);
    return true;
  }
  if (sub.starts_with(kLivePrefix) && (method == "DELETE" || method == "GET" || method == "POST")) {  // 9
    // When routeLiveCall declines, no later step matches a path with this prefix, so the function
    // ends in false.
    if (routeLiveCall(r, id, sub)) return true;
  }
  if (sub == "tags" && method == "POST") {  // 10
    // bodyTags gives an empty list for a body of the wrong shape, and that list is stored like any
    // other.
    UITestFixtureData::setConversationTags(r.env(), bodyTags(r), id);
    r.proto->respond(200, bytes(plainRecord(env, id)));
    return true;
  }
  if (sub == "rename" && method == "POST" && routeRename(r, id)) return true;  // 11
  if (sub == "delete" && method == "POST") {                                   // 12
    UITestFixtureData::deleteConversation(r.env(), id);
    r.proto->respond(200, bytes("{}"));
    return true;
  }
  // These two are matched by sub-path alone, whatever the method; the comparison in the call turns
  // the name into the new state.
  if (sub == "archive" || sub == "unarchive") {  // 13
    UITestFixtureData::setArchived(r.env(), id, sub == "archive");
    r.proto->respond(200, bytes(plainRecord(env, id)));
    return true;
  }
  if (sub == "retry" && method == "POST") {
    routeRetry(r, id);
    return true;
  }
  // Has to stand before the next step, which also lists "cancel" and would answer a POST without
  // calling handleCancel. Other methods on "cancel" do fall to that step.
  if (sub == "cancel" && method == "POST") {
    r.proto->handleCancel(id);
    return true;
  }
  // Acknowledged only: nothing is read from the body and nothing is stored.
  if (sub == "cancel" || sub == "hooks" || sub == "settings") {  // 14
    r.proto->respond(200, bytes("{}"));
    return true;
  }
  return false;  // 15: on to step 26
}

}  // namespace orvek::fixtureroutes
