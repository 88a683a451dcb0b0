// The audio engine: wire conversion and cue synthesis as tables, and real GStreamer pipelines run headless with
// injected sources and sinks (speech made at test time with espeak-ng and sox, playback written to a file).

#include <gtest/gtest.h>

#include <glib.h>
#include <gst/gst.h>

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <cstring>
#include <fstream>
#include <iterator>
#include <atomic>
#include <thread>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "App/Voice/AudioIO.h"
#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/HandoffHook.h"
#include "TestSupport/PacedAudioSink.h"
#include "TestSupport/PrivateSoundServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/SpeechFiles.h"
#include "TestSupport/SpeechMatch.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;

std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> out;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST(AudioWireFormat, ChunksBecomeOneFramePerTwoBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<float> frames;
  };
  const auto full = pcm16({0, 16384, -32768, 32767});
  for (const Case& c : {Case{{}, {}}, Case{{0x01}, {}}, Case{{0, 0x40, 0, 0xC0, 0x7F}, {0.5f, -0.5f}},
                        Case{full, {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}}}) {
    EXPECT_EQ(pcm16ToFloat(c.bytes.data(), c.bytes.size()), c.frames) << c.bytes.size();
  }
}

TEST(AudioCues, TonesHaveTheirLengthsFadesAndCarriedPhase) {
  struct Case {
    std::vector<double> frequencies;
    double duration;
    double amplitude;
    std::size_t framesPerTone;
    std::size_t tones;
    double peak;
  };
  for (const Case& c : {Case{{880, 660, 440}, 0.055, 0.12, 1320, 3, 0.12}, Case{{660, 880}, 0.06, 0.12, 1440, 2, 0.12},
                        Case{{440, 0, -5}, 0.05, 3.0, 1200, 1, 1.0}}) {
    double phase = 0;
    const auto samples = synthesizeCue(c.frequencies, c.duration, c.amplitude, 24000, phase);
    ASSERT_EQ(samples.size(), c.framesPerTone * c.tones);
    for (std::size_t k = 0; k < c.tones; ++k) {
      EXPECT_EQ(samples[k * c.framesPerTone], 0.0f) << k;
      EXPECT_EQ(samples[k * c.framesPerTone + c.framesPerTone - 1], 0.0f) << k;
      // Inside the 240-frame fade the level stays below the envelope's line.
      for (std::size_t i = 0; i < 240; ++i) {
        EXPECT_LE(std::abs(samples[k * c.framesPerTone + i]), c.peak * static_cast<double>(i) / 240 + 1e-6);
      }
    }
    const float loudest = *std::max_element(samples.begin(), samples.end());
    EXPECT_LE(loudest, c.peak + 1e-6);
    EXPECT_GT(loudest, c.peak * 0.95);
    EXPECT_GE(phase, 0.0);
    EXPECT_LE(phase, 2 * std::numbers::pi);
  }

  // The phase runs on from one cue into the next.
  double phase = 0;
  const auto first = synthesizeCue({660}, 0.06, 0.12, 24000, phase);
  double expected = std::fmod(1440 * 2 * std::numbers::pi * 660 / 24000, 2 * std::numbers::pi);
  EXPECT_NEAR(phase, expected, 1e-6);
  const double before = phase;
  const auto second = synthesizeCue({660}, 1.0 / 48000, 0.5, 24000, phase);  // shorter than a frame: 1, no fade
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NEAR(second[0], std::sin(before) * 0.5, 1e-6);

  for (const auto& none : {std::vector<double>{0, -5}, std::vector<double>{}}) {
    double p = 0;
    EXPECT_TRUE(synthesizeCue(none, 0.06, 0.12, 24000, p).empty());
  }
  double p = 0;
  EXPECT_TRUE(synthesizeCue({440}, 0, 0.12, 24000, p).empty());
  EXPECT_TRUE(synthesizeCue({440}, 0.06, 0, 24000, p).empty());
}

TEST(AudioErrors, EngineFailuresCarryTheirNameReasonAndUserInfo) {
  const auto plain = AudioIOError::engineFailure("AudioIOEngineStartFailed", "device busy");
  EXPECT_EQ(plain.domain(), "ObjCExceptionCatcherErrorDomain");
  EXPECT_EQ(plain.code(), 1);
  EXPECT_STREQ(plain.what(), "AudioIOEngineStartFailed: device busy");
  EXPECT_EQ(plain.userInfo().count("ExceptionUserInfo"), 0u);
  const auto bare = AudioIOError::engineFailure("", "", std::string("details"));
  EXPECT_STREQ(bare.what(), "NSException: (no reason)");
  EXPECT_EQ(bare.userInfo().at("ExceptionName"), "NSException");
  EXPECT_EQ(bare.userInfo().at("ExceptionReason"), "(no reason)");
  EXPECT_EQ(bare.userInfo().at("ExceptionUserInfo"), "details");
}

// ---- Pipelines ----

std::vector<std::int16_t> readWavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::int16_t> out;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::string(&bytes[at], 4) == "data") {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      out.resize(n);
      std::memcpy(out.data(), &bytes[at + 8], n * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

double rms(const std::vector<std::int16_t>& s) {
  double sum = 0;
  for (auto v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

class AudioPipelineFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    vs.runUntilIdle();
    vs.pump();
  }

  std::shared_ptr<AudioIO> engine(std::string source, std::string sink, bool voiceProcessing = true) {
    AudioIO::Elements e;
    e.source = std::move(source);
    e.sink = std::move(sink);
    e.captureDeviceAvailable = nullptr;
    e.voiceProcessing = voiceProcessing;
    auto audio = AudioIO::make(log, session, std::move(e));
    EXPECT_TRUE(audio);
    return audio;
  }

  // Speech at 24 kHz mono made with espeak-ng and sox; empty (and the test skipped) without them.
  std::string speechWav() {
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (espeak.isEmpty() || sox.isEmpty()) return {};
    const std::string raw = dir.path() + "/espeak.wav";
    const std::string wav = dir.path() + "/speech.wav";
    const bool made = QProcess::execute(espeak, {QStringLiteral("-w"), QString::fromStdString(raw),
                                                 QStringLiteral("Testing the voice engine, one two three.")}) == 0 &&
                      QProcess::execute(sox, {QString::fromStdString(raw), QStringLiteral("-r"),
                                              QStringLiteral("24000"), QStringLiteral("-c"), QStringLiteral("1"),
                                              QStringLiteral("-b"), QStringLiteral("16"),
                                              QString::fromStdString(wav)}) == 0;
    EXPECT_TRUE(made) << "espeak-ng or sox failed";
    return made ? wav : std::string();
  }

  bool logged(const std::string& text) const {
    for (const auto& e : log.entries.peek()) {
      if (e.provider == "audio" && e.text == text) return true;
    }
    return false;
  }
  bool loggedPrefix(const std::string& text) const {
    for (const auto& e : log.entries.peek()) {
      if (e.provider == "audio" && e.text.rfind(text, 0) == 0) return true;
    }
    return false;
  }
  // The engine's log lines, for a failure's message.
  std::string audioLog() const {
    std::string out;
    for (const auto& e : log.entries.peek()) {
      if (e.provider == "audio") out += "\n  " + e.text;
    }
    return out;
  }
  std::size_t stops() const {
    std::size_t n = 0;
    for (const auto& e : log.entries.peek()) n += e.provider == "audio" && e.text.rfind("engine stopped", 0) == 0;
    return n;
  }
  // Runs `run` with a sink on a private PulseAudio and then on PipeWire's PulseAudio service, each with the recorder
  // of what its server played; skips the test where a server is not installed.
  template <typename Run>
  void onBothSoundServers(Run run) {
    {
      testsupport::PrivatePulseAudio pulse;
      if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
      const auto recorder = pulse.record();
      run("pulsesink server=" + pulse.server(), *recorder, "PulseAudio");
    }
    if (HasFatalFailure()) return;
    testsupport::PrivatePipeWire pipewire;
    if (!pipewire.ready()) {
      GTEST_SKIP() << "pipewire, wireplumber and pipewire-pulse are needed (scripts/install-deps.sh installs them)";
    }
    const auto recorder = pipewire.record();
    run("pulsesink server=" + pipewire.server(), *recorder, "PipeWire's PulseAudio service");
  }

  // Queues `pcm` in pieces of `piece` frames at the pace it is spoken, as the realtime service streams it; gives when
  // the first piece was queued.
  std::int64_t sayAtItsOwnPace(AudioIO& audio, const std::vector<std::int16_t>& pcm, std::size_t piece) {
    const auto begin = std::chrono::steady_clock::now();
    const std::int64_t queuedUs = g_get_monotonic_time();
    const auto pieceTime = std::chrono::microseconds(static_cast<std::int64_t>(piece) * 1000000 / AudioIO::wireRate);
    for (std::size_t at = 0, n = 0; at < pcm.size(); at += piece, ++n) {
      const auto due = begin + pieceTime * static_cast<std::int64_t>(n);
      vs.runUntil([&] { return std::chrono::steady_clock::now() >= due; });
      const std::size_t end = std::min(pcm.size(), at + piece);
      audio.enqueuePlayback(pcm16(std::vector<std::int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                                            pcm.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    return queuedUs;
  }

  // As a session that ends once its speech is heard: stops the engine as soon as it reports what it was given
  // drained, and waits until it has stopped; whatever it had not yet played is cut.
  bool stopOnceDrained(AudioIO& audio) {
    const std::size_t before = stops();
    int drained = 0;
    audio.notifyWhenPlaybackDrains([&] {
      ++drained;
      audio.stop();
    });
    return vs.runUntil([&] { return drained == 1; }, std::chrono::seconds(20)) &&
           vs.runUntil([&] { return stops() > before; });
  }

  // Stops the engine and waits until it has stopped: the stop runs on the engine's own threads, and only then is its
  // pipeline torn down and a file sink's file complete.
  bool stopAndWait(AudioIO& audio) {
    const std::size_t before = stops();
    audio.stop();
    return vs.runUntil([&] { return stops() > before; });
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  VoiceDebugLog log;
  platform::SerialExecutor session{"voice.audio.session"};
};

#define REQUIRE_SPEECH_TOOLS(wav)                                                                        \
  if ((wav).empty()) {                                                                                   \
    if (HasFailure()) return;                                                                            \
    GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";              \
  }

TEST_F(AudioPipelineFixture, CaptureDeliversTheSpeechAsWireChunksThroughTheCanceller) {
  const std::string wav = speechWav();
  REQUIRE_SPEECH_TOOLS(wav);
  const auto source = readWavSamples(wav);
  ASSERT_GT(source.size(), 24000u);

  auto audio = engine("filesrc location=\"" + wav + "\" ! wavparse", "fakesink sync=false");
  std::vector<std::uint8_t> received;
  std::size_t largestChunk = 0;
  std::size_t chunks = 0;
  audio->setOnMicAudio([&received, &largestChunk, &chunks](std::vector<std::uint8_t> chunk) {
    EXPECT_FALSE(platform::isMainThread());
    platform::postToMain([&, chunk = std::move(chunk)] {
      largestChunk = std::max(largestChunk, chunk.size());
      ++chunks;
      received.insert(received.end(), chunk.begin(), chunk.end());
    });
  });
  testsupport::runTask(vs, audio->startOffMain());
  testsupport::runTask(vs, audio->startOffMain());  // already running: nothing more
  const std::size_t expectedBytes = source.size() * 2;
  EXPECT_TRUE(vs.runUntil([&] { return largestChunk > 0 && received.size() + largestChunk >= expectedBytes; }));
  ASSERT_TRUE(stopAndWait(*audio));
  const auto counters = testsupport::runTask(vs, audio->counters());
  vs.runUntilIdle();

  EXPECT_GT(chunks, 1u);
  EXPECT_LE(received.size(), expectedBytes + largestChunk);
  EXPECT_GE(received.size() + largestChunk, expectedBytes);
  EXPECT_EQ(received.size() % 2, 0u);
  std::vector<std::int16_t> got(received.size() / 2);
  std::memcpy(got.data(), received.data(), got.size() * 2);
  // Noise suppression and gain control change the level, but the speech is there.
  EXPECT_GT(rms(got), rms(source) * 0.1);
  EXPECT_EQ(counters.micFramesSent, got.size());
  EXPECT_TRUE(counters.voiceProcessing);
  EXPECT_TRUE(logged("voice processing (AEC+NS+AGC) enabled"));
  EXPECT_TRUE(logged("input format: sr=24000.0 ch=1 common=S16LE"));
  EXPECT_TRUE(logged("engine started. mic 24000.0Hz -> 24kHz PCM16"));
  EXPECT_TRUE(logged("engine stopped. mic-frames=" + std::to_string(got.size()) + " playback-frames=0"));
  std::size_t starts = 0;
  for (const auto& e : log.entries.peek()) starts += e.text.rfind("engine started", 0) == 0;
  EXPECT_EQ(starts, 1u);
}

TEST_F(AudioPipelineFixture, StartFailuresBecomeTheirErrorValues) {
  struct Case {
    std::string source;
    std::string sink;
    bool deviceAvailable;
    std::string domain;
    int code;
    std::string descriptionPrefix;
  };
  const std::string missing = dir.path() + "/absent/none.wav";
  for (const Case& c : {
           Case{"audiotestsrc is-live=true", "fakesink", false, "AudioIO", 1, "No microphone available"},
           Case{"filesrc location=\"" + missing + "\" ! wavparse", "fakesink", true, "AudioIO", 1,
                "No microphone available"},
           Case{"no-such-element-here", "fakesink", true, "AudioIO", 1, "No microphone available"},
           Case{"audiotestsrc is-live=true", "filesink location=\"" + missing + "\"", true,
                "ObjCExceptionCatcherErrorDomain", 1, "AudioIOEngineStartFailed: "},
       }) {
    AudioIO::Elements e;
    e.source = c.source;
    e.sink = c.sink;
    const bool available = c.deviceAvailable;
    e.captureDeviceAvailable = [available] { return available; };
    auto audio = AudioIO::make(log, session, std::move(e));
    ASSERT_TRUE(audio);
    try {
      testsupport::runTask(vs, audio->startOffMain());
      ADD_FAILURE() << c.source << " started";
    } catch (const AudioIOError& error) {
      EXPECT_EQ(error.domain(), c.domain) << c.source;
      EXPECT_EQ(error.code(), c.code) << c.source;
      EXPECT_EQ(std::string(error.what()).rfind(c.descriptionPrefix, 0), 0u) << error.what();
    }
    EXPECT_FALSE(testsupport::runTask(vs, audio->counters()).running);
  }
  vs.runUntilIdle();
  EXPECT_TRUE(logged("input format: sr=0.0 ch=0 common=0"));
  EXPECT_TRUE(logged("invalid input format \u2014 no mic? running in simulator without mic?"));
  EXPECT_TRUE(loggedPrefix("engine.start failed: "));
  EXPECT_TRUE(loggedPrefix("engine start path failed: AudioIOEngineStartFailed: "));
}

std::vector<float> readFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

std::vector<std::uint8_t> level(std::size_t frames, std::int16_t value) {
  return pcm16(std::vector<std::int16_t>(frames, value));
}

// Playback written to a file as raw 24 kHz float samples; `sync` paces it in real time; `before` goes first in the
// sink (an element that holds each buffer up, as a busy disk does).
std::string rawSink(const std::string& path, bool sync = false, const std::string& before = "") {
  return before + "capsfilter caps=audio/x-raw,format=F32LE,rate=24000,channels=1 ! filesink sync=" +
         std::string(sync ? "true" : "false") + " location=\"" + path + "\"";
}

// Told of the drain, the caller may stop the engine at once: what came before the drain marker is in the file, also
// from a sink that takes a tenth of a second over each buffer.
TEST_F(AudioPipelineFixture, PlaybackPlaysInOrderAndTellsWhenItHasDrained) {
  for (const char* slowly : {"", "identity sleep-time=100000 ! "}) {
    SCOPED_TRACE(*slowly ? "a slow sink" : "a sink that keeps up");
    const std::string out = dir.path() + (*slowly ? "/played-slowly.raw" : "/played.raw");
    auto audio = engine("audiotestsrc is-live=true wave=silence", rawSink(out, false, slowly), false);
    // Before the start nothing plays, nothing is counted, and a drain request is answered at once.
    audio->enqueuePlayback(level(100, 8192));
    int earlyDrains = 0;
    audio->notifyWhenPlaybackDrains([&] { ++earlyDrains; });
    audio->playCue({660, 880}, 0.06, 0.12);
    EXPECT_TRUE(vs.runUntil([&] { return earlyDrains == 1; }));
    vs.runUntilIdle();
    EXPECT_TRUE(logged("scheduleCue dropped: engine not running"));
    EXPECT_EQ(testsupport::runTask(vs, audio->counters()).playbackFramesScheduled, 0u);

    testsupport::runTask(vs, audio->startOffMain());
    audio->enqueuePlayback({});
    audio->enqueuePlayback({0x10});                      // one byte: dropped
    audio->enqueuePlayback(level(480, 16384));           // 0.5
    audio->playCue({880, 660, 440}, 0.055, 0.12);         // 3960 frames
    audio->enqueuePlayback({0x00, 0xC0, 0x00, 0xC0, 0x7F});  // 5 bytes: two frames of -0.5
    int drains = 0;
    audio->notifyWhenPlaybackDrains([&] {
      EXPECT_TRUE(platform::isMainThread());
      ++drains;
    });
    EXPECT_TRUE(vs.runUntil([&] { return drains == 1; }));
    EXPECT_EQ(testsupport::runTask(vs, audio->counters()).playbackFramesScheduled, 480u + 3960u + 2u + 64u);
    ASSERT_TRUE(stopAndWait(*audio));
    vs.runUntilIdle();
    EXPECT_EQ(drains, 1);

    // Everything before the drain marker reached the sink; the marker's own 64 frames of silence may still have been
    // on their way to it when the engine stopped.
    const auto played = readFloats(out);
    ASSERT_GE(played.size(), 480u + 3960u + 2u);
    ASSERT_LE(played.size(), 480u + 3960u + 2u + 64u);
    EXPECT_TRUE(std::all_of(played.begin(), played.begin() + 480, [](float v) { return v == 0.5f; }));
    double phase = 0;
    const auto cue = synthesizeCue({880, 660, 440}, 0.055, 0.12, 24000, phase);
    EXPECT_TRUE(std::equal(cue.begin(), cue.end(), played.begin() + 480));
    EXPECT_EQ(played[4440], -0.5f);
    EXPECT_EQ(played[4441], -0.5f);
    EXPECT_TRUE(std::all_of(played.begin() + 4442, played.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST_F(AudioPipelineFixture, FlushDropsQueuedSpeechAndReleasesItsDrainWaiters) {
  const std::string out = dir.path() + "/flushed.raw";
  // A sink that keeps real time, so a minute of speech is still queued when the flush comes.
  auto audio = engine("audiotestsrc is-live=true wave=silence", rawSink(out, true), true);
  testsupport::runTask(vs, audio->startOffMain());
  for (int i = 0; i < 600; ++i) audio->enqueuePlayback(level(2400, 16384));  // a minute in 0.1 s deltas
  int dropped = 0;
  audio->notifyWhenPlaybackDrains([&] { ++dropped; });
  audio->flushPlayback();
  EXPECT_TRUE(vs.runUntil([&] { return dropped == 1; }));
  audio->enqueuePlayback(level(2400, -8192));
  int drained = 0;
  audio->notifyWhenPlaybackDrains([&] { ++drained; });
  EXPECT_TRUE(vs.runUntil([&] { return drained == 1; }));
  ASSERT_TRUE(stopAndWait(*audio));
  vs.runUntilIdle();
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(drained, 1);
  const auto counters = testsupport::runTask(vs, audio->counters());
  EXPECT_EQ(counters.playbackFramesScheduled, 24000u * 60 + 64 + 2400 + 64);  // a flush does not reduce it

  const auto played = readFloats(out);
  EXPECT_LT(played.size(), 24000u * 30);  // most of the minute never played
  // The speech sent after the flush did play (resampled for the canceller, so compare levels).
  const auto quarter = std::count_if(played.begin(), played.end(), [](float v) { return std::abs(v + 0.25f) < 0.02f; });
  EXPECT_GT(quarter, 1500);
}

}  // namespace

namespace {

// Speech that arrives as fast as it is spoken (40 ms every 40 ms, as the realtime service streams it), into a
// speaker that consumes at real-time pace: it starts after an underrun and every piece of it is heard, in order, at
// one delay.
TEST_F(AudioPipelineFixture, SpeechArrivingAtItsOwnPaceIsHeardWholeAfterAnUnderrun) {
  const auto speech = testsupport::makeSpeech(dir.path(), "Testing the voice engine, one two three.", AudioIO::wireRate);
  if (speech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  testsupport::registerPacedAudioSink();
  const std::string tag = testsupport::freshPacedTag("voice-playback");
  auto audio = engine("audiotestsrc is-live=true wave=silence", "pacedaudiosink tag=" + tag);
  testsupport::runTask(vs, audio->startOffMain());
  // Nothing to play for a moment: the speaker underruns.
  const auto idleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  vs.runUntil([&] { return std::chrono::steady_clock::now() >= idleUntil; });

  std::vector<std::int16_t> pcm(speech.samples.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(speech.samples[i] * 32767.0f);
  sayAtItsOwnPace(*audio, pcm, 960);  // 40 ms pieces
  const double seconds = static_cast<double>(pcm.size()) / AudioIO::wireRate;
  const auto heardEnough = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  vs.runUntil([&] { return std::chrono::steady_clock::now() >= heardEnough; });
  audio->stop();
  vs.runUntilIdle();

  const auto heard = testsupport::pacedAudioPlayed(tag);
  ASSERT_GT(heard.rate, 0);
  ASSERT_GT(static_cast<double>(heard.samples.size()) / heard.rate, seconds);
  const auto match = testsupport::matchSpeech(heard.samples, heard.rate, speech.samples, speech.rate);
  std::cout << "speech at the speaker: " << match.summary() << std::endl;
  EXPECT_EQ(match.sentences.size(), 1u) << match.summary();
  EXPECT_TRUE(match.whole()) << match.summary();
}

}  // namespace

namespace {

// Speech through the sound server's own sink, on a private PulseAudio (a clocked null sink) and on PipeWire's
// PulseAudio service: the greeting, which is the first audio the engine plays, and an answer after the speaker has run
// dry both start under 100 ms after their first chunk was queued, the answer, arriving at its own pace, is heard
// whole, and no piece of either was taken for late and moved (the greeting's last samples, which the resampler gives
// up only with the answer's first, come after the server has played past them, but the greeting has ended: moved,
// they would play inside the answer).
TEST_F(AudioPipelineFixture, SpeechStartsPromptlyThroughTheSoundServersSink) {
  const auto speech = testsupport::makeSpeech(dir.path(), "Testing the voice engine, one two three.", AudioIO::wireRate);
  if (speech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  onBothSoundServers([&](const std::string& sink, const testsupport::SoundRecorder& recorder, const char* server) {
    SCOPED_TRACE(server);
    const std::size_t logFrom = log.entries.peek().size();
    auto audio = engine("audiotestsrc is-live=true wave=silence", sink);
    testsupport::runTask(vs, audio->startOffMain());

    std::vector<std::int16_t> pcm(speech.samples.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(speech.samples[i] * 32767.0f);
    const auto say = [&] { return sayAtItsOwnPace(*audio, pcm, 960); };  // 40 ms pieces
    const double seconds = static_cast<double>(pcm.size()) / AudioIO::wireRate;

    const std::size_t start = recorder.sampleCount();
    const std::int64_t greetingQueued = say();
    ASSERT_TRUE(vs.runUntil([&] { return recorder.firstSoundUs(0.02f, start).has_value(); }, std::chrono::seconds(10)));
    const std::int64_t greetingHeard = *recorder.firstSoundUs(0.02f, start);
    // Played out, and then silence: the speaker runs dry.
    const auto playedOut = [&](std::int64_t since, double quiet) {
      const auto all = recorder.samples();
      const auto from =
          static_cast<std::size_t>(std::max<std::int64_t>(0, since - recorder.firstSampleUs()) * 48 / 1000);
      const auto quietFrames = static_cast<std::size_t>(quiet * 48000);
      if (all.size() < from + static_cast<std::size_t>(seconds * 48000) + quietFrames) return false;
      return std::all_of(all.end() - static_cast<std::ptrdiff_t>(quietFrames), all.end(),
                         [](float v) { return std::abs(v) < 0.01f; });
    };
    ASSERT_TRUE(vs.runUntil([&] { return playedOut(greetingHeard, 0.5); }, std::chrono::seconds(20)));

    const std::size_t before = recorder.sampleCount();
    const std::int64_t answerQueued = say();
    ASSERT_TRUE(vs.runUntil([&] { return recorder.firstSoundUs(0.02f, before).has_value(); }, std::chrono::seconds(10)));
    const std::int64_t answerHeard = *recorder.firstSoundUs(0.02f, before);
    ASSERT_TRUE(vs.runUntil([&] { return playedOut(answerHeard, 0.3); }, std::chrono::seconds(20)));
    ASSERT_TRUE(stopAndWait(*audio));

    // The speech's own lead-in of silence is not the engine's delay.
    const auto onset =
        std::find_if(speech.samples.begin(), speech.samples.end(), [](float v) { return std::abs(v) > 0.02f; });
    const double leadInMs = 1000.0 * static_cast<double>(onset - speech.samples.begin()) / speech.rate;
    const double greetingMs = static_cast<double>(greetingHeard - greetingQueued) / 1000.0 - leadInMs;
    const double answerMs = static_cast<double>(answerHeard - answerQueued) / 1000.0 - leadInMs;
    std::cout << "first sound after the first chunk through " << server << ": greeting " << greetingMs
              << " ms, answer " << answerMs << " ms" << std::endl;
    EXPECT_LT(greetingMs, 100.0) << audioLog();
    EXPECT_LT(answerMs, 100.0) << audioLog();
    const auto& entries = log.entries.peek();
    EXPECT_TRUE(std::none_of(entries.begin() + static_cast<std::ptrdiff_t>(logFrom), entries.end(), [](const auto& e) {
      return e.provider == "audio" && e.text.rfind("playback fell ", 0) == 0;
    })) << "a piece was moved" << audioLog();
    const auto all = recorder.samples();
    const std::vector<float> answer(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto match = testsupport::matchSpeech(answer, 48000, speech.samples, speech.rate);
    std::cout << "the answer through " << server << ": " << match.summary() << std::endl;
    EXPECT_EQ(match.sentences.size(), 1u) << match.summary();
    EXPECT_TRUE(match.whole()) << match.summary();
  });
}

}  // namespace

namespace {

// A single huge chunk of speech (a minute in one piece) through the sound server's sink: stopping the engine
// silences it at once, and the next engine starts without waiting for the old speech to end.
TEST_F(AudioPipelineFixture, AStoppedEngineFallsSilentAtOnceWhateverItWasGivenInOnePiece) {
  testsupport::PrivatePulseAudio pulse;
  if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
  const auto recorder = pulse.record();
  auto audio = engine("audiotestsrc is-live=true wave=silence", "pulsesink server=" + pulse.server());
  testsupport::runTask(vs, audio->startOffMain());
  std::vector<std::int16_t> tone(static_cast<std::size_t>(AudioIO::wireRate) * 60);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / AudioIO::wireRate));
  }
  audio->enqueuePlayback(pcm16(tone));
  ASSERT_TRUE(vs.runUntil([&] { return recorder->firstSoundUs().has_value(); }, std::chrono::seconds(20)));
  audio->stop();
  const std::int64_t stoppedUs = g_get_monotonic_time();
  // The next session's engine starts after the old one's stop, on the same session executor.
  auto next = engine("audiotestsrc is-live=true wave=silence", "fakesink sync=false");
  const auto startedWithin = std::chrono::seconds(10);
  testsupport::runTask(vs, next->startOffMain(), startedWithin);
  next->stop();
  // Silent from the stop on: what the monitor recorded half a second after it is quiet.
  const auto recordedUntil = [&](std::int64_t us) {
    return recorder->firstSampleUs() + static_cast<std::int64_t>(recorder->samples().size()) * 1000 / 48 >= us;
  };
  ASSERT_TRUE(vs.runUntil([&] { return recordedUntil(stoppedUs + 1'500'000); }, std::chrono::seconds(20)));
  const auto all = recorder->samples();
  const auto from = static_cast<std::size_t>((stoppedUs + 500'000 - recorder->firstSampleUs()) * 48 / 1000);
  const auto to = static_cast<std::size_t>((stoppedUs + 1'500'000 - recorder->firstSampleUs()) * 48 / 1000);
  ASSERT_LE(to, all.size());
  const auto loud = std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from),
                                  all.begin() + static_cast<std::ptrdiff_t>(to),
                                  [](float v) { return std::abs(v) > 0.02f; });
  EXPECT_EQ(loud, 0) << "samples still sounding after the stop";
}

}  // namespace

namespace {

// The microphone on a sound server of its own whose clock stands still twice (the server stopped for 0.6 s and
// 0.5 s, as a starved one does) while the greeting plays on the speaker's server: the speaker keeps its own pace and
// the greeting is heard whole, up to its end when the engine reports it drained and stops, through PulseAudio and
// through PipeWire's PulseAudio service.
class StalledMicrophone : public AudioPipelineFixture {
 protected:
  void greetingIsHeardWhole(const std::string& speakerSink, const testsupport::SoundRecorder& recorder,
                            const std::string& server) {
    SCOPED_TRACE(server);
    testsupport::PrivatePulseAudio microphone;
    ASSERT_TRUE(microphone.ready());
    const auto speech = testsupport::makeSpeech(dir.path(), "Hello, I am listening. What shall we work on today?",
                                                AudioIO::wireRate);
    ASSERT_FALSE(speech.wav.empty());
    auto audio = engine("pulsesrc server=" + microphone.server(), speakerSink);
    testsupport::runTask(vs, audio->startOffMain());
    std::vector<std::int16_t> pcm(speech.samples.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(speech.samples[i] * 32767.0f);
    constexpr std::size_t piece = 2400;  // 100 ms, as the speech service streams it
    const std::size_t before = recorder.sampleCount();
    const auto begin = std::chrono::steady_clock::now();
    bool paused = false;
    int stalls = 0;
    auto stallEnds = begin;
    for (std::size_t at = 0, n = 0; at < pcm.size(); at += piece, ++n) {
      const auto due = begin + std::chrono::milliseconds(100 * n);
      vs.runUntil([&] { return std::chrono::steady_clock::now() >= due; });
      // The microphone's server stops at 0.3 s for 0.6 s and at 1.4 s for 0.5 s.
      const auto now = std::chrono::steady_clock::now();
      if (!paused && stalls < 2 && now >= begin + std::chrono::milliseconds(stalls == 0 ? 300 : 1400)) {
        microphone.pause();
        paused = true;
        stallEnds = now + std::chrono::milliseconds(stalls == 0 ? 600 : 500);
      } else if (paused && now >= stallEnds) {
        microphone.resume();
        paused = false;
        ++stalls;
      }
      const std::size_t end = std::min(pcm.size(), at + piece);
      audio->enqueuePlayback(pcm16(std::vector<std::int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                                             pcm.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    if (paused) microphone.resume();
    // As a session that ends once its goodbye is heard: the engine stops as soon as it reports the speech drained,
    // so whatever it had not yet played would be cut.
    ASSERT_TRUE(stopOnceDrained(*audio));
    // The monitor goes on recording the sink's silence after the stop.
    const double seconds = static_cast<double>(pcm.size()) / AudioIO::wireRate;
    const std::size_t heardFrames = before + static_cast<std::size_t>(seconds * 48000);
    ASSERT_TRUE(vs.runUntil([&] { return recorder.sampleCount() > heardFrames + 48000 / 2; }, std::chrono::seconds(20)));
    const auto all = recorder.samples();
    const std::vector<float> heard(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto match = testsupport::matchSpeech(heard, 48000, speech.samples, speech.rate);
    std::cout << "the greeting through " << server << " with the microphone stalled: " << match.summary() << std::endl;
    ASSERT_EQ(match.sentences.size(), 1u) << match.summary() << audioLog();
    EXPECT_TRUE(match.whole()) << match.summary() << audioLog();
  }
};

TEST_F(StalledMicrophone, TheGreetingIsHeardWholeOnBothSoundServers) {
  if (speechWav().empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  onBothSoundServers([this](const std::string& sink, const testsupport::SoundRecorder& recorder, const char* server) {
    greetingIsHeardWhole(sink, recorder, server);
  });
}

}  // namespace

namespace {

// A goodbye queued all at once (the realtime service sends speech far faster than it is spoken) and the hang-up cue
// after it, into a speaker that falls behind the pipeline's clock while it plays (it stands still for 0.15 s, twice,
// as a starved sound server does, and what it reports it has played lags the clock from then on): the speaker plays
// everything it was given, late rather than cut, and the engine, stopped the moment it reports the playback drained,
// has let the device play the cue to its end.
TEST_F(AudioPipelineFixture, QueuedSpeechAndItsCueAreHeardWholeFromASpeakerThatFallsBehind) {
  const auto speech = testsupport::makeSpeech(
      dir.path(), "Alright, I will let you get back to your work now. Talk to you soon, goodbye!", AudioIO::wireRate);
  if (speech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  testsupport::registerPacedAudioSink();
  const std::string tag = testsupport::freshPacedTag("falls-behind");
  auto audio = engine("audiotestsrc is-live=true wave=silence", "pacedaudiosink tag=" + tag);
  testsupport::runTask(vs, audio->startOffMain());
  std::vector<std::int16_t> pcm(speech.samples.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(speech.samples[i] * 32767.0f);
  constexpr std::size_t piece = 2400;  // 100 ms
  for (std::size_t at = 0; at < pcm.size(); at += piece) {
    const std::size_t end = std::min(pcm.size(), at + piece);
    audio->enqueuePlayback(pcm16(std::vector<std::int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                                           pcm.begin() + static_cast<std::ptrdiff_t>(end))));
  }
  audio->playCue({880, 660, 440}, 0.055, 0.12);
  const std::size_t stopsBefore = stops();
  int drained = 0;
  audio->notifyWhenPlaybackDrains([&] {
    ++drained;
    audio->stop();
  });
  // Where the speech has begun to play in what the device took, and how far it has got since.
  const auto playedSinceSound = [&] {
    const auto heard = testsupport::pacedAudioPlayed(tag);
    const auto first =
        std::find_if(heard.samples.begin(), heard.samples.end(), [](float v) { return std::abs(v) > 0.02f; });
    return heard.rate > 0 && first != heard.samples.end()
               ? static_cast<double>(heard.samples.end() - first) / heard.rate
               : 0.0;
  };
  for (const double at : {0.3, 1.5}) {
    ASSERT_TRUE(vs.runUntil([&] { return playedSinceSound() >= at; }, std::chrono::seconds(10)));
    testsupport::holdPacedAudio(tag, 0.15);
  }
  ASSERT_TRUE(vs.runUntil([&] { return drained == 1; }, std::chrono::seconds(20)));
  ASSERT_TRUE(vs.runUntil([&] { return stops() > stopsBefore; }));
  vs.runUntilIdle();

  const auto heard = testsupport::pacedAudioPlayed(tag);
  ASSERT_GT(heard.rate, 0);
  const auto match = testsupport::matchSpeech(heard.samples, heard.rate, speech.samples, speech.rate);
  std::cout << "the goodbye through a speaker that falls behind: " << match.summary() << std::endl;
  ASSERT_EQ(match.sentences.size(), 1u) << match.summary();
  EXPECT_TRUE(match.whole()) << match.summary();
  // The cue, after the goodbye's last word, begins where the goodbye's own trailing silence ends: nothing was cut.
  const double start = match.sentences[0].startSeconds;
  const auto cue = testsupport::findCue(
      heard.samples, heard.rate,
      static_cast<std::size_t>((start + testsupport::spokenSeconds(speech.samples, speech.rate)) * heard.rate),
      {880, 660, 440}, 0.055);
  ASSERT_TRUE(cue.found) << "the engine stopped before the cue was heard";
  EXPECT_NEAR(cue.startSeconds, start + static_cast<double>(speech.samples.size()) / speech.rate, 0.005)
      << "the goodbye's silence was cut";
  for (std::size_t n = 0; n < cue.tones.size(); ++n) {
    EXPECT_GT(cue.tones[n].rms, 0.06) << "tone " << n + 1 << " of the cue";
    EXPECT_TRUE(cue.tones[n].pitched) << "tone " << n + 1 << " of the cue is off its pitch";
  }
}

}  // namespace

namespace {

// The speaker's thread is held up for a while (as a busy machine does to a program's threads) while an answer that
// arrives at its own pace is queued, and the sound server plays on: in the pause between two sentences of one answer,
// or, where nothing was given in the pause, as the speaker starts on the second sentence's first piece. What reached the speaker after the server had played past its
// place is heard whole, later, and the engine, stopped the moment it reports the answer drained, has let it play to its
// end. Through PulseAudio and through PipeWire's PulseAudio service. The hold is an identity element before the sound
// server's sink whose handoff waits until the answer has been queued that far.
std::atomic<bool> speakerHeld{false};
std::atomic<bool> speakerReleased{false};
gboolean holdTheVoiceSpeaker(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1 || !speakerHeld.load()) return TRUE;
  const GstObject* element = GST_OBJECT(g_value_get_object(&values[0]));
  if (!element || std::string_view(GST_OBJECT_NAME(element)) != "speakerhold") return TRUE;
  while (!speakerReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  speakerHeld = false;
  return TRUE;
}

class HeldSpeaker : public AudioPipelineFixture {
 protected:
  // The answer is two sentences a second apart, in one stretch of sound or, with `pauseIsSilence` false, with nothing
  // given in the pause (the speaker runs dry); the speaker is held from the piece `holdFrom` seconds after the second
  // sentence begins (before it: in the pause) until `releaseAfter` seconds of it have been queued.
  void answerIsHeardWhole(const std::string& speakerSink, const testsupport::SoundRecorder& recorder,
                          const std::string& server, bool pauseIsSilence, double holdFrom, double releaseAfter) {
    SCOPED_TRACE(server);
    const auto speech = testsupport::makeSpeech(dir.path(), "The build finished and every test passed.",
                                                AudioIO::wireRate);
    ASSERT_FALSE(speech.wav.empty());
    auto audio = engine("audiotestsrc is-live=true wave=silence", "identity name=speakerhold signal-handoffs=true ! " +
                                                                      speakerSink);
    testsupport::runTask(vs, audio->startOffMain());
    std::vector<std::int16_t> pcm;
    for (int n = 0; n < 2; ++n) {
      if (n > 0) pcm.insert(pcm.end(), static_cast<std::size_t>(AudioIO::wireRate), 0);
      for (float v : speech.samples) pcm.push_back(static_cast<std::int16_t>(v * 32767.0f));
    }
    const std::size_t secondBegins = pcm.size() - speech.samples.size();
    const std::size_t pauseBegins = speech.samples.size();
    const auto holdAt = static_cast<std::size_t>(static_cast<double>(secondBegins) + holdFrom * AudioIO::wireRate);
    const auto releaseAt = static_cast<std::size_t>(static_cast<double>(secondBegins) + releaseAfter * AudioIO::wireRate);
    constexpr std::size_t piece = 2400;  // 100 ms
    speakerReleased = false;
    const std::size_t before = recorder.sampleCount();
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t at = 0, n = 0; at < pcm.size(); at += piece, ++n) {
      const auto due = begin + std::chrono::milliseconds(100 * n);
      vs.runUntil([&] { return std::chrono::steady_clock::now() >= due; });
      if (at >= holdAt && at < releaseAt && !speakerHeld && !speakerReleased) speakerHeld = true;
      if (at >= releaseAt) speakerReleased = true;
      if (!pauseIsSilence && at >= pauseBegins && at < secondBegins) continue;
      const std::size_t end = std::min(pcm.size(), at + piece);
      audio->enqueuePlayback(pcm16(std::vector<std::int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                                             pcm.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    speakerReleased = true;
    ASSERT_TRUE(stopOnceDrained(*audio));
    // The monitor goes on recording the sink's silence after the stop.
    const double seconds = static_cast<double>(pcm.size()) / AudioIO::wireRate;
    const std::size_t heardFrames = before + static_cast<std::size_t>((seconds + 1.5) * 48000);
    ASSERT_TRUE(vs.runUntil([&] { return recorder.sampleCount() > heardFrames; }, std::chrono::seconds(20)));
    const auto all = recorder.samples();
    const std::vector<float> heard(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto match = testsupport::matchSpeech(heard, 48000, speech.samples, speech.rate);
    std::cout << "the answer through " << server << " after the speaker was held up: " << match.summary() << std::endl;
    EXPECT_EQ(match.sentences.size(), 2u) << match.summary() << audioLog();
    EXPECT_TRUE(match.whole()) << match.summary() << audioLog();
    EXPECT_TRUE(loggedPrefix("playback fell ")) << "the speaker was never found late";
  }
};

TEST_F(HeldSpeaker, TheAnswerIsHeardWholeOnBothSoundServers) {
  if (speechWav().empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  testsupport::HandoffHook hold(holdTheVoiceSpeaker);
  ASSERT_TRUE(hold.installed());
  onBothSoundServers([this](const std::string& sink, const testsupport::SoundRecorder& recorder, const char* server) {
    // Held 0.4 s into the pause, released once 0.8 s of the second sentence has been queued: well over a second,
    // longer than the rest of the pause and than what the server holds.
    answerIsHeardWhole(sink, recorder, server, true, -0.6, 0.8);
  });
}

TEST_F(HeldSpeaker, ASentenceHeldUpAsItStartsAfterAPauseIsHeardWholeOnBothSoundServers) {
  if (speechWav().empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  testsupport::HandoffHook hold(holdTheVoiceSpeaker);
  ASSERT_TRUE(hold.installed());
  onBothSoundServers([this](const std::string& sink, const testsupport::SoundRecorder& recorder, const char* server) {
    // Held on the second sentence's first piece, after the speaker ran dry, released once 0.8 s of it has been queued.
    answerIsHeardWhole(sink, recorder, server, false, 0.0, 0.8);
  });
}

}  // namespace
