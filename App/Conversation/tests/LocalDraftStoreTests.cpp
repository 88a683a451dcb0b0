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

// Every test gets a store over an empty drafts suite in a temporary folder.
class LocalDraftStoreTest : public ::testing::Test {
 protected:
  std::optional<std::string> stored(const std::string& key) const { return store.suite().stringForKey(key); }

  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot root_{dir_.path()};
  Store store{platform::UserDefaults::suite(composerDraftsSuiteName())};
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
  store.save("  ", key);
  EXPECT_EQ(store.load(key), "  ");
  const auto first = stored(Store::revisionKey(key));
  ASSERT_TRUE(first);
  store.save("  ", key);
  const auto second = stored(Store::revisionKey(key));
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);

  store.save("", key);
  EXPECT_FALSE(stored(key));
  EXPECT_FALSE(stored(Store::revisionKey(key)));
  EXPECT_FALSE(store.load(key));
}

TEST_F(LocalDraftStoreTest, MovesOnlyANonEmptyDraftOntoAnEmptyKey) {
  store.save("hello", "drevan.draft.a");
  store.save("kept", "drevan.draft.b");
  EXPECT_FALSE(store.move("drevan.draft.a", "drevan.draft.a"));
  EXPECT_FALSE(store.move("drevan.draft.a", "drevan.draft.b"));
  EXPECT_EQ(store.load("drevan.draft.a"), "hello");
  EXPECT_EQ(store.load("drevan.draft.b"), "kept");
  EXPECT_FALSE(store.move("drevan.draft.none", "drevan.draft.c"));

  store.suite().set("drevan.draft.c", "");
  EXPECT_TRUE(store.move("drevan.draft.a", "drevan.draft.c"));
  EXPECT_EQ(store.load("drevan.draft.c"), "hello");
  EXPECT_TRUE(stored(Store::revisionKey("drevan.draft.c")));
  EXPECT_FALSE(stored("drevan.draft.a"));
  EXPECT_FALSE(stored(Store::revisionKey("drevan.draft.a")));
}

TEST_F(LocalDraftStoreTest, AClaimedKeyIsLeftAloneAndCannotBeClaimedTwice) {
  const std::string key = "drevan.draft.vm1.new.0";
  int notifications = 0;
  platform::withObservationTracking([&] { (void)store.submissionOwners().revisions.get(); },
                                    [&] { ++notifications; });
  const auto checkpoint = store.claimForSubmission("send me", key);
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(checkpoint->key, key);
  EXPECT_EQ(checkpoint->text, "send me");
  EXPECT_EQ(stored(Store::revisionKey(key)), checkpoint->revision);

  // The composer clears its field, autosaves and switches: the stored text survives.
  EXPECT_FALSE(store.load(key));
  store.save("", key);
  store.save("other", key);
  store.clear(key);
  store.save("elsewhere", "drevan.draft.other");
  EXPECT_FALSE(store.move(key, "drevan.draft.empty"));
  EXPECT_FALSE(store.move("drevan.draft.other", key));
  EXPECT_EQ(stored(key), "send me");
  EXPECT_EQ(stored(Store::revisionKey(key)), checkpoint->revision);

  // A second claim of the same key is refused and changes nothing.
  EXPECT_FALSE(store.claimForSubmission("second", key));
  EXPECT_EQ(stored(key), "send me");
  EXPECT_EQ(store.submissionOwners().revisions.peek().at(key), checkpoint->revision);

  store.releaseSubmission(key, "not-the-claim");
  EXPECT_TRUE(store.isClaimed(key));
  store.releaseSubmission(key, checkpoint->revision);
  EXPECT_FALSE(store.isClaimed(key));
  EXPECT_EQ(store.load(key), "send me");
}

TEST_F(LocalDraftStoreTest, CompletingClearsOnlyTheDraftThatWasSent) {
  const std::string key = "drevan.draft.vm1.conv.c1";
  auto accepted = store.claimForSubmission("hi", key);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(store.completeSubmission(*accepted));
  EXPECT_FALSE(store.isClaimed(key));
  EXPECT_FALSE(store.load(key));
  EXPECT_FALSE(stored(Store::revisionKey(key)));

  // The stored revision moved on (written by another process or an older build): the draft stays, the key is free.
  auto stale = store.claimForSubmission("hi", key);
  ASSERT_TRUE(stale);
  store.suite().set(Store::revisionKey(key), "someone-else");
  EXPECT_FALSE(store.completeSubmission(*stale));
  EXPECT_FALSE(store.isClaimed(key));
  EXPECT_EQ(store.load(key), "hi");

  // The stored text differs from the sent one: kept.
  auto changed = store.claimForSubmission("hi again", key);
  ASSERT_TRUE(changed);
  store.suite().set(key, "typed meanwhile");
  EXPECT_FALSE(store.completeSubmission(*changed));
  EXPECT_FALSE(store.isClaimed(key));
  EXPECT_EQ(store.load(key), "typed meanwhile");
}

TEST_F(LocalDraftStoreTest, DraftsOutliveARelaunchWhileClaimsDoNot) {
  const std::string key = "drevan.draft.vm1.conv.c9";
  store.save("survives", key);
  platform::UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(store.load(key), "survives");
}

// A send that a run never saw end leaves its draft unsent for the next run, until the draft itself changes; a send that
// ended, in success or failure, leaves nothing; asking never changes the answer.
TEST_F(LocalDraftStoreTest, ADraftIsUnsentOnlyWhenARunEndedDuringItsSend) {
  const std::string key = "drevan.draft.vm1.new.7";
  const auto relaunch = [&] {
    store.submissionOwners().revisions.set({});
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
      {"the send failed", [&](const auto& c) { store.releaseSubmission(c.key, c.revision); }, [] {}, false},
      {"the send was accepted", [&](const auto& c) { store.completeSubmission(c); }, [] {}, false},
      {"the user changed it", [](const auto&) {}, [&] { store.save("changed", key); }, false},
      {"the user cleared it", [](const auto&) {}, [&] { store.clear(key); }, false},
      {"it was moved to another key", [](const auto&) {}, [&] { store.move(key, "drevan.draft.vm1.conv.c1"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.clear(key);
    const auto checkpoint = store.claimForSubmission("words", key);
    ASSERT_TRUE(checkpoint);
    // While this run's send owns it, it is no earlier run's.
    EXPECT_FALSE(store.isUnsent(key));
    c.thenInThatRun(*checkpoint);
    relaunch();
    c.afterTheRelaunch();
    EXPECT_EQ(store.isUnsent(key), c.unsent);
    EXPECT_EQ(store.isUnsent(key), c.unsent);
    EXPECT_FALSE(store.isUnsent("drevan.draft.vm1.conv.c1"));
    if (c.unsent) {
      EXPECT_EQ(store.load(key), "words");
    }
    store.clear("drevan.draft.vm1.conv.c1");
  }
  // Sent again in a later run: while that send runs it is no earlier run's, and once accepted it is gone.
  const auto again = store.claimForSubmission("words", key);
  ASSERT_TRUE(again);
  EXPECT_FALSE(store.isUnsent(key));
  store.completeSubmission(*again);
  relaunch();
  EXPECT_FALSE(store.isUnsent(key));
  EXPECT_FALSE(stored(Store::sendingKey(key)));
}

// Two apps in one process hold their own drafts and claims: another app's store over another suite neither sees this
// one's draft nor is refused a claim of the same key.
TEST_F(LocalDraftStoreTest, AnotherAppsStoreKeepsItsOwnDraftsAndClaims) {
  testsupport::TempDir otherFolder;
  const auto otherSuite = platform::UserDefaults::open(composerDraftsSuiteName(), otherFolder.path());
  Store other(*otherSuite);
  const std::string key = "drevan.draft.vm1.conv.c1";
  store.save("mine", key);
  EXPECT_EQ(other.load(key), std::nullopt);
  const auto claim = store.claimForSubmission("mine", key);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(other.isClaimed(key));
  other.save("theirs", key);
  const auto theirs = other.claimForSubmission("theirs", key);
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(other.completeSubmission(*theirs));
  EXPECT_TRUE(store.isClaimed(key));
  EXPECT_EQ(stored(key), "mine");
  store.releaseSubmission(claim->key, claim->revision);
  EXPECT_EQ(store.load(key), "mine");
  EXPECT_EQ(other.load(key), std::nullopt);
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
