#pragma once

// The one log of what the user does in the in-app browser panes while a recording runs.
//
//   BrowserActivityRecorder recorder(ioExecutor);
//   recorder.begin(mediaFile, startedAt);          // every open pane logs its page and starts tracking
//   recorder.pause(now); recorder.resume(now);     // entries keep coming, marked paused, at the frozen time
//   co_await recorder.wrapUpPages();               // pages hand over what they still hold
//   auto sidecar = co_await recorder.finish(mediaDuration, stoppedAt);   // "<media name>.browser.json", or none
//
// The recording controller drives it with the recording's own start date and pause dates, so the log's times are
// the transcript's clock. Each pane's page bridge registers itself for its lifetime (BrowserPageTracking below).
// Main thread only; the sidecar is written and read on the executor given at construction.

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppCore/BrowserActivityLog.h"
#include "AppCore/RecordingClock.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"

namespace platform {
class Executor;
}

namespace orvek {

// What the recorder asks of one pane's bridge.
class BrowserPageTracking {
 public:
  virtual ~BrowserPageTracking() = default;
  // Starts or stops tracking in every greeted frame; with logPage, logs the pane's current page first.
  virtual void setTracking(bool on, bool logPage) = 0;
  // Collects the entries the pages have not posted yet (each frame answers within its time limit or is skipped).
  virtual QCoro::Task<void> wrapUp() = 0;
};

class BrowserActivityRecorder {
 public:
  // The log is cut to `keptEvents` whenever it would pass `maxEvents`, and to `keptEvents` again at finish.
  static constexpr std::size_t maxEvents = 8000;
  static constexpr std::size_t keptEvents = 4000;
  // Entries cut from the log are freed this many with each later entry, so that no single entry frees thousands.
  static constexpr std::size_t releasedPerEntry = 64;
  static constexpr const char* saveFailedMessage = "[Browser] couldn't save the recording's browser log";

  // Uploads a file to the recording's agent under a name with a content type; returns the path the agent stored it
  // at. Throws what stopped it.
  using Upload = std::function<QCoro::Task<std::string>(std::string fileName, std::string contentType,
                                                        std::filesystem::path file)>;

  explicit BrowserActivityRecorder(platform::Executor& io);
  BrowserActivityRecorder(const BrowserActivityRecorder&) = delete;
  BrowserActivityRecorder& operator=(const BrowserActivityRecorder&) = delete;

  platform::Observed<bool> isRecording{false};
  platform::Observed<bool> isPaused{false};
  platform::Observed<bool> isTrackingEnabled{true};
  platform::Observed<std::size_t> eventCount{0};

  const std::optional<RecordingClock>& clock() const { return clock_; }
  const std::optional<std::filesystem::path>& file() const { return file_; }
  // A copy of the log, oldest first.
  std::vector<BrowserActivityEvent> events() const;
  // True while recording with tracking on: what a page that greets now is told.
  bool tracksNow() const { return isRecording.get() && isTrackingEnabled.get(); }

  void begin(std::filesystem::path mediaFile, platform::Instant startedAt);
  void pause(platform::Instant at);
  void resume(platform::Instant at);
  // Only while recording, and only a real change.
  void setTrackingEnabled(bool on);
  QCoro::Task<void> wrapUpPages();
  // The sidecar written, or none (no recording, no entries, or the write failed). The recorder is idle afterwards.
  QCoro::Task<std::optional<std::filesystem::path>> finish(std::optional<double> mediaDuration,
                                                           platform::Instant stoppedAt);
  void reset();
  void append(BrowserActivityEvent event);

  // Uploads the recording's browser log beside its media (uploaded at `uploadedMediaPath`) and returns the chat line
  // that points to it; none when the log is missing, holds only page loads, or the media path names no file.
  QCoro::Task<std::optional<std::string>> uploadBrowserActivityLog(std::filesystem::path mediaFile,
                                                                    std::string uploadedMediaPath, Upload upload);
  // The typed text, then every present, non-empty part, separated by blank lines.
  static std::string recordingMessageText(const std::string& text,
                                          const std::vector<std::optional<std::string>>& parts);
  // The sidecar's upload name for media stored at `uploadedMediaPath`: its last component + ".browser.json"; none
  // when that component is empty, "." or "..".
  static std::optional<std::string> uploadName(const std::string& uploadedMediaPath);

  // Bridges register for their lifetime.
  void registerBridge(BrowserPageTracking* bridge);
  void unregisterBridge(BrowserPageTracking* bridge);
  std::size_t bridgeCount() const { return bridges_.size(); }

 private:
  void tellBridges(bool on, bool logPage);
  void cut();
  // Frees a log's worth of entries on the executor given at construction.
  void releaseLater(std::vector<std::unique_ptr<BrowserActivityEvent>> entries);
  bool isRegistered(BrowserPageTracking* bridge) const;

  platform::Executor& io_;
  std::optional<RecordingClock> clock_;
  std::optional<std::filesystem::path> file_;
  // Held one by one so that cutting the log moves pointers, not entries.
  std::vector<std::unique_ptr<BrowserActivityEvent>> events_;
  std::vector<bool> major_;  // per entry: BrowserActivityLog::isMajorKind of its type
  // Cut from the log and not yet freed.
  std::vector<std::unique_ptr<BrowserActivityEvent>> released_;
  std::vector<BrowserPageTracking*> bridges_;
};

}  // namespace orvek
