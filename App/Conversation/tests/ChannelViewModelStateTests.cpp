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
  // The read runs under tracking before the change is made, so the count covers only what the
  // change announces. A result of 0 means that the setter stayed silent.
  platform::withObservationTracking(read, [&] { ++count; });
  change();
  return count;
}

class ChannelStateTest : public convtest::ChannelModelFixture {};

// The least a transcript needs for the RecentTranscripts test: an owner to compare. An empty owner
// belongs to no conversation, not even one with an empty id.
struct StubTranscript {
  std::string owner;
  // Defined as a friend inside the struct, so it is found only through its argument's type.
  friend bool transcriptBelongsTo(const StubTranscript& t, const std::string& id) {
    return !t.owner.empty() && t.owner == id;
  }
};

// Compares three ways of opening: with an id, as a new conversation, and with neither. The first
// two count as a manual choice and do not show as loading; the last starts out loading with no
// choice made.
TEST_F(ChannelStateTest, InitialStateDependsOnHowTheModelWasOpened) {
  auto opened = makeModel("c1");
  EXPECT_EQ(opened->selection().conversationID().peek(), "c1");
  // Opening with an id counts as the first selection, so both generations start at 1. A model for
  // a new conversation starts at 0.
  EXPECT_EQ(opened->selection().conversationSelectionGeneration.peek(), 1u);
  EXPECT_EQ(opened->selection().conversationHydrationGeneration.peek(), 1u);
  EXPECT_TRUE(opened->selection().hasManualSelection.peek());
  EXPECT_FALSE(opened->selection().isLoading().peek());
  EXPECT_EQ(opened->selection().conversationLoadState.peek(), ChannelViewModel::ConversationLoadState::loading);
  EXPECT_EQ(opened->stream().streamAttempt.peek(), 1);
  EXPECT_EQ(opened->diag.maxEvents.peek(), 200u);
  // A lower bound only, as the number of refreshes during construction is not fixed here. Tests
  // that count refreshes take their own baseline.
  EXPECT_GE(opened->sideData().composerSuggestionRefreshCountForTesting, 1);

  auto fresh = makeModel(std::nullopt, /*startsNewConversation=*/true);
  EXPECT_TRUE(fresh->selection().hasManualSelection.peek());
  EXPECT_FALSE(fresh->selection().isLoading().peek());
  EXPECT_EQ(fresh->selection().conversationSelectionGeneration.peek(), 0u);

  auto automatic = makeModel(std::nullopt);
  EXPECT_TRUE(automatic->selection().isLoading().peek());
  EXPECT_FALSE(automatic->selection().hasManualSelection.peek());
  EXPECT_EQ(automatic->sideData().composerSuggestionRefreshCountForTesting, 0);
  EXPECT_NE(automatic->composer().composerSessionID.peek(), opened->composer().composerSessionID.peek());
}

TEST_F(ChannelStateTest, CachedCatalogAndHomeDirectoryAreTakenAtStart) {
  // Made before anything is stored, to show the values without a cache.
  auto bare = makeModel("c1");
  EXPECT_TRUE(bare->settings().availableModels.peek().empty());
  EXPECT_FALSE(bare->settings().availableModelsAreCached.peek());
  EXPECT_EQ(bare->settings().hostHomeDir.peek(), std::nullopt);

  orvek::DrevanModelInfo info;
  info.id = "model-a";
  info.ready = true;
  auto& defaults = platform::UserDefaults::standard();
  // Both values are stored under the agent's address, the one the fixture's models use. They must
  // be in place before the next model is made, since it is checked straight after construction.
  orvek::storeModelCatalog({info}, agent.agentURL(), defaults);
  orvek::storeHomeDirectory(std::string("/home/dev"), agent.agentURL(), defaults);
  auto cached = makeModel("c1");
  ASSERT_EQ(cached->settings().availableModels.peek().size(), 1u);
  EXPECT_EQ(cached->settings().availableModels.peek()[0].id, "model-a");
  EXPECT_TRUE(cached->settings().availableModelsAreCached.peek());
  EXPECT_EQ(cached->settings().hostHomeDir.peek(), "/home/dev");
}

TEST_F(ChannelStateTest, ConversationChangesRaiseBothGenerationsAndResetTheLoadState) {
  auto model = makeModel("c1");
  model->selection().conversationLoadState.set(ChannelViewModel::ConversationLoadState::loaded);
  // One row per call, run in order on the same model, so each row starts from the id the row
  // before it left. The last field says whether the load state must have gone back to loading.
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
    model->selection().setConversationID(step.id);
    // The count follows real changes, not calls: five calls starting from c1 at 1 give 1, 2, 3, 3,
    // 4. Going to nil counts like going to another id.
    EXPECT_EQ(model->selection().conversationSelectionGeneration.peek(), step.generation) << step.id.value_or("nil");
    EXPECT_EQ(model->selection().conversationHydrationGeneration.peek(), step.generation) << step.id.value_or("nil");
    EXPECT_EQ(model->selection().conversationLoadState.peek() == ChannelViewModel::ConversationLoadState::loading, step.loading);
    // Put back to loaded after each row; otherwise a loading state left by one row would hide a
    // missing reset in the next.
    model->selection().conversationLoadState.set(ChannelViewModel::ConversationLoadState::loaded);
  }
}

TEST_F(ChannelStateTest, ClearingTheErrorClearsConnectivityOnly) {
  auto model = makeModel("c1");
  model->selection().errorIsConnectivity.set(true);
  // Setting a message leaves the connectivity flag as it was; only clearing the error, below,
  // lowers it.
  model->selection().setError("offline");
  EXPECT_TRUE(model->selection().errorIsConnectivity.peek());
  model->selection().setError(std::nullopt);
  EXPECT_FALSE(model->selection().errorIsConnectivity.peek());
}

TEST_F(ChannelStateTest, EqualValuesNotifyNobodyButFollowUpsStillRun) {
  auto model = makeModel("c1");
  // Construction has already run some refreshes, so the test counts from here.
  auto before = model->sideData().composerSuggestionRefreshCountForTesting;
  EXPECT_EQ(notificationsDuring([&] { return model->selection().isLoading().get(); }, [&] { model->setIsLoading(false); }), 0);
  EXPECT_EQ(notificationsDuring([&] { return model->delivery().queuedGhosts().get().size(); }, [&] { model->setQueuedGhosts({}); }),
            0);
  EXPECT_EQ(notificationsDuring([&] { return model->sideData().nextPromptSuggestion().get().has_value(); },
                                [&] { model->setNextPromptSuggestion(std::nullopt); }),
            0);
  // Each of the three setters was given the value already held and told no observer, yet each one
  // still refreshed the composer suggestion. Returning early on an equal value would lose these
  // refreshes.
  EXPECT_EQ(model->sideData().composerSuggestionRefreshCountForTesting, before + 3);

  // Always announced: the send in flight and one scroll-anchor entry set to the value it holds.
  EXPECT_EQ(notificationsDuring([&] { return model->delivery().sendInFlight.get().has_value(); },
                                [&] { model->delivery().sendInFlight.set(std::nullopt); }),
            1);
  // Stores the entry first, outside the count, so that the counted call below writes an equal
  // value.
  model->selection().setScrollAnchor("c1", {std::nullopt, true, std::nullopt});
  EXPECT_EQ(notificationsDuring([&] { return model->selection().scrollAnchors.get().size(); },
                                [&] { model->selection().setScrollAnchor("c1", {std::nullopt, true, std::nullopt}); }),
            1);
}

TEST_F(ChannelStateTest, CountersWrapAround) {
  auto model = makeModel("c1");
  // One step below the wrap: the increment gives 0 and is still announced. After it, a newer
  // revision can be the smaller number.
  model->loading().liveRevision.set(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(notificationsDuring([&] { return model->loading().liveRevision.get(); }, [&] { model->loading().liveRevision.increment(); }),
            1);
  EXPECT_EQ(model->loading().liveRevision.peek(), 0u);
}

TEST_F(ChannelStateTest, ComposerSuggestionFollowsWorkingLoadingAndQueue) {
  auto model = makeModel("c1");
  model->setNextPromptSuggestion(orvek::NextPromptSuggestion{"Run the tests", 0, {"yes", "no"}});
  EXPECT_EQ(model->sideData().composerSuggestion.peek(), "Run the tests");
  EXPECT_EQ(model->sideData().composerQuickReplies.peek(), (std::vector<std::string>{"yes", "no"}));
  model->setIsWorking(true);
  // Hidden, not discarded: the suggestion returns once work ends, without being set again.
  EXPECT_EQ(model->sideData().composerSuggestion.peek(), std::nullopt);
  EXPECT_TRUE(model->sideData().composerQuickReplies.peek().empty());
  model->setIsWorking(false);
  EXPECT_EQ(model->sideData().composerSuggestion.peek(), "Run the tests");
  // One queued message hides the suggestion as working did. The queue is emptied below before the
  // next case, or it would hide that one too.
  model->setQueuedGhosts({orvek::QueuedGhostMessage{"q1", "later", std::nullopt, false, std::nullopt, std::nullopt}});
  EXPECT_EQ(model->sideData().composerSuggestion.peek(), std::nullopt);
  model->setQueuedGhosts({});
  model->setNextPromptSuggestion(orvek::NextPromptSuggestion{"", 0, {"ok"}});
  // Empty text counts as no suggestion, but the quick replies that came with it are still offered.
  EXPECT_EQ(model->sideData().composerSuggestion.peek(), std::nullopt);
  EXPECT_EQ(model->sideData().composerQuickReplies.peek(), (std::vector<std::string>{"ok"}));
}

TEST(ChannelRecentTranscripts, KeepFourUnprotectedEveryProtectedAndOnlyOwnTranscripts) {
  orvek::RecentTranscripts<StubTranscript> recent;
  const std::set<std::string> tabs{"a"};
  // Five unprotected ids follow the protected "a". Keeping "f" makes one too many, so "b", the
  // oldest unprotected, goes while the older "a" stays.
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) recent.keep(StubTranscript{id}, id, tabs);
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& e : recent.entries) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c", "d", "e", "f"}));
  // A transcript of another conversation (or an empty one) is not kept, and the old entry goes.
  recent.keep(StubTranscript{"zzz"}, "c", tabs);
  // Offering a transcript that fails the ownership check still removes what was held under that
  // id, so "c" and "d" are both gone.
  recent.keep(StubTranscript{""}, "d", tabs);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "e", "f"}));
  // Taking an entry also removes it, which is why the same call finds nothing the second time.
  EXPECT_EQ(recent.take("e")->owner, "e");
  EXPECT_FALSE(recent.take("e").has_value());
}

TEST_F(ChannelStateTest, WaitingTasksEndWithTheModelAndNeverRunAfterIt) {
  auto model = makeModel("c1");
  model->scheduleArchivedRefresh();
  model->settleFinishedPreview();
  // Copies of the task handles, since the tasks have to be examined after the model that holds
  // them is gone.
  const auto refresh = model->sideData().pendingArchivedRefresh;
  const auto preview = model->stream().finishedPreviewTimeout.peek();
  ASSERT_TRUE(refresh.isValid());
  ASSERT_TRUE(preview.isValid());
  // Lets both tasks run up to their timers, so that the model is destroyed while they wait and not
  // before they have begun.
  vs.pump();  // both wait on their timers now
  std::weak_ptr<ChannelViewModel> weak = model;
  model.reset();
  // Would fail if a waiting task kept the model alive.
  ASSERT_TRUE(weak.expired()) << "the test holds the only reference";
  // Far beyond the preview's two seconds, to give a surviving timer the chance to fire and touch
  // the destroyed model.
  vs.advance(platform::seconds(60));
  for (const auto& task : {refresh, preview}) {
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(task.isCancelled());
  }
}

}  // namespace
