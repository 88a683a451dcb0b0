/*
 * Checks which conversation ids the fixture data lists for a VM, in which order, and how
 * archiving, deleting, drafts, queue cancels and UITest switches change lists and records. The
 * helpers turn a VM name into a base URL, ask for the active or archived list body, decode it with
 * the app's wire types and keep the ids. Changes made through UITestFixtureData can outlast a
 * test, so the fixture class resets the sets on both sides of each test and puts archive flags
 * back by hand. Tests flip a switch in the defaults and expect the next call to follow it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/Conversation.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"
#include "ScratchFixtureEnv.h"

using namespace orvek;

namespace orvek {
namespace {

std::string baseURL(std::string_view vm) { return "https://" + fixtureVMHost(vm) + "/drevan"; }

// The ids of a list body, read as the app reads it: the active list with conversation states, the archived list
// as plain conversations.
template <typename Element>
std::vector<std::string> idsAs(const std::string& body) {
  // Element picks the wire type, so a list is checked against the shape its own endpoint promises:
  // states for active, plain conversations for archived.
  auto list = DrevanWire::APIWireDecoding::decode<std::vector<Element>>(body);
  std::vector<std::string> out;
  for (const auto& conversation : list) out.push_back(conversation.conversationID);
  return out;
}

std::vector<std::string> activeIDs(const FixtureEnv& env, const std::string& base) {
  return idsAs<DrevanWire::ConversationWithState>(UITestFixtureData::activeConversationsJSON(env, base));
}
std::vector<std::string> archivedIDs(const FixtureEnv& env, const std::string& base) {
  return idsAs<DrevanWire::Conversation>(UITestFixtureData::archivedConversationsJSON(env, base));
}
// Takes a VM name, while activeIDs takes the whole base URL so that a test can also pass a foreign
// host or a string that is no URL.
std::vector<std::string> active(const FixtureEnv& env, std::string_view vm) { return activeIDs(env, baseURL(vm)); }
std::vector<std::string> archived(const FixtureEnv& env, std::string_view vm) { return archivedIDs(env, baseURL(vm)); }

using Ids = std::vector<std::string>;

class FixtureListsTest : public ::testing::Test, protected fixturetest::ScratchFixtureEnv {
 protected:
  void SetUp() override { UITestFixtureData::resetConversationSetsForTesting(env); }
  void TearDown() override {
    UITestFixtureData::resetConversationSetsForTesting(env);
    // The archived store has no reset: put back the table's flags of the ids these tests flip.
    for (const char* id : {"conv-alpha-2", "fixture-bulk-03-c5", "conv-beta-assistant", "conv-alpha-sub-done"}) {
      // A new test that archives another id must add it to this list, or the flag stays set for
      // the tests that run after it.
      UITestFixtureData::setArchived(env, id, false);
    }
    // This id is archived in the table itself, so its resting flag is true, and the alpha archive
    // is expected to hold it.
    UITestFixtureData::setArchived(env, "conv-alpha-archived", true);
  }
  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
};

TEST_F(FixtureListsTest, EachVMListsItsConversations) {
  // The ids are compared as vectors, so their order counts as much as their presence.
  const Ids alphaActive = {"conv-alpha-1",           "conv-alpha-draft",   "conv-alpha-2", "conv-alpha-empty",
                           "conv-alpha-sub-running", "conv-alpha-sub-done"};
  struct Case {
    std::string base;
    Ids active;
    Ids archived;
  };
  Ids bulk;
  // Ids run from c0 to c11 in numeric order, so c10 follows c9 and a sort by text would fail the
  // comparison.
  for (int i = 0; i < 12; ++i) bulk.push_back("fixture-bulk-03-c" + std::to_string(i));
  // The shared root VM is empty while its switch is off. The last two bases name no fixture VM,
  // and both fall back to alpha's lists.
  const std::vector<Case> cases = {
      {baseURL(env.alphaVMName()), alphaActive, {"conv-alpha-archived"}},
      {baseURL(env.betaVMName()), {"conv-beta-1"}, {}},
      {baseURL(env.sharedRootVMName()), {}, {}},
      {baseURL("fixture-bulk-03"), bulk, {}},
      {"https://elsewhere.example.com/drevan", alphaActive, {"conv-alpha-archived"}},
      {"not a url at all", alphaActive, {"conv-alpha-archived"}},
  };
  for (const auto& c : cases) {
    // The cases share the same two checks, so the trace is what tells which base failed.
    SCOPED_TRACE(c.base);
    EXPECT_EQ(activeIDs(env, c.base), c.active);
    EXPECT_EQ(archivedIDs(env, c.base), c.archived);
  }
}

TEST_F(FixtureListsTest, ArchiveMovesBetweenListsKeepingOrderAndDeleteIsForGood) {
  UITestFixtureData::setArchived(env, "conv-alpha-2", true);
  EXPECT_EQ(active(env, env.alphaVMName()), (Ids{"conv-alpha-1", "conv-alpha-draft", "conv-alpha-empty",
                                              "conv-alpha-sub-running", "conv-alpha-sub-done"}));
  // Archived ids are not listed by time of archiving: conv-alpha-2 was archived just now, yet it
  // comes before conv-alpha-archived.
  EXPECT_EQ(archived(env, env.alphaVMName()), (Ids{"conv-alpha-2", "conv-alpha-archived"}));
  UITestFixtureData::setArchived(env, "conv-alpha-2", false);
  // Unarchiving restores the old place, index 2, and does not append the id at the end.
  EXPECT_EQ(active(env, env.alphaVMName())[2], "conv-alpha-2");

  // Deletion must win over the archive flag. Setting and clearing the flag afterwards would bring
  // the id back if either list looked at the flag alone.
  UITestFixtureData::deleteConversation(env, "conv-alpha-sub-done");
  UITestFixtureData::setArchived(env, "conv-alpha-sub-done", true);
  UITestFixtureData::setArchived(env, "conv-alpha-sub-done", false);
  auto now = active(env, env.alphaVMName());
  EXPECT_EQ(std::count(now.begin(), now.end(), "conv-alpha-sub-done"), 0);
  EXPECT_EQ(archived(env, env.alphaVMName()), (Ids{"conv-alpha-archived"}));

  // Bulk conversations are never archived.
  UITestFixtureData::setArchived(env, "fixture-bulk-03-c5", true);
  // All 12 are still active, so the flag set on c5 had no effect on this list.
  EXPECT_EQ(active(env, "fixture-bulk-03").size(), 12u);
}

TEST_F(FixtureListsTest, SwitchesAddBusySharedAssistantAndGeneratedArchive) {
  defaults().set("UITest.BusySharedVM", true);
  EXPECT_EQ(active(env, env.sharedRootVMName()), (Ids{"conv-shared-busy"}));

  // Checked before the switch is set, so that the assistant conversation below can come from
  // nothing but the switch.
  EXPECT_EQ(active(env, env.betaVMName()), (Ids{"conv-beta-1"}));
  defaults().set("UITestAssistant", true);
  EXPECT_EQ(active(env, env.betaVMName()), (Ids{"conv-beta-1", "conv-beta-assistant"}));
  // The assistant conversation exists through a switch, yet it moves to the archive like one from
  // the table.
  UITestFixtureData::setArchived(env, "conv-beta-assistant", true);
  EXPECT_EQ(archived(env, env.betaVMName()), (Ids{"conv-beta-assistant"}));

  // The switch holds the number of archived conversations to generate for the bulk VM.
  defaults().set("UITest.BigArchive", 500);
  // Decoded in full here and not through archived(), because the archived flag of each entry is
  // checked too.
  auto list = DrevanWire::APIWireDecoding::decode<std::vector<DrevanWire::Conversation>>(
      UITestFixtureData::archivedConversationsJSON(env, baseURL("fixture-bulk-03")));
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().conversationID, "fixture-bulk-03-archived-0");
  // Numbering starts at 0, so 500 entries end at 499.
  EXPECT_EQ(list.back().conversationID, "fixture-bulk-03-archived-499");
  EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](const auto& c) { return c.archived; }));
  // The generated entries stay on the bulk VM; alpha's archive is the same as without the switch.
  EXPECT_EQ(archived(env, env.alphaVMName()), (Ids{"conv-alpha-archived"}));
  // A negative count must give an empty list, not an error or a huge one.
  defaults().set("UITest.BigArchive", -3);
  EXPECT_TRUE(archived(env, "fixture-bulk-03").empty());
}

TEST_F(FixtureListsTest, ServerDraftsAreUniqueAndLoseTheirMarkOnDelete) {
  const auto first = UITestFixtureData::newServerDraftID(env);
  const auto second = UITestFixtureData::newServerDraftID(env);
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) {
    EXPECT_TRUE(id.starts_with("fixture-draft-"));
    // The prefix has 14 characters and the unique part 8, so an id is 22 long.
    EXPECT_EQ(id.size(), std::string("fixture-draft-").size() + 8);
    // at() throws on a missing key, so the record has to carry is_draft in both states, also after
    // the delete below.
    EXPECT_TRUE(UITestFixtureData::conversationRecord(env, id).at("is_draft").as_bool());
    EXPECT_TRUE(UITestFixtureData::cannedTranscript(env, id).empty());
  }
  UITestFixtureData::deleteConversation(env, first);
  EXPECT_FALSE(UITestFixtureData::conversationRecord(env, first).at("is_draft").as_bool());
  // The second draft loses its mark without being deleted, and it still must not show up in the
  // list read next.
  UITestFixtureData::setServerDraft(env, second, false);
  // Drafts are in no list.
  auto all = active(env, env.alphaVMName());
  EXPECT_EQ(std::count(all.begin(), all.end(), second), 0);
}

TEST_F(FixtureListsTest, CancelQueuedByIdOrAll) {
  EXPECT_FALSE(UITestFixtureData::isQueuedCancelled(env, "q1"));
  UITestFixtureData::cancelQueued(env, "q1");
  EXPECT_TRUE(UITestFixtureData::isQueuedCancelled(env, "q1"));
  EXPECT_FALSE(UITestFixtureData::isQueuedCancelled(env, "q2"));
  // Cancelling one id must not count as cancelling all.
  EXPECT_FALSE(UITestFixtureData::allQueuedCancelled(env));
  // No id means the whole queue: q2, never named in a cancel, now counts as cancelled as well.
  UITestFixtureData::cancelQueued(env, std::nullopt);
  EXPECT_TRUE(UITestFixtureData::allQueuedCancelled(env));
  EXPECT_TRUE(UITestFixtureData::isQueuedCancelled(env, "q2"));
}

TEST_F(FixtureListsTest, RecordHooksForDirectoriesAndTheRichTranscript) {
  auto cwd = [this](std::string_view id) {
    // The path is copied into a string before the expression ends, so it stays valid even if the
    // record is a temporary.
    return std::string(UITestFixtureData::conversationRecord(env, id).at("cwd").as_string());
  };
  EXPECT_EQ(cwd("conv-alpha-1"), "/home/orvek");
  defaults().set("UITest.Directories", true);
  EXPECT_EQ(cwd("conv-alpha-1"), "/home/orvek/orvek-wt-dir-picker/iOS");
  EXPECT_EQ(cwd("conv-beta-1"), "/home/orvek/blog");
  // With the switch on, a conversation without a directory of its own keeps the home directory.
  EXPECT_EQ(cwd("conv-alpha-empty"), "/home/orvek");

  // Until the rich transcript's stream reports its state, conv-alpha-1 is working while the transcript is on.
  EXPECT_FALSE(UITestFixtureData::isWorking(env, "conv-alpha-1"));
  defaults().set("UITest.RichTranscript", true);
  EXPECT_TRUE(UITestFixtureData::isWorking(env, "conv-alpha-1"));
  // The switch makes conv-alpha-1 work and leaves its neighbour idle.
  EXPECT_FALSE(UITestFixtureData::isWorking(env, "conv-alpha-2"));
}

}  // namespace
}  // namespace orvek
