// The account's cache of conversation models: one model per VM and slot, the record of the conversation each key
// last asked for, and the deferred selection of a changed request.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "App/Conversation/ChannelViewModelCacheAccess.h"
#include "App/Recording/ComposerRecorder.h"
#include "ConversationAgentServer.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using orvek::ChannelViewModel;
using orvek::ChannelViewModelCache;

namespace {

class ChannelViewModelCacheTest : public convtest::ChannelModelFixture {
 protected:
  std::shared_ptr<ChannelViewModel> ask(std::optional<std::string> conversation,
                                        std::optional<std::string> slot = std::nullopt, bool withURL = true,
                                        const std::string& vm = "vm1") {
    auto model = orvek::channelViewModel(cache, vm, slot, withURL ? std::optional(agent.agentURL()) : std::nullopt,
                                         api, std::move(conversation), false);
    madeModels.push_back(model);
    return model;
  }
  void settleQueue() { vs.runUntilIdle(); }

  ChannelViewModelCache cache{engine, services};
};

TEST_F(ChannelViewModelCacheTest, OneModelPerVMAndSlot) {
  auto shared = ask(std::string("c1"));
  EXPECT_EQ(ask(std::string("c1")), shared);
  auto tab = ask(std::string("c1"), std::string("tab-1"));
  EXPECT_NE(tab, shared);
  EXPECT_EQ(orvek::existingModel(cache, "vm1", std::nullopt), shared);
  EXPECT_EQ(orvek::existingModel(cache, "vm1", std::string("tab-1")), tab);
  EXPECT_EQ(orvek::existingModel(cache, "vm1", std::string("tab-2")), nullptr);
  EXPECT_EQ(orvek::existingModel(cache, "other", std::nullopt), nullptr);
  cache.removeAll();
  EXPECT_EQ(orvek::existingModel(cache, "vm1", std::nullopt), nullptr);
  EXPECT_NE(ask(std::string("c1")), shared) << "after removeAll a request makes a new model";
}

TEST_F(ChannelViewModelCacheTest, ASecondConversationOfTheSameKeyIsSelectedAndOnlyTheLatestRequestWins) {
  auto model = ask(std::string("c1"));
  ASSERT_EQ(model->selection().conversationID().peek(), "c1");
  const auto generation = model->selection().conversationSelectionGeneration.peek();
  // A then B before the queue runs: the task of A finds B recorded and does nothing.
  EXPECT_EQ(ask(std::string("c2")), model);
  EXPECT_EQ(ask(std::string("c3")), model);
  EXPECT_EQ(model->selection().conversationID().peek(), "c1") << "selected one main-queue turn later";
  settleQueue();
  EXPECT_EQ(model->selection().conversationID().peek(), "c3");
  EXPECT_EQ(model->selection().conversationSelectionGeneration.peek(), generation + 1) << "c2 was never selected";

  // The same request again after the user moved on leaves the model where the user put it.
  model->selectConversation("c1", false);
  ask(std::string("c3"));
  settleQueue();
  EXPECT_EQ(model->selection().conversationID().peek(), "c1");

  // Forgetting the VM's records makes the same request a change again; other VMs keep theirs.
  auto other = ask(std::string("w1"), std::nullopt, true, "web");
  cache.forgetInitialConversations("vm1");
  EXPECT_TRUE(cache.recordsInitialConversation({"web", std::nullopt}, "w1"));
  ask(std::string("c3"));
  settleQueue();
  EXPECT_EQ(model->selection().conversationID().peek(), "c3");
  EXPECT_EQ(other->selection().conversationID().peek(), "w1");
}

TEST_F(ChannelViewModelCacheTest, RequestsWithoutAnAgentURLOrAConversationSelectNothing) {
  auto model = ask(std::string("c1"));
  ask(std::string("c5"), std::nullopt, /*withURL=*/false);
  settleQueue();
  EXPECT_EQ(model->selection().conversationID().peek(), "c1");
  EXPECT_TRUE(cache.recordsInitialConversation({"vm1", std::nullopt}, "c5"));
  ask(std::string("c5"));  // the same id again is no change
  settleQueue();
  EXPECT_EQ(model->selection().conversationID().peek(), "c1");

  // None is a record of its own: the following request with an id is a change.
  ask(std::nullopt);
  EXPECT_TRUE(cache.recordsInitialConversation({"vm1", std::nullopt}, std::nullopt));
  EXPECT_FALSE(cache.recordsInitialConversation({"vm1", std::nullopt}, "c5"));
  ask(std::string("c5"));
  settleQueue();
  EXPECT_EQ(model->selection().conversationID().peek(), "c5");
}

TEST_F(ChannelViewModelCacheTest, ADeferredSelectionStopsOnceItsRecordIsGone) {
  auto model = ask(std::string("c1"), std::string("tab-1"));
  ask(std::string("c2"), std::string("tab-1"));
  auto removed = cache.removeModel({"vm1", std::string("tab-1")});
  ASSERT_TRUE(removed);
  settleQueue();
  EXPECT_EQ(model->selection().conversationID().peek(), "c1");
  EXPECT_FALSE(cache.removeModel({"vm1", std::string("tab-1")}));
}

// A model that leaves the cache (its tab closed, the account's cache emptied) gives up the recording it owns: the
// finished recording goes among the unsent ones and the recorder is free; a recording of another model stays.
TEST_F(ChannelViewModelCacheTest, AModelThatLeavesTheCacheGivesUpItsRecording) {
  testsupport::TempDir folder;
  orvek::ComposerRecorder recorder{std::filesystem::path(folder.path()) / "recordings", [] { return nullptr; }, vs};
  services.recording.composerRecorder = &recorder;
  const auto file = std::filesystem::path(folder.path()) / "take.m4a";
  std::ofstream(file) << "audio";
  orvek::ComposerRecording take;
  take.file = file;
  const auto reopen = [&](const std::shared_ptr<ChannelViewModel>& model) {
    recorder.unsent.set({take});
    recorder.reopenUnsent(file, model.get(), std::nullopt);
    ASSERT_TRUE(recorder.isRecording(model.get()));
  };

  auto tab = ask(std::string("c1"), std::string("tab-1"));
  auto other = ask(std::string("c2"), std::string("tab-2"));
  reopen(tab);
  // Closing a tab takes its model out and releases its claim, as the tab actions do.
  const auto close = [&](const std::string& slot) {
    auto removed = cache.removeModel({"vm1", slot});
    ASSERT_TRUE(removed && removed->releaseComposerClaim);
    removed->releaseComposerClaim();
  };
  close("tab-2");
  EXPECT_TRUE(recorder.isRecording(tab.get())) << "another model's leaving keeps the recording";

  close("tab-1");
  EXPECT_EQ(recorder.phase.peek(), orvek::ComposerRecorder::Phase::idle);
  EXPECT_EQ(recorder.owner.peek(), nullptr);
  ASSERT_EQ(recorder.unsent.peek().size(), 1u);
  EXPECT_EQ(recorder.unsent.peek().front().file, file);

  auto shared = ask(std::string("c1"));
  reopen(shared);
  cache.removeAll();
  EXPECT_EQ(recorder.phase.peek(), orvek::ComposerRecorder::Phase::idle);
  EXPECT_EQ(recorder.unsent.peek().size(), 1u);
  services.recording.composerRecorder = nullptr;
}

}  // namespace
