// The subagent roster merged from the transcript's mentions and the stored child conversations: slugs, placeholders
// and the order (working, newer, dated, more recently mentioned, id).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModelValues.h"

using namespace orvek;

namespace {

using orvek::SubagentEntry;
using orvek::SubagentRosterRow;

// Carries no date and is never working, so when a merged entry has either, it came from a stored
// row.
SubagentRosterRow mention(std::string id, std::optional<std::string> slug = std::nullopt) {
  return {std::move(id), std::move(slug), false, std::nullopt};
}

SubagentRosterRow stored(std::string id, std::optional<std::string> slug, bool working, double at) {
  return {std::move(id), std::move(slug), working, platform::Instant::fromReference(at)};
}

// "id:slug:w|i:date" per entry, "-" for no date.
std::string describe(const std::vector<SubagentEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += " ";
    out += e.conversationID + ":" + e.slug.value_or("<none>") + ":" + (e.working ? "w" : "i") + ":" +
           (e.updatedAt ? std::to_string(static_cast<int>(e.updatedAt->secondsSinceReference)) : "-");
  }
  return out;
}

// The slug is taken from the mention if it isn't blank after trimming, then from the row, then
// "subagent". For id x, " parser " beats "old-name", while the working flag and the date 10 still
// come from the row.
TEST(SubagentRoster, MergeTable) {
  const struct {
    const char* name;
    // Given with the most recent mention first; that position breaks ties between equal dates and
    // orders the placeholders, so p2 comes before p1.
    std::vector<SubagentRosterRow> mentions;
    // The order of the rows matters only for repeated ids, where the later row wins outright: d
    // ends up with the slug, flag and date of its second row.
    std::vector<SubagentRosterRow> rows;
    std::string expected;
  } cases[] = {
      {"nothing", {}, {}, ""},
      {"a mention not stored yet comes after the dated entries",
       {mention("m", "lint")},
       {stored("s", "build", false, 100)},
       "s:build:i:100 m:lint:i:-"},
      {"a stored row keeps its trimmed slug, a blank one reads subagent",
       {},
       {stored("a", "  tidy\n", false, 200), stored("b", " \t", false, 100), stored("c", std::nullopt, false, 50)},
       "a:tidy:i:200 b:subagent:i:100 c:subagent:i:50"},
      {"mention and row of one id: flag and date from the row, slug from the mention",
       {mention("x", " parser ")},
       {stored("x", "old-name", true, 10)},
       "x:parser:w:10"},
      {"a blank mentioned slug falls back to the row's",
       {mention("x", "  ")},
       {stored("x", "row-slug", false, 10)},
       "x:row-slug:i:10"},
      {"working first even when older; idle ones newest first",
       {},
       {stored("idle-new", "a", false, 3600), stored("busy-old", "b", true, 60), stored("idle-old", "c", false, 30)},
       "busy-old:b:w:60 idle-new:a:i:3600 idle-old:c:i:30"},
      {"placeholders by most recent mention; equal dates without mentions by id",
       {mention("p2"), mention("p1")},
       {stored("z", "z", false, 5), stored("y", "y", false, 5)},
       "y:y:i:5 z:z:i:5 p2:subagent:i:- p1:subagent:i:-"},
      {"a later row of the same id replaces the earlier",
       {},
       {stored("d", "first", false, 1), stored("d", "second", true, 2)},
       "d:second:w:2"},
      {"equal dates: the more recently mentioned first",
       {mention("late"), mention("early")},
       {stored("early", "e", false, 7), stored("late", "l", false, 7)},
       "late:l:i:7 early:e:i:7"},
  };
  // Comparing one joined string checks the order and the number of entries along with their
  // contents.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(orvek::mergeSubagentEntries(c.mentions, c.rows)), c.expected) << c.name;
  }
}

}  // namespace
