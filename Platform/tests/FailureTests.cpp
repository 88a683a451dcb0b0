/*
 * Checks the log lines and results of failedWith, softAssert and fatalError. A LogCapture collects
 * lines during its lifetime, so a fresh one per case sees that case alone. A failed softAssert
 * logs and returns false when NDEBUG is set and ends the program otherwise, so the build decides
 * which of its two tests exists.
 */
#include "Platform/Failure.h"
#include "Platform/Logging.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

namespace {

// It has no description to log, so its type name, namespace included, appears instead.
struct Unnamed {};

const Logger& cacheLog() {
  static const Logger log("failure-tests");
  return log;
}

}  // namespace

TEST(CaughtFailureLogTest, NamesTheOperationAndTheErrorAndAnswersTheFallback) {
  struct Case {
    std::function<void()> thrower;
    std::string expected;
  };
  const std::vector<Case> cases{
      {[] { throw std::runtime_error("disk I/O error"); }, "fetchRows failed: disk I/O error"},
      {[] { throw 42; }, "fetchRows failed: int"},
      {[] { throw Unnamed{}; }, "fetchRows failed: (anonymous namespace)::Unnamed"},
      // Messages pass the log's redaction like every other line.
      {[] { throw std::runtime_error("401 for Bearer abc.def"); }, "fetchRows failed: 401 for Bearer <redacted>"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // Starting from 7 proves that the empty answer came from failedWith.
    std::optional<int> answer = 7;
    try {
      c.thrower();
    } catch (...) {
      // The exception is not passed in, so this call belongs inside the catch block. The last
      // argument is handed back as the answer.
      answer = failedWith(cacheLog(), "fetchRows", std::optional<int>{});
    }
    EXPECT_EQ(answer, std::nullopt);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << c.expected;
    EXPECT_EQ(lines[0].category, "failure-tests");
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_EQ(lines[0].message, c.expected);
  }
}

TEST(SoftAssertTest, AHoldingConditionSaysNothing) {
  LogCapture capture;
  EXPECT_TRUE(softAssert(true, "never shown"));
  EXPECT_TRUE(capture.lines().empty());
}

#ifdef NDEBUG
TEST(SoftAssertTest, AFailedConditionIsLoggedAndTheProgramGoesOn) {
  LogCapture capture;
  EXPECT_FALSE(softAssert(false, "rows out of order"));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].category, "assert");
  EXPECT_EQ(lines[0].level, LogLevel::Fault);
  // Finding the text at position 0 makes this a prefix check; the place follows in parentheses.
  EXPECT_EQ(lines[0].message.rfind("rows out of order (", 0), 0u) << lines[0].message;
  EXPECT_NE(lines[0].message.find("FailureTests.cpp:"), std::string::npos) << lines[0].message;
}
#else
TEST(SoftAssertDeathTest, AFailedConditionStopsTheProgramWithItsMessageAndPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(softAssert(false, "rows out of order"), "rows out of order \\(.*FailureTests\\.cpp:[0-9]+\\)");
}
#endif

// EXPECT_DEATH matches standard error, so the message must get there even while a capture is
// active.
TEST(SoftAssertDeathTest, FatalErrorStopsEveryBuildEvenWhileLinesAreCaptured) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LogCapture capture;
        fatalError("state cannot go on");
      },
      "state cannot go on");
}
