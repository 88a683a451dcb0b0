// Arguments that own something, passed to a coroutine inside a co_await expression, are released exactly once.

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <utility>

#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

// What a default-constructed argument holds: each test points it at a value whose owners it counts.
std::shared_ptr<int> defaultCarriedValue;

struct CarriedValue {
  // Declared so the type is no aggregate: GCC 12 destroys an aggregate temporary inside a co_await twice.
  CarriedValue() = default;
  explicit CarriedValue(std::shared_ptr<int> value) : held(std::move(value)) {}

  std::shared_ptr<int> held = defaultCarriedValue;
};

QCoro::Task<long> carry(CarriedValue carried = {}) { co_return carried.held.use_count(); }

QCoro::Task<long> awaitDefaulted() {
  long seen = co_await carry();
  co_return seen;
}

QCoro::Task<long> awaitBraced(std::shared_ptr<int> passed) {
  long seen = co_await carry(CarriedValue{passed});
  co_return seen;
}

TEST(CoroutineArguments, AnOwningArgumentIsReleasedOnceWhetherDefaultedOrBraced) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  auto value = std::make_shared<int>(7);
  defaultCarriedValue = value;

  // Inside: the test, the default and the argument (braced, also the awaiting coroutine's parameter).
  EXPECT_EQ(vs.run(awaitDefaulted()), 3);
  // Afterwards only the test and the default hold it: the argument did not release it a second time.
  ASSERT_EQ(value.use_count(), 2);

  EXPECT_EQ(vs.run(awaitBraced(value)), 4);
  ASSERT_EQ(value.use_count(), 2);

  defaultCarriedValue.reset();
  EXPECT_EQ(value.use_count(), 1);
}

}  // namespace
