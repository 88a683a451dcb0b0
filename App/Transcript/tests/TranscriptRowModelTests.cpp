// The transcript list's row model: items, versions, the diff and the text estimate.

#include <gtest/gtest.h>

#include "App/Transcript/TranscriptRowModel.h"
#include "TranscriptListFixtures.h"

using namespace orvek;
using orvek::listfixtures::groupRow;

namespace {

// Puts the header at index 0, so the first row is at 1 and the footer comes after the last row.
// The versions are picked by hand, which lets the diff be tested without deriving them from
// content.
std::vector<TranscriptItem> itemsOf(std::initializer_list<std::pair<const char*, std::int64_t>> rows) {
  std::vector<TranscriptItem> out{{TranscriptItem::headerID, TranscriptItem::Kind::header, 0}};
  for (const auto& [id, version] : rows) out.push_back({id, TranscriptItem::Kind::row, version});
  out.push_back({TranscriptItem::footerID, TranscriptItem::Kind::footer, 0});
  return out;
}

// Ranges are half-open. The removed range counts in the old items, the inserted range and the
// reloaded indices in the new ones.
TranscriptDiff diffOf(TranscriptRange removed, TranscriptRange inserted, std::vector<long> reloaded) {
  TranscriptDiff d;
  d.removed = removed;
  d.inserted = inserted;
  d.reloaded = std::move(reloaded);
  return d;
}

TranscriptDiff fullReload() {
  TranscriptDiff d;
  d.isFullReload = true;
  return d;
}

}  // namespace

// A diff describes one removed or one inserted run plus reloads of kept items; replacing a row in
// the middle needs both, so it becomes a full reload. In the case with reloads on both sides, the
// new items are header 0, a 1, n 2, b 3, c 4 and footer 5: n is inserted as {2, 3}, and c is
// reloaded at 4 although it was at 3 before.
TEST(TranscriptDiff, Table) {
  struct Case {
    const char* name;
    std::vector<TranscriptItem> old, next;
    TranscriptDiff expected;
  };
  const auto abc = itemsOf({{"a", 1}, {"b", 2}, {"c", 3}});
  const Case cases[] = {
      {"append", abc, itemsOf({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}), diffOf({}, {4, 6}, {})},
      {"append with a changed last row", abc, itemsOf({{"a", 1}, {"b", 2}, {"c", 9}, {"d", 4}}),
       diffOf({}, {4, 5}, {3})},
      {"remove first", abc, itemsOf({{"b", 2}, {"c", 3}}), diffOf({1, 2}, {}, {})},
      {"middle replace", abc, itemsOf({{"a", 1}, {"x", 2}, {"c", 3}}), fullReload()},
      {"version only", abc, itemsOf({{"a", 1}, {"b", 7}, {"c", 3}}), diffOf({}, {}, {2})},
      {"identical", abc, abc, diffOf({}, {}, {})},
      {"prefix and suffix reloads ascend", abc, itemsOf({{"a", 5}, {"n", 0}, {"b", 2}, {"c", 6}}),
       diffOf({}, {2, 3}, {1, 4})},
      {"from empty", {}, abc, fullReload()},
      {"to empty", abc, {}, fullReload()},
      {"both empty", {}, {}, diffOf({}, {}, {})},
  };
  for (const auto& c : cases) EXPECT_EQ(TranscriptDiff(c.old, c.next), c.expected) << c.name;
}

// Header and footer are there even without rows. When an id repeats, the later row wins and takes
// its later position, so a, b, a becomes b, a, and the one dropped is counted.
TEST(TranscriptItems, HeaderRowsFooterAndOneItemPerID) {
  const auto empty = TranscriptItem::items({}, {}, {});
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0], (TranscriptItem{"transcript-header", TranscriptItem::Kind::header, 0}));
  EXPECT_EQ(empty[1], (TranscriptItem{"transcript-footer", TranscriptItem::Kind::footer, 0}));

  std::size_t duplicates = 0;
  const auto items =
      TranscriptItem::items({groupRow("a", "first"), groupRow("b"), groupRow("a", "later")}, {}, {}, &duplicates);
  EXPECT_EQ(duplicates, 1u);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].id, "b");
  EXPECT_EQ(items[2].id, "a");
  // Compared with the version of the later text, which proves that the content of the second row
  // was kept and not just its place.
  EXPECT_EQ(items[2].version, TranscriptItem::versionOf(groupRow("a", "later"), {}, {}));
}

// A version is a digest of what the row displays: equal content gives an equal version, and each
// thing that alters the display has to alter it, or the diff would leave an outdated row on
// screen.
TEST(TranscriptItems, VersionsFollowWhatTheRowShows) {
  const auto base = groupRow("g", "text");
  const std::int64_t v = TranscriptItem::versionOf(base, {}, {});
  EXPECT_EQ(TranscriptItem::versionOf(groupRow("g", "text"), {}, {}), v);  // re-derived identical rows keep it
  EXPECT_NE(TranscriptItem::versionOf(groupRow("g", "other text"), {}, {}), v);

  auto reacted = base;
  // std::get throws for any other kind of payload; groupRow always makes a group.
  std::get<ChannelMessageGroup>(reacted.payload).reactions.push_back({"+1", 2});
  EXPECT_NE(TranscriptItem::versionOf(reacted, {}, {}), v);

  // Slack names only matter to groups with a Slack event.
  TranscriptFacts facts;
  facts.slackNamesVersion = 42;
  EXPECT_EQ(TranscriptItem::versionOf(base, {}, facts), v);
  auto slack = base;
  std::get<ChannelMessageGroup>(slack.payload).slackEvent = SlackEvent{};
  EXPECT_NE(TranscriptItem::versionOf(slack, {}, facts), TranscriptItem::versionOf(slack, {}, {}));

  // A tool result's fingerprint changes the version of the group holding its message.
  TranscriptItem::Fingerprints results;
  // Results are keyed by the id of the message they belong to, and textGroup names the message of
  // group g as g-m. The row itself is untouched, so the change of version comes from the result
  // alone.
  results["g-m"] = MessageContentFingerprint(listfixtures::textMessage("res", "result"));
  EXPECT_NE(TranscriptItem::versionOf(base, results, {}), v);
}

// Open and closed blocks differ in version though they hold the same group. Once a block is
// closed, a change that reaches only its status line must not cause a reload.
TEST(TranscriptItems, AWorkBlocksStatusLineCountsOnlyWhileOpen) {
  const auto group = listfixtures::textGroup("t", ChannelMessageGroupKind::Case::tools, "ls");
  WorkBlock open({group}, true, {});
  WorkBlock closed({group}, false, {});
  const ChannelMessageRow openRow{"w", open};
  const ChannelMessageRow closedRow{"w", closed};
  EXPECT_NE(TranscriptItem::versionOf(openRow, {}, {}), TranscriptItem::versionOf(closedRow, {}, {}));
  auto laterClosed = closed;
  laterClosed.thoughtCount += 3;  // feeds the status line only
  // The comparison means something only if the added thoughts did change the line, so it is made
  // under that condition.
  if (laterClosed.activityLine() != closed.activityLine()) {
    EXPECT_EQ(TranscriptItem::versionOf(ChannelMessageRow{"w", laterClosed}, {}, {}),
              TranscriptItem::versionOf(closedRow, {}, {}));
  }
}

// Lines of 20 plus 24, with at least one line and a ceiling of 1200. At 560 wide about 74
// characters fit, so 100 take two lines: 2 * 20 + 24 = 64. At 50 wide only 6 would fit, but no
// fewer than 20 are assumed, so 20 characters stay on one line and 21 need two.
TEST(TranscriptItems, TextEstimate) {
  struct Case {
    std::size_t count;
    double width, expected;
  };
  const Case cases[] = {
      {100, 560, 64}, {0, 560, 44}, {1, 560, 44}, {1'000'000, 560, 1200}, {20, 50, 44}, {21, 50, 64}, {100, 520, 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptItem::estimatedHeight(c.count, c.width), c.expected) << c.count << " @ " << c.width;
  }
}

// update() changes a list in place and returns the diff, and both must match what a full assign()
// and a separate diff give. The cases cover changes at the end, at the top and in the middle, so a
// shortcut for the tail cannot drift from the full build unnoticed.
TEST(TranscriptItemList, AnUpdateInPlaceEqualsBuildingAndDiffingAnew) {
  using Rows = std::vector<ChannelMessageRow>;
  // The text feeds the version, so a pair with a known id and a new text stands for a changed row.
  const auto rows = [](std::initializer_list<std::pair<const char*, const char*>> list) {
    Rows out;
    for (const auto& [id, text] : list) out.push_back(groupRow(id, text));
    return out;
  };
  const Rows abc = rows({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  struct Case {
    const char* name;
    Rows old, next;
  };
  const Case cases[] = {
      {"append one", abc, rows({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}})},
      {"append several", abc, rows({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}})},
      {"the streamed last row grows", abc, rows({{"a", "1"}, {"b", "2"}, {"c", "3 and more"}})},
      {"append with a changed last row", abc, rows({{"a", "1"}, {"b", "2"}, {"c", "33"}, {"d", "4"}})},
      {"remove first", abc, rows({{"b", "2"}, {"c", "3"}})},
      {"remove last", abc, rows({{"a", "1"}, {"b", "2"}})},
      {"insert at the top", abc, rows({{"z", "0"}, {"a", "1"}, {"b", "2"}, {"c", "3"}})},
      {"middle replace", abc, rows({{"a", "1"}, {"x", "2"}, {"c", "3"}})},
      {"a kept row changes", abc, rows({{"a", "1"}, {"b", "22"}, {"c", "3"}})},
      {"identical", abc, abc},
      {"from no rows", {}, abc},
      {"to no rows", abc, {}},
      {"tail reordered", abc, rows({{"a", "1"}, {"c", "3"}, {"b", "2"}})},
  };
  for (const auto& c : cases) {
    TranscriptItemList list;
    list.assign(c.old, {}, {});
    // Copied before the update, which overwrites the items the expected diff has to start from.
    const auto old = list.items;
    const auto diff = list.update(c.next, {}, {});
    // An empty result means the update was refused; the diff is dereferenced below, so the test
    // must stop here.
    ASSERT_TRUE(diff) << c.name;
    TranscriptItemList fresh;
    fresh.assign(c.next, {}, {});
    EXPECT_EQ(list.items, fresh.items) << c.name;
    // The lookup tables are kept alongside the items, and an insertion or removal shifts the
    // indices of all that follows, so they are compared too.
    EXPECT_EQ(list.indexByID, fresh.indexByID) << c.name;
    EXPECT_EQ(list.rowIndices, fresh.rowIndices) << c.name;
    EXPECT_EQ(*diff, TranscriptDiff(old, fresh.items)) << c.name;
  }

  // Repeated ids leave the tail path to a full build: in the new rows, with a kept row, or in the old rows.
  const Case repeats[] = {
      {"new rows repeat an id in the tail", abc, rows({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"d", "5"}})},
      {"a new row repeats a kept id", abc, rows({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"a", "again"}})},
      {"a row takes the header's id", abc, rows({{"a", "1"}, {TranscriptItem::headerID, "x"}})},
      {"the old rows repeated an id", rows({{"a", "1"}, {"b", "2"}, {"a", "3"}}), abc},
  };
  for (const auto& c : repeats) {
    TranscriptItemList list;
    list.assign(c.old, {}, {});
    const auto before = list.items;
    EXPECT_FALSE(list.update(c.next, {}, {})) << c.name;
    // A refusal must come before anything is changed, so that the caller can still diff against
    // the old items when it builds the list in full.
    EXPECT_EQ(list.items, before) << c.name;
  }
  // Unlike the case from no rows, whose list was assigned an empty set first, this one was never
  // assigned and has nothing to update.
  TranscriptItemList none;
  EXPECT_FALSE(none.update(abc, {}, {}));
}
