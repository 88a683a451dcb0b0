#pragma once

// The composer's recorder: the one recording of the app, owned by the conversation that started it.
//
//   orvek::ComposerRecorder recorder(folder, [] { return orvek::GStreamerMicrophoneSource::make(); }, scheduler);
//   co_await recorder.startRecording(ComposerRecordingMode::voice, model.get(), tabID, "vm1", "c1");
//   recorder.isRecording(model.get());                    // true from starting until the recording is gone
//   bool sent = co_await recorder.sendRecording(uploader); // stops, uploads through `uploader`, then forgets it
//
// Phases: idle → starting → recording → stopping → stopped → sending → idle. A start that fails leaves the
// recorder idle with `startError` set for the owner that asked. A send that fails returns to stopped with the
// error's text in `sendError` and the recording kept (with the media path when the upload got that far), or moves
// the recording to `unsent` when a newer recording took over meanwhile. Screen recordings are not available on this
// system: asking for one ends in a start error.
//
// Main thread only. The duration of a recording is measured on the scheduler's clock, so tests drive it.

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Recording/MicrophoneSource.h"
#include "AppCore/ComposerRecordingStore.h"
#include "Platform/Clock.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
}

namespace orvek {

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
  using MicrophoneFactory = std::function<std::unique_ptr<MicrophoneSource>()>;
  // Uploads a recording and sends it; calls `recordUploadedPath` with the media path once the media is uploaded, so
  // that a later attempt skips that step. Throws what stopped it.
  using Uploader = std::function<QCoro::Task<void>(ComposerRecording recording,
                                                   std::function<void(std::string)> recordUploadedPath)>;

  static constexpr const char* kScreenUnavailableMessage = "Screen recording isn’t available on this system yet.";

  // Recordings are written into `folder` (created when needed); their durations are measured on `scheduler`'s clock.
  ComposerRecorder(std::filesystem::path folder, MicrophoneFactory microphone, platform::Scheduler& scheduler);
  ~ComposerRecorder();
  ComposerRecorder(const ComposerRecorder&) = delete;
  ComposerRecorder& operator=(const ComposerRecorder&) = delete;

  platform::Observed<Phase> phase{Phase::idle};
  platform::Observed<Owner> owner{nullptr};
  platform::Observed<std::optional<std::string>> ownerTab;
  platform::Observed<std::optional<std::string>> vmName;
  platform::Observed<std::optional<std::string>> conversationID;
  // The recording being made, stopped or sent.
  platform::Observed<std::optional<ComposerRecording>> recording;
  // Recordings left unsent, oldest first.
  platform::Observed<std::vector<ComposerRecording>> unsent;
  platform::Observed<std::optional<StartError>> startError;
  // Why the last send failed; cleared when a send starts.
  platform::Observed<std::optional<std::string>> sendError;

  // True while a recording is in progress (any phase but idle) that `who` does not own.
  bool isBusy(Owner who) const;
  // True while `who` owns the recorder and the phase is not idle.
  bool isRecording(Owner who) const;

  // Starts a recording owned by `who`. Does nothing unless idle. Failures set `startError` (with `owner` set to
  // `who`) and leave the recorder idle.
  QCoro::Task<void> startRecording(ComposerRecordingMode mode, Owner who, std::optional<std::string> tab,
                                   std::optional<std::string> vm, std::optional<std::string> conversation);
  // Stops a running recording; it becomes the owner's stopped recording.
  QCoro::Task<void> stopRecording();
  // When idle: takes the unsent recording with that file out of `unsent` and makes it `who`'s stopped recording.
  void reopenUnsent(const std::filesystem::path& file, Owner who, std::optional<std::string> tab);
  // Stops a running recording, then hands the stopped one to `uploader`. True when the uploader returned (the
  // recording's files are deleted and the recorder is idle again, unless a newer recording took over); false in
  // any other phase or when the uploader threw.
  QCoro::Task<bool> sendRecording(Uploader uploader);
  // Drops the current stopped recording, or an unsent one, and deletes its file.
  void discard(const std::filesystem::path& file);
  // Seconds recorded so far: the running time while recording, the recording's duration once stopped.
  double elapsedSeconds() const;

 private:
  void becomeIdle();

  std::filesystem::path folder_;
  MicrophoneFactory microphoneFactory_;
  platform::Scheduler& scheduler_;
  std::unique_ptr<MicrophoneSource> microphone_;
  platform::ContinuousInstant startedAt_{};
  std::uint64_t generation_ = 0;
  platform::TaskScope tasks_;
};

}  // namespace orvek
