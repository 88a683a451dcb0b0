// The record of how many leading rows each change of a derived transcript left alone, and the derivation's entries
// in it.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <utility>

#include "Transcript/TranscriptDerivation.h"
#include "Transcript/TranscriptRowChanges.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;

// A reader saves the identity and revision it last saw and asks how many leading rows are still
// good. Each record() adds one to the revision, so after 10, 4 and 12 the record stands at
// revision 3.
TEST(TranscriptRowChanges, AReaderKeepsTheLeastOfTheChangesSinceItsRevision) {
  TranscriptRowChanges changes;
  const auto id = changes.identity();
  EXPECT_EQ(changes.keptSince(id, 0), TranscriptRowChanges::allRows) << "nothing changed yet";
  changes.record(10);
  changes.record(4);
  changes.record(12);
  struct Case {
    const char* name;
    std::uint64_t identity, revision;
    std::size_t expected;
  };
  // The answer is the minimum over the changes the reader missed: from revision 1 it missed 4 and
  // 12 and keeps 4, from revision 2 it missed 12 alone. A revision ahead of the record or a
  // foreign identity yields 0, so such a reader rebuilds every row.
  const Case cases[] = {
      {"up to date", id, 3, TranscriptRowChanges::allRows},
      {"one change behind", id, 2, 12},
      {"two behind: the smaller", id, 1, 4},
      {"from the start", id, 0, 4},
      {"a revision not reached", id, 4, 0},
      {"another record", id + 1000, 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(changes.keptSince(c.identity, c.revision), c.expected) << c.name;

  // A reader further behind than the record remembers keeps nothing.
  for (std::size_t i = 0; i < TranscriptRowChanges::depth; ++i) changes.record(100);
  // The revision is now 3 + depth. A reader at 3 is exactly depth changes behind and is still
  // answered; one at 2 is a single change too far back.
  EXPECT_EQ(changes.keptSince(id, 3), 100u);
  EXPECT_EQ(changes.keptSince(id, 2), 0u);
}

// Copies diverge from the original after the copy, so a revision saved against one must not match
// the other. A new identity makes keptSince answer 0 there.
TEST(TranscriptRowChanges, CopiesAndMovesStartRecordsOfTheirOwn) {
  TranscriptRowChanges a;
  a.record(5);
  const auto id = a.identity();
  const TranscriptRowChanges copy = a;
  EXPECT_NE(copy.identity(), id);
  EXPECT_EQ(copy.keptSince(id, 0), 0u);
  EXPECT_EQ(a.keptSince(id, 0), 5u) << "the original keeps its record";

  TranscriptRowChanges moved = std::move(a);
  EXPECT_NE(moved.identity(), id);
  EXPECT_NE(a.identity(), id) << "the moved-from record is another one too";  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.keptSince(id, 0), 0u);                                          // NOLINT(bugprone-use-after-move)

  TranscriptRowChanges assigned;
  const auto before = assigned.identity();
  // Assignment renews the target's identity too: it keeps neither its own nor the source's, since
  // its rows are replaced as a whole.
  assigned = moved;
  EXPECT_NE(assigned.identity(), before);
  EXPECT_NE(assigned.identity(), moved.identity());
}

TranscriptDerivation::Params utcParams(bool working = false, const char* tz = "UTC") {
  return TranscriptDerivation::Params{std::nullopt, working, TranscriptCalendar{QCalendar(), QTimeZone(QByteArray(tz))}};
}

TEST(TranscriptRowChanges, TheDerivationRecordsWhatEachChangeKept) {
  std::vector<MessageSnapshot> messages = {user("u", 1, "go"), agent("a", 2, "first"), agent("b", 3, "second")};
  TranscriptDerivation d;
  d.replaceMessages(messages, utcParams());
  // day separator, timestamp, g-u, g-a#text, g-b#text (one minute)
  ASSERT_EQ(d.rows().size(), 5u);
  // The identity holds through in-place changes, so it is read once. The revision is read again
  // after each step, so that each check covers one change alone.
  const auto id = d.rowChanges().identity();
  auto revision = d.rowChanges().revision();

  messages.push_back(user("c", 4, "third"));
  d.replaceMessages(messages, utcParams());
  // The last group may take in the next message: its row alone is laid out again.
  EXPECT_EQ(d.rowChanges().keptSince(id, revision), 4u) << "an append keeps the rows before the last group";
  revision = d.rowChanges().revision();

  messages[3] = user("c", 4, "third, edited");
  d.replaceMessages(messages, utcParams());
  EXPECT_EQ(d.rowChanges().keptSince(id, revision), 5u) << "the last row alone changes";
  EXPECT_EQ(d.rows().size(), 6u);
  revision = d.rowChanges().revision();

  EXPECT_EQ(d.replaceMessages(messages, utcParams()), std::nullopt);
  EXPECT_EQ(d.rowChanges().keptSince(id, revision), TranscriptRowChanges::allRows) << "nothing changed, nothing recorded";

  // The row of "a" is at index 3, after the day, time and g-u rows. The bound is an upper one
  // because the derivation may resume earlier and keep fewer.
  messages[1] = agent("a", 2, "first, edited");
  d.replaceMessages(messages, utcParams());
  EXPECT_LE(d.rowChanges().keptSince(id, revision), 3u) << "an edit in the middle keeps only the rows before it";
  revision = d.rowChanges().revision();

  d.setParams(utcParams(false, "Asia/Tokyo"));
  EXPECT_EQ(d.rowChanges().keptSince(id, revision), 0u) << "another calendar lays out every row again";
}

}  // namespace
}  // namespace orvek
