#pragma once

// The composer's recorder: the one recording of the app, owned by the conversation that started it.
//
//   orvek::ComposerRecorder recorder(folder, [] { return recordingCaptureOf(); }, scheduler,
//                                    [] { return makeScreenCapture(); });
//   co_await recorder.startRecording(ComposerRecordingMode::voice, model.get(), tabID, "vm1", "c1");
//   recorder.pause();  recorder.resume();                  // paused is `recording` with `pausedAt` set
//   bool sent = co_await recorder.sendRecording(uploader); // stops, uploads through `uploader`, then forgets it
//
// Phases: idle → starting → recording → stopping → stopped → sending → idle. A start that fails leaves the
// recorder idle with `startError` set for the owner that asked. A send that fails returns to stopped with the
// error's text in `sendError` and the recording kept (with the media path when the upload got that far), or moves
// the recording to the front of `unsent` when a newer recording took over meanwhile. Without a screen capture
// (no factory given) asking for a screen recording ends in a start error.
//
// Every wait is tied to `generation`: a wait that finds it moved (a discard, a release, a reset) changes nothing
// afterwards, and a start overtaken that way cancels its capture and deletes what it began.
//
// Main thread only. The time shown is measured on the scheduler's clock, so tests drive it; pauses reach the
// capture as host-clock times (`hostClock`).

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Recording/CursorTrackRecorder.h"
#include "App/Recording/MicrophoneSource.h"
#include "AppCore/ComposerRecordingStore.h"
#include "Platform/Clock.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
}

namespace orvek {

class BrowserActivityRecorder;
class RemoteLog;

class ComposerRecorder {
 public:
  enum class Phase { idle, starting, recording, stopping, stopped, sending };

  struct StartError {
    std::string message;
    // The settings page that grants the permission, when the system has one (never on this system).
    std::optional<std::string> settingsURL;
    friend bool operator==(const StartError&, const StartError&) = default;
  };

  // The identity of the conversation that owns a recording (its conversation model object).
  using Owner = const void*;
  // Makes the capture of one recording: the microphone alone, or the screen with it.
  using MicrophoneFactory = std::function<std::unique_ptr<MicrophoneSource>()>;
  // Uploads a recording and sends it; calls `recordUploadedPath` with the media path once the media is uploaded, so
  // that a later attempt skips that step. Throws what stopped it.
  using Uploader = std::function<QCoro::Task<void>(ComposerRecording recording,
                                                   std::function<void(std::string)> recordUploadedPath)>;

  static constexpr const char* kScreenUnavailableMessage = "Screen recording isn’t available on this system yet.";
  static constexpr const char* kNoMicrophoneMessage = "No microphone is available.";
  static std::vector<float> idleWaveform();

  // Recordings are written into `folder` (created when needed); the time shown is measured on `scheduler`'s clock.
  ComposerRecorder(std::filesystem::path folder, MicrophoneFactory microphone, platform::Scheduler& scheduler,
                   MicrophoneFactory screen = {});
  ~ComposerRecorder();
  ComposerRecorder(const ComposerRecorder&) = delete;
  ComposerRecorder& operator=(const ComposerRecorder&) = delete;

  platform::Observed<Phase> phase{Phase::idle};
  platform::Observed<Owner> owner{nullptr};
  platform::Observed<std::optional<std::string>> ownerTab;
  platform::Observed<std::optional<std::string>> vmName;
  platform::Observed<std::optional<std::string>> conversationID;
  platform::Observed<std::optional<ComposerRecordingMode>> mode;
  // True while a start waits on the chooser of what to record; the sources start only after it.
  platform::Observed<bool> choosing{false};
  // The recording being made, stopped or sent.
  platform::Observed<std::optional<ComposerRecording>> recording;
  // Recordings left unsent; those filed during a run come first, those found on disk after them.
  platform::Observed<std::vector<ComposerRecording>> unsent;
  platform::Observed<std::optional<StartError>> startError;
  // Why the last send failed; cleared when a send starts.
  platform::Observed<std::optional<std::string>> sendError;
  // When the current pause began (scheduler clock); none while not paused.
  platform::Observed<std::optional<platform::ContinuousInstant>> pausedAt;
  // The live level bars; flat (idleWaveform) unless recording and not paused.
  platform::Observed<std::vector<float>> waveform{idleWaveform()};
  // The owner went away while recording or stopping: the stop files the recording into `unsent`.
  platform::Observed<bool> unsentWhenStopped{false};
  // The label of what a screen recording records, once its capture runs; none otherwise.
  platform::Observed<std::optional<std::string>> screenName;
  // The latest preview of what a screen recording records (at most two a second), once its capture runs; none
  // otherwise.
  platform::Observed<std::optional<ScreenPreview>> screenPreview;

  // The host clock handed to the capture for pauses (CLOCK_MONOTONIC nanoseconds in the app).
  std::function<std::chrono::nanoseconds()> hostClock;
  // Holds the session awake while a recording runs; returns how to let go. None: nothing is held.
  std::function<std::function<void()>()> holdActivity;
  // Makes the pointer track of a screen recording started at that date of that area of the screen (none: all of
  // it); none: screen recordings have no track.
  std::function<std::unique_ptr<CursorTrackRecorder>(platform::Instant startedAt, std::optional<ScreenArea> area)>
      cursorTracker;
  // The app's log of the in-app browser panes, begun, paused, resumed and written beside the media with each
  // recording, and dropped with a discarded one; none: recordings have no browser log.
  BrowserActivityRecorder* browserActivity = nullptr;
  // Where a finished recording's counters and the failures of finishing it are logged ("[Recorder] …", never a
  // path or what was recorded); none: nothing leaves the machine.
  RemoteLog* remoteLog = nullptr;
  // An older folder whose ".m4a" and ".mp4" recordings the launch listing first moves into the recordings folder
  // (the temporary folder's "Recordings", where earlier builds kept them); empty: none.
  std::filesystem::path olderFolder;

  // True while a recording is in progress (any phase but idle) that `who` does not own.
  bool isBusy(Owner who) const;
  // True while `who` owns the recorder and the phase is not idle.
  bool isRecording(Owner who) const;
  bool isPaused() const { return pausedAt.get().has_value(); }
  // The tab of the recording in progress; none while idle.
  std::optional<std::string> activeOwnerTab() const;
  std::uint64_t generation() const noexcept { return generation_; }

  // Starts a recording owned by `who`. Does nothing unless idle. Failures set `startError` (with `owner` set to
  // `who`) and leave the recorder idle.
  QCoro::Task<void> startRecording(ComposerRecordingMode mode, Owner who, std::optional<std::string> tab,
                                   std::optional<std::string> vm, std::optional<std::string> conversation);
  // Leaves the time from now until the resume out of the recording; only while recording.
  void pause();
  void resume();
  // Resume when paused, else pause (the pause buttons).
  void togglePause() { isPaused() ? resume() : pause(); }
  // Stops a running recording; it becomes the owner's stopped recording (or goes to `unsent` when its owner left).
  QCoro::Task<void> stopRecording();
  // When idle: takes the unsent recording with that file out of `unsent` and makes it `who`'s stopped recording.
  void reopenUnsent(const std::filesystem::path& file, Owner who, std::optional<std::string> tab);
  // Stops a running recording, then hands the stopped one to `uploader`. True when the uploader returned (the
  // recording's files are deleted and the recorder is idle again, unless a newer recording took over); false in
  // any other phase or when the uploader threw.
  QCoro::Task<bool> sendRecording(Uploader uploader);
  // Throws the recording with that file away: a starting or running one is torn down, a stopped one or an unsent
  // one deleted with its companion files. Any other recording, a start in flight among them, is left alone; nothing
  // while stopping or sending.
  void discard(const std::filesystem::path& file);
  // Gives up the start in flight (the recording not yet made, the screen chooser still open): nothing it began
  // survives. Nothing in any other phase.
  void abandonStart();
  // The same for the current recording, finishing when it is gone.
  QCoro::Task<void> discardCurrent();
  // The conversation `who` went away: its recording is kept as unsent (or a start it began is abandoned).
  void releaseOwner(Owner who);
  // Lists the recordings left in the folder into `unsent` (after those already there), reading off the main thread;
  // the recordings of `olderFolder` are moved into the folder first.
  QCoro::Task<void> loadUnsent();
  // The same, started once at launch without waiting for it.
  void startLoadingUnsent();
  // Before the app quits: abandons a start, finishes a running recording onto disk, waits for a stop under way.
  QCoro::Task<void> finishBeforeTermination();

  // Composers that can send the recording register how; the floating panel sends through the owner's latest one.
  void registerSender(const std::string& id, Owner who, std::function<void()> send);
  void unregisterSender(const std::string& id);
  bool sendThroughOwner();

  // Seconds recorded so far without the pauses: the running time while recording, the duration once stopped.
  double elapsedSeconds() const;

 private:
  struct Sender {
    std::string id;
    Owner owner = nullptr;
    std::function<void()> send;
  };

  void resetToIdle();
  void endActivity();
  void fileUnsent(ComposerRecording made);
  QCoro::Task<void> tearDown();
  // The browser log of the current recording (nothing without `browserActivity`).
  void beginBrowserLog(const ComposerRecording& made, platform::Instant startedAt);
  void pauseBrowserLog(platform::Instant at);
  void resumeBrowserLog(platform::Instant at);
  QCoro::Task<void> wrapUpBrowserLog();
  QCoro::Task<void> finishBrowserLog(const ComposerRecording& made, std::optional<double> mediaDuration,
                                     platform::Instant stoppedAt);
  QCoro::Task<void> dropBrowserLog();

  std::filesystem::path folder_;
  MicrophoneFactory microphoneFactory_;
  MicrophoneFactory screenFactory_;
  platform::Scheduler& scheduler_;
  std::unique_ptr<MicrophoneSource> microphone_;
  MicrophoneSource* choosing_ = nullptr;  // the start's capture while its chooser is open
  std::unique_ptr<CursorTrackRecorder> cursor_;
  std::function<void()> endActivity_;
  platform::ContinuousInstant since_{};
  std::uint64_t generation_ = 0;
  std::vector<Sender> senders_;
  platform::TaskScope tasks_;
};

}  // namespace orvek
