// The composer bar's helpers against a real conversation model: when it composes a new conversation, the sheet
// binding in windows with and without tabs, and the screen recording asked of the recorder.

#include <gtest/gtest.h>

#include "App/Conversation/ComposerBarHelpers.h"
#include "ConversationAgentServer.h"

using namespace orvek;

namespace {

using orvek::ChannelViewModel;
using orvek::RecordingStarter;
namespace ComposerBar = orvek::ComposerBar;

class ComposerBarHelpersTest : public convtest::ChannelModelFixture {};

// Keeps what it was asked.
class RecordingRecorder final : public RecordingStarter {
 public:
  // The request is moved into a list that outlives the task, so tests can read it after the run.
  QCoro::Task<void> start(StartRequest request) override {
    requests.push_back(std::move(request));
    co_return;
  }
  void releaseOwner(const ChannelViewModel&) override {}
  std::vector<StartRequest> requests;
};

TEST_F(ComposerBarHelpersTest, ComposesANewConversationUntilAFirstMessageLeavesOrAConversationIsShown) {
  // Pins the defaults: a bare ViewState has all flags off, no optional value and a zero count.
  EXPECT_EQ(ComposerBar::ViewState{}, (ComposerBar::ViewState{false, false, false, std::nullopt, 0}));
  auto fresh = makeModel(std::nullopt, true);
  EXPECT_TRUE(ComposerBar::isComposingNewConversation(*fresh)) << "no conversation yet";
  fresh->composer().pendingFirstMessage.set(orvek::FirstSendPresentation{});
  EXPECT_FALSE(ComposerBar::isComposingNewConversation(*fresh)) << "the first message is on its way";

  auto saved = makeModel("c1");
  EXPECT_FALSE(ComposerBar::isComposingNewConversation(*saved)) << "a saved conversation";
  // The open draft's id equals the conversation's id, and that match makes an existing
  // conversation count as one still being composed.
  saved->composer().openDraftID.set(std::string("c1"));
  EXPECT_TRUE(ComposerBar::isComposingNewConversation(*saved)) << "showing its open draft";
}

TEST_F(ComposerBarHelpersTest, SheetBindingFollowsTheModelOnlyInWindowsWithoutTabs) {
  auto model = makeModel("c1");
  // The last argument says whether the window has tabs. With tabs the binding is inert both ways,
  // so the test writes through it and then raises the sheet on the model directly to check each
  // direction.
  auto withTabs = ComposerBar::modelSheetBinding(model, orvek::channelSheets::gitGraph, true);
  withTabs.set(true);
  EXPECT_FALSE(model->sideData().openSheet.peek()) << "never writes the model";
  model->sideData().presentSheet(orvek::channelSheets::gitGraph);
  EXPECT_FALSE(withTabs.get()) << "always reads false";
  model->sideData().dismissSheet(orvek::channelSheets::gitGraph);

  auto plain = ComposerBar::modelSheetBinding(model, orvek::channelSheets::diffViewer, false);
  EXPECT_FALSE(plain.get());
  plain.set(true);
  EXPECT_TRUE(model->sideData().isPresentingSheet(orvek::channelSheets::diffViewer));
  EXPECT_TRUE(plain.get());
  plain.set(false);  // closing the sheet
  EXPECT_FALSE(model->sideData().openSheet.peek());

  // A sheet asked for while the diff viewer is up replaces it; the diff viewer closing late leaves it asked for.
  plain.set(true);
  model->sideData().presentSheet(orvek::channelSheets::contextUsage);
  // Another sheet is open now, so this binding reads false although nobody closed the diff viewer
  // through it.
  EXPECT_FALSE(plain.get());
  // Writing false dismisses only the binding's own sheet. Clearing whatever is open would take
  // away the context usage sheet that replaced it.
  plain.set(false);
  EXPECT_EQ(model->sideData().openSheet.peek(), std::string(orvek::channelSheets::contextUsage));
}

TEST_F(ComposerBarHelpersTest, RecordScreenAsksTheRecorderFromATaskWithTheOwnerTab) {
  auto model = makeModel("c1");
  RecordingRecorder recorder;
  std::vector<std::function<QCoro::Task<void>()>> started;
  // Collects the task bodies without running them, so the test decides when each runs and can
  // change the model in between.
  const auto start = [&started](std::function<QCoro::Task<void>()> body) { started.push_back(std::move(body)); };
  ComposerBar::recordScreen(recorder, model, std::string("tab-1"), start);
  ComposerBar::recordScreen(recorder, model, std::nullopt, start);
  EXPECT_TRUE(recorder.requests.empty()) << "returns at once; the task asks";
  ASSERT_EQ(started.size(), 2u);
  // Changed after both recordings were asked for but before either task runs. The request must
  // carry c2, so the conversation is looked up inside the task.
  model->selectConversation("c2", false);  // read when the task runs
  run(started[0]());
  run(started[1]());
  ASSERT_EQ(recorder.requests.size(), 2u);
  const auto& first = recorder.requests[0];
  EXPECT_EQ(first.mode, orvek::ComposerRecordingMode::screen);
  EXPECT_EQ(first.owner, model);
  EXPECT_EQ(first.ownerTab, "tab-1");
  EXPECT_EQ(first.vmName, model->selection().vmName);
  EXPECT_EQ(first.conversationID, "c2");
  // Checks only that a callback was passed along; it is not called here.
  EXPECT_TRUE(first.transcriptionUnavailableReason) << "the recorder asks the model when it needs to";
  EXPECT_EQ(recorder.requests[1].ownerTab, std::nullopt) << "outside a deck slot";

  orvek::NoOpRecordingStarter none;
  ComposerBar::recordScreen(none, model, std::nullopt, start);
  // The list still holds the two bodies already run, so the new one is at the back.
  run(started.back()());
  EXPECT_EQ(none.startsAsked(), 1);
}

}  // namespace
