// Thread names in the kernel's 15 bytes: long names shortened word by word, and read back from /proc.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "Platform/SerialExecutor.h"
#include "Platform/ThreadName.h"

namespace {

std::uint64_t currentTid() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

TEST(ThreadName, LongNamesAreShortenedWordByWord) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"settings", "settings"},
      {"stall-inspector", "stall-inspector"},  // exactly 15
      {"auth-token-store", "auth-toke-store"},
      {"conversation-model-background", "conv-mode-backg"},
      {"dev.orvek.app.live-call.path", "live-call.path"},
      {"dev.orvek.korrin.sampler", "korrin.sampler"},
      {"a-b-c-d-e-f-g-h-i-j-k", "a-b-c-d-e-f-g-h"},  // words too short to shorten: cut, no separator at the end
      {"transcriptjumpsandmore", "transcriptjumps"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::shortThreadName(c.name), c.shown) << c.name;
    EXPECT_LE(platform::shortThreadName(c.name).size(), platform::kThreadNameLimit) << c.name;
  }
}

TEST(ThreadName, ANamedThreadReadsBackAndAGoneOneReadsEmpty) {
  std::string seen;
  std::uint64_t tid = 0;
  std::thread([&] {
    platform::nameCurrentThread("conversation-model-background");
    tid = currentTid();
    seen = platform::threadNameOf(tid);
  }).join();
  EXPECT_EQ(seen, "conv-mode-backg");
  // The joined thread's entry leaves the process's task list a moment after the join returns (the kernel wakes the
  // joiner as the thread exits, before it reaps it); a new thread may also take its id later. What is checked is
  // what a reader gets once the thread is gone: no name, and no error.
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::filesystem::exists(task) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(std::filesystem::exists(task)) << "the joined thread is still in the task list";
  EXPECT_EQ(platform::threadNameOf(tid), "");
  EXPECT_EQ(platform::threadNameOf(0), "");
}

TEST(ThreadName, ASerialExecutorsThreadCarriesItsName) {
  platform::SerialExecutor executor("conversation-usage-report");
  std::promise<std::uint64_t> ran;
  executor.dispatch([&] { ran.set_value(currentTid()); });
  const std::uint64_t tid = ran.get_future().get();
  ASSERT_NE(tid, 0u);
  EXPECT_EQ(platform::threadNameOf(tid), platform::shortThreadName("conversation-usage-report"));
  EXPECT_EQ(platform::threadNameOf(tid).size(), platform::kThreadNameLimit);
}

}  // namespace
