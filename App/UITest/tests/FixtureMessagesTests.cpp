/*
 * Pins the message records that the fixture builds and the canned transcripts made from them.
 * Single records are checked twice: as raw JSON, for their keys and their nested JSON text, and as
 * the message that the wire decoder makes of them. Whole transcripts are checked for their
 * sequence numbers and then derived into rows, as the app would show them. Ids and times both
 * follow from the sequence number, so a changed number shows up in several tests at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRecordSnapshots.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"
#include "ScratchFixtureEnv.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::Record;

// The time of sequence number 0, 2027-01-15T08:00:00Z in Unix seconds. A record's time is this
// plus its sequence number, so number 9 falls on 1800000009.
constexpr double kMessagesEpoch = 1800000000.0;

// Needs a record whose llm_data is JSON text holding an object; a null there throws and fails the
// test.
json::object messageModelOf(const Record& record) {
  return json::parse(std::string_view(record.at("llm_data").as_string())).as_object();
}

std::set<std::string> keysOf(const json::object& object) {
  std::set<std::string> keys;
  for (const auto& member : object) keys.emplace(member.key());
  return keys;
}

// gtest makes a new object of this class for each test, so each one starts with its own scratch
// environment, from which `env` comes.
class FixtureMessageRecordsTest : public ::testing::Test, protected fixturetest::ScratchFixtureEnv {};

TEST_F(FixtureMessageRecordsTest, EveryBuilderMakesAnElevenKeyRecordTheWireDecoderReads) {
  // The pair takes two sequence numbers, 40 for the use and 41 for the result.
  const auto toolPair = UITestFixtureData::toolCallMessages("conv-alpha-1", 40, "read_image",
                                                            json::object{{"path", "/tmp/x.png"}}, "Image from /tmp/x.png",
                                                            json::object{{"type", "screenshot"}});
  struct Case {
    const char* name;
    Record record;
    std::string type;
    std::int64_t role;
    bool endOfTurn;
    std::int64_t blockType;
    bool hasUserData;
    bool hasDisplayData;
  };
  // The cases also show the block type numbers: 2 for text, 3 for thinking, 5 for a tool use and 6
  // for its result. In the last case the model message says EndOfTurn true and the record still
  // says false, so the record's flag isn't taken from the model message.
  const std::vector<Case> cases = {
      {"user text", UITestFixtureData::textMessage("conv-alpha-1", 1, "user", "hi"), "user", 0, true, 2, true, false},
      {"agent text", UITestFixtureData::textMessage("conv-alpha-1", 2, "agent", "hello"), "agent", 1, true, 2, false,
       false},
      {"assistant counts as agent", UITestFixtureData::textMessage("conv-alpha-1", 3, "assistant", "x"), "agent", 1,
       true, 2, false, false},
      {"thinking", UITestFixtureData::thinkingMessage("conv-alpha-1", 4, "hmm"), "agent", 1, false, 3, false, false},
      {"tool use", toolPair.first, "agent", 1, false, 5, false, false},
      {"tool result", toolPair.second, "user", 0, false, 6, false, true},
      {"sub-agent finished", UITestFixtureData::subagentFinishedMessage("conv-alpha-1", 7, "conv-alpha-sub-done", "cr"),
       "user", 0, true, 2, false, true},
      {"error", UITestFixtureData::errorMessage("conv-alpha-1", 8, "LLM request failed", true), "error", 1, true, 2,
       true, false},
      {"around a model message",
       UITestFixtureData::message(9, "gitinfo",
                                  json::object{{"Role", 1},
                                               {"Content", json::array{json::object{{"Type", 2}, {"Text", "t"}}}},
                                               {"EndOfTurn", true}},
                                  "conv-alpha-1"),
       "gitinfo", 1, false, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All eleven keys must be there even when they hold nothing: usage_data is among them, yet it
    // decodes to no value below.
    EXPECT_EQ(keysOf(c.record), (std::set<std::string>{"message_id", "conversation_id", "sequence_id", "type",
                                                         "llm_data", "user_data", "usage_data", "created_at",
                                                         "display_data", "end_of_turn", "generation"}));
    EXPECT_EQ(keysOf(messageModelOf(c.record)), (std::set<std::string>{"Content", "EndOfTurn", "Role"}));
    const auto message = fixturerecords::wireMessage(c.record);
    EXPECT_EQ(message.type, c.type);
    EXPECT_EQ(message.generation, 1);
    EXPECT_FALSE(message.usageData);
    EXPECT_EQ(message.endOfTurn, c.endOfTurn);
    EXPECT_EQ(message.userData.has_value(), c.hasUserData);
    EXPECT_EQ(message.displayData.has_value(), c.hasDisplayData);
    EXPECT_DOUBLE_EQ(message.createdAt.unixSeconds(), kMessagesEpoch + static_cast<double>(message.sequenceID));
    EXPECT_EQ(message.messageID, "msg-conv-alpha-1-" + std::to_string(message.sequenceID));
    auto model = message.llmMessage();
    // The two ASSERTs guard the dereference and the index after them. A failure here leaves the
    // whole test, so the cases after it go unchecked.
    ASSERT_TRUE(model);
    EXPECT_EQ(model->role, c.role);
    ASSERT_EQ(model->content.size(), 1u);
    EXPECT_EQ(model->content[0].type, c.blockType);
  }
}

TEST_F(FixtureMessageRecordsTest, UserDataHoldsTheTextAsAJsonString) {
  for (const std::string text : {"hi", "say \"yes\"\nthen stop", "back\\slash </tag>"}) {
    SCOPED_TRACE(text);
    auto record = UITestFixtureData::textMessage("conv-alpha-1", 12, "user", text);
    const auto userData = std::string(record.at("user_data").as_string());
    // The text is encoded twice, as a JSON string inside a string member. Parsing user_data once
    // must give back the quotes, line break and backslash unchanged; for "hi" the stored text is
    // four characters long, quotes included.
    EXPECT_EQ(json::parse(userData).as_string(), text);
  }
  EXPECT_EQ(std::string(UITestFixtureData::textMessage("c", 1, "user", "hi").at("user_data").as_string()), "\"hi\"");
  auto record = UITestFixtureData::textMessage("conv-alpha-1", 12, "agent", "x");
  EXPECT_EQ(record.at("message_id").as_string(), "msg-conv-alpha-1-12");
  EXPECT_EQ(record.at("created_at").as_string(), "2027-01-15T08:00:12.000Z");
  // Seconds carry into minutes: 75 becomes 08:01:15.
  EXPECT_EQ(UITestFixtureData::recordTime(75), "2027-01-15T08:01:15.000Z");
}

TEST_F(FixtureMessageRecordsTest, ToolCallPairSharesOneIdAndOnlyTheResultCarriesTheDisplay) {
  auto [use, result] = UITestFixtureData::toolCallMessages(
      "conv-alpha-1", 40, "read_image", json::object{{"path", "/tmp/a.png"}}, "Image from /tmp/a.png",
      json::object{{"type", "screenshot"}, {"url", "/api/message/a/download"}});
  auto useMessage = fixturerecords::wireMessage(use);
  auto resultMessage = fixturerecords::wireMessage(result);
  EXPECT_EQ(useMessage.messageID, "msg-conv-alpha-1-40");
  EXPECT_EQ(resultMessage.messageID, "msg-conv-alpha-1-41");
  EXPECT_DOUBLE_EQ(resultMessage.createdAt.unixSeconds() - useMessage.createdAt.unixSeconds(), 1.0);
  // The id is made of the tool's name and the sequence number of the use. The result, number 41,
  // repeats the 40, and that is how the two are paired.
  EXPECT_EQ(useMessage.derived().toolUseID, "tu-read_image-40");
  EXPECT_EQ(useMessage.derived().toolName, "read_image");
  EXPECT_EQ(resultMessage.derived().toolUseID, "tu-read_image-40");
  EXPECT_EQ(resultMessage.derived().toolResultText, "Image from /tmp/a.png");
  // The display given to the builder comes back wrapped: display_data is a JSON array with one
  // entry, which adds the tool's name and id around it.
  auto display = json::parse(*resultMessage.displayData).as_array();
  ASSERT_EQ(display.size(), 1u);
  EXPECT_EQ(display[0].at("tool_name").as_string(), "read_image");
  EXPECT_EQ(display[0].at("tool_use_id").as_string(), "tu-read_image-40");
  EXPECT_EQ(display[0].at("display").at("type").as_string(), "screenshot");

  auto errorUserData =
      json::parse(std::string_view(UITestFixtureData::errorMessage("c", 1, "x", false).at("user_data").as_string()));
  EXPECT_EQ(errorUserData, (json::value(json::object{{"error_type", "llm_request"}, {"retryable", false}})));
}

TEST_F(FixtureMessageRecordsTest, FirstTextReadsOnlyATextFirstBlock) {
  auto broken = UITestFixtureData::textMessage("c", 1, "agent", "x");
  // This value is a string but no JSON, whereas the next record has a null and the empty Record in
  // the table lacks the key. firstText must answer nothing in each case instead of throwing.
  broken["llm_data"] = "not json";
  auto nullData = UITestFixtureData::textMessage("c", 1, "agent", "x");
  nullData["llm_data"] = nullptr;
  auto emptyContent = UITestFixtureData::message(1, "agent", json::object{{"Role", 1}, {"Content", json::array{}}}, "c");
  struct Case {
    const char* name;
    Record record;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"text", UITestFixtureData::textMessage("c", 1, "agent", "hello"), "hello"},
      {"thinking", UITestFixtureData::thinkingMessage("c", 1, "hmm"), std::nullopt},
      {"not json", broken, std::nullopt},
      {"null", nullData, std::nullopt},
      {"no blocks", emptyContent, std::nullopt},
      {"missing key", Record{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UITestFixtureData::firstText(c.record), c.expected);
  }
}

TEST_F(FixtureMessageRecordsTest, CannedTranscriptsHaveTheirSequenceNumbersAndDerive) {
  struct Case {
    std::string id;
    std::vector<std::int64_t> sequences;
  };
  const std::vector<std::int64_t> base = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Works on a copy, so `base` stays 1 to 10 for the other cases.
  auto with = [&](std::vector<std::int64_t> more) {
    auto all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // An unknown id gets the ten base messages, while the empty, new and draft conversations get
  // none. conv-alpha-1 skips 24, so it has 15 records, and from the eleventh on a record's index
  // no longer follows from its number.
  const std::vector<Case> cases = {
      {"conv-alpha-1", with({20, 21, 22, 23, 25})},
      {"conv-alpha-2", base},
      {"conv-beta-1", base},
      {"conv-alpha-sub-done", with({22})},
      {"conv-alpha-sub-running", with({22})},
      {"some-unknown-id", base},
      {"conv-alpha-empty", {}},
      {"fixture-new-1234", {}},
      {"fixture-draft-abcd1234", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto transcript = UITestFixtureData::cannedTranscript(env, c.id);
    EXPECT_EQ(fixturerecords::sequences(transcript), c.sequences);
    for (const auto& record : transcript) {
      EXPECT_EQ(record.at("conversation_id").as_string(), c.id);
      EXPECT_NO_THROW(fixturerecords::wireMessage(record));
    }
    const auto derivation = fixturerecords::derive(transcript);
    // No message may be dropped or merged on the way into the derivation, and rows may be missing
    // only when the transcript is empty.
    EXPECT_EQ(derivation.transcriptMessages().messages.size(), transcript.size());
    EXPECT_EQ(derivation.rows().empty(), transcript.empty());
    // The same switches always give the same transcript.
    EXPECT_EQ(UITestFixtureData::cannedTranscript(env, c.id), transcript);
  }

  const auto alpha2 = UITestFixtureData::cannedTranscript(env, "conv-alpha-2");
  // The text counts from 0 and the sequence from 1: message #0 is sequence 1. In the same way the
  // thinking messages at index 3 and 7 are sequences 4 and 8.
  EXPECT_EQ(UITestFixtureData::firstText(alpha2[0]), "Fixture user message #0 in conv-alpha-2");
  EXPECT_EQ(fixturerecords::wireMessage(alpha2[3]).derived().thinkingText.has_value(), true);
  EXPECT_EQ(fixturerecords::wireMessage(alpha2[7]).derived().thinkingText.has_value(), true);
  EXPECT_EQ(alpha2[1].at("type").as_string(), "agent");

  const auto alpha1 = UITestFixtureData::cannedTranscript(env, "conv-alpha-1");
  // Index 12 is sequence 22: the ten base messages fill 0 to 9, then come 20, 21 and 22.
  const auto review = fixturerecords::snapshot(alpha1[12]);
  auto reviewData = json::parse(*review.userData()).as_object();
  EXPECT_EQ(reviewData.at("sender_relationship").as_string(), "subagent");
  EXPECT_EQ(reviewData.at("sender_conversation_id").as_string(), "conv-alpha-sub-done");
  // The last record is sequence 25. Its text must name the host made from this environment's alpha
  // VM; the token that follows isn't compared.
  EXPECT_NE(UITestFixtureData::firstText(alpha1.back())->find("https://" + fixtureVMHost(env.alphaVMName()) +
                                                               "/auth/verify?token="),
            std::string::npos);
}

TEST_F(FixtureMessageRecordsTest, IframeBodiesDropTheSubagentNotices) {
  // Has to be set before the transcript is built, since the switch decides which records go in.
  platform::UserDefaults::standard().set("UITest.IframeBodies", true);
  auto sequences = fixturerecords::sequences(UITestFixtureData::cannedTranscript(env, "conv-alpha-1"));
  EXPECT_EQ(std::count(sequences.begin(), sequences.end(), 20), 0);
  EXPECT_EQ(std::count(sequences.begin(), sequences.end(), 21), 0);
  // Number 22 is still there, so the records after the dropped ones keep their numbers instead of
  // moving up.
  EXPECT_EQ(std::count(sequences.begin(), sequences.end(), 22), 1);
}

}  // namespace
}  // namespace orvek
