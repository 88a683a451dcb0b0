/*
 * Checks which samples survive a pause and how far each must be moved back: offset() gives the
 * paused time before a sample, or nothing when the sample touches a pause.
 */
#include <gtest/gtest.h>

#include "AppCore/RecordingPauses.h"

using namespace orvek;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using PauseTime = RecordingPauses::Time;

namespace {

TEST(RecordingPauses, OffsetsAroundClosedAndOpenPauses) {
  RecordingPauses pauses;
  pauses.pause(10s);
  pauses.resume(12s);
  pauses.pause(20s);
  pauses.resume(21s);
  struct Case {
    PauseTime t, d;
    std::optional<PauseTime> offset;
  };
  // At 25s both pauses lie behind, so the offset is 2 + 1 = 3 seconds. A sample from 9.5s may last
  // 500 ms, ending right where the pause starts, but not 600 ms. The resume instant itself is
  // already outside, and a negative duration does no harm.
  for (Case c : {Case{15s, 0s, 2s}, Case{25s, 0s, 3s}, Case{11s, 0s, std::nullopt}, Case{9500ms, 500ms, 0s},
                 Case{9500ms, 600ms, std::nullopt}, Case{12s, 0s, 2s}, Case{10s, 0s, std::nullopt},
                 Case{11900ms, 200ms, std::nullopt}, Case{5s, -1s, 0s}}) {
    EXPECT_EQ(pauses.offset(c.t, c.d), c.offset) << c.t.count() << "+" << c.d.count();
  }
  pauses.pause(30s);
  EXPECT_EQ(pauses.offset(29990ms, 20ms), std::nullopt);
  EXPECT_EQ(pauses.offset(30s, 0s), std::nullopt);
  EXPECT_EQ(pauses.offset(45s, 0s), std::nullopt);
  // The open pause does not count towards the offset yet.
  EXPECT_EQ(pauses.offset(29s, 1s), 3s);  // ends exactly where the pause starts
}

TEST(RecordingPauses, PauseAndResumeRules) {
  RecordingPauses pauses;
  pauses.resume(3s);  // nothing open
  EXPECT_TRUE(pauses.closed().empty());
  pauses.pause(5s);
  pauses.pause(6s);  // keeps the first start
  EXPECT_EQ(pauses.open(), 5s);
  pauses.resume(5s);  // not later than the start: dropped
  EXPECT_FALSE(pauses.open());
  EXPECT_TRUE(pauses.closed().empty());
  pauses.pause(7s);
  pauses.resume(8s);
  ASSERT_EQ(pauses.closed().size(), 1u);
  EXPECT_EQ(pauses.closed()[0], std::make_pair(PauseTime(7s), PauseTime(8s)));
}

}  // namespace
