/*
 * Checks the conversation records, background jobs and per-VM lists that the fixture hands out.
 * Records are built as JSON, written to text and decoded by the client's wire decoder, so that key
 * names, value types and nulls are tested along with the values. A record combines fixed values
 * for its id with the stores behind the set functions and with user defaults. Both are picked up
 * when a record is built, so a test changes one of them and decodes again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "ChatModel/BackgroundJobInfo.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/Conversation.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"
#include "ScratchFixtureEnv.h"

using namespace orvek;

namespace orvek {
namespace {

// Expected times are offsets in seconds from this instant: an offset of -60 means 1799999940.
constexpr double kEpoch = 1800000000.0;

class FixtureConversationsTest : public ::testing::Test, protected fixturetest::ScratchFixtureEnv {
 protected:
  // Builds a fresh record on each call, so calls made before and after a store change can be
  // compared. Going through text instead of handing over the JSON object tests what a client would
  // receive.
  DrevanWire::ConversationWithState decoded(std::string_view id) {
    auto text = platform::writeJson(UITestFixtureData::conversationRecord(env, id), {.sortedKeys = true});
    return DrevanWire::APIWireDecoding::decode<DrevanWire::ConversationWithState>(text);
  }
};

TEST_F(FixtureConversationsTest, EveryRecordDecodesWithItsTableValues) {
  // One row for each id, with the values expected while no switch is set and no store has been
  // changed. updatedOffset is in seconds from kEpoch; the alpha rows step down from -60 to -66,
  // which gives each a different time to sort by.
  struct Case {
    std::string id;
    std::string slug;
    double updatedOffset;
    bool archived;
    std::optional<std::string> parent;
    bool working;
    std::int64_t jobs;
    bool isDraft;
    std::vector<std::string> tags;
  };
  // The last three rows cover ids without an entry of their own. An id ending in c7 is seven
  // seconds older than the usual -60, giving -67; cx has no number after the c and stays at -60; a
  // wholly unknown id still gets a full record, with its id as the slug.
  const std::vector<Case> cases = {
      {"conv-alpha-1", "conv-alpha-1", -60, false, std::nullopt, false, 0, false, {"ios", "bug"}},
      {"conv-alpha-draft", "conv-alpha-draft", -61, false, std::nullopt, false, 0, true, {}},
      {"conv-alpha-2", "conv-alpha-2", -62, false, std::nullopt, false, 2, false, {"ios"}},
      {"conv-alpha-empty", "conv-alpha-empty", -63, false, std::nullopt, false, 0, false, {}},
      {"conv-alpha-sub-running", "fuzzyfind", -64, false, "conv-alpha-1", true, 0, false, {}},
      {"conv-alpha-sub-done", "code-review", -65, false, "conv-alpha-1", false, 0, false, {}},
      {"conv-alpha-archived", "conv-alpha-archived", -66, true, std::nullopt, false, 0, false, {}},
      {"conv-beta-1", "conv-beta-1", -60, false, std::nullopt, false, 0, false, {"backend"}},
      {"conv-shared-busy", "conv-shared-busy", -5, false, std::nullopt, false, 0, false, {}},
      {"conv-beta-assistant", "assistant", -7200, false, std::nullopt, false, 0, false, {}},
      {"fixture-bulk-03-c7", "fixture-bulk-03-c7", -67, false, std::nullopt, false, 0, false, {}},
      {"fixture-bulk-03-cx", "fixture-bulk-03-cx", -60, false, std::nullopt, false, 0, false, {}},
      {"unknown-id", "unknown-id", -60, false, std::nullopt, false, 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto record = UITestFixtureData::conversationRecord(env, c.id);
    // A lower bound and not an exact count, since some keys are sent only for certain ids or
    // switches.
    EXPECT_GE(record.size(), 19u);
    auto conversation = decoded(c.id);
    EXPECT_EQ(conversation.conversationID, c.id);
    EXPECT_EQ(conversation.slug, c.slug);
    EXPECT_DOUBLE_EQ(conversation.createdAt.unixSeconds(), kEpoch - 3600);
    EXPECT_DOUBLE_EQ(conversation.updatedAt.unixSeconds(), kEpoch + c.updatedOffset);
    EXPECT_EQ(conversation.archived, c.archived);
    EXPECT_EQ(conversation.parentConversationID, c.parent);
    EXPECT_EQ(conversation.working, c.working);
    EXPECT_EQ(conversation.runningBackgroundJobs, c.jobs);
    EXPECT_EQ(conversation.isDraft, c.isDraft);
    EXPECT_EQ(conversation.decodedTags(), c.tags);
    EXPECT_EQ(conversation.model, "claude-sonnet-4.5");
    EXPECT_EQ(conversation.cwd, "/home/orvek");
    EXPECT_EQ(conversation.lastAttentionAt, 1000);
    EXPECT_EQ(conversation.readAt, 1500);
    // The parent key has to be present in each record, with null exactly when there is no parent;
    // at() would throw if it were left out.
    EXPECT_TRUE(record.at("parent_conversation_id").is_null() == !c.parent);
  }
  EXPECT_EQ(decoded("conv-alpha-draft").draft, "Draft message that should open in the composer");
  EXPECT_EQ(decoded("conv-beta-assistant").preview, "Yes, I think they should. Want me to draft the reply?");
  EXPECT_EQ(decoded("conv-beta-assistant").conversationOptions, "{\"profile\":\"Assistant\"}");
}

TEST_F(FixtureConversationsTest, StoresChangeLaterRecords) {
  UITestFixtureData::setArchived(env, "conv-alpha-2", true);
  // The slug and tag setters take the new value before the conversation id, while the archived,
  // working and draft setters take the id first. Two swapped strings would still compile.
  UITestFixtureData::setSlugOverride(env, "renamed", "conv-alpha-2");
  UITestFixtureData::setSlugOverride(env, "ignored", "conv-beta-assistant");
  UITestFixtureData::setConversationTags(env, {}, "conv-alpha-2");
  UITestFixtureData::setWorking(env, "conv-beta-1", true);
  UITestFixtureData::setServerDraft(env, "conv-beta-1", true);
  auto alpha2 = decoded("conv-alpha-2");
  EXPECT_TRUE(alpha2.archived);
  EXPECT_EQ(alpha2.slug, "renamed");
  // Clearing the tags gives an empty array as text, not a missing value.
  EXPECT_EQ(alpha2.tags, "[]");
  // This conversation's slug is fixed, so the override stored for it above has no effect.
  EXPECT_EQ(decoded("conv-beta-assistant").slug, "assistant");
  EXPECT_EQ(decoded("conv-beta-1").working, true);
  EXPECT_EQ(decoded("conv-beta-1").isDraft, true);

  // Puts the stores back to the values of the table test, with the slug set to the conversation's
  // own id. The two checks that follow show that a stored true can be undone.
  UITestFixtureData::setArchived(env, "conv-alpha-2", false);
  UITestFixtureData::setSlugOverride(env, "conv-alpha-2", "conv-alpha-2");
  UITestFixtureData::setConversationTags(env, {"ios"}, "conv-alpha-2");
  UITestFixtureData::setWorking(env, "conv-beta-1", false);
  UITestFixtureData::setServerDraft(env, "conv-beta-1", false);
  EXPECT_FALSE(decoded("conv-alpha-2").archived);
  EXPECT_EQ(decoded("conv-beta-1").working, false);
}

TEST_F(FixtureConversationsTest, SwitchesAddAndChangeKeys) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.set("UITestUnread", true);
  defaults.set("UITest.RichTranscript", true);
  defaults.set("UITest.NextPromptSuggestion", std::string("Try this"));
  struct Case {
    std::string replies;
    std::string text;
  };
  // The text is split at commas and the pieces are trimmed. Pieces with nothing between the commas
  // are dropped before trimming, so ",,," gives an empty list, but a piece made of spaces gets
  // past that and ends up as an empty string: "a,  ,b" gives three replies.
  const std::vector<Case> cases = {
      {"Yes, No", "[\"Yes\",\"No\"]"}, {",,,", "[]"}, {"a,  ,b", "[\"a\",\"\",\"b\"]"}, {"", "[]"}};
  for (const auto& c : cases) {
    defaults.set("UITest.NextPromptQuickReplies", c.replies);
    auto conversation = decoded("conv-alpha-2");
    EXPECT_EQ(conversation.nextPromptQuickReplies, c.text) << c.replies;
  }
  auto alpha2 = decoded("conv-alpha-2");
  // The attention time jumps from 1000 to far above the 1500 that the table test expects as the
  // read time. Only conv-alpha-2 is marked this way; conv-alpha-1 stays read below.
  EXPECT_EQ(alpha2.lastAttentionAt, 2000000000);
  // The options are JSON kept as a string, so the comparison also fixes the key order.
  EXPECT_EQ(alpha2.conversationOptions,
            "{\"profile\":\"Default\",\"settings_edited\":true,\"thinking_level\":\"high\"}");
  EXPECT_EQ(alpha2.nextPromptSuggestion, "Try this");
  EXPECT_EQ(alpha2.nextPromptSuggestionSeq, 1000000);
  EXPECT_EQ(UITestFixtureData::conversationRecord(env, "conv-alpha-2").at("unread").as_bool(), true);
  EXPECT_EQ(UITestFixtureData::conversationRecord(env, "conv-alpha-1").at("unread").as_bool(), false);
  // The table test expects this conversation to be idle, so here it is the switches that make it
  // busy.
  EXPECT_EQ(decoded("conv-alpha-1").working, true);
  EXPECT_EQ(decoded("conv-beta-1").conversationOptions, "{\"profile\":\"Default\"}");

  // This switch replaces the options of conv-alpha-1 as a whole: the profile key isn't there any
  // more.
  defaults.set("UITest.MessageUserChat", true);
  EXPECT_EQ(decoded("conv-alpha-1").conversationOptions, "{\"tool_overrides\":{\"message_user\":\"on\"}}");
}

TEST_F(FixtureConversationsTest, BackgroundJobsDecodeAndCountBackFromTheRequest) {
  // The request time is passed in, and set off from kEpoch so that a start time counted from the
  // wrong one would show. The silent job began 1608 seconds before the request, which is kEpoch -
  // 608.
  const auto now = platform::Instant::fromUnix(kEpoch + 1000);
  auto text = platform::writeJson(UITestFixtureData::backgroundJobs("conv-alpha-2", now));
  auto jobs = DrevanWire::APIWireDecoding::decode<std::vector<BackgroundJobInfo>>(text);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].jobID, "job-silent");
  EXPECT_EQ(jobs[0].tail, "");
  ASSERT_TRUE(jobs[0].startedAt);
  EXPECT_DOUBLE_EQ(jobs[0].startedAt->unixSeconds(), kEpoch + 1000 - 1608);
  EXPECT_EQ(jobs[1].jobID, "job-chatty");
  EXPECT_EQ(jobs[1].command, "go test ./... -run TestAdaptivePools -count=1 -v");
  EXPECT_TRUE(jobs[1].tail.starts_with("=== RUN   TestAdaptivePools/case_15\n"));
  EXPECT_TRUE(jobs[1].tail.ends_with("--- PASS: TestAdaptivePools/case_24 (0.41s)"));
  // The tail runs from case_15 to case_24, ten cases of two lines each. That makes 20 lines but 19
  // line feeds, as the last line has none.
  EXPECT_EQ(std::count(jobs[1].tail.begin(), jobs[1].tail.end(), '\n'), 19);
  EXPECT_NE(jobs[1].tail.find("case_23 (0.31s)"), std::string::npos);
  // A conversation without jobs gets an empty list. The two jobs above match the count of 2 that
  // the record of conv-alpha-2 reports.
  EXPECT_TRUE(UITestFixtureData::backgroundJobs("conv-alpha-1", now).empty());
}

TEST_F(FixtureConversationsTest, AlphaListsSixActiveAndOneArchived) {
  auto list = UITestFixtureData::conversationsOfVM(env, "fixture-alpha");
  ASSERT_EQ(list.size(), 7u);
  // The second part of each entry is its archived flag, so this counts the active ones; the
  // archived one has to come last.
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& e) { return !e.second; }), 6);
  EXPECT_EQ(list.back().first, "conv-alpha-archived");
  EXPECT_TRUE(UITestFixtureData::conversationsOfVM(env, "fixture-work").empty());
}

}  // namespace
}  // namespace orvek
