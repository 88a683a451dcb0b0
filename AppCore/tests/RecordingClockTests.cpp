/*
 * Checks the clock that measures recorded time without pauses, and the text helpers of the
 * recording's information file. pause() and resume() edit a list of intervals, and elapsed() and
 * isPaused() are worked out from that list for any given instant. No real time is read, so every
 * result is exact and repeatable.
 */
#include <gtest/gtest.h>

#include "AppCore/RecordingClock.h"
#include "AppCore/RecordingSidecarFormat.h"

using namespace orvek;
using platform::Instant;

namespace {

// A start other than zero reveals code that mixes up instants and offsets.
constexpr Instant S{1000};
Instant clockAt(double offset) { return S.addingSeconds(offset); }

TEST(RecordingClock, ElapsedAndPausedAcrossOnePause) {
  RecordingClock clock(S);
  clock.pause(clockAt(10));
  clock.resume(clockAt(15));
  struct Case {
    double offset;
    double elapsed;
    bool paused;
  };
  // A pause includes its start and excludes its end: paused at 10, running again at 15. At 20 the
  // five paused seconds come off, leaving 15. Before the start the clock reads 0 and counts as
  // paused.
  for (Case c : {Case{-5, 0, true}, Case{0, 0, false}, Case{3, 3, false}, Case{10, 10, true}, Case{12, 10, true},
                 Case{14.999, 10, true}, Case{15, 10, false}, Case{20, 15, false}}) {
    SCOPED_TRACE(c.offset);
    EXPECT_NEAR(clock.elapsed(clockAt(c.offset)), c.elapsed, 1e-9);
    EXPECT_EQ(clock.isPaused(clockAt(c.offset)), c.paused);
  }
  EXPECT_FALSE(clock.hasOpenPause());
}

TEST(RecordingClock, PauseAndResumeKeepTheirInvariants) {
  RecordingClock clock(S);
  EXPECT_FALSE(clock.hasOpenPause());
  clock.resume(clockAt(1));  // nothing open
  EXPECT_TRUE(clock.pauses.empty());
  clock.pause(clockAt(-3));  // before the start: starts at the start
  ASSERT_EQ(clock.pauses.size(), 1u);
  EXPECT_EQ(clock.pauses[0].start, S);
  EXPECT_TRUE(clock.isPaused(S));
  clock.pause(clockAt(4));  // already open: unchanged
  EXPECT_EQ(clock.pauses.size(), 1u);
  EXPECT_EQ(clock.pauses[0].start, S);
  EXPECT_EQ(clock.elapsed(clockAt(100)), 0);
  EXPECT_TRUE(clock.hasOpenPause());

  RecordingClock early(S);
  early.pause(clockAt(5));
  early.resume(clockAt(2));  // before the pause's start: zero length
  ASSERT_TRUE(early.pauses[0].end);
  EXPECT_EQ(*early.pauses[0].end, clockAt(5));
  // The zero-length pause takes nothing away, so all 8 seconds count.
  EXPECT_NEAR(early.elapsed(clockAt(8)), 8, 1e-9);
  early.resume(clockAt(9));  // already closed
  EXPECT_EQ(*early.pauses[0].end, clockAt(5));
}

TEST(RecordingClock, OpenPauseHoldsTimeAndOverlapsNeverGoNegative) {
  RecordingClock clock(S);
  clock.pause(clockAt(7));
  for (double later : {7.0, 8.0, 1000.0}) {
    EXPECT_NEAR(clock.elapsed(clockAt(later)), 7, 1e-9);
    EXPECT_TRUE(clock.isPaused(clockAt(later)));
  }
  RecordingClock overlapping(S);
  // Set directly, as pause() would not open a second one. The lengths add up to 8 + 8.5 = 16.5
  // seconds, more than the 9 that passed, so the result is held at 0.
  overlapping.pauses = {{clockAt(1), clockAt(9)}, {clockAt(0.5), clockAt(9)}};
  EXPECT_EQ(overlapping.elapsed(clockAt(9)), 0);
  RecordingClock plain(S);
  EXPECT_NEAR(plain.elapsed(clockAt(42.5)), 42.5, 1e-9);
}

TEST(RecordingClock, JsonRoundTripKeepsOpenAndClosedPauses) {
  // These fractions are exact in binary, so the text can be compared as it is.
  RecordingClock clock(Instant{1000.25});
  clock.pause(Instant{1001.5});
  clock.resume(Instant{1002.75});
  clock.pause(Instant{1003.125});
  std::string json = clock.encodeJSON();
  // An open pause is written without an "end", which is how it stays open after reading.
  EXPECT_EQ(json, R"({"pauses":[{"end":1002.75,"start":1001.5},{"start":1003.125}],"startedAt":1000.25})");
  EXPECT_EQ(RecordingClock::decode(json), clock);
  EXPECT_ANY_THROW(RecordingClock::decode(R"({"pauses":[]})"));
  EXPECT_ANY_THROW(RecordingClock::decode(R"({"startedAt":1,"pauses":[{"end":2}]})"));
}

TEST(RecordingSidecarFormat, TimeTextQuotingAndRounding) {
  struct T {
    double seconds;
    const char* text;
  };
  // Tenths are cut off, not rounded (75.37 gives 15.3), negative times show as zero, and minutes
  // run past 59 instead of becoming hours.
  for (T c : {T{75.37, "01:15.3"}, T{0.05, "00:00.0"}, T{-4, "00:00.0"}, T{3600, "60:00.0"}, T{59.99, "00:59.9"},
              T{600, "10:00.0"}, T{3725.4, "62:05.4"}}) {
    EXPECT_EQ(clockTimeText(c.seconds), c.text) << c.seconds;
  }
  EXPECT_EQ(quotedSnippet(std::nullopt, 160), "\"\"");
  EXPECT_EQ(quotedSnippet(std::string(), 160), "\"\"");
  // A whole run of line breaks turns into a single mark with a space on each side.
  EXPECT_EQ(quotedSnippet(std::string("one\n\n\r\ntwo\u2028three"), 160), "\"one \u23CE two \u23CE three\"");
  std::string exact(160, 'a');
  EXPECT_EQ(quotedSnippet(exact, 160), "\"" + exact + "\"");
  // The limit covers the text alone; the ellipsis and quotes come on top.
  EXPECT_EQ(quotedSnippet(exact + "b", 160), "\"" + exact + "\u2026\"");
  EXPECT_EQ(quotedSnippet(std::string("e\u0301e\u0301e\u0301"), 2), "\"e\u0301e\u0301\u2026\"");  // characters, not bytes
  // 1.0625 is exact in binary, so this is a true tie between 1.062 and 1.063.
  EXPECT_EQ(roundedToMillisecond(1.0625), 1.063);  // halves away from zero
  EXPECT_EQ(roundedToMillisecond(-0.0625), -0.063);
  // The 0.9 of a second is dropped rather than rounded up.
  EXPECT_EQ(internetDateText(Instant::fromUnix(1740824100.9)), "2025-03-01T10:15:00Z");
  EXPECT_EQ(parseInternetDate("2025-03-01T10:15:00Z"), Instant::fromUnix(1740824100));
  EXPECT_FALSE(parseInternetDate("2025-03-01 10:15:00"));
  EXPECT_FALSE(parseInternetDate("2025-13-01T10:15:00Z"));
}

}  // namespace
