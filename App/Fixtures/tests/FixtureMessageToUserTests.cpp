/*
 * Checks the canned transcript that the MessageUserChat switch selects for conv-alpha-1, and the
 * reply batches that extend it. MessageUserReplies puts batches into the transcript, while
 * MessageUserLiveReplies yields further batches to deliver live, numbered on from those. A batch
 * takes five sequence numbers, four for its records and the fifth for a checkpoint that every
 * fiftieth batch adds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRecordSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using fixturerecords::sequences;
using UITestFixtureData::Record;

json::object resultBlock(const Record& record) {
  // llm_data is a string that holds JSON, so it is parsed a second time. The first content block
  // is returned as a copy because the parsed model dies here; Content must not be empty, as
  // front() does not check.
  const auto model = json::parse(std::string_view(record.at("llm_data").as_string())).as_object();
  return model.at("Content").as_array().front().as_object();
}

class FixtureMessageUserChatTest : public fixturerecords::PostingFixture {
 protected:
  void SetUp() override {
    PostingFixture::SetUp();
    defaults().set("UITest.MessageUserChat", true);
  }
};

TEST_F(FixtureMessageUserChatTest, TranscriptWithoutRepliesEndsAtTheFinalMarker) {
  const auto list = UITestFixtureData::cannedTranscript(env, "conv-alpha-1");
  ASSERT_EQ(list.size(), 14u);
  EXPECT_EQ(list.back().at("sequence_id"), 14);
  EXPECT_EQ(UITestFixtureData::firstText(list.back()), "Hidden final marker: done.");
  // Only the failed send (sequence 13) reports a tool error; every message_user result carries its display inline.
  for (const std::int64_t seq : {6, 8, 11, 13}) {
    // Sequence numbers start at 1 and have no gaps here, so the record with sequence 6 is at index
    // 5.
    const auto block = resultBlock(list[static_cast<std::size_t>(seq - 1)]);
    EXPECT_EQ(block.at("ToolError"), seq == 13) << seq;
    EXPECT_TRUE(block.at("Display").is_object()) << seq;
  }
  // Index 5 is sequence 6, a reply aimed at sequence 1; index 10 below is sequence 11.
  EXPECT_EQ(resultBlock(list[5]).at("Display").at("target_sequence_id"), 1);
  EXPECT_EQ(resultBlock(list[10]).at("Display").at("attachments").as_array().size(), 2u);
}

TEST_F(FixtureMessageUserChatTest, RepliesInTheTranscriptAndLive) {
  defaults().set("UITest.MessageUserLiveReplies", 2);
  auto list = UITestFixtureData::cannedTranscript(env, "conv-alpha-1");
  // Asking for live replies adds one user message, sequence 15, after the final marker.
  EXPECT_EQ(list.back().at("sequence_id"), 15);
  EXPECT_EQ(UITestFixtureData::firstText(list.back()), "are you sure it flashed?");
  auto live = UITestFixtureData::messageUserLiveReplyBatches(env, "conv-alpha-1");
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(sequences(live[0]), (std::vector<std::int64_t>{16, 17, 18, 19}));
  // Batch n starts at 16 + 5n, so batch 1 starts at 21, and 20 stays unused because batch 0 has no
  // checkpoint.
  EXPECT_EQ(sequences(live[1]), (std::vector<std::int64_t>{21, 22, 23, 24}));

  defaults().set("UITest.MessageUserReplies", 3);
  defaults().set("UITest.MessageUserLiveReplies", 1);
  list = UITestFixtureData::cannedTranscript(env, "conv-alpha-1");
  // Batches 0 to 2 are in the transcript: 15 + 12 = 27 records, though the numbers run up to 29.
  EXPECT_EQ(list.size(), 15u + 3 * 4);
  live = UITestFixtureData::messageUserLiveReplyBatches(env, "conv-alpha-1");
  ASSERT_EQ(live.size(), 1u);
  // The live batch is number 3 and starts at 16 + 15 = 31. Its text says "Reply 4" because the
  // text counts from 1.
  EXPECT_EQ(sequences(live[0]), (std::vector<std::int64_t>{31, 32, 33, 34}));
  const auto input = json::parse(std::string_view(live[0][2].at("llm_data").as_string()))
                         .at("Content").as_array().front().at("ToolInput").as_object();
  EXPECT_TRUE(std::string_view(input.at("text").as_string()).starts_with("Reply 4. So the flash was real"));
  EXPECT_EQ(live[0][0].at("created_at"), "2027-01-15T08:20:00.000Z");  // batch 3: B + 1200 s
  EXPECT_EQ(live[0][2].at("created_at"), "2027-01-15T08:20:01.000Z");
}

TEST_F(FixtureMessageUserChatTest, EveryFiftiethBatchEndsWithACheckpoint) {
  const auto batch = UITestFixtureData::messageUserReplyBatch("conv-alpha-1", 49, 15);
  ASSERT_EQ(batch.size(), 5u);
  // The last argument is the sequence number before the first batch: 15 + 5 * 50 = 265 for the
  // checkpoint of batch 49.
  EXPECT_EQ(batch.back().at("sequence_id"), 265);
  EXPECT_EQ(UITestFixtureData::firstText(batch.back()), "Checkpoint 1");
  // Batches are 300 s apart: 50 * 300 s is 4 h 10 min after 08:00, and the checkpoint follows 2 s
  // later.
  EXPECT_EQ(batch.back().at("created_at"), "2027-01-15T12:10:02.000Z");
}

}  // namespace
}  // namespace orvek
