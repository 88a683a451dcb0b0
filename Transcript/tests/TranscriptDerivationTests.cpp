/*
 * Checks the derivation that turns a message list into groups, rows and facts, updating step by
 * step as messages or params change. New messages are ordered and deduplicated, parallel tool
 * messages are expanded, results are paired with their tool uses, and groups and rows are rebuilt
 * from the first change on. Update calls return nullopt when nothing was laid out, otherwise the
 * number of groups rebuilt, so 0 means that only the rows were redone. Several tests therefore
 * check the return value along with the state, and one compares the stepwise state with a
 * derivation built afresh.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <string>
#include <vector>

#include "Platform/Perf.h"
#include "Transcript/MessageUserParseCache.h"
#include "Transcript/TranscriptDerivation.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;
using Params = TranscriptDerivation::Params;

// An unset mode turns message-to-user handling off. The time zone is fixed to UTC so that day row
// ids do not depend on the machine running the test.
Params params(std::optional<MessageUserViewMode> mode = std::nullopt, bool working = false, const char* tz = "UTC") {
  return Params{mode, working, TranscriptCalendar{QCalendar(), QTimeZone(QByteArray(tz))}};
}

std::vector<std::string> messageIds(const std::vector<MessageSnapshot>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.messageID());
  return out;
}

std::vector<std::string> rowIDs(const TranscriptDerivation& d) {
  std::vector<std::string> out;
  for (const auto& r : d.rows()) out.push_back(r.id);
  return out;
}

TEST(TranscriptDerivation, StartsEmpty) {
  TranscriptDerivation d;
  EXPECT_TRUE(d.rows().empty());
  EXPECT_TRUE(d.groups().empty());
  EXPECT_EQ(d.params().messageUser, std::nullopt);
  EXPECT_FALSE(d.params().isWorking);
  // Without params the derivation uses the system calendar, not the UTC one these tests pass.
  EXPECT_EQ(d.params().calendar, TranscriptCalendar::current());
  EXPECT_EQ(d.facts(), TranscriptFacts{});
  EXPECT_FALSE(d.isDistilling());
  EXPECT_EQ(d.expansion().epoch, 0);
}

TEST(TranscriptDerivation, ParamsChanges) {
  TranscriptDerivation d;
  std::vector<MessageSnapshot> messages = {user("u", 1, "go"), agent("th", 2, "", "plan"), toolUse("a", 3, "t1")};
  // The optional is tested for presence only, so a count of 0 would pass as well.
  ASSERT_TRUE(d.replaceMessages(messages, params()));
  const auto rowsBefore = rowIDs(d);

  // Here nullopt is expected, whereas the next call expects 0: laying out rows without rebuilding
  // a group is still a change.
  EXPECT_EQ(d.setParams(params()), std::nullopt) << "equal params change nothing";
  EXPECT_EQ(d.setParams(params(std::nullopt, true)), 0) << "working opens the trailing block";
  EXPECT_TRUE(d.params().isWorking);
  EXPECT_EQ(d.replaceMessages(messages, params(std::nullopt, true)), std::nullopt);
  EXPECT_EQ(d.replaceMessages(d.transcriptMessages().messages, params(std::nullopt, true)), std::nullopt)
      << "the held list handed back";

  // A working change that touches no step lays out nothing.
  TranscriptDerivation plain;
  plain.replaceMessages({user("u", 1, "go")}, params());
  EXPECT_EQ(plain.setParams(params(std::nullopt, true)), std::nullopt);
  EXPECT_TRUE(plain.params().isWorking) << "the params are stored even so";

  EXPECT_EQ(d.setParams(params(std::nullopt, true, "Asia/Tokyo")), 0) << "a calendar change lays out again";
  // Tests running in UTC get the same date, so the id does not show the new zone; the returned 0
  // above is what proves the layout ran.
  EXPECT_EQ(d.rows().front().id, "day-2026-3-14-u");

  auto full = d.setParams(params(MessageUserViewMode::brief, true, "Asia/Tokyo"));
  ASSERT_TRUE(full) << "turning message-to-user handling on runs every stage";
  EXPECT_TRUE(d.messageUserGroupingMemo());
  // The agent's thinking and its tool step drop out, leaving the day, the timestamp and the user's
  // group.
  EXPECT_EQ(rowIDs(d), (std::vector<std::string>{"day-2026-3-14-u", "ts-u", "g-u"}))
      << "the brief view keeps the user's own messages";
}

TEST(TranscriptMessages, ReplaceOrdersAndDeduplicates) {
  TranscriptDerivation d;
  auto a = user("a", 1, "one");
  auto b1 = user("b", 2, "two");
  auto b2 = user("b", 2, "two, edited");
  auto c = user("c", 3, "three");
  // The id b appears twice; the later entry wins, and its place in the list comes from the
  // sequence id, not from its input position.
  d.replaceMessages({c, b1, a, b2}, params());
  EXPECT_EQ(messageIds(d.transcriptMessages().messages), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(d.transcriptMessages().messages[1].displayText(), "two, edited");
  EXPECT_EQ(d.transcriptMessages().indexByID.at("c"), 2u);

  // Equal sequence ids: by creation time, then by id.
  auto f1 = fields("z", 5, "user");
  f1.createdAt = platform::Instant{10};
  auto f2 = fields("y", 5, "user");
  f2.createdAt = platform::Instant{20};
  auto f3 = fields("x", 5, "user");
  f3.createdAt = platform::Instant{20};
  auto f4 = fields("w", 5, "user");
  // NaN compares false with any number, which would break the ordering a sort relies on, so such a
  // time needs a place of its own: last among equal sequence ids.
  f4.createdAt = platform::Instant{std::nan("")};
  TranscriptMessages list;
  list.replace(std::vector<MessageSnapshot>{make(f4), make(f2), make(f3), make(f1)});
  // z comes first by time despite its larger id; x and y tie at 20 and fall back to id order.
  EXPECT_EQ(messageIds(list.messages), (std::vector<std::string>{"z", "x", "y", "w"}));

  // The result is the common prefix with the list held before.
  TranscriptMessages held;
  held.replace(std::vector<MessageSnapshot>{a, b1, c});
  // a and b1 are unchanged, so the common prefix is 2 messages long and the first difference is at
  // index 2.
  EXPECT_EQ(held.replace(std::vector<MessageSnapshot>{a, b1, user("d", 4, "four")}), 2u);
  EXPECT_EQ(held.replace(std::vector<MessageSnapshot>{a, b1, user("d", 4, "four")}), std::nullopt);
  EXPECT_EQ(held.replace(std::vector<MessageSnapshot>{user("d", 4, "four"), a, b1}), std::nullopt)
      << "the normalized list equals the held one";
  // The entry for c must be gone from the index along with the message.
  EXPECT_EQ(held.indexByID.size(), 3u);
}

TEST(TranscriptMessages, Upsert) {
  TranscriptMessages list;
  auto a = user("a", 1, "one");
  auto b = user("b", 2, "two");
  auto c = user("c", 3, "three");
  // The return value is the lowest index that changed; in an empty list that is 0, whatever order
  // the messages come in.
  EXPECT_EQ(list.upsert({c, a, b}), 0u);
  EXPECT_EQ(messageIds(list.messages), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list.upsert({}), std::nullopt);
  // Messages equal to the held ones are not a change.
  EXPECT_EQ(list.upsert({a, c}), std::nullopt);

  // b moves behind c: removed from 1, inserted at 2; the change starts at 1.
  auto later = user("b", 9, "two, later");
  EXPECT_EQ(list.upsert({later}), 1u);
  EXPECT_EQ(messageIds(list.messages), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(list.indexByID.at("b"), 2u);
  // c itself was not edited, but it moved from 2 to 1 when b was taken out, so its index entry has
  // to be renewed too.
  EXPECT_EQ(list.indexByID.at("c"), 1u);
  // An append changes nothing before it, so the change starts at the old length, 3.
  EXPECT_EQ(list.upsert({user("d", 10, "four")}), 3u);
}

TEST(TranscriptDerivation, ReplaceReportsRebuiltGroups) {
  TranscriptDerivation d;
  std::vector<MessageSnapshot> messages = {user("u", 1, "go"), agent("a", 2, "one"), agent("b", 3, "two")};
  // Starting from nothing, all three groups are new.
  EXPECT_EQ(d.replaceMessages(messages, params()), 3);
  messages[2] = agent("b", 3, "two, streamed further");
  // Only the last message differs, so the groups of u and a are kept and one is rebuilt.
  EXPECT_EQ(d.replaceMessages(messages, params()), 1);
  EXPECT_EQ(d.transcriptMessages().indexByID.at("b"), 2u);

  EXPECT_EQ(d.replaceMessages(messages, params(std::nullopt, true)), std::nullopt)
      << "same list, only working: rows stage only, which finds no step";

  d.upsertMessages({toolUse("t", 4, "t1")}, params());
  d.upsertMessages({toolResult("r", 5, "t1")}, params());
  // Shows that there is a pairing to lose, so the empty checks after the replacement mean
  // something.
  EXPECT_FALSE(d.toolResults().empty());
  // An empty list must still report a change and clear the derived state, including results and
  // fingerprints left from the longer list.
  EXPECT_TRUE(d.replaceMessages(std::vector<MessageSnapshot>{}, params()));
  EXPECT_TRUE(d.rows().empty());
  EXPECT_TRUE(d.toolResults().empty());
  EXPECT_TRUE(d.toolResultFingerprints().empty());
  EXPECT_EQ(d.facts(), TranscriptFacts{});
}

TEST(ToolPairing, ResultsFingerprintsAndEpochs) {
  TranscriptDerivation d;
  d.replaceMessages({user("u", 1, "go"), toolUse("a", 2, "t1")}, params());
  EXPECT_TRUE(d.toolResults().empty());
  const auto epoch = d.expansion().epoch;

  d.upsertMessages({toolResult("r", 3, "t1", "done")}, params());
  // The map is keyed by the id of the tool-use message, "a", not by the tool-use id "t1".
  ASSERT_EQ(d.toolResults().count("a"), 1u);
  EXPECT_EQ(d.toolResults().at("a").messageID(), "r");
  ASSERT_EQ(d.toolResultFingerprints().count("a"), 1u);
  EXPECT_EQ(d.toolResultFingerprints().at("a"), MessageContentFingerprint(d.toolResults().at("a")));
  // The epoch moves when the tool items change, so an unchanged epoch means earlier pairing still
  // holds.
  EXPECT_EQ(d.expansion().epoch, epoch + 1);

  // A second result for the same tool use does not replace the first.
  d.upsertMessages({toolResult("r2", 4, "t1", "again")}, params());
  EXPECT_EQ(d.toolResults().at("a").messageID(), "r");

  // Plain text after every tool item leaves the epoch alone.
  const auto epoch2 = d.expansion().epoch;
  d.upsertMessages({agent("x", 5, "summary")}, params());
  // Neither appending plain text nor streaming more into it touches a tool item.
  d.upsertMessages({agent("x", 5, "summary, longer")}, params());
  EXPECT_EQ(d.expansion().epoch, epoch2);

  // Parallel tool calls expand into one message per block.
  const auto count = d.expansion().pairingCount;
  d.upsertMessages({parallelToolUse("p", 6, {"p1", "p2"})}, params());
  // One message with two blocks adds two pairing items, but the epoch below rises by one, since it
  // counts changes and not items.
  EXPECT_EQ(d.expansion().pairingCount, count + 2);
  EXPECT_EQ(d.expansion().epoch, epoch2 + 1);
  EXPECT_EQ(messageIds(std::vector<MessageSnapshot>(d.expansion().all.end() - 2, d.expansion().all.end())),
            (std::vector<std::string>{"p#t0", "p#t1"}));
  d.upsertMessages({parallelToolResult("pr", 7, {"p1", "p2"})}, params());
  // Pairing goes block by block through the tool-use ids: p1 is answered by the first half of pr
  // and p2 by the second.
  EXPECT_EQ(d.toolResults().at("p#t0").messageID(), "pr#t0");
  EXPECT_EQ(d.toolResults().at("p#t1").messageID(), "pr#t1");

  // Cutting the list back drops the results that lay in the cut part.
  std::vector<MessageSnapshot> shorter(d.transcriptMessages().messages.begin(),
                                       d.transcriptMessages().messages.begin() + 2);
  // Only u and the tool use a remain; the result r lay behind the cut, so a goes back to being
  // unanswered.
  d.replaceMessages(shorter, params());
  EXPECT_TRUE(d.toolResults().empty());
  EXPECT_TRUE(d.toolResultFingerprints().empty());
  EXPECT_EQ(d.expansion().all.size(), 2u);
  // starts and pairingBefore hold one entry per message, so they must shrink with the list; with
  // no parallel message left, the expanded list has the same size.
  EXPECT_EQ(d.expansion().starts.size(), 2u);
  EXPECT_EQ(d.expansion().pairingBefore.size(), 2u);
}

TEST(TranscriptDerivation, StagesRunAsIntervals) {
  TranscriptDerivation d;
  d.replaceMessages({user("u", 1, "go"), toolUse("a", 2, "t1")}, params());
  // The stats are shared across the process, so they are cleared after the setup to count only the
  // next update.
  platform::Perf::Stats::shared().reset();
  d.upsertMessages({agent("x", 3, "text")}, params());
  auto stages = platform::Perf::Stats::shared().totals();
  for (const char* name : {"didSet.expandParallel", "toolResultIndex", "didSet.messageUser", "groupedMessages",
                           "didSet.rows", "didSet.facts"}) {
    // Exactly one run per stage: zero would mean a skipped stage, two a repeated one.
    EXPECT_EQ(stages[name].count, 1) << name;
  }
  EXPECT_EQ(stages.count("didSet.fingerprints"), 0u) << "no tool result changed";

  platform::Perf::Stats::shared().reset();
  d.upsertMessages({toolResult("r", 4, "t1")}, params());
  // The new tool result is what brings the fingerprint stage in; the plain text before it did not.
  EXPECT_EQ(platform::Perf::Stats::shared().totals()["didSet.fingerprints"].count, 1);

  platform::Perf::Stats::shared().reset();
  d.setParams(params(std::nullopt, true));
  stages = platform::Perf::Stats::shared().totals();
  // A total of one name rules out the other stages, not just those listed above.
  EXPECT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages["didSet.rows"].count, 1) << "a working change runs the rows stage only";
}

TEST(TranscriptDerivation, MessageUserMemoAndCallCache) {
  // The shared cache outlives single tests, so entries from an earlier one could hide a parse from
  // the counts compared below.
  MessageUserParseCache::shared().removeAll();
  TranscriptDerivation d;
  std::vector<MessageSnapshot> messages = {user("q", 1, "question"),
                                           messageUserUse("u1", 2, "t1", R"({"text":"answer"})"),
                                           agent("a", 3, "thinking aloud")};
  d.replaceMessages(messages, params(MessageUserViewMode::all));
  ASSERT_TRUE(d.messageUserGroupingMemo());
  // Only u1 is a message_user call, so it is the only entry.
  EXPECT_EQ(d.messageUserCallCache().size(), 1u);
  EXPECT_EQ(rowIDs(d), (std::vector<std::string>{"day-2026-3-14-q", "ts-q", "g-q", "g-u1#message-user",
                                                   "g-a#text"}));

  // Streaming into the last agent message keeps the memo key.
  const auto key = d.messageUserGroupingMemo()->key;
  messages[2] = agent("a", 3, "thinking aloud, more");
  d.replaceMessages(messages, params(MessageUserViewMode::all));
  EXPECT_EQ(d.messageUserGroupingMemo()->key, key);

  // Appending changes the key; the call comes from the derivation's cache, not a new parse.
  const auto parsed = MessageUserParseCache::shared().count();
  messages.push_back(agent("b", 4, "next"));
  d.replaceMessages(messages, params(MessageUserViewMode::all));
  EXPECT_NE(d.messageUserGroupingMemo()->key, key);
  // An unchanged count in the shared cache shows that no new parse went through it, even though
  // the grouping ran again.
  EXPECT_EQ(MessageUserParseCache::shared().count(), parsed);

  // The result arrives: parsed again with it.
  messages.push_back(messageUserResult("r1", 5, "t1", R"({"target_message_id":"q"})"));
  d.replaceMessages(messages, params(MessageUserViewMode::all));
  // Group 0 is the question, so group 1 is the call. It must not keep the pending parse now that a
  // result exists.
  EXPECT_TRUE(d.groups()[1].messageUserCall->hasResult);
  EXPECT_EQ(d.groups()[1].messageUserCall->targetMessageID, "q");

  // Turning the handling off empties the cache and drops the memo; on again, it rebuilds.
  EXPECT_TRUE(d.setParams(params()));
  EXPECT_FALSE(d.messageUserGroupingMemo());
  EXPECT_TRUE(d.messageUserCallCache().empty());
  EXPECT_EQ(d.groups()[1].id, "u1") << "an ordinary tool step now";
  EXPECT_TRUE(d.setParams(params(MessageUserViewMode::brief)));
  EXPECT_TRUE(d.messageUserGroupingMemo());
  // Brief mode hides the agent's texts a and b but keeps the call, because that is what was
  // addressed to the user.
  EXPECT_EQ(rowIDs(d), (std::vector<std::string>{"day-2026-3-14-q", "ts-q", "g-q", "g-u1#message-user"}));
}

// A pending reply takes its target from the chat messages, so a new message at the end can change
// a group far above it. Rebuilding only from the changed index would leave that group stale.
TEST(TranscriptDerivation, NewChatMessageRetargetsAPendingReply) {
  MessageUserParseCache::shared().removeAll();
  TranscriptDerivation d;
  std::vector<MessageSnapshot> messages = {user("q", 1, "original question"),
                                           messageUserUse("u1", 2, "t1", R"({"text":"on it","reply_to":1})"),
                                           agent("a", 3, "working")};
  d.replaceMessages(messages, params(MessageUserViewMode::all));
  ASSERT_TRUE(d.groups()[1].messageUserCall);
  // There is no result yet, so the target comes from reply_to 1, which is q's sequence id.
  EXPECT_EQ(d.groups()[1].messageUserCall->display.targetMessageID, "q");

  // Plain agent text changes nothing the grouping reads.
  d.upsertMessages({agent("b", 4, "still working")}, params(MessageUserViewMode::all));
  EXPECT_EQ(d.groups()[1].messageUserCall->display.targetMessageID, "q");

  // A compaction carries the question forward: the pending reply now points at the newest copy.
  d.upsertMessages({user("q2", 5, "carried question", R"({"compaction_carried":"true","carried_from_sequence_id":"1"})")},
                   params(MessageUserViewMode::all));
  // q2 has sequence id 5 but was carried from 1, so both q and q2 answer to 1 and the newest one
  // wins.
  EXPECT_EQ(d.groups()[1].messageUserCall->display.targetMessageID, "q2");
  EXPECT_EQ(d.groups()[1].messageUserCall->display.targetExcerpt, "carried question");

  TranscriptDerivation scratch;
  scratch.replaceMessages(d.transcriptMessages().messages, params(MessageUserViewMode::all));
  // Stepwise updates must end in the same groups as one pass over the full list; a stale call or
  // version in an earlier group would show up here.
  EXPECT_EQ(scratch.groups(), d.groups());
}

TEST(TranscriptDerivation, DistillingFollowsTheNewestStatus) {
  TranscriptDerivation d;
  d.replaceMessages({user("u", 1, "go"), typed("d1", 2, "agent", "", R"({"distill_status":"in_progress"})")},
                    params());
  EXPECT_TRUE(d.isDistilling());
  // d1 still says in_progress, but the later status decides, and an error ends the distilling just
  // as completion would be expected to clear the state.
  d.upsertMessages({typed("d2", 3, "agent", "", R"({"distill_status":"error"})")}, params());
  EXPECT_FALSE(d.isDistilling());
}

}  // namespace
}  // namespace orvek
