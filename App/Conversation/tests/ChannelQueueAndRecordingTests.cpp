// Recording transcription, queued-message cancels, background jobs, recent working directories and the report of
// a failed turn cancel, against the loopback agent and the cache file, on the virtual clock.

#include <gtest/gtest.h>

#include "ConversationAgentServer.h"
#include "DrevanKit/APIError.h"
#include "DrevanKit/Store.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"

using namespace orvek;

using orvek::ChannelViewModel;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

std::string queuedIDs(const ChannelViewModel& model) {
  std::string out;
  for (const auto& ghost : model.delivery().queuedGhosts().peek()) out += (out.empty() ? "" : ",") + ghost.id;
  return out;
}

class ChannelQueueRecordingTest : public convtest::ChannelModelFixture {
 protected:
  std::shared_ptr<ChannelViewModel> openModel(std::optional<std::string> conversationID) {
    return makeModelWithCatalog(std::move(conversationID));
  }

  // Writes one conversation row (wire JSON) into the cache.
  void storeConversationRow(const std::string& json) {
    auto conversation = DrevanWire::APIWireDecoding::decode<DrevanWire::Conversation>(json);
    const std::string id = conversation.conversationID;
    client->store()->applyStreamFrame(conversation, {}, std::nullopt, id, vmName);
  }

  std::string failureText(QCoro::Task<void>&& task) {
    try {
      run(std::move(task));
    } catch (const DrevanKit::APIError& e) {
      return e.kind() == DrevanKit::APIError::Kind::serverMessage ? "message: " + e.errorDescription()
                                                                   : "other: " + e.errorDescription();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
    return "no error";
  }

  static boost::json::object jsonBody(const RecordedRequest& request) {
    return platform::parseJson(request.body).as_object();
  }
};

// ---- Recording transcription ----

TEST_F(ChannelQueueRecordingTest, ARecordingWithNoConversationShownGoesIntoANewDraft) {
  agent.onRequest("POST", "/api/conversations/draft", [](const RecordedRequest&) {
    return HttpReply::json(200, convtest::conversationJSON("d1", R"(,"is_draft":true,"draft":"")"));
  });
  agent.onRequest("POST", "/api/conversation/d1/chat",
                  [](const RecordedRequest&) { return HttpReply::json(200, R"({"status":"ok"})"); });
  agent.onRequest("POST", "/api/conversation/d1/hooks", [](const RecordedRequest&) { return HttpReply::json(200, "{}"); });
  agent.addMessages("d1", {});
  auto model = openModel(std::nullopt);
  model->settings().selectedModel.set("beta");
  model->settings().activeModel.set("alpha");  // not the draft's: ignored
  model->settings().selectedCwd.set("/home/u/project");
  model->settings().hostSupportsThinkingLevels.set(true);
  model->settings().selectedThinkingLevel.set(DrevanWire::ThinkingLevel::high);

  run(model->transcribeRecording("/uploads/rec one.m4a", "  \n  fix the login bug \n"));

  const auto chats = agent.requestsFor("POST", "/api/conversation/d1/chat");
  ASSERT_EQ(chats.size(), 1u);
  const auto body = jsonBody(chats[0]);
  EXPECT_EQ(body.at("message").as_string(), "/transcription /uploads/rec one.m4a\nfix the login bug");
  EXPECT_EQ(body.at("model").as_string(), "beta");
  EXPECT_EQ(body.at("cwd").as_string(), "/home/u/project");
  EXPECT_EQ(body.at("conversation_options").as_object().at("thinking_level").as_string(), "high");
  EXPECT_FALSE(body.contains("queue") && body.at("queue").as_bool());

  EXPECT_EQ(model->selection().conversationID().peek(), "d1");
  EXPECT_EQ(model->composer().openDraftID.peek(), std::nullopt);
  EXPECT_FALSE(model->composer().isViewingDraft.peek());
  EXPECT_FALSE(run(client->draftState(vmName, "d1")).isDraft);
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("newChat.lastUsedVM"), vmName);
  ASSERT_TRUE(settle([&] { return agent.requestsFor("POST", "/api/conversation/d1/hooks").size() == 1; }));
  EXPECT_EQ(jsonBody(agent.requestsFor("POST", "/api/conversation/d1/hooks")[0]).at("url").as_string(),
            ChannelViewModel::conversationHookBaseURL());
}

TEST_F(ChannelQueueRecordingTest, ARecordingIntoASavedConversationUsesItsModelAndNothingElse) {
  agent.onRequest("POST", "/api/conversation/c1/chat",
                  [](const RecordedRequest&) { return HttpReply::json(200, R"({"status":"ok"})"); });
  agent.addMessages("c1", numberedMessages("c1", 1, 2));
  auto model = openModel("c1");
  model->settings().activeModel.set("beta");
  model->settings().selectedModel.set("alpha");
  model->settings().selectedCwd.set("/elsewhere");
  model->settings().hostSupportsThinkingLevels.set(true);
  model->settings().selectedThinkingLevel.set(DrevanWire::ThinkingLevel::low);

  run(model->transcribeRecording("/uploads/r.m4a", " \n\t "));
  const auto chats = agent.requestsFor("POST", "/api/conversation/c1/chat");
  ASSERT_EQ(chats.size(), 1u);
  const auto body = jsonBody(chats[0]);
  EXPECT_EQ(body.at("message").as_string(), "/transcription /uploads/r.m4a");
  EXPECT_EQ(body.at("model").as_string(), "beta");
  EXPECT_FALSE(body.contains("cwd"));
  EXPECT_FALSE(body.contains("conversation_options"));
  EXPECT_TRUE(agent.requestsFor("POST", "/api/conversations/draft").empty());
  EXPECT_EQ(model->selection().conversationID().peek(), "c1");
}

// A posted recording is watched like a typed message: one that nothing brings into the cache is fetched from the
// agent four seconds after the post, and one that arrives by itself costs no fetch.
TEST_F(ChannelQueueRecordingTest, APostedRecordingNothingBringsIsFetchedFromTheAgent) {
  const std::string posted = "/transcription /uploads/r.m4a";
  for (const bool arrivesByItself : {false, true}) {
    SCOPED_TRACE(arrivesByItself ? "arrives by itself" : "nothing brings it");
    const std::string conversation = arrivesByItself ? "c2" : "c1";
    agent.onRequest("POST", "/api/conversation/" + conversation + "/chat",
                    [](const RecordedRequest&) { return HttpReply::json(200, R"({"status":"ok"})"); });
    agent.addMessages(conversation, numberedMessages(conversation, 1, 2));
    storeMessages(conversation, numberedMessages(conversation, 1, 2));
    auto model = openModel(conversation);
    ASSERT_TRUE(run(
        model->fetchMessages(ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt, std::nullopt, 3)));
    ASSERT_EQ(shownIDs(*model).size(), 2u);
    // The agent holds the recording's message from the post on; no stream tells the model.
    const std::string message = convtest::messageJSON(conversation + "-rec", conversation, 3, posted);
    agent.addMessages(conversation, {message});
    run(model->transcribeRecording("/uploads/r.m4a", ""));
    if (arrivesByItself) storeMessages(conversation, {message});
    vs.advance(1.0);
    if (arrivesByItself) {
      EXPECT_TRUE(settle([&] { return shownIDs(*model).size() == 3; }));
    } else {
      vs.runUntilIdle();
      EXPECT_EQ(shownIDs(*model).size(), 2u);
    }
    vs.advance(2.9);
    vs.runUntilIdle();
    EXPECT_EQ(model->delivery().deliveryWatchdogReloadsForTesting, 0);
    vs.advance(0.2);
    settle([&] { return shownIDs(*model).size() == 3; });
    EXPECT_EQ(model->delivery().deliveryWatchdogReloadsForTesting, arrivesByItself ? 0 : 1);
    const auto shown = shownIDs(*model);
    EXPECT_EQ(shown, (std::vector<std::string>{conversation + "-m1", conversation + "-m2", conversation + "-rec"}));
    // Found: no second look.
    vs.advance(20.0);
    vs.runUntilIdle();
    EXPECT_EQ(model->delivery().deliveryWatchdogReloadsForTesting, arrivesByItself ? 0 : 1);
  }
}

TEST_F(ChannelQueueRecordingTest, ARefusedRecordingReportsWhatTheAgentSaid) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;
  };
  const std::string longBody(300, 'x');
  const std::vector<Case> cases = {
      {"short plain text", 500, "  quota exceeded \n", "message: Drevan says: quota exceeded"},
      {"an HTML page", 502, "<html><body>Bad gateway</body></html>", "other: "},
      {"300 characters", 500, longBody, "other: "},
      {"a server message", 400, R"({"error":"recording too long"})", "other: "},
  };
  agent.addMessages("c1", numberedMessages("c1", 1, 1));
  auto model = openModel("c1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.onRequest("POST", "/api/conversation/c1/chat", [c](const RecordedRequest&) {
      auto reply = HttpReply::text(c.status, c.body);
      if (c.body.front() == '{') reply = HttpReply::json(c.status, c.body);
      return reply;
    });
    const auto text = failureText(model->transcribeRecording("/uploads/r.m4a", ""));
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
    if (c.expected == "other: ") {
      EXPECT_EQ(text.find("Drevan says"), std::string::npos);
    }
  }
  EXPECT_EQ(model->selection().conversationID().peek(), "c1");

  model->drevanURL.set(std::nullopt);
  EXPECT_EQ(failureText(model->transcribeRecording("/uploads/r.m4a", "")),
            "message: This VM isn’t reachable yet — try again in a moment.");
  vs.runUntilIdle();
  EXPECT_TRUE(agent.requestsFor("POST", "/api/conversation/c1/hooks").empty());
}

// ---- Queued messages ----

TEST_F(ChannelQueueRecordingTest, CancelledQueuedMessagesLeaveAtOnceAndComeBackWhenTheAgentRefuses) {
  struct Case {
    const char* name;
    std::optional<std::string> queuedID;  // none: cancel all
    int status;
    std::string shownAtOnce;
    std::string shownAfter;
  };
  const std::vector<Case> cases = {
      {"one, accepted", "q2", 200, "q1,q3", "q1,q3"},
      {"one, refused", "q2", 500, "q1,q3", "q1,q2,q3"},
      {"all, accepted", std::nullopt, 200, "", ""},
      {"all, refused", std::nullopt, 503, "", "q1,q2,q3"},
  };
  agent.addMessages("c1", numberedMessages("c1", 1, 1));
  auto model = openModel("c1");
  storeConversationRow(convtest::conversationJSON(
      "c1", R"(,"queued_messages":"[{\"id\":\"q1\"},{\"id\":\"q2\"},{\"id\":\"q3\"}]")"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = c.status;
    agent.onRequest("POST", "/api/conversation/c1/cancel-queued",
                    [status](const RecordedRequest&) { return HttpReply::json(status, "{}"); });
    run(model->reloadQueueState());
    ASSERT_EQ(queuedIDs(*model), "q1,q2,q3");
    const auto before = agent.requestsFor("POST", "/api/conversation/c1/cancel-queued").size();

    auto cancel = c.queuedID ? model->cancelQueuedMessage(*c.queuedID) : model->cancelAllQueuedMessages();
    EXPECT_EQ(queuedIDs(*model), c.shownAtOnce);
    run(std::move(cancel));
    EXPECT_EQ(queuedIDs(*model), c.shownAfter);

    const auto requests = agent.requestsFor("POST", "/api/conversation/c1/cancel-queued");
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().query, c.queuedID ? "queued_id=" + *c.queuedID : std::string());
  }

  // Without a conversation nothing is asked.
  auto fresh = openModel(std::nullopt);
  const auto before = agent.requestsFor("POST", "/api/conversation/c1/cancel-queued").size();
  run(fresh->cancelQueuedMessage("q1"));
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversation/c1/cancel-queued").size(), before);
}

// ---- Background jobs ----

TEST_F(ChannelQueueRecordingTest, BackgroundJobsAreListedAndKilledAndFailuresAreQuiet) {
  int listStatus = 200;
  agent.onRequest("GET", "/api/conversation/c1/background-jobs", [&listStatus](const RecordedRequest&) {
    return HttpReply::json(listStatus,
                           R"([{"job_id":"j1","command":"make test","tail":"ok"},{"job_id":"j 2","command":"npm run dev","tail":""}])");
  });
  agent.onRequest("POST", "/api/conversation/c1/background-jobs/j%202/kill",
                  [](const RecordedRequest&) { return HttpReply::json(500, R"({"error":"no such job"})"); });
  agent.addMessages("c1", numberedMessages("c1", 1, 1));
  auto model = openModel("c1");

  const auto jobs = run(model->loadBackgroundJobs());
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].jobID, "j1");
  EXPECT_EQ(jobs[0].command, "make test");
  EXPECT_EQ(jobs[1].jobID, "j 2");

  listStatus = 500;
  EXPECT_TRUE(run(model->loadBackgroundJobs()).empty());
  EXPECT_NO_THROW(run(model->killBackgroundJob("j 2")));
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversation/c1/background-jobs/j%202/kill").size(), 1u);
  EXPECT_EQ(model->selection().error().peek(), std::nullopt);

  auto fresh = openModel(std::nullopt);
  EXPECT_TRUE(run(fresh->loadBackgroundJobs()).empty());
  run(fresh->killBackgroundJob("j1"));
  EXPECT_EQ(agent.requestsFor("GET", "/api/conversation/c1/background-jobs").size(), 2u);
  EXPECT_TRUE(agent.requestsFor("POST", "/api/conversation/c1/background-jobs/j1/kill").empty());
}

// ---- Recent working directories ----

TEST_F(ChannelQueueRecordingTest, RecentWorkingDirectoriesKeepWhatTheAgentDoesNotReject) {
  // Ten directories, the newest first; the agent rejects "/d2", cannot answer for "/d3" and accepts the rest.
  for (int i = 0; i < 10; ++i) {
    const std::string id = "r" + std::to_string(i);
    const std::string day = std::to_string(20 - i);
    storeConversationRow(R"({"conversation_id":")" + id + R"(","user_initiated":true,"created_at":")" +
                         convtest::kWireDate + R"(","updated_at":"2026-02-)" + day +
                         R"(T00:00:00Z","archived":false,"cwd":"/d)" + std::to_string(i) + R"("})");
  }
  storeConversationRow(R"({"conversation_id":"old","user_initiated":true,"created_at":")" +
                       std::string(convtest::kWireDate) +
                       R"(","updated_at":"2026-03-01T00:00:00Z","archived":true,"cwd":"/archived"})");
  agent.onRequest("GET", "/api/validate-cwd", [](const RecordedRequest& r) {
    const auto items = r.queryItems();
    const std::string path = items.empty() ? std::string() : items.front().second;
    if (path == "/d2") return HttpReply::json(200, R"({"valid":false})");
    if (path == "/d3") return HttpReply::json(500, R"({"error":"busy"})");
    return HttpReply::json(200, R"({"valid":true})");
  });
  auto model = openModel(std::nullopt);
  run(model->loadRecentConversationCwds());
  EXPECT_EQ(model->settings().recentConversationCwds.peek(),
            (std::vector<std::string>{"/d0", "/d1", "/d3", "/d4", "/d5", "/d6", "/d7", "/d8"}));
  EXPECT_EQ(agent.requestsFor("GET", "/api/validate-cwd").size(), 10u);

  // Without an agent URL nothing is checked and nothing is written.
  model->drevanURL.set(std::nullopt);
  model->settings().recentConversationCwds.set({"/kept"});
  run(model->loadRecentConversationCwds());
  EXPECT_EQ(model->settings().recentConversationCwds.peek(), std::vector<std::string>{"/kept"});
  EXPECT_EQ(agent.requestsFor("GET", "/api/validate-cwd").size(), 10u);
}

// ---- Stopping the agent's turn ----

TEST_F(ChannelQueueRecordingTest, AFailedCancelIsReportedAndTheCancellingStateEndsAfterFifteenSeconds) {
  agent.onRequest("POST", "/api/conversation/c1/cancel",
                  [](const RecordedRequest&) { return HttpReply::json(500, R"({"error":"agent busy"})"); });
  agent.addMessages("c1", numberedMessages("c1", 1, 1));
  auto model = openModel("c1");

  model->cancelAgentTurn();
  EXPECT_TRUE(model->delivery().isCancelling.peek());
  model->cancelAgentTurn();  // already cancelling: no second request
  ASSERT_TRUE(settle([&] { return model->selection().error().peek().has_value(); }));
  EXPECT_EQ(model->selection().error().peek()->rfind("Couldn’t stop the agent: ", 0), 0u);
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversation/c1/cancel").size(), 1u);
  EXPECT_TRUE(model->delivery().isCancelling.peek());

  vs.advance(14.9);
  EXPECT_TRUE(model->delivery().isCancelling.peek());
  vs.advance(0.2);
  ASSERT_TRUE(settle([&] { return !model->delivery().isCancelling.peek(); }));
  model->cancelAgentTurn();  // a new cancelling period sends a new request
  ASSERT_TRUE(settle([&] { return agent.requestsFor("POST", "/api/conversation/c1/cancel").size() == 2; }));
}

}  // namespace

namespace {

TEST(ConversationHookBaseURL, OnlyAnAbsoluteHttpsURLEndingInASlashIsUsable) {
  struct Case {
    const char* url;
    bool usable;
  };
  const Case cases[] = {
      {"https://hooks.orvek.example/", true},
      {"https://orvek.example:8443/hooks/drevan/", true},
      {"https://orvek.example/hooks/drevan", false},  // no final slash
      {"http://hooks.orvek.example/", false},
      {"https:///", false},
      {"/hooks/", false},
      {"", false},
      {"https://user:secret@hooks.orvek.example/", false},
      {"https://hooks.orvek.example/?next=/", false},
      {"https://hooks.orvek.example/#/", false},
      {" https://hooks.orvek.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto problem = ChannelViewModel::conversationHookBaseURLProblem(c.url);
    EXPECT_EQ(!problem.has_value(), c.usable);
    if (problem) {
      EXPECT_NE(problem->find("ORVEK_CONVERSATION_HOOK_BASE_URL"), std::string::npos);
    }
  }
  // The value of this build passes, so the start-up check lets registrations through.
  EXPECT_FALSE(ChannelViewModel::conversationHookBaseURLProblem(ChannelViewModel::conversationHookBaseURL()));
  EXPECT_TRUE(ChannelViewModel::checkConversationHookBaseURL());
}

}  // namespace
