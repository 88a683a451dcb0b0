/*
 * Sends requests for the conversation routes through the fixture protocol in-process and checks
 * both the reply and the state it leaves in UITestFixtureData. Replies are read with the app's own
 * wire decoder, so a body the app could not read fails here too. An exchange goes on collecting
 * chunks after send() returns: delayed replies and pushed stream frames arrive only when a test
 * advances the virtual clock. Switches and launch arguments must be set before the request they
 * are meant to affect. Posted messages and conversation sets outlive a request, so they are reset
 * around each test, and later steps of a test often build on earlier ones.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <boost/json.hpp>

#include "AppCore/LiveSessionWire.h"
#include "ChatModel/BackgroundJobInfo.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/StreamResponse.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"

using namespace orvek;

namespace orvek {
namespace {

using ::fixturetest::alphaURL;
using ::fixturetest::primaryAuth;
using ::fixturetest::send;

// The text is appended as it stands, so a caller can add a trailing slash, a sub-route or a query,
// as in "conv-alpha-1/cancel-queued?queued_id=q1". The host is the alpha VM's whatever the id
// says.
std::string conversationURL(const FixtureEnv& env, std::string_view idAndSub) {
  return alphaURL(env, "/drevan/api/conversation/" + std::string(idAndSub));
}

// One type serves for loads, stream frames and single records wrapped as {"conversation":...}. Its
// parts are optional, which is why the tests assert that a part is there before they dereference
// it.
DrevanWire::StreamResponse decodeAnswer(const std::string& body) {
  return DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(body);
}

// Adds to the base fixture the resets for conversation state, which the base's own TearDown does
// not cover.
class FixtureRouterConversationTest : public ::fixturetest::RouterFixture {
 protected:
  // The base runs first, so the launch arguments are already empty when the stores are reset.
  // Resetting here as well as in TearDown keeps a test independent of whatever ran before it in
  // the same process.
  void SetUp() override {
    RouterFixture::SetUp();
    UITestFixtureData::resetPostedMessagesForTesting(env);
    UITestFixtureData::resetConversationSetsForTesting(env);
    // The one-time load failure keeps its state on the backend, apart from the posted messages and
    // the conversation sets, and so needs a reset of its own.
    backend->emptyConversationLoadFailure().resetForTesting();
  }
  // Undoes SetUp in reverse: the conversation stores first, then the base, which drops the launch
  // argument override and the created VMs.
  void TearDown() override {
    UITestFixtureData::resetPostedMessagesForTesting(env);
    UITestFixtureData::resetConversationSetsForTesting(env);
    RouterFixture::TearDown();
  }
};

TEST_F(FixtureRouterConversationTest, LoadDecodesAsTheAppsConversationAnswer) {
  struct Case {
    std::string idAndSub;
    std::string id;
  };
  // The slash after "conv-alpha-2/" must not become part of the id. "conv-beta-1" is asked for at
  // the alpha VM's host, since conversationURL builds no other, and still loads.
  const Case cases[] = {{"conv-alpha-1", "conv-alpha-1"}, {"conv-alpha-2/", "conv-alpha-2"}, {"conv-beta-1", "conv-beta-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idAndSub);
    auto e = send(backend, "GET", conversationURL(env, c.idAndSub), primaryAuth(env));
    ASSERT_EQ(e->status(), 200);
    auto answer = decodeAnswer(e->body());
    ASSERT_TRUE(answer.conversation);
    EXPECT_EQ(answer.conversation->conversationID, c.id);
    ASSERT_TRUE(answer.conversationState);
    ASSERT_TRUE(answer.messages);
    // The count comes from the same store that the backend answers from, so the test keeps holding
    // when the canned messages change.
    EXPECT_EQ(answer.messages->size(), UITestFixtureData::messages(env, c.id).size());
    // Sorted keys: "conversation" < "conversation_state" < "messages".
    EXPECT_TRUE(e->body().starts_with("{\"conversation\":{")) << e->body().substr(0, 40);
  }
  // The path that has just answered a GET is no route for a POST: the method is part of the match.
  EXPECT_EQ(send(backend, "POST", conversationURL(env, "conv-alpha-2/"), primaryAuth(env))->status(), 404);
}

TEST_F(FixtureRouterConversationTest, EmptyConversationFailsOnceWhenAsked) {
  defaults().set("UITest.EmptyConversationLoadFailsOnce", true);
  // The capture must be in place before the requests, or the line about the injected failure would
  // be missed.
  platform::LogCapture log;
  // A conversation with messages is loaded first, to show that the switch neither fails it nor is
  // used up by it.
  EXPECT_EQ(send(backend, "GET", conversationURL(env, "conv-alpha-1"), primaryAuth(env))->status(), 200);
  auto failed = send(backend, "GET", conversationURL(env, "conv-alpha-empty"), primaryAuth(env));
  EXPECT_EQ(failed->status(), 500);
  EXPECT_EQ(failed->body(), R"({"error":"Fixture conversation load failed; retry to recover."})");
  // The same request again succeeds although the switch is still on: the failure is spent after
  // one use.
  EXPECT_EQ(send(backend, "GET", conversationURL(env, "conv-alpha-empty"), primaryAuth(env))->status(), 200);
  // The lines are held in a local so that begin() and end() below belong to the same vector.
  const auto lines = log.messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[UITestFixtureURLProtocol] injected empty-conversation load failure"),
            lines.end());
}

TEST_F(FixtureRouterConversationTest, TranscriptFilePagesTheLoad) {
  const auto all = UITestFixtureData::messages(env, "conv-alpha-1");
  // A threshold of 5 needs more than a handful of messages to be worth testing, and the loop over
  // the paged messages further down would pass without checking anything on an empty list.
  ASSERT_GT(all.size(), 5u);
  // Without the switch the threshold is ignored and the whole answer is written sorted.
  auto whole = send(backend, "GET", conversationURL(env, "conv-alpha-1?last_sequence_id=5"), primaryAuth(env));
  EXPECT_EQ(decodeAnswer(whole->body()).messages->size(), all.size());

  // A transcript file holding the same messages replaces the canned ones.
  const std::string path = dir.path() + "/transcript.json";
  {
    boost::json::array saved(all.begin(), all.end());
    // The file lives in a block of its own: leaving it destroys the QFile, which flushes and
    // closes it before the backend reads the path.
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(platform::writeJson(boost::json::object{{"messages", saved}})));
  }
  // The reset comes before the switch and the request, so nothing kept from an earlier transcript
  // can stand in for the file just written.
  UITestFixtureData::resetTranscriptFileForTesting(env);
  defaults().set("UITest.TranscriptFile", path);
  auto paged = decodeAnswer(send(backend, "GET", conversationURL(env, "conv-alpha-1?last_sequence_id=5"), primaryAuth(env))->body());
  ASSERT_TRUE(paged.messages);
  // The threshold is exclusive: with last_sequence_id=5, message 5 is left out and 6 is the lowest
  // that may appear.
  for (const auto& m : *paged.messages) EXPECT_GT(m.sequenceID, 5);
  EXPECT_TRUE(paged.maxSequenceID);
  // A threshold that is not a number counts as none: "x" gives the whole transcript, not an error.
  auto unpaged = decodeAnswer(send(backend, "GET", conversationURL(env, "conv-alpha-1?last_sequence_id=x"), primaryAuth(env))->body());
  EXPECT_EQ(unpaged.messages->size(), all.size());
  // The fixture's TearDown does not reset the transcript file, so a test that sets one has to do
  // it itself.
  UITestFixtureData::resetTranscriptFileForTesting(env);
}

TEST_F(FixtureRouterConversationTest, ATranscriptFileWithANumberNoDoubleHoldsIsNotRead) {
  // Boost alone reads 1e400 as infinity, which no JSON writer can put back: the load must still be answered.
  const std::string path = dir.path() + "/transcript.json";
  {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written as raw text because the value cannot pass through a double, whose largest finite
    // value is about 1.8e308.
    file.write(R"({"messages":[{"sequence_id":6,"type":"agent","cost":1e400}]})");
  }
  UITestFixtureData::resetTranscriptFileForTesting(env);
  defaults().set("UITest.TranscriptFile", path);
  auto answer = send(backend, "GET", conversationURL(env, "conv-alpha-1?last_sequence_id=5"), primaryAuth(env));
  ASSERT_EQ(answer->status(), 200);
  auto paged = decodeAnswer(answer->body());
  ASSERT_TRUE(paged.messages);
  // The file's one message has sequence 6, which is past the threshold of 5. Paging alone would
  // have kept it, so an empty list shows that the file's content was refused as a whole.
  EXPECT_TRUE(paged.messages->empty());
  // The number reads as 66774 with an exponent of 1864665, far beyond a double. The parser reports
  // this as no object rather than as an object holding infinity.
  EXPECT_FALSE(UITestFixtureData::jsonObject(R"({"":66774e01864665})"));
  UITestFixtureData::resetTranscriptFileForTesting(env);
}

TEST_F(FixtureRouterConversationTest, SlowFirstSendDelaysOnlyNewConversations) {
  setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"-UITestSlowFirstSend"});
  // These are seconds of the virtual clock, so the test does not really wait.
  defaults().set("UITest.NetworkDelay", 2.0);
  auto created = send(backend, "POST", alphaURL(env, "/drevan/api/conversations/new"), primaryAuth(env), R"({"message":"hi"})");
  // Nothing has arrived yet, not even the status line: status() would return 0 here. Advancing by
  // the full 2.0 seconds releases the reply.
  EXPECT_FALSE(created->head);
  clock.advance(2.0);
  ASSERT_EQ(created->status(), 200);
  // The parsed JSON is a temporary, so the id is copied into a string before the statement ends.
  const auto id = std::string(platform::parseJson(created->body()).at("conversation_id").as_string());
  EXPECT_TRUE(id.starts_with("fixture-new-"));

  // Loading the conversation just created is delayed as well, and needs its own 2 seconds on the
  // clock.
  auto slow = send(backend, "GET", conversationURL(env, id), primaryAuth(env));
  EXPECT_FALSE(slow->head);
  clock.advance(2.0);
  EXPECT_EQ(slow->status(), 200);
  auto answer = decodeAnswer(slow->body());
  ASSERT_TRUE(answer.messages);
  EXPECT_FALSE(answer.messages->empty());  // the posted message and its echo reply
  // The clock is not advanced for this load, so a 200 here means that an existing conversation
  // answers without the delay.
  EXPECT_EQ(send(backend, "GET", conversationURL(env, "conv-alpha-2"), primaryAuth(env))->status(), 200);
}

TEST_F(FixtureRouterConversationTest, SubRoutesTable) {
  // One request and its answer. A missing body sends none at all, which is not the same as sending
  // an empty one.
  struct Case {
    std::string method;
    std::string idAndSub;
    std::optional<std::string> body;
    int status;
    std::string expected;  // exact body; "*" is not compared
  };
  const std::string record = "*";
  // The rows share one backend with no reset between them, and the checks after the loop count
  // what they left behind. cancel-queued accepts a missing queued_id, while send-queued refuses
  // both a missing and an empty one. Live events are checked before the call is looked up: an
  // empty list or an item that is no object gives 400 although call-1 does not exist, and a
  // well-formed list gives 404. The doubled slash in "live-session//call-1/events" still reaches
  // that same handler.
  const Case cases[] = {
      {"GET", "conv-alpha-1/subagent-usage", std::nullopt, 200,
       R"({"per_model":[],"llm_calls":0,"estimated_usd":0,"reported_usd":0,"unpriced_reported_usd":0,)"
       R"("unpriced_models":[],"unpriced_calls":0})"},
      {"GET", "conv-alpha-1/background-jobs", std::nullopt, 200, "[]"},
      {"POST", "conv-alpha-1/cancel-queued?queued_id=q1", std::nullopt, 200, "{}"},
      {"POST", "conv-alpha-1/cancel-queued", std::nullopt, 200, "{}"},
      {"POST", "conv-alpha-1/send-queued?queued_id=", std::nullopt, 400, "queued_id is required"},
      {"POST", "conv-alpha-1/send-queued", std::nullopt, 400, "queued_id is required"},
      {"POST", "conv-alpha-1/send-queued?queued_id=q2", std::nullopt, 202, ""},
      {"GET", "conv-alpha-1/send-queued?queued_id=q2", std::nullopt, 404, "*"},
      {"POST", "conv-alpha-1/live-session", R"({"sdp":"v=1\r\n"})", 400, "Invalid SDP offer"},
      {"POST", "conv-alpha-1/live-session", "not json", 400, "Invalid SDP offer"},
      {"DELETE", "conv-alpha-1/live-session/call-1", std::nullopt, 204, ""},
      {"DELETE", "conv-alpha-1/live-session/call-1/stream", std::nullopt, 404, "*"},
      {"GET", "conv-alpha-1/live-session/call-1/stream?after=3", std::nullopt, 404, "Live call not found"},
      {"POST", "conv-alpha-1/live-session/call-1/events", R"({"events":[]})", 400, "Invalid live events"},
      {"POST", "conv-alpha-1/live-session/call-1/events", R"({"events":[1]})", 400, "Invalid live events"},
      {"POST", "conv-alpha-1/live-session//call-1/events", R"({"events":[{"type":"x"}]})", 404,
       "Live call not found"},
      {"POST", "conv-alpha-1/rename", R"({"name":"x"})", 404, "*"},
      {"PUT", "conv-alpha-1/settings", std::nullopt, 200, "{}"},
      {"GET", "conv-alpha-1/hooks", std::nullopt, 200, "{}"},
      {"POST", "conv-alpha-1/cancel", std::nullopt, 200, "{}"},
      {"POST", "conv-alpha-1/unknown", std::nullopt, 404, "*"},
      {"GET", "conv-alpha-1/stream/extra", std::nullopt, 404, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.idAndSub);
    auto e = send(backend, c.method, conversationURL(env, c.idAndSub), primaryAuth(env), c.body);
    EXPECT_EQ(e->status(), c.status);
    // This holds for every row, including the plain-text refusals such as "Invalid SDP offer" and
    // the replies with no body.
    EXPECT_EQ(e->header("Content-Type"), "application/json");
    if (c.expected != "*") {
      EXPECT_EQ(e->body(), c.expected);
    }
    // Tells the two kinds of 404 apart. A "*" row must have reached the router's fallback, whereas
    // "Live call not found" comes from a route that did match. The rename row belongs to the first
    // kind because its body has "name" and no "slug".
    if (c.status == 404 && c.expected == "*") {
      EXPECT_NE(e->body().find("fixture mode: no route"), std::string::npos);
    }
  }
  // Of the POSTs to send-queued only the one with q2 was accepted, so the refused ones must have
  // recorded no key.
  EXPECT_EQ(UITestFixtureData::sentQueuedMessageKeys(env).size(), 1u);
  EXPECT_TRUE(UITestFixtureData::isQueuedCancelled(env, "q1"));
}

TEST_F(FixtureRouterConversationTest, BackgroundJobsDecodeAsTheAppsJobs) {
  auto e = send(backend, "GET", conversationURL(env, "conv-alpha-2/background-jobs"), primaryAuth(env));
  ASSERT_EQ(e->status(), 200);
  auto jobs = DrevanWire::APIWireDecoding::decode<std::vector<BackgroundJobInfo>>(e->body());
  // An assertion rather than an expectation, because both elements are indexed below.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].jobID, "job-silent");
  ASSERT_TRUE(jobs[1].startedAt);
  // The start time is set relative to the current time, 95 seconds back. The virtual clock does
  // not move between the request and this line, so the difference comes out exact.
  EXPECT_DOUBLE_EQ(platform::Scheduler::shared().nowWall().unixSeconds() - jobs[1].startedAt->unixSeconds(), 95.0);
}

TEST_F(FixtureRouterConversationTest, LiveCallStartAnswersTwoSdpLines) {
  // In this raw string \r\n is a JSON escape, which the backend's parser turns into a real line
  // break. The offer starts with "v=0"; the one with "v=1" in the sub-route table is refused.
  auto e = send(backend, "POST", conversationURL(env, "conv-alpha-1/live-session"), primaryAuth(env), R"({"sdp":"v=0\r\no=- 1"})");
  ASSERT_EQ(e->status(), 201);
  auto answer = LiveSessionAnswer::decode(e->body());
  EXPECT_FALSE(answer.session.id.empty());
  EXPECT_EQ(answer.transport.sdp, "v=0\r\ns=fixture-answer\r\n");
  // The transport's type is looked for in the raw text, so the check does not depend on what the
  // decoder keeps.
  EXPECT_NE(e->body().find(R"("type":"webrtc")"), std::string::npos);
}

TEST_F(FixtureRouterConversationTest, TagsRenameArchiveAndDelete) {
  // The list is tidied before it is stored: " ios " is trimmed, the second "ios" is then a
  // duplicate and the empty entry is dropped, which leaves {"ios"}.
  auto tagged = send(backend, "POST", conversationURL(env, "conv-router-scratch/tags"), primaryAuth(env), R"({"tags":[" ios ","ios",""]})");
  ASSERT_EQ(tagged->status(), 200);
  EXPECT_EQ(UITestFixtureData::conversationTags(env, "conv-router-scratch"), std::vector<std::string>{"ios"});
  // The route answers with a bare conversation record, so it is wrapped under "conversation" for
  // the decoder to take it.
  EXPECT_EQ(decodeAnswer(R"({"conversation":)" + tagged->body() + "}").conversation->conversationID, "conv-router-scratch");
  // A body that is not JSON counts as an empty list and clears the tags set above; it does not
  // leave them alone.
  send(backend, "POST", conversationURL(env, "conv-router-scratch/tags"), primaryAuth(env), "not json");
  EXPECT_TRUE(UITestFixtureData::conversationTags(env, "conv-router-scratch").empty());
  // One entry that is not a string voids the whole list: "a" is not kept from ["a",1].
  send(backend, "POST", conversationURL(env, "conv-router-scratch/tags"), primaryAuth(env), R"({"tags":["a",1]})");
  EXPECT_TRUE(UITestFixtureData::conversationTags(env, "conv-router-scratch").empty());

  // The requested name is made into a slug: lower case, blanks as hyphens and the "!" dropped, so
  // "My New Name!" becomes "my-new-name". The reply and the store must agree on it.
  auto renamed = send(backend, "POST", conversationURL(env, "conv-router-scratch/rename"), primaryAuth(env), R"({"slug":"My New Name!"})");
  ASSERT_EQ(renamed->status(), 200);
  EXPECT_EQ(UITestFixtureData::slugOverride(env, "conv-router-scratch"), "my-new-name");
  EXPECT_EQ(platform::parseJson(renamed->body()).at("slug").as_string(), "my-new-name");

  // Both methods are accepted. Each pass ends with the conversation restored, so the second one
  // again has something to archive.
  for (const char* method : {"GET", "POST"}) {
    auto archived = send(backend, method, conversationURL(env, "conv-router-scratch/archive"), primaryAuth(env));
    EXPECT_EQ(platform::parseJson(archived->body()).at("archived").as_bool(), true);
    EXPECT_TRUE(UITestFixtureData::isArchived(env, "conv-router-scratch"));
    auto restored = send(backend, method, conversationURL(env, "conv-router-scratch/unarchive"), primaryAuth(env));
    EXPECT_EQ(platform::parseJson(restored->body()).at("archived").as_bool(), false);
  }

  // Unlike archive and rename, delete answers with an empty object instead of the record, so its
  // effect can be seen only in the store.
  EXPECT_EQ(send(backend, "POST", conversationURL(env, "conv-router-scratch/delete"), primaryAuth(env))->body(), "{}");
  EXPECT_TRUE(UITestFixtureData::isDeleted(env, "conv-router-scratch"));
}

TEST_F(FixtureRouterConversationTest, StreamCarriesTheTranscriptAndLaterPosts) {
  auto stream = send(backend, "GET", conversationURL(env, "conv-alpha-1/stream"), primaryAuth(env));
  ASSERT_EQ(stream->status(), 200);
  const auto all = UITestFixtureData::messages(env, "conv-alpha-1");
  // The transcript is not complete when the request returns; this much virtual time lets the
  // frames that carry it arrive.
  clock.advance(0.2);
  ASSERT_EQ(stream->chunks.size(), 3u);
  std::size_t delivered = 0;
  // Counting starts at 1 because the first chunk is not one of the transcript frames.
  for (std::size_t i = 1; i < 3; ++i) {
    const auto& frame = stream->chunks[i];
    // A frame is "data: " (6 characters), the JSON and two line feeds, so the JSON is 8 characters
    // shorter than the frame. For "data: {}\n\n", 10 long, this takes 2 characters from position
    // 6: "{}".
    auto decoded = decodeAnswer(frame.substr(6, frame.size() - 8));
    ASSERT_TRUE(decoded.messages);
    delivered += decoded.messages->size();
  }
  // The transcript is spread over the two frames, and the sum shows that no message is missing or
  // sent twice.
  EXPECT_EQ(delivered, all.size());

  // A chat post is answered at once and pushed onto the open stream 0.05 seconds later.
  auto posted = send(backend, "POST", conversationURL(env, "conv-alpha-1/chat"), primaryAuth(env),
                     R"({"message":"hello","app_context":[{},{}]})");
  EXPECT_EQ(posted->status(), 200);
  // The header lists the positions of the app_context entries received: two entries give "0,1".
  EXPECT_EQ(posted->header("X-Drevan-App-Context"), "0,1");
  clock.advance(0.05);
  // Three chunks were there before the post, so the pushed frame is the one at index 3.
  ASSERT_GE(stream->chunks.size(), 4u);
  auto pushed = decodeAnswer(stream->chunks[3].substr(6, stream->chunks[3].size() - 8));
  ASSERT_TRUE(pushed.messages);
  ASSERT_EQ(pushed.messages->size(), 1u);
  // A pushed message must be numbered above the whole transcript, since last_sequence_id pages by
  // that number.
  EXPECT_GT(pushed.messages->front().sequenceID, all.back().at("sequence_id").as_int64());
  // The stream is still open at this point, so the test ends it itself.
  stream.proto->stopLoading();
}

// A chat post also goes out on the VM's open event stream, named by its conversation, as the agent sends it: an empty
// conversation's first message (a recording's) reaches an app that follows the VM's stream.
TEST_F(FixtureRouterConversationTest, APostedMessageGoesOutOnTheVMsStream) {
  // Turns on the agent's reply. Without this switch the post in the test above pushes only the
  // message itself.
  defaults().set("UITest.MessageUserLiveReplies", 1);
  auto vmStream = send(backend, "GET", alphaURL(env, "/drevan/api/stream2"), primaryAuth(env));
  ASSERT_EQ(vmStream->status(), 200);
  // Opening the stream may already have delivered chunks, so only those from this index on count
  // as results of the post.
  const std::size_t before = vmStream->chunks.size();
  auto posted = send(backend, "POST", conversationURL(env, "conv-alpha-empty/chat"), primaryAuth(env),
                     R"({"message":"/transcription /uploads/rec.m4a"})");
  EXPECT_EQ(posted->status(), 202);
  clock.advance(0.05);
  std::vector<DrevanWire::StreamResponse> pushed;
  for (std::size_t i = before; i < vmStream->chunks.size(); ++i) {
    const auto& chunk = vmStream->chunks[i];
    auto frame = decodeAnswer(chunk.substr(6, chunk.size() - 8));
    // The VM's stream can also carry frames without messages; they are passed over so that the
    // count below is of messages only.
    if (frame.messages) pushed.push_back(std::move(frame));
  }
  // The message, then the agent's reply to it.
  ASSERT_EQ(pushed.size(), 2u);
  for (const auto& frame : pushed) {
    // This stream is not tied to one conversation, so both the frame and the message in it have to
    // name theirs.
    EXPECT_EQ(frame.conversationID, std::optional<std::string>("conv-alpha-empty"));
    ASSERT_EQ(frame.messages->size(), 1u);
    EXPECT_EQ(frame.messages->front().conversationID, "conv-alpha-empty");
  }
  // A post to the other VM does not go out on this one's stream.
  const std::size_t sent = vmStream->chunks.size();
  send(backend, "POST", ::fixturetest::betaURL(env, "/drevan/api/conversation/conv-beta-1/chat"), primaryAuth(env), R"({"message":"hi"})");
  // The clock is advanced by the same 0.05 seconds that brought the frames above, so a frame sent
  // here by mistake would have had time to arrive.
  clock.advance(0.05);
  EXPECT_EQ(vmStream->chunks.size(), sent);
  vmStream.proto->stopLoading();
  UITestFixtureData::resetPostedMessagesForTesting(env);
}

TEST_F(FixtureRouterConversationTest, NewConversationsDraftsAndTheirSwitches) {
  auto first = send(backend, "POST", alphaURL(env, "/drevan/api/conversations/new"), primaryAuth(env), R"({"message":"a"})");
  auto second = send(backend, "POST", alphaURL(env, "/drevan/api/conversations/new"), primaryAuth(env), R"({"message":"b"})");
  const auto id1 = std::string(platform::parseJson(first->body()).at("conversation_id").as_string());
  const auto id2 = std::string(platform::parseJson(second->body()).at("conversation_id").as_string());
  EXPECT_TRUE(id1.starts_with("fixture-new-"));
  // Both conversations are created at the same virtual time, so the ids cannot rest on the clock
  // alone to differ.
  EXPECT_NE(id1, id2);

  // Drafts are made without a switch; the first-send scenarios leave them out unless they are asked for too.
  auto plain = send(backend, "POST", alphaURL(env, "/drevan/api/conversations/draft"), primaryAuth(env));
  EXPECT_EQ(plain->status(), 201);
  const std::string made(platform::parseJson(plain->body()).at("conversation_id").as_string());
  EXPECT_TRUE(made.starts_with("fixture-draft-")) << made;
  for (const char* scenario : {"-UITestFailFirstSend", "-UITestSlowFirstSend"}) {
    SCOPED_TRACE(scenario);
    // Each call replaces the whole argument list, so the two scenarios are tried one at a time and
    // do not add up.
    setFixtureLaunchArgumentsForTesting(std::vector<std::string>{scenario});
    EXPECT_EQ(send(backend, "POST", alphaURL(env, "/drevan/api/conversations/draft"), primaryAuth(env))->status(), 404);
  }
  // Asking for drafts outweighs the first-send scenario: the request that has just given 404 gives
  // 201 again.
  setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"-UITestServerDrafts", "-UITestFailFirstSend"});
  auto draft = send(backend, "POST", alphaURL(env, "/drevan/api/conversations/draft"), primaryAuth(env));
  EXPECT_EQ(draft->status(), 201);
  // Wrapped and decoded to show that the app can read a draft's record as a conversation.
  auto record = decodeAnswer(R"({"conversation":)" + draft->body() + "}");
  ASSERT_TRUE(record.conversation);
  EXPECT_TRUE(platform::parseJson(draft->body()).at("is_draft").as_bool());

  // The arguments set above still hold, so creating a conversation fails while making a draft
  // worked. The failure is not immediate: there is no status until 3 virtual seconds have passed.
  auto failed = send(backend, "POST", alphaURL(env, "/drevan/api/conversations/new"), primaryAuth(env), R"({"message":"c"})");
  EXPECT_FALSE(failed->head);
  clock.advance(3.0);
  EXPECT_EQ(failed->status(), 503);
  EXPECT_EQ(failed->body(), R"({"error":"Could not create conversation (fixture)."})");
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

// The frames the VM stream carried after `from`, decoded.
std::vector<DrevanWire::StreamResponse> framesAfter(const ::fixturetest::Exchange& stream, std::size_t from) {
  std::vector<DrevanWire::StreamResponse> out;
  // `from` is the chunk count taken before an action, which is the index of the first chunk after
  // it. If nothing was added the loop does not run and the result is empty.
  for (std::size_t i = from; i < stream->chunks.size(); ++i) {
    const auto& chunk = stream->chunks[i];
    out.push_back(decodeAnswer(chunk.substr(6, chunk.size() - 8)));
  }
  return out;
}

// The agent carries out "/model" itself: a model it offers becomes the conversation's (its record goes out on the
// VM's stream with the agent's note of the change, and later loads say so) and the command is no message; a model
// it does not offer, or a command without arguments, is refused with the reason, and nothing changes.
TEST_F(FixtureRouterConversationTest, AModelCommandSwitchesTheConversationsModelOrSaysWhyNot) {
  auto vmStream = send(backend, "GET", alphaURL(env, "/drevan/api/stream2"), primaryAuth(env));
  ASSERT_EQ(vmStream->status(), 200);
  const auto messagesBefore = UITestFixtureData::messages(env, "conv-alpha-2").size();
  std::size_t notes = 0;
  // `model` is the model the conversation must have after the command, in the refused rows too. An
  // empty `error` marks a command that is accepted.
  struct Case {
    const char* message;
    int status;
    std::string model;
    std::string error;
  };
  // The order matters, as each row starts from the model the one before left. "/model high" sets
  // only the level and keeps claude-sonnet-4.5 from the second row, and both refused rows expect
  // that model to stay. The second row also shows that leading blanks, a tab between the words and
  // a trailing blank are tolerated.
  const Case cases[] = {
      {"/model gpt-4o", 200, "gpt-4o", ""},
      {"  /model claude-sonnet-4.5\thigh ", 200, "claude-sonnet-4.5", ""},
      {"/model high", 200, "claude-sonnet-4.5", ""},
      {"/model gpt-5", 400, "claude-sonnet-4.5", "Unknown model \"gpt-5\". This VM offers claude-sonnet-4.5, gpt-4o."},
      {"/model", 400, "claude-sonnet-4.5", "Name a model or a reasoning level: /model <model> [level]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::size_t before = vmStream->chunks.size();
    // The body goes through the JSON writer because one command holds a tab, which has to be
    // escaped inside a JSON string.
    const std::string body = platform::writeJson(boost::json::object{{"message", c.message}});
    auto posted = send(backend, "POST", conversationURL(env, "conv-alpha-2/chat"), primaryAuth(env), body);
    EXPECT_EQ(posted->status(), c.status);
    // Advanced for refused commands too, so that a frame sent by mistake has time to show up
    // before the list is expected to be empty.
    clock.advance(0.05);
    const auto frames = framesAfter(vmStream, before);
    if (c.error.empty()) {
      // The conversation with its new model and the agent's note of the change, in one frame.
      ASSERT_EQ(frames.size(), 1u);
      ASSERT_TRUE(frames[0].conversation);
      EXPECT_EQ(frames[0].conversation->model, c.model);
      ASSERT_TRUE(frames[0].messages);
      ASSERT_EQ(frames[0].messages->size(), 1u);
      EXPECT_EQ(frames[0].messages->front().type, "modelchange");
      ++notes;
    } else {
      EXPECT_EQ(std::string(platform::parseJson(posted->body()).at("error").as_string()), c.error);
      EXPECT_TRUE(frames.empty());
    }
    // A fresh load shows that the change was stored and not merely announced on the stream.
    auto load = decodeAnswer(send(backend, "GET", conversationURL(env, "conv-alpha-2"), primaryAuth(env))->body());
    ASSERT_TRUE(load.conversation);
    EXPECT_EQ(load.conversation->model, c.model);
  }
  // The notes of the three switches join the transcript; the commands themselves do not.
  const auto after = UITestFixtureData::messages(env, "conv-alpha-2");
  // Must hold before the loops below, which index the transcript from messagesBefore on.
  ASSERT_EQ(after.size(), messagesBefore + notes);
  EXPECT_EQ(notes, 3u);
  for (std::size_t i = messagesBefore; i < after.size(); ++i) EXPECT_EQ(after[i].at("type").as_string(), "modelchange");
  // One note for each accepted row, in order. The last one names no model because only the level
  // changed.
  const char* said[] = {"Now using gpt-4o", "Now using claude-sonnet-4.5, reasoning high", "Reasoning high"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(UITestFixtureData::firstText(after[messagesBefore + i]), std::optional<std::string>(said[i]));
  }
  vmStream.proto->stopLoading();
}

// A retry of the failed turn runs it again: the error goes out marked retried with the reply after it, and later
// loads keep both; a second retry, or one of a conversation whose turn did not fail, is refused with the reason.
TEST_F(FixtureRouterConversationTest, ARetryResumesTheFailedTurnOnceAndOtherwiseSaysWhy) {
  defaults().set("UITest.ErrorMessage", true);
  auto vmStream = send(backend, "GET", alphaURL(env, "/drevan/api/stream2"), primaryAuth(env));
  // Returns the first error record, or null if there is none. The pointer refers into the list
  // passed in, so the callers keep their lists in named locals for as long as they use it.
  const auto errorOf = [&](const std::vector<boost::json::object>& list) -> const boost::json::object* {
    for (const auto& record : list) {
      if (record.at("type").as_string() == "error") return &record;
    }
    return nullptr;
  };
  const auto before = UITestFixtureData::messages(env, "conv-alpha-1");
  ASSERT_NE(errorOf(before), nullptr);
  // user_data is JSON held as a string, so it is compared as text and the order of its keys
  // counts.
  EXPECT_EQ(std::string(errorOf(before)->at("user_data").as_string()), R"({"error_type":"llm_request","retryable":true})");

  const std::size_t chunks = vmStream->chunks.size();
  EXPECT_EQ(send(backend, "POST", conversationURL(env, "conv-alpha-1/retry"), primaryAuth(env))->status(), 200);
  clock.advance(0.05);
  const auto frames = framesAfter(vmStream, chunks);
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(frames[0].messages);
  // The error comes first, as an update of a message the app already has, and the reply follows in
  // the same frame.
  ASSERT_EQ(frames[0].messages->size(), 2u);
  EXPECT_EQ(frames[0].messages->at(0).type, "error");
  EXPECT_EQ(frames[0].messages->at(1).type, "agent");
  const auto after = UITestFixtureData::messages(env, "conv-alpha-1");
  // Only the agent's reply is added; the error is changed in its place, not copied.
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(std::string(errorOf(after)->at("user_data").as_string()),
            R"({"error_type":"llm_request","retried":true,"retryable":true})");

  // The first conversation did fail, but its retry has been used; the second had no failed turn.
  // Both get the same 409 and the same reason.
  for (const char* again : {"conv-alpha-1/retry", "conv-alpha-2/retry"}) {
    SCOPED_TRACE(again);
    auto refused = send(backend, "POST", conversationURL(env, again), primaryAuth(env));
    EXPECT_EQ(refused->status(), 409);
    EXPECT_EQ(std::string(platform::parseJson(refused->body()).at("error").as_string()),
              "Nothing to retry: the last turn of this conversation did not fail.");
  }
  vmStream.proto->stopLoading();
  defaults().removeObject("UITest.ErrorMessage");
}

}  // namespace
}  // namespace orvek
