// The composer's recorder with a scripted microphone on the virtual clock, and one real capture from GStreamer's
// test tone into an MPEG-4 file.

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/MicrophoneSource.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;
using RecorderPhase = ComposerRecorder::Phase;

// A microphone that writes a few bytes when it stops, or refuses to start.
struct ScriptedMicrophoneLog {
  // Counted before the refusal is thrown, so a refused start adds to it as well.
  int starts = 0;
  int stops = 0;
  std::optional<std::string> refuseWith;
};

// The log is shared because the recorder's factory makes the microphones: the test keeps its own
// handle on the counters and can change refuseWith between two starts without reaching the
// microphone itself.
class ScriptedMicrophone final : public MicrophoneSource {
 public:
  explicit ScriptedMicrophone(std::shared_ptr<ScriptedMicrophoneLog> log) : log_(std::move(log)) {}
  QCoro::Task<void> start(std::filesystem::path file) override {
    ++log_->starts;
    // Thrown before file_ is set or the file is made, so a refused start leaves nothing on disk,
    // which the check for an empty folder after a failed start relies on.
    if (log_->refuseWith) throw MicrophoneError(*log_->refuseWith);
    file_ = file;
    std::ofstream(file_) << "";
    co_return;
  }
  QCoro::Task<void> stop() override {
    ++log_->stops;
    std::ofstream(file_) << "audio";
    co_return;
  }

 private:
  std::shared_ptr<ScriptedMicrophoneLog> log_;
  std::filesystem::path file_;
};

// Members are built in the order they are declared and destroyed in reverse. The recorder takes
// vs, the folder and log in its initializer, so it has to stay below them, and it is then gone
// before the scheduler and the folder are.
class RecorderFixture : public ::testing::Test {
 protected:
  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { testsupport::runTask(vs, std::move(task)); }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  std::shared_ptr<ScriptedMicrophoneLog> log = std::make_shared<ScriptedMicrophoneLog>();
  ComposerRecorder recorder{std::filesystem::path(dir.path()) / "recordings",
                            [log = log] { return std::make_unique<ScriptedMicrophone>(log); }, vs};
  // Owners are told apart by address; the value of these ints is not used.
  int ownerA = 0;
  int ownerB = 0;
};

TEST_F(RecorderFixture, AVoiceRecordingIsOwnedTimedStoppedAndSentOnce) {
  run(recorder.startRecording(ComposerRecordingMode::voice, &ownerA, "tab-1", "vm1", "c1"));
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::recording);
  EXPECT_TRUE(recorder.isRecording(&ownerA));
  EXPECT_FALSE(recorder.isRecording(&ownerB));
  // Busy means taken by somebody else: the recording's own owner does not see the recorder as
  // busy.
  EXPECT_FALSE(recorder.isBusy(&ownerA));
  EXPECT_TRUE(recorder.isBusy(&ownerB));
  EXPECT_EQ(recorder.ownerTab.peek(), "tab-1");
  // A second start while one runs changes nothing.
  run(recorder.startRecording(ComposerRecordingMode::voice, &ownerB, std::nullopt, "vm2", "c2"));
  EXPECT_EQ(log->starts, 1);
  EXPECT_TRUE(recorder.isRecording(&ownerA));

  vs.advance(platform::seconds(4.5));
  // Copied before the send, since the path is needed afterwards to check that the file was
  // deleted.
  const auto file = recorder.recording.peek()->file;
  std::vector<ComposerRecording> handed;
  // No stop comes first: sendRecording is called while the microphone still runs, stops it once,
  // and then hands the recording to the uploader. The virtual clock moved by exactly 4.5 s, so the
  // duration can be compared with 4.5.
  const bool sent = run(recorder.sendRecording(
      [&](ComposerRecording recording, std::function<void(std::string)> keep) -> QCoro::Task<void> {
        handed.push_back(recording);
        keep("/uploads/" + recording.file.filename().string());
        co_return;
      }));
  EXPECT_TRUE(sent);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(log->stops, 1);
  EXPECT_DOUBLE_EQ(handed[0].durationSeconds(), 4.5);
  EXPECT_EQ(handed[0].info.mode, ComposerRecordingMode::voice);
  EXPECT_EQ(handed[0].file.extension(), ".m4a");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::idle);
  EXPECT_FALSE(recorder.isRecording(&ownerA));
  EXPECT_FALSE(recorder.isBusy(&ownerB));
  // Nothing left to send.
  EXPECT_FALSE(run(recorder.sendRecording([](ComposerRecording, std::function<void(std::string)>) -> QCoro::Task<void> {
    ADD_FAILURE() << "no recording to upload";
    co_return;
  })));
}

TEST_F(RecorderFixture, AFailedSendKeepsTheRecordingAndItsUploadedMedia) {
  run(recorder.startRecording(ComposerRecordingMode::voice, &ownerA, std::nullopt, "vm1", "c1"));
  vs.advance(platform::seconds(2));
  int uploads = 0;
  auto uploader = [&](ComposerRecording recording, std::function<void(std::string)> keep) -> QCoro::Task<void> {
    if (!recording.uploadedPath) {
      ++uploads;
      keep("/uploads/r.m4a");
    }
    // recording is a copy, so keep() does not fill its uploadedPath. On the first call uploads
    // goes to 1 with the path still empty, and this throws; on the second the copy arrives with
    // the kept path, so neither the upload nor the throw happens.
    if (uploads == 1 && !recording.uploadedPath) throw std::runtime_error("The chat message failed.");
    co_return;
  };
  // The uploader's exception does not leave sendRecording: it returns false, the exception's text
  // becomes sendError, and the phase stays at stopped so the same recording can be sent again.
  EXPECT_FALSE(run(recorder.sendRecording(uploader)));
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::stopped);
  EXPECT_EQ(recorder.sendError.peek(), "The chat message failed.");
  ASSERT_TRUE(recorder.recording.peek());
  EXPECT_EQ(recorder.recording.peek()->uploadedPath, "/uploads/r.m4a");
  EXPECT_TRUE(std::filesystem::exists(recorder.recording.peek()->file));
  EXPECT_TRUE(recorder.isRecording(&ownerA));

  // The second attempt does not upload the media again.
  EXPECT_TRUE(run(recorder.sendRecording(uploader)));
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::idle);
  EXPECT_FALSE(recorder.sendError.peek());
}

TEST_F(RecorderFixture, StartErrorsBelongToTheOwnerThatAskedAndScreenModeIsUnavailable) {
  // The fixture's recorder is built without a factory for a screen source, so screen mode ends in
  // a start error and the microphone is not tried.
  run(recorder.startRecording(ComposerRecordingMode::screen, &ownerB, std::nullopt, "vm1", "c1"));
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::idle);
  EXPECT_EQ(recorder.owner.peek(), &ownerB);
  ASSERT_TRUE(recorder.startError.peek());
  EXPECT_EQ(recorder.startError.peek()->message, ComposerRecorder::kScreenUnavailableMessage);
  EXPECT_FALSE(recorder.startError.peek()->settingsURL);  // no settings page to open on this system
  EXPECT_EQ(log->starts, 0);

  log->refuseWith = "Couldn’t start the microphone: no such device";
  run(recorder.startRecording(ComposerRecordingMode::voice, &ownerA, std::nullopt, "vm1", "c1"));
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::idle);
  EXPECT_EQ(recorder.owner.peek(), &ownerA);
  EXPECT_EQ(recorder.startError.peek(),
            (ComposerRecorder::StartError{"Couldn’t start the microphone: no such device", std::nullopt}));
  EXPECT_FALSE(recorder.isRecording(&ownerA));
  // is_empty throws for a missing folder, so this asks for two things: the folder is there, and
  // the refused start left no file in it.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(dir.path()) / "recordings"));

  log->refuseWith.reset();
  run(recorder.startRecording(ComposerRecordingMode::voice, &ownerA, std::nullopt, "vm1", "c1"));
  EXPECT_FALSE(recorder.startError.peek());
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::recording);
}

TEST_F(RecorderFixture, UnsentRecordingsReopenInAnotherConversationOnlyWhileIdle) {
  ComposerRecording left;
  left.file = std::filesystem::path(dir.path()) / "left.m4a";
  std::ofstream(left.file) << "audio";
  // Puts a leftover recording straight into the list, with no microphone behind it. Its file has
  // to exist for the discard at the end to have something to delete.
  recorder.unsent.set({left});

  run(recorder.startRecording(ComposerRecordingMode::voice, &ownerA, std::nullopt, "vm1", "c1"));
  recorder.reopenUnsent(left.file, &ownerB, "tab-b");
  EXPECT_EQ(recorder.unsent.peek().size(), 1u);  // busy: nothing happens
  EXPECT_TRUE(run(recorder.sendRecording(
      [](ComposerRecording, std::function<void(std::string)>) -> QCoro::Task<void> { co_return; })));

  // The same call as before, now that the send has brought the phase back to idle: the recording
  // leaves unsent and becomes the current one, stopped and owned by ownerB.
  recorder.reopenUnsent(left.file, &ownerB, "tab-b");
  EXPECT_TRUE(recorder.unsent.peek().empty());
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::stopped);
  EXPECT_TRUE(recorder.isRecording(&ownerB));
  EXPECT_EQ(recorder.ownerTab.peek(), "tab-b");
  recorder.discard(left.file);
  EXPECT_EQ(recorder.phase.peek(), RecorderPhase::idle);
  EXPECT_FALSE(std::filesystem::exists(left.file));
}

TEST(GStreamerMicrophone, RecordsAPlayableMpeg4FileFromATestSource) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  const auto file = std::filesystem::path(dir.path()) / "tone.m4a";
  GStreamerMicrophoneSource source("audiotestsrc", "num-buffers=40");
  testsupport::runTask(vs, source.start(file));
  testsupport::runTask(vs, source.stop());
  QFile made(QString::fromStdString(file.string()));
  ASSERT_TRUE(made.open(QIODevice::ReadOnly));
  // An MPEG-4 file opens with a box: four bytes of size, then four of type. Bytes 4 to 7 of the
  // twelve read are therefore the type.
  const QByteArray head = made.read(12);
  EXPECT_EQ(head.mid(4, 4), QByteArray("ftyp"));
  EXPECT_GT(made.size(), 1000);

  GStreamerMicrophoneSource missing("orveknosuchsource");
  EXPECT_THROW(testsupport::runTask(vs, missing.start(std::filesystem::path(dir.path()) / "none.m4a")), MicrophoneError);
}

}  // namespace
