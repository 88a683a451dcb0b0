/*
 * Checks how text offered to a conversation's text box waits for an answer, and how it is refused,
 * replaced or withdrawn. An offer is a coroutine that suspends in awaitOffer until its draft is
 * settled; a composer must be registered under the same key first, or the offer is refused with an
 * exception. The rig starts offers on a virtual scheduler and records how each one ends. Tests
 * must let the scheduler run after settling or withdrawing before they look at the outcome.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "App/Composer/McpViewDrafts.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace orvek {
namespace {

struct DraftsRig {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  McpViewDrafts drafts;
  const std::string key = "http://vm:8080|c1";
  bool busy = false;
  int sessionA = 0;
  int sessionB = 0;
  // Declared last and so destroyed first, while drafts and the scheduler that the tasks use still
  // exist.
  std::vector<QCoro::Task<>> running;  // offers waiting for their answer

  // Starts an offer and reports its outcome: the answer, or the refusal's text.
  struct Outcome {
    std::optional<bool> sent;
    std::optional<std::string> refused;
    bool done = false;
  };
  std::shared_ptr<Outcome> start(const void* owner, std::string text) {
    auto out = std::make_shared<Outcome>();
    // The lambda captures nothing and takes everything as parameters, since those are kept in the
    // coroutine's frame. Captures would belong to the temporary lambda, which is gone once
    // push_back has returned, while the offer may still be suspended.
    running.push_back([](McpViewDrafts& d, std::string k, const void* o, std::string t,
                         std::shared_ptr<Outcome> out) -> QCoro::Task<> {
      try {
        out->sent = co_await d.awaitOffer(std::move(k), o, "files.browse", std::move(t));
      } catch (const McpViewDrafts::Unavailable& e) {
        out->refused = e.what();
      }
      out->done = true;
    }(drafts, key, owner, std::move(text), out));
    vs.runUntilIdle();
    return out;
  }
};

TEST(McpViewDrafts, OffersWaitForTheComposersAnswer) {
  DraftsRig rig;
  auto refused = rig.start(&rig.sessionA, "hi");
  EXPECT_EQ(refused->refused, "The conversation's text box isn't showing.");

  // The busy callback is asked again for each offer, so flipping rig.busy later takes effect
  // without registering anew.
  rig.drafts.registerComposer(rig.key, QUuid::createUuid(), [&] { return rig.busy; });
  auto first = rig.start(&rig.sessionA, "first");
  EXPECT_FALSE(first->done) << "the offer waits for the user";
  const auto draft = rig.drafts.draft(rig.key);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "first");
  EXPECT_EQ(draft->owner, &rig.sessionA);

  rig.busy = true;
  auto busy = rig.start(&rig.sessionB, "x");
  EXPECT_EQ(busy->refused, "The text box is busy; try again later.");
  EXPECT_EQ(rig.drafts.draft(rig.key), draft) << "a refused offer leaves the open one";
  rig.busy = false;

  auto second = rig.start(&rig.sessionB, "second");
  EXPECT_TRUE(first->done);
  EXPECT_EQ(first->sent, false) << "a newer offer settles the older as not sent";
  const auto replacing = rig.drafts.draft(rig.key);
  ASSERT_TRUE(replacing);
  // Ids grow with each new draft, so a newer draft can be told from the one it replaced.
  EXPECT_GT(replacing->id, draft->id);

  replacing->settle(true);
  replacing->settle(false);
  rig.vs.runUntilIdle();
  EXPECT_EQ(second->sent, true) << "only the first settle counts";
  EXPECT_FALSE(rig.drafts.draft(rig.key));
}

TEST(McpViewDrafts, AClosingSessionWithdrawsOnlyItsOwnOffers) {
  DraftsRig rig;
  const auto composer = QUuid::createUuid();
  rig.drafts.registerComposer(rig.key, composer, [] { return false; });
  rig.drafts.registerComposer("http://vm:8080|c2", QUuid::createUuid(), [] { return false; });
  auto mine = rig.start(&rig.sessionA, "a");
  // A second conversation needs its own coroutine, because start always offers under the rig's
  // key.
  auto other = [&] {
    auto out = std::make_shared<DraftsRig::Outcome>();
    rig.running.push_back([](McpViewDrafts& d, const void* o, std::shared_ptr<DraftsRig::Outcome> out) -> QCoro::Task<> {
      out->sent = co_await d.awaitOffer("http://vm:8080|c2", o, "b.app", "b");
      out->done = true;
    }(rig.drafts, &rig.sessionB, out));
    rig.vs.runUntilIdle();
    return out;
  }();
  // Withdrawal goes by owner. The offer of sessionA ends with the answer false, not with an
  // exception, and the one from sessionB stays open.
  rig.drafts.withdraw(&rig.sessionA);
  rig.vs.runUntilIdle();
  EXPECT_EQ(mine->sent, false);
  EXPECT_FALSE(other->done);
  EXPECT_TRUE(rig.drafts.draft(std::string("http://vm:8080|c2")));

  // Unregistering the last composer leaves the open draft; later offers fail until one shows the conversation.
  rig.drafts.unregisterComposer("http://vm:8080|c2", QUuid());
  rig.drafts.unregisterComposer(rig.key, composer);
  EXPECT_EQ(rig.start(&rig.sessionA, "again")->refused, "The conversation's text box isn't showing.");
}

TEST(McpViewDrafts, FilledText) {
  EXPECT_EQ(McpViewDrafts::mergedText("", "offer"), "offer");
  // A box holding nothing but white space counts as empty, so the offer replaces it.
  EXPECT_EQ(McpViewDrafts::mergedText(" \n\t", "offer"), "offer");
  // White space at the end of the user's text is cut before a blank line and the offer are added,
  // so the gap is the same however the text ended.
  EXPECT_EQ(McpViewDrafts::mergedText("my line  \n", "offer"), "my line\n\noffer");
}

}  // namespace
}  // namespace orvek
