/*
 * Checks three policies that bound what terminal output costs: how much is buffered, which rows
 * are redrawn and how often a title is published. The limiter and planner are exercised with
 * tables of independent cases. The throttle keeps state between calls, so its tests are ordered
 * sequences in which each expected result depends on the earlier submits, takes and resets. Time
 * is passed in as explicit instants, so nothing sleeps.
 */
#include <gtest/gtest.h>

#include <string>

#include "App/TerminalCore/TerminalOutputBufferLimiter.h"
#include "App/TerminalCore/TerminalRedrawPlanner.h"
#include "App/TerminalCore/TerminalTitleThrottle.h"

using namespace orvek;

namespace {

// Cycles through ten consecutive characters, so a tail cut at the wrong offset shows up as a
// mismatch, which a run of one character would hide.
std::string digits(std::size_t n, char first = '0') {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(first + i % 10));
  return out;
}

}  // namespace

TEST(TerminalOutputBufferLimiter, Table) {
  struct Case {
    const char* name;
    std::string buffer, chunk, marker;
    int maxBytes;
    std::string expected;
    TerminalOutputBufferTrimResult result;
  };
  const std::string b90 = digits(90);
  const std::string c30 = digits(30, 'a');
  const std::string m20(20, '!');
  const std::string longChunk = std::string(50, 'n').append("tail");
  const std::string all = b90 + c30;
  // Dropped bytes count old buffer and chunk together, less the tail that is kept. In "marker and
  // tail", 90 + 30 = 120 bytes meet a cap of 100; the 20-byte marker leaves room for 80, so 40 are
  // dropped. A marker that would leave no room for output is omitted, and a cap of zero or less
  // keeps nothing.
  const Case cases[] = {
      {"under the cap", "abc", "de", "M", 10, "abcde", {0, false}},
      {"exactly the cap", "abcde", "fghij", "M", 10, "abcdefghij", {0, false}},
      {"marker longer than the cap", "abcdefgh", "ijkl", std::string(12, 'M'), 10, "cdefghijkl", {2, false}},
      {"marker as long as the cap", "abcdefgh", "ijkl", std::string(10, 'M'), 10, "cdefghijkl", {2, false}},
      {"marker and tail", b90, c30, m20, 100, m20 + all.substr(all.size() - 80), {40, true}},
      {"chunk alone overflows", "old", longChunk, "[M]", 10, "[M]nnntail", {50, true}},
      {"no marker", "abcdefgh", "ijkl", "", 10, "cdefghijkl", {2, false}},
      {"cap of zero", "12345", "1234567", "M", 0, "", {12, false}},
      {"negative cap", "12345", "", "M", -1, "", {5, false}},
  };
  for (const auto& c : cases) {
    std::string buffer = c.buffer;
    const auto result = TerminalOutputBufferLimiter::append(c.chunk, buffer, c.maxBytes, c.marker);
    EXPECT_EQ(buffer, c.expected) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    // Once a marker goes in, marker and tail must fill the cap exactly, so no more output is lost
    // than necessary.
    if (c.result.markerInserted) {
      EXPECT_EQ(buffer.size(), static_cast<std::size_t>(c.maxBytes)) << c.name;
    }
  }
}

TEST(TerminalOutputBufferLimiter, AnEarlierMarkerIsDroppedFirstAndTheDefaultsAreTheSessionCap) {
  const std::string& marker = TerminalOutputBufferLimiter::dropMarker();
  EXPECT_EQ(marker, "\r\n[Orvek: output rate limit \xe2\x80\x94 bytes dropped]\r\n");
  EXPECT_EQ(TerminalOutputBufferLimiter::kDefaultMaxBytes, 4 * 1024 * 1024);

  std::string buffer;
  const int cap = 64;
  auto first = TerminalOutputBufferLimiter::append(std::string(100, 'a'), buffer, cap, marker);
  EXPECT_TRUE(first.markerInserted);
  auto second = TerminalOutputBufferLimiter::append(std::string(cap, 'b'), buffer, cap, marker);
  EXPECT_TRUE(second.markerInserted);
  // The first append left the marker plus a tail of "a" filling all 64 bytes. Adding 64 more makes
  // 128, of which only cap - marker.size() bytes of "b" survive, so the loss is 64 plus the
  // marker's length.
  EXPECT_EQ(second.bytesDropped, cap + static_cast<int>(marker.size()));  // the old marker counts as output now
  EXPECT_EQ(buffer, marker + std::string(cap - marker.size(), 'b'));
}

TEST(TerminalRedrawPlanner, Plans) {
  using D = TerminalDirtyState;
  struct Case {
    const char* name;
    D dirty;
    int rows;
    std::vector<int> dirtyRows;
    std::optional<int> previousCursor, cursor;
    bool force;
    TerminalRedrawPlan expected;
  };
  const std::vector<int> every4{0, 1, 2, 3};
  // Partial plans merge the dirty rows with the old and new cursor rows, then sort, remove
  // duplicates and discard rows outside the screen: {5, 2, 2, 99} with cursors 3 and 4 gives {2,
  // 3, 4, 5}. When the merged set covers every row, as {0, 1, 3} plus cursor 2 does on four rows,
  // the plan is promoted to full.
  const Case cases[] = {
      {"no rows even when forced", D::full, 0, {1}, 0, 0, true, {false, {}}},
      {"negative rows", D::partial, -3, {1}, std::nullopt, std::nullopt, false, {false, {}}},
      {"forced", D::clean, 4, {}, std::nullopt, std::nullopt, true, {true, every4}},
      {"full", D::full, 4, {}, std::nullopt, std::nullopt, false, {true, every4}},
      {"clean ignores the cursor", D::clean, 4, {1}, 0, 3, false, {false, {}}},
      {"partial with cursor moves", D::partial, 24, {5, 2, 2, 99}, 3, 4, false, {false, {2, 3, 4, 5}}},
      {"partial out of range rows", D::partial, 24, {-1, 24}, -5, 30, false, {false, {}}},
      {"partial hidden cursors", D::partial, 24, {7}, std::nullopt, std::nullopt, false, {false, {7}}},
      {"partial covering every row", D::partial, 4, {0, 1, 3}, 2, std::nullopt, false, {true, every4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalRedrawPlanner::plan(c.dirty, c.rows, c.dirtyRows, c.previousCursor, c.cursor, c.force),
              c.expected)
        << c.name;
  }
}

TEST(TerminalRedrawPlanner, RepaintDecisions) {
  using R = TerminalRepaintDecision;
  struct Case {
    const char* name;
    std::int64_t from, to;
    bool force;
    std::vector<int> dirtyRows;
    bool resized;
    R expected;
  };
  // Row lists are usable only when the snapshot advances by exactly one; a skipped or older one
  // needs a full repaint. An equal snapshot takes precedence even over force and resize. The last
  // case must not treat INT64_MAX to INT64_MIN as a step of one, and computing INT64_MAX + 1 would
  // be signed overflow.
  const Case cases[] = {
      {"same snapshot even forced", 7, 7, true, {1}, true, R::nothing()},
      {"skipped snapshot", 7, 9, false, {1}, false, R::full()},
      {"older snapshot", 7, 6, false, {1}, false, R::full()},
      {"forced", 7, 8, true, {1}, false, R::full()},
      {"resized", 7, 8, false, {1}, true, R::full()},
      {"next without rows", 7, 8, false, {}, false, R::nothing()},
      {"next with rows", 7, 8, false, {2, 5}, false, R::repaintRows({2, 5})},
      {"counter at its top", INT64_MAX, INT64_MIN, false, {1}, false, R::full()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalRedrawPlanner::repaintDecision(c.from, c.to, c.force, c.dirtyRows, c.resized), c.expected)
        << c.name;
  }
}

TEST(TerminalTitleThrottle, DecisionsOnTheVirtualClock) {
  using Decision = TerminalTitleThrottle::Decision;
  const auto t0 = platform::ContinuousInstant::fromNanoseconds(5'000'000'000);
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  TerminalTitleThrottle throttle(std::chrono::milliseconds(250));

  EXPECT_EQ(throttle.submit("a", at(0)), Decision::publish("a"));
  // The deadline is the last publish plus the interval, 0 + 250, not the submit time plus the
  // interval.
  EXPECT_EQ(throttle.submit("b", at(100)), Decision::schedule(at(250)));
  EXPECT_EQ(throttle.submit("c", at(200)), Decision::wait());
  // The timer armed for "b" delivers "c", because a later submit replaces the pending title
  // without arming a second timer.
  EXPECT_EQ(throttle.takePending(at(250)), std::optional<TerminalTitleThrottle::Title>("c"));
  EXPECT_FALSE(throttle.armed);
  EXPECT_EQ(throttle.lastPublished, at(250));
  // A timer that fires with nothing pending leaves the last publish alone.
  EXPECT_EQ(throttle.takePending(at(300)), std::nullopt);
  EXPECT_EQ(throttle.lastPublished, at(250));
  EXPECT_EQ(throttle.submit("d", at(600)), Decision::publish("d"));

  // A cleared title is a title like any other: it waits, and is published as none.
  EXPECT_EQ(throttle.submit(std::nullopt, at(700)), Decision::schedule(at(850)));
  // Title is itself optional, so the outer value is engaged here and the inner one empty. A plain
  // std::nullopt would mean that nothing was pending.
  EXPECT_EQ(throttle.takePending(at(850)), std::optional<TerminalTitleThrottle::Title>(std::in_place, std::nullopt));

  // reset drops the pending title without publishing and disarms.
  EXPECT_EQ(throttle.submit("e", at(900)), Decision::schedule(at(1100)));
  throttle.reset();
  EXPECT_FALSE(throttle.armed);
  EXPECT_FALSE(throttle.pending);
  EXPECT_EQ(throttle.lastPublished, at(850));
  // The interval still runs from the publish at 850, so reset does not allow an early title.
  // Getting a schedule instead of a wait shows that the timer was really disarmed.
  EXPECT_EQ(throttle.submit("f", at(1000)), Decision::schedule(at(1100)));
}

TEST(TerminalTitleThrottle, AFloodShowsAtMostFiveTitlesASecondAndTheLastOneInTheEnd) {
  const auto t0 = platform::ContinuousInstant::fromNanoseconds(0);
  TerminalTitleThrottle throttle(std::chrono::milliseconds(250));
  std::vector<TerminalTitleThrottle::Title> shown;
  std::optional<platform::ContinuousInstant> timer;
  for (int ms = 0; ms < 1000; ms += 10) {
    const auto now = t0 + std::chrono::milliseconds(ms);
    // The due timer runs before this tick's submit, so at 250 ms it publishes "t240" and "t250"
    // then arms the next deadline at 500.
    if (timer && *timer <= now) {
      if (auto title = throttle.takePending(*timer)) shown.push_back(*title);
      timer.reset();
    }
    const auto decision = throttle.submit("t" + std::to_string(ms), now);
    if (decision.kind == TerminalTitleThrottle::Decision::Kind::publish) shown.push_back(decision.title);
    if (decision.kind == TerminalTitleThrottle::Decision::Kind::schedule) timer = decision.callbackAt;
  }
  // The last deadline, 1000 ms, lies beyond the loop's final tick at 990, so the timer must still
  // be set and is fired by hand.
  ASSERT_TRUE(timer);
  if (auto title = throttle.takePending(*timer)) shown.push_back(*title);
  // Publishes fall at 0, 250, 500, 750 and 1000 ms, giving t0, t240, t490, t740 and t990.
  EXPECT_LE(shown.size(), 5u);
  EXPECT_EQ(shown.back(), "t990");
}
