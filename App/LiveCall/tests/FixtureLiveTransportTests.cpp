// The fixture transport's canned call on the virtual clock: the exchange, the timeline of events and levels, closes
// at each stage, mute during the last phase, send and route picks.

#include <gtest/gtest.h>

#include "App/LiveCall/FixtureLiveTransport.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;
using platform::seconds;

namespace {

// Runs the fixture transport's canned script on a virtual clock and records what its callbacks
// deliver, each event and level with its time since the call started. `start` plays the offer
// exchange with a configurable answer and delay and keeps a failure as text. The tests then
// advance the clock and compare the records with the script's timeline.
struct FixtureTransportHarness {
  platform::VirtualScheduler vs;
  // Installed before the transport is created, and members are built in declaration order, so the
  // transport's pauses run on `vs` from the beginning.
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<FixtureLiveTransport> transport = FixtureLiveTransport::create();
  std::vector<std::pair<double, std::string>> events;  // time, type
  std::vector<std::pair<double, LiveAudioLevels>> levels;
  std::vector<std::string> logs;
  std::vector<std::string> offers;
  std::string answer = "v=0\r\ns=fixture-answer\r\n";
  std::optional<std::string> failure;
  platform::ContinuousInstant origin = vs.now();

  FixtureTransportHarness() {
    // The raw bytes are recorded, which lets the tests compare whole events with the transport's
    // constants.
    transport->onEvent = [this](const LiveInboundEvent&, const std::string& bytes) {
      events.emplace_back(now(), bytes);
    };
    transport->onLevels = [this](LiveAudioLevels l) { levels.emplace_back(now(), l); };
    transport->onLog = [this](const std::string& line) { logs.push_back(line); };
  }
  // Closing here ends the script while the vectors its callbacks write to still exist; they are
  // declared after the transport and so would be destroyed before it.
  ~FixtureTransportHarness() {
    transport->close();
    vs.runUntilIdle();
  }
  double now() const { return platform::toSeconds(vs.now() - origin); }
  // Returns once nothing more can run without time passing. With `exchangeSeconds` above 0 that is
  // in the middle of the exchange, so a test can act before the answer arrives.
  void start(double exchangeSeconds = 0) {
    platform::TaskHandle<>::start([this, exchangeSeconds]() -> QCoro::Task<void> {
      try {
        co_await transport->start(
            [this, exchangeSeconds](std::string offer) -> QCoro::Task<std::string> {
              offers.push_back(offer);
              if (exchangeSeconds > 0) co_await platform::sleep(seconds(exchangeSeconds));
              co_return answer;
            },
            platform::CancellationToken());
        // Time zero is the end of the exchange, so a slow exchange does not shift the recorded
        // times.
        origin = vs.now();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    vs.runUntilIdle();
  }
};

TEST(FixtureLiveTransport, PlaysTheCannedTimeline) {
  FixtureTransportHarness h;
  h.start();
  ASSERT_EQ(h.offers, (std::vector<std::string>{"v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=fixture\r\n"}));
  // Eight seconds reach past the request at 6.9 s, so some microphone rounds are recorded too.
  h.vs.advance(8);
  ASSERT_EQ(h.events.size(), 4U);
  EXPECT_EQ(h.events[0].second, FixtureLiveTransport::startedEvent);
  EXPECT_DOUBLE_EQ(h.events[0].first, 0);
  EXPECT_EQ(h.events[1].second, FixtureLiveTransport::greetingEvent);
  EXPECT_NEAR(h.events[1].first, 0.3, 1e-9);
  EXPECT_EQ(h.events[2].second, FixtureLiveTransport::requestEvent);
  EXPECT_EQ(h.events[3].second, FixtureLiveTransport::delegationEvent);
  EXPECT_NEAR(h.events[2].first, 0.3 + 34 * 0.15 + 1.5, 1e-9);
  // 34 agent levels, then one microphone level of 0.3, then microphone levels every 0.15 s.
  ASSERT_GT(h.levels.size(), 35U);
  // The first agent level follows the greeting by one step: 0.3 + 0.15 = 0.45 s.
  EXPECT_NEAR(h.levels[0].first, 0.45, 1e-9);
  EXPECT_DOUBLE_EQ(h.levels[0].second.output, 0.2);
  EXPECT_EQ(h.levels[34].second, (LiveAudioLevels{0.3, 0}));
  // The first microphone round has the angle 0.6, so the level is about 0.3 + 0.25 * 0.565 =
  // 0.441.
  EXPECT_NEAR(h.levels[35].second.input, 0.3 + 0.25 * std::sin(0.6), 1e-12);
}

TEST(FixtureLiveTransport, ABadAnswerFailsWithoutEvents) {
  FixtureTransportHarness h;
  h.answer = "not sdp";
  h.start();
  EXPECT_EQ(h.failure, std::string("Bad fixture answer"));
  // Longer than the whole script up to its request, so an empty list means that the script never
  // began.
  h.vs.advance(10);
  EXPECT_TRUE(h.events.empty());
}

TEST(FixtureLiveTransport, CloseEndsTheScriptAtEachStage) {
  struct Case {
    double closeAt;
    std::size_t events;
  };
  // At 0.1 s only the started event has come, as the greeting is due at 0.3 s. At 2.0 s the
  // greeting is out and the agent's levels are running, so the close has to stop them midway.
  for (const Case c : {Case{0.1, 1}, Case{2.0, 2}}) {
    FixtureTransportHarness h;
    h.start();
    h.vs.advance(c.closeAt);
    h.transport->close();
    const auto levelCount = h.levels.size();
    h.vs.advance(20);
    EXPECT_EQ(h.events.size(), c.events) << c.closeAt;
    EXPECT_EQ(h.levels.size(), levelCount);
  }
  // Closed before the exchange returns: the started event still comes, the script ends at its first pause.
  FixtureTransportHarness h;
  h.start(1);
  h.transport->close();
  h.vs.advance(20);
  EXPECT_EQ(h.events.size(), 1U);
  EXPECT_TRUE(h.levels.empty());
}

TEST(FixtureLiveTransport, MuteSilencesTheMicrophoneAndResumesTheAngle) {
  FixtureTransportHarness h;
  h.start();
  h.vs.advance(7.0);
  h.transport->setMuted(true);
  const auto before = h.levels.size();
  h.vs.advance(0.45);
  for (std::size_t i = before; i < h.levels.size(); ++i) EXPECT_EQ(h.levels[i].second.input, 0);
  h.transport->setMuted(false);
  h.vs.advance(0.15);
  // The first 35 levels are the 34 of the agent and the single 0.3. Rounds recorded while muted
  // count as well, so the angle must move on by 0.6 with them for this to match.
  const std::size_t rounds = h.levels.size() - 35;  // microphone rounds so far
  EXPECT_NEAR(h.levels.back().second.input, 0.3 + 0.25 * std::sin(0.6 * static_cast<double>(rounds)), 1e-9);
}

TEST(FixtureLiveTransport, SendAndRoutePicks) {
  FixtureTransportHarness h;
  std::vector<LiveAudioRoute> routes;
  h.transport->onRouteChange = [&](const LiveAudioRoute& r, const std::vector<LiveRouteOption>& options) {
    routes.push_back(r);
    EXPECT_TRUE(options.empty());
  };
  // The transport was never started: sending works until `close`, after which it throws.
  h.transport->send(R"({"type":"response.create"})");
  EXPECT_EQ(h.logs, (std::vector<std::string>{R"(Live heard: {"type":"response.create"})"}));
  h.transport->pickRoute(LiveRouteChoice{LiveRouteChoice::Receiver{}});
  // A picked device is reported as the speaker route, since the fixture offers no route options.
  h.transport->pickRoute(LiveRouteChoice{LiveRouteChoice::Device{"usb"}});
  EXPECT_EQ(routes, (std::vector<LiveAudioRoute>{LiveAudioRoute::receiver(), LiveAudioRoute::speaker()}));
  h.transport->close();
  EXPECT_THROW(h.transport->send("{}"), LiveCallTransportError);
}

}  // namespace
