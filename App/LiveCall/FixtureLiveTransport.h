#pragma once

// A transport that plays a canned call instead of opening a WebRTC session: it still runs the offer/answer
// exchange (the fixture server answers "v=0..."), then greets, animates the levels, delivers a request and its
// delegation to the client and simulates the microphone until closed. No network peer, microphone or audio device.
// Fixture mode selects it. Timeline from start's return: started at once, greeting at 0.3 s, agent levels every
// 0.15 s for 34 rounds, one microphone level of 0.3, the request and delegation 1.5 s later, then microphone levels
// every 0.15 s (0 while muted). Main thread only; every pause is on the scheduler's clock.

#include <memory>
#include <string>

#include "AppCore/LiveCallTransport.h"
#include "Platform/Cancellation.h"

namespace orvek {

class FixtureLiveTransport final : public LiveCallTransport,
                                   public std::enable_shared_from_this<FixtureLiveTransport> {
 public:
  static constexpr const char* offer = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=fixture\r\n";
  static constexpr const char* startedEvent = R"({"type":"session.started"})";
  static constexpr const char* greetingEvent =
      R"({"type":"session.output_transcript.delta","delta":"Hi! What should we work on?","start_ms":300,"end_ms":5300})";
  static constexpr const char* requestEvent =
      R"({"type":"session.input_transcript.delta","delta":"Please run the fixture tests.","start_ms":7000,"end_ms":8000})";
  static constexpr const char* delegationEvent =
      R"({"type":"session.delegation.created","delegation":{"id":"fixture-delegation-1","target":"client"},"offset_ms":8000})";

  static std::shared_ptr<FixtureLiveTransport> create();
  ~FixtureLiveTransport() override;

  QCoro::Task<void> start(Exchange exchange, platform::CancellationToken token) override;
  void send(const std::string& bytes) override;
  void setMuted(bool muted) override { muted_ = muted; }
  void pickRoute(const LiveRouteChoice& choice) override;
  LiveAudioRoute route() const override { return route_; }
  void close() override;

  bool isClosed() const { return closed_; }

 private:
  FixtureLiveTransport() = default;
  void emit(const char* json);
  QCoro::Task<bool> pause(double milliseconds, platform::CancellationToken token);
  static QCoro::Task<void> runScript(std::weak_ptr<FixtureLiveTransport> weak, platform::CancellationToken token);

  LiveAudioRoute route_ = LiveAudioRoute::speaker();
  bool closed_ = false;
  bool muted_ = false;
  platform::TaskHandle<> script_;
};

}  // namespace orvek
