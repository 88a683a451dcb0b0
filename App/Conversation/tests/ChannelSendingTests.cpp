// Sending, its outcome, the delivery watchdog, models, profiles and conversation actions against a loopback agent,
// on the virtual clock.

#include <gtest/gtest.h>

#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/API/ModelCatalog.h"
#include "ConversationAgentServer.h"
#include "DrevanKit/APIError.h"
#include "Platform/Json.h"

using namespace orvek;

using orvek::ChannelViewModel;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// Runs a view model against a loopback agent: a test registers replies by method and path, runs
// the model's coroutines to their end, then compares the recorded requests and the model's
// observable state. A send takes a tick, which ties the in-flight record and the scroll request to
// that send, so a late failure can tell whether it still owns them. Several tests start a send and
// inspect the model before running it, so the order of starting, checking and running matters.
// Time-based behavior is stepped by hand on the virtual clock.
std::string sendingModelsJSON() {
  return R"([{"id":"alpha","ready":true,"default":true},{"id":"beta","ready":true}])";
}

class ChannelSendingTest : public convtest::ChannelModelFixture {
 protected:
  // A model with a fresh catalog, so sends do not ask for the model list first.
  std::shared_ptr<ChannelViewModel> readyModelFor(std::optional<std::string> conversationID) {
    return makeModelWithCatalog(std::move(conversationID));
  }
  // Takes the task by rvalue because running it consumes it. The result is null when the task
  // succeeds, so it can be tested directly as "did this fail".
  std::exception_ptr failureOf(QCoro::Task<void>&& task) {
    try {
      run(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  static std::string errorText(const std::exception_ptr& error) {
    try {
      // A null pointer falls through to the empty string, so a send that wrongly succeeds fails
      // the text comparison instead of crashing. APIError is caught ahead of std::exception so
      // that its own description is used.
      if (error) std::rethrow_exception(error);
    } catch (const DrevanKit::APIError& e) {
      return e.errorDescription();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  static boost::json::object bodyOf(const RecordedRequest& request) {
    // as_object() throws when the body is not a JSON object, so a malformed request fails the test
    // here.
    return platform::parseJson(request.body).as_object();
  }
};

TEST_F(ChannelSendingTest, SlashCommandsGoToTheirOwnRequests) {
  agent.onRequest("POST", "/api/conversations/distill-new-generation", [](const RecordedRequest&) {
    return HttpReply::json(200, R"({"status":"ok","conversation_id":"c2","current_generation":2})");
  });
  agent.onRequest("POST", "/api/conversation/c1/chat",
                  [](const RecordedRequest&) { return HttpReply::json(200, R"({"status":"ok"})"); });
  auto model = readyModelFor("c1");
  model->settings().activeModel.set("beta");
  const auto tick = model->delivery().sendTick.peek();

  // Blanks around the command and around its argument are trimmed, which is why both spellings
  // below must give byte-identical bodies.
  run(model->sendMessage("  /compact  keep the tests ", false));
  run(model->sendMessage("/distill keep the tests", false));
  const auto compacts = agent.requestsFor("POST", "/api/conversations/distill-new-generation");
  ASSERT_EQ(compacts.size(), 2u);
  EXPECT_EQ(compacts[0].body, compacts[1].body);
  const auto compact = bodyOf(compacts[0]);
  EXPECT_EQ(compact.at("instructions").as_string(), "keep the tests");
  EXPECT_EQ(compact.at("method").as_string(), "compact");
  EXPECT_EQ(compact.at("source_conversation_id").as_string(), "c1");
  EXPECT_EQ(compact.at("model").as_string(), "beta");

  run(model->sendMessage(" /model alpha high ", false));
  const auto chats = agent.requestsFor("POST", "/api/conversation/c1/chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(bodyOf(chats[0]).at("message").as_string(), "/model alpha high");
  // A command is not a message of the user's own: the tick does not move, the model does not start
  // working and nothing asks for a scroll. The /model command still travels through the chat
  // endpoint, as trimmed text.
  EXPECT_EQ(model->delivery().sendTick.peek(), tick);
  EXPECT_FALSE(model->stream().isWorking().peek());
  EXPECT_EQ(model->delivery().ownSendScrollRequest.peek(), std::nullopt);

  // Without a conversation both commands are refused with a text of their own. The unreachable
  // message further down needs the URL removed, and none of the three failures may leave the model
  // marked as working.
  auto fresh = readyModelFor(std::nullopt);
  EXPECT_EQ(errorText(failureOf(fresh->sendMessage("/compact", false))),
            "Nothing to compact yet — send a message first.");
  EXPECT_EQ(errorText(failureOf(fresh->sendMessage("/model x", false))),
            "Start a conversation before switching its model.");
  fresh->drevanURL.set(std::nullopt);
  EXPECT_EQ(errorText(failureOf(fresh->sendMessage("hi", false))),
            "This VM isn’t reachable yet — try again in a moment.");
  EXPECT_FALSE(fresh->stream().isWorking().peek());
}

TEST_F(ChannelSendingTest, AMessageToTheOpenConversationUsesItsModelAndSettlesTheAppContext) {
  agent.onRequest("POST", "/api/conversation/c1/chat", [](const RecordedRequest&) {
    auto reply = HttpReply::json(200, R"({"status":"ok"})");
    // The header lists the positions of the notes the agent took. Of the three notes sent, 0 and 2
    // are "one" and "three", so "two" at position 1 has to stay pending for a later message.
    reply.headers.emplace_back("X-Drevan-App-Context", "0, 2");
    return reply;
  });
  auto model = readyModelFor("c1");
  // Active and selected values differ on purpose. In an open conversation the active model "beta"
  // is sent, not the selected "alpha", and the selected directory is left out of the body.
  model->settings().activeModel.set("beta");
  model->settings().selectedModel.set("alpha");
  model->settings().selectedCwd.set("/home/u");
  auto& center = appContextNotes;
  const auto key = orvek::appContextConversationKey(agent.agentURL(), "c1");
  center.add(key, {"map", "one"});
  center.add(key, {"chart", "two"});
  center.add(key, {"table", "three"});

  run(model->sendMessage("hello there", true));
  const auto chats = agent.requestsFor("POST", "/api/conversation/c1/chat");
  ASSERT_EQ(chats.size(), 1u);
  const auto body = bodyOf(chats[0]);
  EXPECT_EQ(body.at("message").as_string(), "hello there");
  EXPECT_EQ(body.at("model").as_string(), "beta");
  EXPECT_TRUE(body.at("queue").as_bool());
  EXPECT_FALSE(body.contains("cwd"));
  EXPECT_FALSE(body.contains("conversation_options"));
  EXPECT_EQ(body.at("app_context").as_array().size(), 3u);
  EXPECT_EQ(center.pending(key), (std::vector<DrevanWire::McpAppContext>{{"chart", "two"}}));
  // The center is not created by this test, so the note that is still pending is taken out again
  // at the end.
  center.take(key);

  EXPECT_EQ(model->delivery().sendInFlight.peek(), std::nullopt);
  EXPECT_EQ(model->delivery().ownSendScrollRequest.peek(), std::nullopt);  // a queued send shows nothing at once
  // Queued or not, an accepted message is watched for delivery.
  EXPECT_TRUE(model->delivery().sendDeliveryWatchdogTask.peek().isValid());
}

TEST_F(ChannelSendingTest, AMessageSentIntoAnOpenConversationIsPendingUntilItsSendEnds) {
  // The handler captures the flag by reference and reads it per request, so flipping it later
  // changes the reply without a new registration.
  bool fail = false;
  agent.onRequest("POST", "/api/conversation/c1/chat", [&fail](const RecordedRequest&) {
    return fail ? HttpReply::json(500, R"({"error":"boom"})") : HttpReply::json(200, R"({"status":"ok"})");
  });
  auto model = readyModelFor("c1");

  // Accepted by the agent: pending, marked accepted, until the transcript shows it.
  auto send = model->sendMessage("rerun the job", false);
  // A QCoro task starts running when it is called, so the pending entry exists before the reply
  // has been handled. An open conversation uses this list and leaves pendingFirstMessage unset.
  ASSERT_EQ(model->delivery().pendingSends.peek().size(), 1u);
  EXPECT_FALSE(model->delivery().pendingSends.peek()[0].isAccepted);
  EXPECT_EQ(model->delivery().pendingSends.peek()[0].correlation.text, "rerun the job");
  EXPECT_EQ(model->composer().pendingFirstMessage.peek(), std::nullopt);
  run(std::move(send));
  ASSERT_EQ(model->delivery().pendingSends.peek().size(), 1u);
  EXPECT_TRUE(model->delivery().pendingSends.peek()[0].isAccepted);
  EXPECT_EQ(model->delivery().pendingSends.peek()[0].correlation.conversationID, std::optional<std::string>("c1"));

  // A queued message is not shown at once.
  run(model->sendMessage("and then this", true));
  EXPECT_EQ(model->delivery().pendingSends.peek().size(), 1u);

  // A failed send takes its own bubble away and leaves the other.
  fail = true;
  EXPECT_TRUE(failureOf(model->sendMessage("this one fails", false)));
  // Removal goes by the send and not by position or by clearing the list: the accepted "rerun the
  // job" must survive the failure of a later message.
  ASSERT_EQ(model->delivery().pendingSends.peek().size(), 1u);
  EXPECT_EQ(model->delivery().pendingSends.peek()[0].correlation.text, "rerun the job");
}

TEST_F(ChannelSendingTest, AFailedOlderSendKeepsTheWorkingStateOfANewerOne) {
  agent.onRequest("POST", "/api/conversation/d1/chat",
                  [](const RecordedRequest&) { return HttpReply::json(500, R"({"error":"boom"})"); });
  auto model = readyModelFor(std::nullopt);
  // With a lazy draft ID set, the first send goes to d1, whose handler answers 500. It is started
  // here and its outcome is collected after the second send has begun.
  model->composer().lazyDraftID.set("d1");
  auto first = model->sendMessage("first", false);

  // The second send waits for a draft conversation that is still being created.
  model->composer().lazyDraftID.set(std::nullopt);
  model->composer().draftCreateTask.set(ChannelViewModel::DraftCreateTask::start(
      [](platform::CancellationToken token) -> QCoro::Task<std::optional<std::string>> {
        // The sleep holds the second send back long enough for the first to fail, and its token
        // lets the test end the wait early.
        co_await platform::sleep(platform::seconds(5), token);
        co_return std::nullopt;
      }));
  auto second = model->sendMessage("second", false);
  const auto secondTick = model->delivery().sendTick.peek();

  // The first send fails while the second owns the state. Its cleanup has to compare ticks:
  // clearing without that check would stop the working state and drop the scroll request of a send
  // that is still under way.
  const auto failure = failureOf(std::move(first));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(model->stream().isWorking().peek());
  ASSERT_TRUE(model->delivery().sendInFlight.peek());
  EXPECT_EQ(model->delivery().sendInFlight.peek()->tick, secondTick);
  ASSERT_TRUE(model->delivery().ownSendScrollRequest.peek());
  EXPECT_EQ(model->delivery().ownSendScrollRequest.peek()->tick, secondTick);

  // Cancelling ends the draft creation without using up the five seconds. The second send then
  // fails too, and as the in-flight record is its own, this time the working state is cleared.
  model->composer().draftCreateTask.peek().cancel();
  EXPECT_TRUE(failureOf(std::move(second)));
  EXPECT_FALSE(model->stream().isWorking().peek());
  EXPECT_EQ(model->delivery().sendInFlight.peek(), std::nullopt);
}

TEST_F(ChannelSendingTest, ArchiveAndUnarchiveReportFailures) {
  auto model = readyModelFor("c1");
  // Without a URL no request can be made, yet the failure must still reach the user through the
  // selection's error.
  model->drevanURL.set(std::nullopt);
  run(model->archiveConversation());
  EXPECT_TRUE(agent.requestsFor("POST", "/api/conversation/c1/archive").empty());
  ASSERT_TRUE(model->selection().error().peek());
  EXPECT_NE(model->selection().error().peek()->find("Couldn’t archive"), std::string::npos);

  agent.onRequest("POST", "/api/conversation/c1/archive",
                  [](const RecordedRequest&) { return HttpReply::json(500, R"({"error":"nope"})"); });
  agent.onRequest("POST", "/api/conversation/c1/unarchive",
                  [](const RecordedRequest&) { return HttpReply::json(500, R"({"error":"nope"})"); });
  model->drevanURL.set(agent.agentURL());
  // The earlier error is cleared so that the check below cannot pass on a leftover text.
  model->selection().setError(std::nullopt);
  run(model->archiveConversation());
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversation/c1/archive").size(), 1u);
  ASSERT_TRUE(model->selection().error().peek());
  EXPECT_EQ(model->selection().error().peek()->rfind("Couldn’t archive: ", 0), 0u);

  model->selection().isArchived.set(true);
  // Both calls start before either is run to its end. The second finds an unarchive in progress
  // and sends nothing, so the agent sees one request.
  auto once = model->unarchive();
  auto twice = model->unarchive();
  run(std::move(twice));
  run(std::move(once));
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversation/c1/unarchive").size(), 1u);
  // A failure leaves the conversation archived and resets isUnarchiving; were that flag left set,
  // later attempts would be turned away.
  EXPECT_TRUE(model->selection().isArchived.peek());
  EXPECT_FALSE(model->selection().isUnarchiving.peek());
  ASSERT_TRUE(model->selection().error().peek());
  EXPECT_EQ(model->selection().error().peek()->rfind("Couldn't unarchive: ", 0), 0u);
}

TEST_F(ChannelSendingTest, CommitFilesAreAskedOncePerKey) {
  int asked = 0;
  agent.onRequest("GET", "/api/git/diffs/abc/files", [&asked](const RecordedRequest&) {
    ++asked;
    // A JSON null stands for no files. It becomes an empty list, which is a real answer and is
    // cached, unlike the missing value that a failure gives.
    return HttpReply::json(200, "null");
  });
  agent.onRequest("GET", "/api/git/diffs/bad/files",
                  [](const RecordedRequest&) { return HttpReply::json(500, "{}"); });
  auto model = readyModelFor("c1");
  EXPECT_EQ(run(model->loadCommitFiles(std::nullopt, "abc")), std::nullopt);  // no working directory
  model->settings().activeCwd.set("/repo");
  // The key is made of agent URL, directory and commit. Leaving out the directory falls back to
  // the active one, so the two loads below share a key and lead to a single request.
  EXPECT_EQ(model->commitFilesKey(std::nullopt, "abc"), agent.agentURL() + "\n/repo\nabc");
  EXPECT_EQ(run(model->loadCommitFiles(std::nullopt, "abc")), std::vector<orvek::GitFileInfo>{});
  EXPECT_EQ(run(model->loadCommitFiles(std::string("/repo"), "abc")), std::vector<orvek::GitFileInfo>{});
  EXPECT_EQ(asked, 1);
  const auto requests = agent.requestsFor("GET", "/api/git/diffs/abc/files");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].query.find("to=self"), std::string::npos);
  EXPECT_NE(requests[0].query.find("conversation_id=c1"), std::string::npos);

  EXPECT_EQ(run(model->loadCommitFiles(std::nullopt, "bad")), std::nullopt);
  EXPECT_EQ(run(model->loadCommitFiles(std::nullopt, "bad")), std::nullopt);
  // A failed load is not remembered, so asking again sends a second request.
  EXPECT_EQ(agent.requestsFor("GET", "/api/git/diffs/bad/files").size(), 2u);
  EXPECT_EQ(model->cachedCommitFiles(std::nullopt, "bad"), std::nullopt);
}

// A cached list reads whole however often it is asked for.
TEST_F(ChannelSendingTest, CachedCommitFilesStayWholeAcrossLoads) {
  agent.onRequest("GET", "/api/git/diffs/abc/files", [](const RecordedRequest&) {
    return HttpReply::json(200, R"([{"path":"a.go","status":"modified","additions":1,"deletions":0,"isGenerated":false}])");
  });
  auto model = readyModelFor("c1");
  model->settings().activeCwd.set("/repo");
  // The repeats matter: a load that moved the list out of the cache would return it whole once and
  // empty afterwards, still with a single request.
  for (int load = 0; load < 3; ++load) {
    const auto files = run(model->loadCommitFiles(std::nullopt, "abc"));
    ASSERT_TRUE(files) << load;
    ASSERT_EQ(files->size(), 1u) << load;
    EXPECT_EQ(files->front().path, "a.go") << load;
  }
  EXPECT_EQ(agent.requestsFor("GET", "/api/git/diffs/abc/files").size(), 1u);
}

TEST_F(ChannelSendingTest, WatchdogReloadsTwiceForAMessageThatNeverArrives) {
  auto model = readyModelFor("c1");
  // Work left over from creating the model is drained first, so that the timings below start from
  // the arming of the watchdog.
  vs.runUntilIdle();
  orvek::OwnSendScrollRequest request{1, std::nullopt, "never shown", -1, std::nullopt};
  model->armDeliveryWatchdog("c1", request);
  // The first reload falls between 3.9 and 4.1 seconds after arming. Another nine seconds bring
  // the second, and the minute after that shows there is no third.
  vs.advance(3.9);
  EXPECT_EQ(model->delivery().deliveryWatchdogReloadsForTesting, 0);
  vs.advance(0.2);
  // The reload is awaited by its effect, since advancing the clock fires the timer but need not
  // finish the work it starts.
  settle([&] { return model->delivery().deliveryWatchdogReloadsForTesting == 1; });
  EXPECT_EQ(model->delivery().deliveryWatchdogReloadsForTesting, 1);
  vs.advance(9.0);
  settle([&] { return model->delivery().deliveryWatchdogReloadsForTesting == 2; });
  vs.advance(60.0);
  vs.runUntilIdle();
  EXPECT_EQ(model->delivery().deliveryWatchdogReloadsForTesting, 2);

  // Moving to another conversation ends a watchdog silently.
  model->armDeliveryWatchdog("c1", request);
  model->selection().setConversationID(std::string("c2"));
  // Twenty seconds is well beyond the first delay measured above, so a watchdog still alive would
  // have raised the count from 2.
  vs.advance(20.0);
  vs.runUntilIdle();
  EXPECT_EQ(model->delivery().deliveryWatchdogReloadsForTesting, 2);
}

TEST_F(ChannelSendingTest, HostInfoThrottleAndProfilesOfAnAgentWithoutThem) {
  agent.onRequest("GET", "/api/models",
                  [](const RecordedRequest&) { return HttpReply::json(200, sendingModelsJSON()); });
  auto model = makeModel("c1");
  const auto t0 = vs.now();
  EXPECT_TRUE(model->shouldRefreshHostInfo(t0));
  // Having said yes at t0 does not start the throttle while the catalog is not fresh; otherwise a
  // failed first load could not be retried ten seconds later.
  EXPECT_TRUE(model->shouldRefreshHostInfo(t0 + platform::seconds(10)));  // no fresh catalog yet
  run(model->refreshModelCatalog());
  EXPECT_FALSE(model->settings().availableModelsAreCached.peek());
  // With a fresh catalog the answer is no at 20 seconds and yes again at 330, so the limit lies
  // between the two.
  EXPECT_FALSE(model->shouldRefreshHostInfo(t0 + platform::seconds(20)));
  EXPECT_TRUE(model->shouldRefreshHostInfo(t0 + platform::seconds(330)));

  // The agent has no profile endpoint (404): remembered, not asked again.
  EXPECT_TRUE(model->profilesNeedLoading());
  run(model->loadProfilesIfNeeded());
  EXPECT_TRUE(model->settings().availableProfiles.peek().empty());
  EXPECT_EQ(model->settings().profilesListedFor.peek(), agent.agentURL());
  // The finding is stored in the user defaults by agent URL and not just in the model. That is why
  // the second model below, with its own conversation and VM, does not ask either.
  EXPECT_FALSE(orvek::hasProfiles(agent.agentURL(), platform::UserDefaults::standard()));
  EXPECT_FALSE(model->profilesNeedLoading());
  auto other = makeModel("c2", false, std::string("vm2"));
  EXPECT_FALSE(other->profilesNeedLoading());
}

}  // namespace
