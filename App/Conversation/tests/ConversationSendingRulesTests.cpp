#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ChannelDeliveryState.h"
#include "App/Conversation/ChannelSettingsState.h"
#include "App/Conversation/ContextFigures.h"
#include "DrevanKit/APIError.h"

using namespace orvek;

namespace orvek {
namespace {

using SendKind = ChannelDeliveryState::SendCommandKind;

MessageSnapshot rulesMessage(std::string id, std::int64_t sequence, std::optional<std::string> usage = {},
                             std::optional<std::string> llm = {}) {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.conversationID = "c1";
  f.sequenceID = sequence;
  f.type = "agent";
  f.usageData = std::move(usage);
  f.llmData = std::move(llm);
  return MessageSnapshot(std::move(f));
}

TEST(ConversationSendCommandTest, RecognisesOnlyTheExactCommands) {
  struct Case {
    std::string text;
    SendKind kind;
    std::string payload;
  };
  const Case cases[] = {
      {"/compact", SendKind::compact, ""},
      {"  /compact \n", SendKind::compact, ""},
      {"/compact  keep the tests", SendKind::compact, "keep the tests"},
      {"/distill keep the tests", SendKind::compact, "keep the tests"},
      {"/compactly", SendKind::message, "/compactly"},
      {"/Compact", SendKind::message, "/Compact"},
      {"/compact\nmore", SendKind::message, "/compact\nmore"},
      {"/model", SendKind::model, "/model"},
      {" /model gpt-x high ", SendKind::model, "/model gpt-x high"},
      {"/models", SendKind::message, "/models"},
      {"  hello  ", SendKind::message, "  hello  "},
  };
  for (const auto& c : cases) {
    const auto parsed = ChannelDeliveryState::parseSendCommand(c.text);
    EXPECT_EQ(parsed.kind, c.kind) << c.text;
    EXPECT_EQ(parsed.text, c.payload) << c.text;
  }
}

TEST(ConversationSendCommandTest, ModelListRetriesWaitLongerUpToEightSeconds) {
  std::vector<double> waits;
  for (int n = 0; n < 8; ++n) waits.push_back(ChannelSettingsState::modelCatalogRetryDelaySeconds(n));
  EXPECT_EQ(waits, (std::vector<double>{1.5, 3, 4.5, 6, 7.5, 8, 8, 8}));
}

TEST(ConversationSendCommandTest, SendNowErrorTextPrefersTheAgentsShortPlainText) {
  const auto failure = [](int status, std::optional<std::string> message, std::optional<std::string> body) {
    DrevanKit::HTTPFailureDetails details;
    details.statusCode = status;
    details.serverMessage = std::move(message);
    details.bodySnippet = std::move(body);
    return std::make_exception_ptr(DrevanKit::APIError::httpFailure(details));
  };
  const std::string upgrade = "This VM’s Drevan can’t send a queued message now. Upgrade Drevan to use Send now.";
  EXPECT_EQ(ChannelDeliveryState::sendNowErrorText(failure(404, "gone", "x")), upgrade);
  EXPECT_EQ(ChannelDeliveryState::sendNowErrorText(failure(405, std::nullopt, std::nullopt)), upgrade);
  EXPECT_EQ(ChannelDeliveryState::sendNowErrorText(failure(500, std::nullopt, "  queue is busy \n")),
            "Couldn’t send now: queue is busy");
  EXPECT_EQ(ChannelDeliveryState::sendNowErrorText(failure(500, "turn running", "ignored body")),
            "Couldn’t send now: turn running");
  const auto html = ChannelDeliveryState::sendNowErrorText(failure(500, std::nullopt, "<html>oops</html>"));
  EXPECT_EQ(html.rfind("Couldn’t send now: ", 0), 0u);
  EXPECT_EQ(html.find("<html>"), std::string::npos);
  const auto longBody = ChannelDeliveryState::sendNowErrorText(failure(500, std::nullopt, std::string(300, 'x')));
  EXPECT_EQ(longBody.find(std::string(300, 'x')), std::string::npos);
}

TEST(ConversationContextFiguresTest, KeysSummariseTheTail) {
  const auto empty = tokensKeyOf({});
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.lastID, std::nullopt);
  EXPECT_EQ(empty.lastUsage, 0);
  EXPECT_EQ(empty.lastLLM, 0);

  const std::vector<MessageSnapshot> list{rulesMessage("a", 1), rulesMessage("b", 2, "{\"é\":1}", "llm")};
  const auto key = tokensKeyOf(list);
  EXPECT_EQ(key.count, 2);
  EXPECT_EQ(key.lastID, "b");
  EXPECT_EQ(key.lastUsage, 8);  // UTF-8 bytes
  EXPECT_EQ(key.lastLLM, 3);
  EXPECT_EQ(sparklineKeyOf(list).lastLLM, 0);

  const std::vector<MessageSnapshot> otherLLM{rulesMessage("a", 1), rulesMessage("b", 2, "{\"é\":1}", "llm2")};
  EXPECT_FALSE(tokensKeyOf(otherLLM) == key);
  EXPECT_TRUE(sparklineKeyOf(otherLLM) == sparklineKeyOf(list));
}

TEST(ConversationContextFiguresTest, SparklineKeepsTheLargestOfEachSlice) {
  EXPECT_EQ(makeContextSparkline({}, 48), std::nullopt);
  EXPECT_EQ(makeContextSparkline({500}, 48), std::nullopt);
  EXPECT_EQ(makeContextSparkline({0, 0, 0}, 48), std::nullopt);

  const auto ten = makeContextSparkline({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 48);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->peak, 10u);
  ASSERT_EQ(ten->values.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(ten->values[i], (i + 1) / 10.0);

  std::vector<std::uint64_t> hundred(100);
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = i;
  const auto many = makeContextSparkline(hundred, 48);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->values.size(), 48u);
  EXPECT_DOUBLE_EQ(many->values.back(), 1.0);
  EXPECT_DOUBLE_EQ(many->values.front(), 1.0 / 99.0);  // slice 0 covers indices 0 and 1

  const auto slices = makeContextSparkline({4, 1, 1, 8, 2}, 2);
  ASSERT_TRUE(slices);
  EXPECT_EQ(slices->values, (std::vector<double>{0.5, 1.0}));  // [0,2) and [2,5)
}

}  // namespace
}  // namespace orvek
