// Releasing a draft that is being deleted from an account's cache of conversation models.

#include <gtest/gtest.h>

#include "App/Conversation/ChannelViewModelCacheAccess.h"
#include "ConversationAgentServer.h"

using namespace orvek;

using orvek::ChannelViewModel;
using orvek::ChannelViewModelCache;

namespace {

// Fills a view-model cache with slots of two VMs, releases one draft in one of them, and checks
// which slots are answered and which models change. A slot is answered when its model has the
// draft selected as its conversation or when its composer holds the draft's ID as the lazy one.
// The fixture helper writes a model straight into the map, by VM name and then slot, and returns a
// shared pointer so the test can look at the same model after the release.
class ChannelReleaseDraftTest : public convtest::ChannelModelFixture {
 protected:
  std::shared_ptr<ChannelViewModel> cached(ChannelViewModelCache& cache, const std::string& vm,
                                           const std::string& slot, std::optional<std::string> conversation) {
    auto model = makeModel(std::move(conversation), /*startsNewConversation=*/false, vm);
    cache.byVMName()[vm][slot].model = model;
    return model;
  }
};

}  // namespace

TEST_F(ChannelReleaseDraftTest, AnswersTheSlotsShowingOrHoldingTheDraftAndDropsTheirPendingSaves) {
  ChannelViewModelCache cache(engine, services);
  auto showing = cached(cache, "dev", "tab-a", std::string("d1"));
  auto holding = cached(cache, "dev", "tab-b", std::nullopt);
  holding->composer().lazyDraftID.set(std::string("d1"));
  holding->draftAutosave().schedule("half a thought");
  auto other = cached(cache, "dev", "tab-c", std::nullopt);
  other->composer().lazyDraftID.set(std::string("d2"));
  other->draftAutosave().schedule("another draft");
  auto otherVM = cached(cache, "web", "tab-a", std::string("d1"));
  // operator[] creates the slot as a side effect, so the release has to step over an entry whose
  // model pointer is still null.
  cache.byVMName()["dev"]["empty"];  // a slot whose model is not made yet

  const auto slots = orvek::releaseDraft(cache, "d1", "dev");

  // "tab-a" comes from the selected conversation and "tab-b" from the lazy ID. The "web" VM also
  // has a "tab-a" showing d1, but it plays no part here.
  EXPECT_EQ(slots, (std::vector<std::string>{"tab-a", "tab-b"}));
  EXPECT_EQ(holding->composer().lazyDraftID.peek(), std::nullopt);
  EXPECT_EQ(holding->draftAutosave().pendingValue(), std::nullopt) << "a pending save would recreate the draft";
  // Models that do not hold the draft keep their own state.
  EXPECT_EQ(showing->selection().conversationID().peek(), std::string("d1"));
  EXPECT_EQ(other->composer().lazyDraftID.peek(), std::string("d2"));
  EXPECT_EQ(other->draftAutosave().pendingValue(), std::string("another draft"));
  EXPECT_EQ(otherVM->selection().conversationID().peek(), std::string("d1"));

  // A VM name or draft ID the cache does not know gives an empty list.
  EXPECT_TRUE(orvek::releaseDraft(cache, "d1", "absent").empty());
  EXPECT_TRUE(orvek::releaseDraft(cache, "zzz", "dev").empty());
}
