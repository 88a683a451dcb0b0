/*
 * Drives one recording at a time through its phases: a start picks a source, makes the files and
 * runs the capture, a stop settles the length and saves it, and a send uploads the stopped
 * recording and deletes it from disk. Other methods can run on the main thread during a co_await,
 * so the long coroutines copy generation_ beforehand and compare it afterwards; resetToIdle moves
 * the number on, which tells them they were overtaken. The capture, the pointer track and the
 * browser log run beside each other and share the same start and stop instants. A recording whose
 * owner left, or whose stop or failed send was overtaken, lands in unsent, from where it can be
 * reopened or discarded.
 */
#include "App/Recording/ComposerRecorder.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "App/Networking/RemoteLog.h"
#include "App/Recording/RecordingCapture.h"
#include "App/Recording/StreamCursor.h"
#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

// File work of the recordings folder (listing, deleting) runs here, never on the main thread.
platform::SerialExecutor& recordingFilesExecutor() {
  // Created on the first call and never deleted, so no static destructor tears it down while the
  // process exits.
  static auto* executor = new platform::SerialExecutor("recording-files");
  return *executor;
}

bool sameFile(const ComposerRecording& a, const std::filesystem::path& file) { return a.file == file; }

// An error's text for the remote log: the recordings folder (the user's home) left out of any path in it.
std::string withoutFolder(std::string text, const std::filesystem::path& folder) {
  const std::string prefix = folder.string() + "/";
  // With folder "/home/u/rec", "open /home/u/rec/a.mp4 failed" becomes "open a.mp4 failed". The
  // search goes on from the same position because the following text has moved there. An empty
  // folder must skip the loop: the prefix would be "/" and each slash in the text would vanish.
  for (std::size_t at = text.find(prefix); !folder.empty() && at != std::string::npos; at = text.find(prefix, at)) {
    text.replace(at, prefix.size(), "");
  }
  return text;
}

// The end-of-recording line: the capture's counters, a warning when no microphone buffer came at all.
void logCounters(RemoteLog* log, const std::map<std::string, std::string>& counters) {
  if (!log) return;
  const auto buffers = counters.find("mic_buffers");
  // Counters are text, hence the comparison with "0". A capture that reports no such counter is
  // logged as an ordinary finish, not as a silent microphone.
  if (buffers != counters.end() && buffers->second == "0") {
    log->post(RemoteLog::Level::warn, "[Recorder] recording had no microphone samples", counters);
  } else {
    log->post(RemoteLog::Level::info, "[Recorder] recording finished", counters);
  }
}

}  // namespace

std::vector<float> ComposerRecorder::idleWaveform() { return std::vector<float>(16, 0.1f); }

ComposerRecorder::ComposerRecorder(std::filesystem::path folder, MicrophoneFactory microphone,
                                   platform::Scheduler& scheduler, MicrophoneFactory screen)
    : hostClock(&hostClockNow),
      folder_(std::move(folder)),
      microphoneFactory_(std::move(microphone)),
      screenFactory_(std::move(screen)),
      scheduler_(scheduler) {}

ComposerRecorder::~ComposerRecorder() {
  // The scope ends while the members its tasks use still exist. The activity is then let go by
  // hand, since destroying a std::function does not call it.
  tasks_.end();
  endActivity();
}

bool ComposerRecorder::isBusy(Owner who) const {
  // A null owner matches nobody, so a caller passing null still gets true whenever the phase is
  // not idle.
  if (owner.get() && owner.get() == who) return false;
  return phase.get() != Phase::idle;
}

bool ComposerRecorder::isRecording(Owner who) const {
  // The phase is tested too because a failed start keeps owner set, for its error, while the phase
  // goes back to idle.
  return owner.get() && owner.get() == who && phase.get() != Phase::idle;
}

std::optional<std::string> ComposerRecorder::activeOwnerTab() const {
  if (phase.get() == Phase::idle) return std::nullopt;
  return ownerTab.get();
}

void ComposerRecorder::endActivity() {
  // The function is moved out before the call and the member then cleared, as a moved-from
  // std::function has no specified content. Each hold is thus let go once, however often this
  // runs.
  if (auto end = std::move(endActivity_)) end();
  endActivity_ = nullptr;
}

// Clears the state of the current recording but deletes no files: a caller that wants them gone
// removes them first, or leaves that to the start in flight. unsent, sendError, vmName and
// conversationID keep their values.
void ComposerRecorder::resetToIdle() {
  endActivity();
  if (cursor_) cursor_->cancel();
  cursor_.reset();
  microphone_.reset();
  recording.set(std::nullopt);
  mode.set(std::nullopt);
  waveform.set(idleWaveform());
  pausedAt.set(std::nullopt);
  phase.set(Phase::idle);
  owner.set(nullptr);
  ownerTab.set(std::nullopt);
  startError.set(std::nullopt);
  unsentWhenStopped.set(false);
  screenName.set(std::nullopt);
  screenPreview.set(std::nullopt);
  choosing.set(false);
  // Must move before endChoosing below: if that call resumes the waiting start directly, the start
  // has to find a different number already.
  ++generation_;
  // A chooser still open for an overtaken start is dismissed; that start then finds the generation moved.
  if (auto* open = std::exchange(choosing_, nullptr)) open->endChoosing();
}

void ComposerRecorder::fileUnsent(ComposerRecording made) {
  auto list = unsent.peek();
  // Removing an entry with the same file first keeps each file in the list once: filing b into [a,
  // b] gives [b, a].
  std::erase_if(list, [&](const ComposerRecording& r) { return sameFile(r, made.file); });
  list.insert(list.begin(), std::move(made));
  unsent.set(std::move(list));
}

QCoro::Task<void> ComposerRecorder::startRecording(ComposerRecordingMode wanted, Owner who,
                                                   std::optional<std::string> tab, std::optional<std::string> vm,
                                                   std::optional<std::string> conversation) {
  if (phase.peek() != Phase::idle) co_return;
  startError.set(std::nullopt);
  sendError.set(std::nullopt);
  owner.set(who);
  ownerTab.set(tab);
  vmName.set(vm);
  conversationID.set(conversation);
  const MicrophoneFactory& factory = wanted == ComposerRecordingMode::screen ? screenFactory_ : microphoneFactory_;
  // Refused before the phase and the generation change, so there is nothing to undo. A missing
  // microphone takes the longer way through failure below.
  if (wanted == ComposerRecordingMode::screen && !factory) {
    startError.set(StartError{kScreenUnavailableMessage, std::nullopt});
    co_return;
  }
  mode.set(wanted);
  phase.set(Phase::starting);
  // If the counter was 6, both are 7 now. A discard during one of the waits makes it 8, and each
  // later check sees 7 != 8. The phase has already left idle, so a second start returns at once.
  const std::uint64_t generation = ++generation_;
  std::optional<std::string> failure;
  // Held here until the start is through: a discard meanwhile leaves it to this call to end it.
  std::unique_ptr<MicrophoneSource> capture = factory ? factory() : nullptr;
  // From here failures are noted rather than returned, so that one block further down undoes them
  // all.
  if (!capture) failure = kNoMicrophoneMessage;
  const auto scope = tasks_.ref();
  if (capture) {
    // What to record is chosen before the recording's files exist; cancelling the chooser is no failure.
    bool chosen = false;
    // A borrowed pointer, through which resetToIdle can dismiss the chooser; the capture itself
    // stays owned by this coroutine.
    choosing_ = capture.get();
    choosing.set(true);
    try {
      chosen = co_await scope.guard(capture->choose());
    } catch (...) {
      // A cancelled wait is passed on and does not become a start error.
      platform::rethrowIfCancelled();
      failure = platform::currentErrorText();
    }
    // After an overtaking, the pointer and the flag may already belong to a newer start with its
    // own chooser, so each is cleared only if it is still this start's.
    if (choosing_ == capture.get()) choosing_ = nullptr;
    if (generation == generation_) choosing.set(false);
    // No files exist yet, so cancelling the capture is enough. The observed state belongs to
    // whoever moved the generation and is not touched.
    if (generation != generation_) {
      co_await capture->cancel();
      co_return;
    }
    if (!chosen && !failure) {
      co_await capture->cancel();
      resetToIdle();
      co_return;
    }
  }
  // The file path stays empty unless create succeeds; the clean-up below reads that as nothing to
  // delete.
  ComposerRecording made;
  if (!failure) {
    try {
      made = ComposerRecordingStore::create(wanted, vm, conversation, folder_, scheduler_.nowWall());
    } catch (...) {
      failure = platform::currentErrorText();
    }
  }
  if (capture && !failure) {
    auto deliver = tasks_.bind([this, generation](std::vector<float> bars) {
      // Bars reported during a pause are dropped: the waveform stays flat until the recording runs again.
      if (generation != generation_ || phase.peek() != Phase::recording || pausedAt.peek()) return;
      waveform.set(std::move(bars));
    });
    // Goes through the main queue, so the observed waveform is changed only there. The checks in
    // deliver run on arrival: bars posted just before a pause or a reset are still dropped.
    capture->setWaveform([deliver](std::vector<float> bars) {
      platform::postToMain([deliver, bars = std::move(bars)]() mutable { deliver(std::move(bars)); });
    });
    // The desktop stopped sharing the screen: the recording stops like any other and waits to be sent.
    capture->setOnEndedBySystem(tasks_.bind([this, generation] {
      if (generation != generation_ || phase.peek() != Phase::recording) return;
      // The callback cannot wait for a coroutine, so the stop runs as a task of the scope.
      tasks_.start([this]() -> QCoro::Task<void> { co_await stopRecording(); });
    }));
    capture->setOnContent(tasks_.bind([this, generation](std::optional<std::string> label) {
      if (generation == generation_) screenName.set(std::move(label));
    }));
    auto show = tasks_.bind([this, generation](ScreenPreview preview) {
      // Previews can come while start() is still awaited, hence the starting phase. One posted
      // before a stop but arriving after it must not bring back the preview that stopRecording
      // cleared.
      if (generation != generation_ || (phase.peek() != Phase::starting && phase.peek() != Phase::recording)) return;
      screenPreview.set(std::move(preview));
    });
    capture->setOnPreview([show](ScreenPreview preview) {
      platform::postToMain([show, preview = std::move(preview)]() mutable { show(std::move(preview)); });
    });
    try {
      co_await scope.guard(capture->start(made.file));
    } catch (...) {
      platform::rethrowIfCancelled();
      failure = platform::currentErrorText();
    }
  }
  // Tested before failure, so an overtaken start never writes its error or an idle phase over what
  // came after it.
  if (generation != generation_) {
    // Overtaken (discarded, released, quitting): nothing begun by this start survives it.
    if (capture && !failure) co_await capture->cancel();
    if (!made.file.empty()) ComposerRecordingStore::remove(made);
    co_return;
  }
  if (failure) {
    if (capture) co_await capture->cancel();
    if (!made.file.empty()) ComposerRecordingStore::remove(made);
    // resetToIdle would not do here: it clears owner and startError, which the asking conversation
    // needs to learn of the failure.
    mode.set(std::nullopt);
    phase.set(Phase::idle);
    startError.set(StartError{*failure, std::nullopt});
    co_return;
  }
  microphone_ = std::move(capture);
  // Two clocks on purpose: since_ serves to measure elapsed time, while startedAt below is the
  // wall-clock date shared by the tracks.
  since_ = scheduler_.now();
  // Every track starts when the capture did, however long its sources took to start: the information file, the
  // pointer track and the browser log share this instant.
  const platform::Instant startedAt = scheduler_.nowWall();
  made.info.startedAt = startedAt;
  try {
    ComposerRecordingStore::save(made);
  } catch (...) {
    // The file keeps the instant the start was asked at.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(platform::Logger("recording"), "saveRecordingStart");
  }
  if (wanted == ComposerRecordingMode::screen) {
    // A pointer the capture reads from its own stream; else the windowing system's.
    if (const auto stream = microphone_->streamPointer(); stream && stream->pointer) {
      cursor_ = streamCursorTracker(*stream, startedAt, scheduler_);
    } else if (cursorTracker) {
      cursor_ = cursorTracker(startedAt, microphone_->recordedArea());
    }
    if (cursor_) {
      cursor_->remoteLog = remoteLog;
      cursor_->start();
    }
  }
  if (holdActivity) endActivity_ = holdActivity();
  // Set before the phase, so whoever sees the recording phase also finds the recording.
  recording.set(std::move(made));
  phase.set(Phase::recording);
  // Reads the stored recording because made has just been moved from.
  beginBrowserLog(*recording.peek(), startedAt);
}

void ComposerRecorder::pause() {
  if (phase.peek() != Phase::recording || pausedAt.peek() || !microphone_) return;
  // Read before anything else, so the time given to the capture is that of the request, not
  // delayed by the log and pointer work in between. resume does the same.
  const auto host = hostClock();
  pausedAt.set(scheduler_.now());
  pauseBrowserLog(scheduler_.nowWall());
  if (cursor_) cursor_->builder().pause(scheduler_.nowWall());
  // Comes after pausedAt is set: from then on late bars are dropped and cannot overwrite the flat
  // line.
  waveform.set(idleWaveform());
  microphone_->pause(host);
}

void ComposerRecorder::resume() {
  if (phase.peek() != Phase::recording || !microphone_) return;
  const auto paused = pausedAt.peek();
  if (!paused) return;
  const auto host = hostClock();
  pausedAt.set(std::nullopt);
  resumeBrowserLog(scheduler_.nowWall());
  if (cursor_) {
    cursor_->builder().resume(scheduler_.nowWall());
    cursor_->sample();  // the pointer where the recording goes on
  }
  // Shifts the start by the length of the pause. Started at 100 s, paused at 130 and resumed at
  // 150, since_ becomes 120; at 160 the elapsed time is 40 s, the 30 before the pause plus the 10
  // after it.
  since_ = since_ + (scheduler_.now() - *paused);
  microphone_->resume(host);
}

QCoro::Task<void> ComposerRecorder::stopRecording() {
  if (phase.peek() != Phase::recording || !microphone_ || !recording.peek()) co_return;
  ComposerRecording made = *recording.peek();
  // Must be read before the phase and pausedAt change: elapsedSeconds uses the running clock only
  // while recording, and a stop during a pause counts up to where the pause began.
  const double clockSeconds = elapsedSeconds();
  phase.set(Phase::stopping);
  pausedAt.set(std::nullopt);
  waveform.set(idleWaveform());
  const std::uint64_t generation = generation_;
  // The capture and the pointer track belong to this coroutine from here on, so a reset during the
  // waits cannot destroy them. With microphone_ empty, pause and resume do nothing.
  auto capture = std::move(microphone_);
  screenName.set(std::nullopt);
  screenPreview.set(std::nullopt);
  auto cursor = std::move(cursor_);
  if (cursor) cursor->stop();  // no pointer sample after the stop began
  const auto scope = tasks_.ref();
  co_await scope.guard(wrapUpBrowserLog());
  // Taken once the pages have handed over and before the capture stops; the browser log and the
  // pointer track both end at this instant.
  const platform::Instant stoppedAt = scheduler_.nowWall();
  bool finished = true;
  try {
    co_await scope.guard(capture->stop());
  } catch (...) {
    platform::rethrowIfCancelled();
    finished = false;  // the file is left as it is; its length is measured when it is sent
    if (remoteLog) {
      remoteLog->post(RemoteLog::Level::warn, "[Recorder] finishing failed",
                      RemoteLog::Attributes{{"error", withoutFolder(platform::currentErrorText(), folder_)}});
    }
  }
  if (const auto counters = capture->lastCounters()) logCounters(remoteLog, *counters);
  // The capture's own measure wins: 12.4 s from it beats 12.9 s from the clock. The clock serves
  // only when the capture gives no length and its stop succeeded. If the stop threw and no length
  // is known, the duration is left as it was and nothing is saved.
  if (const auto seconds = capture->recordedSeconds()) {
    made.info.duration = std::max(0.0, *seconds);
  } else if (finished) {
    made.info.duration = std::max(0.0, clockSeconds);
  }
  if (made.info.duration) {
    try {
      ComposerRecordingStore::save(made);
    } catch (...) {
      // The duration then lives only in the stopped recording.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(platform::Logger("recording"), "saveRecordingDuration");
    }
  }
  co_await scope.guard(finishBrowserLog(made, capture->recordedSeconds(), stoppedAt));
  if (cursor) {
    const std::optional<double> media = capture->recordedSeconds();
    co_await scope.guard(cursor->finish(made, media, stoppedAt));
  }
  // After an overtaking, endActivity_ may hold a newer recording's activity, which must go on;
  // resetToIdle has already let go of this one's.
  if (generation == generation_) endActivity();
  if (generation != generation_) {
    fileUnsent(std::move(made));
    co_return;
  }
  // Read after the waits because releaseOwner can set it while the stop is under way.
  if (unsentWhenStopped.peek()) {
    fileUnsent(std::move(made));
    resetToIdle();
    co_return;
  }
  recording.set(std::move(made));
  phase.set(Phase::stopped);
}

void ComposerRecorder::reopenUnsent(const std::filesystem::path& file, Owner who, std::optional<std::string> tab) {
  if (phase.peek() != Phase::idle) return;
  auto list = unsent.peek();
  const auto it = std::find_if(list.begin(), list.end(), [&](const ComposerRecording& r) { return sameFile(r, file); });
  if (it == list.end()) return;
  // Copied before the erase, which invalidates the iterator. The recording enters the stopped
  // phase without a capture, ready for sendRecording or discard.
  ComposerRecording reopened = *it;
  list.erase(it);
  unsent.set(std::move(list));
  startError.set(std::nullopt);
  sendError.set(std::nullopt);
  owner.set(who);
  ownerTab.set(std::move(tab));
  mode.set(reopened.info.mode);
  recording.set(std::move(reopened));
  phase.set(Phase::stopped);
}

QCoro::Task<bool> ComposerRecorder::sendRecording(Uploader uploader) {
  if (phase.peek() == Phase::recording) co_await stopRecording();
  // Also covers a stop that ended elsewhere: if the owner left meanwhile, the recording went to
  // unsent, the phase is idle and nothing is sent.
  if (phase.peek() != Phase::stopped || !recording.peek()) co_return false;
  const std::uint64_t generation = generation_;
  phase.set(Phase::sending);
  sendError.set(std::nullopt);
  ComposerRecording sending = *recording.peek();
  const auto scope = tasks_.ref();
  // Holds a reference to sending in this coroutine's frame, so the uploader may call it only until
  // this send ends. The path always goes into that copy, which is what a failed send keeps; the
  // observed recording is updated only while it is still this one. The scope is asked before any
  // member of the recorder is read.
  auto keepPath = [this, scope, generation, &sending](std::string path) {
    sending.uploadedPath = path;
    if (scope.isActive() && generation == generation_) {
      auto current = recording.peek();
      if (current) current->uploadedPath = std::move(path);
      recording.set(std::move(current));
    }
  };
  std::optional<std::string> failure;
  try {
    co_await scope.guard(uploader(sending, keepPath));
  } catch (...) {
    platform::rethrowIfCancelled();
    failure = platform::currentErrorText();
  }
  if (!failure) {
    ComposerRecordingStore::remove(sending);
    // The uploaded files are deleted either way, but after an overtaking the current state belongs
    // to something else and must not be reset.
    if (generation == generation_) resetToIdle();
    co_return true;
  }
  if (generation == generation_) {
    // Puts back the copy with any uploaded path, so that the next attempt can use it.
    recording.set(sending);
    phase.set(Phase::stopped);
    sendError.set(*failure);
  } else {
    fileUnsent(sending);
  }
  co_return false;
}

QCoro::Task<void> ComposerRecorder::tearDown() {
  co_await dropBrowserLog();
  if (cursor_) cursor_->cancel();
  cursor_.reset();
  // Moved out before the wait, so a pause or a stop arriving meanwhile finds no capture and
  // returns.
  auto capture = std::move(microphone_);
  const auto made = recording.peek();
  if (capture) {
    const auto scope = tasks_.ref();
    try {
      co_await scope.guard(capture->cancel());
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(platform::Logger("recording"), "cancelCapture");
    }
  }
  // The files go last, once the capture has been told to cancel. A cancel that fails is only
  // logged, so they are deleted then too.
  if (made) ComposerRecordingStore::remove(*made);
}

void ComposerRecorder::beginBrowserLog(const ComposerRecording& made, platform::Instant startedAt) {
  // The log's clock starts with the recording's, so its times are the transcript's.
  if (browserActivity) browserActivity->begin(made.file, startedAt);
}

void ComposerRecorder::pauseBrowserLog(platform::Instant at) {
  if (browserActivity) browserActivity->pause(at);
}

void ComposerRecorder::resumeBrowserLog(platform::Instant at) {
  if (browserActivity) browserActivity->resume(at);
}

QCoro::Task<void> ComposerRecorder::wrapUpBrowserLog() {
  // Every page hands over what it has not posted yet, before the capture stops.
  if (browserActivity) co_await browserActivity->wrapUpPages();
}

QCoro::Task<void> ComposerRecorder::finishBrowserLog(const ComposerRecording& made, std::optional<double> mediaDuration,
                                                     platform::Instant stoppedAt) {
  // Written beside the media ("<media>.browser.json") with the media's length; a log begun for another file is not
  // this recording's and stays as it is.
  if (!browserActivity || browserActivity->file() != std::optional<std::filesystem::path>(made.file)) co_return;
  co_await browserActivity->finish(mediaDuration, stoppedAt);
}

QCoro::Task<void> ComposerRecorder::dropBrowserLog() {
  // A discarded recording leaves no browser log: the pages are wrapped up, then everything is dropped unwritten.
  if (!browserActivity) co_return;
  const auto scope = tasks_.ref();
  co_await scope.guard(browserActivity->wrapUpPages());
  browserActivity->reset();
}

// Only a running recording has something to wait for. While stopping or sending it does nothing,
// as the coroutine under way still uses the files.
QCoro::Task<void> ComposerRecorder::discardCurrent() {
  switch (phase.peek()) {
    case Phase::starting:
      // The start in flight sees the generation move and deletes what it began.
      resetToIdle();
      co_return;
    case Phase::recording:
      co_await tearDown();
      resetToIdle();
      co_return;
    case Phase::stopped:
      if (const auto made = recording.peek()) ComposerRecordingStore::remove(*made);
      resetToIdle();
      co_return;
    case Phase::idle:
    case Phase::stopping:
    case Phase::sending:
      co_return;
  }
}

void ComposerRecorder::abandonStart() {
  // The start in flight sees the generation move and deletes what it began.
  if (phase.peek() == Phase::starting) resetToIdle();
}

void ComposerRecorder::discard(const std::filesystem::path& file) {
  const auto current = recording.peek();
  const Phase now = phase.peek();
  if (current && sameFile(*current, file)) {
    if (now == Phase::recording) {
      // Returns before the files are gone; the teardown goes on as a task.
      tasks_.start([this]() -> QCoro::Task<void> { co_await discardCurrent(); });
    } else if (now == Phase::starting || now == Phase::stopped) {
      // Nothing to wait for: the start in flight or the stopped file is done with at once.
      if (now == Phase::stopped) ComposerRecordingStore::remove(*current);
      resetToIdle();
    }
    return;
  }
  auto list = unsent.peek();
  const auto it = std::find_if(list.begin(), list.end(), [&](const ComposerRecording& r) { return sameFile(r, file); });
  if (it == list.end()) return;
  // Copied because the erase invalidates the iterator, and the files are deleted only after the
  // list has stopped showing them.
  const ComposerRecording gone = *it;
  std::erase_if(list, [&](const ComposerRecording& r) { return sameFile(r, file); });
  unsent.set(std::move(list));
  ComposerRecordingStore::remove(gone);
}

void ComposerRecorder::releaseOwner(Owner who) {
  if (!owner.peek() || owner.peek() != who) return;
  switch (phase.peek()) {
    case Phase::starting:
      resetToIdle();  // the start in flight deletes what it began
      return;
    case Phase::recording:
      // Set before the stop starts, so that stopRecording files the recording instead of leaving
      // it stopped for an owner that is gone.
      unsentWhenStopped.set(true);
      tasks_.start([this]() -> QCoro::Task<void> { co_await stopRecording(); });
      return;
    case Phase::stopping:
      unsentWhenStopped.set(true);
      return;
    case Phase::stopped:
      if (auto made = recording.peek()) fileUnsent(std::move(*made));
      resetToIdle();
      return;
    // A send under way is not interrupted. The reset moves the generation, so sendRecording
    // deletes the files on success and files the recording into unsent on failure. In the idle
    // phase this clears what a failed start left behind.
    case Phase::sending:
    case Phase::idle:
      resetToIdle();
      return;
  }
}

QCoro::Task<void> ComposerRecorder::loadUnsent() {
  // Captures copies of both paths, so the work on the other thread does not touch the recorder.
  auto list = [folder = folder_, older = olderFolder] {
    if (!older.empty()) ComposerRecordingStore::adoptRecordings(older, folder);
    return ComposerRecordingStore::list(folder);
  };
  const auto scope = tasks_.ref();
  std::vector<ComposerRecording> found =
      co_await scope.guard(platform::runOn(recordingFilesExecutor(), std::move(list)));
  // Read after the wait, so recordings filed during the listing are kept. With unsent [c], b being
  // current and [a, b, c] found on disk, the result is [c, a].
  auto merged = unsent.peek();
  const auto current = recording.peek();
  for (auto& made : found) {
    const bool known = std::any_of(merged.begin(), merged.end(),
                                   [&](const ComposerRecording& r) { return sameFile(r, made.file); });
    if (known || (current && sameFile(*current, made.file))) continue;
    merged.push_back(std::move(made));
  }
  unsent.set(std::move(merged));
}

void ComposerRecorder::startLoadingUnsent() {
  tasks_.start([this]() -> QCoro::Task<void> { co_await loadUnsent(); });
}

QCoro::Task<void> ComposerRecorder::finishBeforeTermination() {
  switch (phase.peek()) {
    case Phase::starting:
      co_await discardCurrent();
      co_return;
    case Phase::recording:
      co_await stopRecording();
      co_return;
    case Phase::stopping: {
      const auto scope = tasks_.ref();
      // Polls because the running stop belongs to another coroutine. The scope check ends the loop
      // when the recorder's tasks are over.
      while (phase.peek() == Phase::stopping && scope.isActive()) {
        co_await platform::sleep(platform::seconds(0.05));
      }
      co_return;
    }
    case Phase::stopped:
    case Phase::sending:
    case Phase::idle:
      co_return;
  }
}

void ComposerRecorder::registerSender(const std::string& id, Owner who, std::function<void()> send) {
  // Registering an id again replaces its entry and moves it to the end, which makes it the latest
  // for sendThroughOwner.
  unregisterSender(id);
  senders_.push_back(Sender{id, who, std::move(send)});
}

void ComposerRecorder::unregisterSender(const std::string& id) {
  std::erase_if(senders_, [&](const Sender& s) { return s.id == id; });
}

bool ComposerRecorder::sendThroughOwner() {
  const Owner who = owner.peek();
  if (!who) return false;
  // Searched from the back: with senders a and c of the owner and b of another, in the order a, b,
  // c, c is called. True means that a sender was found, not that the sending succeeded.
  for (auto it = senders_.rbegin(); it != senders_.rend(); ++it) {
    if (it->owner == who) {
      auto send = it->send;  // the call may unregister it
      if (send) send();
      return true;
    }
  }
  return false;
}

double ComposerRecorder::elapsedSeconds() const {
  const Phase current = phase.get();
  if (current == Phase::recording) {
    const auto paused = pausedAt.get();
    // A pause freezes the value: with since_ at 100 s and a pause at 130, it reads 30 s at any
    // later time until the resume.
    const auto until = paused ? *paused : scheduler_.now();
    return std::max(0.0, platform::toSeconds(until - since_));
  }
  const auto& made = recording.get();
  return made ? made->durationSeconds() : 0.0;
}

}  // namespace orvek
