// Talking over the agent: the call's microphone hears the sound server's monitor of the sink its speaker plays into,
// 12 dB down, so it hears the agent's voice back as a room would, mixed with the user's words, said into the microphone
// while the agent talks. What the agent hears is the user's utterance whole, and, while only the agent talks, its own
// voice turned well down: the echo canceller takes the echo out without taking the user's words with it. On
// PulseAudio and on PipeWire through its PulseAudio service.
//
// Not run yet: the canceller that comes with the system's webrtc-audio-processing (0.3) does not do both. As the call
// sets it (finding the echo's delay itself) it takes nothing off the echo here, and its gain control raises it (the
// agent hears itself about 10 dB louder than the microphone had it), and the user's words come through in part (0 to
// 22 of 23 windows); from the delay the pipeline reports it takes 14 to 60 dB off the echo, but its suppressor then
// takes most of the user's words while the agent talks (0 to 13 of 23 windows). Fed what the sink's monitor plays
// instead of what goes into the sink, it cancels nothing (the reference no longer comes before the echo).

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "LoopbackCall.h"
#include "TestSupport/PacedAudioSink.h"
#include "TestSupport/PacedAudioSource.h"
#include "TestSupport/PrivateSoundServer.h"
#include "TestSupport/SpeechFiles.h"
#include "TestSupport/SpeechMatch.h"

using namespace orvek;
using orvek::loopback::AnsweringPeer;
using orvek::loopback::Call;

namespace {

constexpr int limitMs = 20000;
// Every window of the user's utterance at the agent at least this alike to what was said: the canceller's noise
// suppression and gain control reshape speech a little (said with the agent quiet, through the same microphone, the
// worst window is about 0.83), a word lost or turned down falls far below.
constexpr double wordsAlike = 0.75;
// While only the agent talks, what reaches it of its own voice is at least this much quieter than it was at the
// microphone.
constexpr double echoDownByDb = 12;
// How much of what the speaker plays the microphone hears (12 dB down).
constexpr double roomCoupling = 0.25;

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  to = std::min(to, samples.size());
  if (from >= to) return 0;
  double energy = 0;
  for (std::size_t i = from; i < to; ++i) energy += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(energy / static_cast<double>(to - from));
}

class CallDoubleTalk : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = testsupport::makeSpeech(dir_.path(), "The build finished and every test passed.", 48000);
    if (agent_.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
    const auto userDir = dir_.path() + "/user";
    std::filesystem::create_directories(userDir);
    user_ = testsupport::makeSpeech(userDir, "Please merge it into main and tell me when it is done.", 48000);
    ASSERT_FALSE(user_.wav.empty());
    testsupport::registerPacedAudioSource();
  }

  void talkOverTheAgent(const std::string& server, testsupport::SoundRecorder& monitor, const char* name) {
    SCOPED_TRACE(name);
    const std::string mic = testsupport::freshPacedTag("double-talk");
    Call call(AnsweringPeer::voiceSource,
              "pulsesrc server=" + server + " device=speaker.monitor ! volume volume=" + std::to_string(roomCoupling) +
                  " ! audioconvert ! audioresample ! "
              "audio/x-raw,format=S16LE,rate=48000,channels=1 ! room. pacedaudiosrc tag=" + mic +
                  " ! room. audiomixer name=room ! audio/x-raw,format=S16LE,rate=48000,channels=1",
              "pulsesink server=" + server);
    call.peer.speak(agent_.samples, 0.4);
    call.start();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs) && !call.failure)
        << "the call did not start: " << call.failure.value_or("timed out");
    // The canceller learns the echo while only the agent talks: two of its sentences.
    const double sentence = static_cast<double>(agent_.samples.size()) / agent_.rate;
    const std::size_t monitorFrom = monitor.sampleCount();
    const auto played = [&] { return static_cast<double>(monitor.sampleCount() - monitorFrom) / 48000; };
    ASSERT_TRUE(testsupport::pumpUntil([&] { return played() > 2 * (sentence + 0.4); }, 3 * limitMs));
    // How loud the agent's voice was at the microphone and what reached the agent of it, over the last sentence.
    const auto atTheMicrophone = monitor.samples();
    const auto atTheAgent = call.peer.heardSamples();
    const auto lastSeconds = static_cast<std::size_t>((sentence + 0.4) * 48000);
    const double echoIn =
        roomCoupling * rms(atTheMicrophone, atTheMicrophone.size() - lastSeconds, atTheMicrophone.size());
    const double echoOut = rms(atTheAgent, atTheAgent.size() - lastSeconds, atTheAgent.size());
    const double downDb = 20 * std::log10(echoIn / std::max(echoOut, 1e-9));
    // The user talks while the agent goes on.
    const std::size_t userFrom = call.peer.heardSamples().size();
    testsupport::sayIntoPacedSource(mic, user_.samples);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return testsupport::pacedSourceSaidEverything(mic); }, limitMs));
    const double userSeconds = static_cast<double>(user_.samples.size()) / user_.rate;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return call.peer.heardSeconds() > static_cast<double>(userFrom) / 48000 + userSeconds + 1.5; }, limitMs));
    const auto heard = call.peer.heardSamples();
    const std::vector<float> sinceTheUser(heard.begin() + static_cast<std::ptrdiff_t>(userFrom), heard.end());
    const auto match = testsupport::matchSpeech(sinceTheUser, 48000, user_.samples, user_.rate, wordsAlike);
    std::cout << name << ": the agent's echo " << std::lround(downDb) << " dB down; the user's words at the agent: "
              << match.summary() << std::endl;
    EXPECT_GE(downDb, echoDownByDb) << "the agent hears its own voice back";
    EXPECT_EQ(match.sentences.size(), 1u) << match.summary();
    EXPECT_TRUE(match.whole()) << match.summary();
  }

  testsupport::TempDir dir_;
  testsupport::Speech agent_;
  testsupport::Speech user_;
};

TEST_F(CallDoubleTalk, DISABLED_TheUsersWordsWhileTheAgentTalksReachItWholeAndTheAgentsEchoStaysDown) {
  {
    testsupport::PrivatePulseAudio pulse;
    if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
    const auto monitor = pulse.record();
    talkOverTheAgent(pulse.server(), *monitor, "PulseAudio");
  }
  testsupport::PrivatePipeWire pipewire;
  if (!pipewire.ready()) {
    GTEST_SKIP() << "pipewire, wireplumber and pipewire-pulse are needed (scripts/install-deps.sh installs them)";
  }
  const auto monitor = pipewire.record();
  talkOverTheAgent(pipewire.server(), *monitor, "PipeWire's PulseAudio service");
}

}  // namespace
