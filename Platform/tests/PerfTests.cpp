/*
 * Checks how Perf times plain and async bodies, logs slow ones to the "perf" category, sums them
 * up as text and reports signposts. The fixture installs a VirtualScheduler, so a body takes time
 * only by calling vs.advance and the expected milliseconds are exact without waiting. Totals
 * gather in the shared Perf::Stats, which is reset around each test so that no counts leak between
 * them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Platform/Perf.h"
#include "Platform/Logging.h"
#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

struct PerfFixture : ::testing::Test {
  platform::VirtualScheduler vs;
  // Declared after vs, which it refers to: members are built in order and destroyed in reverse, so
  // the scheduler outlives its installation.
  platform::ScopedScheduler installed{vs};
  platform::LogCapture capture;
  void SetUp() override { Perf::Stats::shared().reset(); }
  void TearDown() override { Perf::Stats::shared().reset(); }
};

}  // namespace

TEST_F(PerfFixture, RecordsEveryIntervalAndLogsSlowOnes) {
  const int value = Perf::measure("fast.step", [&] {
    // 4.99 ms is just under the 5 ms threshold, so the interval is counted but not logged.
    vs.advance(0.00499);
    return 7;
  });
  EXPECT_EQ(value, 7);
  Perf::measure("slow.step", [&] { vs.advance(0.0127); });
  const auto totals = Perf::Stats::shared().totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals.at("fast.step").count, 1);
  // Milliseconds are cut, not rounded: 12.7 ms reads as 12ms.
  EXPECT_EQ(capture.messages("perf"), (std::vector<std::string>{"slow.step 12ms"}));

  // Exactly the threshold is logged.
  Perf::measure("edge", [&] { vs.advance(0.005); });
  EXPECT_EQ(capture.messages("perf").back(), "edge 5ms");
}

TEST_F(PerfFixture, DetailIsBuiltOnlyForSlowIntervals) {
  int built = 0;
  // The closure in the middle builds the detail and the last one is the timed body; no time passes
  // here, so the detail is never asked for.
  Perf::measure("d.fast", [&] { ++built; return std::string("n=1"); }, [] {});
  EXPECT_EQ(built, 0);
  Perf::measure("d.slow", [&] { ++built; return std::string("n=42"); }, [&] { vs.advance(0.02); });
  EXPECT_EQ(built, 1);
  EXPECT_EQ(capture.messages("perf"), (std::vector<std::string>{"d.slow 20ms n=42"}));

  // A detail closure that fails costs the line its detail, nothing more.
  Perf::measure("d.bad", []() -> std::string { throw std::runtime_error("no detail"); }, [&] { vs.advance(0.01); });
  EXPECT_EQ(capture.messages("perf").back(), "d.bad 10ms");
  EXPECT_EQ(Perf::Stats::shared().totals().at("d.bad").count, 1);
}

TEST_F(PerfFixture, ThrowingBodiesAreRecordedAndRethrown) {
  EXPECT_THROW(Perf::measure("boom", [&]() -> int {
                 // Time passes before the throw, so the log line below shows that the interval is
                 // closed on the way out of a failing body too.
                 vs.advance(0.01);
                 throw std::runtime_error("x");
               }),
               std::runtime_error);
  EXPECT_EQ(Perf::Stats::shared().totals().at("boom").count, 1);
  EXPECT_EQ(capture.messages("perf"), (std::vector<std::string>{"boom 10ms"}));

  // An async body that fails leaves no trace. (The error is caught inside a coroutine: waiting synchronously on a
  // task that ends in an exception does not return in this QCoro version.)
  auto failing = []() -> QCoro::Task<bool> {
    try {
      co_await Perf::measureAsync<int>("async.fail", []() -> QCoro::Task<int> {
        throw std::runtime_error("y");
        // Never reached, but it makes the lambda a coroutine, so the exception is held in the task
        // and comes out at the co_await.
        co_return 1;
      });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(QCoro::waitFor(failing()));
  EXPECT_FALSE(Perf::Stats::shared().totals().contains("async.fail"));
  auto ok = Perf::measureAsync<int>("async.ok", []() -> QCoro::Task<int> { co_return 5; });
  EXPECT_EQ(QCoro::waitFor(std::move(ok)), 5);
  EXPECT_EQ(Perf::Stats::shared().totals().at("async.ok").count, 1);
}

TEST_F(PerfFixture, SummaryText) {
  EXPECT_EQ(Perf::dump(), "hangs: count=0 total=0ms max=0ms");
  // Durations go in as seconds and come out as milliseconds, so 0.5 gives 500ms.
  Perf::Stats::shared().record("small", 0.5);
  Perf::Stats::shared().record("big", 2.0);
  Perf::Stats::shared().record("one", 0.0024);
  const std::string label50(50, 'L');
  Perf::Stats::shared().record(label50, 0.001);
  const std::string text = Perf::Stats::shared().snapshotAndReset();
  // Lines run from the largest total to the smallest, not in the order recorded. Names are padded
  // to 44 characters ("big" plus 41 spaces); the 50-character label is not cut and pushes its
  // columns right. For 0.0024 the total shows 2ms, but the average keeps one decimal, 2.4ms.
  const std::string expected =
      "hangs: count=0 total=0ms max=0ms\n"
      "big" + std::string(41, ' ') + " count=1     total=  2000ms avg=2000.0ms max= 2000ms\n"
      "small" + std::string(39, ' ') + " count=1     total=   500ms avg=500.0ms max=  500ms\n"
      "one" + std::string(41, ' ') + " count=1     total=     2ms avg=  2.4ms max=    2ms\n" +
      label50 + " count=1     total=     1ms avg=  1.0ms max=    1ms";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(Perf::Stats::shared().snapshotAndReset(), "hangs: count=0 total=0ms max=0ms");

  Perf::Stats::shared().recordHang(0.25);
  Perf::Stats::shared().recordHang(0.75);
  EXPECT_EQ(Perf::Stats::shared().snapshot(), "hangs: count=2 total=1000ms max=750ms");
}

namespace {
// The handler is a plain function that cannot capture a local, so the events gather in this
// global, which the test clears first.
std::vector<std::string> gSignposts;
void recordSignpost(const Perf::SignpostEvent& e) {
  gSignposts.push_back(std::string(e.type == Perf::SignpostEvent::Type::begin ? "begin " : "end ") + std::string(e.name));
}
}  // namespace

TEST_F(PerfFixture, SignpostIntervalsWrapTheBody) {
  gSignposts.clear();
  Perf::setSignpostHandler(&recordSignpost);
  Perf::measure("outer", [&] { Perf::measure("inner", [] { return std::string("n=1"); }, [] {}); });
  EXPECT_THROW(Perf::measure("fails", []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  // Removing the handler keeps "quiet" out of the list and stops later tests from adding to it.
  Perf::setSignpostHandler(nullptr);
  Perf::measure("quiet", [] {});
  EXPECT_EQ(gSignposts, (std::vector<std::string>{"begin outer", "begin inner", "end inner", "end outer", "begin fails",
                                                  "end fails"}));
}
