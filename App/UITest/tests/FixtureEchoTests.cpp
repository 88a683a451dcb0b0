/*
 * Posts messages into fixture conversations and checks the records that come back, the echoed
 * reply and what later loads return. Each post goes through the shared env, which keeps the posted
 * messages and a working state per conversation, while the last sequence number used is stored
 * separately in user defaults. Numbers and times therefore follow different rules: numbers build
 * on the clock and the stored counter, times on the length of the transcript. Resetting the posts
 * leaves the counter in place, so tests that need fresh numbering must remove its key themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRecordSnapshots.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;

// Expected sequence numbers are written as offsets from this clock value, which is far above the
// canned transcripts' own small numbers.
constexpr std::int64_t kNow = fixturerecords::kPostingNow;

class FixtureEchoTest : public fixturerecords::PostingFixture {
 protected:
  // The draft test sets this mark through env. Clearing it here covers every way that test can
  // end, including a failure halfway.
  void TearDown() override {
    PostingFixture::TearDown();
    UITestFixtureData::setServerDraft(env, "fixture-draft-echo0001", false);
  }

  static std::int64_t seq(const UITestFixtureData::Record& record) {
    return record.at("sequence_id").to_number<std::int64_t>();
  }
  // Copies the value, so the result stays valid after the record is gone.
  static std::string field(const UITestFixtureData::Record& record, std::string_view key) {
    return std::string(record.at(key).as_string());
  }
};

TEST_F(FixtureEchoTest, FirstPostNumbersFromTheClockAndTimesAfterTheTranscript) {
  // conv-alpha-2's canned transcript ends at sequence 10.
  auto posted = UITestFixtureData::postMessage(env, "conv-alpha-2", "hello there", {});
  // Fatal on failure, because the lines below dereference the reply.
  ASSERT_TRUE(posted.reply);
  // One post uses two consecutive numbers, the user's message first and then the reply.
  EXPECT_EQ(seq(posted.user), kNow + 1);
  EXPECT_EQ(seq(*posted.reply), kNow + 2);
  // Times ignore the clock: ten canned messages put the user's message at position 11 and the
  // reply at 12.
  EXPECT_EQ(field(posted.user, "created_at"), UITestFixtureData::recordTime(11));
  EXPECT_EQ(field(*posted.reply, "created_at"), UITestFixtureData::recordTime(12));
  EXPECT_EQ(UITestFixtureData::firstText(posted.user), "hello there");
  EXPECT_EQ(UITestFixtureData::firstText(*posted.reply), "fixture echo: hello there");
  EXPECT_EQ(field(*posted.reply, "type"), "agent");
  // The counter holds the last number used, which is the reply's, not the user's.
  EXPECT_EQ(defaults().integerForKey("UITestFixture.postedSequence.conv-alpha-2"), kNow + 2);

  // A second post within the same second keeps rising; its times follow the first pair.
  auto second = UITestFixtureData::postMessage(env, "conv-alpha-2", "again", {});
  // The clock alone would give kNow + 1 again. The stored kNow + 2 is larger, so the next number
  // is kNow + 3.
  EXPECT_EQ(seq(second.user), kNow + 3);
  EXPECT_EQ(seq(*second.reply), kNow + 4);
  EXPECT_EQ(field(second.user, "created_at"), UITestFixtureData::recordTime(13));

  // The load lists the canned transcript, then the posts in order; it derives as one transcript.
  auto list = UITestFixtureData::messages(env, "conv-alpha-2");
  auto sequences = fixturerecords::sequences(list);
  EXPECT_EQ(sequences, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, kNow + 1, kNow + 2, kNow + 3,
                                                  kNow + 4}));
  auto derivation = fixturerecords::derive(list);
  EXPECT_EQ(derivation.transcriptMessages().messages.back().displayText(), "fixture echo: again");
  // Other conversations are untouched.
  EXPECT_EQ(UITestFixtureData::messages(env, "conv-beta-1"), UITestFixtureData::cannedTranscript(env, "conv-beta-1"));
}

// The user's number is one more than the largest of the three sources. With kNow + 500 stored, the
// user gets kNow + 501 and the reply kNow + 502; with kNow - 500 stored, the clock wins and the
// user gets kNow + 1.
TEST_F(FixtureEchoTest, NumberingTakesTheLargestOfClockStoredValueAndTranscript) {
  struct Case {
    const char* name;
    std::optional<platform::DefaultsValue> stored;
    std::int64_t expectedUser;
  };
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, kNow + 1},
      {"clock set back: stored value wins", platform::DefaultsValue(std::int64_t{kNow + 500}), kNow + 501},
      {"older stored value", platform::DefaultsValue(std::int64_t{kNow - 500}), kNow + 1},
      {"malformed entry reads as 0", platform::DefaultsValue("abc"), kNow + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UITestFixtureData::resetPostedMessagesForTesting(env);
    const std::string key = "UITestFixture.postedSequence.conv-beta-1";
    // The reset above forgets posts but not the counter, so without this removal a case would
    // inherit the previous one's numbering.
    defaults().removeObject(key);
    if (c.stored) defaults().set(key, *c.stored);
    auto posted = UITestFixtureData::postMessage(env, "conv-beta-1", "x", {});
    EXPECT_EQ(seq(posted.user), c.expectedUser);
    // The reply takes the number after the user's, and that one is written back even over an older
    // or malformed entry.
    EXPECT_EQ(defaults().integerForKey(key), c.expectedUser + 1);
  }
}

TEST_F(FixtureEchoTest, ResetForgetsPostsSoEachTestStartsFromTheCannedTranscript) {
  UITestFixtureData::postMessage(env, "conv-alpha-2", "one", {});
  // Ten canned messages plus the user's message and its reply.
  EXPECT_EQ(UITestFixtureData::messages(env, "conv-alpha-2").size(), 12u);
  UITestFixtureData::resetPostedMessagesForTesting(env);
  EXPECT_EQ(UITestFixtureData::messages(env, "conv-alpha-2"), UITestFixtureData::cannedTranscript(env, "conv-alpha-2"));
  auto again = UITestFixtureData::postMessage(env, "conv-alpha-2", "two", {});
  // The persisted counter still keeps numbers rising; only the times restart after the transcript.
  EXPECT_EQ(seq(again.user), kNow + 3);
  EXPECT_EQ(field(again.user, "created_at"), UITestFixtureData::recordTime(11));
}

// A reply is held only when the launch switch is present and the text ends in one of the two
// suffixes. A held post stores just the user's message and leaves the conversation working.
TEST_F(FixtureEchoTest, HeldDictationMarksTheConversationWorkingUntilAnOrdinaryPost) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string text;
    bool held;
  };
  const std::vector<Case> cases = {
      {"dictated, switch on", {"p", "-UITestHoldDictatedReply"}, "call mom (dictated)", true},
      {"hold, switch on", {"p", "-UITestHoldDictatedReply"}, "wait (hold)", true},
      {"hold, switch off", {"p"}, "wait (hold)", false},
      {"plain, switch on", {"p", "-UITestHoldDictatedReply"}, "plain text", false},
      {"suffix not at the end", {"p", "-UITestHoldDictatedReply"}, "(dictated) later", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UITestFixtureData::resetPostedMessagesForTesting(env);
    // The arguments must be in place before the post, since they decide whether its reply is held.
    setFixtureLaunchArgumentsForTesting(c.arguments);
    auto posted = UITestFixtureData::postMessage(env, "conv-beta-1", c.text, {});
    EXPECT_EQ(posted.reply.has_value(), !c.held);
    EXPECT_EQ(UITestFixtureData::isWorking(env, "conv-beta-1"), c.held);
    EXPECT_EQ(UITestFixtureData::postedMessages(env, "conv-beta-1").size(), c.held ? 1u : 2u);
    if (c.held) {
      // The switch is still on here, but "typed" has no suffix, so this post is answered and ends
      // the working state.
      auto next = UITestFixtureData::postMessage(env, "conv-beta-1", "typed", {});
      EXPECT_TRUE(next.reply);
      EXPECT_FALSE(UITestFixtureData::isWorking(env, "conv-beta-1"));
    }
  }
}

TEST_F(FixtureEchoTest, AppContextBecomesExtraBlocksAfterTheTypedText) {
  auto posted = UITestFixtureData::postMessage(env, 
      "conv-alpha-2", "fix this", {{"terminal", "$ make\nerror: x"}, {"diff", "line \"quoted\""}});
  // Goes through the wire format, so the blocks are checked as a reader of the posted record would
  // decode them.
  auto model = fixturerecords::wireMessage(posted.user).llmMessage();
  ASSERT_TRUE(model);
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(model->content.size(), 3u);
  EXPECT_EQ(model->content[0].text, "fix this");
  // The model's text wraps the context in a tag naming its source, with a line break on each side
  // of the content.
  EXPECT_EQ(model->content[1].text, "<view_context source=\"terminal\">\n$ make\nerror: x\n</view_context>");
  EXPECT_TRUE(model->content[1].isAppContext());
  EXPECT_TRUE(model->content[2].isAppContext());
  // The display part keeps source and text as separate values, and the quotes in the text come
  // back unchanged.
  auto display = model->content[2].display->object();
  ASSERT_TRUE(display);
  EXPECT_EQ(*display->at("source").string(), "diff");
  EXPECT_EQ(*display->at("text").string(), "line \"quoted\"");
  // The echo repeats the typed text alone, without the context blocks.
  EXPECT_EQ(UITestFixtureData::firstText(*posted.reply), "fixture echo: fix this");
}

TEST_F(FixtureEchoTest, PostingClearsTheServerDraftMarkAndSentQueuedKeysAccumulate) {
  UITestFixtureData::setServerDraft(env, "fixture-draft-echo0001", true);
  EXPECT_TRUE(UITestFixtureData::conversationRecord(env, "fixture-draft-echo0001").at("is_draft").as_bool());
  auto posted = UITestFixtureData::postMessage(env, "fixture-draft-echo0001", "first", {});
  EXPECT_FALSE(UITestFixtureData::conversationRecord(env, "fixture-draft-echo0001").at("is_draft").as_bool());
  // A draft has no canned transcript: the post starts at the epoch's first seconds.
  EXPECT_EQ(field(posted.user, "created_at"), UITestFixtureData::recordTime(1));

  UITestFixtureData::recordSentQueued(env, "conv-alpha-1", "q1");
  UITestFixtureData::recordSentQueued(env, "conv-alpha-2", "q2");
  // Keys join conversation and message key with a slash, in one list across conversations, in the
  // order they were recorded.
  EXPECT_EQ(UITestFixtureData::sentQueuedMessageKeys(env), (std::vector<std::string>{"conv-alpha-1/q1", "conv-alpha-2/q2"}));
}

// Parsing is not enough: "[1]" is valid JSON but yields no result because it is an array, just as
// the unclosed "{" does.
TEST_F(FixtureEchoTest, JsonObjectAcceptsOnlyObjects) {
  EXPECT_TRUE(UITestFixtureData::jsonObject(R"({"a":1})"));
  EXPECT_FALSE(UITestFixtureData::jsonObject("[1]"));
  EXPECT_FALSE(UITestFixtureData::jsonObject("{"));
  EXPECT_FALSE(UITestFixtureData::jsonObject(""));
}

}  // namespace
}  // namespace orvek
