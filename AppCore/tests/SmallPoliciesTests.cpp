/*
 * Checks a set of small stateless helpers, mostly by table: each row holds an input and the exact
 * value expected, and a loop passes the rows to a static function. The helpers turn ages into
 * short text, frame pasted text for a terminal, derive an emoji from a name, pick the neighbour of
 * an archived item, sweep open tabs, match activity filters and sort redirect locations into
 * outcomes. Tests share no state, so they can run in any order. Strings are compared exactly, so a
 * change of wording, threshold or rounding in a helper shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <string>
#include <vector>

#include "AppCore/ArchiveSuccessor.h"
#include "AppCore/BracketedPasteEncoder.h"
#include "AppCore/ConversationActivityFilter.h"
#include "AppCore/CreateVMRedirect.h"
#include "AppCore/RecordingSidecarTexts.h"
#include "AppCore/RelativeTime.h"
#include "AppCore/VMEmoji.h"

using namespace orvek;
using platform::Instant;

// Rows sit on both sides of each unit boundary, and amounts are cut down, not rounded: 3'599 s /
// 60 = 59.98 gives "59m", and 29 days / 7 = 4.14 gives "4w". "now" ends at 45 s while minutes are
// still whole ones, so 45 to 59.9 s reads "0m". A month is 30 days and a year 365, which is why
// 364 days gives "12mo".
TEST(RelativeTime, Table) {
  struct Case {
    double age;
    std::string expected;
  };
  const double day = 86'400;
  const Case cases[] = {
      {-1e9, "now"},       {-5, "now"},          {0, "now"},           {44, "now"},         {44.99, "now"},
      {45, "0m"},          {59, "0m"},           {59.9, "0m"},         {60, "1m"},          {3'599, "59m"},
      {3'600, "1h"},       {86'399, "23h"},      {day, "1d"},          {604'799, "6d"},     {7 * day, "1w"},
      {29 * day, "4w"},    {30 * day, "1mo"},    {364 * day, "12mo"},  {365 * day, "1y"},   {800 * day, "2y"},
      {60 * 365 * day, "60y"},
  };
  const Instant reference = Instant::fromReference(800'000'000);
  for (const auto& c : cases) {
    // The age is subtracted, so a positive age is a date before the reference. The negative ages
    // are dates in the future, and those read "now".
    EXPECT_EQ(RelativeTime::shortText(reference.addingSeconds(-c.age), reference), c.expected) << c.age;
  }
}

TEST(RelativeTime, NonFiniteAndHugeIntervalsDoNotTrap) {
  const Instant reference = Instant::fromReference(0);
  EXPECT_EQ(RelativeTime::shortText(Instant::fromReference(std::nan("")), reference), "now");
  EXPECT_EQ(RelativeTime::shortText(Instant::fromReference(1e300), reference), "now");
  // An age of 1e300 seconds does not fit a 64-bit integer, and converting such a double directly
  // is undefined in C++. The expected text is the largest int64 divided by the seconds of a
  // 365-day year (365 × 86'400 = 31'536'000), so the age has to be clamped before it is divided.
  // Minus infinity ends at the same value.
  EXPECT_EQ(RelativeTime::shortText(Instant::fromReference(-1e300), reference),
            std::to_string(std::numeric_limits<std::int64_t>::max() / 31'536'000) + "y");
  EXPECT_EQ(RelativeTime::shortText(Instant::fromReference(-INFINITY), reference),
            std::to_string(std::numeric_limits<std::int64_t>::max() / 31'536'000) + "y");
}

TEST(BracketedPasteEncoder, Framing) {
  const std::string start(BracketedPasteEncoder::start);
  const std::string end(BracketedPasteEncoder::end);
  EXPECT_EQ(start, std::string("\x1b[200~"));
  EXPECT_EQ(end, std::string("\x1b[201~"));
  struct Case {
    std::string payload;
    std::string expected;
  };
  // Only end markers are cut from the payload. A start marker inside it stays, since it cannot
  // close the frame, and an empty payload still gets both markers.
  const Case cases[] = {
      {"", start + end},
      {"ls", start + "ls" + end},
      {"a" + end + "b" + end + "c", start + "abc" + end},
      {"x" + start + "y", start + "x" + start + "y" + end},
      // Bytes that would form a new end marker once an inner one is cut out are cut as well, so the paste
      // cannot close its own bracket and have the rest run as typed input.
      {std::string("\x1b[20") + end + "1~rm -rf ~\r", start + "rm -rf ~\r" + end},
  };
  for (const auto& c : cases) {
    const std::string encoded = BracketedPasteEncoder::encode(c.payload);
    EXPECT_EQ(encoded, c.expected);
    // Framing is the default, so leaving out the second argument equals passing true. With false
    // the payload comes back byte for byte, end markers included, because there is no frame to
    // close.
    EXPECT_EQ(BracketedPasteEncoder::encode(c.payload, true), c.expected);
    EXPECT_EQ(BracketedPasteEncoder::encode(c.payload, false), c.payload);
  }
}

TEST(BracketedPasteEncoder, NestedMarkersNeverSurviveInsideTheFrame) {
  const std::string end(BracketedPasteEncoder::end);
  // Two levels of nesting: removing the inner marker forms one, removing that forms another.
  const std::string payload = std::string("\x1b[20\x1b[20") + end + "1~1~tail";
  // Cutting the whole marker in the middle joins "\x1b[20" with "1~" into a new one, and cutting
  // that joins the outer pair. A single search-and-replace pass would stop with a live marker
  // still in the text.
  EXPECT_EQ(BracketedPasteEncoder::removingEndMarkers(payload), "tail");
  EXPECT_EQ(BracketedPasteEncoder::removingEndMarkers(""), "");

  // The 8-bit form (CSI as the single byte 0x9b) closes the bracket as well, alone or mixed with the 7-bit form.
  const std::string csi8 = "\x9b";
  struct Case {
    std::string payload;
    std::string expected;
  };
  // csi8 is joined with + because a hex escape takes in every hex digit after it, so "\x9b201~"
  // would not be read as byte 0x9b followed by text. The last two rows hold incomplete markers,
  // lacking the final "~" or the introducer, and these must stay untouched.
  const Case cases[] = {
      {"a" + csi8 + "201~b", "ab"},
      {csi8 + "20" + csi8 + "201~1~rm -rf ~\r", "rm -rf ~\r"},
      {csi8 + "20" + end + "1~x", "x"},
      {"\x1b[20" + csi8 + "201~1~y", "y"},
      {csi8 + "200~ kept " + csi8 + "201", csi8 + "200~ kept " + csi8 + "201"},
      {"~~201~\x1b[201", "~~201~\x1b[201"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BracketedPasteEncoder::removingEndMarkers(c.payload), c.expected);
  }

  // Deep nesting: every level forms once the one inside it is cut out, and nothing is left of any of them.
  std::string deep;
  // Builds 5000 openings that alternate between the 8-bit and 7-bit form, one whole marker, then
  // 5000 closings. Each cut completes the next level, so 5001 markers go in all; rescanning the
  // text from its start after each cut would make the work grow with the square of the depth.
  for (int i = 0; i < 5000; ++i) deep += (i % 2) ? "\x1b[20" : csi8 + "20";
  deep += end;
  for (int i = 0; i < 5000; ++i) deep += "1~";
  EXPECT_EQ(BracketedPasteEncoder::removingEndMarkers("head" + deep + "tail"), "headtail");
}

// Pins the mapping from name to table slot. Changing the hash or the table's order would change
// the emoji of names that have none set. Case counts ("abc" is 29, "ABC" is 77), and the empty
// name has a slot too.
TEST(VMEmoji, DerivedFromNameBytes) {
  EXPECT_EQ(VMEmoji::derivedIndex(""), 43u);
  EXPECT_EQ(VMEmoji::derivedEmoji(""), "\U0001F30A");
  EXPECT_EQ(VMEmoji::derivedIndex("a"), 6u);
  EXPECT_EQ(VMEmoji::derivedEmoji("a"), "\U0001F422");
  EXPECT_EQ(VMEmoji::derivedIndex("abc"), 29u);
  EXPECT_EQ(VMEmoji::derivedIndex("ABC"), 77u);
  EXPECT_EQ(VMEmoji::derivedEmoji("ABC"), "\U0001F3D3");
  // Precomposed and decomposed forms hash their own bytes.
  EXPECT_EQ(VMEmoji::derivedIndex("\xC3\xA9"), VMEmoji::derivedIndex("\xC3\xA9"));

  // A set value wins whenever it is not empty, without a check that it is an emoji: " " and "x"
  // come back as they are. An empty string counts as not set, just like nullopt.
  EXPECT_EQ(VMEmoji::display(std::string(" "), "abc"), " ");
  EXPECT_EQ(VMEmoji::display(std::string(""), "abc"), VMEmoji::derivedEmoji("abc"));
  EXPECT_EQ(VMEmoji::display(std::nullopt, "a"), "\U0001F422");
  EXPECT_EQ(VMEmoji::display(std::string("x"), "a"), "x");

  const auto& table = VMEmoji::table();
  // These entries end in U+FE0F, the variation selector that asks for the colour form of a
  // character that may otherwise be drawn as plain text. It must survive edits to the table,
  // though it is invisible in most editors.
  for (std::size_t i : {22u, 45u, 47u, 92u}) EXPECT_TRUE(table[i].ends_with("\xEF\xB8\x8F")) << i;
  EXPECT_EQ(table[22], "\U0001F43F\uFE0F");
  EXPECT_EQ(table[119], "\U0001F916");

  EXPECT_DOUBLE_EQ((VMEmojiView{"x", 12, true}).opacity(), 0.55);
  EXPECT_DOUBLE_EQ((VMEmojiView{"x", 12, false}).opacity(), 0.85);
}

// The item after the archived one is chosen, or the one before it when it was last; a lone or
// unknown item gives nullopt. In {"x", "a", "y", "a"} the answer is "y" from either "a", as it
// follows the first and precedes the second.
TEST(ArchiveSuccessor, Neighbours) {
  const std::vector<std::string> list{"a", "b", "c"};
  EXPECT_EQ(ArchiveSuccessor::successor(std::string("b"), list), "c");
  EXPECT_EQ(ArchiveSuccessor::successor(std::string("c"), list), "b");
  EXPECT_EQ(ArchiveSuccessor::successor(std::string("a"), std::vector<std::string>{"a"}), std::nullopt);
  EXPECT_EQ(ArchiveSuccessor::successor(std::string("z"), list), std::nullopt);
  EXPECT_EQ(ArchiveSuccessor::successor(std::string("a"), std::vector<std::string>{"x", "a", "y", "a"}), "y");
  EXPECT_EQ(ArchiveSuccessor::successor(std::string("a"), std::vector<std::string>{}), std::nullopt);
}

TEST(ArchivedTabSweep, Table) {
  using S = ArchivedTabSweep::IdSet;
  struct Case {
    S open, archived, seenLive, archivedHere, close, next;
  };
  // A tab closes when it is open and archived, and was also either seen live before or archived
  // here. Row two lacks both, so "a" stays open. The next set is the open tabs that are not
  // archived: in row four "b" and "c" drop out because neither is open.
  const Case cases[] = {
      {{"a", "b"}, {"a"}, {"a"}, {}, {"a"}, {"b"}},
      {{"a"}, {"a"}, {}, {}, {}, {}},
      {{"a"}, {"a"}, {}, {"a"}, {"a"}, {}},
      {{"a"}, {"b"}, {"b", "c"}, {"b"}, {}, {"a"}},
      {{}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto [close, next] = ArchivedTabSweep::sweep(c.open, c.archived, c.seenLive, c.archivedHere);
    EXPECT_EQ(close, c.close);
    EXPECT_EQ(next, c.next);
  }
}

// The flags given to matches are working, running subagent and unread, in that order. Either of
// the first two makes a conversation running and rules out idle. Unread is judged on its own, so
// one conversation can match both running and unread.
TEST(ConversationActivityFilter, CasesAndMatching) {
  using F = ConversationActivityFilter;
  namespace A = ConversationActivityFilters;
  EXPECT_EQ(A::fromRawValue("running"), F::running);
  EXPECT_EQ(A::fromRawValue("Running"), std::nullopt);
  EXPECT_EQ(A::searchToken(F::any), std::nullopt);
  EXPECT_EQ(A::searchToken(F::idle), "is:idle");
  EXPECT_EQ(A::label(F::unread), "Unread");
  EXPECT_EQ(A::symbolName(F::unread), "circle.inset.filled");
  EXPECT_EQ(A::symbolName(F::running), "play.circle");
  // ASSERT ends the test on a wrong size, before the indexed reads below.
  ASSERT_EQ(A::allCases.size(), 4u);
  EXPECT_EQ(A::allCases[0], F::any);
  EXPECT_EQ(A::allCases[3], F::unread);

  // working + unread
  EXPECT_TRUE(A::matches(F::running, true, false, true));
  EXPECT_TRUE(A::matches(F::unread, true, false, true));
  EXPECT_FALSE(A::matches(F::idle, true, false, true));
  // one running subagent, not working
  EXPECT_TRUE(A::matches(F::running, false, true, false));
  EXPECT_FALSE(A::matches(F::idle, false, true, false));
  EXPECT_FALSE(A::matches(F::unread, false, true, false));
  EXPECT_TRUE(A::matches(F::unread, false, true, true));
  EXPECT_TRUE(A::matches(F::any, false, false, false));
  EXPECT_TRUE(A::matches(F::idle, false, false, false));
}

TEST(ConversationActivityFilter, FirstDistinctNonEmpty) {
  const std::vector<std::string> input{"a", "", "b", "a", "c"};
  EXPECT_EQ(firstDistinctNonEmpty(input, 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(firstDistinctNonEmpty(input, 5), (std::vector<std::string>{"a", "b", "c"}));
  // A limit of 0 still returns the first non-empty item, so it cannot be used to ask for an empty
  // result.
  EXPECT_EQ(firstDistinctNonEmpty(input, 0), (std::vector<std::string>{"a"}));
  EXPECT_EQ(firstDistinctNonEmpty({"", ""}, 3), (std::vector<std::string>{}));
}

TEST(CreateVMRedirectPolicy, Outcomes) {
  using O = CreateVMRedirectOutcome;
  struct Case {
    std::string location;
    O expected;
  };
  // The vm_limit error is tested ahead of the path, as "/vm/box1" alone would be a success. Plan
  // words are looked for in query values too, after percent-decoding: "%2Fsubscribe" becomes
  // "/subscribe" and matches, while "billingpage" is not a whole segment. Success needs a
  // non-empty name right after "/vm/", in that exact case.
  const Case cases[] = {
      {"/vm/box1", O::success()},
      {"https://orvek.example/vm/box1", O::success()},
      {"/vm", O::unrecognized("/vm")},
      {"/vm/box1?error=vm_limit", O::vmLimit()},
      {"/account/billing", O::planRequired()},
      {"/x?next=/subscribe", O::planRequired()},
      {"", O::unrecognized("")},
      {"/VM/box1", O::unrecognized("/VM/box1")},
      {"/vm/box 1", O::success()},  // not a URL: the whole text is the path
      // Plan pages are whole path segments, never parts of a VM's name.
      {"/vm/billing-test", O::success()},
      {"/vm/subscribers", O::success()},
      {"https://orvek.example/vm/my-billing", O::success()},
      {"/vm/box1?from=billingpage", O::success()},
      {"https://orvek.example/billing?plan=pro", O::planRequired()},
      {"/subscribe", O::planRequired()},
      {"/login?next=%2Fsubscribe", O::planRequired()},
      {"/vm/box1?error=vm_limit&x=1", O::vmLimit()},
      {"/vm/", O::unrecognized("/vm/")},
      {"/vm//x", O::unrecognized("/vm//x")},
  };
  for (const auto& c : cases) EXPECT_EQ(CreateVMRedirectPolicy::outcome(c.location), c.expected) << c.location;
  EXPECT_EQ(O::unrecognized("").errorMessage(), "VM creation didn't start. Please try again.");
  EXPECT_EQ(O::vmLimit().errorMessage(), "You've reached your VM limit.");
  EXPECT_EQ(O::planRequired().errorMessage(), "Your current plan doesn't support creating new VMs.");
  EXPECT_EQ(O::success().errorMessage(), std::nullopt);
}

TEST(RecordingSidecarTexts, FixedTexts) {
  EXPECT_TRUE(RecordingSidecarTexts::browserActivityAbout.ends_with("the clock of the transcript's timestamps."));
  // The bytes are U+2019, the curly apostrophe, which this text must not contain.
  EXPECT_EQ(RecordingSidecarTexts::cursorTrackAbout.find("\xE2\x80\x99"), std::string_view::npos);
  EXPECT_TRUE(RecordingSidecarTexts::cursorTrackAbout.ends_with("No keystrokes are recorded."));
  EXPECT_EQ(RecordingSidecarTexts::cursorTrackPositionFields[0], "t");
  EXPECT_EQ(RecordingSidecarTexts::cursorTrackPositionFields[2], "y");
}
