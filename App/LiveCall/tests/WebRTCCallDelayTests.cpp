// How late the agent's voice plays: from when the loopback peer sent each sentence to when the sound server's sink
// played it (its monitor, stamped on the monotonic clock), beside the sound server's own latency (a click through a
// plain sink of the same settings as the call's speaker). At steady state, after a backlog queued while the call
// connected and after the speaker was held up for a second and a half, the voice comes back to a small delay within
// seconds and every sentence is heard whole, on PulseAudio and on PipeWire through its PulseAudio service.

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CallDelay.h"
#include "LoopbackCall.h"
#include "TestSupport/HandoffHook.h"
#include "TestSupport/PrivateSoundServer.h"
#include "TestSupport/SpeechFiles.h"

using namespace orvek;
using orvek::loopback::AnsweringPeer;
using orvek::loopback::Call;

namespace {

constexpr int limitMs = 20000;

// How much later than the server's own latency the settled voice may play, and how close to that settled delay
// everything heard from 3 s after a backlog or a hold plays.
constexpr double addedAtMost = 0.150;
constexpr double settledWithin = 0.020;

struct Heard {
  double latency = 0;  // the sound server's own
  std::vector<loopback::SentenceDelay> sentences;
  testsupport::SpeechMatch match;
};

// A call whose agent says `speech` over and over, `gapSeconds` apart (after `backlog` seconds queued while
// connecting), played through `speaker`, recorded by `recorder` for `seconds`; `during` runs once the call is up,
// while it plays.
Heard hearACall(const testsupport::Speech& speech, const std::string& speaker, testsupport::SoundRecorder& recorder,
                double latency, double backlog, double seconds, double gapSeconds = 0.4,
                const std::function<void(Call&)>& during = {}) {
  Heard result;
  result.latency = latency;
  Call call(AnsweringPeer::voiceSource, "audiotestsrc is-live=true wave=sine freq=440 volume=0.5", speaker);
  call.peer.speak(speech.samples, gapSeconds, 0, {}, backlog);
  const std::size_t playedSince = recorder.sampleCount();
  call.start();
  if (!testsupport::pumpUntil([&] { return call.done; }, limitMs) || call.failure) {
    ADD_FAILURE() << "the call did not start: " << call.failure.value_or("timed out");
    return result;
  }
  if (during) during(call);
  if (!testsupport::pumpUntil([&] { return recorder.sampleCount() - playedSince > seconds * 48000; }, 3 * limitMs)) {
    ADD_FAILURE() << "the speaker did not play for " << seconds << " s";
  }
  const double period = static_cast<double>(speech.samples.size()) / speech.rate + gapSeconds;
  const auto all = recorder.samples();
  const std::vector<float> heard(all.begin() + static_cast<std::ptrdiff_t>(playedSince), all.end());
  result.match = testsupport::matchSpeech(heard, 48000, speech.samples, speech.rate, 0.8, loopback::playoutCatchUp);
  const std::int64_t firstHeardUs = recorder.firstSampleUs() + static_cast<std::int64_t>(playedSince) * 1000 / 48;
  result.sentences = loopback::sentenceDelays(result.match, firstHeardUs, call.peer.startedUs(), period);
  return result;
}

std::string describe(const Heard& heard) {
  std::ostringstream out;
  out << "server latency " << std::lround(heard.latency * 1000) << " ms; sentences (heard at s: delay ms):";
  for (const auto& s : heard.sentences) out << " " << s.heardAtSeconds << ": " << std::lround(s.delaySeconds * 1000);
  out << "; " << heard.match.summary();
  return out.str();
}

// The delay the voice settled at: that of the last sentence heard.
double settled(const Heard& heard) { return heard.sentences.empty() ? 0 : heard.sentences.back().delaySeconds; }

void expectSettledSmallAndWhole(const Heard& heard, double settlesBySeconds) {
  ASSERT_GE(heard.sentences.size(), 3u) << describe(heard);
  EXPECT_TRUE(heard.match.whole()) << describe(heard);
  const double target = settled(heard);
  EXPECT_LE(target - heard.latency, addedAtMost) << describe(heard);
  const double first = heard.sentences.front().heardAtSeconds;
  for (const auto& s : heard.sentences) {
    if (s.heardAtSeconds - first < settlesBySeconds) continue;
    EXPECT_NEAR(s.delaySeconds, target, settledWithin) << "the sentence heard at " << s.heardAtSeconds << " s; "
                                                       << describe(heard);
  }
}

class CallDelay : public ::testing::Test {
 protected:
  void SetUp() override {
    speech_ = testsupport::makeSpeech(dir_.path(), "The build finished and every test passed.", 48000);
    if (speech_.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  }
  // Runs `check` against PulseAudio and PipeWire's PulseAudio service, each a server of its own.
  void onBothServers(const std::function<void(const std::string& server, testsupport::SoundRecorder&, const char*)>& check) {
    {
      testsupport::PrivatePulseAudio pulse;
      if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
      const auto recorder = pulse.record();
      check(pulse.server(), *recorder, "PulseAudio");
    }
    testsupport::PrivatePipeWire pipewire;
    if (!pipewire.ready()) GTEST_SKIP() << "pipewire, wireplumber and pipewire-pulse are needed (scripts/install-deps.sh installs them)";
    const auto recorder = pipewire.record();
    check(pipewire.server(), *recorder, "PipeWire's PulseAudio service");
  }
  testsupport::TempDir dir_;
  testsupport::Speech speech_;
};

TEST_F(CallDelay, TheAgentsVoicePlaysALittleAfterTheSoundServersOwnLatencyAndABacklogIsPlayedDownWithinThreeSeconds) {
  onBothServers([&](const std::string& server, testsupport::SoundRecorder& recorder, const char* name) {
    const double latency = loopback::soundServerLatency(server, recorder);
    ASSERT_GT(latency, 0) << name << ": the click was not heard";
    for (const double backlog : {0.0, 0.3, 0.6}) {
      const std::string when = backlog > 0 ? " after " + std::to_string(backlog).substr(0, 3) + " s queued" : " at steady state";
      SCOPED_TRACE(std::string(name) + when);
      const auto heard = hearACall(speech_, "pulsesink server=" + server, recorder, latency, backlog, 13 + backlog);
      std::cout << name << when << ": " << describe(heard)
                << std::endl;
      expectSettledSmallAndWhole(heard, 3.0);
    }
  });
}

TEST_F(CallDelay, AfterTheSpeakerWasHeldUpTheVoiceComesBackToItsDelayWithinThreeSeconds) {
  GstWebRTCStack::initialize();
  testsupport::HandoffHook hold(loopback::holdTheSpeaker);
  ASSERT_TRUE(hold.installed());
  onBothServers([&](const std::string& server, testsupport::SoundRecorder& recorder, const char* name) {
    SCOPED_TRACE(name);
    const double latency = loopback::soundServerLatency(server, recorder);
    ASSERT_GT(latency, 0) << name << ": the click was not heard";
    const double sentence = static_cast<double>(speech_.samples.size()) / speech_.rate;
    constexpr double gap = 1.0;
    double releasedAt = 0;  // seconds into what the recorder had for the call
    const auto heard = hearACall(speech_, "identity name=speakerhold signal-handoffs=true ! pulsesink server=" + server,
                                 recorder, latency, 0, 18, gap, [&, since = recorder.seconds()](Call& call) {
                                   loopback::heldPeer = &call.peer;
                                   // Well into the pause after the first sentence (the speaker plays a few tenths of
                                   // a second behind what the agent sends), the speaker is held while the agent says
                                   // a second and a half more, so the silence the server plays falls between two
                                   // sentences.
                                   testsupport::pumpUntil([&] { return call.peer.sentSeconds() > sentence + 0.7; },
                                                          limitMs);
                                   loopback::holdUntilSent = call.peer.sentSeconds() + 1.5;
                                   testsupport::pumpUntil([&] { return loopback::holdUntilSent.load() < 0; }, limitMs);
                                   releasedAt = recorder.seconds() - since;
                                   loopback::heldPeer = nullptr;
                                 });
    std::cout << name << " after the speaker was held 1.5 s (released at " << releasedAt << " s): " << describe(heard)
              << std::endl;
    ASSERT_GE(heard.sentences.size(), 4u) << describe(heard);
    EXPECT_TRUE(heard.match.whole()) << describe(heard);
    const double target = settled(heard);
    EXPECT_LE(target - latency, addedAtMost) << describe(heard);
    for (const auto& s : heard.sentences) {
      if (s.heardAtSeconds < releasedAt + 3) continue;
      EXPECT_NEAR(s.delaySeconds, target, settledWithin) << "the sentence heard at " << s.heardAtSeconds << " s; "
                                                         << describe(heard);
    }
  });
}

}  // namespace
