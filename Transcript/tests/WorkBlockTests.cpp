/*
 * Checks the summary that a folded run of reasoning and tool groups shows: its counts, its start
 * and end, the running call and the texts made from them. Messages are grouped by
 * TranscriptGrouping first, and WorkBlock is built from those groups, an open flag and the tool
 * results keyed by the calling message's id. Other tests cover which groups may be folded at all
 * and the set that remembers expanded rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transcript/TranscriptGrouping.h"
#include "Transcript/TranscriptRowExpansion.h"
#include "Transcript/WorkBlock.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;
using BlockCase = ChannelMessageGroupKind::Case;

// Groups all messages from index 0 in a fresh state. The groups are returned by value because the
// state ends with this call.
std::vector<ChannelMessageGroup> blockGroupsOf(const std::vector<MessageSnapshot>& messages) {
  TranscriptGrouping state;
  state.update(messages, 0, nullptr);
  return state.groups();
}

TEST(WorkBlock, Empty) {
  WorkBlock block({}, true, {});
  // A block is named "w-" plus the id of its first group; with no groups only the prefix is left.
  EXPECT_EQ(block.id, "w-");
  EXPECT_EQ(block.thoughtCount, 0);
  EXPECT_EQ(block.commandCount, 0);
  EXPECT_EQ(block.start, WorkBlock::distantPast);
  EXPECT_EQ(block.end, WorkBlock::distantPast);
  EXPECT_FALSE(block.running);
  EXPECT_EQ(block.countTexts(), "");
}

TEST(WorkBlock, CountsRunningAndEnd) {
  // Four messages give three groups, because the two neighbouring calls share one.
  auto groups = blockGroupsOf({agent("th", 1, "", "hmm"), toolUse("a", 2, "t1"), toolUse("b", 3, "t2"),
                          agent("th2", 4, "", "more")});
  ASSERT_EQ(groups.size(), 3u);
  WorkBlock::ToolResults results = {{"a", toolResult("r", 40, "t1")}};
  WorkBlock block(groups, false, results);
  EXPECT_EQ(block.id, "w-th#thinking");
  EXPECT_EQ(block.thoughtCount, 2);
  // Commands count tool uses, not groups: a and b are two commands in a single group.
  EXPECT_EQ(block.commandCount, 2);
  EXPECT_EQ(block.countTexts(), "2 thoughts, 2 commands");
  EXPECT_EQ(block.start, platform::Instant::fromUnix(kBaseUnix + 1));
  EXPECT_EQ(block.end, platform::Instant::fromUnix(kBaseUnix + 40)) << "a later result moves the end";
  EXPECT_FALSE(block.running);
  // The line follows the last group, here reasoning, even though the block is closed.
  EXPECT_EQ(block.activityLine(), "Thinking\u2026");
  // From the first message at second 1 to the late result at second 40.
  EXPECT_EQ(block.workedForText(), "Worked for 39s");

  // Open, the last group a tools group whose newest tool use has no result yet.
  auto tools = blockGroupsOf({toolUse("a", 2, "t1"), toolUse("b", 3, "t2", "read_context_file", "")});
  WorkBlock open(tools, true, results);
  ASSERT_TRUE(open.running);
  EXPECT_EQ(open.running->messageID(), "b");
  EXPECT_EQ(open.activityLine(), "Running read_context_file\u2026");
  // Time counts from the start of the block, not of the running call: a is at second 2, so 63 - 2
  // = 61 seconds.
  EXPECT_EQ(open.runningText(platform::Instant::fromUnix(kBaseUnix + 63)), "Working\u2026 1m 1s");

  // The newest tool use already answered: nothing is running, whatever earlier ones wait for.
  WorkBlock::ToolResults answered = {{"b", toolResult("rb", 4, "t2")}};
  EXPECT_FALSE(WorkBlock(tools, true, answered).running);
  EXPECT_FALSE(WorkBlock(tools, false, {}).running) << "a closed block runs nothing";

  // A result stamped before the start never moves the end before it.
  WorkBlock::ToolResults early = {{"a", toolResult("r", -100, "t1")}};
  auto single = blockGroupsOf({toolUse("a", 2, "t1")});
  WorkBlock block2(single, false, early);
  // The result is stamped 100 seconds before the base time, so the end stays at the call's own
  // second 2.
  EXPECT_EQ(block2.end, block2.start);
  EXPECT_EQ(block2.countTexts(), "1 command");
}

TEST(WorkBlock, ActivityLine) {
  struct BlockCase {
    std::optional<std::string> name;
    std::optional<std::string> summary;
    std::string line;
  };
  // The summary is cut to its first line with content and trimmed, so the blank lines before "npm
  // test" and the line after it are dropped. Bash and a missing or empty name give the "$" form.
  // Without a summary the line falls back to naming the tool, or to "a command" for bash. U+2028
  // and U+2029 are stripped as well.
  const std::vector<BlockCase> cases = {
      {"bash", "\n\r\n   \t  npm test  \nsecond", "$ npm test"},
      {"bash", std::nullopt, "Running a command\u2026"},
      {std::nullopt, "ls", "$ ls"},
      {"", "ls", "$ ls"},
      {"read_context_file", "", "Running read_context_file\u2026"},
      {"edit", "\u2028 file.c \u2029", "edit: file.c"},
  };
  for (const auto& c : cases) {
    auto f = fields("a", 1, "agent");
    f.isToolUse = true;
    f.toolName = c.name;
    f.toolInputSummary = c.summary;
    f.toolUseID = "t";
    auto groups = blockGroupsOf({make(f)});
    WorkBlock block(groups, true, {});
    EXPECT_EQ(block.activityLine(), c.line) << c.summary.value_or("none");
  }
}

TEST(WorkBlock, Formatters) {
  // Fractions are cut off, not rounded, and anything below a second shows as 1s. From a minute on
  // the seconds are dropped: 7325 is 2 h 2 min and 5 s. Zero minutes are left out after full
  // hours. The huge value must be capped at INT64_MAX before conversion, as casting an
  // out-of-range double to an integer is undefined.
  const std::vector<std::pair<double, std::string>> durations = {
      {-5, "1s"}, {0.4, "1s"}, {1, "1s"}, {59.9, "59s"}, {60, "1 min"}, {119, "1 min"}, {3599, "59 min"},
      {3600, "1 h"}, {3660, "1 h 1 min"}, {7325, "2 h 2 min"}, {1e300, std::to_string(INT64_MAX / 3600) + " h " + std::to_string((INT64_MAX / 60) % 60) + " min"},
  };
  for (const auto& [s, text] : durations) EXPECT_EQ(WorkBlock::formatDuration(s), text) << s;
  // The running clock differs: it starts at 0s and keeps the seconds below an hour. 3725 is 1h 2m
  // 5s and loses the 5s.
  const std::vector<std::pair<double, std::string>> elapsed = {
      {-3, "0s"}, {0, "0s"}, {59, "59s"}, {61, "1m 1s"}, {3599, "59m 59s"}, {3725, "1h 2m"},
  };
  for (const auto& [s, text] : elapsed) EXPECT_EQ(WorkBlock::formatElapsed(s), text) << s;
}

TEST(WorkBlock, Foldability) {
  auto groups = blockGroupsOf({agent("th", 1, "", "hmm"), toolUse("a", 2, "t1"), user("u", 3, "q")});
  EXPECT_TRUE(WorkBlock::isFoldable(groups[0], {}));
  EXPECT_TRUE(WorkBlock::isFoldable(groups[1], {}));
  EXPECT_FALSE(WorkBlock::isFoldable(groups[2], {}));
  WorkBlock::ToolResults shot = {{"a", toolResult("r", 4, "t1", "ok", "/tmp/shot.png")}};
  EXPECT_FALSE(WorkBlock::isFoldable(groups[1], shot));
  // Built by hand because toolResult() has no argument for displayData. The display entry names
  // the call through tool_use_id, "t1", and its iframe keeps the group from being folded.
  auto f = fields("r", 4, "user");
  f.toolUseID = "t1";
  f.displayData = R"([{"tool_use_id":"t1","display":{"type":"output_iframe","html":"<p>x</p>"}}])";
  WorkBlock::ToolResults iframe = {{"a", make(f)}};
  EXPECT_FALSE(WorkBlock::isFoldable(groups[1], iframe));
}

// Each set remembers its own rows: two apps' transcripts in one process do not open each other's.
TEST(TranscriptRowExpansion, RemembersIdsOfItsOwn) {
  TranscriptRowExpansion one;
  TranscriptRowExpansion other;
  EXPECT_FALSE(one.isExpanded("w-never"));
  one.setExpanded("w-a", true);
  // Expanding twice must not count twice: the single collapse below has to be enough.
  one.setExpanded("w-a", true);
  EXPECT_TRUE(one.isExpanded("w-a"));
  EXPECT_FALSE(other.isExpanded("w-a"));
  one.setExpanded("w-a", false);
  EXPECT_FALSE(one.isExpanded("w-a"));
  // Collapsing an id that was not expanded leaves it collapsed.
  one.setExpanded("w-b", false);
  EXPECT_FALSE(one.isExpanded("w-b"));
}

}  // namespace
}  // namespace orvek
