// The conversation model's usage report: built from the shown transcript, anew on every call.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "App/Conversation/ContextUsageReport.h"
#include "ConversationAgentServer.h"

using namespace orvek;

using orvek::ChannelViewModel;

namespace {

// These tests check the usage report against a transcript loaded from the cache. Messages are
// stored first, a model then fetches them, and the report is asked for once the transcript holds
// the expected number. The order matters because the report is built from the shown messages, so
// asking before they have settled would give fewer entries.
class ChannelUsageReportTest : public convtest::ChannelModelFixture {
 protected:
  // The usage is put in as a string, so the serialized message carries escaped JSON text under
  // usage_data and not a nested object.
  static std::string agentMessage(const std::string& conversation, std::int64_t seq, const std::string& usage) {
    boost::json::object m;
    m["message_id"] = conversation + "-m" + std::to_string(seq);
    m["conversation_id"] = conversation;
    m["sequence_id"] = seq;
    m["type"] = "agent";
    m["usage_data"] = usage;
    m["created_at"] = convtest::kWireDate;
    return boost::json::serialize(m);
  }
};

TEST_F(ChannelUsageReportTest, ReportFollowsTheTranscript) {
  storeMessages("c1", {convtest::messageJSON("c1-m1", "c1", 1, "question"),
                       agentMessage("c1", 2, R"({"input_tokens":1200,"output_tokens":30,"model":"m-a"})")});
  auto model = makeModel("c1");
  ASSERT_TRUE(run(model->fetchMessages(ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt,
                                       std::nullopt, 3)));
  ASSERT_TRUE(settle([&] { return model->transcript().derivation().transcriptMessages().messages.size() == 2; }));
  const auto report = run(model->contextUsageReport());
  // Two messages are shown, but only the agent's carries usage, hence one entry.
  ASSERT_EQ(report.ledger.entries.size(), 1u);
  EXPECT_EQ(report.ledger.entries[0].model, "m-a");
  EXPECT_EQ(report.ledger.entries[0].tokens.input, 1200);
  EXPECT_TRUE(report.ledger.entries[0].startsTurn);
  EXPECT_EQ(report.readings.size(), 1u);
  EXPECT_EQ(report.composition.size(), 1u);
  EXPECT_EQ(report.timeline.points.size(), 1u);

  storeMessages("c1", {agentMessage("c1", 3, R"({"input_tokens":1500,"output_tokens":10,"model":"m-a"})")});
  // A second model loads the same cache, now with sequences 1 to 3, so both agent messages give an
  // entry.
  auto grown = makeModel("c1");
  ASSERT_TRUE(run(grown->fetchMessages(ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt,
                                       std::nullopt, 3)));
  ASSERT_TRUE(settle([&] { return grown->transcript().derivation().transcriptMessages().messages.size() == 3; }));
  const auto again = run(grown->contextUsageReport());
  ASSERT_EQ(again.ledger.entries.size(), 2u);
  EXPECT_EQ(again.readings[1], orvek::PromptReading{orvek::PromptReading::Uncached{}});
}

}  // namespace
