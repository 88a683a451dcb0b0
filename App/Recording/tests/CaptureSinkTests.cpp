// The sample sink on a recording output: pauses cut out per buffer, the still screen repeated along the audio,
// the restamp after a resume, the waveform's pace and the counters.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "App/Recording/CaptureSink.h"

namespace {

using namespace orvek;
using std::chrono::milliseconds;
using Time = CaptureSink::Time;

struct Written {
  char kind;  // 'a' audio, 'v' video
  Time at;
  std::size_t bytes;
};

class LogOutput final : public CaptureOutput {
 public:
  void appendAudio(const RecordingAudioSample& sample) override {
    written.push_back({'a', sample.presentation, sample.samples.size()});
  }
  void appendVideo(const RecordingVideoFrame& frame) override {
    written.push_back({'v', frame.presentation, frame.nv12.size()});
  }
  std::int64_t dropped() const override { return 3; }
  std::vector<Time> times(char kind) const {
    std::vector<Time> out;
    for (const auto& w : written) {
      if (w.kind == kind) out.push_back(w.at);
    }
    return out;
  }
  std::vector<Written> written;
};

// A 10 ms microphone buffer at `at`, loud enough to move the bars.
CaptureAudioBuffer mic(Time at, float level = 0.5f) {
  return CaptureAudioBuffer{at, milliseconds(10), std::vector<float>(480, level)};
}

CaptureVideoFrame frame(Time at, std::size_t bytes = 24) {
  return CaptureVideoFrame{at, std::make_shared<const std::vector<std::byte>>(bytes)};
}

constexpr Time ms(long long n) { return milliseconds(n); }

TEST(CaptureSink, PausesCutBuffersWholeAndMoveLaterOnesBack) {
  struct Case {
    const char* name;
    Time pauseAt, resumeAt;
    std::vector<Time> buffers;
    std::vector<Time> written;
  };
  const std::vector<Case> cases = {
      {"before and after", ms(1000), ms(2000), {ms(0), ms(990), ms(2000), ms(2500)}, {ms(0), ms(990), ms(1000), ms(1500)}},
      {"straddling the pause start", ms(1000), ms(2000), {ms(995)}, {}},
      {"straddling the resume", ms(1000), ms(2000), {ms(1995)}, {}},
      {"inside the pause", ms(1000), ms(2000), {ms(1500)}, {}},
      {"a resume before the pause keeps nothing out", ms(1000), ms(900), {ms(1000), ms(1500)}, {ms(1000), ms(1500)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogOutput out;
    CaptureSink sink(out, false, [] { return 0.0; });
    sink.pause(c.pauseAt);
    sink.resume(c.resumeAt);
    for (Time at : c.buffers) sink.appendMicrophone(mic(at));
    EXPECT_EQ(out.times('a'), c.written);
    EXPECT_TRUE(out.times('v').empty());
    EXPECT_EQ(sink.microphoneBuffers(), static_cast<std::int64_t>(c.buffers.size()));
  }
}

TEST(CaptureSink, AnOpenPauseDropsEverythingFromItsStartAndTheWaveformStandsStill) {
  LogOutput out;
  double now = 1.0;
  int published = 0;
  CaptureSink sink(out, false, [&] { return now; });
  sink.onWaveform = [&](std::vector<float> bars) {
    ++published;
    EXPECT_EQ(bars.size(), PCMLevelMeter::barCount);
  };
  sink.appendMicrophone(mic(ms(0)));
  EXPECT_EQ(published, 1);
  sink.pause(ms(100));
  for (int i = 0; i < 5; ++i) {
    now += 0.1;
    sink.appendMicrophone(mic(ms(100 + 10 * i)));
  }
  EXPECT_EQ(out.times('a').size(), 1u);
  EXPECT_EQ(published, 1);
}

// Sound that starts before the sound already written ends (a microphone restamped to when it arrived) loses the
// overlapping head, so the track stays in order and no longer than the time it covers; a buffer that meets the
// one before it within a sample is written whole.
TEST(CaptureSink, SoundOverlappingWhatWasWrittenLosesItsHead) {
  struct Case {
    const char* name;
    std::vector<Time> buffers;  // 10 ms each
    std::vector<Written> written;
  };
  const Time nearlyTen = ms(10) - Time(20'000);  // within a sample (20.8 µs) of the end before it
  const std::vector<Case> cases = {
      {"contiguous", {ms(0), ms(10)}, {{'a', ms(0), 480}, {'a', ms(10), 480}}},
      {"less than a sample early", {ms(0), nearlyTen}, {{'a', ms(0), 480}, {'a', nearlyTen, 480}}},
      {"half overlapping", {ms(0), ms(5)}, {{'a', ms(0), 480}, {'a', ms(10), 240}}},
      {"all at once", {ms(0), ms(1), ms(2)}, {{'a', ms(0), 480}, {'a', ms(10), 48}, {'a', ms(11), 48}}},
      {"wholly inside", {ms(0), ms(0)}, {{'a', ms(0), 480}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogOutput out;
    CaptureSink sink(out, false, [] { return 0.0; });
    for (Time at : c.buffers) sink.appendMicrophone(mic(at));
    ASSERT_EQ(out.written.size(), c.written.size());
    for (std::size_t i = 0; i < c.written.size(); ++i) {
      EXPECT_EQ(out.written[i].at, c.written[i].at) << i;
      EXPECT_EQ(out.written[i].bytes, c.written[i].bytes) << i;
    }
  }
}

TEST(CaptureSink, TheWaveformIsPublishedAtMostThirtyTimesASecond) {
  LogOutput out;
  double now = 10.0;
  int published = 0;
  CaptureSink sink(out, false, [&] { return now; });
  sink.onWaveform = [&](std::vector<float>) { ++published; };
  // 100 buffers of 10 ms each over one second of the pacing clock.
  for (int i = 0; i < 100; ++i) {
    sink.appendMicrophone(mic(ms(10 * i)));
    now += 0.01;
  }
  EXPECT_GE(published, 24);
  EXPECT_LE(published, 30);
}

TEST(CaptureSink, AStillScreenIsRepeatedEveryHalfSecondAtAudioTimes) {
  LogOutput out;
  CaptureSink sink(out, true, [] { return 0.0; });
  sink.appendScreen(frame(ms(0)));
  // Three seconds of audio and no new picture.
  for (int i = 0; i < 300; ++i) sink.appendMicrophone(mic(ms(10 * i)));
  const auto video = out.times('v');
  ASSERT_EQ(video.size(), 6u);  // the frame, then 0.5, 1.0, 1.5, 2.0, 2.5 s
  for (std::size_t i = 1; i < video.size(); ++i) EXPECT_EQ(video[i], ms(500 * static_cast<long long>(i)));
  EXPECT_EQ(sink.repeatedFrames(), 5);
  EXPECT_EQ(sink.frames(), 1);
  // A voice recording never repeats anything.
  LogOutput voice;
  CaptureSink voiceSink(voice, false, [] { return 0.0; });
  voiceSink.appendScreen(frame(ms(0)));
  for (int i = 0; i < 100; ++i) voiceSink.appendMicrophone(mic(ms(10 * i)));
  EXPECT_EQ(voiceSink.repeatedFrames(), 0);
}

// After a stalled microphone its times may run ahead of the screen's: pictures keep coming, so nothing is repeated,
// and the picture's times only move forward, at the screen's own pace.
TEST(CaptureSink, AMicrophoneAheadOfTheScreenStartsNoSecondPictureTimeline) {
  LogOutput out;
  CaptureSink sink(out, true, [] { return 0.0; });
  // 15 frames a second for three seconds; between two frames, the microphone's buffers, 550 ms ahead.
  int nextMic = 0;
  for (int k = 0; k < 45; ++k) {
    const long long at = 1000 * k / 15;
    sink.appendScreen(frame(ms(at)));
    for (; 10 * nextMic < at + 66; ++nextMic) sink.appendMicrophone(mic(ms(550 + 10 * nextMic)));
  }
  const auto video = out.times('v');
  for (std::size_t i = 1; i < video.size(); ++i) {
    ASSERT_LT(video[i - 1], video[i]) << "picture " << i << " goes back in time";
  }
  EXPECT_EQ(sink.repeatedFrames(), 0);
  EXPECT_EQ(video.size(), 45u);
}

// Both tracks of a screen recording start together, however the two sources' starts and their delays fall: a first
// picture that reaches the sink after the first sound is shown from that sound on (nothing said is cut), and a
// microphone that starts after the first picture is preceded by silence from it; the sound track has no gap.
TEST(CaptureSink, BothTracksOfAScreenRecordingStartTogether) {
  struct Case {
    const char* name;
    Time firstMicrophone;  // 10 ms buffers from here on
    Time firstPicture;     // then a picture every 66 ms, each reaching the sink before the next sound
    Time pictureArrives;   // the microphone's time when the first picture reaches the sink (its pipeline's delay)
    Time start;            // where both tracks start
  };
  const std::vector<Case> cases = {
      {"the screen's pipeline started 84 ms after the microphone's", ms(0), ms(84), ms(84), ms(0)},
      {"its first picture also took 60 ms to come", ms(0), ms(84), ms(144), ms(0)},
      {"the first picture came over a second after the first sound", ms(0), ms(1500), ms(1500), ms(0)},
      {"a picture taken before the first sound came after it", ms(100), ms(84), ms(150), ms(100)},
      {"the microphone started 300 ms after the screen", ms(300), ms(0), ms(0), ms(0)},
      {"together", ms(0), ms(0), ms(0), ms(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogOutput out;
    CaptureSink sink(out, true, [] { return 0.0; });
    Time picture = c.firstPicture;
    Time soundEnd{};
    for (Time at = c.firstMicrophone; at < c.firstPicture + ms(2000); at += ms(10)) {
      for (; at >= c.pictureArrives && picture <= at; picture += ms(66)) sink.appendScreen(frame(picture));
      sink.appendMicrophone(mic(at));
      soundEnd = at + ms(10);
    }
    const auto video = out.times('v');
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front(), c.start);
    for (std::size_t i = 1; i < video.size(); ++i) EXPECT_LT(video[i - 1], video[i]) << i;
    Time soundAt = c.start;
    for (const auto& w : out.written) {
      if (w.kind != 'a') continue;
      EXPECT_EQ(w.at, soundAt) << "the sound track starts with the picture and has no gap";
      if (w.at != soundAt) break;
      soundAt += Time(static_cast<long long>(w.bytes) * 1'000'000'000 / 48000);
    }
    EXPECT_EQ(soundAt, soundEnd) << "it goes on to the microphone's latest sound";
  }
}

TEST(CaptureSink, AfterAResumeTheFirstLaterAudioRestampsTheLastFrameAtOnce) {
  LogOutput out;
  CaptureSink sink(out, true, [] { return 0.0; });
  sink.appendScreen(frame(ms(0)));
  sink.appendMicrophone(mic(ms(0)));
  sink.pause(ms(100));
  // A frame inside the pause is counted and becomes the repeated one, but is not written.
  sink.appendScreen(frame(ms(150), 24));
  sink.resume(ms(200));
  EXPECT_EQ(out.times('v'), (std::vector<Time>{ms(0)}));
  sink.appendMicrophone(mic(ms(210)));  // media time 110 ms: less than 0.5 s after the last frame
  const auto video = out.times('v');
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[1], ms(110));
  EXPECT_EQ(sink.frames(), 2);
  EXPECT_EQ(sink.repeatedFrames(), 1);
  // Stale only once: the next buffer waits for the half second again.
  sink.appendMicrophone(mic(ms(220)));
  EXPECT_EQ(out.times('v').size(), 2u);
}

TEST(CaptureSink, CountersNameWhatArrived) {
  LogOutput out;
  CaptureSink sink(out, true, [] { return 0.0; });
  auto counters = sink.counters();
  EXPECT_EQ(counters["mic_buffers"], "0");
  EXPECT_EQ(counters["mic_format"], "none");
  sink.appendScreen(frame(ms(0)));
  sink.appendMicrophone(mic(ms(0)));
  sink.appendMicrophone(mic(ms(600)));
  counters = sink.counters();
  EXPECT_EQ(counters.size(), 5u);
  EXPECT_EQ(counters["mic_buffers"], "2");
  EXPECT_EQ(counters["mic_format"], "48000 Hz, 1 ch, 32-bit float in 4 bytes, interleaved");
  EXPECT_EQ(counters["frames"], "1");
  EXPECT_EQ(counters["repeated_frames"], "1");
  EXPECT_EQ(counters["dropped"], "3");
}

// The sound of a screen recording never lags its picture by more than the limit: a microphone that gives nothing
// is stood in for by silence from the first frame on, contiguous and in order, and when it comes back the silence
// reaches up to its first sound (a late buffer the silence already covers is left out, one that straddles its end
// is cut there). A voice recording fills nothing.
TEST(CaptureSink, AMicrophoneThatGivesNothingIsStoodInForBySilenceUpToTheLagLimit) {
  struct Audio {
    Time at, end;
  };
  auto audioOf = [](const LogOutput& out) {
    std::vector<Audio> audio;
    for (const auto& w : out.written) {
      if (w.kind == 'a') audio.push_back({w.at, w.at + Time(static_cast<long long>(w.bytes) * 1'000'000'000 / 48000)});
    }
    return audio;
  };
  LogOutput out;
  CaptureSink sink(out, true, [] { return 0.0; });
  // Three seconds of pictures at 15 a second, no sound.
  for (int i = 0; i <= 45; ++i) sink.appendScreen(frame(ms(1000 + i * 1000 / 15)));
  auto audio = audioOf(out);
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio.front().at, ms(1000));
  for (std::size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i].at, audio[i - 1].end) << i;
  EXPECT_GE(audio.back().end, ms(4000) - CaptureSink::microphoneLagLimit - ms(70));
  EXPECT_LE(audio.back().end, ms(4000) - CaptureSink::microphoneLagLimit);
  EXPECT_EQ(out.times('v').size(), 46u);
  const Time silenceEnd = audio.back().end;

  // A late buffer wholly under the silence is left out; one straddling its end is cut there.
  const std::size_t before = out.written.size();
  sink.appendMicrophone(mic(silenceEnd - ms(500)));
  EXPECT_EQ(out.written.size(), before);
  sink.appendMicrophone(mic(silenceEnd - ms(5)));
  audio = audioOf(out);
  EXPECT_EQ(audio.back().at, silenceEnd);
  EXPECT_EQ(audio.back().end, silenceEnd + ms(5));
  EXPECT_EQ(sink.microphoneBuffers(), 2);

  // Back after a gap once silence stood in: the silence reaches its sound.
  LogOutput later;
  CaptureSink back(later, true, [] { return 0.0; });
  for (int i = 0; i <= 30; ++i) back.appendScreen(frame(ms(i * 100)));
  back.appendMicrophone(mic(ms(3000)));
  audio = audioOf(later);
  for (std::size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i].at, audio[i - 1].end) << i;
  EXPECT_EQ(audio.back().at, ms(3000));
  EXPECT_EQ(audio.back().end, ms(3010));

  // A microphone keeping up is never filled in for, and a voice recording never is.
  LogOutput steady;
  CaptureSink kept(steady, true, [] { return 0.0; });
  for (int i = 0; i < 300; ++i) {
    if (i % 7 == 0) kept.appendScreen(frame(ms(10 * i)));
    kept.appendMicrophone(mic(ms(10 * i)));
  }
  EXPECT_EQ(steady.times('a').size(), 300u);
  LogOutput voice;
  CaptureSink voiceSink(voice, false, [] { return 0.0; });
  voiceSink.appendMicrophone(mic(ms(0)));
  voiceSink.appendMicrophone(mic(ms(3000)));
  EXPECT_EQ(voice.times('a'), (std::vector<Time>{ms(0), ms(3000)}));
}

}  // namespace
