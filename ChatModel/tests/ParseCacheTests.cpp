#include "ChatModel/MessageSnapshot.h"
#include "ChatModel/OutputIframeData.h"
#include "ChatModel/SlackEventPresentation.h"
#include "ChatModel/UserDataParseCache.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orvek;
using namespace orvek::testing;

namespace {

const std::string kSender =
    R"({"sender_conversation_id":"c9","sender_slug":"helper","sender_relationship":"subagent"})";

std::string slackText(const std::string& body) {
  return R"(<slack_message channel="C1" channel_name="general" thread_ts="1" ts="1" user="U1" user_name="Ann" )"
         R"(mentions_you="false">)" "\n" + body + "\n</slack_message>";
}

MessageSnapshot userMessage(std::string id, std::string displayText) {
  auto f = fields(std::move(id), 1, "user");
  f.displayText = std::move(displayText);
  return MessageSnapshot(std::move(f));
}

}  // namespace

TEST(UserDataParseCacheTest, SourcesThroughTheSnapshot) {
  auto& cache = UserDataParseCache::shared();
  cache.removeAll();

  auto source = withUserData("m1", 1, "user", kSender).conversationSource();
  ASSERT_TRUE(source);
  EXPECT_EQ(*source, (ConversationMessageSource{"c9", "helper", ConversationMessageSource::Relationship::subagent}));
  EXPECT_EQ(source->displayName(), "helper");
  EXPECT_EQ(cache.sourceCount(), 1u);

  // Not a user message: no source, nothing stored.
  EXPECT_FALSE(withUserData("m2", 1, "agent", kSender).conversationSource());
  // No key text: no source, nothing stored.
  EXPECT_FALSE(withUserData("m3", 1, "user", std::string(R"({"x":1})")).conversationSource());
  EXPECT_EQ(cache.sourceCount(), 1u);

  // Invalid JSON mentioning the key: absent, and remembered.
  EXPECT_FALSE(withUserData("m4", 1, "user", std::string(R"({"sender_relationship":)")).conversationSource());
  EXPECT_EQ(cache.sourceCount(), 2u);

  // A distilled hand-off is never a message from another conversation.
  std::string distilled =
      R"({"sender_conversation_id":"c9","sender_slug":"s","sender_relationship":"parent","distilled":"true","distillation_file":"/f"})";
  EXPECT_FALSE(withUserData("m5", 1, "user", distilled).conversationSource());

  EXPECT_EQ((ConversationMessageSource{"c7", "", ConversationMessageSource::Relationship::parent}).displayName(), "c7");
}

TEST(UserDataParseCacheTest, NoticesThroughTheSnapshot) {
  auto& cache = UserDataParseCache::shared();
  cache.removeAll();
  auto mcp = withUserData("n1", 1, "user", std::string(R"({"mcp_server_change":"added","server_name":"fs"})")).notice();
  ASSERT_TRUE(mcp);
  auto* change = std::get_if<DrevanWire::MessageNotice::McpServerChange>(&mcp->value);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->serverName, "fs");
  auto job = withUserData("n2", 1, "user", std::string(R"({"background_job_id":"j1","exit_code":0,"command":"make"})"))
                 .notice();
  ASSERT_TRUE(job);
  auto* background = std::get_if<DrevanWire::BackgroundJobNotice>(&job->value);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->id, "j1");
  EXPECT_EQ(cache.noticeCount(), 2u);
  EXPECT_FALSE(withUserData("n3", 1, "user", std::string(R"({"other":1})")).notice());
  EXPECT_EQ(cache.noticeCount(), 2u);
  EXPECT_EQ(cache.sourceCount(), 0u);
}

TEST(UserDataParseCacheTest, ParsesOncePerKeyAndEmptiesWhenFull) {
  UserDataParseCache cache;
  int parses = 0;
  auto parse = [&]() -> std::optional<ConversationMessageSource> {
    ++parses;
    return std::nullopt;
  };
  cache.source({"m", std::string("a")}, parse);
  cache.source({"m", std::string("a")}, parse);
  EXPECT_EQ(parses, 1) << "absent results are remembered";
  cache.source({"m", std::string("b")}, parse);
  EXPECT_EQ(parses, 2) << "changed user data is a new key";
  EXPECT_EQ(cache.sourceCount(), 2u);

  for (std::size_t i = cache.sourceCount(); i < UserDataParseCache::limit; ++i) {
    cache.source({"fill" + std::to_string(i), std::string("x")}, parse);
  }
  EXPECT_EQ(cache.sourceCount(), UserDataParseCache::limit);
  cache.notice({"n", std::string("x")}, [] { return std::optional<DrevanWire::MessageNotice>(); });
  cache.source({"one more", std::string("x")}, parse);
  EXPECT_EQ(cache.sourceCount(), 1u);
  EXPECT_EQ(cache.noticeCount(), 1u) << "the maps fill and empty independently";
}

TEST(SlackEventParseCacheTest, CachesPerMessageAndText) {
  SlackEventParseCache& shared = SlackEventParseCache::shared();
  shared.removeAll();

  auto agent = fields("s0", 1, "agent");
  agent.displayText = slackText("hi");
  EXPECT_FALSE(MessageSnapshot(agent).slackEvent());
  EXPECT_EQ(shared.count(), 0u);

  auto event = userMessage("s1", slackText("hi")).slackEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->text, "hi");
  EXPECT_FALSE(userMessage("s2", "<slack_message broken").slackEvent());
  EXPECT_FALSE(userMessage("s2", "<slack_message broken").slackEvent());
  EXPECT_EQ(shared.count(), 2u);

  // An edit of the same byte length is parsed again, never answered with the old event.
  auto edited = userMessage("s1", slackText("yo")).slackEvent();
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->text, "yo");
  EXPECT_EQ(shared.count(), 3u);
  EXPECT_FALSE(userMessage("s3", "plain").slackEvent());
  EXPECT_EQ(shared.count(), 3u);
}

TEST(SlackEventParseCacheTest, EmptiesWhenFull) {
  SlackEventParseCache cache;
  for (std::size_t i = 0; i < SlackEventParseCache::kCapacity; ++i) cache.event(userMessage("f" + std::to_string(i), "x"));
  EXPECT_EQ(cache.count(), SlackEventParseCache::kCapacity);
  cache.event(userMessage("f0", "x"));
  EXPECT_EQ(cache.count(), SlackEventParseCache::kCapacity) << "a hit stores nothing";
  cache.event(userMessage("new", "x"));
  EXPECT_EQ(cache.count(), 1u);
}

TEST(SlackEventPresentationTest, TextsAndEquality) {
  auto event = *SlackEvent::parse(slackText("hello"));
  SlackNames names;
  names.channels["C1"] = "general";
  SlackEventPresentation a{event, names};
  EXPECT_EQ(a.senderName(), "Ann");
  EXPECT_EQ(a.channelLabel(), "general");
  EXPECT_EQ(a.summaryText(), "Ann: hello");
  EXPECT_NE(a, (SlackEventPresentation{event, SlackNames()}));
}

TEST(OutputIframeMemoTest, BoundAndReplacement) {
  OutputIframeMemo::removeAll();
  const std::string data = R"([{"display":{"type":"output_iframe","html":"h"}}])";
  for (std::size_t i = 0; i < OutputIframeMemo::kCapacity; ++i) OutputIframeMemo::data("m" + std::to_string(i), data);
  EXPECT_EQ(OutputIframeMemo::count(), OutputIframeMemo::kCapacity);
  OutputIframeMemo::data("m0", data);
  EXPECT_EQ(OutputIframeMemo::count(), OutputIframeMemo::kCapacity);
  OutputIframeMemo::data("m65", data);
  EXPECT_EQ(OutputIframeMemo::count(), 1u);

  const std::string changed = R"([{"display":{"type":"output_iframe","html":"changed"}}])";
  EXPECT_EQ(OutputIframeMemo::data("m65", changed)->html, "changed");
  EXPECT_EQ(OutputIframeMemo::count(), 1u);
}

TEST(ParseCacheStress, ManyThreadsShareTheCaches) {
  UserDataParseCache::shared().removeAll();
  SlackEventParseCache::shared().removeAll();
  OutputIframeMemo::removeAll();

  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::vector<MessageSnapshot> messages;
  for (int i = 0; i < 200; ++i) {
    auto f = fields("x" + std::to_string(i), i, "user");
    f.displayText = slackText("body " + std::to_string(i));
    f.userData = i % 2 == 0 ? kSender : R"({"background_job_id":"j)" + std::to_string(i) + R"("})";
    f.displayData = R"([{"display":{"type":"output_iframe","html":"h)" + std::to_string(i) + R"("}}])";
    messages.emplace_back(std::move(f));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const MessageSnapshot& m = messages[(r * 7 + t * 13) % messages.size()];
        const int index = static_cast<int>(m.sequenceID());
        auto event = m.slackEvent();
        if (!event || event->text != "body " + std::to_string(index)) ++mismatches;
        if (m.conversationSource().has_value() != (index % 2 == 0)) ++mismatches;
        if (m.notice().has_value() != (index % 2 == 1)) ++mismatches;
        auto iframe = m.outputIframe();
        if (!iframe || iframe->html != "h" + std::to_string(index)) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(OutputIframeMemo::count(), OutputIframeMemo::kCapacity);
  EXPECT_EQ(SlackEventParseCache::shared().count(), messages.size());
  EXPECT_EQ(UserDataParseCache::shared().sourceCount(), messages.size() / 2);
  EXPECT_EQ(UserDataParseCache::shared().noticeCount(), messages.size() / 2);
}

// Threads look up messages whose content is edited in place (same byte length, same id) while the caches fill past
// their bounds and empty themselves: every answer must belong to the content asked about.
TEST(ParseCacheStress, SameLengthEditsAreNeverAnsweredWithAnotherContent) {
  SlackEventParseCache slack;
  UserDataParseCache userData;
  OutputIframeMemo::removeAll();

  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  constexpr int kSlackIDs = 3000;    // two variants each: more keys than the Slack cache holds
  constexpr int kUserDataIDs = 12000;  // two variants each: more keys than a user-data map holds
  constexpr int kIframeIDs = 100;    // more ids than the iframe memo holds

  std::atomic<int> mismatches{0};
  std::atomic<int> parses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(t + 1);
      auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
      };
      for (int r = 0; r < kRounds; ++r) {
        const char variant = (next() & 1) != 0 ? 'A' : 'B';

        const int slackID = static_cast<int>(next() % kSlackIDs);
        const std::string body = std::string("body-") + variant + "-" + std::to_string(slackID);
        auto event = slack.event(userMessage("s" + std::to_string(slackID), slackText(body)));
        if (!event || event->text != body) ++mismatches;

        const int userID = static_cast<int>(next() % kUserDataIDs);
        const std::string slug = std::string("slug") + variant;
        auto source = userData.source({"u" + std::to_string(userID), slug}, [&]() {
          ++parses;
          return std::optional<ConversationMessageSource>(
              ConversationMessageSource{"c", slug, ConversationMessageSource::Relationship::parent});
        });
        if (!source || source->slug != slug) ++mismatches;

        const int iframeID = static_cast<int>(next() % kIframeIDs);
        const std::string html = std::string("html-") + variant;
        const std::string display = R"([{"display":{"type":"output_iframe","html":")" + html + R"("}}])";
        auto iframe = OutputIframeMemo::data("i" + std::to_string(iframeID), display);
        if (!iframe || iframe->html != html) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(slack.count(), SlackEventParseCache::kCapacity);
  EXPECT_LE(userData.sourceCount(), UserDataParseCache::limit);
  EXPECT_LE(OutputIframeMemo::count(), OutputIframeMemo::kCapacity);
  EXPECT_GT(parses.load(), 0);
}
