// The pointer track of a screen recording on the virtual clock: sampling, presses read from the buttons, pauses,
// the file beside the media, and the recorder's use of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "App/Networking/RemoteLog.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/CursorTrackRecorder.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;

struct ScriptedPointer final : public PointerSource {
  explicit ScriptedPointer(std::shared_ptr<PointerState> state) : state(std::move(state)) {}
  std::optional<PointerState> read() override {
    ++*reads;
    return *state;
  }
  std::shared_ptr<PointerState> state;
  std::shared_ptr<int> reads = std::make_shared<int>(0);
};

CaptureGeometry fullScreen() {
  return CaptureGeometry({0, 0, 1280, 800}, {0, 0, 1280, 800}, {1280, 800});
}

class CursorFixture : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  std::shared_ptr<PointerState> pointer = std::make_shared<PointerState>(PointerState{{100, 100}, 0});

  ComposerRecording recordingIn(const char* name) {
    ComposerRecording r;
    r.file = std::filesystem::path(dir.path()) / name;
    r.info.mode = ComposerRecordingMode::screen;
    r.info.startedAt = vs.nowWall();
    return r;
  }
};

TEST_F(CursorFixture, SamplesFifteenTimesASecondAndReadsClicksFromTheButtons) {
  auto source = std::make_unique<ScriptedPointer>(pointer);
  auto reads = source->reads;
  CursorTrackRecorder cursor(std::move(source), fullScreen(), vs.nowWall(), vs);
  cursor.start();
  cursor.start();  // one timer
  vs.advance(1.01);
  EXPECT_EQ(*reads, 16);  // one at once, then fifteen a second
  pointer->point = {200, 150};
  pointer->buttons = 1u << 1;  // left down
  vs.advance(0.2);
  pointer->buttons = 0;
  vs.advance(0.2);
  // Paused: what happens meanwhile is not in the track.
  cursor.builder().pause(vs.nowWall());
  pointer->point = {900, 700};
  vs.advance(2.0);
  cursor.builder().resume(vs.nowWall());
  cursor.sample();
  cursor.stop();
  const int afterStop = *reads;
  vs.advance(1.0);
  EXPECT_EQ(*reads, afterStop);

  const auto made = recordingIn("rec-20260101-000000.mp4");
  const auto file = testsupport::runTask(vs, cursor.finish(made, 1.45, vs.nowWall()));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, std::filesystem::path(dir.path()) / "rec-20260101-000000.mp4.cursor.json");
  const auto track = CursorTrack::load(*file);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->recording, "rec-20260101-000000.mp4");
  EXPECT_EQ(track->video, (CursorTrack::Size{1280, 800}));
  ASSERT_EQ(track->events.size(), 1u);
  EXPECT_EQ(track->events[0].type, "click");
  EXPECT_EQ(track->events[0].x, 200);
  ASSERT_FALSE(track->positions.empty());
  for (const auto& position : track->positions) EXPECT_LE(position.t, 1.45 + 0.01);
  EXPECT_EQ(track->positions.back().x, 900);  // the resume's own sample
}

TEST_F(CursorFixture, NothingRecordedOrCancelledLeavesNoFile) {
  CursorTrackRecorder idle(nullptr, fullScreen(), vs.nowWall(), vs);
  idle.start();
  vs.advance(1.0);
  EXPECT_FALSE(testsupport::runTask(vs, idle.finish(recordingIn("a.mp4"), std::nullopt, vs.nowWall())));
  CursorTrackRecorder cancelled(std::make_unique<ScriptedPointer>(pointer), fullScreen(), vs.nowWall(), vs);
  cancelled.start();
  vs.advance(1.0);
  cancelled.cancel();
  EXPECT_FALSE(testsupport::runTask(vs, cancelled.finish(recordingIn("b.mp4"), std::nullopt, vs.nowWall())));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A track that cannot be written (its folder is gone) is reported, without the path, and gives no file.
  platform::SerialExecutor logQueue("cursor-log-test");
  auto remote = RemoteLog::create(logQueue);
  CursorTrackRecorder unwritable(std::make_unique<ScriptedPointer>(pointer), fullScreen(), vs.nowWall(), vs);
  unwritable.remoteLog = remote.get();
  unwritable.start();
  vs.advance(0.5);
  auto gone = recordingIn("gone/c.mp4");
  EXPECT_FALSE(testsupport::runTask(vs, unwritable.finish(gone, std::nullopt, vs.nowWall())));
  const auto entries = testsupport::runTask(vs, remote->bufferedEntries());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "warn");
  EXPECT_EQ(entries[0].msg, "[Recorder] couldn't save the recording's cursor track");
  ASSERT_TRUE(entries[0].attrs);
  ASSERT_EQ(entries[0].attrs->count("error"), 1u);
  EXPECT_FALSE(entries[0].attrs->at("error").empty());
  EXPECT_EQ(entries[0].attrs->at("error").find(dir.path()), std::string::npos);
}

class FileCapture final : public MicrophoneSource {
 public:
  QCoro::Task<void> start(std::filesystem::path file) override {
    std::ofstream(file) << "movie";
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }
};

TEST_F(CursorFixture, AScreenRecordingKeepsItsTrackBesideTheMediaAndADiscardLeavesNone) {
  const auto folder = std::filesystem::path(dir.path()) / "Recordings";
  ComposerRecorder recorder(folder, [] { return std::make_unique<FileCapture>(); }, vs,
                            [] { return std::make_unique<FileCapture>(); });
  recorder.cursorTracker = [this](platform::Instant startedAt) {
    return std::make_unique<CursorTrackRecorder>(std::make_unique<ScriptedPointer>(pointer), fullScreen(), startedAt,
                                                 vs);
  };
  int owner = 0;
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
  vs.advance(2.0);
  testsupport::runTask(vs, recorder.stopRecording());
  const auto media = recorder.recording.peek()->file;
  EXPECT_TRUE(std::filesystem::exists(cursorTrackURL(media)));
  testsupport::runTask(vs, recorder.discardCurrent());
  EXPECT_FALSE(std::filesystem::exists(cursorTrackURL(media)));

  // A voice recording has no track; a discarded screen recording writes none.
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
  vs.advance(1.0);
  const auto second = recorder.recording.peek()->file;
  testsupport::runTask(vs, recorder.discardCurrent());
  EXPECT_FALSE(std::filesystem::exists(cursorTrackURL(second)));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
