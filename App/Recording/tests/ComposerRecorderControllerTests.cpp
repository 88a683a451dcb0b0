// The recorder's phases with a fake capture on the virtual clock: pause and resume, the duration the capture
// measured, discards and releases in each phase, overtaken starts, quitting, the launch listing and the senders.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/Networking/RemoteLog.h"
#include "App/Recording/ComposerRecorder.h"
#include "Platform/Cancellation.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;
using Phase = ComposerRecorder::Phase;
using std::chrono::nanoseconds;

// The script and the record of the fake captures. The test and each capture made for it share one,
// so the settings can be changed between recordings and the counts add up over a whole test
// instead of restarting with each capture.
struct CaptureLog {
  int starts = 0, stops = 0, cancels = 0;
  std::vector<std::pair<char, nanoseconds>> pauses;  // 'p' pause, 'r' resume, at host times
  // Thrown by start() after the `startTakes` wait and before the media file is written.
  std::optional<std::string> refuseWith;
  platform::Duration startTakes{};
  platform::Duration stopTakes{};
  // What recordedSeconds() answers. Left empty, the recorder has to take the length from its own
  // clock.
  std::optional<double> measured;
  std::optional<std::string> stopFailsWith;
  std::optional<std::map<std::string, std::string>> counters;
  // The chooser of a screen capture: its answer, a failure, or open until it is dismissed.
  bool chosen = true;
  // Only looked at when the chooser was not dismissed, and it goes before `chosen`.
  std::optional<std::string> chooserFails;
  bool chooserStaysOpen = false;
  int chooserDismissals = 0;
  // The callbacks the recorder handed to the latest capture, kept here so that a test can call
  // them as the desktop or the microphone would. A later capture's callback replaces the one
  // before.
  std::function<void()> endedBySystem;
  std::function<void(std::vector<float>)> waveform;
};

// Does what the shared log says and notes each call there. It leaves the cleaning up to the
// recorder: cancel() only counts, so when a test finds the folder empty, it was not the fake that
// deleted the file.
class FakeCapture final : public MicrophoneSource {
 public:
  explicit FakeCapture(std::shared_ptr<CaptureLog> log) : log_(std::move(log)) {}
  QCoro::Task<bool> choose() override {
    while (log_->chooserStaysOpen && !dismissed_) co_await platform::sleep(platform::seconds(0.1));
    // The dismissal is checked first, so a dismissed chooser answers false even when a failure or
    // a positive answer is also set.
    if (dismissed_) co_return false;
    if (log_->chooserFails) throw MicrophoneError(*log_->chooserFails);
    co_return log_->chosen;
  }
  // Only sets a flag. A choose() that is waiting sees it at its next look, up to 0.1 s of virtual
  // time later, so a test has to advance the clock before the start can end.
  void endChoosing() override {
    ++log_->chooserDismissals;
    dismissed_ = true;
  }
  void setOnEndedBySystem(std::function<void()> onEnded) override { log_->endedBySystem = std::move(onEnded); }
  QCoro::Task<void> start(std::filesystem::path file) override {
    // Counted before the wait and the refusal, so a start that fails or is overtaken counts too.
    ++log_->starts;
    // With a zero duration there is no suspension here, and the start completes without the clock
    // moving.
    if (log_->startTakes > platform::Duration::zero()) co_await platform::sleep(log_->startTakes);
    if (log_->refuseWith) throw MicrophoneError(*log_->refuseWith);
    std::ofstream(file) << "audio";
  }
  QCoro::Task<void> stop() override {
    // Counted before the wait and the failure, so `stops` tells how often a stop was asked for,
    // not how often one succeeded.
    ++log_->stops;
    if (log_->stopTakes > platform::Duration::zero()) co_await platform::sleep(log_->stopTakes);
    if (log_->stopFailsWith) throw MicrophoneError(*log_->stopFailsWith);
  }
  QCoro::Task<void> cancel() override {
    ++log_->cancels;
    co_return;
  }
  void pause(nanoseconds at) override { log_->pauses.emplace_back('p', at); }
  void resume(nanoseconds at) override { log_->pauses.emplace_back('r', at); }
  void setWaveform(std::function<void(std::vector<float>)> fn) override { log_->waveform = std::move(fn); }
  std::optional<double> recordedSeconds() const override { return log_->measured; }
  std::optional<std::map<std::string, std::string>> lastCounters() const override { return log_->counters; }

 private:
  std::shared_ptr<CaptureLog> log_;
  // Held by the capture and not by the shared log: dismissing one chooser does not dismiss that of
  // the next recording.
  bool dismissed_ = false;
};

// One recorder with separate logs for the microphone and the screen capture, on a virtual clock
// and a temporary folder. Time passes when a test advances the scheduler, so durations can be
// compared exactly.
class ControllerFixture : public ::testing::Test {
 protected:
  ControllerFixture() {
    // The host clock follows the scheduler, which lets a test work out the exact host times that
    // pause() and resume() receive.
    recorder.hostClock = [this] { return nanoseconds(vs.now().nanoseconds); };
  }
  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  // Overload resolution prefers this non-template for a task without a result; the template above
  // serves the tasks that return one.
  void run(QCoro::Task<void>&& task) { testsupport::runTask(vs, std::move(task)); }
  // Returns when the start is over, whether it succeeded or failed, so the caller has to check the
  // phase. Without an argument the owner is `ownerA`; the tab is "tab-a" for either owner.
  void startVoice(const void* who = nullptr) {
    run(recorder.startRecording(ComposerRecordingMode::voice, who ? who : &ownerA, "tab-a", "vm1", "c1"));
  }
  // Counts every entry, the information files as well as the media, so a 0 means that neither was
  // left behind. A folder that does not exist counts as empty.
  std::size_t filesInFolder() const {
    std::error_code ignored;
    if (!std::filesystem::exists(folder)) return 0;
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      (void)entry;
      ++n;
    }
    return n;
  }
  static ComposerRecorder::Uploader succeeding() {
    return [](ComposerRecording, std::function<void(std::string)>) -> QCoro::Task<void> { co_return; };
  }

  // The order of the members matters: the scheduler, the folder and the logs are built before the
  // recorder that uses them, and as members are destroyed in reverse, they also outlive it.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  std::filesystem::path folder = std::filesystem::path(dir.path()) / "Recordings";
  std::shared_ptr<CaptureLog> log = std::make_shared<CaptureLog>();
  std::shared_ptr<CaptureLog> screenLog = std::make_shared<CaptureLog>();
  // Each call makes a new capture around the same log. The lambdas hold their own shared pointer,
  // so the log lives as long as any factory or capture needs it.
  ComposerRecorder recorder{folder, [log = log] { return std::make_unique<FakeCapture>(log); }, vs,
                            [screenLog = screenLog] { return std::make_unique<FakeCapture>(screenLog); }};
  // Owners are told apart by address alone; the values mean nothing.
  int ownerA = 0;
  int ownerB = 0;
};

TEST_F(ControllerFixture, PausesLeaveTheShownTimeAndReachTheCaptureAtHostTimes) {
  // Nothing to pause while idle.
  recorder.pause();
  EXPECT_FALSE(recorder.pausedAt.peek());
  startVoice();
  ASSERT_TRUE(log->waveform);
  // Plays the microphone: 16 bars go through the callback the recorder installed, and the queue is
  // drained before the shown waveform is read.
  log->waveform(std::vector<float>(16, 0.7f));
  vs.runUntilIdle();
  EXPECT_EQ(recorder.waveform.peek(), std::vector<float>(16, 0.7f));

  vs.advance(2.0);
  const auto pausedHost = nanoseconds(vs.now().nanoseconds);
  recorder.pause();
  recorder.pause();  // a second pause changes nothing
  EXPECT_TRUE(recorder.isPaused());
  EXPECT_EQ(recorder.waveform.peek(), ComposerRecorder::idleWaveform());
  // Bars that arrive during the pause are dropped.
  log->waveform(std::vector<float>(16, 0.9f));
  vs.runUntilIdle();
  EXPECT_EQ(recorder.waveform.peek(), ComposerRecorder::idleWaveform());
  vs.advance(10.0);
  // The host clock is at 12 s, of which 10 were paused, so 2 s are shown. After the next second it
  // is 13 - 10 = 3, and the second pause of 5 s leaves it at 18 - 15 = 3.
  EXPECT_DOUBLE_EQ(recorder.elapsedSeconds(), 2.0);
  recorder.resume();
  recorder.resume();  // not paused any more: nothing
  vs.advance(1.0);
  EXPECT_DOUBLE_EQ(recorder.elapsedSeconds(), 3.0);
  recorder.pause();
  vs.advance(5.0);
  recorder.resume();
  EXPECT_DOUBLE_EQ(recorder.elapsedSeconds(), 3.0);
  // Two pauses and two resumes. The pause while idle, the repeated pause and the repeated resume
  // never reached the capture.
  ASSERT_EQ(log->pauses.size(), 4u);
  EXPECT_EQ(log->pauses[0], std::make_pair('p', pausedHost));
  EXPECT_EQ(log->pauses[1], std::make_pair('r', pausedHost + std::chrono::seconds(10)));

  // Stopping clears the pause; the length comes from the clock when the capture does not know it.
  recorder.pause();
  run(recorder.stopRecording());
  EXPECT_EQ(recorder.phase.peek(), Phase::stopped);
  EXPECT_FALSE(recorder.pausedAt.peek());
  // `measured` is empty here, so this is the clock's time without the pauses, although the stop
  // came during one.
  EXPECT_DOUBLE_EQ(recorder.recording.peek()->durationSeconds(), 3.0);
  // A stopped recording cannot be paused either.
  recorder.pause();
  EXPECT_FALSE(recorder.pausedAt.peek());
}

// The clock runs 9 s while the capture reports 2.04 s: the measured length wins, and it has to
// survive in the information file for a second recorder on the same folder to find it.
TEST_F(ControllerFixture, TheMeasuredLengthIsStoredBesideTheMediaAndListedAtTheNextLaunch) {
  log->measured = 2.04;
  startVoice();
  const auto file = recorder.recording.peek()->file;
  EXPECT_EQ(file.parent_path(), folder);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix.
  EXPECT_EQ(file.filename().string().rfind("rec-", 0), 0u);
  // The information file is there while the recording still runs, not only after the stop.
  EXPECT_TRUE(std::filesystem::exists(ComposerRecordingStore::infoURL(file)));
  vs.advance(9.0);
  run(recorder.stopRecording());
  EXPECT_DOUBLE_EQ(recorder.recording.peek()->durationSeconds(), 2.04);

  // The app quits while it is stopped: the next launch offers it as unsent, with its length.
  ComposerRecorder next{folder, [log = log] { return std::make_unique<FakeCapture>(log); }, vs};
  run(next.loadUnsent());
  ASSERT_EQ(next.unsent.peek().size(), 1u);
  EXPECT_EQ(next.unsent.peek()[0].file, file);
  EXPECT_EQ(next.unsent.peek()[0].info.duration, 2.04);
  EXPECT_EQ(next.unsent.peek()[0].info.vmName, "vm1");
  // Listing again adds nothing twice.
  run(next.loadUnsent());
  EXPECT_EQ(next.unsent.peek().size(), 1u);
}

// Recordings an earlier build left in the older folder are moved into the recordings folder by the launch listing
// and offered as unsent; other files stay where they are.
TEST_F(ControllerFixture, TheLaunchListingTakesOverTheRecordingsOfTheOlderFolder) {
  const auto older = std::filesystem::path(dir.path()) / "older";
  std::filesystem::create_directories(older);
  for (const char* name : {"left.m4a", "notes.txt"}) std::ofstream(older / name) << "bytes";
  ComposerRecorder launched{folder, [log = log] { return std::make_unique<FakeCapture>(log); }, vs};
  // Has to be set before loadUnsent(), which does the moving.
  launched.olderFolder = older;
  run(launched.loadUnsent());
  ASSERT_EQ(launched.unsent.peek().size(), 1u);
  // The file had no information file beside it and is offered all the same.
  EXPECT_EQ(launched.unsent.peek()[0].file, folder / "left.m4a");
  EXPECT_TRUE(std::filesystem::exists(folder / "left.m4a"));
  EXPECT_FALSE(std::filesystem::exists(older / "left.m4a"));
  EXPECT_TRUE(std::filesystem::exists(older / "notes.txt"));
}

TEST_F(ControllerFixture, AScreenRecordingUsesTheScreenCaptureAndAnMpeg4File) {
  run(recorder.startRecording(ComposerRecordingMode::screen, &ownerA, std::nullopt, "vm1", "c1"));
  EXPECT_EQ(recorder.phase.peek(), Phase::recording);
  // The two kinds of capture write to separate logs, so one start here and none in the other
  // proves which factory was used.
  EXPECT_EQ(screenLog->starts, 1);
  EXPECT_EQ(log->starts, 0);
  EXPECT_EQ(recorder.recording.peek()->file.extension(), ".mp4");
  EXPECT_EQ(recorder.mode.peek(), ComposerRecordingMode::screen);
}

TEST_F(ControllerFixture, ADiscardDuringTheStartOvertakesItAndNothingItBeganSurvives) {
  log->startTakes = platform::seconds(1);
  auto starting = recorder.startRecording(ComposerRecordingMode::voice, &ownerA, "tab-a", "vm1", "c1");
  // The start runs up to the capture's 1 s wait before the call returns, so the phase can be
  // checked without advancing the clock.
  EXPECT_EQ(recorder.phase.peek(), Phase::starting);
  const auto before = recorder.generation();
  recorder.abandonStart();
  // The recorder is idle at once, although the task of the start is still pending. Finishing that
  // task below must neither bring the phase back nor leave a file.
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  EXPECT_EQ(recorder.generation(), before + 1);
  EXPECT_FALSE(recorder.owner.peek());
  vs.advance(1.0);
  run(std::move(starting));
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  EXPECT_EQ(log->cancels, 1);
  EXPECT_EQ(filesInFolder(), 0u);
  // A new start afterwards is not disturbed by the old one.
  log->startTakes = {};
  startVoice(&ownerB);
  EXPECT_TRUE(recorder.isRecording(&ownerB));
}

TEST_F(ControllerFixture, DiscardingAnUnsentRecordingWhileAnotherStartsDeletesThatFileAndLeavesTheStart) {
  // One chat's recording left unsent; another chat starts one, and while it starts the unsent one is discarded.
  startVoice(&ownerA);
  // Releasing the owner of a running recording finishes it in the background; the queue has to
  // drain before it appears among the unsent ones.
  recorder.releaseOwner(&ownerA);
  vs.runUntilIdle();
  ASSERT_EQ(recorder.unsent.peek().size(), 1u);
  const auto left = recorder.unsent.peek()[0].file;
  ASSERT_TRUE(std::filesystem::exists(left));
  log->startTakes = platform::seconds(1);
  auto starting = recorder.startRecording(ComposerRecordingMode::voice, &ownerB, "tab-b", "vm1", "c2");
  ASSERT_EQ(recorder.phase.peek(), Phase::starting);
  const auto before = recorder.generation();
  recorder.discard(left);
  // The file is gone as soon as discard() returns, with no turn of the scheduler in between.
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(recorder.unsent.peek().empty());
  EXPECT_EQ(recorder.phase.peek(), Phase::starting);
  // An unchanged generation shows that the pending start was not overtaken. abandonStart() would
  // have raised it by one.
  EXPECT_EQ(recorder.generation(), before);
  vs.advance(1.0);
  run(std::move(starting));
  EXPECT_TRUE(recorder.isRecording(&ownerB));
  EXPECT_EQ(recorder.phase.peek(), Phase::recording);
}

TEST_F(ControllerFixture, DiscardTearsDownARunningRecordingAndDeletesStoppedOnes) {
  startVoice();
  // Discarding by file also covers the current recording. While it runs, the capture is cancelled
  // instead of stopped, and the queue is drained to let the teardown finish.
  recorder.discard(recorder.recording.peek()->file);
  vs.runUntilIdle();
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  EXPECT_EQ(log->cancels, 1);
  EXPECT_EQ(log->stops, 0);  // the file is never finished
  EXPECT_EQ(filesInFolder(), 0u);

  startVoice();
  run(recorder.stopRecording());
  EXPECT_GT(filesInFolder(), 0u);
  run(recorder.discardCurrent());
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  EXPECT_EQ(filesInFolder(), 0u);
}

// One recorder goes through all the cases, so each must end idle with an empty folder. A release
// while starting keeps nothing, since there is no recording yet; in the other three phases the
// recording ends up among the unsent ones and its file stays.
TEST_F(ControllerFixture, ReleasingTheOwnerKeepsItsRecordingAsUnsentInEveryPhase) {
  struct Case {
    const char* name;
    Phase phase;
    bool keptAsUnsent;
  };
  for (const Case& c : std::vector<Case>{{"recording", Phase::recording, true},
                                         {"stopping", Phase::stopping, true},
                                         {"stopped", Phase::stopped, true},
                                         {"starting", Phase::starting, false}}) {
    SCOPED_TRACE(c.name);
    recorder.unsent.set({});
    // Only the phase under test is given a duration. The 1 s wait holds the recorder in that phase
    // while the owner is released.
    log->startTakes = c.phase == Phase::starting ? platform::seconds(1) : platform::Duration::zero();
    log->stopTakes = c.phase == Phase::stopping ? platform::seconds(1) : platform::Duration::zero();
    auto starting = recorder.startRecording(ComposerRecordingMode::voice, &ownerA, "tab-a", "vm1", "c1");
    std::optional<QCoro::Task<void>> stopping;
    if (c.phase != Phase::starting) run(std::move(starting));
    // The task is kept without being run to its end: the stop has reached the capture's wait, so
    // the phase is `stopping`.
    if (c.phase == Phase::stopping) stopping.emplace(recorder.stopRecording());
    if (c.phase == Phase::stopped) run(recorder.stopRecording());
    ASSERT_EQ(recorder.phase.peek(), c.phase);
    recorder.releaseOwner(&ownerB);  // not the owner: nothing
    EXPECT_EQ(recorder.phase.peek(), c.phase);
    recorder.releaseOwner(&ownerA);
    // Lets the start or stop that is still waiting finish after its owner has gone; its task is
    // then run to the end before the result is checked.
    vs.advance(1.0);
    if (stopping) run(std::move(*stopping));
    if (c.phase == Phase::starting) run(std::move(starting));
    vs.runUntilIdle();
    EXPECT_EQ(recorder.phase.peek(), Phase::idle);
    EXPECT_FALSE(recorder.owner.peek());
    EXPECT_EQ(recorder.unsent.peek().size(), c.keptAsUnsent ? 1u : 0u);
    if (c.keptAsUnsent) {
      EXPECT_TRUE(std::filesystem::exists(recorder.unsent.peek()[0].file));
    }
    for (const auto& made : recorder.unsent.peek()) recorder.discard(made.file);
    EXPECT_EQ(filesInFolder(), 0u);
  }
}

TEST_F(ControllerFixture, ASendThatFailsAfterItsOwnerLeftFilesTheRecordingFirstWithItsUploadedMedia) {
  ComposerRecording older;
  older.file = folder / "older.m4a";
  // An entry that was there before, to show the order: the failed send goes in front of it.
  recorder.unsent.set({older});
  startVoice();
  // Sent straight from a running recording. The fake's stop takes no time, so the phase is already
  // `sending` when the call returns.
  auto sending = recorder.sendRecording(
      [](ComposerRecording recording, std::function<void(std::string)> keep) -> QCoro::Task<void> {
        // Reported before the failure, so the recording is filed with its uploaded path although
        // the send did not succeed.
        keep("/uploads/" + recording.fileName());
        co_await platform::sleep(platform::seconds(2));
        throw std::runtime_error("The chat message failed.");
      });
  EXPECT_EQ(recorder.phase.peek(), Phase::sending);
  recorder.releaseOwner(&ownerA);
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  vs.advance(2.0);
  // The uploader's exception does not reach the caller; a failed send shows as false.
  EXPECT_FALSE(run(std::move(sending)));
  ASSERT_EQ(recorder.unsent.peek().size(), 2u);
  EXPECT_TRUE(recorder.unsent.peek()[0].uploadedPath);
  EXPECT_EQ(recorder.unsent.peek()[1].file, older.file);
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
}

TEST_F(ControllerFixture, QuittingAbandonsAStartFinishesARecordingAndWaitsForAStop) {
  // Starting: nothing of it stays.
  log->startTakes = platform::seconds(1);
  auto starting = recorder.startRecording(ComposerRecordingMode::voice, &ownerA, "tab-a", "vm1", "c1");
  run(recorder.finishBeforeTermination());
  vs.advance(1.0);
  run(std::move(starting));
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  EXPECT_EQ(filesInFolder(), 0u);

  // Recording: finished onto disk.
  log->startTakes = {};
  startVoice();
  run(recorder.finishBeforeTermination());
  EXPECT_EQ(recorder.phase.peek(), Phase::stopped);
  EXPECT_EQ(log->stops, 1);
  run(recorder.discardCurrent());

  // Stopping: returns once the stop is over.
  log->stopTakes = platform::seconds(1);
  startVoice();
  auto stopping = recorder.stopRecording();
  EXPECT_EQ(recorder.phase.peek(), Phase::stopping);
  // The quit begins while the stop has 1 s to go. After 0.5 s the phase is still `stopping`; after
  // 1.1 s the stop is over and both tasks can be finished.
  auto quitting = recorder.finishBeforeTermination();
  vs.advance(0.5);
  EXPECT_EQ(recorder.phase.peek(), Phase::stopping);
  vs.advance(0.6);
  run(std::move(quitting));
  EXPECT_EQ(recorder.phase.peek(), Phase::stopped);
  run(std::move(stopping));

  // Stopped: left alone.
  run(recorder.finishBeforeTermination());
  EXPECT_EQ(recorder.phase.peek(), Phase::stopped);
  // A stopped recording still has its owner and tab.
  EXPECT_EQ(recorder.activeOwnerTab(), "tab-a");
}

// Of the senders registered for the owner the last one is called: first "a2", then "a1" once it is
// registered again. With both gone the answer is false, although `ownerB` still has a sender.
TEST_F(ControllerFixture, TheFloatingPanelSendsThroughTheOwnersLatestSender) {
  std::vector<std::string> called;
  EXPECT_FALSE(recorder.sendThroughOwner());  // no owner
  recorder.registerSender("a1", &ownerA, [&] { called.push_back("a1"); });
  recorder.registerSender("b1", &ownerB, [&] { called.push_back("b1"); });
  recorder.registerSender("a2", &ownerA, [&] { called.push_back("a2"); });
  startVoice();
  EXPECT_TRUE(recorder.sendThroughOwner());
  recorder.registerSender("a1", &ownerA, [&] { called.push_back("a1 again"); });  // moves to the end
  EXPECT_TRUE(recorder.sendThroughOwner());
  recorder.unregisterSender("a1");
  recorder.unregisterSender("a2");
  EXPECT_FALSE(recorder.sendThroughOwner());
  EXPECT_EQ(called, (std::vector<std::string>{"a2", "a1 again"}));
}

TEST_F(ControllerFixture, AFailedStartLeavesNoFileAndTheErrorWithItsOwner) {
  log->refuseWith = "No microphone is available.";
  startVoice();
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  // The owner is kept although the phase is idle, so that the error stays with the chat that
  // asked. It does not count as recording, has no active tab and does not make the recorder busy
  // for others.
  EXPECT_EQ(recorder.owner.peek(), &ownerA);
  EXPECT_FALSE(recorder.isBusy(&ownerB));
  EXPECT_FALSE(recorder.isRecording(&ownerA));
  EXPECT_FALSE(recorder.activeOwnerTab());
  EXPECT_EQ(recorder.startError.peek()->message, "No microphone is available.");
  EXPECT_EQ(filesInFolder(), 0u);
  // Releasing that owner clears the remembered error.
  recorder.releaseOwner(&ownerA);
  EXPECT_FALSE(recorder.startError.peek());
}

}  // namespace

namespace {

TEST_F(ControllerFixture, TheSessionIsHeldAwakeFromTheStartUntilTheStopOrTheDiscard) {
  int held = 0, released = 0;
  // Taking hold returns the function that lets go. Both lambdas refer to locals that end before
  // the recorder does, so the test must not finish with a hold outstanding: it ends with 2 taken
  // and 2 released.
  recorder.holdActivity = [&]() -> std::function<void()> {
    ++held;
    return [&] { ++released; };
  };
  startVoice();
  EXPECT_EQ(held, 1);
  EXPECT_EQ(released, 0);
  run(recorder.stopRecording());
  EXPECT_EQ(released, 1);
  run(recorder.discardCurrent());
  EXPECT_EQ(released, 1);  // let go once
  startVoice();
  recorder.discard(recorder.recording.peek()->file);
  vs.runUntilIdle();
  EXPECT_EQ(held, 2);
  EXPECT_EQ(released, 2);
  // A start that fails holds nothing.
  log->refuseWith = "No microphone is available.";
  startVoice();
  EXPECT_EQ(held, 2);
}

}  // namespace

namespace {

TEST_F(ControllerFixture, AStopLogsTheCountersAndAFinishThatFailedWithItsError) {
  platform::SerialExecutor logQueue("recorder-log-test");
  auto remote = RemoteLog::create(logQueue);
  recorder.remoteLog = remote.get();
  using Entries = std::vector<std::tuple<std::string, std::string, std::optional<RemoteLog::Attributes>>>;
  // Reads the whole buffer of the log as level, message and attributes, in a form that compares
  // directly with the expected entries.
  auto entries = [&] {
    Entries out;
    for (auto& entry : testsupport::runTask(vs, remote->bufferedEntries())) {
      // The log adds the app's own attributes to every entry; what the recorder gave is the rest.
      if (entry.attrs) {
        for (const char* key : {"app_build", "app_commit", "app_version", "os_version", "platform"}) {
          entry.attrs->erase(key);
        }
      }
      out.emplace_back(entry.level, entry.msg, entry.attrs);
    }
    return out;
  };
  const RemoteLog::Attributes heard{{"mic_buffers", "120"},
                                    {"mic_format", "48000 Hz, 1 ch, f32"},
                                    {"frames", "0"},
                                    {"repeated_frames", "0"},
                                    {"dropped", "0"}};
  // Same counters but with no microphone buffers and no format, which turns the "finished" entry
  // into a warning with another message.
  auto silent = heard;
  silent["mic_buffers"] = "0";
  silent["mic_format"] = "none";
  struct Case {
    std::optional<std::map<std::string, std::string>> counters;
    std::optional<std::string> stopFails;
    Entries logged;
  };
  const std::vector<Case> cases{
      {heard, std::nullopt, {{"info", "[Recorder] recording finished", heard}}},
      {silent, std::nullopt, {{"warn", "[Recorder] recording had no microphone samples", silent}}},
      // The writer gave up: the failure with its text, then what was counted; the recording is still stopped.
      {heard,
       "The recording didn’t finish in time.",
       {{"warn", "[Recorder] finishing failed",
         RemoteLog::Attributes{{"error", "The recording didn’t finish in time."}}},
        {"info", "[Recorder] recording finished", heard}}},
      // A capture that counts nothing logs no counters; a path in the error keeps only the file's name.
      {std::nullopt,
       "Could not open file \"" + (folder / "rec-1.mp4").string() + "\" for writing.",
       {{"warn", "[Recorder] finishing failed",
         RemoteLog::Attributes{{"error", "Could not open file \"rec-1.mp4\" for writing."}}}}},
  };
  // The log keeps growing from case to case, so only the entries after this position belong to the
  // current one.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    log->counters = c.counters;
    log->stopFailsWith = c.stopFails;
    startVoice();
    run(recorder.stopRecording());
    // A finish that failed still leaves the recording stopped, not lost and not stuck in
    // `stopping`.
    EXPECT_EQ(recorder.phase.peek(), Phase::stopped);
    const Entries all = entries();
    // Guards the iterator arithmetic below, which would run past the end if the log had become
    // shorter.
    ASSERT_GE(all.size(), seen);
    EXPECT_EQ(Entries(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.logged);
    seen = all.size();
    // Back to idle for the next case. An entry logged by this discard would turn up among those of
    // the next case and fail it.
    run(recorder.discardCurrent());
  }
}

}  // namespace

namespace {

TEST_F(ControllerFixture, TheScreenChooserComesFirstAndACancelLeavesNothingBehind) {
  // Cancelled: idle, no owner, no message, no file; the capture let go of what it held.
  screenLog->chosen = false;
  run(recorder.startRecording(ComposerRecordingMode::screen, &ownerA, "tab-a", "vm1", "c1"));
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  EXPECT_FALSE(recorder.owner.peek());
  EXPECT_FALSE(recorder.startError.peek());
  EXPECT_EQ(screenLog->starts, 0);
  // The capture is cancelled although it was never started, since the chooser may already have
  // given it something to hold.
  EXPECT_EQ(screenLog->cancels, 1);
  EXPECT_EQ(filesInFolder(), 0u);

  // The chooser failed: its text for the owner, no file.
  screenLog->chosen = true;
  screenLog->chooserFails = "The desktop couldn’t share the screen.";
  run(recorder.startRecording(ComposerRecordingMode::screen, &ownerA, "tab-a", "vm1", "c1"));
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  EXPECT_EQ(recorder.owner.peek(), &ownerA);
  EXPECT_EQ(recorder.startError.peek(),
            (ComposerRecorder::StartError{"The desktop couldn’t share the screen.", std::nullopt}));
  EXPECT_EQ(filesInFolder(), 0u);

  // Discarded while the chooser is open: the chooser is dismissed and the start ends without a trace.
  screenLog->chooserFails.reset();
  screenLog->chooserStaysOpen = true;
  auto starting = recorder.startRecording(ComposerRecordingMode::screen, &ownerB, "tab-b", "vm1", "c1");
  // The chooser stays open through this second, so the recorder is `starting` before any capture
  // has begun.
  vs.advance(1.0);
  EXPECT_EQ(recorder.phase.peek(), Phase::starting);
  recorder.abandonStart();
  EXPECT_EQ(screenLog->chooserDismissals, 1);
  // Gives choose() time for its next look at the dismissal, at most 0.1 s away.
  vs.advance(0.5);
  run(std::move(starting));
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  EXPECT_FALSE(recorder.owner.peek());
  EXPECT_FALSE(recorder.startError.peek());
  // Counted over the whole test: the cancelled, the failed and the discarded chooser all ended
  // before the capture was started.
  EXPECT_EQ(screenLog->starts, 0);
  EXPECT_EQ(filesInFolder(), 0u);

  // Picked: then the files and the capture.
  screenLog->chooserStaysOpen = false;
  run(recorder.startRecording(ComposerRecordingMode::screen, &ownerA, "tab-a", "vm1", "c1"));
  EXPECT_EQ(recorder.phase.peek(), Phase::recording);
  EXPECT_EQ(screenLog->starts, 1);
}

}  // namespace

namespace {

TEST_F(ControllerFixture, TheDesktopEndingTheScreenShareStopsTheRecordingForSending) {
  run(recorder.startRecording(ComposerRecordingMode::screen, &ownerA, "tab-a", "vm1", "c1"));
  ASSERT_TRUE(screenLog->endedBySystem);
  // A copy, because the second recording below puts its own callback into the log. This one stays
  // tied to the first recording.
  auto ended = screenLog->endedBySystem;
  vs.advance(2.0);
  ended();
  vs.runUntilIdle();
  EXPECT_EQ(recorder.phase.peek(), Phase::stopped);
  // Still true after the stop: the owner keeps the recording until it is sent or discarded.
  EXPECT_TRUE(recorder.isRecording(&ownerA));
  EXPECT_DOUBLE_EQ(recorder.recording.peek()->durationSeconds(), 2.0);
  // A word about an earlier recording changes nothing later.
  run(recorder.discardCurrent());
  run(recorder.startRecording(ComposerRecordingMode::screen, &ownerB, "tab-b", "vm1", "c1"));
  // The late callback of the first recording. The second goes on, and `stops` stays at the 1 from
  // the first.
  ended();
  vs.runUntilIdle();
  EXPECT_EQ(recorder.phase.peek(), Phase::recording);
  EXPECT_EQ(screenLog->stops, 1);
}

}  // namespace
