// The frame-pointer walk over a fake memory, and real samples of this process's threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "KorrinKit/Symbolicator.h"
#include "KorrinKit/ThreadWalker.h"
#include "Platform/ThreadName.h"

using namespace KorrinKit;

namespace {

// Frame records at chosen addresses: address → {next frame pointer, return address}.
struct FakeStack {
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> records;
  static bool read(void* context, std::uint64_t address, std::uint64_t out[2]) {
    auto* self = static_cast<FakeStack*>(context);
    auto found = self->records.find(address);
    if (found == self->records.end()) return false;
    out[0] = found->second.first;
    out[1] = found->second.second;
    return true;
  }
  std::vector<std::uint64_t> walk(std::uint64_t pc, std::uint64_t fp) {
    std::uint64_t frames[kMaxStackFrames];
    const int n = walkFramePointers(pc, fp, &FakeStack::read, this, frames);
    return {frames, frames + n};
  }
};

TEST(ThreadWalker, FramePointerRules) {
  FakeStack s;
  s.records = {{0x1000, {0x1010, 0xa1}}, {0x1010, {0x1020, 0xa2}}, {0x1020, {0, 0xa3}}};
  EXPECT_EQ(s.walk(0x50, 0x1000), (std::vector<std::uint64_t>{0x50, 0xa1, 0xa2, 0xa3}));
  EXPECT_EQ(s.walk(0, 0x1000), (std::vector<std::uint64_t>{0xa1, 0xa2, 0xa3}));
  EXPECT_EQ(s.walk(0x50, 0), (std::vector<std::uint64_t>{0x50}));
  EXPECT_TRUE(s.walk(0, 0).empty());
  EXPECT_EQ(s.walk(0x50, 0x1004), (std::vector<std::uint64_t>{0x50}));  // misaligned: not even read

  s.records = {{0x1000, {0x1008 + 3, 0xa1}}};  // the next pointer is odd: the walk ends after this entry
  EXPECT_EQ(s.walk(0x50, 0x1000), (std::vector<std::uint64_t>{0x50, 0xa1}));
  s.records = {{0x2000, {0x1000, 0xa1}}, {0x1000, {0x3000, 0xa2}}};  // shrinking: ends after the first entry
  EXPECT_EQ(s.walk(0x50, 0x2000), (std::vector<std::uint64_t>{0x50, 0xa1}));
  s.records = {{0x1000, {0x1000 + 0x10000008, 0xa1}}, {0x1000 + 0x10000008, {0, 0xa2}}};  // a jump over 256 MiB
  EXPECT_EQ(s.walk(0x50, 0x1000), (std::vector<std::uint64_t>{0x50, 0xa1}));
  s.records = {{0x1000, {0x1010, 0xa1}}, {0x1010, {0x1020, 0}}};  // a zero return address is not recorded
  EXPECT_EQ(s.walk(0x50, 0x1000), (std::vector<std::uint64_t>{0x50, 0xa1}));
  s.records = {{0x1000, {0x1010, 0xa1}}};  // unreadable next frame
  EXPECT_EQ(s.walk(0x50, 0x1000), (std::vector<std::uint64_t>{0x50, 0xa1}));

  s.records.clear();
  for (std::uint64_t i = 0; i < 300; ++i) s.records[0x1000 + i * 16] = {0x1000 + (i + 1) * 16, 0xb00 + i};
  auto deep = s.walk(0x50, 0x1000);
  ASSERT_EQ(deep.size(), 128u);  // the program counter and the 127 innermost return addresses
  EXPECT_EQ(deep[127], 0xb00u + 126);
}

std::atomic<bool> keepSpinning{true};

[[gnu::noinline]]
int korrinTestInnermost(int n) {
  volatile int x = n;
  while (keepSpinning.load(std::memory_order_relaxed)) x = x + 1;
  return x;
}
[[gnu::noinline]]
int korrinTestMiddle(int n) { return korrinTestInnermost(n + 1) + 1; }
[[gnu::noinline]]
int korrinTestOuter(int n) { return korrinTestMiddle(n + 1) + 1; }

TEST(ThreadWalker, SamplesOtherThreadsWithTheirCallers) {
  keepSpinning = true;
  std::atomic<std::uint64_t> busyID{0};
  std::thread busy([&] {
    busyID = currentThreadID();
    korrinTestOuter(0);
  });
  // A thread that blocks the signal is skipped; the others are still sampled.
  std::atomic<bool> blockerReady{false}, blockerDone{false};
  std::thread blocker([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    blockerReady = true;
    while (!blockerDone) std::this_thread::yield();
  });
  // The threads are let go and joined however the test ends, so a failed check cannot leave them running.
  struct Release {
    std::atomic<bool>& done;
    std::thread& busy;
    std::thread& blocker;
    ~Release() {
      keepSpinning = false;
      done = true;
      busy.join();
      blocker.join();
    }
  } release{blockerDone, busy, blocker};
  while (!busyID || !blockerReady) std::this_thread::yield();

  std::vector<RawThreadStack> records(128);
  Symbolicator symbols;
  bool seen = false;
  // A thread that has not answered within its tick is left out of it, which on a loaded machine can be every thread
  // of a tick: ticks are taken until one has shown the busy thread's stack (the deadline only ends a test that fails).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    // Each tick waits out the blocker.
    const int filled = sampleThreadStacks(records.data(), 128, 0.05);
    ASSERT_GE(filled, 0) << "the thread list could not be read";
    for (int i = 0; i < filled; ++i) {
      EXPECT_NE(records[i].threadID, currentThreadID()) << "the sampling thread never samples itself";
      if (records[i].threadID != busyID) continue;
      std::vector<std::string> names;
      for (int f = 0; f < records[i].frameCount; ++f) names.push_back(symbols.frame(records[i].frames[f]).symbol);
      auto at = [&](const char* name) {
        return std::find_if(names.begin(), names.end(), [&](const std::string& s) { return s.find(name) != std::string::npos; }) -
               names.begin();
      };
      const auto inner = at("korrinTestInnermost"), middle = at("korrinTestMiddle"), outer = at("korrinTestOuter");
      if (inner < static_cast<long>(names.size()) && middle < static_cast<long>(names.size()) &&
          outer < static_cast<long>(names.size())) {
        EXPECT_LT(inner, middle);
        EXPECT_LT(middle, outer);
        seen = true;
      }
    }
  }
  EXPECT_TRUE(seen) << "the busy thread's stack never showed its three functions";
}

// A thread's record carries the name the thread had when it answered: one that ends just after its answer, before
// anyone could look its name up, is still named, and a rename after the tick does not change what the tick saw.
TEST(ThreadWalker, ARecordKeepsTheNameItsThreadAnsweredWith) {
  std::atomic<std::uint64_t> id{0};
  std::atomic<bool> sampled{false};
  std::thread named([&] {
    platform::nameCurrentThread("answered-as");
    id = currentThreadID();
    while (!sampled) {
    }
    platform::nameCurrentThread("renamed-later");
  });
  while (id == 0) std::this_thread::yield();
  std::vector<RawThreadStack> records(128);
  const RawThreadStack* mine = nullptr;
  // A tick can miss a thread on a loaded machine: ticks are taken until one has its answer (the deadline only ends
  // a test that fails).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!mine && std::chrono::steady_clock::now() < deadline) {
    const int filled = sampleThreadStacks(records.data(), 128, 0.05);
    ASSERT_GE(filled, 0);
    for (int i = 0; i < filled && !mine; ++i) {
      if (records[i].threadID == id) mine = &records[i];
    }
  }
  sampled = true;
  named.join();
  ASSERT_NE(mine, nullptr) << "the thread never answered";
  EXPECT_STREQ(mine->name, "answered-as");
}

TEST(ThreadWalker, TakesAtMostTheRecordsItIsGiven) {
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 200; ++i) {
    threads.emplace_back([&] {
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  std::vector<RawThreadStack> records(128);
  // A long wait, so that no thread of the 200 misses its answer on a busy machine; the tick still returns as soon
  // as the 128 it asked have answered.
  EXPECT_EQ(sampleThreadStacks(records.data(), 128, 30.0), 128);
  EXPECT_EQ(sampleThreadStacks(records.data(), 0), 0);
  done = true;
  for (auto& t : threads) t.join();
}

// The claim that keeps a late answer out of every slot, driven the way a round and its handlers drive it.
TEST(ThreadWalker, ALateAnswerLandsInNoSlot) {
  auto slots = std::make_unique<StackSlots>();
  int first[4];
  ASSERT_EQ(slots->reserve(4, first), 4);
  std::uint64_t tickets[4];
  for (int i = 0; i < 4; ++i) tickets[i] = slots->arm(1, first[i]);

  RawThreadStack* answered = slots->claim(tickets[0]);
  ASSERT_NE(answered, nullptr);
  answered->frameCount = 1;
  answered->frames[0] = 0xa1;
  EXPECT_EQ(slots->finish(tickets[0]), 1u);
  EXPECT_EQ(slots->claim(tickets[0]), nullptr) << "one answer per ticket";
  RawThreadStack* walking = slots->claim(tickets[1]);  // claimed, and still walking when the round ends
  ASSERT_NE(walking, nullptr);

  EXPECT_EQ(slots->settle(1, first[0]), StackSlots::Outcome::answered);
  EXPECT_EQ(slots->stack(first[0]).frames[0], 0xa1u);
  EXPECT_EQ(slots->settle(1, first[1]), StackSlots::Outcome::walking);
  EXPECT_EQ(slots->settle(1, first[2]), StackSlots::Outcome::unanswered);
  EXPECT_EQ(slots->settle(1, first[3]), StackSlots::Outcome::unanswered);
  EXPECT_TRUE(slots->owed(1, first[2]));
  EXPECT_FALSE(slots->owed(2, first[2]));

  // The next round takes every slot but the one a handler still walks in and the two owed a late answer.
  int next[StackSlots::kCount];
  int taken = slots->reserve(StackSlots::kCount, next);
  EXPECT_EQ(taken, StackSlots::kCount - 3);
  for (int held : {first[1], first[2], first[3]}) EXPECT_EQ(std::count(next, next + taken, held), 0);
  for (int i = 0; i < taken; ++i) slots->arm(2, next[i]);
  // An owed slot armed again takes its pending signal's answer for the later round, once.
  ASSERT_TRUE(slots->rearm(1, first[3], 2));
  EXPECT_FALSE(slots->rearm(1, first[3], 2));
  RawThreadStack* pending = slots->claim(tickets[3]);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->frameCount, 0);
  EXPECT_EQ(slots->finish(tickets[3]), 2u);
  EXPECT_EQ(slots->settle(1, first[3]), StackSlots::Outcome::answered);
  ASSERT_TRUE(slots->rearm(1, first[2], 2));  // this one's answer does not come in time
  EXPECT_EQ(slots->settle(1, first[2]), StackSlots::Outcome::unanswered);
  // The owed late answer comes: it claims nothing, and frees its slot.
  EXPECT_EQ(slots->claim(tickets[2]), nullptr);
  EXPECT_FALSE(slots->owed(1, first[2]));
  walking->frameCount = 1;
  walking->frames[0] = 0xbad;
  EXPECT_EQ(slots->finish(tickets[1]), 0u) << "an answer finished after its round ended does not count";
  EXPECT_FALSE(slots->rearm(1, first[2], 3)) << "the late answer came meanwhile";

  // A round after those: the freed slots are armed for other threads, and the first round's tickets still claim
  // nothing in them; the slots wait for their own round's answers.
  for (int i = 0; i < taken; ++i) slots->settle(2, next[i]);
  for (int i = 0; i < taken; ++i) slots->forget(2, next[i]);
  taken = slots->reserve(StackSlots::kCount, next);
  EXPECT_EQ(taken, StackSlots::kCount);
  std::uint64_t again[3] = {};
  for (int i = 0; i < taken; ++i) {
    const std::uint64_t ticket = slots->arm(3, next[i]);
    for (int k = 1; k < 4; ++k) {
      if (next[i] == first[k]) again[k - 1] = ticket;
    }
  }
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(slots->claim(tickets[k]), nullptr) << "slot " << first[k];
    ASSERT_NE(slots->claim(again[k - 1]), nullptr);
    EXPECT_EQ(slots->finish(again[k - 1]), 3u);
    EXPECT_EQ(slots->settle(3, first[k]), StackSlots::Outcome::answered);
  }
}

// A thread that blocks the signal is left out of every tick, and every tick still ends; it is sent no second signal
// while the first is still pending, that one is dropped as a late answer when the thread unblocks, and from then
// on the thread is sampled like any other.
TEST(ThreadWalker, AThreadBlockingTheSignalIsSkippedAndItsLateAnswerIsDropped) {
  keepSpinning = true;
  const int signal = stackSampleSignal();
  ASSERT_NE(signal, 0);
  std::atomic<std::uint64_t> blockerID{0};
  std::atomic<int> step{0};  // 1: count the pending signals; 2: unblock
  std::atomic<int> pending{-1};
  std::atomic<bool> unblocked{false};
  std::thread blocker([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    blockerID = currentThreadID();
    while (step < 1) std::this_thread::yield();
    // Take the queued stack signals off, count them, and queue them again as they were.
    sigset_t stackSignal;
    sigemptyset(&stackSignal);
    sigaddset(&stackSignal, signal);
    std::vector<siginfo_t> queued;
    siginfo_t info;
    const timespec now{0, 0};
    while (sigtimedwait(&stackSignal, &info, &now) == signal) queued.push_back(info);
    for (siginfo_t& again : queued) {
      ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), static_cast<pid_t>(currentThreadID()), signal, &again);
    }
    pending = static_cast<int>(queued.size());
    while (step < 2) std::this_thread::yield();
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);  // the pending signal's handler runs before this returns
    unblocked = true;
    korrinTestOuter(0);
  });
  while (!blockerID) std::this_thread::yield();

  std::vector<RawThreadStack> records(128);
  for (int tick = 0; tick < 20; ++tick) {
    const int filled = sampleThreadStacks(records.data(), 128);
    ASSERT_GE(filled, 0);
    for (int i = 0; i < filled; ++i) EXPECT_NE(records[i].threadID, blockerID.load());
  }
  step = 1;
  while (pending < 0) std::this_thread::yield();
  EXPECT_EQ(pending, 1) << "one signal pending, however many ticks have passed";

  const std::uint64_t lateBefore = lateStackAnswers();
  step = 2;
  while (!unblocked) std::this_thread::yield();
  EXPECT_GE(lateStackAnswers() - lateBefore, 1u);

  Symbolicator symbols;
  bool seen = false;
  // Ticks until one has the thread's answer (a loaded machine may leave it out of some; the deadline only ends a
  // test that fails).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    const int filled = sampleThreadStacks(records.data(), 128, 0.2);
    int times = 0;
    for (int i = 0; i < filled; ++i) {
      if (records[i].threadID != blockerID) continue;
      ++times;
      for (int f = 0; f < records[i].frameCount; ++f) {
        seen = seen || symbols.frame(records[i].frames[f]).symbol.find("korrinTestOuter") != std::string::npos;
      }
    }
    EXPECT_LE(times, 1);
  }
  EXPECT_TRUE(seen) << "once unblocked, the thread answers with its own stack";
  keepSpinning = false;
  blocker.join();
}

}  // namespace
