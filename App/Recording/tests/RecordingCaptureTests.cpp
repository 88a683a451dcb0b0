// Real captures through GStreamer: a test tone alone (a voice recording), and a private X server's screen with a
// red window on it together with the tone, with one second paused, read back from the finished file.

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <mutex>

#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/RecordingCapture.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "PrivateXServer.h"
#include "TestSupport/PrivateSoundServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;
using std::chrono_literals::operator""s;

struct DecodedVideo {
  int width = 0, height = 0, frames = 0, redFrames = 0;
};

// Decodes every frame of the file to RGB and looks at the red window's centre (300, 250).
DecodedVideo decodeVideo(const std::filesystem::path& file) {
  DecodedVideo decoded;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "filesrc name=src ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=RGB"
      " ! appsink name=out sync=false",
      &error);
  if (!pipeline) return decoded;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", file.c_str(), nullptr);
  gst_object_unref(src);
  auto* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  while (GstSample* sample = gst_app_sink_try_pull_sample(out, 10 * GST_SECOND)) {
    GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(caps, "width", &decoded.width);
    gst_structure_get_int(caps, "height", &decoded.height);
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const std::size_t stride = (static_cast<std::size_t>(decoded.width) * 3 + 3) / 4 * 4;
      const std::size_t at = 250 * stride + 300 * 3;
      if (at + 2 < map.size && map.data[at] > 200 && map.data[at + 1] < 60 && map.data[at + 2] < 60) {
        ++decoded.redFrames;
      }
      gst_buffer_unmap(buffer, &map);
    }
    ++decoded.frames;
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return decoded;
}

TEST(RecordingCaptureVideoSize, KeepsTheLongSideAtMost1920AndSidesEven) {
  struct Case {
    double width, height, expectedWidth, expectedHeight;
  };
  for (const auto& c : std::vector<Case>{{1280, 800, 1280, 800},
                                         {3840, 2160, 1920, 1080},
                                         {2560, 1600, 1920, 1200},
                                         {1001, 701, 1000, 700},
                                         {1080, 2400, 864, 1920}}) {
    const auto size = recordingVideoSize(c.width, c.height);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(size->height, c.expectedHeight) << c.width << "x" << c.height;
  }
  EXPECT_FALSE(recordingVideoSize(0, 800));
  EXPECT_FALSE(recordingVideoSize(3, 1));
}

// The presentation times of a finished movie's pictures, in file order.
std::vector<double> videoTimes(const std::filesystem::path& file) {
  std::vector<double> times;
  GstElement* pipeline = gst_parse_launch("filesrc name=src ! qtdemux ! video/x-h264 ! appsink name=out sync=false",
                                          nullptr);
  if (!pipeline) return times;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", file.c_str(), nullptr);
  gst_object_unref(src);
  auto* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  while (GstSample* sample = gst_app_sink_try_pull_sample(out, 10 * GST_SECOND)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (GST_BUFFER_PTS_IS_VALID(buffer)) times.push_back(static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND);
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return times;
}

TEST(RecordingCapture, ThreeSecondsOfScreenWithOnePausedBecomeTwoInTheFile) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "rec.mp4";
  // The microphone stops on its own after three seconds; the screen gives pictures until the stop, for as long as
  // the machine's speed lets the test take to see the three seconds through.
  ScreenCaptureSource screen{"ximagesrc", "use-damage=false", 1280, 800};
  screen.displayName = x.display();
  RecordingCapture capture({"audiotestsrc", "is-live=true samplesperbuffer=480 num-buffers=300"}, screen);
  int bars = 0;
  capture.setWaveform([&](std::vector<float>) { ++bars; });
  testsupport::runTask(vs, capture.start(file));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() > 0; }));
  const auto soundSeen = hostClockNow();
  // The pause lies one second after the first sound and lasts one second, and the recording is paused again at
  // the end of the three seconds and stopped while paused, whatever the machine's speed: the stop itself comes
  // when the test has seen the three seconds through, which is later on a busy machine.
  const auto first = capture.firstMicrophoneTime();
  capture.pause(first + 1s);
  capture.resume(first + 2s);
  capture.pause(first + 3s);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() >= 300; }, 30'000));
  testsupport::runTask(vs, capture.stop());

  // The movie starts with the first sample to reach the recorder: the first sound, or a first picture taken after
  // it that came before it (the sound is then kept from that picture on). So it lasts the two seconds kept, less
  // at most what passed between the first sound and the test seeing it arrive. The file's sound track ends on a
  // whole encoded frame (1,024 samples) past that.
  ASSERT_TRUE(capture.recordedSeconds());
  const double recorded = *capture.recordedSeconds();
  EXPECT_LE(recorded, 2.0 + 1e-6);
  EXPECT_GE(recorded, 2.0 - std::chrono::duration<double>(soundSeen - first).count() - 1e-6);
  EXPECT_GE(recordingMediaDuration(file), recorded - 1e-3);
  EXPECT_LE(recordingMediaDuration(file), recorded + 1024.0 / 48000 + 1e-3);
  const auto counters = capture.lastCounters();
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->at("mic_buffers"), "300");
  // How many pictures the screen gives in its three seconds is the machine's speed (a busy one takes a third of
  // them); what the recorder owes is a movie whose pictures are ones it took or repeated, each in the two seconds
  // kept, in order.
  const DecodedVideo video = decodeVideo(file);
  EXPECT_EQ(video.width, 1280);
  EXPECT_EQ(video.height, 800);
  EXPECT_GT(video.frames, 0);
  EXPECT_LE(video.frames, std::stoi(counters->at("frames")) + std::stoi(counters->at("repeated_frames")));
  const std::vector<double> times = videoTimes(file);
  ASSERT_FALSE(times.empty());
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_LT(times.back(), 2.0);
  EXPECT_GT(video.redFrames, 0);
  EXPECT_GT(bars, 0);
}

// The sound server stalls for four seconds in the middle of a screen recording (stopped, then let go on): the
// movie's pictures still only move forward, at no more than the screen's own rate, and the movie is no longer
// than the time it was recorded for.
TEST(RecordingCapture, AStalledMicrophoneCostsTheMovieAGapNotASecondPictureTimeline) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  // A microphone that says a 440 Hz tone in real time: a sine played into a clocked null sink, recorded from its
  // monitor.
  testsupport::PrivatePulseAudio pulse(
      "load-module module-null-sink sink_name=mic rate=48000 channels=1\nload-module module-sine sink=mic frequency=440");
  if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "stalled.mp4";
  ScreenCaptureSource screen{"ximagesrc", "use-damage=false", 1280, 800};
  screen.displayName = x.display();
  RecordingCapture capture({"pulsesrc", "server=" + pulse.server() + " device=mic.monitor"}, screen);
  const auto started = std::chrono::steady_clock::now();
  testsupport::runTask(vs, capture.start(file));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() > 0; }, 20'000));
  const auto after = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    return testsupport::pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, 60'000);
  };
  ASSERT_TRUE(after(2s));
  pulse.pause();
  ASSERT_TRUE(after(4s));
  pulse.resume();
  const auto buffersBack = capture.microphoneBuffers();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() > buffersBack + 100; }, 20'000));
  ASSERT_TRUE(after(3s));
  const auto stopped = std::chrono::steady_clock::now();
  testsupport::runTask(vs, capture.stop());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The microphone's times run ahead of the clock for a while after the stall: the movie still ends at the stop,
  // but for the microphone's buffer (10 ms) that was taken across it.
  ASSERT_TRUE(capture.recordedSeconds());
  EXPECT_LE(*capture.recordedSeconds(), std::chrono::duration<double>(stopped - started).count() + 0.01);

  const auto times = videoTimes(file);
  ASSERT_GT(times.size(), 10u);
  int backwards = 0;
  for (std::size_t i = 1; i < times.size(); ++i) backwards += times[i] <= times[i - 1] ? 1 : 0;
  EXPECT_EQ(backwards, 0) << "pictures going back in time";
  const double span = times.back() - times.front();
  // 15 frames a second at most (a few repeats of a still picture aside).
  EXPECT_LE(static_cast<double>(times.size()), span * 15 * 1.1 + 5) << times.size() << " pictures in " << span << " s";
  EXPECT_LE(recordingMediaDuration(file), wall + 0.2);
}

// A microphone whose times run ahead of the clock (a source that is not live gives five seconds of sound at once,
// stamped as if said over five seconds): the recording is no longer than the time it lasted.
TEST(RecordingCapture, AMicrophoneAheadOfTheClockMakesNoRecordingLongerThanItLasted) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "ahead.m4a";
  RecordingCapture capture({"audiotestsrc", "is-live=false samplesperbuffer=480 num-buffers=500"}, std::nullopt);
  const auto started = hostClockNow();
  testsupport::runTask(vs, capture.start(file));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() >= 500; }, 30'000));
  const auto first = capture.firstMicrophoneTime();
  // A second of the recording passes on the clock before the stop.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return hostClockNow() >= first + 1s; }, 60'000));
  const auto stopped = hostClockNow();
  testsupport::runTask(vs, capture.stop());

  ASSERT_TRUE(capture.recordedSeconds());
  // It lasted from the start to the stop, and one buffer (10 ms) that began before the stop.
  const double lasted = std::chrono::duration<double>(stopped - started).count() + 0.01;
  EXPECT_LE(*capture.recordedSeconds(), lasted);
  EXPECT_GT(*capture.recordedSeconds(), 0.0);
  EXPECT_LE(recordingMediaDuration(file), lasted + 1024.0 / 48000 + 1e-3);
}

// NV12 of one colour: the luma plane, then the interleaved chroma at half the size each way.
std::vector<std::byte> solidNV12(int width, int height, int y, int u, int v) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(width * height), std::byte(y));
  for (int i = 0; i < width * height / 4; ++i) {
    bytes.push_back(std::byte(u));
    bytes.push_back(std::byte(v));
  }
  return bytes;
}

TEST(ScreenPreviewOf, ShrinksToAtMost240OnTheLongerSideAndKeepsTheColours) {
  struct Case {
    int width, height, previewWidth, previewHeight;
  };
  for (const Case& c : std::vector<Case>{{1920, 1080, 240, 135}, {1080, 1920, 135, 240}, {640, 360, 240, 135},
                                         {200, 100, 200, 100}, {2400, 4, 240, 1}, {2, 2, 2, 2}}) {
    const auto bytes = solidNV12(c.width, c.height, 81, 90, 240);  // red
    const auto preview = screenPreviewOf(bytes, c.width, c.height);
    ASSERT_TRUE(preview) << c.width << "x" << c.height;
    EXPECT_EQ(preview->width, c.previewWidth) << c.width << "x" << c.height;
    EXPECT_EQ(preview->height, c.previewHeight) << c.width << "x" << c.height;
    ASSERT_EQ(preview->pixels.size(), static_cast<std::size_t>(c.previewWidth * c.previewHeight));
    const std::uint32_t pixel = preview->pixels[preview->pixels.size() / 2];
    EXPECT_GT((pixel >> 16) & 0xff, 230u);
    EXPECT_LT((pixel >> 8) & 0xff, 30u);
    EXPECT_LT(pixel & 0xff, 30u);
    EXPECT_EQ(pixel >> 24, 0xffu);
  }
  // Half black, half white: each preview pixel is the average of the pixels under it.
  std::vector<std::byte> halves = solidNV12(480, 2, 16, 128, 128);
  for (int x = 240; x < 480; ++x) halves[static_cast<std::size_t>(x)] = halves[480 + static_cast<std::size_t>(x)] = std::byte(235);
  const auto split = screenPreviewOf(halves, 480, 2);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->width, 240);
  EXPECT_EQ(split->pixels.front() & 0xff, 0u);
  EXPECT_EQ(split->pixels.back() & 0xff, 255u);
  EXPECT_FALSE(screenPreviewOf({}, 0, 0));
  EXPECT_FALSE(screenPreviewOf(solidNV12(64, 64, 0, 0, 0), 64, 65));  // fewer bytes than the size needs
}

// A running screen capture previews what it records at most twice a second, at most 240 px on the longer side.
TEST(RecordingCapture, AScreenCapturePreviewsAtMostTwiceASecondAt240Pixels) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  ScreenCaptureSource screen{"videotestsrc", "is-live=true pattern=red", 1280, 720};
  RecordingCapture capture({"audiotestsrc", "is-live=true"}, screen);
  std::mutex lock;
  std::vector<std::pair<double, ScreenPreview>> previews;
  capture.setOnPreview([&](ScreenPreview preview) {
    std::lock_guard hold(lock);
    previews.emplace_back(platform::MediaClock::now(), std::move(preview));
  });
  testsupport::runTask(vs, capture.start(std::filesystem::path(dir.path()) / "rec.mp4"));
  const double began = platform::MediaClock::now();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return platform::MediaClock::now() - began > 2.6; }, 10'000));
  testsupport::runTask(vs, capture.stop());
  std::lock_guard hold(lock);
  ASSERT_GE(previews.size(), 4u);
  EXPECT_LE(previews.size(), 6u);
  for (std::size_t i = 0; i < previews.size(); ++i) {
    const ScreenPreview& preview = previews[i].second;
    EXPECT_EQ(preview.width, 240);
    EXPECT_EQ(preview.height, 135);
    const std::uint32_t middle = preview.pixels[preview.pixels.size() / 2];
    EXPECT_GT((middle >> 16) & 0xff, 200u);
    EXPECT_LT((middle >> 8) & 0xff, 60u);
    if (i > 0) {
      EXPECT_GE(previews[i].first - previews[i - 1].first, 0.45);
    }
  }
}

TEST(RecordingCapture, AVoiceCaptureWritesAudioAloneAndAMissingSourceFailsTheStart) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "rec.m4a";
  RecordingCapture capture({"audiotestsrc", "is-live=true samplesperbuffer=480 num-buffers=50"});
  testsupport::runTask(vs, capture.start(file));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() >= 50; }));
  testsupport::runTask(vs, capture.stop());
  EXPECT_NEAR(recordingMediaDuration(file), 0.5, 0.06);
  EXPECT_EQ(capture.lastCounters()->at("frames"), "0");

  RecordingCapture missing({"orveknosuchsource"});
  EXPECT_THROW(testsupport::runTask(vs, missing.start(std::filesystem::path(dir.path()) / "other.m4a")), MicrophoneError);
  // Nothing to stop.
  testsupport::runTask(vs, missing.stop());
  EXPECT_FALSE(missing.recordedSeconds());
}

// The chooser of an X11 recording, played by the test: its answer, or open until it is ended.
struct PickScript {
  std::optional<ScreenContent> answer;
  bool staysOpen = false;
  int picks = 0, ends = 0;
};

class ScriptedPicker final : public ScreenContentPicker {
 public:
  explicit ScriptedPicker(std::shared_ptr<PickScript> script) : script_(std::move(script)) {}
  QCoro::Task<std::optional<ScreenContent>> pick() override {
    ++script_->picks;
    ended_ = false;
    while (script_->staysOpen && !ended_) co_await platform::sleep(platform::seconds(0.1));
    if (ended_) co_return std::nullopt;
    co_return script_->answer;
  }
  void endPicking() override {
    ++script_->ends;
    ended_ = true;
  }

 private:
  std::shared_ptr<PickScript> script_;
  bool ended_ = false;
};

TEST(RecordingCapture, APickedWindowOrDisplayAreaIsRecordedAtItsOwnSizeUnderItsLabel) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  // As on a desktop, the X server is also the session's default display: a capture element that opens it early
  // (while the pipeline is being linked) must still record only what was picked.
  struct DefaultDisplay {
    std::optional<std::string> before;
    explicit DefaultDisplay(const std::string& display) {
      if (const char* now = std::getenv("DISPLAY")) before = now;
      ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~DefaultDisplay() {
      if (before) ::setenv("DISPLAY", before->c_str(), 1);
      else ::unsetenv("DISPLAY");
    }
  } defaultDisplay{x.display()};
  x.addClient({.x = 700, .y = 400, .width = 360, .height = 280, .colour = 0xFF0000, .netName = "Viewer",
               .process = static_cast<std::uint32_t>(getpid()) + 1});
  const auto windows = x11WindowContents(x.display(), getpid());
  ASSERT_EQ(windows.size(), 1u);
  struct Case {
    ScreenContent content;
    int width, height;
  };
  // The display's area takes in most of the server's own red window, whose centre lands on the point looked at.
  const std::vector<Case> cases = {
      {windows[0], 360, 280},
      {ScreenContent{ScreenContent::Kind::display, "Left", 0, {100, 100, 640, 400}}, 640, 400},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.label);
    auto script = std::make_shared<PickScript>();
    script->answer = c.content;
    RecordingCapture capture(std::make_unique<ScriptedPicker>(script), x.display(),
                             {"audiotestsrc", "is-live=true samplesperbuffer=480 num-buffers=100"});
    std::vector<std::optional<std::string>> labels;
    capture.setOnContent([&](std::optional<std::string> label) { labels.push_back(std::move(label)); });
    // No start before something was picked.
    const auto file = std::filesystem::path(dir.path()) / ("pick" + std::to_string(++n) + ".mp4");
    EXPECT_THROW(testsupport::runTask(vs, capture.start(file)), MicrophoneError);
    ASSERT_TRUE(testsupport::runTask(vs, capture.choose()));
    EXPECT_TRUE(labels.empty());
    testsupport::runTask(vs, capture.start(file));
    EXPECT_EQ(labels, (std::vector<std::optional<std::string>>{c.content.label}));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() >= 100; }, 30'000));
    testsupport::runTask(vs, capture.stop());
    const DecodedVideo video = decodeVideo(file);
    EXPECT_EQ(video.width, c.width);
    EXPECT_EQ(video.height, c.height);
    EXPECT_GT(video.frames, 0);
    EXPECT_GT(video.redFrames, 0);
  }
}

TEST(RecordingCapture, TheRecorderRecordsWhatIsPickedAndADismissedOrEndedChooserLeavesItIdleWithoutAWord) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  const auto folder = std::filesystem::path(dir.path()) / "Recordings";
  auto script = std::make_shared<PickScript>();
  ComposerRecorder recorder(
      folder, [] { return std::make_unique<RecordingCapture>(CaptureSourceElement{"audiotestsrc", "is-live=true"}); },
      vs, [&] {
        return std::make_unique<RecordingCapture>(std::make_unique<ScriptedPicker>(script), x.display(),
                                                  CaptureSourceElement{"audiotestsrc", "is-live=true"});
      });
  std::vector<std::optional<ScreenArea>> trackedAreas;
  recorder.cursorTracker = [&](platform::Instant, std::optional<ScreenArea> area) {
    trackedAreas.push_back(area);
    return std::unique_ptr<CursorTrackRecorder>();
  };
  int owner = 0;
  auto filesInFolder = [&] {
    std::error_code ignored;
    return std::filesystem::exists(folder) ? std::distance(std::filesystem::directory_iterator(folder, ignored), {})
                                           : 0;
  };
  auto expectIdleWithoutAWord = [&] {
    EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::idle);
    EXPECT_FALSE(recorder.owner.peek());
    EXPECT_FALSE(recorder.startError.peek());
    EXPECT_FALSE(recorder.screenName.peek());
    EXPECT_EQ(filesInFolder(), 0);
  };

  // Dismissed: nothing recorded, no message.
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::screen, &owner, "tab", "vm1", "c1"));
  EXPECT_EQ(script->picks, 1);
  expectIdleWithoutAWord();

  // Ended while open (the recording was discarded meanwhile): the chooser is ended, nothing recorded, no message.
  script->staysOpen = true;
  auto starting = recorder.startRecording(ComposerRecordingMode::screen, &owner, "tab", "vm1", "c1");
  vs.advance(1.0);
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::starting);
  recorder.abandonStart();
  EXPECT_EQ(script->ends, 1);
  vs.advance(0.5);
  testsupport::runTask(vs, std::move(starting));
  expectIdleWithoutAWord();

  // Picked: the recording runs under the picked display's name, which goes with the recording.
  script->staysOpen = false;
  script->answer = ScreenContent{ScreenContent::Kind::display, "Left", 0, {0, 0, 640, 400}};
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::screen, &owner, "tab", "vm1", "c1"));
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::recording);
  EXPECT_FALSE(recorder.startError.peek());
  EXPECT_EQ(recorder.screenName.peek(), "Left");
  // The pointer track is of the picked area.
  EXPECT_EQ(trackedAreas, (std::vector<std::optional<ScreenArea>>{ScreenArea{0, 0, 640, 400}}));
  testsupport::runTask(vs, recorder.discardCurrent());
  expectIdleWithoutAWord();
}

}  // namespace
