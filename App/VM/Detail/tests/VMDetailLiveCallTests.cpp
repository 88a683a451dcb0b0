// The VM screen and the app's live call on the virtual clock: when the chat offers a call and what the request
// carries, starting a call or offering the running one a switch, the draft made before a call, the call's detail
// VM and visible chat as the screen appears, changes mode, VM and deck slot, the support probe, and the title that
// follows the slug.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "App/LiveCall/LiveCallController.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"
#include "VMDetailTestSupport.h"

using namespace orvek;
using namespace vmdetailtest;
using orvek::LiveCallController;
using orvek::LiveCallRequest;
using orvek::LiveVisibleChat;
using orvek::VMMode;
using Phase = LiveCallController::Phase;

namespace {

constexpr const char* kAgent = "https://agent.a";

class VMDetailLiveCallTest : public VMDetailFixture {
 protected:
  void SetUp() override {
    LiveCallController::Environment env;
    env.notifications = &center;
    env.log = std::make_unique<orvek::LiveCallLog>(std::filesystem::path(dir.path()) / "live-calls", nullptr,
                                                   platform::Scheduler::shared());
    env.scheduler = &platform::Scheduler::shared();
    // No account session: a started call ends at once with a plain error, which is all these tests need.
    env.session = [](std::string) -> QCoro::Task<std::optional<LiveCallController::Account>> { co_return std::nullopt; };
    call = std::make_shared<LiveCallController>(std::move(env));
    call->setAuthorized(true);
  }
  void TearDown() override {
    model.reset();
    call->hangUp();
    settle();
  }

  // The screen of VM "a" on the conversation c1, with the app's call and a capability fetch that counts.
  void makeScreen(bool shell = true, std::optional<std::string> agent = std::string(kAgent)) {
    auto env = environment();
    env.liveCall = call;
    env.fetchAgentCapabilities = [this](std::string url) -> QCoro::Task<std::optional<std::vector<std::string>>> {
      probes.push_back(url);
      co_return std::vector<std::string>{"live-call-events"};
    };
    auto vm = vmRow("a", shell, "running", std::move(agent));
    vm.emoji = "\U0001F98A";
    rows["a"] = vm;
    chat->conversation = "c1";
    chat->slug = "fix-login";
    model = std::make_unique<orvek::VMDetailModel>(std::move(env), inputsFor(vm));
  }
  void supported() { call->support.set({{kAgent, true}}); }
  // A call in progress for a target, without connecting anything.
  void callRunning(const std::string& vm, const std::string& conversation) {
    call->target.set(orvek::LiveCallTarget{"acct", vm, kAgent, conversation, "t", ""});
    call->phase.set(Phase::connecting);
  }

  testsupport::TempDir dir;
  platform::NotificationCenter center;
  std::shared_ptr<LiveCallController> call;
  std::unique_ptr<orvek::VMDetailModel> model;
  std::vector<std::string> probes;
};

TEST_F(VMDetailLiveCallTest, TheChatOffersACallOnlyWithAnAgentItReachesThatSupportsCalls) {
  struct Case {
    const char* name;
    bool shell;
    std::optional<std::string> agent;
    bool support;
    bool offered;
  };
  const Case cases[] = {
      {"supported", true, kAgent, true, true},
      {"support unknown", true, kAgent, false, false},
      {"no shell access", false, kAgent, true, false},
      {"no agent", true, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeScreen(c.shell, c.agent);
    call->support.set(c.support ? std::map<std::string, bool>{{kAgent, true}} : std::map<std::string, bool>{});
    EXPECT_EQ(model->startCallRequest().has_value(), c.offered);
    EXPECT_FALSE(model->isCallActiveHere());
  }

  // Without the app's call there is nothing to offer.
  auto env = environment();
  orvek::VMDetailModel bare(std::move(env), inputsFor(vmRow("a", true, "running", kAgent)));
  EXPECT_FALSE(bare.startCallRequest());
  EXPECT_FALSE(bare.isCallActiveHere());
  bare.startLiveCall();  // does nothing
}

TEST_F(VMDetailLiveCallTest, TheRequestNamesTheChatAndADraftlessChatMakesItsDraftFirst) {
  makeScreen();
  supported();
  chat->settings = orvek::LiveConversationSettings{"m1", "/root/src", "high"};

  // A saved conversation: its id and slug, the VM's emoji, no settings and nothing to prepare.
  auto request = model->startCallRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, (orvek::LiveCallTarget{"acct", "a", kAgent, "c1", "fix-login", "\U0001F98A"}));
  EXPECT_FALSE(request->settings);
  EXPECT_FALSE(request->prepare);

  // Its draft on screen: the new conversation's options go with the call.
  chat->draftShown = true;
  EXPECT_EQ(model->startCallRequest()->settings, chat->settings);

  // No conversation yet: empty id and slug, the options, and the draft is made before the call.
  chat->draftShown = false;
  chat->conversation.reset();
  chat->slug.reset();
  request = model->startCallRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target.conversationID, "");
  EXPECT_EQ(request->target.title, "");
  EXPECT_EQ(request->settings, chat->settings);
  ASSERT_TRUE(request->prepare);
  chat->draftToMake = "draft-1";
  EXPECT_EQ(testsupport::runTask(vs, request->prepare()), "draft-1");
  EXPECT_EQ(chat->count("ensureDraft"), 1);
  // A draft that could not be made stops the call with a reason.
  chat->conversation.reset();
  chat->draftToMake.clear();
  EXPECT_THROW(testsupport::runTask(vs, model->startCallRequest()->prepare()), std::runtime_error);
}

TEST_F(VMDetailLiveCallTest, StartingCallsOrOffersTheRunningCallASwitch) {
  makeScreen();
  supported();

  // Idle: the call starts for this chat (it then fails here: no account session).
  model->startLiveCall();
  settle();
  ASSERT_TRUE(call->lastRequest());
  EXPECT_EQ(call->lastRequest()->target.conversationID, "c1");
  EXPECT_FALSE(call->switchRequest.peek());

  // A call connecting on another chat: it is not hung up; it is asked to offer the switch.
  callRunning("a", "c2");
  EXPECT_TRUE(model->startCallRequest());
  model->startLiveCall();
  EXPECT_EQ(call->phase.peek(), Phase::connecting);
  EXPECT_EQ(call->target.peek()->conversationID, "c2");
  ASSERT_TRUE(call->switchRequest.peek());
  EXPECT_EQ(call->switchRequest.peek()->target.conversationID, "c1");

  // A call of this chat: no offer, and the bar keeps the button's place.
  callRunning("a", "c1");
  EXPECT_FALSE(model->startCallRequest());
  EXPECT_TRUE(model->isCallActiveHere());
  call->support.set({});
  EXPECT_FALSE(model->isCallActiveHere()) << "only for an agent known to support calls";
}

TEST_F(VMDetailLiveCallTest, DetailVMAndVisibleChatFollowTheScreen) {
  makeScreen();
  model->appeared();
  settle();
  EXPECT_EQ(call->detailVM.peek(), "a");
  model->selectMode(VMMode::chat);
  EXPECT_EQ(call->visibleChat.peek(), (LiveVisibleChat{"a", "c1"}));

  // Out of chat mode this VM's chat is no longer visible; a chat of another VM is left alone.
  model->selectMode(VMMode::terminal);
  EXPECT_FALSE(call->visibleChat.peek());
  call->visibleChat.set(LiveVisibleChat{"other", "x"});
  model->selectMode(VMMode::web);
  EXPECT_EQ(call->visibleChat.peek(), (LiveVisibleChat{"other", "x"}));

  // A chat without a conversation is visible with the empty id.
  chat->conversation.reset();
  model->selectMode(VMMode::chat);
  EXPECT_EQ(call->visibleChat.peek(), (LiveVisibleChat{"a", ""}));

  // An inactive deck slot gives both back; the active one claims them again.
  model->deckActivationChanged(false);
  EXPECT_FALSE(call->detailVM.peek());
  EXPECT_FALSE(call->visibleChat.peek());
  model->deckActivationChanged(true);
  EXPECT_EQ(call->detailVM.peek(), "a");
  EXPECT_EQ(call->visibleChat.peek(), (LiveVisibleChat{"a", ""}));

  // Re-pointed at another VM: the old VM's chat goes, the detail VM moves.
  auto in = inputsFor(vmRow("b", true, "running", kAgent));
  model->setInputs(in);
  EXPECT_EQ(call->detailVM.peek(), "b");
  EXPECT_NE(call->visibleChat.peek(), (std::optional<LiveVisibleChat>(LiveVisibleChat{"a", ""})));

  // Gone: nothing names this VM any more; another screen's VM stays.
  model->disappeared();
  EXPECT_FALSE(call->detailVM.peek());
  EXPECT_FALSE(call->visibleChat.peek());
  call->detailVM.set(std::string("z"));
  model->disappeared();
  EXPECT_EQ(call->detailVM.peek(), "z");
}

TEST_F(VMDetailLiveCallTest, SupportIsProbedOnceForAnAgentWithShellAccess) {
  makeScreen();
  model->appeared();
  settle();
  EXPECT_EQ(probes, std::vector<std::string>{kAgent});
  EXPECT_TRUE(call->isSupported(std::string(kAgent)));
  EXPECT_TRUE(model->startCallRequest());
  model->disappeared();
  model->appeared();
  settle();
  EXPECT_EQ(probes.size(), 1u) << "a known answer is not asked again";
  model->disappeared();

  probes.clear();
  call->support.set({});
  makeScreen(/*shell=*/false);
  model->appeared();
  settle();
  EXPECT_TRUE(probes.empty()) << "no shell access: no probe";
}

TEST_F(VMDetailLiveCallTest, TheCallsTitleFollowsTheSlugOfItsChat) {
  makeScreen();
  callRunning("a", "c1");
  model->conversationSlugChanged(std::string("renamed"));
  EXPECT_EQ(call->target.peek()->title, "renamed");
  model->conversationSlugChanged(std::string());
  model->conversationSlugChanged(std::nullopt);
  EXPECT_EQ(call->target.peek()->title, "renamed") << "an empty slug leaves the title";
  callRunning("a", "c2");
  model->conversationSlugChanged(std::string("other"));
  EXPECT_EQ(call->target.peek()->title, "t") << "a call of another chat keeps its title";
}

}  // namespace
