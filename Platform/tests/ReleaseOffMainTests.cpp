#include "Platform/ReleaseOffMain.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>

#include <atomic>
#include <memory>
#include <thread>

using namespace platform;

namespace {

struct FreedWhere {
  std::atomic<int> freed{0};
  std::atomic<bool> onMain{false};
};

std::shared_ptr<const int> watchedValue(FreedWhere& where, std::thread::id mainThread) {
  return std::shared_ptr<const int>(new int(7), [&where, mainThread](const int* p) {
    where.onMain = where.onMain || std::this_thread::get_id() == mainThread;
    delete p;
    ++where.freed;
  });
}

// The values dropped in one turn stay alive through that turn (the turn pays nothing for them), then all go on a pool
// thread; a value that someone else still holds lives on with them.
TEST(ReleaseOffMain, FreesAfterTheTurnOnAPoolThreadAndKeepsWhatOthersHold) {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  const auto mainThread = std::this_thread::get_id();
  FreedWhere where;
  auto kept = watchedValue(where, mainThread);
  std::weak_ptr<const int> first, second;
  {
    auto a = watchedValue(where, mainThread);
    auto b = watchedValue(where, mainThread);
    first = a;
    second = b;
    releaseOffMain(std::move(a));
    releaseOffMain(std::move(b));
    releaseOffMain(kept);
    releaseOffMain(nullptr);
  }
  EXPECT_FALSE(first.expired());
  EXPECT_FALSE(second.expired());
  EXPECT_EQ(where.freed.load(), 0);

  QCoreApplication::processEvents();
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(where.freed.load(), 2);
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(second.expired());
  EXPECT_FALSE(where.onMain.load());
  EXPECT_EQ(*kept, 7);

  // Handed from another thread, a value goes to the pool at once.
  auto other = watchedValue(where, mainThread);
  std::thread([value = std::move(other)]() mutable { releaseOffMain(std::move(value)); }).join();
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(where.freed.load(), 3);
  EXPECT_FALSE(where.onMain.load());
}

}  // namespace
