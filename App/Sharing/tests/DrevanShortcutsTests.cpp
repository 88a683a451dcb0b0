// "Ask Drevan" against a real agent on 127.0.0.1: the action's check order, what the start request carries, the
// agent's refusals and unusable answers, conversation addresses, the VM entities and the launch's arguments; and the
// share command queuing a share for the app.

#include <gtest/gtest.h>

#include <fstream>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Sharing/DrevanShortcuts.h"
#include "App/Sharing/PendingShareStore.h"
#include "App/Sharing/ShareCommand.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpReply;

SharedVMSummary vmNamed(std::string name, std::string status, std::optional<std::string> agent) {
  SharedVMSummary vm;
  vm.vmName = std::move(name);
  vm.status = std::move(status);
  vm.drevanURL = std::move(agent);
  return vm;
}

class DrevanShortcutsTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  testsupport::LoopbackHttpServer agent;
  std::optional<std::string> token = "tok";
  int tokenReads = 0;
  int accountReads = 0;
  platform::UserDefaults* defaults = &platform::UserDefaults::standard();

  void SetUp() override {
    SharedVMStore::save({vmNamed("box", "running", agent.baseUrl() + "/"), vmNamed("off", "stopped", agent.baseUrl()),
                         vmNamed("bare", "running", std::string())},
                        "acct");
    defaults->set(StartDrevanConversationIntent::consentKey, true);
  }

  DrevanShortcutSupport support() {
    DrevanShortcutSupport::Services services;
    services.urlSession = platform::UrlSession::shared();
    services.loadAccounts = [this] {
      ++accountReads;
      AuthTokenStore::LoadedAccounts loaded;
      loaded.accounts.push_back(AuthAccount{"acct", "tok", std::nullopt, std::nullopt});
      loaded.activeID = "acct";
      return loaded;
    };
    services.loadToken = [this](const std::optional<std::string>&) {
      ++tokenReads;
      return token;
    };
    return DrevanShortcutSupport(std::move(services));
  }

  std::string failureOf(const std::string& vm, const std::string& prompt) {
    auto s = support();
    StartDrevanConversationIntent intent(s, *defaults, {});
    try {
      testsupport::runTask(clock, intent.perform(vm, prompt, std::nullopt, false));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
};

TEST_F(DrevanShortcutsTest, ChecksRunInOrderAndTheFirstFailureEndsTheRun) {
  defaults->set(StartDrevanConversationIntent::consentKey, false);
  EXPECT_EQ(failureOf("box", " \n "), "Open Orvek and agree to the AI data notice first.");
  EXPECT_EQ(accountReads + tokenReads, 0);  // neither the keychain nor the network without consent
  defaults->set(StartDrevanConversationIntent::consentKey, true);
  EXPECT_EQ(failureOf("nowhere", " \n\t"), "The prompt is empty.");
  EXPECT_EQ(accountReads, 0);
  for (const std::string vm : {"off", "bare", "nowhere"}) {
    EXPECT_EQ(failureOf(vm, "go"),
              vm + " isn't available for Drevan. Make sure it's running, then open Orvek to refresh your VMs.");
  }
  EXPECT_EQ(tokenReads, 0);
  token.reset();
  EXPECT_EQ(failureOf("box", "go"), "Open Orvek and sign in first.");
  EXPECT_EQ(agent.requestCount(), 0u);
}

TEST_F(DrevanShortcutsTest, StartsTheConversationAndOpensItWhenAsked) {
  agent.route("POST", "/api/conversations/new", HttpReply::json(200, R"({"status":"accepted","conversation_id":"c7"})"));
  auto s = support();
  std::vector<PushRequest> opened;
  StartDrevanConversationIntent intent(s, *defaults, [&](const PushRequest& r) { opened.push_back(r); });
  auto result = testsupport::runTask(clock, intent.perform("box", "  fix the build \n", std::string("  "), true));
  EXPECT_EQ(result.dialog, "Drevan is on it.");
  EXPECT_EQ(result.url.toString().toStdString(), agent.baseUrl() + "/c/c7");
  const auto request = agent.lastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, R"({"message":"fix the build"})");  // trimmed, and no "cwd" for a blank directory
  EXPECT_EQ(request->header("Authorization"), "Bearer tok");
  EXPECT_EQ(request->header("Content-Type"), "application/json");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].vmName, "box");
  EXPECT_EQ(opened[0].conversationID, "c7");
  EXPECT_FALSE(opened[0].webHost);

  // Not opened: the same result, nothing handed to the app.
  testsupport::runTask(clock, intent.perform("box", "again", std::string(" /srv "), false));
  EXPECT_EQ(agent.lastRequest()->body, R"({"message":"again","cwd":"/srv"})");
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(DrevanShortcutsTest, AgentRefusalsAndUnusableAnswers) {
  struct Case {
    HttpReply reply;
    std::string error;
  };
  const std::vector<Case> cases{
      {HttpReply::json(400, R"({"message":"  VM is busy  "})"), "VM is busy"},
      {HttpReply::text(500, ""), "Server returned status 500"},
      // Nothing was uploaded: the text names the answer that could not be used.
      {HttpReply::json(200, R"({"status":"queued"})"), kUnreadableStartAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    agent.route("POST", "/api/conversations/new", c.reply);
    EXPECT_EQ(failureOf("box", "go"), c.error);
  }
}

TEST(DrevanShortcutSupportRules, ConversationURLs) {
  EXPECT_EQ(DrevanShortcutSupport::conversationURL("https://box.example///", "c1")->toString(),
            "https://box.example/c/c1");
  EXPECT_FALSE(DrevanShortcutSupport::conversationURL("///", "c1"));
  EXPECT_FALSE(DrevanShortcutSupport::conversationURL("", "c1"));
}

TEST(DrevanShortcutSupportRules, EntitiesAndShortcuts) {
  std::vector<SharedVMSummary> vms{vmNamed("Alpha", "running", "https://a"), vmNamed("beta", "running", "https://b")};
  vms[0].emoji = "🦊";
  EXPECT_EQ(DrevanVMQuery::entitiesFor(vms, {"beta", "gone"}).size(), 1u);
  EXPECT_EQ(DrevanVMQuery::entitiesMatching(vms, "   ").size(), 2u);
  const auto matched = DrevanVMQuery::entitiesMatching(vms, "ALP");
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0].title(), "🦊 Alpha");
  ASSERT_EQ(orvekAppShortcuts().size(), 2u);
  EXPECT_EQ(orvekAppShortcuts()[0].shortTitle, "Ask Drevan");
  EXPECT_EQ(orvekAppShortcuts()[1].shortTitle, "Voice Mode");
}

TEST(DrevanShortcutSupportRules, LaunchArgumentsAndTheirMessage) {
  std::string error;
  EXPECT_FALSE(AskDrevanRequest::fromArguments({"orvek"}, &error));
  EXPECT_TRUE(error.empty());
  auto request = AskDrevanRequest::fromArguments({"orvek", "--ask-drevan", "--vm", "box", "--prompt", "a \"b\"\nc",
                                                  "--no-open"});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->vm, "box");
  EXPECT_FALSE(request->openConversation);
  EXPECT_FALSE(request->directory);
  EXPECT_EQ(AskDrevanRequest::decode(request->encode()), request);
  EXPECT_FALSE(AskDrevanRequest::fromArguments({"orvek", "--ask-drevan", "--vm"}, &error));
  EXPECT_EQ(error, "--vm needs a value");
  EXPECT_FALSE(AskDrevanRequest::decode(R"({"vm":1})"));
  EXPECT_FALSE(AskDrevanRequest::decode("not json"));
}

// ---- the share command ----

TEST_F(DrevanShortcutsTest, TheShareCommandStagesCopiesAndQueuesTheShare) {
  std::string error;
  auto args = ShareCommandArguments::fromArguments({"orvek", "--share", "--vm", "box", "--", "--odd name.txt"}, &error);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->vmName, "box");
  ASSERT_EQ(args->files.size(), 1u);
  EXPECT_EQ(args->files[0], "--odd name.txt");

  const auto source = fs::path(dir.path()) / "notes.txt";
  std::ofstream(source) << "hello";
  ShareComposer composer([] {
    AuthTokenStore::LoadedAccounts loaded;
    loaded.accounts.push_back(AuthAccount{"acct", "tok", std::nullopt, std::nullopt});
    return loaded;
  });
  const auto vms = composer.shareableVMs();
  ASSERT_EQ(vms.size(), 1u);  // running, with an agent
  SharedConversationTarget::update([](SharedConversationTarget::Map& map) {
    map["box"] = SharedConversationTarget{std::string("c-last"), false, platform::Instant::fromReference(5)};
  });
  const auto item = composer.queue({vms[0], false, "  look  ", {source}}, platform::Instant::fromReference(10));
  EXPECT_EQ(item.targetConversationID, "c-last");
  EXPECT_EQ(item.prefersNewConversation, false);
  EXPECT_EQ(item.prompt, "look");
  EXPECT_EQ(item.accountID, "acct");
  ASSERT_EQ(item.attachments.size(), 1u);
  EXPECT_EQ(item.attachments[0].filename, "notes.txt");
  EXPECT_EQ(item.attachments[0].mimeType, "text/plain");
  EXPECT_TRUE(isSinglePathComponent(*item.attachments[0].localFileName));
  std::ifstream staged(SharedAppConfiguration::pendingSharesDirectoryURL() / *item.attachments[0].localFileName);
  std::string copied((std::istreambuf_iterator<char>(staged)), {});
  EXPECT_EQ(copied, "hello");
  EXPECT_EQ(PendingShareStore::loadItems(), std::vector<PendingShareItem>{item});
  // Its preparing lock is free again: the app may take the item up.
  auto lock = PendingShareStore::tryLockPreparing(item.id);
  ASSERT_TRUE(lock);
  PendingShareStore::releasePreparing(*lock);

  // A new conversation when asked; nothing at all is refused; a file that cannot be read leaves the queue alone.
  EXPECT_EQ(composer.queue({vms[0], true, "x", {}}, {}).prefersNewConversation, true);
  EXPECT_THROW(composer.queue({vms[0], false, " ", {}}, {}), std::runtime_error);
  EXPECT_THROW(composer.queue({vms[0], false, "x", {fs::path(dir.path()) / "missing"}}, {}), std::runtime_error);
  EXPECT_EQ(PendingShareStore::loadItems().size(), 2u);
}

}  // namespace
}  // namespace orvek
