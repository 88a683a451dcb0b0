#include "Platform/FreedMemory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/VirtualScheduler.h"

using namespace platform;

// At rest the freed memory goes back a quiet spell after the start, and again each time the spell has doubled, up to
// the longest; input starts the spell again, and input inside a spell pushes the release back.
TEST(FreedMemoryAtRest, ReleasesAfterAQuietSpellAndAsItDoublesUntilTheLongest) {
  VirtualScheduler clock;
  std::vector<double> at;  // seconds since the start of the test
  const auto start = clock.now();
  FreedMemoryAtRest atRest(clock, seconds(10), seconds(80),
                           [&] { at.push_back(double((clock.now() - start).count()) / 1e9); });

  clock.advance(seconds(9));
  EXPECT_TRUE(at.empty()) << "released before the quiet spell passed";
  clock.advance(seconds(3600));
  EXPECT_EQ(at, (std::vector<double>{10, 20, 40, 80})) << "an app left alone stops after the longest spell";

  // Input starts it all again, a full spell after the last input.
  at.clear();
  atRest.noteInput();  // at 3609
  clock.advance(seconds(8));
  atRest.noteInput();  // at 3617
  clock.advance(seconds(9));
  EXPECT_TRUE(at.empty()) << "input inside the spell did not push the release back";
  clock.advance(seconds(30));
  EXPECT_EQ(at, (std::vector<double>{3627, 3637})) << "the doubling counts from the last input";
  // Input between two releases starts from the first spell again.
  atRest.noteInput();  // at 3656
  clock.advance(seconds(3600));
  EXPECT_EQ(at, (std::vector<double>{3627, 3637, 3666, 3676, 3696, 3736}));
  EXPECT_EQ(atRest.releases(), 10);
}

// The real release, after a burst of small blocks freed on this thread and on a thread that ended, leaves the
// allocator working: what is allocated afterwards is usable and holds what was written to it.
TEST(FreedMemoryAtRest, TheAllocatorWorksOnAfterARelease) {
  auto burst = [] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 20'000; ++i) {
      blocks.push_back(std::make_unique<char[]>(512));
      blocks.back()[0] = char(i);
    }
  };
  burst();
  std::thread(burst).join();
  releaseFreedMemory();
  std::vector<std::unique_ptr<int[]>> after;
  for (int i = 0; i < 1'000; ++i) {
    after.push_back(std::make_unique<int[]>(256));
    after.back()[255] = i;
  }
  for (int i = 0; i < 1'000; ++i) EXPECT_EQ(after[std::size_t(i)][255], i);
}

// mimalloc's setting, when the program links it.
extern "C" long mi_option_get(int option) __attribute__((weak));

// The pages of a freed long buffer stay with the program for a quarter second (the next long parse on the thread
// takes them without a page fault each), and a release at rest still hands them back to the system.
TEST(FreedMemoryAtRest, AFreedLongBufferStaysAQuarterSecondAndAReleaseHandsItBack) {
  if (!mi_option_get) GTEST_SKIP() << "the program keeps the C library's allocator";
  if (std::getenv("MIMALLOC_DECOMMIT_DELAY")) GTEST_SKIP() << "the environment sets the delay";
  constexpr int kDecommitDelay = 15;  // mimalloc's mi_option_decommit_delay
  EXPECT_EQ(mi_option_get(kDecommitDelay), 250);

  auto residentBytes = [] {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
  };
  // A long parse's lists and strings, on a thread of their own (whose pages no other test's blocks share): sixteen
  // buffers of 4 MiB (the allocator hands larger ones back as they go).
  constexpr std::size_t kBuffer = std::size_t{4} << 20, kBuffers = 16, kBytes = kBuffer * kBuffers;
  long atStart = 0, beforeRelease = 0, afterRelease = 0;
  std::thread([&] {
    atStart = residentBytes();
    {
      std::vector<std::unique_ptr<char[]>> buffers;
      for (std::size_t i = 0; i < kBuffers; ++i) {
        buffers.push_back(std::make_unique<char[]>(kBuffer));
        std::memset(buffers.back().get(), 1, kBuffer);
      }
    }
    beforeRelease = residentBytes();
    // The app at rest releases again each time its quiet spell has doubled; the pages go back at the first release
    // after the delay has passed, at most a quarter second on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      releaseFreedMemory();
      afterRelease = residentBytes();
    } while (afterRelease >= beforeRelease - long(kBytes / 2) && std::chrono::steady_clock::now() < deadline);
  }).join();
  EXPECT_GT(beforeRelease, atStart + long(kBytes / 2)) << "the freed buffers went back at once";
  EXPECT_LT(afterRelease, beforeRelease - long(kBytes / 2)) << "the release kept the freed buffers";
}
