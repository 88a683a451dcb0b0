// A thread's time slice: asked for by the thread itself, passed to the threads it starts, given back, and no other
// thread's changed; a thread that runs as background work takes the default slice and keeps its nice value.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "Platform/TimeSlice.h"

namespace {

std::uint64_t currentTid() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

constexpr auto kShort = static_cast<std::uint64_t>(std::chrono::nanoseconds(platform::kShortTimeSlice).count());

TEST(TimeSlice, AShortSliceIsTheThreadsOwnPassesToThreadsItStartsAndIsGivenBack) {
  const std::uint64_t before = platform::timeSliceOf();
  if (before == 0) GTEST_SKIP() << "this kernel reports no time slice";
  ASSERT_NE(before, kShort);
  const std::uint64_t self = currentTid();
  bool asked = false;
  std::uint64_t own = 0, started = 0, startedAfter = 0, given = 0, mine = 0;
  std::thread([&] {
    asked = platform::askForShortTimeSlice();
    own = platform::timeSliceOf();
    mine = platform::timeSliceOf(self);  // the thread that started this one keeps its slice
    std::thread([&] { started = platform::timeSliceOf(); }).join();
    EXPECT_TRUE(platform::useDefaultTimeSlice());
    given = platform::timeSliceOf();
    std::thread([&] { startedAfter = platform::timeSliceOf(); }).join();
  }).join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(own, kShort);
  EXPECT_EQ(mine, before);
  EXPECT_EQ(started, kShort);
  EXPECT_EQ(given, before);
  EXPECT_EQ(startedAfter, before);
  EXPECT_EQ(platform::timeSliceOf(), before);
}

TEST(TimeSlice, BackgroundWorkTakesTheDefaultSliceKeepsItsNiceValueAndChangesNoOtherThreadAndIsLeftAgain) {
  const std::uint64_t usual = platform::timeSliceOf();
  if (usual == 0) GTEST_SKIP() << "this kernel reports no time slice";
  const std::uint64_t self = currentTid();
  bool asked = false, background = false, started = false, mine = true, left = false, stillBackground = true;
  int niceBefore = 0, niceAfter = 0, niceLeft = 0;
  std::uint64_t slice = 0, sliceLeft = 0;
  std::thread([&] {
    ASSERT_TRUE(platform::askForShortTimeSlice());
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()), 3), 0);  // raising one's own is allowed
    niceBefore = ::getpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()));
    asked = platform::runAsBackgroundWork();
    background = platform::isBackgroundWork();
    slice = platform::timeSliceOf();
    niceAfter = ::getpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()));
    mine = platform::isBackgroundWork(self);
    std::thread([&] { started = platform::isBackgroundWork(); }).join();
    left = platform::runAsUsualWork();
    stillBackground = platform::isBackgroundWork();
    sliceLeft = platform::timeSliceOf();
    niceLeft = ::getpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()));
  }).join();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(background);
  EXPECT_EQ(slice, usual);
  EXPECT_EQ(niceBefore, 3);
  EXPECT_EQ(niceAfter, 3);
  EXPECT_TRUE(started);  // passed on, as the slice is
  EXPECT_FALSE(mine);
  EXPECT_FALSE(platform::isBackgroundWork());
  // And left again: the usual policy, the default slice, the same nice value.
  EXPECT_TRUE(left);
  EXPECT_FALSE(stillBackground);
  EXPECT_EQ(sliceLeft, usual);
  EXPECT_EQ(niceLeft, 3);
}

}  // namespace
