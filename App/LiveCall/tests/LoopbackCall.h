#pragma once

// A live call through the app's transport to the loopback answering peer, for the call tests: the transport's
// reports kept, started on a task, torn down (and waited for) when the call goes.

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "AnsweringWebRTCPeer.h"
#include "App/LiveCall/WebRTCLiveTransport.h"
#include "Platform/Cancellation.h"
#include "TestSupport/Pump.h"

namespace orvek::loopback {

inline constexpr int callLimitMs = 20000;

struct Call {
  AnsweringPeer peer;
  std::shared_ptr<WebRTCLiveTransport> transport;
  std::vector<std::string> events;
  std::vector<std::optional<std::string>> closes;
  std::vector<bool> losses;
  std::vector<std::string> logs;
  LiveAudioLevels levels;
  platform::TaskHandle<> task;
  bool done = false;
  std::optional<std::string> failure;

  Call() : Call(AnsweringPeer::toneSource) {}
  explicit Call(const std::string& agentSays,
                std::string microphone = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5",
                std::string speaker = "fakesink sync=false")
      : peer(agentSays) {
    transport = loopback::makeLoopbackTransport(std::move(microphone), std::move(speaker));
    transport->onEvent = [this](const LiveInboundEvent&, const std::string& bytes) { events.push_back(bytes); };
    transport->onClosed = [this](std::optional<std::string> reason) { closes.push_back(std::move(reason)); };
    transport->onLevels = [this](LiveAudioLevels value) { levels = value; };
    transport->onConnectionLost = [this](bool lost) { losses.push_back(lost); };
    transport->onLog = [this](const std::string& line) { logs.push_back(line); };
  }
  ~Call() {
    task.cancel();
    if (transport) transport->close();
    testsupport::pumpUntil([&] { return done; }, callLimitMs);
  }
  void start() {
    task = platform::TaskHandle<>::start([this](platform::CancellationToken token) -> QCoro::Task<void> {
      try {
        co_await transport->start([this](std::string offer) { return peer.answer(std::move(offer)); }, token);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      done = true;
    });
  }
  bool received(const std::string& message) {
    auto all = peer.received();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
};

// A speaker held up: an identity element named "speakerhold" before the sound server's sink, whose handoff (through
// testsupport::HandoffHook) waits, once `holdUntilSent` is set, until `heldPeer` has said that much.
inline std::atomic<AnsweringPeer*> heldPeer{nullptr};
inline std::atomic<double> holdUntilSent{-1};
inline gboolean holdTheSpeaker(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1 || holdUntilSent.load() < 0) return TRUE;
  const GstObject* element = GST_OBJECT(g_value_get_object(&values[0]));
  if (!element || std::string_view(GST_OBJECT_NAME(element)) != "speakerhold") return TRUE;
  AnsweringPeer* peer = heldPeer.load();
  while (peer && peer->sentSeconds() < holdUntilSent.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  holdUntilSent = -1;
  return TRUE;
}

}  // namespace orvek::loopback
