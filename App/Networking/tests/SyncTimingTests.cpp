/*
 * Checks the text of timing lines, and the moments they are written, against a virtual clock. A
 * SyncTiming turns named fields into one line, which goes to a ring of recent lines, to the log
 * and, if forwarding is on, to a remote sink. RefreshTimer and ChatOpenTimer collect notes between
 * a start and an end and write their line through it, so most tests play a sequence of notes and
 * compare the whole ring. Some chat marks are taken only on the next pass of the main loop, so
 * those tests must pump the scheduler before the line appears.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "App/Networking/SyncTiming.h"
#include "Platform/Logging.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace orvek {
namespace {

using DrevanKit::ListRefreshTiming;
using DrevanKit::RequestTiming;

// The virtual wall clock starts at 2026-05-09T06:13:20Z.
constexpr const char* kStamp = "06:13:20 ";

// Ring lines without their time stamp.
std::vector<std::string> unstamped(const SyncTiming& timing) {
  std::vector<std::string> out;
  // The stamp "HH:MM:SS" and its space take nine characters. substr throws on a shorter line, so
  // an unstamped one can fail loudly here.
  for (const auto& line : timing.recentLines()) out.push_back(line.substr(9));
  return out;
}

// The scheduler is installed before timing is built and removed after timing is destroyed, because
// members are destroyed in reverse order.
class SyncTimingLineTest : public ::testing::Test {
 protected:
  platform::LogCapture quiet;  // keeps the timing lines out of the test output
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  SyncTiming timing;
};

TEST_F(SyncTimingLineTest, LineIsNameFieldsAndSuffixStampedInTheRingAndLogged) {
  platform::LogCapture capture;
  // Fields keep the order they are given in, an empty optional prints as "-", and the suffix is
  // appended as is, with its own leading space.
  const std::string line = timing.note("older", {{"conv", "c1"}, {"rows", timingValue(std::int64_t{40})},
                                                 {"ready", timingValue(std::optional<std::int64_t>())}},
                                       " unfinished");
  EXPECT_EQ(line, "older conv=c1 rows=40 ready=- unfinished");
  ASSERT_EQ(timing.recentLines().size(), 1u);
  EXPECT_EQ(timing.recentLines()[0], std::string(kStamp) + line);
  // The logged copy has no time stamp; only the ring's copy does.
  EXPECT_EQ(capture.messages("timing"), std::vector<std::string>{line});

  // 3661 s is 1 h 1 min 1 s, so 06:13:20 becomes 07:14:21 and all three parts of the stamp change.
  vs.advance(3661.0);
  timing.emitLine("x");
  EXPECT_EQ(timing.recentLines()[1], "07:14:21 x");
}

TEST_F(SyncTimingLineTest, RemoteCopyOnlyWhenForwardedWithFirstValueOfARepeatedKeyAndTrimmedNote) {
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> sent;
  const auto sink = [&](const std::string& message, const std::map<std::string, std::string>& attributes) {
    sent.emplace_back(message, attributes);
  };
  // A sink alone is not enough: this SyncTiming was built without the forwarding flag, so nothing
  // is sent.
  timing.setRemoteSink(sink);
  timing.note("open", {{"conv", "a"}});
  EXPECT_TRUE(sent.empty());

  SyncTiming forwarding(true);
  // Dropped, not queued: setting the sink afterwards does not deliver it, and only two messages
  // arrive.
  forwarding.note("open", {{"conv", "unsent"}});  // no sink yet
  forwarding.setRemoteSink(sink);
  // The remote copy is a map, so of the two conv values only "a" survives. The suffix becomes the
  // attribute "note" without its outer spaces; the next call has no suffix and gets no such
  // attribute.
  forwarding.note("open", {{"conv", "a"}, {"conv", "b"}, {"rows", "3"}}, " FAILED unfinished ");
  forwarding.note("list", {{"vm", "v"}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "[Timing] open");
  EXPECT_EQ(sent[0].second,
            (std::map<std::string, std::string>{{"conv", "a"}, {"rows", "3"}, {"note", "FAILED unfinished"}}));
  EXPECT_EQ(sent[1].second, (std::map<std::string, std::string>{{"vm", "v"}}));
}

TEST_F(SyncTimingLineTest, RingKeepsTheNewest200AndTheReportQuotesTheNewest60) {
  // With no lines the report is empty, without even its heading.
  EXPECT_EQ(timing.timingReport(), "");
  for (int i = 0; i < 250; ++i) timing.emitLine("line " + std::to_string(i));
  const auto ring = unstamped(timing);
  ASSERT_EQ(ring.size(), 200u);
  EXPECT_EQ(ring.front(), "line 50");
  EXPECT_EQ(ring.back(), "line 249");

  std::string expected = "Timings (ms from the tap or activation):";
  for (int i = 190; i < 250; ++i) expected += "\n" + std::string(kStamp) + "line " + std::to_string(i);
  EXPECT_EQ(timing.timingReport(), expected);
}

TEST(SyncTimingMillisecondsTest, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    double start, now;
    std::int64_t ms;
  };
  // 12.5 ms rounds to 13 and -12.5 to -13, while 12.4 gives 12 and -0.6 gives -1. A clock that
  // runs backwards thus gives a negative value. The huge spans must be clamped before conversion,
  // since converting an out-of-range double to an integer is undefined in C++.
  const Case cases[] = {
      {0.0, 0.0125, 13}, {0.0, -0.0125, -13}, {0.0, 0.0124, 12}, {10.0, 10.0, 0}, {5.0, 4.9994, -1},
      {0.0, 1e300, std::numeric_limits<std::int64_t>::max()}, {0.0, -1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(timingMilliseconds(c.start, c.now), c.ms) << c.start << " " << c.now;
}

// MARK: - Refresh

class RefreshTimingTest : public SyncTimingLineTest {
 protected:
  RefreshTimer timer{timing};

  // Wait is fixed at 2 ms, so the records differ only in what a test passes. A request left out
  // prints as "-" in all of its fields.
  static ListRefreshTiming record(std::string vm, ListRefreshTiming::Outcome outcome, std::int64_t total,
                                  std::optional<RequestTiming> active = std::nullopt,
                                  std::optional<RequestTiming> archived = std::nullopt) {
    ListRefreshTiming r(std::move(vm), outcome);
    r.waitMs = 2;
    r.totalMs = total;
    r.active = std::move(active);
    r.archived = std::move(archived);
    return r;
  }
};

TEST_F(RefreshTimingTest, FullRefreshLogsEveryPhaseOnce) {
  // Finishing with no refresh begun writes nothing.
  timer.finish();
  EXPECT_TRUE(timing.recentLines().empty());

  timer.begin("launch");
  vs.advance(0.010);
  timer.noteCached();
  // The clock now stands at 20.4 ms, printed as 20. The later steps bring it to 120.4 and 320.4
  // ms, hence last=120 and lists=320.
  vs.advance(0.0104);
  timer.noteCached();  // a second report changes nothing
  timer.noteVMs();
  timer.noteStream("alpha");
  vs.advance(0.1);
  timer.noteStream("beta");
  timer.noteStream("alpha");  // known: keeps its first time
  timer.noteChat("c1", 25);
  // The first chat is the one reported, so c2 and its 9 fetched rows leave no trace.
  timer.noteChat("c2", 9);
  vs.advance(0.2);
  timer.finish();
  // The refresh is already closed, so there is no second line.
  timer.finish();

  EXPECT_EQ(unstamped(timing),
            std::vector<std::string>{"refresh cause=launch cached=10 vms=20 lists=320 listvms=0 livevms=0 slowvm=- "
                                     "slowms=- streams=2 first=20 last=120 chat=120 conv=c1 fetched=25"});
}

TEST_F(RefreshTimingTest, AVMListNotedLaterCountsWhenItCameIn) {
  timer.begin("launch");
  vs.advance(0.015);
  const double listIn = vs.mediaTime();
  vs.advance(0.030);
  // Reported at 45 ms but dated 15 ms by the time passed in, so vms=15. Taking the time of the
  // call would blame the list for the 30 ms spent before it was noted.
  timer.noteVMs(listIn);
  timer.noteVMs();  // a second report changes nothing
  vs.advance(0.005);
  timer.finish();
  EXPECT_EQ(unstamped(timing),
            std::vector<std::string>{"refresh cause=launch cached=- vms=15 lists=50 listvms=0 livevms=0 slowvm=- "
                                     "slowms=- streams=0 first=- last=- chat=- conv=- fetched=-"});
}

TEST_F(RefreshTimingTest, EmptyRefreshAndADroppedOneThatTakesNoLateNotes) {
  timer.begin("foreground");
  vs.advance(1.0);
  // Beginning again closes the running refresh as unfinished; it never reached finish, so its
  // lists field stays "-".
  timer.begin("wake");
  EXPECT_FALSE(timer.lastEnded());
  // Counts for the wake refresh, as streams=1 at 0 ms, and not as a late stream of the dropped
  // one.
  timer.noteStream("alpha");
  timer.finish();
  EXPECT_EQ(unstamped(timing),
            (std::vector<std::string>{
                "refresh cause=foreground cached=- vms=- lists=- listvms=0 livevms=0 slowvm=- slowms=- streams=0 "
                "first=- last=- chat=- conv=- fetched=- unfinished",
                "refresh cause=wake cached=- vms=- lists=0 listvms=0 livevms=0 slowvm=- slowms=- streams=1 first=0 "
                "last=0 chat=- conv=- fetched=-"}));
}

TEST_F(RefreshTimingTest, OneLateStreamOrChatWithinAMinuteOfTheStart) {
  struct Case {
    const char* name;
    double after;  // seconds from the start to the late note
    bool chat;
    std::vector<std::string> extra;
  };
  const std::string base = "refresh cause=account cached=- vms=- lists=1000 listvms=0 livevms=0 slowvm=- slowms=- ";
  // A late chat fills the chat fields of the repeated line, whereas a late stream leaves the
  // fields alone and is named in the suffix with its time.
  const Case cases[] = {
      {"stream at 30 s", 30.0, false, {base + "streams=0 first=- last=- chat=- conv=- fetched=- late stream vm=gamma at=30000"}},
      {"chat at 59 s", 59.0, true, {base + "streams=0 first=- last=- chat=59000 conv=c9 fetched=4 late chat"}},
      {"stream at 61 s", 61.0, false, {}},
      {"chat at 60 s", 60.0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own ring and timer, so late notes cannot reach a refresh from an earlier
    // case.
    SyncTiming lines;
    RefreshTimer t(lines);
    const double start = vs.mediaTime();
    t.begin("account");
    vs.advance(1.0);
    t.finish();
    // One second has already passed since the start, so a note due at 30 s needs 29 more. The
    // minute runs from begin, not from finish, and a note at exactly 60 s is too late.
    vs.advance(c.after - (vs.mediaTime() - start));
    for (int i = 0; i < 2; ++i) {  // only the first late note counts
      if (c.chat) {
        t.noteChat("c9", 4);
      } else {
        t.noteStream("gamma");
      }
    }
    auto got = unstamped(lines);
    ASSERT_GE(got.size(), 1u);
    // Removes the line written by finish, leaving only what the late notes added.
    got.erase(got.begin());
    EXPECT_EQ(got, c.extra);
  }
}

TEST_F(RefreshTimingTest, ListRecordsGiveLinesAndCounts) {
  using O = ListRefreshTiming::Outcome;
  // With no refresh running the line is still written, with cause "-", but the record is not
  // counted in the refresh begun next.
  timer.noteLists({record("early", O::fetched, 40, RequestTiming{30, 900, 200, std::nullopt})});

  timer.begin("launch");
  // Skipped and live lists get no line of their own. The live ones are counted in livevms; the
  // skipped one's 999 ms does not make it the slowest.
  timer.noteLists({record("s", O::skipped, 999), record("l1", O::live, 5), record("l2", O::live, 5)});
  // The err field takes the active request's error first: b prints "timeout" and not "x". Only
  // when the active request has none, as for a, is the archived one's used. With b and c both at
  // 90 ms, the earlier record is kept as slowest.
  timer.noteLists({
      record("a", O::fetched, 70, RequestTiming{50, 1200, 200, std::nullopt}, RequestTiming{20, 10, 500, "http500"}),
      record("b", O::joined, 90, RequestTiming{80, 0, std::nullopt, "timeout"}, RequestTiming{5, 1, std::nullopt, "x"}),
      record("c", O::fetched, 90),
  });
  timer.noteLists({record("d", O::fetched, 60)});  // not slower: slowest stays
  timer.finish();

  EXPECT_EQ(unstamped(timing),
            (std::vector<std::string>{
                "list cause=- vm=early outcome=fetched wait=2 total=40 active=30 abytes=900 astatus=200 archived=- "
                "rbytes=- rstatus=- err=-",
                "list cause=launch vm=a outcome=fetched wait=2 total=70 active=50 abytes=1200 astatus=200 archived=20 "
                "rbytes=10 rstatus=500 err=http500",
                "list cause=launch vm=b outcome=joined wait=2 total=90 active=80 abytes=0 astatus=- archived=5 rbytes=1 "
                "rstatus=- err=timeout",
                "list cause=launch vm=c outcome=fetched wait=2 total=90 active=- abytes=- astatus=- archived=- "
                "rbytes=- rstatus=- err=-",
                "list cause=launch vm=d outcome=fetched wait=2 total=60 active=- abytes=- astatus=- archived=- "
                "rbytes=- rstatus=- err=-",
                "refresh cause=launch cached=- vms=- lists=0 listvms=4 livevms=2 slowvm=b slowms=90 streams=0 first=- "
                "last=- chat=- conv=- fetched=-"}));
}

// MARK: - Chat open

class ChatOpenTimingTest : public SyncTimingLineTest {
 protected:
  ChatOpenTimer timer{timing};
};

TEST_F(ChatOpenTimingTest, ShownAsTranscriptThenNetworkFinishesOnTheNetworkResult) {
  timer.start("c1", "sidebar");
  vs.advance(0.005);
  // read=5 is the time since the start, while wait, sql and decode are passed in by the caller.
  // Notes for a conversation other than the open one are ignored.
  timer.noteRead("c1", 40, ChatOpenTimer::ReadSplit{1, 2, 3});
  timer.noteRead("c1", 99);  // later reads change nothing
  timer.noteRead("other", 7);
  // Arguments are rows, then milliseconds. Unlike the other notes these add up: 10 + 30 rows and 4
  // + 6 ms.
  timer.noteWarm("c1", 10, 4);
  timer.noteWarm("c1", 30, 6);
  vs.advance(0.010);
  timer.noteBuilt("c1", 8);
  timer.noteBuilt("c1", 80);
  timer.noteShown("c1", "transcript");
  timer.noteShown("c1", "kept");  // how is set: ignored
  ASSERT_TRUE(timer.current());
  EXPECT_FALSE(timer.current()->shownMs);  // taken on the next pass of the main loop
  vs.pump();
  EXPECT_TRUE(timing.recentLines().empty());
  // The page is shown at 15 ms, but a transcript waits for the network result. That comes at 125.4
  // ms, gives current=125 and ends the opening.
  vs.advance(0.1104);
  timer.noteNetwork("c1", 50, 90, false);

  EXPECT_EQ(unstamped(timing),
            std::vector<std::string>{"open conv=c1 cause=sidebar rows=40 read=5 wait=1 sql=2 decode=3 warm=10 "
                                     "warmRows=40 built=15 main=8 shown=15 how=transcript current=125 fetched=50 net=90"});
  EXPECT_FALSE(timer.current());
}

TEST_F(ChatOpenTimingTest, NetworkFirstStopsWarmCountsAndTheShownPassFinishes) {
  timer.start("c1", "forward");
  vs.advance(0.030);
  timer.noteNetwork("c1", 3, 20, false);
  timer.noteNetwork("c1", 9, 99, true);  // the first result counts
  // Ignored, because warm work counts only until the network result is in; both warm fields stay
  // "-".
  timer.noteWarm("c1", 5, 5);
  vs.advance(0.012);
  timer.noteShown("c1", "transcript");
  EXPECT_TRUE(timing.recentLines().empty());
  // Network at 30 ms and shown at 42 ms are now both known, so this pass writes the line.
  vs.pump();
  EXPECT_EQ(unstamped(timing),
            std::vector<std::string>{"open conv=c1 cause=forward rows=- read=- wait=- sql=- decode=- warm=- "
                                     "warmRows=- built=- main=- shown=42 how=transcript current=30 fetched=3 net=20"});

  // A mark that comes due after its timer is gone does nothing.
  {
    // Destroyed with its mark still pending. The pump below must not touch the dead timer, and the
    // count stays at 1, so destruction writes no line either.
    ChatOpenTimer shortLived(timing);
    shortLived.start("c4", "push");
    shortLived.noteShown("c4", "kept");
  }
  vs.pump();
  EXPECT_EQ(timing.recentLines().size(), 1u);
}

TEST_F(ChatOpenTimingTest, KeptPageFinishesOnTheNextPassWithoutNetwork) {
  timer.begin("c2", "select");
  vs.advance(0.002);
  // A page shown as "kept" does not wait for the network, so the next pass finishes it with the
  // network fields empty.
  timer.noteShown("c2", "kept");
  EXPECT_TRUE(timing.recentLines().empty());
  vs.pump();
  EXPECT_EQ(unstamped(timing),
            std::vector<std::string>{"open conv=c2 cause=select rows=- read=- wait=- sql=- decode=- warm=- warmRows=- "
                                     "built=- main=- shown=2 how=kept current=- fetched=- net=-"});
}

TEST_F(ChatOpenTimingTest, ReplacedOpeningsAreLoggedUnfinished) {
  timer.begin("c1", "select");
  vs.advance(0.5);
  // begin leaves a running record of the same conversation alone, so current=500 is measured from
  // the first call. start replaces it even for the same conversation and logs the old one as
  // unfinished.
  timer.begin("c1", "select");  // same conversation: keeps the first record
  timer.noteNetwork("c1", 0, 12, true);
  timer.start("c1", "push");    // a navigation always starts over
  timer.start("c3", "back");
  // Neither this nor the note for c1 applies to c3, which therefore stays open after the pump and
  // writes no line.
  timer.noteShown(std::nullopt, "transcript");
  timer.noteShown("c1", "transcript");  // another conversation: ignored
  vs.pump();

  EXPECT_EQ(unstamped(timing),
            (std::vector<std::string>{
                "open conv=c1 cause=select rows=- read=- wait=- sql=- decode=- warm=- warmRows=- built=- main=- "
                "shown=- how=- current=500 fetched=0 net=12 FAILED unfinished",
                "open conv=c1 cause=push rows=- read=- wait=- sql=- decode=- warm=- warmRows=- built=- main=- "
                "shown=- how=- current=- fetched=- net=- unfinished"}));
  ASSERT_TRUE(timer.current());
  EXPECT_EQ(timer.current()->conversationID, "c3");
}

TEST_F(ChatOpenTimingTest, WarmSumsSaturate) {
  timer.start("c1", "launcharg");
  timer.noteWarm("c1", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max());
  // Adding to a sum already at the maximum would overflow a signed integer, which is undefined in
  // C++, so the sums have to stop there.
  timer.noteWarm("c1", 5, 5);
  ASSERT_TRUE(timer.current());
  EXPECT_EQ(timer.current()->warmRows, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(timer.current()->warmMs, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace orvek
