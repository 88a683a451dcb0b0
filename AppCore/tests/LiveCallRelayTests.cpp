// The live call relay against a fake link on the virtual clock: batching behind a POST in flight, retries and their
// give-up, a session that is gone, the instruction stream's reconnects and the order of a stop.

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppCore/LiveCallRelay.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;
using platform::seconds;

namespace {

// The one failure that `isTransportFailure` accepts, and so the one the relay retries. Its text
// reappears in the expected log lines.
struct NetworkDown : std::runtime_error {
  NetworkDown() : std::runtime_error("The network connection was lost.") {}
};

// Records every call the relay makes and answers from what the test has set. Streams stay open
// until the test finishes them through the saved producers.
struct FakeLink : LiveCallLink {
  std::vector<std::optional<std::int64_t>> opened;
  // Same order as `opened`: `streams[i]` feeds the stream requested with `opened[i]`.
  std::vector<platform::AsyncChannel<LiveInstructionRecord>::Producer> streams;
  std::vector<std::vector<std::string>> posts;
  std::vector<std::exception_ptr> failures;  // one per POST, front first; empty means success
  bool failForever = false;
  // Must be set whenever `failForever` is, because rethrowing a null exception pointer is
  // undefined. It takes priority over `failures`.
  std::exception_ptr foreverFailure;
  double postSeconds = 0;
  int ends = 0;
  // Not owned; the harness points it at its own list so that link and host calls share one order.
  std::vector<std::string>* journal = nullptr;

  platform::AsyncChannel<LiveInstructionRecord> instructions(std::optional<std::int64_t> after) override {
    opened.push_back(after);
    platform::AsyncChannel<LiveInstructionRecord> channel;
    streams.push_back(channel.producer());
    return channel;
  }
  QCoro::Task<void> postEvents(std::vector<std::string> events) override {
    // Recorded before the sleep, so a POST still in flight is already counted.
    posts.push_back(events);
    if (postSeconds > 0) co_await platform::sleep(seconds(postSeconds));
    if (failForever) std::rethrow_exception(foreverFailure);
    if (!failures.empty()) {
      // Taken off the list before it is thrown, so the next POST meets the next entry. With the
      // list used up, POSTs succeed.
      auto failure = failures.front();
      failures.erase(failures.begin());
      if (failure) std::rethrow_exception(failure);
    }
  }
  QCoro::Task<void> end() override {
    ++ends;
    if (journal) journal->push_back("end");
    co_return;
  }
  bool isTransportFailure(const std::exception_ptr& error) const override {
    // Rethrowing is how the type behind an exception pointer is found. A plain `runtime_error` is
    // not a `NetworkDown`, so it lands in the last branch.
    try {
      std::rethrow_exception(error);
    } catch (const NetworkDown&) {
      return true;
    } catch (...) {
      return false;
    }
  }
};

// Wires a relay to the fake link and to a host that notes each callback. Member order matters:
// `installed` refers to `vs`, so the scheduler has to be built first and destroyed after it.
struct RelayHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::vector<std::string> logs;
  std::vector<std::string> journal;  // end and endCall in order
  std::vector<std::string> sent;
  std::vector<std::optional<std::string>> errors;
  std::vector<bool> handingOff;
  std::vector<std::string> ended;
  std::vector<double> pauses;
  std::vector<bool> activeAtEnd;
  bool sendFails = false;
  std::shared_ptr<LiveCallRelay> relay;

  RelayHarness() {
    link->journal = &journal;
    // The callbacks capture `this`, so the harness must stay at the same address while the relay
    // holds them.
    LiveCallRelay::Host host;
    host.send = [this](const std::string& bytes) {
      if (sendFails) throw std::runtime_error("Live session is not connected");
      sent.push_back(bytes);
    };
    host.setError = [this](std::optional<std::string> message) { errors.push_back(std::move(message)); };
    host.setHandingOff = [this](bool flag) { handingOff.push_back(flag); };
    host.endCall = [this](const std::string& message) {
      ended.push_back(message);
      // Sampled inside the callback, since checking afterwards could not show whether the relay
      // had stopped before or after the call was ended.
      activeAtEnd.push_back(relay->isActive());
      journal.push_back("endCall " + message);
    };
    host.log = [this](const std::string& line) { logs.push_back(line); };
    host.pause = [this](platform::Duration d) -> QCoro::Task<void> {
      // Noted before suspending, so a pause that is cut short by a stop is still listed.
      pauses.push_back(platform::toSeconds(d));
      co_await platform::sleep(d);
    };
    relay = LiveCallRelay::create(link, std::move(host));
  }
  // The final run lets coroutines that are still waiting finish while the link, the lists and the
  // scheduler exist; their callbacks write into members of this object.
  ~RelayHarness() {
    relay->stop();
    relay.reset();
    vs.runUntilIdle();
  }
  // Matches the start of a line, so `events POST failed:` does not count the `events POST failed,
  // retrying:` lines.
  int countLogs(std::string_view prefix) const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const auto& l) { return l.starts_with(prefix); }));
  }
  static LiveInstructionRecord record(std::int64_t id, LiveInstruction instruction) { return {id, std::move(instruction)}; }
};

const std::string delta1 = R"({"type":"session.input_transcript.delta","delta":"a"})";
const std::string delta2 = R"({"type":"session.output_transcript.delta","delta":"b"})";
const std::string delta3 = R"({"type":"session.delegation.created","delegation":{"id":"d"}})";

TEST(LiveCallRelay, BatchesEventsQueuedBehindAPostInFlight) {
  RelayHarness h;
  h.link->postSeconds = 1;
  // The first event is posted at once and occupies the link for one virtual second, which makes
  // the later ones queue. Forwarding it does not end the call.
  h.relay->forward(R"({"type":"session.closed"})");
  h.vs.runUntilIdle();
  ASSERT_EQ(h.link->posts.size(), 1U);
  EXPECT_TRUE(h.relay->isPosting());
  // None of these is relayed; any that slipped through would show up in the second batch.
  for (const auto& ignored : {std::string(R"({"type":"session.started"})"), std::string(R"({"type":"error"})"),
                              std::string("not json"), std::string(R"({"type":"response.done"})")}) {
    h.relay->forward(ignored);
  }
  h.relay->forward(delta1);
  h.relay->forward(delta2);
  h.relay->forward(delta3);
  h.vs.advance(0.5);
  EXPECT_EQ(h.link->posts.size(), 1U);
  // The first POST ends at 1 s and the three waiting events leave together, in order. The second
  // ends at 2 s with nothing queued, so posting stops.
  h.vs.advance(0.5);
  ASSERT_EQ(h.link->posts.size(), 2U);
  EXPECT_EQ(h.link->posts[1], (std::vector<std::string>{delta1, delta2, delta3}));
  h.vs.advance(1);
  EXPECT_EQ(h.link->posts.size(), 2U);
  EXPECT_FALSE(h.relay->isPosting());
  EXPECT_TRUE(h.ended.empty());
}

TEST(LiveCallRelay, TransportFailuresAreTriedTwelveTimesOverThirtyTwoAndAHalfSeconds) {
  RelayHarness h;
  h.link->failForever = true;
  h.link->foreverFailure = std::make_exception_ptr(NetworkDown());
  h.relay->forward(delta1);
  h.vs.advance(60);
  EXPECT_EQ(h.link->posts.size(), 12U);
  // Pause n lasts 0.5 n seconds, capped at 5. The first ten add up to 27.5 and the eleventh brings
  // 32.5. The twelfth failure has no pause after it: the relay gives up, which explains 11 retry
  // lines against 12 POSTs.
  EXPECT_EQ(h.pauses, (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5}));
  EXPECT_DOUBLE_EQ(std::accumulate(h.pauses.begin(), h.pauses.end(), 0.0), 32.5);
  EXPECT_EQ(h.countLogs("events POST failed, retrying: The network connection was lost."), 11);
  EXPECT_EQ(h.countLogs("events POST gave up: The network connection was lost."), 1);
  EXPECT_EQ(h.ended, (std::vector<std::string>{"Lost the call's connection to Drevan."}));
  EXPECT_FALSE(h.relay->isActive());
  EXPECT_EQ(h.link->ends, 1);
}

TEST(LiveCallRelay, FailuresOtherThanTheNetworkEndTheCallAtOnce) {
  struct Case {
    std::exception_ptr failure;
    std::string logLine;
    std::string endText;
  };
  // A missing call ends with the fixed text, any other failure with its own message. Neither is a
  // transport failure, so there is no second attempt.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(LiveCallNotFound()), "events POST: call not found",
       "Lost the call's connection to Drevan."},
      {std::make_exception_ptr(std::runtime_error("HTTP 500")), "events POST failed: HTTP 500", "HTTP 500"},
  };
  for (const auto& c : cases) {
    RelayHarness h;
    h.link->failures = {c.failure};
    h.relay->forward(delta1);
    h.vs.advance(10);
    EXPECT_EQ(h.link->posts.size(), 1U);
    EXPECT_EQ(h.countLogs(c.logLine), 1) << c.logLine;
    EXPECT_EQ(h.ended, (std::vector<std::string>{c.endText}));
    EXPECT_EQ(h.activeAtEnd, (std::vector<bool>{false}));  // stopped before the call is ended
    EXPECT_EQ(h.link->ends, 1);
    // The one scripted failure is used up, so a POST made now would succeed; that none appears is
    // due to the stop.
    h.relay->forward(delta2);
    h.vs.advance(10);
    EXPECT_EQ(h.link->posts.size(), 1U) << "nothing is posted after the stop";
  }
}

TEST(LiveCallRelay, StoppingDuringARetryPauseMakesNoFurtherAttempt) {
  RelayHarness h;
  h.link->failForever = true;
  h.link->foreverFailure = std::make_exception_ptr(NetworkDown());
  h.relay->forward(delta1);
  h.vs.advance(0.2);  // inside the first 0.5 s pause
  ASSERT_EQ(h.link->posts.size(), 1U);
  h.relay->stop();
  // Long enough for the pause to run out, so the loop wakes and has to notice the stop. Stopping
  // from outside closes the link but does not report an ended call to the host.
  h.vs.advance(10);
  EXPECT_EQ(h.link->posts.size(), 1U);
  EXPECT_TRUE(h.ended.empty());
  EXPECT_EQ(h.link->ends, 1);
}

TEST(LiveCallRelay, TheStreamReopensAfterTheLastInstructionID) {
  RelayHarness h;
  h.relay->start();
  h.vs.runUntilIdle();
  ASSERT_EQ(h.link->opened.size(), 1U);
  EXPECT_EQ(h.link->opened[0], std::nullopt);
  // A stream that ends without an error is reopened too, after the same first wait of 0.5 s.
  h.link->streams[0].finish();
  h.vs.runUntilIdle();
  EXPECT_EQ(h.logs.back(), "reconnecting the instruction stream after none");
  h.vs.advance(0.49);
  EXPECT_EQ(h.link->opened.size(), 1U);
  h.vs.advance(0.01);
  ASSERT_EQ(h.link->opened.size(), 2U);
  // Id 3 switches the handing-off flag on and id 17 switches it off. Both records are handled
  // before the end of the stream is.
  for (std::int64_t id : {3, 17}) {
    h.link->streams[1].yield(RelayHarness::record(id, LiveInstruction{LiveInstruction::Activity{id == 3}}));
  }
  h.link->streams[1].finish();
  h.vs.runUntilIdle();
  EXPECT_EQ(h.handingOff, (std::vector<bool>{true, false}));
  EXPECT_EQ(h.logs.back(), "reconnecting the instruction stream after 17");
  h.vs.advance(0.5);
  ASSERT_EQ(h.link->opened.size(), 3U);
  // The position passed is the last id seen, not the one after it. The wait is 0.5 s again because
  // records had arrived.
  EXPECT_EQ(h.link->opened[2], 17);
}

TEST(LiveCallRelay, ReconnectWaitsGrowUntilARecordArrives) {
  RelayHarness h;
  h.relay->start();
  h.vs.runUntilIdle();
  for (int i = 0; i < 5; ++i) {
    // `back()` is looked up afresh on every round, since each reconnect adds a new stream.
    h.link->streams.back().finish(std::make_exception_ptr(NetworkDown()));
    h.vs.advance(10);
  }
  EXPECT_EQ(h.pauses, (std::vector<double>{0.5, 1, 1.5, 2, 2.5}));
  EXPECT_EQ(h.countLogs("instruction stream dropped: The network connection was lost."), 5);
  // Any record resets the wait, even one whose instruction is unknown: without it the next pause
  // would be 3 s.
  h.link->streams.back().yield(RelayHarness::record(1, LiveInstruction{LiveInstruction::Unknown{"noop"}}));
  h.link->streams.back().finish(std::make_exception_ptr(NetworkDown()));
  h.vs.advance(10);
  EXPECT_EQ(h.pauses.back(), 0.5);
  EXPECT_EQ(h.countLogs("instruction noop ignored"), 1);
}

TEST(LiveCallRelay, AGoneStreamEndsTheCallWithoutReconnecting) {
  RelayHarness h;
  h.relay->start();
  h.vs.runUntilIdle();
  // Unlike a network failure, a call that is gone is not worth reopening, so there is one opening
  // and the call ends.
  h.link->streams[0].finish(std::make_exception_ptr(LiveCallNotFound()));
  h.vs.advance(10);
  EXPECT_EQ(h.link->opened.size(), 1U);
  EXPECT_EQ(h.ended, (std::vector<std::string>{"Lost the call's connection to Drevan."}));
}

TEST(LiveCallRelay, StopInstructionStopsTheRelayBeforeEndingTheCall) {
  RelayHarness h;
  h.relay->start();
  h.vs.runUntilIdle();
  h.link->streams[0].yield(RelayHarness::record(1, LiveInstruction{LiveInstruction::Stop{"Done for today."}}));
  // Already queued when the first stop is handled, and dropped because the relay is inactive by
  // then.
  h.link->streams[0].yield(RelayHarness::record(2, LiveInstruction{LiveInstruction::Stop{"again"}}));
  h.vs.runUntilIdle();
  // The host hears of the end before the link is closed, though the relay is already inactive at
  // that point.
  EXPECT_EQ(h.journal, (std::vector<std::string>{"endCall Done for today.", "end"}));
  EXPECT_EQ(h.activeAtEnd, (std::vector<bool>{false}));
  EXPECT_FALSE(h.relay->isActive());
  EXPECT_EQ(h.ended.size(), 1U);
  // Stopping again has no effect; the link is still closed once.
  h.relay->stop();
  h.vs.runUntilIdle();
  EXPECT_EQ(h.link->ends, 1);
  h.relay->forward(delta1);
  h.vs.runUntilIdle();
  EXPECT_TRUE(h.link->posts.empty()) << "an event forwarded after the stop is dropped";
}

TEST(LiveCallRelay, InstructionsReachTheHostAndAFailedSendOnlySetsTheError) {
  RelayHarness h;
  h.relay->start();
  h.vs.runUntilIdle();
  // This reference into a vector stays valid because the stream is not reopened here; another
  // opening could move the elements.
  auto& stream = h.link->streams[0];
  stream.yield(RelayHarness::record(1, LiveInstruction{LiveInstruction::Send{R"({"type":"response.create"})"}}));
  stream.yield(RelayHarness::record(2, LiveInstruction{LiveInstruction::Error{"busy"}}));
  stream.yield(RelayHarness::record(3, LiveInstruction{LiveInstruction::Error{std::nullopt}}));
  h.vs.runUntilIdle();
  // Set after the first send has been handled, as records are processed when the scheduler runs,
  // not when they are yielded.
  h.sendFails = true;
  stream.yield(RelayHarness::record(4, LiveInstruction{LiveInstruction::Send{R"({"type":"x"})"}}));
  h.vs.runUntilIdle();
  EXPECT_EQ(h.sent, (std::vector<std::string>{R"({"type":"response.create"})"}));
  // An error without text clears the message, and a send that throws puts its text there while the
  // call goes on.
  EXPECT_EQ(h.errors, (std::vector<std::optional<std::string>>{"busy", std::nullopt, "Live session is not connected"}));
  EXPECT_EQ(h.countLogs(R"(instruction send response.create | {"type":"response.create"})"), 1);
  EXPECT_EQ(h.countLogs("instruction error busy"), 1);
  EXPECT_EQ(h.countLogs("instruction error (cleared)"), 1);
  EXPECT_TRUE(h.relay->isActive());
  EXPECT_TRUE(h.ended.empty());
}

}  // namespace
