/*
 * Checks the canned streaming reply at two levels: the script as a list of timed frames, and its
 * playback on a virtual clock into the alpha stream and the transcript. The fixture class switches
 * the reply on and clears its playback state around each test, and capture() records what the
 * stream is pushed. A test asks for a start, advances the clock, then inspects the recorded frames
 * or the fixture data.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureResponses.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRecordSupport.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;

class FixtureStreamingReplyTest : public fixturerecords::PostingFixture {
 protected:
  void SetUp() override {
    PostingFixture::SetUp();
    // The reply plays once, so each test has to begin with cleared playback state.
    UITestFixtureData::resetStreamingReplyForTesting(env);
    defaults().set("UITest.RichTranscript", true);
    defaults().set("UITestStreamingReply", true);
  }
  void TearDown() override {
    // The pusher captures this test object, so it is removed before the base class tears down and
    // the members go away.
    backend->setAlphaStreamPusher(nullptr);
    UITestFixtureData::resetStreamingReplyForTesting(env);
    PostingFixture::TearDown();
  }

  // Frames the alpha stream receives, with the virtual time at which each arrived.
  void capture() {
    backend->setAlphaStreamPusher([this](const QByteArray& frame) {
      std::lock_guard guard(mutex_);
      const std::string text = frame.toStdString();
      // The first six characters of a frame are skipped and the rest must parse as one JSON
      // object. A frame shorter than that, or one holding another JSON kind, throws here.
      frames_.emplace_back(clock_.now(), json::parse(std::string_view(text).substr(6)).as_object());
    });
  }

  // Held while a frame is appended. The tests read frames_ without it, after advance() has
  // returned.
  std::mutex mutex_;
  std::vector<std::pair<platform::ContinuousInstant, json::object>> frames_;
};

TEST_F(FixtureStreamingReplyTest, ScriptShape) {
  const auto script = UITestFixtureData::streamingReplyScript(env);
  ASSERT_EQ(script.size(), 166u);
  std::string thinking;
  std::string answer;
  // Entries 0 to 7 are thinking deltas and 8 to 163 are answer deltas. Entry 164 is the
  // notification and 165 the finished message, so the loop stops before those two.
  for (std::size_t i = 0; i < 164; ++i) {
    const auto& delta = script[i].frame.at("stream_delta").as_object();
    // Numbering runs across both blocks without restarting: script[8] opens the answer with index
    // 1 and seq 9.
    EXPECT_EQ(delta.at("seq"), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(delta.at("index"), i < 8 ? 0 : 1);
    (i < 8 ? thinking : answer) += std::string_view(delta.at("text").as_string());
    if (i > 0) {
      EXPECT_LT(script[i - 1].offset, script[i].offset);
    }
    if (i >= 8) {
      // These sizes count UTF-8 bytes, not characters.
      EXPECT_GE(delta.at("text").as_string().size(), 2u);
      EXPECT_LE(delta.at("text").as_string().size(), 141u);
    }
  }
  // Offsets are seconds from the first frame. The gap between the last thinking delta and the
  // first answer delta is 3.193 - 0.705 = 2.488 s.
  EXPECT_DOUBLE_EQ(script[7].offset, 0.705);
  EXPECT_DOUBLE_EQ(script[8].offset, 3.193);
  EXPECT_DOUBLE_EQ(script[163].offset, 16.039);
  EXPECT_DOUBLE_EQ(script[165].offset, 16.251);
  EXPECT_EQ(thinking.size(), 168u);
  EXPECT_EQ(answer.size(), 4248u);
  EXPECT_EQ(script[164].frame.at("notification_event").at("payload").at("final_response"), json::value(answer));

  const auto& message = script[165].frame.at("messages").as_array()[0].as_object();
  EXPECT_EQ(message.size(), 11u);
  // if_contains gives nullptr just when the key is absent, so a user_data of null would fail this.
  EXPECT_EQ(message.if_contains("user_data"), nullptr);
  const std::string_view llm(message.at("llm_data").as_string());
  // Compared as raw text because key order and the spaces after colons and commas matter here, and
  // parsing would hide both. The usage_data check below wants the opposite style, with no spaces.
  EXPECT_TRUE(llm.starts_with("{\"Role\": 1, \"Content\": [{\"ID\": \"\", \"Type\": 3"));
  const auto model = json::parse(llm).as_object();
  EXPECT_EQ(model.at("Content").as_array()[0].at("Thinking"), json::value(thinking));
  EXPECT_EQ(model.at("Content").as_array()[1].at("Text"), json::value(answer));
  EXPECT_EQ(model.at("Content").as_array()[1].as_object().size(), 22u);
  EXPECT_EQ(std::string_view(message.at("usage_data").as_string()).find(' '), std::string_view::npos);
}

TEST_F(FixtureStreamingReplyTest, PlaysOnceOnTheVirtualClock) {
  capture();
  defaults().set("UITestStreamingReplyDelay", 0.5);
  const auto realStart = std::chrono::steady_clock::now();
  const auto start = clock_.now();
  UITestFixtureData::startStreamingReplyIfNeeded(*backend);
  UITestFixtureData::startStreamingReplyIfNeeded(*backend);  // a second fetch does not start it again
  // Stops 0.01 s short of the delay. The next advance reaches 20.49 s, beyond the last frame at
  // 0.5 + 16.251 = 16.751 s.
  clock_.advance(0.49);
  EXPECT_TRUE(frames_.empty());
  clock_.advance(20.0);
  ASSERT_EQ(frames_.size(), 166u);
  // Over 20 virtual seconds must pass in under one real second, which fails if playback waits on a
  // real timer.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
  EXPECT_EQ(frames_.front().first - start, platform::seconds(0.5));
  EXPECT_EQ(frames_.back().first - start, platform::seconds(0.5 + 16.251));
  for (const auto& [at, frame] : frames_) EXPECT_EQ(frame.at("conversation_id"), "conv-alpha-1");
  EXPECT_EQ(frames_[164].second.at("conversation_state").at("conversation_id"), "conv-alpha-1");
  const auto& message = frames_.back().second.at("messages").as_array()[0];
  EXPECT_EQ(message.at("created_at"), "2027-01-15T08:01:00.000Z");
  EXPECT_EQ(message.at("sequence_id"), 1000000);

  // Asking again after the reply has finished must not replay it either.
  UITestFixtureData::startStreamingReplyIfNeeded(*backend);
  clock_.advance(30.0);
  EXPECT_EQ(frames_.size(), 166u);
}

TEST_F(FixtureStreamingReplyTest, WithoutAStreamTheTranscriptStillGetsTheMessage) {
  EXPECT_EQ(UITestFixtureData::conversationRecord(env, "conv-alpha-1").at("working"), true);
  // No pusher is set here, so the result can be seen just through the fixture data.
  UITestFixtureData::startStreamingReplyIfNeeded(*backend);
  // Without a delay setting playback begins after 3 s, so nothing can exist at 2.9 s. At 22.9 s
  // the script has ended, its last frame being due at 19.251 s.
  clock_.advance(2.9);
  EXPECT_FALSE(UITestFixtureData::streamedReplyMessage(env));
  clock_.advance(20.0);
  EXPECT_TRUE(UITestFixtureData::streamingReplyFinished(env));
  const auto messages = UITestFixtureData::messages(env, "conv-alpha-1");
  EXPECT_EQ(messages.back().at("message_id"), "msg-conv-alpha-1-streamed-reply");
  EXPECT_EQ(UITestFixtureData::conversationRecord(env, "conv-alpha-1").at("working"), false);
  EXPECT_FALSE(UITestFixtureData::isWorking(env, "conv-alpha-1"));
}

// The reply starts when its conversation first comes on screen, not when a load of it (a sidebar card's) is
// answered; other conversations on screen start nothing.
TEST_F(FixtureStreamingReplyTest, StartsWhenItsConversationComesOnScreen) {
  capture();
  const auto alpha = env.alphaVMName();
  auto load = fixturetest::send(backend, "GET", fixturetest::alphaURL(env, "/drevan/api/conversation/conv-alpha-1"),
                                fixturetest::primaryAuth(env));
  ASSERT_EQ(load->status(), 200);
  // Each call matches on one half only: the right VM with another conversation, then the right
  // conversation id on another VM. Both halves must match to start the reply.
  UITestFixtureData::conversationCameOnScreen(*backend, alpha, "conv-alpha-2");
  UITestFixtureData::conversationCameOnScreen(*backend, env.betaVMName(), "conv-alpha-1");
  clock_.advance(30.0);
  EXPECT_TRUE(frames_.empty());
  EXPECT_FALSE(UITestFixtureData::streamingReplyStarted(env));

  // Taken 30 s after the load, so the 3 s checked below count from the conversation's appearance.
  const auto start = clock_.now();
  UITestFixtureData::conversationCameOnScreen(*backend, alpha, "conv-alpha-1");
  EXPECT_TRUE(UITestFixtureData::streamingReplyStarted(env));
  clock_.advance(2.9);
  EXPECT_TRUE(frames_.empty());
  clock_.advance(20.0);
  ASSERT_EQ(frames_.size(), 166u);
  EXPECT_EQ(frames_.front().first - start, platform::seconds(3.0));
}

TEST_F(FixtureStreamingReplyTest, OffWithoutItsSwitch) {
  capture();
  // Overrides the switch that SetUp turned on.
  defaults().set("UITestStreamingReply", false);
  UITestFixtureData::startStreamingReplyIfNeeded(*backend);
  clock_.advance(30.0);
  EXPECT_TRUE(frames_.empty());
}

}  // namespace
}  // namespace orvek
