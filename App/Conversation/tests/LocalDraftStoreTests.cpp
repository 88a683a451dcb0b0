#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "App/Conversation/LocalDraftStore.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace orvek {
namespace {

using Store = LocalDraftStore;

// Every test gets an empty drafts suite in a temporary folder and leaves no claim behind.
class LocalDraftStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { Store::submissionOwners().revisions.set({}); }

  static std::optional<std::string> stored(const std::string& key) { return composerDraftsSuite().stringForKey(key); }

  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot root_{dir_.path()};
};

TEST_F(LocalDraftStoreTest, KeysFollowTheFirstRuleThatApplies) {
  using O = std::optional<std::string>;
  struct Case {
    O conversation, scope, draftScope;
    std::string key;
  };
  const Case cases[] = {
      {{}, {}, {}, "drevan.draft.vm1.new.0"},
      {{}, O("s7"), {}, "drevan.draft.vm1.new.s7"},
      {{}, O(""), {}, "drevan.draft.vm1.new."},
      {O("c1"), O("s7"), {}, "drevan.draft.vm1.conv.c1"},
      {O(""), {}, {}, "drevan.draft.vm1.conv."},
      {O("c1"), O("s7"), O("sheet"), "drevan.draft.sheet"},
      {{}, {}, O(""), "drevan.draft."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Store::draftKey("vm1", c.conversation, c.scope, c.draftScope), c.key);
  }
}

TEST_F(LocalDraftStoreTest, SavesWithAFreshRevisionAndTheEmptyTextClears) {
  const std::string key = "drevan.draft.vm1.conv.c1";
  Store::save("  ", key);
  EXPECT_EQ(Store::load(key), "  ");
  const auto first = stored(Store::revisionKey(key));
  ASSERT_TRUE(first);
  Store::save("  ", key);
  const auto second = stored(Store::revisionKey(key));
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);

  Store::save("", key);
  EXPECT_FALSE(stored(key));
  EXPECT_FALSE(stored(Store::revisionKey(key)));
  EXPECT_FALSE(Store::load(key));
}

TEST_F(LocalDraftStoreTest, MovesOnlyANonEmptyDraftOntoAnEmptyKey) {
  Store::save("hello", "drevan.draft.a");
  Store::save("kept", "drevan.draft.b");
  EXPECT_FALSE(Store::move("drevan.draft.a", "drevan.draft.a"));
  EXPECT_FALSE(Store::move("drevan.draft.a", "drevan.draft.b"));
  EXPECT_EQ(Store::load("drevan.draft.a"), "hello");
  EXPECT_EQ(Store::load("drevan.draft.b"), "kept");
  EXPECT_FALSE(Store::move("drevan.draft.none", "drevan.draft.c"));

  composerDraftsSuite().set("drevan.draft.c", "");
  EXPECT_TRUE(Store::move("drevan.draft.a", "drevan.draft.c"));
  EXPECT_EQ(Store::load("drevan.draft.c"), "hello");
  EXPECT_TRUE(stored(Store::revisionKey("drevan.draft.c")));
  EXPECT_FALSE(stored("drevan.draft.a"));
  EXPECT_FALSE(stored(Store::revisionKey("drevan.draft.a")));
}

TEST_F(LocalDraftStoreTest, AClaimedKeyIsLeftAloneAndCannotBeClaimedTwice) {
  const std::string key = "drevan.draft.vm1.new.0";
  int notifications = 0;
  platform::withObservationTracking([] { (void)Store::submissionOwners().revisions.get(); },
                                    [&] { ++notifications; });
  const auto checkpoint = Store::claimForSubmission("send me", key);
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(checkpoint->key, key);
  EXPECT_EQ(checkpoint->text, "send me");
  EXPECT_EQ(stored(Store::revisionKey(key)), checkpoint->revision);

  // The composer clears its field, autosaves and switches: the stored text survives.
  EXPECT_FALSE(Store::load(key));
  Store::save("", key);
  Store::save("other", key);
  Store::clear(key);
  Store::save("elsewhere", "drevan.draft.other");
  EXPECT_FALSE(Store::move(key, "drevan.draft.empty"));
  EXPECT_FALSE(Store::move("drevan.draft.other", key));
  EXPECT_EQ(stored(key), "send me");
  EXPECT_EQ(stored(Store::revisionKey(key)), checkpoint->revision);

  // A second claim of the same key is refused and changes nothing.
  EXPECT_FALSE(Store::claimForSubmission("second", key));
  EXPECT_EQ(stored(key), "send me");
  EXPECT_EQ(Store::submissionOwners().revisions.peek().at(key), checkpoint->revision);

  Store::releaseSubmission(key, "not-the-claim");
  EXPECT_TRUE(Store::isClaimed(key));
  Store::releaseSubmission(key, checkpoint->revision);
  EXPECT_FALSE(Store::isClaimed(key));
  EXPECT_EQ(Store::load(key), "send me");
}

TEST_F(LocalDraftStoreTest, CompletingClearsOnlyTheDraftThatWasSent) {
  const std::string key = "drevan.draft.vm1.conv.c1";
  auto accepted = Store::claimForSubmission("hi", key);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(Store::completeSubmission(*accepted));
  EXPECT_FALSE(Store::isClaimed(key));
  EXPECT_FALSE(Store::load(key));
  EXPECT_FALSE(stored(Store::revisionKey(key)));

  // The stored revision moved on (written by another process or an older build): the draft stays, the key is free.
  auto stale = Store::claimForSubmission("hi", key);
  ASSERT_TRUE(stale);
  composerDraftsSuite().set(Store::revisionKey(key), "someone-else");
  EXPECT_FALSE(Store::completeSubmission(*stale));
  EXPECT_FALSE(Store::isClaimed(key));
  EXPECT_EQ(Store::load(key), "hi");

  // The stored text differs from the sent one: kept.
  auto changed = Store::claimForSubmission("hi again", key);
  ASSERT_TRUE(changed);
  composerDraftsSuite().set(key, "typed meanwhile");
  EXPECT_FALSE(Store::completeSubmission(*changed));
  EXPECT_FALSE(Store::isClaimed(key));
  EXPECT_EQ(Store::load(key), "typed meanwhile");
}

TEST_F(LocalDraftStoreTest, DraftsOutliveARelaunchWhileClaimsDoNot) {
  const std::string key = "drevan.draft.vm1.conv.c9";
  Store::save("survives", key);
  platform::UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(Store::load(key), "survives");
}

// A send that a run never saw end leaves its draft unsent for the next run, until the draft itself changes; a send that
// ended, in success or failure, leaves nothing; asking never changes the answer.
TEST_F(LocalDraftStoreTest, ADraftIsUnsentOnlyWhenARunEndedDuringItsSend) {
  const std::string key = "drevan.draft.vm1.new.7";
  const auto relaunch = [] {
    Store::submissionOwners().revisions.set({});
    platform::UserDefaults::reloadAllFromDisk();
  };
  struct Case {
    const char* name;
    std::function<void(const Store::SendCheckpoint&)> thenInThatRun;
    std::function<void()> afterTheRelaunch;
    bool unsent;
  };
  const Case cases[] = {
      {"the run ended while it sent", [](const auto&) {}, [] {}, true},
      {"the send failed", [&](const auto& c) { Store::releaseSubmission(c.key, c.revision); }, [] {}, false},
      {"the send was accepted", [](const auto& c) { Store::completeSubmission(c); }, [] {}, false},
      {"the user changed it", [](const auto&) {}, [&] { Store::save("changed", key); }, false},
      {"the user cleared it", [](const auto&) {}, [&] { Store::clear(key); }, false},
      {"it was moved to another key", [](const auto&) {}, [&] { Store::move(key, "drevan.draft.vm1.conv.c1"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store::clear(key);
    const auto checkpoint = Store::claimForSubmission("words", key);
    ASSERT_TRUE(checkpoint);
    // While this run's send owns it, it is no earlier run's.
    EXPECT_FALSE(Store::isUnsent(key));
    c.thenInThatRun(*checkpoint);
    relaunch();
    c.afterTheRelaunch();
    EXPECT_EQ(Store::isUnsent(key), c.unsent);
    EXPECT_EQ(Store::isUnsent(key), c.unsent);
    EXPECT_FALSE(Store::isUnsent("drevan.draft.vm1.conv.c1"));
    if (c.unsent) {
      EXPECT_EQ(Store::load(key), "words");
    }
    Store::clear("drevan.draft.vm1.conv.c1");
  }
  // Sent again in a later run: while that send runs it is no earlier run's, and once accepted it is gone.
  const auto again = Store::claimForSubmission("words", key);
  ASSERT_TRUE(again);
  EXPECT_FALSE(Store::isUnsent(key));
  Store::completeSubmission(*again);
  relaunch();
  EXPECT_FALSE(Store::isUnsent(key));
  EXPECT_FALSE(stored(Store::sendingKey(key)));
}

TEST_F(LocalDraftStoreTest, SwitchTraceStaysOutOfTheDefaultLog) {
  platform::LogCapture capture;
  Store::logSwitch("switch vm=secret-vm conv=c1");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].category, "switch");
  EXPECT_EQ(lines[0].level, platform::LogLevel::Debug);
}

}  // namespace
}  // namespace orvek
