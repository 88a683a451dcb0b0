#include "App/Networking/API/ConversationValues.h"
#include "DrevanWire/APIWireDecoding.h"

#include <unordered_set>

#include <gtest/gtest.h>

using namespace orvek;

namespace orvek {
namespace {

using DrevanWire::APIWireDecoding;

constexpr const char* kMinimalConversation =
    R"({"conversation_id":"c1","user_initiated":true,"created_at":"2025-03-04T05:06:07Z",
        "updated_at":"2025-03-04T05:06:08.5+01:00","archived":false})";

TEST(ConversationValues, ConversationRecordsDecodeRequiredAndMissingKeys) {
  auto c = APIWireDecoding::decode<Conversation>(kMinimalConversation);
  EXPECT_EQ(c.conversationID, "c1");
  EXPECT_TRUE(c.userInitiated);
  EXPECT_EQ(c.createdAt, DrevanWire::FastISO8601::parse("2025-03-04T05:06:07Z"));
  EXPECT_EQ(c.updatedAt, DrevanWire::FastISO8601::parse("2025-03-04T04:06:08.5Z"));
  EXPECT_FALSE(c.slug || c.cwd || c.model || c.currentGeneration || c.conversationOptions || c.tags || c.isDraft ||
               c.draft || c.parentConversationID);

  auto entry = APIWireDecoding::decode<ConversationWithState>(kMinimalConversation);
  EXPECT_FALSE(entry.working.has_value()) << "a missing working flag is unknown, not false";

  // A date in a form only the formatters read still decodes (a year before 1900 with a fraction).
  auto old = APIWireDecoding::decode<Conversation>(
      R"({"conversation_id":"c","user_initiated":false,"created_at":"1899-12-31T23:59:59.25Z",
          "updated_at":"1899-12-31T23:59:59Z","archived":true,"conversation_options":"{\"profile\":\"p\"}"})");
  EXPECT_LT(old.createdAt.secondsSinceReference, 0);
  EXPECT_EQ(old.conversationOptions, R"({"profile":"p"})") << "options stay unparsed text";

  const char* bad[] = {
      R"({"conversation_id":"c","created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07Z","archived":false})",
      R"({"conversation_id":"c","user_initiated":true,"created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07Z"})",
      R"({"conversation_id":"c","user_initiated":true,"created_at":"2025-03-04 05:06:07","updated_at":"2025-03-04T05:06:07Z","archived":false})",
      R"({"conversation_id":"c","user_initiated":true,"created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07Z","archived":false,"current_generation":"1"})",
  };
  for (const char* b : bad) EXPECT_THROW(APIWireDecoding::decode<Conversation>(b), platform::JsonError) << b;
  try {
    APIWireDecoding::decode<Conversation>(bad[2]);
  } catch (const platform::JsonError& e) {
    EXPECT_EQ(e.description(), "Cannot decode date: 2025-03-04 05:06:07");
  }

  auto hit = APIWireDecoding::decode<ConversationSearchHit>(
      R"({"conversation_id":"c","created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07Z",
          "archived":false,"search_snippet":null})");
  EXPECT_FALSE(hit.searchSnippet);
  EXPECT_THROW(APIWireDecoding::decode<ConversationSearchHit>(R"({"conversation_id":"c"})"), platform::JsonError);
}

TEST(ConversationValues, ChatReplyAndIntegrationEntry) {
  auto reply = APIWireDecoding::decode<ChatResponse>(R"({"status":"queued"})");
  EXPECT_EQ(reply.status, "queued");
  EXPECT_FALSE(reply.conversationID);
  EXPECT_THROW(APIWireDecoding::decode<ChatResponse>(R"({"conversation_id":"c"})"), platform::JsonError);

  EXPECT_EQ(APIWireDecoding::decode<TagIntegrationSummary>(R"({"tag":"t","integrations":[],"more":0})"),
            (TagIntegrationSummary{"t", {}, 0}));
  const char* bad[] = {R"({"tag":"t","integrations":["a"]})", R"({"tag":"t","more":1})",
                       R"({"integrations":[],"more":1})", R"({"tag":"t","integrations":["a"],"more":"1"})"};
  for (const char* b : bad) EXPECT_THROW(APIWireDecoding::decode<TagIntegrationSummary>(b), platform::JsonError) << b;

  TagIntegrationSummary a{"t", {"x", "y"}, 1};
  TagIntegrationSummary b{"t", {"y", "x"}, 1};
  EXPECT_NE(a, b);
  std::unordered_set<TagIntegrationSummary> set{a, a, b};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ConversationValues, BackgroundActivitySummaryText) {
  struct Case {
    std::int64_t jobs;
    std::int64_t subagents;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, "1 background job running"},
      {2, 1, "2 background jobs and 1 subagent running"},
      {0, 3, "3 subagents running"},
      {0, 0, ""},
      {-1, -2, ""},
      {1, 1, "1 background job and 1 subagent running"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summaryText(BackgroundActivity{c.jobs, c.subagents}), c.text) << c.jobs << " " << c.subagents;
  }
}

TEST(ConversationValues, SummariesAndQueuedMessagesCompareEveryField) {
  ConversationSummary a;
  a.conversationID = "c";
  ConversationSummary b = a;
  EXPECT_EQ(std::hash<ConversationSummary>{}(a), std::hash<ConversationSummary>{}(b));
  b.snippet = "s";
  EXPECT_NE(a, b);
  b = a;
  b.activity.subagents = 1;
  EXPECT_NE(a, b);

  QueuedGhostMessage m{"q1", "hello", std::nullopt, false, std::nullopt, std::nullopt};
  QueuedGhostMessage n = m;
  EXPECT_EQ(m, n);
  n.transcription = QueuedGhostMessage::Transcription{QueuedGhostMessage::Transcription::State::failed, "/tmp/r.m4a",
                                                      std::nullopt, "no audio"};
  EXPECT_NE(m, n);
  QueuedGhostMessage o = n;
  o.transcription->error = "other";
  EXPECT_NE(n, o);
  QueuedGhostMessage p = m;
  p.source = ConversationMessageSource{"c2", "slug", ConversationMessageSource::Relationship::parent};
  EXPECT_NE(m, p);
}

}  // namespace
}  // namespace orvek
