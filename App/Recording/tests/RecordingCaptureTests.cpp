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

#include <chrono>
#include <filesystem>
#include <string>

#include "App/Recording/RecordingCapture.h"
#include "PrivateXServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;
using namespace std::chrono_literals;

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

TEST(RecordingCapture, ThreeSecondsOfScreenWithOnePausedBecomeTwoInTheFile) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "rec.mp4";
  // Both live sources stop on their own after three seconds.
  ScreenCaptureSource screen{"ximagesrc", "use-damage=false num-buffers=75", 1280, 800};
  screen.displayName = x.display();
  RecordingCapture capture({"audiotestsrc", "is-live=true samplesperbuffer=480 num-buffers=300"}, screen);
  int bars = 0;
  capture.setWaveform([&](std::vector<float>) { ++bars; });
  testsupport::runTask(vs, capture.start(file));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() > 0; }));
  // The pause lies one second after the first sound and lasts one second, whatever the machine's speed.
  const auto first = capture.firstMicrophoneTime();
  capture.pause(first + 1s);
  capture.resume(first + 2s);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() >= 300; }, 30'000));
  testsupport::runTask(vs, capture.stop());

  ASSERT_TRUE(capture.recordedSeconds());
  EXPECT_NEAR(*capture.recordedSeconds(), 2.0, 0.1);
  EXPECT_NEAR(recordingMediaDuration(file), 2.0, 0.1);
  const auto counters = capture.lastCounters();
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->at("mic_buffers"), "300");
  EXPECT_GE(std::stoi(counters->at("frames")), 40);
  const DecodedVideo video = decodeVideo(file);
  EXPECT_EQ(video.width, 1280);
  EXPECT_EQ(video.height, 800);
  EXPECT_NEAR(video.frames, 30, 4);
  EXPECT_GT(video.redFrames, 0);
  EXPECT_GT(bars, 0);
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

}  // namespace
