/*
 * Drives AsyncChannel from both ends: values go in through yield() on the channel or on a
 * Producer, and coroutines take them out with next() until the end, an error or a cancellation
 * stops them. The fixture installs a VirtualScheduler, so a reader waiting on the main thread goes
 * on only when a test pumps or runs it. Termination handlers are followed alongside, since
 * finishing, cancelling or dropping the channel must run them once, with the right reason.
 */
#include "Platform/AsyncChannel.h"

#include <gtest/gtest.h>

#include <QtCore/QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

struct Drained {
  std::vector<int> values;
  std::string ending;  // "end", "error:<what>" or "cancelled"
};

// Reads until next() gives an empty optional, and turns errors into text so that a test can
// compare plain results. A QCoro task starts at once, so the call itself already reads up to the
// first next() that has to wait. The channel is held by reference and must outlive the task.
QCoro::Task<Drained> drain(AsyncChannel<int>& channel, std::optional<CancellationToken> token = std::nullopt) {
  Drained d;
  try {
    for (;;) {
      auto v = token ? co_await channel.next(*token) : co_await channel.next();
      if (!v) break;
      d.values.push_back(*v);
    }
    d.ending = "end";
  } catch (const CancellationError&) {
    d.ending = "cancelled";
  } catch (const std::exception& e) {
    d.ending = std::string("error:") + e.what();
  }
  co_return d;
}

class AsyncChannelTest : public ::testing::Test {
 protected:
  VirtualScheduler vs;
  // Declared after vs, so it is destroyed first and the scheduler is still alive when its
  // installation ends.
  ScopedScheduler installed{vs};
};

TEST_F(AsyncChannelTest, DeliversInOrderThenEndsAfterTheBufferedValues) {
  AsyncChannel<int> channel;
  auto producer = channel.producer();
  std::vector<ChannelTermination> terminations;
  producer.setOnTermination([&](ChannelTermination t) { terminations.push_back(t); });
  EXPECT_TRUE(producer.yield(1));
  auto task = drain(channel);  // takes 1 at once, then waits
  // The reader waits by now but cannot resume until vs runs. So 2, 3 and the finish all arrive
  // before it goes on, and it must still see them in that order.
  EXPECT_TRUE(producer.yield(2));
  EXPECT_TRUE(producer.yield(3));
  producer.finish();
  // The handler has run inside finish(), although the reader has not yet taken 2 and 3.
  EXPECT_EQ(terminations, std::vector<ChannelTermination>{ChannelTermination::finished});
  EXPECT_FALSE(producer.yield(4));
  EXPECT_TRUE(producer.isTerminated());
  auto d = vs.run(std::move(task));
  EXPECT_EQ(d.values, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(d.ending, "end");
  EXPECT_EQ(terminations.size(), 1u);
}

TEST_F(AsyncChannelTest, FinishWithErrorIsRethrownOnceAfterTheValues) {
  AsyncChannel<int> channel;
  channel.yield(7);
  channel.finish(std::make_exception_ptr(std::runtime_error("stream broke")));
  // The first finish wins: a later one without an error must not wipe the stored error.
  channel.finish();  // later finishes do nothing
  auto d = vs.run(drain(channel));
  EXPECT_EQ(d.values, std::vector<int>{7});
  EXPECT_EQ(d.ending, "error:stream broke");
  // Reading past the error gives the end.
  auto again = vs.run(drain(channel));
  EXPECT_EQ(again.ending, "end");
}

TEST_F(AsyncChannelTest, DroppingTheConsumerRunsTheTerminationHandlerAndStopsProducers) {
  std::vector<ChannelTermination> terminations;
  // Outlives the channel made in the block below, so the checks after the block use a producer
  // whose channel is gone.
  AsyncChannel<int>::Producer producer;
  {
    AsyncChannel<int> channel;
    producer = channel.producer();
    producer.setOnTermination([&](ChannelTermination t) { terminations.push_back(t); });
    producer.yield(1);
    EXPECT_FALSE(producer.isTerminated());
  }
  EXPECT_EQ(terminations, std::vector<ChannelTermination>{ChannelTermination::cancelled});
  EXPECT_TRUE(producer.isTerminated());
  EXPECT_FALSE(producer.yield(2));
  producer.finish();  // no second run of the handler
  EXPECT_EQ(terminations.size(), 1u);
  // A handler set after termination runs at once with the reason.
  ChannelTermination late = ChannelTermination::finished;
  producer.setOnTermination([&](ChannelTermination t) { late = t; });
  EXPECT_EQ(late, ChannelTermination::cancelled);
}

TEST_F(AsyncChannelTest, CancellingTheConsumersTokenWhileWaitingThrowsAndTerminates) {
  AsyncChannel<int> channel;
  std::vector<ChannelTermination> terminations;
  channel.setOnTermination([&](ChannelTermination t) { terminations.push_back(t); });
  CancellationToken token;
  auto task = drain(channel, token);
  channel.yield(5);
  // Lets the reader take 5 and wait again, so the cancel below meets a read in progress.
  vs.pump();
  token.cancel();
  // The handler runs inside cancel(), before the reader has resumed with its exception.
  EXPECT_EQ(terminations, std::vector<ChannelTermination>{ChannelTermination::cancelled});
  auto d = vs.run(std::move(task));
  EXPECT_EQ(d.values, std::vector<int>{5});
  EXPECT_EQ(d.ending, "cancelled");
  EXPECT_FALSE(channel.yield(6));
}

TEST_F(AsyncChannelTest, AlreadyCancelledTokenThrowsWithoutWaiting) {
  AsyncChannel<int> channel;
  channel.yield(1);
  CancellationToken token;
  token.cancel();
  // The token comes before the buffer: the 1 is ready to be read, yet it is not delivered.
  auto d = vs.run(drain(channel, token));
  EXPECT_TRUE(d.values.empty());
  EXPECT_EQ(d.ending, "cancelled");
}

TEST_F(AsyncChannelTest, ConsumerCancelDropsBufferedValues) {
  AsyncChannel<int> channel;
  channel.yield(1);
  channel.yield(2);
  // Unlike finish(), this throws away what is buffered. The reader then gets the plain end;
  // "cancelled" comes only from a cancelled token.
  channel.cancel();
  auto d = vs.run(drain(channel));
  EXPECT_TRUE(d.values.empty());
  EXPECT_EQ(d.ending, "end");
}

TEST_F(AsyncChannelTest, ConsumerCancelWakesAWaitingReadWithTheEnd) {
  AsyncChannel<int> channel;
  int terminations = 0;
  channel.setOnTermination([&](ChannelTermination) { ++terminations; });
  auto task = drain(channel);
  vs.runUntilIdle();
  EXPECT_FALSE(task.isReady());
  channel.cancel();
  auto d = vs.run(std::move(task));
  EXPECT_EQ(d.ending, "end");
  EXPECT_EQ(terminations, 1);
}

TEST_F(AsyncChannelTest, ProducersOnOtherThreadsResumeTheConsumerOnItsOwnThread) {
  AsyncChannel<int> channel;
  auto producer = channel.producer();
  QThread* const mainThread = QThread::currentThread();
  std::vector<QThread*> resumedOn;
  // The channel and the vector are parameters, not captures: parameters are kept in the coroutine
  // frame, while captures live in the lambda object.
  auto consumer = [](AsyncChannel<int>& ch, std::vector<QThread*>* threads) -> QCoro::Task<int> {
    int sum = 0;
    while (auto v = co_await ch.next()) {
      threads->push_back(QThread::currentThread());
      sum += *v;
    }
    co_return sum;
  };
  auto task = consumer(channel, &resumedOn);
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread gets its own copy of the producer, and all the copies feed the same channel.
    threads.emplace_back([producer] {
      for (int i = 1; i <= kPerThread; ++i) producer.yield(i);
    });
  }
  // The main thread blocks here without running its queue, so the reader takes nothing until
  // vs.run() below.
  for (auto& t : threads) t.join();
  producer.finish();
  // One thread yields 1 to 500, which adds up to 125250, so four give 501000. A lost or doubled
  // value would change the sum.
  EXPECT_EQ(vs.run(std::move(task)), 4 * (kPerThread * (kPerThread + 1) / 2));
  ASSERT_EQ(resumedOn.size(), 4u * kPerThread);
  for (QThread* t : resumedOn) ASSERT_EQ(t, mainThread);
}

TEST_F(AsyncChannelTest, ConsumerOnASerialExecutorKeepsItsThread) {
  SerialExecutor executor("consumer");
  AsyncChannel<std::string> channel;
  auto producer = channel.producer();
  // The executor's thread writes got and allOnExecutor without a lock. The test reads them only
  // after it has seen this flag, which is set last.
  std::atomic<bool> done{false};
  std::vector<std::string> got;
  bool allOnExecutor = true;
  auto handle = TaskHandle<>::startOn(executor, [&]() -> QCoro::Task<> {
    while (auto v = co_await channel.next()) {
      got.push_back(*v);
      allOnExecutor = allOnExecutor && executor.isCurrent();
    }
    done = true;
  });
  producer.yield("a");
  producer.yield("b");
  producer.finish();
  ASSERT_TRUE(vs.runUntil([&] { return done.load(); }));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(allOnExecutor);
}

TEST_F(AsyncChannelTest, ConsumerStoppingCancelsTheProducerThroughTheTerminationHandler) {
  SerialExecutor producerExecutor("producer");
  std::atomic<int> produced{0};
  std::vector<int> got;
  std::optional<ChannelTermination> reason;
  {
    AsyncChannel<int> channel;
    auto producer = channel.producer();
    // A producer task that yields one value per virtual second until it is cancelled.
    auto task = TaskHandle<>::startOn(producerExecutor, [producer, &produced](CancellationToken t) -> QCoro::Task<> {
      for (int i = 1;; ++i) {
        // A false yield() means the channel has terminated, so the loop ends here even if the
        // token was not seen first.
        if (!producer.yield(i)) co_return;
        ++produced;
        co_await platform::sleep(seconds(1), t);
      }
    });
    // The way back from the consumer to the producer: when the channel terminates, the task is
    // cancelled, so a producer asleep between two values does not have to wait for its next
    // yield() to find out.
    producer.setOnTermination([task, &reason](ChannelTermination why) {
      reason = why;
      task.cancel();
    });
    auto reader = [&]() -> QCoro::Task<> {
      for (int i = 0; i < 3; ++i) {
        auto v = co_await channel.next();
        got.push_back(*v);
      }
    };
    auto r = reader();
    while (!r.isReady()) {
      // The producer runs on its own thread in real time. The virtual clock may move only once its
      // sleep has set a timer, or there would be nothing to advance to.
      vs.runUntil([&] { return r.isReady() || vs.nextDeadline().has_value(); });
      if (!r.isReady()) vs.advanceToNextTimer();
    }
    EXPECT_FALSE(task.isCancelled());
    // The channel goes out of scope here: the consumer has stopped.
    auto waiter = [](TaskHandle<> h) -> QCoro::Task<bool> {
      try {
        co_await h;
        co_return false;
      } catch (const CancellationError&) {
        co_return true;
      }
    };
    // The termination handler runs inside this call, which is why the task is already cancelled on
    // the next line.
    channel.cancel();
    EXPECT_TRUE(task.isCancelled());
    // Awaiting the task makes sure its body has ended, and by the cancellation rather than by a
    // normal return.
    EXPECT_TRUE(vs.run(waiter(task)));
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(reason, ChannelTermination::cancelled);
  EXPECT_EQ(produced.load(), 3);
  // The cancelled sleep took its timer with it.
  EXPECT_EQ(vs.pendingTimerCount(), 0u);
}

TEST_F(AsyncChannelTest, FinishWithErrorReportsAFinishedTermination) {
  AsyncChannel<int> channel;
  std::vector<ChannelTermination> reasons;
  channel.setOnTermination([&](ChannelTermination t) { reasons.push_back(t); });
  channel.finish(std::make_exception_ptr(std::runtime_error("closed")));
  // The reason tells which side ended the channel, not whether it went well: an error from the
  // producer still counts as finished.
  EXPECT_EQ(reasons, std::vector<ChannelTermination>{ChannelTermination::finished});
  channel.cancel();  // the consumer stopping afterwards does not run it again
  EXPECT_EQ(reasons.size(), 1u);
}

TEST_F(AsyncChannelTest, CarriesMoveOnlyValues) {
  // A unique_ptr cannot be copied, so this compiles only if values are moved all the way from
  // yield() to the reader.
  AsyncChannel<std::unique_ptr<std::string>> channel;
  channel.yield(std::make_unique<std::string>("chunk"));
  channel.finish();
  auto read = [&]() -> QCoro::Task<std::string> {
    std::string all;
    while (auto v = co_await channel.next()) all += **v;
    co_return all;
  };
  EXPECT_EQ(vs.run(read()), "chunk");
}

TEST_F(AsyncChannelTest, TwoConcurrentReadersIsACallerError) {
  AsyncChannel<int> channel;
  auto first = drain(channel);
  // The first reader is already waiting, so this one's next() throws and drain() keeps the message
  // as its ending. The first reader is not disturbed and still gets its end below.
  auto second = drain(channel);
  auto d = vs.run(std::move(second));
  EXPECT_NE(d.ending.find("another next() is already waiting"), std::string::npos) << d.ending;
  channel.finish();
  EXPECT_EQ(vs.run(std::move(first)).ending, "end");
}

}  // namespace
