/*
 * Hammers a lock-guarded value and a build-once static from several threads, then checks the
 * results after joining, so a lost update or a second build shows up as a wrong count.
 */
#include "Platform/Locked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

TEST(LockedValue, ConcurrentReadModifyWritesAreNotLost) {
  LockedValue<std::vector<int>> value;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // push_back reads and rewrites the vector's bookkeeping, so the whole call has to sit inside
      // withLock; 4 threads with 1000 pushes must leave exactly 4000 elements.
      for (int i = 0; i < 1000; ++i) value.withLock([&](std::vector<int>& v) { v.push_back(i); });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(value.withLock([](const std::vector<int>& v) { return v.size(); }), 4000u);
}

TEST(LockedValue, GetSetAndExchange) {
  LockedValue<std::string> value("a");
  EXPECT_EQ(value.get(), "a");
  value.set("b");
  EXPECT_EQ(value.exchange("c"), "b");
  EXPECT_EQ(value.get(), "c");
  const LockedValue<int> constant(3);
  EXPECT_EQ(constant.withLock([](const int& v) { return v * 2; }), 6);
}

std::atomic<int> g_builds{0};

const std::string& table() {
  return oneTimeStatic([] {
    ++g_builds;
    return std::string("table");
  });
}

const std::string& otherTable() {
  return oneTimeStatic([] { return std::string("table"); });
}

TEST(OneTimeStatic, BuildsOnceAcrossThreadsAndCallSites) {
  std::vector<std::thread> threads;
  std::vector<const std::string*> seen(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it; seen already has 8 slots, so
    // the threads write separate elements without a lock.
    threads.emplace_back([&, t] { seen[t] = &table(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_builds.load(), 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  // Each call site (each lambda type) has its own value.
  EXPECT_NE(&otherTable(), &table());
}

}  // namespace
