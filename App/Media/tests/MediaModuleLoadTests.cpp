// The media module as the app loads it: from lib/orvek/ beside the program's folder (this test program's folder is a
// sibling of bin/ in the build folder), into a program that links none of the module's code, as the app does; a
// recording, its file's length and an audio engine made through it work; and what a file that is no module of this
// program gives instead.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "App/Recording/RecordingCapture.h"
#include "App/Voice/AudioIO.h"
#include "AppCore/MediaModule.h"
#include "AppCore/RecordingWriter.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/NotAModule.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

TEST(MediaModule, LoadsOnceFromBesideTheProgramAndRecordsAndPlaysThroughIt) {
  // The module stays loaded for the rest of the process: a repeated run of this test (--gtest_repeat) finds the one
  // its first run loaded, so only the first run sees what came before the first ask.
  static bool askedBefore = false;
  if (!askedBefore) {
    EXPECT_EQ(loadedMediaModule(), nullptr) << "nothing loads it before it is asked for";
  }
  askedBefore = true;
  std::string error;
  const MediaModule* media = mediaModule(&error);
  ASSERT_NE(media, nullptr) << error;
  EXPECT_EQ(mediaModule(), media);
  EXPECT_EQ(loadedMediaModule(), media);
  EXPECT_TRUE(mediaModulePath().endsWith(QStringLiteral("/lib/orvek/liborvek-media.so")))
      << mediaModulePath().toStdString();

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;

  // A voice recording of a tone, stopped once its sound arrived, and its file read back by length.
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "tone.m4a";
  auto capture = recordingCaptureOf({"audiotestsrc", "is-live=true samplesperbuffer=480"});
  std::atomic<int> bars{0};
  capture->setWaveform([&](std::vector<float>) { ++bars; });
  testsupport::runTask(vs, capture->start(file));
  ASSERT_TRUE(vs.runUntil([&] { return bars.load() > 0; })) << "the module's capture delivered nothing";
  testsupport::runTask(vs, capture->stop());
  ASSERT_TRUE(capture->recordedSeconds());
  EXPECT_GT(*capture->recordedSeconds(), 0.0);
  EXPECT_GT(recordingMediaDuration(file), 0.0);
  const auto counters = capture->lastCounters();
  ASSERT_TRUE(counters);
  EXPECT_GT(std::stoi(counters->at("mic_buffers")), 0);

  // An audio engine whose calls reach the module's engine through its virtual functions.
  VoiceDebugLog log;
  platform::SerialExecutor session{"voice.audio.session"};
  AudioIO::Elements elements;
  elements.source = "audiotestsrc is-live=true";
  elements.sink = "fakesink sync=false";
  elements.captureDeviceAvailable = nullptr;
  elements.voiceProcessing = false;
  auto audio = AudioIO::make(log, session, std::move(elements));
  ASSERT_TRUE(audio);
  std::atomic<std::size_t> received{0};
  audio->setOnMicAudio([&](std::vector<std::uint8_t> chunk) { received += chunk.size(); });
  testsupport::runTask(vs, audio->startOffMain());
  ASSERT_TRUE(vs.runUntil([&] { return received.load() > 0; })) << "the module's engine captured nothing";
  audio->stop();
  const auto engineCounters = testsupport::runTask(vs, audio->counters());
  EXPECT_GT(engineCounters.micFramesSent, 0u);
  audio.reset();
  vs.runUntilIdle();
}

// A missing file, a file that is no shared library and a shared library without the module's entry point are each
// refused with a reason that names the file; none of them is taken for the module.
TEST(MediaModule, AFileThatIsNoModuleIsRefusedWithTheReason) {
  testsupport::expectFilesThatAreNoModuleRefused("liborvek-media.so", [](const QString& path, std::string* error) {
    return loadMediaModuleFrom(path, error) != nullptr;
  });
}

}  // namespace
}  // namespace orvek
