/*
 * Checks how groups of messages are laid out as rows: day separators, time rows, single groups and
 * folded work blocks. Messages pass through TranscriptGrouping, whose groups and first changed
 * group feed TranscriptRowLayout, which edits the row list in place. Grouping, layout and rows
 * keep their state between calls, so the tests follow a first full layout with smaller updates and
 * compare the outcome. Besides changed groups, a layout can be set off by a new calendar, a change
 * of the working flag or a changed tool result.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <string>
#include <vector>

#include "Transcript/TranscriptGrouping.h"
#include "Transcript/TranscriptRowLayout.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;

TranscriptCalendar zone(const char* id) { return TranscriptCalendar{QCalendar(), QTimeZone(QByteArray(id))}; }

// Renders each row as its id, with the open state added for work blocks, so one comparison covers
// both the order of rows and the state of blocks.
std::vector<std::string> describeLayout(const std::vector<ChannelMessageRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string d = row.id;
    if (const auto* block = row.workBlock()) d += block->isOpen ? "[open]" : "[closed]";
    out.push_back(d);
  }
  return out;
}

// Returns the same message stamped with another time, by reading the snapshot back into Fields.
// Only the fields listed here are carried over, so a test that relies on another one has to add
// it.
MessageSnapshot at(MessageSnapshot m, double unixSeconds) {
  MessageSnapshot::Fields f;
  f.messageID = m.messageID();
  f.conversationID = m.conversationID();
  f.sequenceID = m.sequenceID();
  f.type = m.type();
  f.createdAt = platform::Instant::fromUnix(unixSeconds);
  f.displayText = m.displayText();
  f.thinkingText = m.thinkingText();
  f.isToolUse = m.isToolUse();
  f.toolName = m.toolName();
  f.toolUseID = m.toolUseID();
  f.toolInputSummary = m.toolInputSummary();
  f.screenshotPath = m.screenshotPath();
  f.userData = m.userData();
  f.llmData = m.llmData();
  f.generation = m.generation();
  f.toolBlockCount = m.toolBlockCount();
  return MessageSnapshot(std::move(f));
}

// One transcript under test. The rows must stay with the grouping and layout that produced them,
// because later calls update them in place; an unrelated scenario needs a Harness of its own.
struct Harness {
  TranscriptGrouping grouping;
  TranscriptRowLayout layout;
  std::vector<ChannelMessageRow> rows;
  TranscriptRowLayout::ToolResults results;

  // Regroups from message index `from`, then lays out from the first group that changed. `results`
  // must be set beforehand. `changed` holds the ids of the calling messages whose results are new,
  // not the ids of the result messages. Returns whether the layout changed the rows.
  bool run(const std::vector<MessageSnapshot>& messages, std::size_t from, bool working,
           const TranscriptCalendar& calendar, const std::unordered_set<std::string>& changed = {}) {
    auto g = grouping.update(messages, from, nullptr);
    return layout.layout(rows, grouping.groups(), g.firstChangedGroup, results, changed, working, calendar);
  }
};

TEST(TranscriptRowLayout, TimeRows) {
  const double t = kBaseUnix;  // 12:00:00 UTC
  // A time row appears when the minute changes: b at 12:00:30 shares a's minute, d at 12:01:01
  // starts a new one. The warning at 12:01:05 gets no time row and does not set the minute either,
  // otherwise c at 12:00:59 or d would be laid out differently. The last message falls at 23:30:01
  // UTC.
  std::vector<MessageSnapshot> messages = {
      at(agent("a", 1, "x"), t),      at(agent("b", 2, "y"), t + 30),   at(typed("w", 3, "warning"), t + 65),
      at(agent("c", 4, "z"), t + 59), at(agent("d", 5, "z"), t + 61),   at(agent("e", 6, "late"), t + 11.5 * 3600 + 1),
  };
  Harness h;
  EXPECT_TRUE(h.run(messages, 0, false, zone("Europe/Berlin")));
  // 23:30 UTC is already the next day in Berlin.
  EXPECT_EQ(describeLayout(h.rows), (std::vector<std::string>{"day-2026-3-14-a#text", "ts-a#text", "g-a#text", "g-b#text",
                                                         "g-w#warning", "g-c#text", "ts-d#text", "g-d#text",
                                                         "day-2026-3-15-e#text", "ts-e#text", "g-e#text"}));
  ASSERT_TRUE(h.rows[0].date());
  // The separator carries the time of the first message of its day, not midnight.
  EXPECT_EQ(*h.rows[0].date(), platform::Instant::fromUnix(t));

  // The same messages in UTC: no second day.
  Harness utc;
  utc.run(messages, 0, false, zone("UTC"));
  // Index 8 is where the second day separator stands in the Berlin layout.
  EXPECT_EQ(describeLayout(utc.rows)[8], "ts-e#text");

  // Changing only the calendar lays everything out again.
  EXPECT_TRUE(utc.layout.layout(utc.rows, utc.grouping.groups(), utc.grouping.groups().size(), {}, {}, false,
                                zone("Europe/Berlin")));
  // The update in place has to give the same rows as a layout from scratch in that zone.
  EXPECT_EQ(describeLayout(utc.rows), describeLayout(h.rows));
  EXPECT_FALSE(utc.layout.layout(utc.rows, utc.grouping.groups(), utc.grouping.groups().size(), {}, {}, false,
                                 zone("Europe/Berlin")))
      << "nothing left to do";
}

TEST(TranscriptRowLayout, WorkBlocksOpenAndClose) {
  const auto cal = zone("UTC");
  // The reasoning, the tool call and the second reasoning are three neighbouring foldable groups,
  // so they share one row named after the first. It is open because the agent is working and
  // nothing follows it. All messages fall within one minute, hence the single time row.
  std::vector<MessageSnapshot> messages = {user("u", 1, "go"), agent("th", 2, "", "plan"), toolUse("a", 3, "t1"),
                                           agent("th2", 4, "", "more")};
  Harness h;
  h.run(messages, 0, true, cal);
  EXPECT_EQ(describeLayout(h.rows), (std::vector<std::string>{"day-2026-3-14-u", "ts-u", "g-u", "w-th#thinking[open]"}));

  // The agent stops working: only the trailing block is laid out again, now closed.
  EXPECT_TRUE(h.layout.layout(h.rows, h.grouping.groups(), h.grouping.groups().size(), {}, {}, false, cal));
  EXPECT_EQ(describeLayout(h.rows), (std::vector<std::string>{"day-2026-3-14-u", "ts-u", "g-u", "w-th#thinking[closed]"}));

  // A lone thinking group before text is shown by itself.
  Harness lone;
  lone.run({agent("th", 1, "", "plan"), agent("t", 2, "answer")}, 0, true, cal);
  EXPECT_EQ(describeLayout(lone.rows), (std::vector<std::string>{"day-2026-3-14-th#thinking", "ts-th#thinking",
                                                            "g-th#thinking", "g-t#text"}));

  // A tools group whose result carries a screenshot splits the run.
  Harness shot;
  // Results are keyed by the id of the message that made the call, here "b", not by the tool use
  // id or the id of the result.
  shot.results = {{"b", toolResult("rb", 9, "t2", "ok", "/tmp/s.png")}};
  shot.run({agent("th", 1, "", "plan"), toolUse("a", 2, "t1"), user("x", 3, "hi"), toolUse("b", 4, "t2"),
            agent("th2", 5, "", "again")},
           0, false, cal);
  // th and a fold together and x ends that run. b has to stay visible for its screenshot, which
  // leaves th2 alone, and a lone reasoning group is not folded.
  EXPECT_EQ(describeLayout(shot.rows),
            (std::vector<std::string>{"day-2026-3-14-th#thinking", "ts-th#thinking", "w-th#thinking[closed]", "g-x",
                                      "g-b", "g-th2#thinking"}));

  Harness none;
  EXPECT_FALSE(none.run({}, 0, false, cal)) << "first layout of nothing";
  EXPECT_FALSE(none.layout.layout(none.rows, {}, 0, {}, {}, false, cal));
}

TEST(TranscriptRowLayout, ChangedToolResultLaysTheBlockOutAgain) {
  const auto cal = zone("UTC");
  std::vector<MessageSnapshot> messages = {user("u", 1, "go"), toolUse("a", 2, "t1"), toolUse("b", 3, "t2"),
                                           user("v", 4, "next")};
  Harness h;
  h.run(messages, 0, false, cal);
  // Day, time, g-u, one block and g-v. Both calls form one tools group, and a single tools group
  // does become a block, unlike a single reasoning group.
  ASSERT_EQ(h.rows.size(), 5u);
  ASSERT_TRUE(h.rows[4].workBlock() == nullptr);
  ASSERT_NE(h.rows[3].workBlock(), nullptr);
  // Without results the block ends at its newest message, b, at second 3.
  EXPECT_EQ(h.rows[3].workBlock()->end, platform::Instant::fromUnix(kBaseUnix + 3));

  h.results = {{"a", toolResult("ra", 60, "t1")}};
  // The group count as first changed group means that no group changed, so only the id "a" leads
  // the layout back to the block. Leaving it out would give the layout no sign that the end moved
  // from second 3 to 60.
  EXPECT_TRUE(h.layout.layout(h.rows, h.grouping.groups(), h.grouping.groups().size(), h.results, {"a"}, false, cal));
  ASSERT_NE(h.rows[3].workBlock(), nullptr);
  EXPECT_EQ(h.rows[3].workBlock()->end, platform::Instant::fromUnix(kBaseUnix + 60));
  // There must still be one placement per group after a block in the middle was laid out again.
  EXPECT_EQ(h.layout.placed.size(), h.grouping.groups().size());
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

TEST(TranscriptRowLayout, BlockThatBecomesLastOpensWhileWorking) {
  const auto cal = zone("UTC");
  std::vector<MessageSnapshot> messages = {agent("th1", 1, "", "plan"), agent("th2", 2, "", "more"),
                                           user("u", 3, "wait")};
  Harness h;
  h.run(messages, 0, true, cal);
  ASSERT_NE(h.rows[2].workBlock(), nullptr);
  // The agent is working, but a block followed by another row is closed.
  EXPECT_FALSE(h.rows[2].workBlock()->isOpen);

  // The message after the block goes away: the block is now the newest run and opens.
  messages.pop_back();
  // Index 2 equals the new message count, so no message is left to regroup. The block's own
  // messages are unchanged, yet its row must be redone because its open state depends on what
  // comes after it.
  h.run(messages, 2, true, cal);
  ASSERT_EQ(h.rows.size(), 3u);
  ASSERT_NE(h.rows[2].workBlock(), nullptr);
  EXPECT_TRUE(h.rows[2].workBlock()->isOpen);
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

TEST(TranscriptRowLayout, LateResultMovesTheEndOfTheReasoningBlock) {
  const auto cal = zone("UTC");
  // This one message carries reasoning, text and a tool call. Its reasoning folds with that of
  // "p", so the block ends at second 2, the time of x.
  auto f = fields("x", 2, "agent");
  f.displayText = "running the tests";
  f.thinkingText = "they might fail";
  f.isToolUse = true;
  f.toolName = "bash";
  f.toolUseID = "t1";
  std::vector<MessageSnapshot> messages = {agent("p", 1, "", "plan"), make(f), user("u", 3, "next"),
                                           user("v", 4, "and more")};
  Harness h;
  h.run(messages, 0, false, cal);
  ASSERT_NE(h.rows[2].workBlock(), nullptr);
  EXPECT_EQ(h.rows[2].id, "w-p#thinking");
  EXPECT_EQ(h.rows[2].workBlock()->end, platform::Instant::fromUnix(kBaseUnix + 2));

  // The call's result arrives after the user's next message: the reasoning block that holds the call's message
  // ends with it, although no group changed.
  messages.push_back(toolResult("r", 5, "t1"));
  // The builder would stamp the result at second 5; second 90 puts it clearly after every other
  // message.
  messages.back() = at(messages.back(), kBaseUnix + 90);
  h.results = {{"x", messages.back()}};
  const auto grouped = h.grouping.update(messages, 4, nullptr);
  EXPECT_EQ(grouped.firstChangedGroup, 5u) << "the grouping resumes at the last message, after the block";
  EXPECT_EQ(grouped.rebuilt, 0);
  // Layout starts at group 5, beyond the block, so the changed id "x" is what makes it return to
  // row 2. Matching only the tools group of x would miss the reasoning block that holds the same
  // message.
  h.layout.layout(h.rows, h.grouping.groups(), grouped.firstChangedGroup, h.results, {"x"}, false, cal);
  ASSERT_NE(h.rows[2].workBlock(), nullptr);
  EXPECT_EQ(h.rows[2].workBlock()->end, platform::Instant::fromUnix(kBaseUnix + 90));
}

}  // namespace
}  // namespace orvek
