// The conversation model's state: construction, the setter discipline, follow-ups and counters.

#include <gtest/gtest.h>

#include "App/Networking/API/ModelCatalog.h"
#include "ConversationAgentServer.h"
#include "Platform/Observation.h"

using namespace orvek;

using orvek::ChannelViewModel;

namespace {

// Counts how often a tracked read is told of a change.
template <typename Read>
int notificationsDuring(Read read, const std::function<void()>& change) {
  int count = 0;
  platform::withObservationTracking(read, [&] { ++count; });
  change();
  return count;
}

class ChannelStateTest : public convtest::ChannelModelFixture {};

struct StubTranscript {
  std::string owner;
  friend bool transcriptBelongsTo(const StubTranscript& t, const std::string& id) {
    return !t.owner.empty() && t.owner == id;
  }
};

TEST_F(ChannelStateTest, InitialStateDependsOnHowTheModelWasOpened) {
  auto opened = makeModel("c1");
  EXPECT_EQ(opened->conversationID().peek(), "c1");
  EXPECT_EQ(opened->conversationSelectionGeneration.peek(), 1u);
  EXPECT_EQ(opened->conversationHydrationGeneration.peek(), 1u);
  EXPECT_TRUE(opened->hasManualSelection.peek());
  EXPECT_FALSE(opened->isLoading().peek());
  EXPECT_EQ(opened->conversationLoadState.peek(), ChannelViewModel::ConversationLoadState::loading);
  EXPECT_EQ(opened->streamAttempt.peek(), 1);
  EXPECT_EQ(opened->diag.maxEvents.peek(), 200u);
  EXPECT_GE(opened->composerSuggestionRefreshCountForTesting, 1);

  auto fresh = makeModel(std::nullopt, /*startsNewConversation=*/true);
  EXPECT_TRUE(fresh->hasManualSelection.peek());
  EXPECT_FALSE(fresh->isLoading().peek());
  EXPECT_EQ(fresh->conversationSelectionGeneration.peek(), 0u);

  auto automatic = makeModel(std::nullopt);
  EXPECT_TRUE(automatic->isLoading().peek());
  EXPECT_FALSE(automatic->hasManualSelection.peek());
  EXPECT_EQ(automatic->composerSuggestionRefreshCountForTesting, 0);
  EXPECT_NE(automatic->composerSessionID.peek(), opened->composerSessionID.peek());
}

TEST_F(ChannelStateTest, CachedCatalogAndHomeDirectoryAreTakenAtStart) {
  auto bare = makeModel("c1");
  EXPECT_TRUE(bare->availableModels.peek().empty());
  EXPECT_FALSE(bare->availableModelsAreCached.peek());
  EXPECT_EQ(bare->hostHomeDir.peek(), std::nullopt);

  orvek::DrevanModelInfo info;
  info.id = "model-a";
  info.ready = true;
  auto& defaults = platform::UserDefaults::standard();
  orvek::storeModelCatalog({info}, agent.agentURL(), defaults);
  orvek::storeHomeDirectory(std::string("/home/dev"), agent.agentURL(), defaults);
  auto cached = makeModel("c1");
  ASSERT_EQ(cached->availableModels.peek().size(), 1u);
  EXPECT_EQ(cached->availableModels.peek()[0].id, "model-a");
  EXPECT_TRUE(cached->availableModelsAreCached.peek());
  EXPECT_EQ(cached->hostHomeDir.peek(), "/home/dev");
}

TEST_F(ChannelStateTest, ConversationChangesRaiseBothGenerationsAndResetTheLoadState) {
  auto model = makeModel("c1");
  model->conversationLoadState.set(ChannelViewModel::ConversationLoadState::loaded);
  struct Step {
    std::optional<std::string> id;
    std::uint64_t generation;
    bool loading;
  };
  const Step steps[] = {
      {"c1", 1, false},          // same id: nothing happens
      {"c2", 2, true},           // another id
      {std::nullopt, 3, true},   // id to nil
      {std::nullopt, 3, false},  // nil again: nothing
      {"c3", 4, true},           // nil to id
  };
  for (const auto& step : steps) {
    model->setConversationID(step.id);
    EXPECT_EQ(model->conversationSelectionGeneration.peek(), step.generation) << step.id.value_or("nil");
    EXPECT_EQ(model->conversationHydrationGeneration.peek(), step.generation) << step.id.value_or("nil");
    EXPECT_EQ(model->conversationLoadState.peek() == ChannelViewModel::ConversationLoadState::loading, step.loading);
    model->conversationLoadState.set(ChannelViewModel::ConversationLoadState::loaded);
  }
}

TEST_F(ChannelStateTest, ClearingTheErrorClearsConnectivityOnly) {
  auto model = makeModel("c1");
  model->errorIsConnectivity.set(true);
  model->setError("offline");
  EXPECT_TRUE(model->errorIsConnectivity.peek());
  model->setError(std::nullopt);
  EXPECT_FALSE(model->errorIsConnectivity.peek());
}

TEST_F(ChannelStateTest, EqualValuesNotifyNobodyButFollowUpsStillRun) {
  auto model = makeModel("c1");
  auto before = model->composerSuggestionRefreshCountForTesting;
  EXPECT_EQ(notificationsDuring([&] { return model->isLoading().get(); }, [&] { model->setIsLoading(false); }), 0);
  EXPECT_EQ(notificationsDuring([&] { return model->queuedGhosts().get().size(); }, [&] { model->setQueuedGhosts({}); }),
            0);
  EXPECT_EQ(notificationsDuring([&] { return model->nextPromptSuggestion().get().has_value(); },
                                [&] { model->setNextPromptSuggestion(std::nullopt); }),
            0);
  EXPECT_EQ(model->composerSuggestionRefreshCountForTesting, before + 3);

  // Always announced: the send in flight and one scroll-anchor entry set to the value it holds.
  EXPECT_EQ(notificationsDuring([&] { return model->sendInFlight.get().has_value(); },
                                [&] { model->sendInFlight.set(std::nullopt); }),
            1);
  model->setScrollAnchor("c1", {std::nullopt, true, std::nullopt});
  EXPECT_EQ(notificationsDuring([&] { return model->scrollAnchors.get().size(); },
                                [&] { model->setScrollAnchor("c1", {std::nullopt, true, std::nullopt}); }),
            1);
}

TEST_F(ChannelStateTest, CountersWrapAround) {
  auto model = makeModel("c1");
  model->liveRevision.set(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(notificationsDuring([&] { return model->liveRevision.get(); }, [&] { model->liveRevision.increment(); }),
            1);
  EXPECT_EQ(model->liveRevision.peek(), 0u);
}

TEST_F(ChannelStateTest, ComposerSuggestionFollowsWorkingLoadingAndQueue) {
  auto model = makeModel("c1");
  model->setNextPromptSuggestion(orvek::NextPromptSuggestion{"Run the tests", 0, {"yes", "no"}});
  EXPECT_EQ(model->composerSuggestion.peek(), "Run the tests");
  EXPECT_EQ(model->composerQuickReplies.peek(), (std::vector<std::string>{"yes", "no"}));
  model->setIsWorking(true);
  EXPECT_EQ(model->composerSuggestion.peek(), std::nullopt);
  EXPECT_TRUE(model->composerQuickReplies.peek().empty());
  model->setIsWorking(false);
  EXPECT_EQ(model->composerSuggestion.peek(), "Run the tests");
  model->setQueuedGhosts({orvek::QueuedGhostMessage{"q1", "later", std::nullopt, false, std::nullopt, std::nullopt}});
  EXPECT_EQ(model->composerSuggestion.peek(), std::nullopt);
  model->setQueuedGhosts({});
  model->setNextPromptSuggestion(orvek::NextPromptSuggestion{"", 0, {"ok"}});
  EXPECT_EQ(model->composerSuggestion.peek(), std::nullopt);
  EXPECT_EQ(model->composerQuickReplies.peek(), (std::vector<std::string>{"ok"}));
}

TEST(ChannelRecentTranscripts, KeepFourUnprotectedEveryProtectedAndOnlyOwnTranscripts) {
  orvek::RecentTranscripts<StubTranscript> recent;
  const std::set<std::string> tabs{"a"};
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) recent.keep(StubTranscript{id}, id, tabs);
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& e : recent.entries) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c", "d", "e", "f"}));
  // A transcript of another conversation (or an empty one) is not kept, and the old entry goes.
  recent.keep(StubTranscript{"zzz"}, "c", tabs);
  recent.keep(StubTranscript{""}, "d", tabs);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "e", "f"}));
  EXPECT_EQ(recent.take("e")->owner, "e");
  EXPECT_FALSE(recent.take("e").has_value());
}

TEST_F(ChannelStateTest, WaitingTasksEndWithTheModelAndNeverRunAfterIt) {
  auto model = makeModel("c1");
  model->scheduleArchivedRefresh();
  model->settleFinishedPreview();
  const auto refresh = model->pendingArchivedRefresh;
  const auto preview = model->finishedPreviewTimeout.peek();
  ASSERT_TRUE(refresh.isValid());
  ASSERT_TRUE(preview.isValid());
  vs.pump();  // both wait on their timers now
  std::weak_ptr<ChannelViewModel> weak = model;
  model.reset();
  ASSERT_TRUE(weak.expired()) << "the test holds the only reference";
  vs.advance(platform::seconds(60));
  for (const auto& task : {refresh, preview}) {
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(task.isCancelled());
  }
}

}  // namespace
