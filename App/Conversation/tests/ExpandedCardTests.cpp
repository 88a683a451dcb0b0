// The expanded feed card's loader and its reply sheet's model against a loopback agent, on the virtual clock.

#include <gtest/gtest.h>

#include "App/Conversation/ExpandedCard.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "ConversationAgentServer.h"
#include "Platform/Json.h"

using namespace orvek;

using orvek::ExpandedReplyModel;
using orvek::MessageSnapshot;
using orvek::RecentConversation;
using testsupport::HttpReply;
using testsupport::RecordedRequest;
namespace card = orvek::ExpandedCard;

namespace {

MessageSnapshot snapshot(const std::string& type, const std::string& text, double createdAt) {
  MessageSnapshot::Fields f;
  f.messageID = "m";
  f.type = type;
  f.displayText = text;
  f.createdAt = platform::Instant::fromReference(createdAt);
  return MessageSnapshot(std::move(f));
}

TEST(ExpandedCardRules, ReplyFreshnessAndBodyChoice) {
  const std::vector<MessageSnapshot> messages = {snapshot("agent", " earlier reply \n", 10), snapshot("user", "hi", 20),
                                                 snapshot("agent", " \n\t", 30)};
  EXPECT_EQ(card::latestAgentText(messages), "earlier reply");
  EXPECT_EQ(card::latestAgentText({snapshot("user", "hi", 1)}), std::nullopt);
  const auto at = [](double t) { return platform::Instant::fromReference(t); };
  EXPECT_TRUE(card::messagesAreFresh(messages, at(31)));     // exactly one second older
  EXPECT_FALSE(card::messagesAreFresh(messages, at(31.5)));  // one and a half
  EXPECT_FALSE(card::messagesAreFresh({}, at(0)));

  const struct {
    std::optional<std::string> agent;
    bool fresh;
    std::optional<std::string> snippet;
    std::string body;
  } cases[] = {
      {"reply", true, "snippet", "reply"},  {"reply", false, "snippet", "snippet"}, {"reply", false, "", "reply"},
      {"reply", false, std::nullopt, "reply"}, {std::nullopt, false, std::nullopt, ""}, {"", true, "s", "s"},
  };
  for (const auto& c : cases) EXPECT_EQ(card::bodyText(c.agent, c.fresh, c.snippet), c.body);
  EXPECT_EQ(card::cacheKey("c1", ""), "feed-expanded:c1:0:" + std::to_string(static_cast<std::int64_t>(std::hash<std::string>{}(""))));
  EXPECT_TRUE(card::cacheKey("c1", "h\xC3\xA9llo").starts_with("feed-expanded:c1:5:"));
}

TEST(ExpandedCardRules, UnreadDotAndTitle) {
  RecentConversation conv;
  conv.unread = true;
  conv.parentConversationID = "parent";
  EXPECT_TRUE(card::showsUnread(conv, false));
  EXPECT_FALSE(card::showsUnread(conv, true));  // open on screen
  auto working = conv;
  working.working = true;
  auto archived = conv;
  archived.isArchived = true;
  auto interruptedTop = conv;
  interruptedTop.parentConversationID.reset();
  interruptedTop.turnInterrupted = true;
  auto interruptedChild = conv;
  interruptedChild.turnInterrupted = true;
  EXPECT_FALSE(card::showsUnread(working, false));
  EXPECT_FALSE(card::showsUnread(archived, false));
  EXPECT_FALSE(card::showsUnread(interruptedTop, false));
  EXPECT_TRUE(card::showsUnread(interruptedChild, false));

  RecentConversation draft;
  draft.isDraft = true;
  EXPECT_EQ(card::title(draft), "New draft");
  EXPECT_EQ(card::title(RecentConversation{}), "Untitled");
  draft.title = "Plan";
  EXPECT_EQ(card::title(draft), "Plan");
  // Only VM, id, update time and snippet make a new load key.
  auto retitled = draft;
  retitled.title = "Other";
  EXPECT_EQ(card::LoadKey::of(draft), card::LoadKey::of(retitled));
  retitled.snippet = "new";
  EXPECT_NE(card::LoadKey::of(draft), card::LoadKey::of(retitled));
}

class ExpandedCardAgent : public convtest::ChannelModelFixture {
 protected:
  // The conversation, updated `after` seconds after the wire date every loopback message carries.
  RecentConversation conversation(const std::string& id, double after, std::optional<std::string> snippet = {}) {
    RecentConversation conv;
    conv.conversationID = id;
    conv.vmName = vmName;
    conv.drevanURL = agent.agentURL();
    conv.updatedAt = platform::Instant::fromReference(wireSeconds() + after);
    conv.snippet = std::move(snippet);
    return conv;
  }
  // The wire date as the cache reads it back.
  double wireSeconds() {
    if (!wire_) {
      storeMessages("probe", {convtest::messageJSON("probe-m1", "probe", 1, "x")});
      wire_ = run(engine->latestMessageSnapshots(vmName, "probe", 1)).back().createdAt().secondsSinceReference;
    }
    return *wire_;
  }
  std::size_t fetches(const std::string& id) { return agent.requestsFor("GET", "/api/conversation/" + id).size(); }
  std::optional<orvek::PreparedBody> prepare(const RecentConversation& conv) {
    return run(card::prepareBody(conv, engine, &markdownCaches));
  }

 private:
  std::optional<double> wire_;
};

TEST_F(ExpandedCardAgent, AFreshCachedReplyNeedsNoNetwork) {
  storeMessages("c1", {convtest::messageJSON("c1-m1", "c1", 1, "question"),
                       convtest::messageJSON("c1-m2", "c1", 2, "The answer", "agent")});
  const auto body = prepare(conversation("c1", 1.0));  // the newest message exactly one second older: fresh
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text, "The answer");
  EXPECT_EQ(body->cacheKey, card::cacheKey("c1", "The answer"));
  EXPECT_EQ(body->caches, &markdownCaches);
  EXPECT_EQ(fetches("c1"), 0u);
  // The text was parsed before the body was handed back.
  EXPECT_TRUE(markdownCaches.blocks.segmentStore.value(orvek::MarkdownCaches::topKey("The answer", body->cacheKey)));
}

TEST_F(ExpandedCardAgent, AStaleOrMissingReplyHydratesOnceThenFallsBack) {
  // Nothing cached: the agent has the reply.
  agent.addMessages("c2", {convtest::messageJSON("c2-m1", "c2", 1, "Fetched reply", "agent")});
  auto body = prepare(conversation("c2", 0));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text, "Fetched reply");
  EXPECT_EQ(fetches("c2"), 1u);

  // A stale reply (1.5 s older) loses to the snippet, and wins without one.
  storeMessages("c3", {convtest::messageJSON("c3-m1", "c3", 1, "Old reply", "agent")});
  agent.addMessages("c3", {convtest::messageJSON("c3-m1", "c3", 1, "Old reply", "agent")});
  EXPECT_EQ(prepare(conversation("c3", 1.5, "Snippet text"))->text, "Snippet text");
  EXPECT_EQ(prepare(conversation("c3", 1.5, ""))->text, "Old reply");

  // Neither a reply nor a snippet, and the agent fails: an empty body, not parsed.
  agent.failNextFetch("c4", 500);
  body = prepare(conversation("c4", 0));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text, "");
  EXPECT_EQ(body->cacheKey, card::cacheKey("c4", ""));

  // A cancelled load gives nothing.
  platform::CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(run(card::prepareBody(conversation("c1", 0), engine, &markdownCaches, cancelled)), std::nullopt);
}

TEST_F(ExpandedCardAgent, ManyCardsLoadAtOnceAndSomeAreCancelledOnTheWay) {
  // Cards of a feed load side by side; the parses run on the background thread and each load resumes on the main
  // one, with or without its token cancelled meanwhile.
  constexpr int kCards = 12;
  std::vector<std::string> replies;
  for (int i = 0; i < kCards; ++i) {
    const std::string id = "many" + std::to_string(i);
    std::string reply = "Reply " + std::to_string(i) + ":";
    std::string wire = reply;  // the same text with its line breaks escaped for JSON
    for (int line = 0; line < 40; ++line) {
      const std::string item = "- item **" + std::to_string(line) + "** with `code`";
      reply += "\n" + item;
      wire += "\\n" + item;
    }
    replies.push_back(reply);
    storeMessages(id, {convtest::messageJSON(id + "-m1", id, 1, wire, "agent")});
  }
  std::vector<platform::CancellationToken> tokens(kCards);
  std::vector<QCoro::Task<std::optional<orvek::PreparedBody>>> loads;
  for (int i = 0; i < kCards; ++i) {
    loads.push_back(card::prepareBody(conversation("many" + std::to_string(i), 1.0), engine, &markdownCaches,
                                      tokens[static_cast<std::size_t>(i)]));
  }
  for (int i = 1; i < kCards; i += 3) tokens[static_cast<std::size_t>(i)].cancel();
  const auto bodies = run([&]() -> QCoro::Task<std::vector<std::optional<orvek::PreparedBody>>> {
    std::vector<std::optional<orvek::PreparedBody>> out;
    for (auto& load : loads) {
      auto body = co_await load;
      out.push_back(std::move(body));
    }
    co_return out;
  }());
  ASSERT_EQ(bodies.size(), static_cast<std::size_t>(kCards));
  for (int i = 0; i < kCards; ++i) {
    const auto& body = bodies[static_cast<std::size_t>(i)];
    if (i % 3 == 1) {
      EXPECT_EQ(body, std::nullopt) << i;
      continue;
    }
    ASSERT_TRUE(body) << i;
    EXPECT_EQ(body->text, replies[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(markdownCaches.blocks.segmentStore.value(orvek::MarkdownCaches::topKey(body->text, body->cacheKey)))
        << i;
  }
}

class ExpandedReplyAgent : public convtest::ChannelModelFixture {
 protected:
  std::shared_ptr<ExpandedReplyModel> makeReply(bool working = false, std::optional<std::string> url = {}) {
    RecentConversation conv;
    conv.conversationID = "c1";
    conv.vmName = vmName;
    conv.working = working;
    conv.drevanURL = url ? *url : agent.agentURL();
    return std::make_shared<ExpandedReplyModel>(conv, api, appContextNotes, [this] { ++sent; },
                                                [this] { ++dismissed; });
  }
  void chatAnswers(int status, std::string body, std::optional<std::string> accepted = {}) {
    agent.onRequest("POST", "/api/conversation/c1/chat", [status, body, accepted](const RecordedRequest&) {
      auto reply = HttpReply::json(status, body);
      if (accepted) reply.headers.emplace_back("X-Drevan-App-Context", *accepted);
      return reply;
    });
  }
  std::vector<boost::json::object> chatBodies() {
    std::vector<boost::json::object> out;
    for (const auto& r : agent.requestsFor("POST", "/api/conversation/c1/chat")) {
      out.push_back(platform::parseJson(r.body).as_object());
    }
    return out;
  }
  std::string key() const { return orvek::appContextConversationKey(agent.agentURL(), "c1"); }

  int sent = 0;
  int dismissed = 0;
};

TEST_F(ExpandedReplyAgent, PlainAndQueuedSendsPostTheTrimmedText) {
  chatAnswers(200, R"({"status":"ok","conversation_id":"c1"})");
  auto reply = makeReply(false);
  reply->text.set("  \n ");
  EXPECT_FALSE(reply->canSend());
  EXPECT_FALSE(reply->canCompact());
  reply->text.set("  Ship it \n");
  EXPECT_TRUE(reply->canSend());
  EXPECT_FALSE(reply->canQueue());  // the agent is not working
  EXPECT_TRUE(reply->canCompact());
  run(reply->send(false, false));
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(reply->sending.peek());

  auto queued = makeReply(true);
  queued->text.set("after you");
  EXPECT_TRUE(queued->canQueue());
  run(queued->send(true, false));
  const auto bodies = chatBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].at("message").as_string(), "Ship it");
  EXPECT_FALSE(bodies[0].contains("queue"));
  EXPECT_FALSE(bodies[0].contains("app_context"));
  EXPECT_FALSE(bodies[0].contains("model"));
  EXPECT_TRUE(bodies[1].at("queue").as_bool());
  const auto auth = agent.requestsFor("POST", "/api/conversation/c1/chat")[0].header("Authorization");
  EXPECT_EQ(auth, "Bearer test-app-token");
}

TEST_F(ExpandedReplyAgent, CompactThenSendAndAFailedCompaction) {
  agent.onRequest("POST", "/api/conversations/distill-new-generation", [](const RecordedRequest&) {
    return HttpReply::json(200, R"({"status":"ok","conversation_id":"c1","current_generation":2})");
  });
  chatAnswers(200, R"({"status":"ok"})");
  auto reply = makeReply();
  reply->text.set("continue");
  run(reply->send(false, true));
  const auto compactions = agent.requestsFor("POST", "/api/conversations/distill-new-generation");
  ASSERT_EQ(compactions.size(), 1u);
  const auto compaction = platform::parseJson(compactions[0].body).as_object();
  EXPECT_EQ(compaction.at("source_conversation_id").as_string(), "c1");
  EXPECT_EQ(compaction.at("method").as_string(), "compact");
  EXPECT_EQ(compaction.at("instructions").as_string(), "");
  EXPECT_FALSE(compaction.contains("model"));
  ASSERT_EQ(chatBodies().size(), 1u);
  EXPECT_TRUE(chatBodies()[0].at("queue").as_bool());
  EXPECT_EQ(sent, 1);
  EXPECT_FALSE(reply->compacting.peek());

  // A compaction answered 500: the status text, no chat request, no notes taken.
  agent.onRequest("POST", "/api/conversations/distill-new-generation",
                  [](const RecordedRequest&) { return HttpReply::json(500, R"({"error":"boom"})"); });
  appContextNotes.add(key(), {"map", "one"});
  auto failing = makeReply();
  failing->text.set("again");
  run(failing->send(false, true));
  ASSERT_TRUE(failing->sendError.peek());
  EXPECT_NE(failing->sendError.peek()->find("500"), std::string::npos) << *failing->sendError.peek();
  EXPECT_EQ(chatBodies().size(), 1u);
  EXPECT_EQ(appContextNotes.pending(key()).size(), 1u);
  EXPECT_EQ(failing->text.peek(), "again");
  EXPECT_FALSE(failing->sending.peek());
  EXPECT_FALSE(failing->compacting.peek());
  EXPECT_EQ(sent, 1);
}

TEST_F(ExpandedReplyAgent, AppContextNotesTheAgentDidNotAcceptGoBack) {
  chatAnswers(200, R"({"status":"ok"})", std::string("0, 2"));
  appContextNotes.add(key(), {"map", "one"});
  appContextNotes.add(key(), {"chart", "two"});
  appContextNotes.add(key(), {"table", "three"});
  auto reply = makeReply();
  reply->text.set("with context");
  run(reply->send(false, false));
  const auto bodies = chatBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].at("app_context").as_array().size(), 3u);
  EXPECT_EQ(appContextNotes.pending(key()), (std::vector<DrevanWire::McpAppContext>{{"chart", "two"}}));
  EXPECT_EQ(sent, 1);
}

TEST_F(ExpandedReplyAgent, FailuresKeepTheSheetOpenAndAcceptedRepliesCountAsSent) {
  // 500 from the chat: the error text, every note not accepted put back.
  chatAnswers(500, R"({"error":"agent is down"})");
  appContextNotes.add(key(), {"map", "one"});
  auto reply = makeReply();
  reply->text.set("hello");
  run(reply->send(false, false));
  ASSERT_TRUE(reply->sendError.peek());
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(dismissed, 0);
  EXPECT_EQ(appContextNotes.pending(key()).size(), 1u);
  EXPECT_TRUE(reply->canSend());

  // Accepted with a body that does not decode: sent.
  chatAnswers(200, "not json");
  run(reply->send(false, false));
  EXPECT_EQ(reply->sendError.peek(), std::nullopt);
  EXPECT_EQ(sent, 1);

  // No agent URL: the sentence, nothing sent, not sending.
  auto unreachable = makeReply(false, std::string());
  unreachable->text.set("hi");
  const auto before = chatBodies().size();
  run(unreachable->send(false, false));
  EXPECT_EQ(unreachable->sendError.peek(), std::string(ExpandedReplyModel::kUnreachableText));
  EXPECT_FALSE(unreachable->sending.peek());
  EXPECT_EQ(chatBodies().size(), before);
}

}  // namespace
