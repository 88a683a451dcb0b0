// What the conversation screen hands to the views inside its transcript: stable action ids for one screen, the
// fork and open actions reaching the model, the host's own open action passed on, the commit-file lookup holding the
// model weakly, and the app token offered only for the agent's own origin.

#include <gtest/gtest.h>

#include <QtCore/QObject>

#include "App/Conversation/ChannelEnvironment.h"
#include "ConversationAgentServer.h"

using namespace orvek;

namespace {

using orvek::ChannelEnvironment;
using orvek::ChannelEnvironmentHooks;
using orvek::makeChannelEnvironment;

class ChannelEnvironmentTest : public convtest::ChannelModelFixture {
 protected:
  ChannelEnvironmentHooks hooks() {
    ChannelEnvironmentHooks h;
    h.authToken = std::string("app-token");
    h.tocNavigation = &navigation;
    h.jump = [this](const std::string& id) { jumps.push_back(id); };
    h.showDiffViewer = [this](const orvek::GitInfoDiffRequest& r) { diffs.push_back(r); };
    h.startTask = [this](std::function<QCoro::Task<void>()> body) { started.push_back(std::move(body)); };
    return h;
  }
  int navigation = 0;
  std::vector<std::string> jumps;
  std::vector<orvek::GitInfoDiffRequest> diffs;
  std::vector<std::function<QCoro::Task<void>()>> started;
};

TEST_F(ChannelEnvironmentTest, ActionsKeepTheirIdsAcrossRebuildsAndReachTheModel) {
  auto model = makeModel("c1");
  auto other = makeModel("c2");
  const ChannelEnvironment first = makeChannelEnvironment(model, hooks());
  const ChannelEnvironment again = makeChannelEnvironment(model, hooks());
  const ChannelEnvironment elsewhere = makeChannelEnvironment(other, hooks());
  EXPECT_EQ(first.drevanURL, model->drevanURL.peek());
  EXPECT_EQ(first.apiClient, model->api);
  EXPECT_EQ(first.forkConversation, again.forkConversation) << "same model: same action";
  EXPECT_EQ(first.openLinkedConversation, again.openLinkedConversation);
  EXPECT_EQ(first.showDiffViewer, elsewhere.showDiffViewer) << "a fixed id";
  EXPECT_EQ(first.jumpToTranscriptMessage, elsewhere.jumpToTranscriptMessage) << "same navigation object";
  EXPECT_NE(first.forkConversation, elsewhere.forkConversation);
  EXPECT_EQ(first.gitCommitFilesLookup, again.gitCommitFilesLookup);
  EXPECT_FALSE(first.runShellCommand.has_value()) << "only a host sets it";

  first.jumpToTranscriptMessage->run("m7");
  first.showDiffViewer->run({"abc", std::string("/repo")});
  EXPECT_EQ(jumps, std::vector<std::string>{"m7"});
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].commit, "abc");

  // Fork starts a task that asks the agent to fork at the message.
  agent.onRequest("POST", "/api/conversation/c1/fork",
                  [](const testsupport::RecordedRequest&) { return testsupport::HttpReply::json(500, "{}"); });
  first.forkConversation->run("m3");
  ASSERT_EQ(started.size(), 1u);
  run(started[0]());
  EXPECT_EQ(agent.requestsFor("POST", "/api/conversation/c1/fork").size(), 1u);

  // Without a host action, opening a linked conversation switches this model to it.
  first.openLinkedConversation->run("c9");
  EXPECT_EQ(model->selection().conversationID().peek(), "c9");
}

TEST_F(ChannelEnvironmentTest, TheHostsOpenActionIsPassedOnUnchanged) {
  auto model = makeModel("c1");
  std::vector<std::string> opened;
  auto h = hooks();
  h.hostOpenLinkedConversation = orvek::EnvironmentAction<std::string>{
      orvek::ActionId(std::string("host")), [&opened](std::string id) { opened.push_back(id); }};
  const auto env = makeChannelEnvironment(model, h);
  ASSERT_TRUE(env.openLinkedConversation);
  EXPECT_EQ(*env.openLinkedConversation, *h.hostOpenLinkedConversation);
  env.openLinkedConversation->run("c9");
  EXPECT_EQ(opened, std::vector<std::string>{"c9"});
  EXPECT_EQ(model->selection().conversationID().peek(), "c1");
}

TEST_F(ChannelEnvironmentTest, CommitFileLookupHoldsTheModelWeakly) {
  auto model = makeModel("c1");
  model->settings().hostHomeDir.set(std::string("/home/dev"));
  const auto env = makeChannelEnvironment(model, hooks());
  ASSERT_TRUE(env.gitCommitFilesLookup);
  const auto lookup = *env.gitCommitFilesLookup;
  EXPECT_EQ(lookup.homeDir(), "/home/dev");
  EXPECT_EQ(lookup.known(std::nullopt, "abc"), std::nullopt) << "nothing cached";
  model.reset();
  EXPECT_EQ(lookup.homeDir(), std::nullopt) << "the model is gone";
  EXPECT_EQ(run(lookup.load(std::string("/repo"), "abc")), std::nullopt);
}

TEST_F(ChannelEnvironmentTest, TheTokenIsOfferedOnlyForTheAgentsOriginAndFoundUpTheTree) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::string> agentURL;
    bool offered;
  };
  const Case cases[] = {
      {"token and agent", std::string("t"), std::string("https://vm.example:8443/"), true},
      {"no token", std::nullopt, std::string("https://vm.example/"), false},
      {"empty token", std::string(""), std::string("https://vm.example/"), false},
      {"no agent", std::string("t"), std::nullopt, false},
      {"agent that is no URL", std::string("t"), std::string("not a url"), false},
  };
  for (const auto& c : cases) {
    ChannelEnvironment env;
    env.authToken = c.token;
    env.drevanURL = c.agentURL;
    const auto access = env.agentAccess();
    ASSERT_EQ(access.has_value(), c.offered) << c.name;
    if (!access) continue;
    ASSERT_EQ(access->origins.size(), 1u);
    EXPECT_TRUE(orvek::isSameOrigin(QUrl("https://vm.example:8443/api/x.png"), access->origins[0])) << c.name;
    EXPECT_FALSE(orvek::isSameOrigin(QUrl("https://elsewhere.example/x.png"), access->origins[0])) << c.name;
  }

  QObject screen;
  QObject area(&screen);
  QObject row(&area);
  EXPECT_EQ(orvek::findChannelEnvironment(&row), nullptr) << "outside any screen";
  ChannelEnvironment env;
  env.authToken = std::string("t");
  orvek::attachChannelEnvironment(&area, env);
  ASSERT_NE(orvek::findChannelEnvironment(&row), nullptr);
  EXPECT_EQ(orvek::findChannelEnvironment(&row)->authToken, "t");
  EXPECT_EQ(orvek::findChannelEnvironment(&screen), nullptr) << "only the subtree";
  env.authToken = std::string("t2");
  orvek::attachChannelEnvironment(&area, env);
  EXPECT_EQ(orvek::findChannelEnvironment(&row)->authToken, "t2") << "replaced, not stacked";
}

}  // namespace
