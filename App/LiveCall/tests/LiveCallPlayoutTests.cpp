// The live call's playout: which frames it shortens and by how much, that a shortened voiced frame still sounds
// whole (no step, the same pitch), and that a stream played a backlog late comes back to its own time within seconds
// without losing a voiced sample that mattered.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "App/LiveCall/LiveCallPlayout.h"

using namespace orvek;

namespace {

constexpr int rate = 48000;
constexpr std::size_t frameSamples = 960;  // 20 ms
constexpr std::int64_t ms = 1'000'000;
constexpr double pi = 3.14159265358979323846;

// A voiced frame: a tone with two harmonics at `hz`, from sample `start` of the tone on.
std::vector<std::int16_t> voiced(double hz, std::size_t start = 0, double amplitude = 8000) {
  std::vector<std::int16_t> frame(frameSamples);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const double t = static_cast<double>(start + i) / rate;
    frame[i] = static_cast<std::int16_t>(amplitude * (std::sin(2 * pi * hz * t) + 0.5 * std::sin(4 * pi * hz * t)) / 1.5);
  }
  return frame;
}
std::vector<std::int16_t> quiet(std::int16_t amplitude = 20) {
  std::vector<std::int16_t> frame(frameSamples);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::int16_t>(i % 2 ? amplitude : -amplitude);
  return frame;
}
std::vector<std::int16_t> hiss() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-8000, 8000);
  std::vector<std::int16_t> frame(frameSamples);
  for (auto& s : frame) s = static_cast<std::int16_t>(sample(random));
  return frame;
}

TEST(LiveCallPlayout, ShortensOnlyFramesThatPlayLateAndOnlyWhatTheyCanSpare) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> frame;
    std::int64_t laterNs;
    std::size_t removed;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"a voiced frame on time", voiced(120), 0, 0, false},
      {"a quiet frame on time", quiet(), 0, 0, false},
      {"a quiet frame within the band", quiet(), 15 * ms, 0, false},
      {"a quiet frame far behind: left out", quiet(), 600 * ms, 0, true},
      {"a quiet frame a little over the band: what is over the floor", quiet(), 22 * ms, 17 * rate / 1000, false},
      {"digital silence far behind", std::vector<std::int16_t>(frameSamples, 0), 300 * ms, 0, true},
      {"a voiced frame far behind, right after a pause: played whole", voiced(120), 600 * ms, 0, false},
      {"a voiced frame within the band", voiced(120), 15 * ms, 0, false},
      {"a hiss far behind: nothing repeats, nothing taken", hiss(), 600 * ms, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveCallPlayout playout;
    auto frame = c.frame;
    const auto cut = playout.shrink(frame, c.laterNs);
    EXPECT_EQ(cut.dropped, c.dropped);
    if (c.dropped) {
      EXPECT_TRUE(frame.empty());
      continue;
    }
    // A period found by correlation may land a sample either side of the exact one.
    EXPECT_NEAR(static_cast<double>(cut.removed), static_cast<double>(c.removed), 1.0);
    EXPECT_EQ(frame.size(), c.frame.size() - cut.removed);
  }
}

TEST(LiveCallPlayout, CatchesUpAboveTheBandAndStopsAtItsFloor) {
  // Lateness of each frame in turn: nothing until it passes the band's top, then until it is down to the floor.
  struct Step {
    std::int64_t laterNs;
    bool shortened;
  };
  const std::vector<Step> steps = {{10 * ms, false}, {19 * ms, false}, {40 * ms, true},
                                   {12 * ms, true},  {6 * ms, true},   {5 * ms, false},
                                   {15 * ms, false}, {21 * ms, true}};
  LiveCallPlayout playout;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    auto frame = quiet();
    const auto cut = playout.shrink(frame, steps[i].laterNs);
    EXPECT_EQ(cut.removed > 0, steps[i].shortened);
  }
}

// Far behind, a word's fading end and the hush inside a word play whole: quiet frames are left out only after three
// in a row; voice right after a pause is not quickened.
TEST(LiveCallPlayout, LeavesOutOnlyAStretchOfQuietAndKeepsTheVoiceAfterAPauseWhole) {
  struct Step {
    std::vector<std::int16_t> frame;
    bool shortened;
  };
  const std::vector<Step> steps = {
      {voiced(120), false}, {quiet(), false}, {quiet(), false}, {quiet(), false},
      {quiet(), true},      {quiet(), true},  {voiced(120), false}, {quiet(), false},
  };
  LiveCallPlayout playout;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    auto frame = steps[i].frame;
    EXPECT_EQ(playout.shrink(frame, 600 * ms).removed > 0, steps[i].shortened);
  }
}

// A shortened voiced frame joins the frame before and after it with no step larger than the tone's own, and still
// has the tone's pitch.
TEST(LiveCallPlayout, AShortenedVoicedFrameHasNoStepAndKeepsItsPitch) {
  for (const double hz : {110.0, 150.0, 230.0, 380.0}) {
    SCOPED_TRACE(std::to_string(hz) + " Hz");
    auto frame = voiced(hz);
    const auto before = frame;
    const std::size_t removed = LiveCallPlayout::removePeriod(frame, 120, 480, 0.7);
    ASSERT_GT(removed, 0u);
    EXPECT_NEAR(static_cast<double>(removed), std::round(rate / hz) * std::floor(120 * hz / rate + 1), 2.0)
        << "a whole number of periods";
    EXPECT_EQ(frame.front(), before.front()) << "starts where the frame started";
    EXPECT_EQ(frame.back(), before.back()) << "ends where the frame ended";
    // The largest step between neighbouring samples of the tone itself, and of the shortened frame.
    auto largestStep = [](const std::vector<std::int16_t>& x) {
      int step = 0;
      for (std::size_t i = 1; i < x.size(); ++i) step = std::max(step, std::abs(x[i] - x[i - 1]));
      return step;
    };
    EXPECT_LE(largestStep(frame), largestStep(before) * 1.1 + 8);
  }
}

// Voice that goes on with no pause while far behind: after three seconds, one loud voiced frame in three loses one
// pitch period, and a faint one none.
TEST(LiveCallPlayout, QuickensOnlyVoiceThatGoesOnWithoutAPause) {
  struct Case {
    const char* what;
    double hz;
    double amplitude;
    std::size_t period;  // what a quickened frame loses
  };
  for (const Case c : {Case{"120 Hz", 120, 8000, 400}, Case{"200 Hz", 200, 8000, 240}, Case{"380 Hz", 380, 8000, 126},
                       Case{"faint", 120, 300, 0}}) {
    SCOPED_TRACE(c.what);
    LiveCallPlayout playout;
    std::size_t position = 0;
    int shortened = 0;
    for (int n = 0; n < 50 * 6; ++n) {
      auto frame = voiced(c.hz, position, c.amplitude);
      position += frameSamples;
      const auto cut = playout.shrink(frame, 600 * ms);
      if (n < 150) {
        EXPECT_EQ(cut.removed, 0u) << "frame " << n << ", within the first three seconds";
      } else if (cut.removed > 0) {
        ++shortened;
        EXPECT_NEAR(static_cast<double>(cut.removed), static_cast<double>(c.period), 1.0);
      }
    }
    if (c.period == 0) {
      EXPECT_EQ(shortened, 0);
    } else {
      EXPECT_NEAR(shortened, 50, 2) << "one frame in three of the last three seconds";
    }
  }
}

// A stream of speech (2.4 s voiced, 0.4 s quiet, over and over, or voice with no pause at all) played a backlog late:
// it comes back to within 20 ms of its own time through its pauses, or, with none, by quickening the voice down to
// a tenth of a second, which the next pause takes back; what was taken out of voiced frames is never more than one
// period in three frames.
TEST(LiveCallPlayout, ABacklogIsPlayedDownThroughThePausesOrByQuickeningTheVoice) {
  struct Case {
    double backlogSeconds;
    double quietAtSeconds;  // where the pause begins in each 2.8 s turn; none when negative
    double byS;             // caught up by then
  };
  for (const Case c : {Case{0.3, 2.4, 3.0}, Case{0.3, 0.2, 1.0}, Case{0.6, 2.4, 6.0}, Case{1.0, 1.0, 9.0},
                       Case{0.6, -1, 12.0}}) {
    SCOPED_TRACE("backlog " + std::to_string(c.backlogSeconds) + " s, pause at " + std::to_string(c.quietAtSeconds));
    LiveCallPlayout playout;
    auto later = static_cast<std::int64_t>(c.backlogSeconds * 1e9);
    // Voice with no pause is quickened down to a small lateness, which the next pause would take back.
    const std::int64_t caughtUp = c.quietAtSeconds < 0 ? 100 * ms : 20 * ms;
    double caughtUpAt = -1;
    std::size_t tonePosition = 0;
    int shortenedVoiced = 0;
    int voicedFrames = 0;
    for (int n = 0; n < 50 * 12; ++n) {
      const double t = n * 0.02;
      const double inTurn = std::fmod(t, 2.8);
      const bool speaking = c.quietAtSeconds < 0 || inTurn < c.quietAtSeconds || inTurn >= c.quietAtSeconds + 0.4;
      auto frame = speaking ? voiced(140, tonePosition) : quiet();
      tonePosition += frameSamples;
      const auto cut = playout.shrink(frame, later);
      if (speaking) {
        EXPECT_LE(cut.removed, static_cast<std::size_t>(rate / 140 + 1));
        ++voicedFrames;
        shortenedVoiced += cut.removed > 0;
      }
      later -= static_cast<std::int64_t>(cut.removed) * 1'000'000'000 / rate;
      if (caughtUpAt < 0 && later <= caughtUp) caughtUpAt = t;
    }
    EXPECT_GE(caughtUpAt, 0) << "still " << later / ms << " ms late";
    EXPECT_LE(caughtUpAt, c.byS);
    EXPECT_LE(shortenedVoiced * 3, voicedFrames + 2) << "no more than one voiced frame in three is shortened";
    EXPECT_GE(later, 0);
    EXPECT_LE(later, caughtUp);
  }
}

}  // namespace
